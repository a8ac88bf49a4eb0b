#pragma once
// Questions asked of a laid-out text by pointer and editing code: its metrics, the caret
// position before a character, and the character nearest a point. Each prepares the text
// first so the answer matches what is drawn.
//
// Threads: the thread that draws the text (see `Orvek::Text`).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/Point.hpp"

namespace Orvek {

class Text;

struct TextMeasure {
    Point size;
    float lineAdvance = 0.0f;
    std::uint32_t lineCount = 0;
};

// Characters of a UTF-8 string by a lenient walk: a truncated or broken sequence still
// counts as one character, so every byte string has a count.
std::size_t countCharacters(std::string_view utf8);

// False (out untouched) for a text without a font.
bool measureText(Text& text, TextMeasure& out);

// The caret before character `index`, clamped to the character count (the count itself is
// the place after the last character), in the text's local coordinates.
Point caretPosition(Text& text, std::size_t index);

// The caret index (0 to the character count) nearest `point`; ties keep the lower index,
// and a point with a NaN component gives 0.
std::size_t nearestCaret(Text& text, float x, float y);

}  // namespace Orvek
