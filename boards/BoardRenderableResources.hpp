#pragma once
// Completes a renderable that a board draws (renderables/RenderableResources.hpp) through
// the renderer of the board's window, or of the first open one while the board is not
// attached to a window. Nothing changes without a window.
//
// Threads: process thread only.
#include <cstdint>

namespace Orvek {
class Renderable;
}

namespace Velmoradin {

class BoardHost;
class Compositor;

void resolveBoardRenderableResources(Orvek::Renderable& renderable, Compositor& compositor, BoardHost& host,
                                     std::uint32_t boardId);

}  // namespace Velmoradin
