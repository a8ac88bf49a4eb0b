#pragma once
// What a person is told when a window's graphics cannot start, and the error box that
// tells them. The text is always logged; the box is shown only where someone can answer
// it (see `startupErrorBoxAllowed`) and never holds up the calling thread.
//
// The box is a process of its own: the program started again with a hidden first argument
// (`runStartupErrorBox`). SDL's box talks to the display through Xlib, which the process
// thread's video uses unlocked; a box on a thread of this process would race it.
//
// Threads: any; a short-lived thread of its own starts the box's process, waits for it and
// is the box's parent: the box ends when it is answered or when this process ends.
#include <optional>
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
// `parent` is accepted for the callers' sake; the box has none, since it belongs to
// another process.
void showRendererStartupError(const RendererStartupError& error, SDL_Window* parent);

// No box when VELMORADIN_NO_ERROR_BOX is set to anything but "0" or "", when SDL's video
// runs on a driver nobody can see ("dummy", "offscreen") or has not started, when the
// program's entry never called `runStartupErrorBox` (a test program, which cannot be
// started as a box), or while another start-up error box is still open.
bool startupErrorBoxAllowed();

// The program's entry calls this first, before it prints or starts anything. In a process
// started to show a box it shows it and returns the exit status (0: answered, 1: SDL
// could not show it); otherwise it returns nothing and lets this process show boxes.
std::optional<int> runStartupErrorBox(int argc, char** argv);

}  // namespace Velmoradin
