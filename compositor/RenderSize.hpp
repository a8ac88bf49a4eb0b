#pragma once

#include <cstdint>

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

}  // namespace Velmoradin
