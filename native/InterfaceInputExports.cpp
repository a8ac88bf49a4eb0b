// Animation, scroll and input functions of the `pirn_ui_*` family, and the window-level
// `orvek_input_*` functions.
#include <array>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "native/ExportAccess.hpp"
#include "native/InterfaceAccess.hpp"
#include "native/InterfaceExports.hpp"
#include "native/PluginCode.hpp"
#include "native/RecordConversions.hpp"
#include "renderables/AnimationEditing.hpp"
#include "renderables/RenderableOperations.hpp"

using namespace Orvek;
using namespace Orvek::InterfaceAccess;
using namespace Orvek::ExportedConversions;

namespace {

constexpr const char* ScrollStopped = "scroll-stopped";
constexpr const char* ScrollTo = "scroll-to";
constexpr const char* ScrollConfigChanged = "scroll-config-changed";
constexpr const char* RegistrationChanged = "registration-changed";
constexpr const char* OptionsChanged = "options-changed";

// The callable stored in a handler slot. With a release function, `userData` is owned by
// every copy together and released once, when the last copy goes (at once when the
// registration fails after this). Code of a closed plug-in library is never called.
InputHandler bridgeHandler(OrvekInputHandlerFn handler, void* userData, OrvekInputReleaseFn release) {
    // An empty callable marks a slot without a handler. No ownership of userData is taken in this
    // case, so release is not run for it.
    if (!handler) return {};
    std::shared_ptr<void> owner;
    if (release) {
        auto releaseGuard = pluginCodeGuard(reinterpret_cast<const void*>(release));
        // Should making the owner fail, the deleter runs at once, as for a failed registration.
        owner = std::shared_ptr<void>(userData, [release, releaseGuard](void* data) noexcept {
            try {
                runPluginCode(releaseGuard, [&] { release(data); });
            } catch (...) {
            }
        });
    }
    auto guard = pluginCodeGuard(reinterpret_cast<const void*>(handler));
    // Copies of the callable share owner, which ties the release to the last of them. The guard is
    // captured as well, so that each call can check the handler's library first.
    return InputHandler([handler, userData, owner = std::move(owner), guard = std::move(guard)](const InputEvent& e) {
        // Declared outside the conversion so that it lives until the handler has returned; the
        // flat event is likewise a local that ends with this call.
        std::vector<const char*> pointerTexts;
        const OrvekInputEvent flat = flattenedEvent(e, pointerTexts);
        runPluginCode(guard, [&] { handler(&flat, userData); });
    });
}

bool scrollOptionsValid(const PirnUiScrollOptions& o) {
    // The finite test rejects NaN and infinity, and the comparison rejects 0 and negatives: 0.5
    // passes, while 0.0 and -1.0 do not.
    const auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
    const bool axis = o.axis == 'x' || o.axis == 'y' || o.axis == 'a';
    return axis && positive(o.wheelStep) && positive(o.friction) && positive(o.minVelocity) &&
           positive(o.stopDelayMs);
}

// Cancels the element's input, then runs `body` on the element if it survived.
template <typename Body>
int afterCancel(UiCall& call, int element, const char* reason, Body&& body) {
    // Cancelling can run handlers, and those may destroy the element. It is therefore looked up
    // again by id, and callers must work on the reference given to body, not on one they got
    // earlier.
    call.ui->cancelInput(reason, element, nullptr);
    Element* again = call.element(element);
    return again ? body(*again) : 0;
}

template <typename Body>
int withUiRenderable(std::uint32_t window, int element, Body&& body) {
    return withElementRenderable<Renderable>(window, element, 0,
                                             [&](UiCall& call, Element&, Renderable& r) { return body(call, r); });
}

bool inList(const Renderable& r, int index) {
    // The sign is tested before the cast, since -1 would turn into a huge unsigned number. With
    // two animations, 0 and 1 pass while 2 and -1 do not.
    return index >= 0 && static_cast<std::size_t>(index) < r.animations.size();
}

}  // namespace

