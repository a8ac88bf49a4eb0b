/*
 * Composes a window's frame back to front: scene background, scenes of the attached boards, the
 * boards' interface layers, then the window's own interface. composeWindow settles the camera,
 * time and viewport first and hands them to the board passes, which shift the camera by each
 * attachment's offset. Pinned elements are placed before their board's layer is refreshed, so that
 * the layer can show this frame's positions. Both kinds of interface go through refreshTarget,
 * which compares a hash and the window size with the record of the last render to choose between
 * reusing, redrawing and dropping a target.
 */
#include "app/WindowComposition.hpp"

#include <cmath>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "boards/BoardHost.hpp"
#include "boards/BoardRuntime.hpp"
#include "compositor/Compositor.hpp"
#include "core/Profiler.hpp"
#include "native/NativeModuleHost.hpp"
#include "renderables/Renderable.hpp"
#include "renderables/SceneLighting.hpp"
#include "renderer/GpuPostFxBackend.hpp"
#include "renderer/ImageDecodeGate.hpp"
#include "renderer/VulkanRenderer.hpp"
#include "scripting/Scripting.hpp"
#include "ui/UserInterface.hpp"

namespace Velmoradin {
namespace {

// One key serves every window, since each looks it up in its own renderer's texture pool.
constexpr const char* WindowUiKey = "__ui_rt";
constexpr const char* Scope = "orchestrator";

// The registry's clock, when it has one, drives the interface's animations.
void setInterfaceClock(Orvek::UiRegistry& registry, Orvek::UserInterface& ui) {
    if (registry.timeSource) ui.time = registry.timeSource();
}

// Null is the ordinary result for a window without an interface in this registry. The registry
// keeps ownership, so the pointer must not outlive its entry.
Orvek::UserInterface* findInterface(Orvek::UiRegistry& registry, std::uint32_t windowId) {
    auto it = registry.interfaces.find(windowId);
    return it == registry.interfaces.end() ? nullptr : it->second.get();
}

// Shows or hides a pinned element, marking its layout changed only when the flag flips.
void setShown(Orvek::UserInterface::Element& element, bool shown) {
    if (element.enabled == shown) return;
    element.enabled = shown;
    element.layoutDirty = true;
}

}  // namespace

WindowComposition::WindowComposition(Compositor& compositor, BoardHost& host, Orvek::Scripting& scripting)
    : compositor(compositor), host(host), scripting(scripting) {
    Orvek::renderer_detail::fillFullScreenQuad(fullScreenQuad);
}

// Board 7 gives "__board_ui_rt_7". Releasing a stale layer rebuilds the key from the board id, so
// drawing and releasing must both use this function.
std::string WindowComposition::boardLayerKey(std::uint32_t boardId) {
    return "__board_ui_rt_" + std::to_string(boardId);
}

void WindowComposition::composeWindow(std::uint32_t windowId, double time, double alpha) {
    Orvek::Window* window = compositor.getWindow(windowId);
    if (!window || !window->renderer || !window->renderingEnabled) return;
    Game::Camera* camera = compositor.getWindowCamera(windowId);
    if (!camera) return;
    Orvek::VulkanRenderer& renderer = *window->renderer;
    renderer.set_shader_time(static_cast<float>(time));
    // The camera is updated before its position and frame are read, so that the later steps work
    // from this frame's view.
    camera->update(time);

    const Point centre = camera->position;
    const Point frame = camera->frame;
    // The pixel size serves as the viewport unless the window has an interface, whose canvas size
    // then replaces it.
    Point viewport(static_cast<float>(window->width), static_cast<float>(window->height));
    Orvek::UiRegistry& registry = compositor.getUiRegistry();
    Orvek::UserInterface* windowUi = findInterface(registry, windowId);
    if (windowUi) {
        setInterfaceClock(registry, *windowUi);
        viewport = windowUi->canvasSize;
    }
    scripting.requestPreRenderTick(windowId, time, alpha, centre, frame, viewport);
    if (Orvek::NativeModuleHost* plugins = Orvek::existingNativeModules(scripting)) plugins->renderBegin({windowId, time, alpha});
    renderer.setParticleWorldToNdc(camera->projection, centre);
    compositor.renderWindowSceneBackground(windowId, centre, frame);

    {
        Orvek::ProfileScope scope(Scope, "render.collectAndSubmitBoards");
        drawBoardScenes(*window, *camera, time, alpha, frame, viewport);
    }
    {
        Orvek::ProfileScope scope(Scope, "render.boardUiLayers");
        drawBoardLayers(*window, *camera, time, alpha);
    }
    if (!windowUi || !renderer.getTexturePool()) return;
    Orvek::ProfileScope scope(Scope, "render.ui");
    // Refreshing the target comes before the post-effect boundary mark, so what follows the mark
    // here is just the finished quad. The mark is set even when the interface is blank.
    vk::Texture* target = refreshTarget(*window, *windowUi, WindowUiKey, windowUiLayers, windowId, true, time);
    renderer.mark_post_fx_ui_boundary();
    if (target) renderer.draw(glm::mat4(1.0f), fullScreenQuad, *target);
}

void WindowComposition::drawBoardScenes(Orvek::Window& window, const Game::Camera& camera, double time,
                                        double alpha, const Point& frame, const Point& viewport) {
    Orvek::VulkanRenderer& renderer = *window.renderer;
    const glm::mat4 identity(1.0f);
    for (const BoardHost::BoardAttachment& attachment : host.getWindowAttachments(window.id)) {
        BoardRuntime* board = host.getBoard(attachment.boardId);
        if (!board) continue;
        // Moves the camera into the board's own coordinates: a camera at x 100 over a board
        // attached at x offset 30 looks at x 70 of the board.
        const Point origin = camera.position - attachment.offset;
        board->getScripting().requestPreRenderTick(window.id, time, alpha, origin, frame, viewport);
        const Point half(frame.x * 0.5f, frame.y * 0.5f);
        // The box is one camera frame centred on the origin: a frame 800 wide around x 70 spans
        // -330 to 470.
        const AABB box(origin - half, origin + half);
        // The list is shared by all boards, so it starts empty for each one; items left from the
        // previous board would be drawn again.
        items.clear();
        board->collectVisible(box, items, time, origin);
        // A board's point lights light that board's lit renderables.
        pointLights.clear();
        // Lights are gathered in a pass of their own, because each lit draw receives the whole
        // list and a light may come later in the items than what it lights.
        for (const Game::RenderItem& item : items) {
            const Orvek::Renderable* light = item.renderable.get();
            if (!light || !light->enabled || light->getType() != Orvek::Renderable::Type::PointLight) continue;
            vkr::PointLightSubmission submission;
            submission.position = glm::vec2(light->getLogicalTransform(identity)[3]);
            submission.colour = light->pointLightColour;
            submission.radius = light->pointLightRadius;
            submission.height = light->pointLightHeight;
            // Fading a light dims it: intensity 2 with opacity 0.5 and colour alpha 0.5 submits
            // 0.5.
            submission.intensity = light->pointLightIntensity * light->effectiveOpacity() * light->pointLightColour.a;
            pointLights.push_back(submission);
        }
        for (const Game::RenderItem& item : items) {
            Orvek::Renderable* renderable = item.renderable.get();
            if (!renderable || !renderable->enabled || renderable->getType() == Orvek::Renderable::Type::PointLight)
                continue;
            // A material takes the lit path even when the renderable itself does not receive
            // light.
            if (renderable->receivesLight || renderable->hasMaterial)
                renderable->renderLit(renderer, identity, camera.projection, window.sceneLighting, pointLights);
            else
                renderable->render(renderer, identity, camera.projection);
        }
    }
    items.clear();
}

void WindowComposition::drawBoardLayers(Orvek::Window& window, const Game::Camera& camera, double time,
                                        double alpha) {
    Orvek::VulkanRenderer& renderer = *window.renderer;
    // Collects the layers still in use this frame; the release step at the end drops this window's
    // other records.
    std::unordered_map<std::uint64_t, bool> seen;
    for (const BoardHost::BoardAttachment& attachment : host.getWindowAttachments(window.id)) {
        const std::uint32_t boardId = attachment.boardId;
        BoardRuntime* board = host.getBoard(boardId);
        if (!board) continue;
        // The window id fills the high 32 bits and the board id the low 32, so one map serves all
        // windows: window 2 with board 5 gives 0x200000005.
        const std::uint64_t hashKey = (std::uint64_t{window.id} << 32) | boardId;
        const Point origin = camera.position - attachment.offset;
        placePinnedElements(window.id, boardId, camera, alpha, origin);
        Orvek::UserInterface* ui = findInterface(board->uiRegistry, window.id);
        if (!ui || !renderer.getTexturePool()) {
            boardUiLayers.erase(hashKey);
            continue;
        }
        seen[hashKey] = true;
        setInterfaceClock(board->uiRegistry, *ui);
        // Element ids repeat across interfaces: each layer names its composites apart.
        const std::string key = boardLayerKey(boardId);
        ui->compositeTargetPrefix = key + ".composite.";
        vk::Texture* target = nullptr;
        {
            Orvek::ProfileScope scope(Scope, "render.boardUi");
            target = refreshTarget(window, *ui, key, boardUiLayers, hashKey, false, time);
        }
        if (target) renderer.draw(glm::mat4(1.0f), fullScreenQuad, *target);
    }
    releaseStaleBoardLayers(window, seen);
}

// A board that left the window (detached, or destroyed while attached) leaves no target
// behind in the window's pool.
void WindowComposition::releaseStaleBoardLayers(Orvek::Window& window,
                                                const std::unordered_map<std::uint64_t, bool>& seen) {
    vk::TexturePool* pool = window.renderer->getTexturePool();
    for (auto it = boardUiLayers.begin(); it != boardUiLayers.end();) {
        // Records of other windows are left alone: `seen` covers this window only, and their
        // targets live in other pools.
        const bool ofWindow = (it->first >> 32) == window.id;
        if (!ofWindow || seen.count(it->first)) {
            ++it;
            continue;
        }
        // The low half of the key is the board id again, 5 for 0x200000005, which names the target
        // to unload.
        if (pool) pool->unload(boardLayerKey(static_cast<std::uint32_t>(it->first & 0xffffffffu)));
        it = boardUiLayers.erase(it);
    }
}

// Projects each pinned entity into its interface's canvas and moves the element there. `origin`
// must be the camera position in this board's coordinates, as the pins' positions are. A pin whose
// interface or element is gone is detached, while one that merely cannot be placed is hidden and
// may show again in a later frame.
void WindowComposition::placePinnedElements(std::uint32_t windowId, std::uint32_t boardId,
                                            const Game::Camera& camera, double alpha, const Point& origin) {
    BoardRuntime* board = host.getBoard(boardId);
    if (!board) return;
    for (const BoardRuntime::UiEntityAttachmentSnapshot& pin : board->collectUiEntityAttachments(windowId, alpha)) {
        std::shared_ptr<Orvek::UserInterface> ui = pin.ui.lock();
        Orvek::UserInterface::Element* element = ui ? ui->findElement(pin.elementId) : nullptr;
        if (!element) {
            board->detachUiFromEntity(pin.entityId, pin.windowId, pin.elementId, pin.scopeKey);
            continue;
        }
        if (!pin.hasPosition) {
            setShown(*element, false);
            continue;
        }
        const Point p = pin.position - origin + pin.worldOffset;
        const glm::vec4 clip = camera.projection * glm::vec4(p.x, p.y, 0.0f, 1.0f);
        // The division below needs a usable w: near zero it would throw the element far away or
        // give a value that is not finite.
        if (!std::isfinite(clip.x) || !std::isfinite(clip.y) || !std::isfinite(clip.w) || std::fabs(clip.w) < 0.000001f) {
            setShown(*element, false);
            continue;
        }
        const Point canvas = ui->canvasSize;
        // Maps -1..1 to the canvas: clip x 0.5 with w 1 on a canvas 800 wide gives (0.5 + 1) * 0.5
        // * 800 = 600. The y axis is not flipped, so -1 lands at 0.
        const Point s((clip.x / clip.w + 1.0f) * 0.5f * canvas.x, (clip.y / clip.w + 1.0f) * 0.5f * canvas.y);
        if (!std::isfinite(s.x) || !std::isfinite(s.y)) {
            setShown(*element, false);
            continue;
        }
        // The test uses the projected point without its screen offset: at x -5 a pin with
        // hideOffscreen is hidden even if an offset of 20 would bring it back inside. Points
        // exactly on an edge count as inside.
        const bool offInterface = s.x < 0 || s.y < 0 || s.x > canvas.x || s.y > canvas.y;
        const bool shown = !(offInterface && pin.hideOffscreen);
        setShown(*element, shown);
        if (!shown) continue;
        const Point placed = s + pin.screenOffset;
        // An element that has not moved keeps its layout, so a still camera and entity cause no
        // new layout work.
        if (element->hasAbsolutePosition && element->absolutePosition.x == placed.x &&
            element->absolutePosition.y == placed.y)
            continue;
        element->hasAbsolutePosition = true;
        element->absolutePosition = placed;
        element->layoutDirty = true;
    }
}

// The interface is prepared and hashed on each call, even when the old target is reused, and
// drawPrepared relies on that preparation. The renderer must have a texture pool, which both
// callers check first.
vk::Texture* WindowComposition::refreshTarget(Orvek::Window& window, Orvek::UserInterface& ui, const std::string& key,
                                              LayerStates& layers, std::uint64_t hashKey, bool missingIsZero,
                                              double time) {
    Orvek::VulkanRenderer& renderer = *window.renderer;
    vk::TexturePool* pool = renderer.getTexturePool();
    // A result of a decode or read queue may be a shader an element is waiting for: the layer is
    // drawn again, which builds it (its draws resolve their shader handles) and shows it.
    const std::uint64_t ready = Orvek::ImageDecodeGate::resultsReady();
    // The multiplier is odd, so different counts give different products even after wrapping at 64
    // bits, and a new result changes the hash of an otherwise unchanged interface. A count of 0
    // leaves the hash as it is.
    const std::uint64_t hash = ui.prepareAndComputeCombinedHash(time) ^ (ready * 0x9E3779B97F4A7C15ull);
    const auto recorded = layers.find(hashKey);
    const bool sameState = recorded != layers.end() && recorded->second.hash == hash &&
                           recorded->second.width == window.width && recorded->second.height == window.height;
    // An interface with nothing to show costs no target and no full-window quad.
    if (sameState && recorded->second.blank) return nullptr;
    vk::Texture* texture = pool->try_get(key);
    // The pool is asked each time rather than the record trusted, so a target that is missing or
    // has the wrong size is made again even if the hash is unchanged.
    const bool create = !texture || texture->width != window.width || texture->height != window.height;
    bool stale = create;
    if (recorded != layers.end())
        stale = stale || !sameState;
    else
        stale = stale || !missingIsZero || hash != 0;
    if (!stale) return texture;

    Orvek::ProfileScope scope(Scope, "render.uiTarget");
    LayerState drawn{hash, window.width, window.height, false};
    // The renderer calls this to obtain the target, telling it whether any drawing was queued.
    // Creating the texture here rather than earlier means a blank layer allocates nothing, and any
    // target it had is unloaded.
    const auto target = [&](bool nothingQueued) {
        drawn.blank = nothingQueued;
        if (drawn.blank) {
            if (texture) pool->unload(key);
            texture = nullptr;
        } else if (create) {
            texture = pool->create_render_target(key, window.width, window.height, false, renderer.get_color_format());
        }
        return texture;
    };
    const bool rendered =
        renderer.renderToTexture(target, window.width, window.height, [&] { ui.drawPrepared(renderer); });
    // A blank layer counts as done although nothing was rendered. After a failed render the old
    // record stays, so a hash or size that differs from it still differs next frame and is tried
    // again.
    if (drawn.blank || rendered) layers[hashKey] = drawn;
    return texture;
}

}  // namespace Velmoradin
