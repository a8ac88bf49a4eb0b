// Text layout against exact glyph metrics: UTF-8 decoding, line breaking and wrapping,
// justification, caret positions, decoration lines and the metrics box.
#include <gtest/gtest.h>

#include <cmath>

#include "renderables/TextLayout.hpp"

namespace {

using Orvek::DecodedCodepoint;

// Every glyph 10 wide and 10 high on the baseline, space 5, no kerning.
class FixedGlyphs : public Orvek::TextGlyphSource {
public:
    // Only glyph10 is filled in. Its box runs from -10 to 0 because y grows downwards and the
    // baseline is 0. The 5 units of a space come from spaceAdvance in fixedMetrics(), not from the
    // space glyph.
    FixedGlyphs() {
        glyph10.advance = 10.0f;
        glyph10.bounds = AABB(0.0f, -10.0f, 10.0f, 0.0f);
    }
    // The references point into this object, so it must outlive the layout call. Every code point
    // but the space shares one glyph, so changing glyph10 changes all letters at once.
    const vkr::Glyph& glyph(std::uint32_t c) const override { return c == ' ' ? space : glyph10; }
    float kerning(std::uint32_t, std::uint32_t) const override { return 0.0f; }

    vkr::Glyph glyph10;
    vkr::Glyph space;
};

// With these numbers the baseline of line i is 10 + 12 * i, so 10, 22, 34. The descender is
// negative and reaches 3 below the baseline.
Orvek::TextMetrics fixedMetrics() {
    Orvek::TextMetrics m;
    m.characterSize = 10.0f;
    m.spaceAdvance = 5.0f;
    m.lineAdvance = 12.0f;
    m.ascender = 9.0f;
    m.descender = -3.0f;
    m.underlineOffset = 2.0f;
    m.thickness = 1.0f;
    return m;
}

std::vector<std::uint32_t> codes(const std::string& bytes) {
    std::vector<std::uint32_t> out;
    for (const DecodedCodepoint& d : Orvek::decodeCodepoints(bytes)) out.push_back(d.codePoint);
    return out;
}

// begin and end are ordinals of decoded characters, end excluded. They serve as byte offsets only
// while each character takes one byte.
std::string lineText(const std::string& text, const Orvek::WrappedLine& line) {
    return text.substr(line.begin, line.end - line.begin);  // ASCII only
}

TEST(TextDecodingTest, MalformedSequencesBecomeOneReplacementAndNeverEatTheNextCharacter) {
    const std::uint32_t R = Orvek::ReplacementCharacter;
    // Some literals are split after a hex escape because the escape takes in every hex digit that
    // follows it: "\xC3B" would be read as one number too large for a char. In the last case 0xC0
    // gives no bits and 0xAF gives 0x2F, which is kept.
    struct Case {
        std::string bytes;
        std::vector<std::uint32_t> expected;
        const char* what;
    } cases[] = {
        {"A\xC3" "B", {'A', R, 'B'}, "a broken two-byte lead keeps the B after it"},
        {"\xE2\x82" "A", {R, 'A'}, "a three-byte sequence broken after two bytes"},
        {"x\xE2\x82", {'x', R}, "a string ending inside a sequence ends with one replacement"},
        {"\x80" "a", {R, 'a'}, "a stray continuation byte"},
        {"\xFF\xFE", {R, R}, "bytes that lead nothing"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", {0xE9, 0x20AC, 0x1F600}, "two, three and four bytes"},
        {"\xC0\xAF", {0x2F}, "overlong forms pass as decoded"},
    };
    for (const Case& c : cases) EXPECT_EQ(codes(c.bytes), c.expected) << c.what;
    const auto decoded = Orvek::decodeCodepoints("a\xC3" "b");
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded[2].index, 2u) << "indices are ordinals, not byte offsets";
}

// lines and widths run in parallel, one entry for each expected line. A width counts the space
// that ends the line: "aaaa " is 4 * 10 + 5 = 45.
struct WrapCase {
    std::string text;
    float width;
    bool justify;
    std::vector<std::string> lines;
    std::vector<float> widths;
    const char* what;
};

// A line may fill the width exactly. At width 85, "aaaa bbbb" reaches 85 and still fits, but the
// space after it makes 90, so "bbbb" moves down and "bbbb cccc" then takes exactly 85. In the
// justified case "aa bb cc " is naturally 75, and the 5 units left are shared among its spaces to
// reach 80.
TEST(TextWrapTest, LinesBreakAfterSpacesAndLongWordsAreCut) {
    const WrapCase cases[] = {
        {"aaaa bbbb cccc", 100.0f, false, {"aaaa bbbb ", "cccc"}, {90.0f, 40.0f}, "the space stays on the line it ends"},
        {"aaaa bbbb cccc", 85.0f, false, {"aaaa ", "bbbb cccc"}, {45.0f, 85.0f},
         "a space that overflows moves the word before it"},
        {"abcdefghijkl", 35.0f, false, {"abc", "def", "ghi", "jkl"}, {30.0f, 30.0f, 30.0f, 30.0f},
         "a word wider than the line is cut before the overflowing character"},
        {"abcdef", 5.0f, false, {"a", "b", "c", "d", "e", "f"}, {10, 10, 10, 10, 10, 10},
         "a line never starts empty, however narrow"},
        {"aa bb cc dd", 80.0f, true, {"aa bb cc ", "dd"}, {80.0f, 20.0f},
         "justified: three words stretched to the width, the paragraph's last line natural"},
        {"aaaa bb cccc", 75.0f, true, {"aaaa bb ", "cccc"}, {70.0f, 40.0f}, "justified: two words keep their width"},
    };
    FixedGlyphs glyphs;
    for (const WrapCase& c : cases) {
        Orvek::WrappedLayout layout;
        Orvek::buildWrappedLayout(Orvek::decodeCodepoints(c.text), glyphs, fixedMetrics(), c.width, c.justify, layout);
        // The count has to be fatal, since the loop below indexes layout.lines by the expected
        // number of lines.
        ASSERT_EQ(layout.lines.size(), c.lines.size()) << c.what;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(lineText(c.text, layout.lines[i]), c.lines[i]) << c.what << ", line " << i;
            EXPECT_FLOAT_EQ(layout.lines[i].width, c.widths[i]) << c.what << ", line " << i;
            EXPECT_FLOAT_EQ(layout.lines[i].y, 10.0f + 12.0f * static_cast<float>(i)) << c.what;
        }
    }
}