extern "C" {

int pirn_ui_create_animation(std::uint32_t window, int element, const PirnUiAnimationFrame* frames, std::size_t count,
                             int* outIndex) {
    if (!frames || !outIndex) return 0;
    return withUiRenderable(window, element, [&](UiCall&, Renderable& r) {
        // Appended at the end, so existing indices stay valid: with two animations in the list,
        // the new one gets index 2.
        r.animations.push_back(RenderableOps::animationFromFrames(frames, count));
        *outIndex = static_cast<int>(r.animations.size() - 1);
        return 1;
    });
}

int pirn_ui_update_animation(std::uint32_t window, int element, int index, const PirnUiAnimationFrame* frames,
                             std::size_t count) {
    if (!frames || count == 0) return 0;
    return withUiRenderable(window, element, [&](UiCall& call, Renderable& r) {
        // The interface's current time goes along with the new frames, so the replacement works on
        // the same clock that starting and stopping use.
        return replaceAnimation(r, index, RenderableOps::animationFromFrames(frames, count), call.ui->time) ? 1 : 0;
    });
}

int pirn_ui_start_animation(std::uint32_t window, int element, int index) {
    return withUiRenderable(window, element, [&](UiCall& call, Renderable& r) {
        if (!inList(r, index)) return 0;
        r.startAnimation(index, call.ui->time, true);
        return 1;
    });
}

int pirn_ui_stop_animation(std::uint32_t window, int element) {
    return withUiRenderable(window, element, [&](UiCall& call, Renderable& r) {
        // Index -1 stands for no animation, so stopping is a start with nothing to play.
        r.startAnimation(-1, call.ui->time, true);
        return 1;
    });
}

int pirn_ui_set_animation_time(std::uint32_t window, int element, int index, double time) {
    if (!std::isfinite(time)) return 0;
    return withUiRenderable(window, element, [&](UiCall&, Renderable& r) { return holdAnimation(r, index, time) ? 1 : 0; });
}

int pirn_ui_clear_animation_time(std::uint32_t window, int element) {
    return withUiRenderable(window, element, [&](UiCall&, Renderable& r) {
        releaseAnimationHold(r);
        return 1;
    });
}

int pirn_ui_set_on_animation_end(std::uint32_t window, int element, int animationIndex, OrvekAnimationEndFn callback,
                                 void* userData) {
    return withUiRenderable(window, element, [&](UiCall&, Renderable& r) {
        return setAnimationEnd(r, animationIndex, ExportAccess::animationEndCallback(callback, userData)) ? 1 : 0;
    });
}

int pirn_ui_set_scroll(std::uint32_t window, int element, PirnUiScrollOptions options) {
    if (!scrollOptionsValid(options)) return 0;
    return withElement(window, element, 0, [&](UiCall& call, Element&) {
        // The element reference from the lookup is left unnamed on purpose of the rule in
        // afterCancel: only the one found after the cancellation is used.
        return afterCancel(call, element, ScrollConfigChanged, [&](Element& e) {
            e.scrollEnabled = options.enabled != 0;
            e.scrollAxis = options.axis;
            e.wheelStep = options.wheelStep;
            e.friction = options.friction;
            e.minVelocity = options.minVelocity;
            e.stopDelayMs = options.stopDelayMs;
            if (e.scrollEnabled) {
                // Turning scrolling on makes the element a hit target. Turning it off leaves that
                // flag set, because handlers and input options set the same flag.
                e.hitTarget = true;
            } else {
                // Goes back to the default offset, so content does not stay shifted once it can no
                // longer be scrolled.
                e.scrollOffset = Point();
            }
            e.layoutDirty = true;
            // The layout is run at once, so the new settings have taken effect when the call
            // returns.
            call.ui->layoutIfDirty();
            return 1;
        });
    });
}

int pirn_ui_stop_scroll(std::uint32_t window, int element) {
    return withElement(window, element, 0, [&](UiCall& call, Element&) {
        // Nothing touches the element after this, so no second lookup is needed, and success is
        // reported even if a handler destroyed it.
        call.ui->cancelInput(ScrollStopped, element, nullptr);
        return 1;
    });
}

int pirn_ui_scroll_to(std::uint32_t window, int element, PirnUiPoint offset) {
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) return 0;
    return withElement(window, element, 0, [&](UiCall& call, Element& first) {
        // Tested before the cancellation, so a refused call does not interrupt input that is under
        // way.
        if (!first.scrollEnabled) return 0;
        return afterCancel(call, element, ScrollTo, [&](Element& e) {
            e.scrollOffset = pointOf(offset);
            e.layoutDirty = true;
            call.ui->layoutIfDirty();
            return 1;
        });
    });
}

