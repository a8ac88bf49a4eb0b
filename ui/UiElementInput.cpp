/*
 * Changes one element's scrolling, gesture options and handlers in a fixed order: check the
 * arguments, cancel the element's running input, fetch the element afresh, then write. Refused
 * arguments return before the cancellation, so they interrupt nothing. A false result after it
 * means that the element disappeared meanwhile, and its gestures have ended all the same. Scroll
 * changes also run the pending layout before returning, while handlers and options need none.
 */
#include "ui/UiElementInput.hpp"

#include <cmath>
#include <utility>

#include "ui/UserInterface.hpp"

namespace Orvek {
namespace {

// The finite test is needed beside the comparison, since infinity is also greater than zero.
bool finitePositive(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

bool validScrollOptions(const PirnUiScrollOptions& o) {
    return (o.axis == 'x' || o.axis == 'y' || o.axis == 'a') && finitePositive(o.wheelStep) &&
           finitePositive(o.friction) && finitePositive(o.minVelocity) && finitePositive(o.stopDelayMs);
}

bool validInputOptions(const PirnUiInputOptions& o) {
    // Zero is a valid tolerance, unlike the durations below, which must be above zero. NaN and
    // infinity are refused.
    const auto tolerance = [](float t) { return std::isfinite(t) && t >= 0.0f; };
    return o.buttons != 0 && tolerance(o.mouseTolerance) && tolerance(o.touchTolerance) &&
           finitePositive(o.longPressMs) && finitePositive(o.doubleActivateMs) &&
           (o.dragAxis == 'a' || o.dragAxis == 'x' || o.dragAxis == 'y');
}

InputOptions inputOptionsFromRecord(const PirnUiInputOptions& o) {
    InputOptions out;
    out.buttons = o.buttons;
    out.mouseTolerance = o.mouseTolerance;
    out.touchTolerance = o.touchTolerance;
    out.longPressMs = o.longPressMs;
    out.doubleActivateMs = o.doubleActivateMs;
    out.dragAxis = o.dragAxis;
    out.blockInput = o.blockInput != 0;
    out.presentMask = o.presentMask == 0 ? 0x7F : o.presentMask;
    return out;
}

namespace UiElementInput {

bool setScroll(UserInterface& ui, std::int32_t element, const PirnUiScrollOptions& o) {
    if (!validScrollOptions(o) || ui.findElement(element) == nullptr) return false;
    ui.cancelInput(UiInputReason::ScrollConfigChanged, element, nullptr);
    UserInterface::Element* e = ui.findElement(element);
    if (e == nullptr) return false;
    e->scrollEnabled = o.enabled != 0;
    e->scrollAxis = o.axis;
    e->wheelStep = o.wheelStep;
    e->friction = o.friction;
    e->minVelocity = o.minVelocity;
    e->stopDelayMs = o.stopDelayMs;
    if (e->scrollEnabled) {
        // Disabling scrolling leaves hitTarget as it is, because a handler or a blocking option
        // may have set it as well.
        e->hitTarget = true;
    } else {
        e->scrollOffset = Point();
    }
    e->layoutDirty = true;
    ui.layoutIfDirty();
    return true;
}

bool stopScroll(UserInterface& ui, std::int32_t element) {
    if (ui.findElement(element) == nullptr) return false;
    ui.cancelInput(UiInputReason::ScrollStopped, element, nullptr);
    return true;
}

bool scrollTo(UserInterface& ui, std::int32_t element, float x, float y) {
    const UserInterface::Element* found = ui.findElement(element);
    if (found == nullptr || !found->scrollEnabled || !std::isfinite(x) || !std::isfinite(y)) return false;
    ui.cancelInput(UiInputReason::ScrollTo, element, nullptr);
    UserInterface::Element* e = ui.findElement(element);
    if (e == nullptr) return false;
    // The offset is stored as given, with no range check at this point; layout runs before the
    // call returns.
    e->scrollOffset = Point(x, y);
    e->layoutDirty = true;
    ui.layoutIfDirty();
    return true;
}

bool getScrollOffset(UserInterface& ui, std::int32_t element, Point& out) {
    if (ui.findElement(element) == nullptr) return false;
    ui.layoutIfDirty();
    // Looked up again so that the offset is read from the element as it stands after layout.
    const UserInterface::Element* e = ui.findElement(element);
    if (e == nullptr) return false;
    out = e->scrollOffset;
    return true;
}

bool setHitTarget(UserInterface& ui, std::int32_t element, bool hitTarget) {
    UserInterface::Element* e = ui.findElement(element);
    if (e == nullptr) return false;
    e->hitTarget = hitTarget;
    return true;
}

bool setHandler(UserInterface& ui, std::int32_t element, InputKind kind, InputHandler handler) {
    const auto index = static_cast<std::size_t>(kind);
    // The cast to an unsigned index turns a negative kind into a huge number, so this one
    // comparison guards both ends of the handler array.
    if (index >= InputKindCount || ui.findElement(element) == nullptr) return false;
    ui.cancelInput(UiInputReason::RegistrationChanged, element, nullptr);
    UserInterface::Element* e = ui.findElement(element);
    if (e == nullptr) return false;
    // Must be read before the move below, which leaves the handler in an unspecified state.
    const bool installed = static_cast<bool>(handler);
    // The replaced handler is dropped here, which releases what it held.
    e->handlers[index] = std::move(handler);
    if (installed) e->hitTarget = true;
    return true;
}

bool setOptions(UserInterface& ui, std::int32_t element, const PirnUiInputOptions& o) {
    if (!validInputOptions(o) || ui.findElement(element) == nullptr) return false;
    ui.cancelInput(UiInputReason::OptionsChanged, element, nullptr);
    UserInterface::Element* e = ui.findElement(element);
    if (e == nullptr) return false;
    e->inputOptions = inputOptionsFromRecord(o);
    // Only switching blocking on touches hitTarget; switching it off does not take the flag away.
    if (o.blockInput != 0) e->hitTarget = true;
    return true;
}

}  // namespace UiElementInput

}  // namespace Orvek