TEST(TextWrapTest, JustificationIsCappedAtOneAndAHalfSpaces) {
    // 'a b c ' is 45 wide with three spaces; a width of 100 asks for 18.3 a space, more than 7.5.
    FixedGlyphs glyphs;
    Orvek::WrappedLayout layout;
    // The ten letters at the end are 100 wide and just fit a line of their own. The first line is
    // naturally 3 * 10 + 3 * 5 = 45, leaving 55 to share, which is where the 18.3 comes from.
    Orvek::buildWrappedLayout(Orvek::decodeCodepoints("a b c dddddddddd"), glyphs, fixedMetrics(), 100.0f, true, layout);
    ASSERT_EQ(layout.lines.size(), 2u);
    EXPECT_FLOAT_EQ(layout.lines[0].width, 45.0f) << "the gap is too wide, so no stretching";
}

TEST(TextWrapTest, TrailingLineFeedGivesAnEmptyLineAndItsCaret) {
    FixedGlyphs glyphs;
    Orvek::WrappedLayout layout;
    Orvek::buildWrappedLayout(Orvek::decodeCodepoints("ab\n"), glyphs, fixedMetrics(), 100.0f, false, layout);
    ASSERT_EQ(layout.lines.size(), 2u);
    EXPECT_TRUE(layout.lines[0].endsWithNewline);
    EXPECT_EQ(layout.lines[0].newlineIndex, 2u);
    EXPECT_EQ(layout.lines[1].begin, layout.lines[1].end);
    // There is one caret before each of the three characters and one after the last. Caret 0 stays
    // at the origin, while the later ones lie on a baseline: 10 for the first line and 10 + 12 =
    // 22 for the second.
    ASSERT_EQ(layout.caretPositions.size(), 4u);
    EXPECT_EQ(layout.caretPositions[0], Point(0.0f, 0.0f));
    EXPECT_EQ(layout.caretPositions[1], Point(10.0f, 10.0f)) << "after the first character, on the first baseline";
    EXPECT_EQ(layout.caretPositions[3], Point(0.0f, 22.0f)) << "after the line feed, on the next baseline";
}

