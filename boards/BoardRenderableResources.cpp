/*
 * Settles on one window id, asking the host before the compositor, and resolves the renderable
 * against it.
 */
#include "boards/BoardRenderableResources.hpp"

#include <optional>
#include <vector>

#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "compositor/WindowResources.hpp"

namespace Velmoradin {

void resolveBoardRenderableResources(Orvek::Renderable& renderable, Compositor& compositor, BoardHost& host,
                                     std::uint32_t boardId) {
    std::optional<std::uint32_t> window = host.getBoardWindow(boardId);
    if (!window) {
        // The fallback is not recorded with the host, so the next call looks for the board's own
        // window again.
        const std::vector<std::uint32_t> windows = compositor.listWindows();
        if (!windows.empty()) window = windows.front();
    }
    if (window) Orvek::resolveRenderableResources(renderable, compositor, *window);
}

}  // namespace Velmoradin
