#include "compositor/KeyCodes.hpp"

#include <array>

namespace Velmoradin {
namespace {

constexpr int TableFirst = 40;
constexpr int TableLast = 231;

// Scancodes 40 to 231 (letters and digits follow their own rules below); -1: no key.
constexpr std::array<std::int8_t, TableLast - TableFirst + 1> makeTable() {
    std::array<std::int8_t, TableLast - TableFirst + 1> table{};
    for (auto& entry : table) entry = -1;
    const auto set = [&table](int scancode, int code) { table[scancode - TableFirst] = static_cast<std::int8_t>(code); };
    set(41, 36);  // Escape
    for (int i = 0; i < 8; ++i) set(224 + i, 37 + i);  // left then right Control, Shift, Alt, GUI
    set(118, 45);  // Menu
    set(47, 46);
    set(48, 47);
    set(51, 48);
    set(54, 49);
    set(55, 50);
    set(52, 51);
    set(56, 52);
    set(49, 53);
    set(53, 54);
    set(46, 55);
    set(45, 56);
    set(44, 57);
    set(40, 58);
    set(42, 59);
    set(43, 60);
    set(75, 61);
    set(78, 62);
    set(77, 63);
    set(74, 64);
    set(73, 65);
    set(76, 66);
    set(87, 67);
    set(86, 68);
    set(85, 69);
    set(84, 70);
    set(80, 71);
    set(79, 72);
    set(82, 73);
    set(81, 74);
    set(98, 75);                                        // keypad 0
    for (int i = 0; i < 9; ++i) set(89 + i, 76 + i);    // keypad 1 to 9
    for (int i = 0; i < 12; ++i) set(58 + i, 85 + i);   // F1 to F12
    for (int i = 0; i < 3; ++i) set(104 + i, 97 + i);   // F13 to F15
    set(72, 100);                                       // Pause
    return table;
}

constexpr auto Table = makeTable();

}  // namespace

std::optional<KeyCode> keyCodeFromScancode(int scancode) {
    if (scancode >= 4 && scancode <= 29) return scancode - 4;  // A to Z
    if (scancode == 39) return 26;                             // 0
    if (scancode >= 30 && scancode <= 38) return scancode - 3;  // 1 to 9
    if (scancode < TableFirst || scancode > TableLast) return std::nullopt;
    const int code = Table[scancode - TableFirst];
    if (code < 0) return std::nullopt;
    return code;
}

}  // namespace Velmoradin
