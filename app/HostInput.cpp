/*
 * Connects the compositor and the board host to the host script. Keys, text, close requests and
 * resizes are packed into tasks for the script thread, which builds the event object and triggers
 * it there. Pointer input takes another path: the compositor asks the provider for a window's
 * targets, and each target's handlers are copies wrapped to add world coordinates before the
 * original handler runs. The installed callbacks hold plain pointers and references, so they must
 * be cleared before the scripting, host or compositor they use is destroyed.
 */
#include "app/HostInput.hpp"

#include <memory>
#include <optional>
#include <string>

#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "scripting/Scripting.hpp"

namespace Velmoradin {
namespace {

// A window-level handler that sees the pointer in world coordinates through the window's
// camera, less the board's attachment offset. The current point follows the live camera;
// the start point keeps the view the target was built with, so a drag keeps its world
// anchor while the camera moves. Only the camera's view is held: its animations may carry
// script callbacks that must not outlive their board inside a long-lived target.
struct WorldPointerHandler {
    Orvek::InputHandler handler;
    Game::Camera heldView;
    Point heldSize;
    std::optional<Point> offset;
    const Compositor* compositor = nullptr;
    std::uint32_t window = 0;

    void operator()(const Orvek::InputEvent& event) const {
        Orvek::InputEvent seen = event;
        // Window and camera are looked up again by id at each event, since either may have gone
        // since the target was built. The held size or view then stands in, so the event still
        // gets world coordinates.
        const Orvek::Window* record = compositor->getWindow(window);
        const Point size = record ? Point(static_cast<float>(record->width), static_cast<float>(record->height)) : heldSize;
        const Game::Camera* live = compositor->getWindowCamera(window);
        const Game::Camera& camera = live ? *live : heldView;
        const Point shift = offset.value_or(Point());
        // The subtraction makes the point relative to the board: with an offset of (100, 50), a
        // pointer at world (130, 70) is reported as (30, 20). The window's own handlers have no
        // offset and get the plain world point.
        seen.world = camera.screenToWorld(event.position, size.x, size.y) - shift;
        // Uses the held view together with the held size, as mixing one with a live value would
        // move the anchor when the window is resized in mid-drag.
        seen.startWorld = heldView.screenToWorld(event.start, heldSize.x, heldSize.y) - shift;
        handler(seen);
    }
};

Orvek::InputTarget windowLevelTarget(const Orvek::UserInterface& ui, const Orvek::InputHandlers& handlers,
                                     const void* owner, const Compositor& compositor, std::uint32_t window,
                                     std::optional<Point> offset) {
    Orvek::InputTarget target;
    target.elementId = 0;
    target.options = ui.input.defaultOptions;
    target.handlers = handlers;
    target.owner = owner;
    const Game::Camera* camera = compositor.getWindowCamera(window);
    const Orvek::Window* record = compositor.getWindow(window);
    // Without a camera or a window record there is no view to hold, so the handlers go out
    // unwrapped and the world fields stay as the event brings them.
    if (!camera || !record) return target;
    WorldPointerHandler wrapper;
    wrapper.heldView.position = camera->position;
    wrapper.heldView.frame = camera->frame;
    wrapper.heldSize = Point(static_cast<float>(record->width), static_cast<float>(record->height));
    wrapper.offset = offset;
    wrapper.compositor = &compositor;
    wrapper.window = window;
    // Works on the target's own copy, so the registered handlers are never wrapped, and building
    // targets again doesn't stack one wrapper on another.
    for (Orvek::InputHandler& handler : target.handlers) {
        // An unset handler has to stay unset: once wrapped it would test as set, and calling it
        // would invoke an empty function.
        if (!handler) continue;
        wrapper.handler = handler;
        handler = wrapper;
    }
    return target;
}

// Shared by key down, repeat and up so that their events have the same fields. The same number is
// stored under both "key" and "code".
void setKeyFields(qjs::Value& event, std::uint32_t window, std::int32_t key, bool alt, bool control, bool shift) {
    event.set("id", window);
    event.set("key", key);
    event.set("alt", alt);
    event.set("control", control);
    event.set("shift", shift);
    event.set("code", key);
}

}  // namespace

std::vector<Orvek::InputTarget> windowInputTargets(BoardHost& host, Compositor& compositor, std::uint32_t window) {
    std::vector<Orvek::InputTarget> targets;
    const Orvek::Window* record = compositor.getWindow(window);
    if (!record) return targets;
    Orvek::UiRegistry& registry = compositor.getUiRegistry();
    Orvek::UserInterface* ui = registry.ensure(window, record->width, record->height);
    if (!ui) return targets;
    // Drops entries whose handler set has been destroyed. The map holds weak references, so it
    // doesn't keep a board's handlers alive by itself.
    std::erase_if(ui->windowHandlerRefs, [](const auto& entry) { return entry.second.expired(); });
    for (const BoardHost::BoardAttachment& attachment : host.getWindowAttachments(window)) {
        BoardRuntime* board = host.getBoard(attachment.boardId);
        if (!board || !board->isThreadActive()) continue;
        // The address of the board's scripting object is the key its handlers are filed under, and
        // it also becomes the target's owner.
        const void* owner = &board->getScripting();
        const auto linked = ui->windowHandlerRefs.find(owner);
        if (linked == ui->windowHandlerRefs.end()) continue;
        // Locking keeps the set alive while its handlers are copied into the target.
        const std::shared_ptr<Orvek::InputHandlers> handlers = linked->second.lock();
        if (!handlers) continue;
        targets.push_back(windowLevelTarget(*ui, *handlers, owner, compositor, window, attachment.offset));
    }
    for (const auto& [owner, handlers] : ui->windowHandlers) {
        if (handlers) targets.push_back(windowLevelTarget(*ui, *handlers, owner, compositor, window, std::nullopt));
    }
    return targets;
}

void inputEvents(Orvek::Scripting& scripting, BoardHost& host, Compositor& compositor) {
    Orvek::Scripting* s = &scripting;
    host.boardDetachedCallback = [&compositor](std::uint32_t window, const void* owner) {
        Orvek::UiRegistry& registry = compositor.getUiRegistry();
        const auto it = registry.interfaces.find(window);
        if (it == registry.interfaces.end() || !it->second) return;
        // This copy of the shared pointer keeps the interface alive through the cancel, even if
        // its registry entry is removed meanwhile.
        const std::shared_ptr<Orvek::UserInterface> ui = it->second;
        // Brings the interface's clock up to date first, so the cancel isn't handled at an older
        // stored time.
        if (registry.timeSource) ui->time = registry.timeSource();
        ui->cancelInput("board-detach", 0, owner);
    };
    compositor.inputTargetProvider = [&host, &compositor](std::uint32_t window) {
        return windowInputTargets(host, compositor, window);
    };
    compositor.keyDownCallback = [s](std::uint32_t window, std::int32_t key, bool repeat, bool alt, bool control,
                                     bool shift) {
        // The task runs after this callback has returned, so it captures its values by copy. The
        // event object is created inside it because it belongs to the script thread's context.
        s->enqueueScriptThreadTask(
            [=](Orvek::Scripting& target) {
                qjs::Value event = target.getContext().newObject();
                setKeyFields(event, window, key, alt, control, shift);
                // The event has no repeat field; only the name tells a held key from a first
                // press.
                target.trigger(repeat ? "keyRepeat" : "keyDown", event);
            },
            "keyDown", false);
    };
    compositor.keyUpCallback = [s](std::uint32_t window, std::int32_t key, bool alt, bool control, bool shift) {
        s->enqueueScriptThreadTask(
            [=](Orvek::Scripting& target) {
                qjs::Value event = target.getContext().newObject();
                setKeyFields(event, window, key, alt, control, shift);
                target.trigger("keyUp", event);
            },
            "keyUp", false);
    };
    compositor.textInputCallback = [s](std::uint32_t window, const std::string& text) {
        // Capturing the text copies the string, as the reference may not outlive the callback.
        s->enqueueScriptThreadTask(
            [window, text](Orvek::Scripting& target) {
                qjs::Value event = target.getContext().newObject();
                event.set("id", window);
                event.set("text", text);
                target.trigger("textInput", event);
            },
            "textInput", false);
    };
    // A window's close request names the window, so a script with several windows knows
    // which one the user asked to close; the console's "closed" names none.
    compositor.windowCloseRequestedCallback = [s](std::uint32_t window) {
        s->enqueueScriptThreadTask(
            [window](Orvek::Scripting& target) {
                qjs::Value event = target.getContext().newObject();
                event.set("windowId", window);
                target.trigger("closed", event);
            },
            "closed", false);
    };
    compositor.windowResizedCallback = [s](std::uint32_t window, int width, int height) {
        s->enqueueScriptThreadTask(
            [window, width, height](Orvek::Scripting& target) {
                qjs::Value event = target.getContext().newObject();
                event.set("windowId", window);
                event.set("width", width);
                event.set("height", height);
                target.trigger("resized", event);
            },
            "resized", false);
    };
}

// Has to match the assignments in inputEvents: a callback added there needs its reset here, or it
// would keep pointing at objects already destroyed.
void clearInputEvents(BoardHost& host, Compositor& compositor) {
    host.boardDetachedCallback = nullptr;
    compositor.inputTargetProvider = nullptr;
    compositor.keyDownCallback = nullptr;
    compositor.keyUpCallback = nullptr;
    compositor.textInputCallback = nullptr;
    compositor.windowCloseRequestedCallback = nullptr;
    compositor.windowResizedCallback = nullptr;
}

}  // namespace Velmoradin