TEST(TextLayoutTest, UnwrappedLinesCarryTheirOwnUnderlinesAndTheMetricsBox) {
    FixedGlyphs glyphs;
    Orvek::TextMetrics m = fixedMetrics();
    m.underline = true;
    Orvek::TextLayoutResult out;
    Orvek::TextLayoutScratch scratch;
    Orvek::layoutText("ab\ncde", glyphs, m, false, 0.0f, false, out, scratch);
    ASSERT_EQ(out.lineCount, 2u);
    std::vector<std::pair<float, float>> underlines;  // (length, baseline)
    std::size_t glyphCount = 0;
    for (const auto& p : out.placements) {
        // An underline's position gives the baseline of its line. The underlineOffset of 2 is not
        // added in, so 10 and 22 are expected here rather than 12 and 24.
        if (p.kind == Orvek::TextPlacement::Kind::Underline) underlines.emplace_back(p.length, p.position.y);
        if (p.kind == Orvek::TextPlacement::Kind::Glyph) ++glyphCount;
    }
    EXPECT_EQ(glyphCount, 5u);
    EXPECT_EQ(underlines, (std::vector<std::pair<float, float>>{{20.0f, 10.0f}, {30.0f, 22.0f}}));
    EXPECT_EQ(out.placements[0].kind, Orvek::TextPlacement::Kind::Glyph) << "decorations are emitted as met";
    // Ink spans x 0..30, y 0..22; the line metrics reach 10 - 9 = 1 above and 12 + 10 + 3 below.
    EXPECT_EQ(out.metricsBox.min, Point(0.0f, 0.0f));
    // The box is the union of ink and line metrics. The top comes from the ink, as 0 lies above 1,
    // and the bottom from the descender, as 22 + 3 = 25 lies below the ink's 22.
    EXPECT_EQ(out.metricsBox.max, Point(30.0f, 25.0f));
}

TEST(TextLayoutTest, CarriageReturnsPlaceNothingButTheUnwrappedCaretCountsThem) {
    FixedGlyphs glyphs;
    Orvek::TextLayoutResult out;
    Orvek::TextLayoutScratch scratch;
    Orvek::layoutText("a\rb", glyphs, fixedMetrics(), false, 0.0f, false, out, scratch);
    ASSERT_EQ(out.placements.size(), 2u);
    EXPECT_EQ(out.placements[1].index, 2u) << "the carriage return still uses up its ordinal";
    EXPECT_FLOAT_EQ(out.placements[1].position.x, 10.0f);
    // The last argument is a character ordinal. The carriage return is counted at the width of an
    // ordinary glyph here, so the caret before 'b' is at 10 + 10 = 20 although 'b' itself is
    // placed at 10. Unwrapped, the first line's caret has y = 0.
    EXPECT_EQ(Orvek::caretPosition("a\rb", glyphs, fixedMetrics(), false, 0.0f, false, 2), Point(20.0f, 0.0f));
    EXPECT_EQ(Orvek::caretPosition("a\rb", glyphs, fixedMetrics(), false, 0.0f, false, 0), Point(0.0f, 0.0f));
    EXPECT_EQ(Orvek::caretPosition("a\rb", glyphs, fixedMetrics(), true, 100.0f, false, 1), Point(10.0f, 10.0f))
        << "the wrapped caret lies on the baseline";
}

TEST(TextLayoutTest, PenPositionsSnapToTheRasterGrid) {
    FixedGlyphs glyphs;
    glyphs.glyph10.advance = 10.3f;
    Orvek::TextMetrics m = fixedMetrics();
    m.scale = 2.0f;
    Orvek::TextLayoutResult out;
    Orvek::TextLayoutScratch scratch;
    // Rounding applies to each placement and is not fed back into the pen. The third glyph is at 2
    // * 10.3 = 20.6, or 41.2 raster pixels, giving 20.5; adding 10.3 to the snapped 10.5 would
    // give 20.8 and round to 21.
    Orvek::layoutText("aaa", glyphs, m, false, 0.0f, false, out, scratch);
    ASSERT_EQ(out.placements.size(), 3u);
    EXPECT_FLOAT_EQ(out.placements[1].position.x, 10.5f) << "20.6 raster pixels round to 21";
    EXPECT_FLOAT_EQ(out.placements[2].position.x, 20.5f) << "41.2 raster pixels round to 41";
    // Halves go away from zero; values past exact integer range keep their value.
    const std::pair<float, float> cases[] = {{0.25f, 0.5f}, {-0.25f, -0.5f}, {0.2f, 0.0f}, {-1.26f, -1.5f},
                                             {1e30f, 1e30f}, {-3e9f, -3e9f}};
    // At scale 2, -1.26 becomes -2.52, rounds to -3 and returns as -1.5. The value -3e9 does not
    // fit a 32-bit integer, so rounding through one would lose it.
    for (const auto& [value, snapped] : cases) EXPECT_FLOAT_EQ(m.snap(value), snapped) << value;
    EXPECT_TRUE(std::isnan(m.snap(std::nanf(""))));
}

}  // namespace
