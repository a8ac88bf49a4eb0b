#pragma once

#include <optional>

struct SDL_Window;

namespace Velmoradin {

// A size in pixels (display modes, drawables).
struct PixelSize {
    int width = 0;
    int height = 0;
};

// The window's drawable size as the window system has it now, asked of the X server
// rather than read from SDL's copy; empty where windows are not on X (or it cannot tell).
// Process thread.
std::optional<PixelSize> serverWindowPixelSize(SDL_Window* window);

}  // namespace Velmoradin
