#pragma once
// What a person is told when a window's graphics cannot start, and the error box that
// tells them. The text is always logged; the box is shown only where someone can answer
// it (see `startupErrorBoxAllowed`) and never holds up the calling thread.
//
// Threads: any; the box runs on a thread of its own.
#include <string>

#include "renderer/RendererResult.hpp"

struct SDL_Window;

namespace Velmoradin {

struct RendererStartupError {
    std::string title;
    std::string message;
};

// Title and message for a failed start of the application `name` (empty: a generic name).
RendererStartupError rendererStartupError(const std::string& name, const Orvek::RendererResult& result);

// Logs the error and, when allowed, shows it in an error box without waiting for it.
// `parent` is accepted for the callers' sake; the box has none, since a box parented to
// a window would have to run on the thread that owns the window.
void showRendererStartupError(const RendererStartupError& error, SDL_Window* parent);

// No box when VELMORADIN_NO_ERROR_BOX is set to anything but "0" or "", when SDL's video
// runs on a driver nobody can see ("dummy", "offscreen") or has not started, or while
// another start-up error box is still open.
bool startupErrorBoxAllowed();

}  // namespace Velmoradin
