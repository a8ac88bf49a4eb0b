#pragma once
// `Velmoradin::KeyCode`: the engine's key numbers 0 to 100, one per physical key, made
// from SDL scancodes (the USB HID keyboard usage numbers). Keys without a number (Caps
// Lock, Print Screen, Num Lock, keypad Enter, ...) give none, and their events are
// dropped.
//
// Threads: pure functions, any thread.
#include <cstdint>
#include <optional>

namespace Velmoradin {

using KeyCode = std::int32_t;

std::optional<KeyCode> keyCodeFromScancode(int scancode);

}  // namespace Velmoradin
