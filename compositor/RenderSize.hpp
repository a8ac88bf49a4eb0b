#pragma once

#include <cstdint>

#include "core/Point.hpp"

namespace Game {
class Camera;
}

namespace Orvek {
class Window;
}

namespace Velmoradin {

class Compositor;

// Stores a window's render size and announces it when it changed. A windowed size resizes
// the renderer's swapchain; a fullscreen one sets its render size, and the renderer hears it
// even when unchanged, as a mode switch may have reset its own idea of it.
// Process thread only, like the compositor.
enum class RenderSizeKind { Windowed, Fullscreen };
void storeRenderSize(Compositor& compositor, Orvek::Window& window, std::uint32_t id, int width, int height,
                     RenderSizeKind kind);

// The window's render size changed by `factor`: every key of the camera's frame (and the
// frame in force) grows with it, so a world unit keeps its size in pixels and the world its
// proportions. A running zoom goes on towards its target, resized alike. Factors that are
// not positive change nothing.
void followRenderSize(Game::Camera& camera, Point factor);

}  // namespace Velmoradin
