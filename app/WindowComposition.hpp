#pragma once
// `Velmoradin::WindowComposition`: what the orchestrator draws into every window each frame:
// the scene of each attached board (from its published presentation, in attachment order),
// the boards' interface layers and the window's own interface. The interfaces are rendered
// into cached targets of the window's texture pool and re-rendered only when their combined
// hash or the window's pixel size changed; otherwise each costs one quad.
//
// Threads: process (main) thread only; no locks of its own. Board data is read only through
// the boards' published presentations: nothing here takes a board's simulation lock.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Point.hpp"
#include "renderer/Model.hpp"
#include "renderables/SceneLighting.hpp"
#include "simulation/RenderItem.hpp"

namespace Orvek {
class Scripting;
class UserInterface;
class VulkanRenderer;
class Window;
}  // namespace Orvek

namespace Game {
class Camera;
}

namespace vk {
class Texture;
}

namespace Velmoradin {

class BoardHost;
class Compositor;

class WindowComposition {
public:
    WindowComposition(Compositor& compositor, BoardHost& host, Orvek::Scripting& scripting);

    // Draws window `windowId` for a frame at engine `time` and interpolation `alpha`.
    void composeWindow(std::uint32_t windowId, double time, double alpha);

    // Pool key of a board's interface layer in a window's texture pool.
    static std::string boardLayerKey(std::uint32_t boardId);

private:
    void drawBoardScenes(Orvek::Window& window, const Game::Camera& camera, double time, double alpha,
                         const Point& frame, const Point& viewport);
    void drawBoardLayers(Orvek::Window& window, const Game::Camera& camera, double time, double alpha);
    void placePinnedElements(std::uint32_t windowId, std::uint32_t boardId, const Game::Camera& camera, double alpha,
                             const Point& origin);
    void releaseStaleBoardLayers(Orvek::Window& window, const std::unordered_map<std::uint64_t, bool>& seen);
    // What an interface layer showed at its last successful render: its combined hash, the
    // window's pixel size, and whether it drew nothing (then it has no target at all).
    struct LayerState {
        std::uint64_t hash = 0;
        int width = 0;
        int height = 0;
        bool blank = false;
    };
    using LayerStates = std::unordered_map<std::uint64_t, LayerState>;
    // Brings target `key` up to date with `ui`; `layers[hashKey]` is its last successful
    // render. Returns the target, or null when there is none (a blank layer included).
    vk::Texture* refreshTarget(Orvek::Window& window, Orvek::UserInterface& ui, const std::string& key,
                               LayerStates& layers, std::uint64_t hashKey, bool missingIsZero, double time);

    Compositor& compositor;
    BoardHost& host;
    Orvek::Scripting& scripting;
    LayerStates windowUiLayers;
    LayerStates boardUiLayers;
    vkr::Model fullScreenQuad;
    // The point lights of the board being drawn, kept to reuse its storage.
    std::vector<vkr::PointLightSubmission> pointLights;
    // The visible items of the board being drawn, kept to reuse their storage; empty
    // between frames, so no renderable outlives its frame here.
    Game::RenderItems items;
};

}  // namespace Velmoradin
