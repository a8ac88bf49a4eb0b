/*
 * Prepares a text, then reads its size, line values and caret positions from the prepared object.
 * Caret indices are counted with the walk in stepAt, and that count bounds both caret functions.
 */
#include "renderables/TextQueries.hpp"

#include <algorithm>

#include "renderables/Text.hpp"
#include "renderer/Font.hpp"

namespace Orvek {

namespace {

bool continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Bytes one step of the walk consumes at `at` (at least 1, never past the end).
std::size_t stepAt(std::string_view s, std::size_t at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    std::size_t length = 1;
    if ((lead & 0xE0) == 0xC0) length = 2;
    else if ((lead & 0xF0) == 0xE0) length = 3;
    else if ((lead & 0xF8) == 0xF0) length = 4;
    if (length == 1) return 1;
    // A sequence cut off by the end is one step: a lone E2 82 there needs 3 bytes, has 2, and
    // counts once. This also keeps the reads at `at + 1` and `at + 2` inside the string.
    if (at + length > s.size()) return s.size() - at;
    if (!continuation(static_cast<unsigned char>(s[at + 1]))) return 2;
    if (length >= 3 && !continuation(static_cast<unsigned char>(s[at + 2]))) return 3;
    return length;
}

}  // namespace

std::size_t countCharacters(std::string_view utf8) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < utf8.size(); at += stepAt(utf8, at)) ++count;
    return count;
}

bool measureText(Text& text, TextMeasure& out) {
    text.prepare();
    const vkr::Font* font = text.getFont();
    if (!font) return false;
    out.size = text.getLocalBoundsAABB().size;
    out.lineAdvance = font->getLineSpacing(text.getCharacterSize()) * text.getLineSpacing();
    out.lineCount = text.getLineCount();
    return true;
}

Point caretPosition(Text& text, std::size_t index) {
    text.prepare();
    return text.findCharacterPos(std::min(index, countCharacters(text.getString())));
}

std::size_t nearestCaret(Text& text, float x, float y) {
    text.prepare();
    const std::size_t count = countCharacters(text.getString());
    std::size_t best = 0;
    float bestDistance = 3.4028235e38f;
    // The bound is inclusive, so the place after the last character competes too, and an empty
    // text still has caret 0.
    for (std::size_t i = 0; i <= count; ++i) {
        const Point caret = text.findCharacterPos(i);
        const float dx = caret.x - x;
        const float dy = caret.y - y;
        const float distance = dx * dx + dy * dy;
        // Squared distances order the same as real ones. The strict test keeps the first of
        // equals, and a NaN distance fails it, leaving `best` at 0.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

}  // namespace Orvek