int pirn_ui_get_scroll_offset(std::uint32_t window, int element, OrvekInputPoint* out) {
    if (!out) return 0;
    return withUi(window, 0, [&](UiCall& call) {
        // Pending layout is settled before the element is looked up, so the offset returned
        // belongs to the finished layout.
        call.ui->layoutIfDirty();
        const Element* e = call.element(element);
        if (!e) return 0;
        *out = recordOf(e->scrollOffset);
        return 1;
    });
}

int pirn_ui_set_input_handler(std::uint32_t window, int element, std::int32_t kind, OrvekInputHandlerFn handler,
                              void* userData, OrvekInputReleaseFn release) {
    // The cast turns a negative kind into a large number, so one comparison covers both ends: -1
    // becomes 4294967295. This happens before the handler is wrapped, so release is not run for a
    // refused kind.
    if (static_cast<std::uint32_t>(kind) >= InputKindCount) return 0;
    return ExportAccess::guarded(0, [&] {
        // Wrapped before the element is looked up. If the element is missing, the callable is
        // destroyed on return and release runs then.
        InputHandler callable = bridgeHandler(handler, userData, release);
        return withElement(window, element, 0, [&](UiCall& call, Element&) {
            return afterCancel(call, element, RegistrationChanged, [&](Element& e) {
                // The slot gives up its copy of the previous callable here, so the old
                // registration's release may run inside this assignment.
                e.handlers[static_cast<std::size_t>(kind)] = std::move(callable);
                if (handler) e.hitTarget = true;
                return 1;
            });
        });
    });
}

int pirn_ui_set_input_options(std::uint32_t window, int element, PirnUiInputOptions options) {
    if (!validInputOptions(options)) return 0;
    return withElement(window, element, 0, [&](UiCall& call, Element&) {
        return afterCancel(call, element, OptionsChanged, [&](Element& e) {
            e.inputOptions = inputOptions(options);
            // Blocking input needs the element to be hit. As with scrolling, clearing the option
            // later does not clear the flag.
            if (options.blockInput) e.hitTarget = true;
            return 1;
        });
    });
}

int orvek_input_set_handlers(std::uint32_t window, const OrvekInputHandlerFn* handlers, void* const* userData,
                             OrvekInputReleaseFn release) {
    if (!handlers || !userData) return 0;
    return ExportAccess::guarded(0, [&] {
        // The calling thread's provider scope is the key for the set, so registering again
        // replaces this scope's handlers and leaves those of other scopes.
        const void* owner = getUiProviderThreadScope();
        InputHandlers callables;
        // Each entry gets its own owner, so with a release function and three non-null handlers,
        // release runs three times, even if all three share one userData pointer.
        for (std::size_t i = 0; i < InputKindCount; ++i) callables[i] = bridgeHandler(handlers[i], userData[i], release);
        return withUi(window, 0, [&](UiCall& call) {
            // Both cancellations come before the new set is stored, so they run while the previous
            // handlers are still registered. The provider's cancel function is optional.
            if (call.provider.cancelInput) call.provider.cancelInput(window, owner, RegistrationChanged);
            call.ui->cancelInput(RegistrationChanged, 0, owner);
            auto set = std::make_shared<InputHandlers>(std::move(callables));
            call.ui->windowHandlers[owner] = set;
            UserInterface* own = call.windowInterface();
            // The same set is recorded under the same key on the window's own interface, so both
            // entries have to change together. Without such an interface the registration still
            // succeeds.
            if (own) own->windowHandlerRefs[owner] = set;
            return 1;
        });
    });
}

int orvek_input_set_options(std::uint32_t window, PirnUiInputOptions options) {
    if (!validInputOptions(options)) return 0;
    return withUi(window, 0, [&](UiCall& call) {
        UserInterface* own = call.windowInterface();
        // The defaults live on the window's own interface, so unlike the handlers above they have
        // nowhere to go without one.
        if (!own) return 0;
        // Keeps the interface alive across the cancellation: a handler run by it could drop the
        // last other owner, and the options are written to the interface afterwards.
        const std::shared_ptr<UserInterface> hold = own->weak_from_this().lock();
        own->cancelInput(OptionsChanged, -1, nullptr);
        own->input.defaultOptions = inputOptions(options);
        return 1;
    });
}
}
