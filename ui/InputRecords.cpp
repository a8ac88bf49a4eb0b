/*
 * Turns samples into the strings that identify pointers and contacts, and settles which options
 * and handlers count for a target. `contactKey` builds on `hoverKey`, and
 * `InputTarget::interactive` on `hasGestureHandler`, so a change to either helper reaches both.
 * Apart from the clock reading, results depend on the arguments and the object alone.
 */
#include "ui/InputRecords.hpp"

#include <chrono>

namespace Orvek {

double steadyNowMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Counts nanoseconds first, so the fraction of a millisecond survives the conversion.
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) / 1'000'000.0;
}

std::string pointerKey(const InputSample& sample) {
    std::string key;
    key.reserve(sample.source.size() + sample.deviceId.size() + sample.pointerId.size() + 2);
    key.append(sample.source).append(1, ':').append(sample.deviceId).append(1, ':').append(sample.pointerId);
    return key;
}

std::string contactKey(const InputSample& sample) {
    std::string key = hoverKey(sample);
    key.append(1, ':').append(std::to_string(sample.button));
    return key;
}

std::string hoverKey(const InputSample& sample) {
    std::string key;
    // One of the 4 spare bytes is for the colon here; the rest leaves `contactKey` room for its
    // own colon and a short button number.
    key.reserve(sample.deviceId.size() + sample.pointerId.size() + 4);
    key.append(sample.deviceId).append(1, ':').append(sample.pointerId);
    return key;
}

const char* inputButton(std::int32_t button) {
    static constexpr const char* names[] = {"primary", "secondary", "middle", "back", "forward"};
    if (button < 0 || button > 4) return "other";
    return names[button];
}

bool InputOptions::acceptsButton(std::int32_t button) const {
    // For example, mask 33 has bits 0 and 5 set: it accepts buttons 0, 5, 9 and -1, but not 1.
    const std::int32_t bit = button < 0 ? 0 : (button > 5 ? 5 : button);
    return (buttons & (1u << bit)) != 0;
}

InputOptions effectiveInputOptions(const InputOptions& base, const std::optional<InputOptions>& override) {
    InputOptions result = base;
    if (!override) return result;
    const InputOptions& o = *override;
    // The mask starts as 127, all seven bits, so an override replaces every field unless its mask
    // was narrowed.
    const std::uint32_t mask = o.presentMask;
    if (mask & InputOptions::ButtonsBit) result.buttons = o.buttons;
    if (mask & InputOptions::MouseToleranceBit) result.mouseTolerance = o.mouseTolerance;
    if (mask & InputOptions::TouchToleranceBit) result.touchTolerance = o.touchTolerance;
    if (mask & InputOptions::LongPressBit) result.longPressMs = o.longPressMs;
    if (mask & InputOptions::DoubleActivateBit) result.doubleActivateMs = o.doubleActivateMs;
    if (mask & InputOptions::DragAxisBit) result.dragAxis = o.dragAxis;
    if (mask & InputOptions::BlockInputBit) result.blockInput = o.blockInput;
    return result;
}

bool hasGestureHandler(const InputHandlers& h) {
    // Hover and Scroll are left out: those handlers alone do not make a target take part in
    // contacts.
    return h[kindIndex(InputKind::Press)] || h[kindIndex(InputKind::Activate)] || h[kindIndex(InputKind::Drag)] ||
           h[kindIndex(InputKind::LongPress)] || h[kindIndex(InputKind::DoubleActivate)] ||
           h[kindIndex(InputKind::Transform)];
}

bool InputTarget::interactive() const { return hasGestureHandler(handlers) || scrollDrag || options.blockInput; }

float InputTarget::tolerance(const std::string& source) const {
    return source == "touch" ? options.touchTolerance : options.mouseTolerance;
}

}  // namespace Orvek
