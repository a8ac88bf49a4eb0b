#pragma once
// Text layout: UTF-8 decoding into code points, glyph placement on lines broken at line
// feeds or wrapped (and optionally justified) within a width, pen positions snapped to the
// font's raster grid, the box of the font's line metrics, and caret positions. The layout
// draws nothing: `Orvek::Text` turns its placements into quads.
//
// Glyphs and kerning come through `TextGlyphSource`, so the breaking rules can be checked
// against exact advances; `FontGlyphSource` is the real one over a glyph-atlas font.
//
// Threads: pure functions over their arguments; the font they read fills its cache lazily
// and is process-thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Point.hpp"
#include "renderer/GlyphAtlas.hpp"

namespace vkr {
class Font;
}

namespace Orvek {

inline constexpr std::uint32_t ReplacementCharacter = 0xFFFD;
inline constexpr std::size_t NoIndex = static_cast<std::size_t>(-1);

struct DecodedCodepoint {
    std::uint32_t codePoint = 0;
    std::size_t index = 0;
};

// One code point from `pos`, which moves past what was used. A malformed sequence yields
// U+FFFD and consumes only its own bytes: a byte that breaks a sequence starts the next
// code point, so a damaged lead byte never swallows the valid character after it.
std::uint32_t decodeNextCodepoint(const std::string& text, std::size_t& pos);
void decodeCodepoints(const std::string& text, std::vector<DecodedCodepoint>& out);
std::vector<DecodedCodepoint> decodeCodepoints(const std::string& text);

class TextGlyphSource {
public:
    virtual ~TextGlyphSource() = default;
    virtual const vkr::Glyph& glyph(std::uint32_t codePoint) const = 0;
    virtual float kerning(std::uint32_t previous, std::uint32_t codePoint) const = 0;
};

// Glyphs at one size and weight of a font, without outline.
class FontGlyphSource final : public TextGlyphSource {
public:
    FontGlyphSource(const vkr::Font& font, unsigned characterSize, bool bold);
    const vkr::Glyph& glyph(std::uint32_t codePoint) const override;
    float kerning(std::uint32_t previous, std::uint32_t codePoint) const override;

private:
    const vkr::Font& font;
    unsigned characterSize;
    bool bold;
    // The size's page when it exists already: known glyphs and pairs are read from its
    // indexes directly; anything else goes through the font. A layout adds entries but
    // never drops pages, so the pointer stays valid for the source's life.
    const vkr::GlyphAtlasPage* page;
};

namespace TextStyle {
inline constexpr std::uint32_t Bold = 0x1;
inline constexpr std::uint32_t Italic = 0x2;
inline constexpr std::uint32_t Underline = 0x4;
inline constexpr std::uint32_t StrikeThrough = 0x8;
}  // namespace TextStyle

// What every layout derives from the font at the text's size before it starts.
struct TextMetrics {
    float characterSize = 0.0f;
    bool bold = false;
    bool underline = false;
    bool strikeThrough = false;
    float italicShear = 0.0f;
    float underlineOffset = 0.0f;
    float thickness = 0.0f;
    float strikeOffset = 0.0f;
    float letterExtra = 0.0f;
    float spaceAdvance = 0.0f;
    float lineAdvance = 0.0f;
    float ascender = 0.0f;
    float descender = 0.0f;
    float scale = 1.0f;

    // Pen advance of a code point (space, tab, line breaks and glyphs).
    float advance(const TextGlyphSource& source, std::uint32_t codePoint) const;
    // To the raster grid: halves away from zero, in single precision.
    float snap(float value) const;
};

TextMetrics deriveTextMetrics(const vkr::Font& font, unsigned characterSize, std::uint32_t style, float letterSpacing,
                              float lineSpacing);

struct WrappedLine {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool endsWithNewline = false;
    std::size_t newlineIndex = NoIndex;
    bool paragraphEnd = false;
    float y = 0.0f;
    float width = 0.0f;
};

struct WrappedGlyph {
    std::uint32_t codePoint = 0;
    std::size_t index = 0;
    Point position;
};

struct WrappedLayout {
    std::vector<WrappedLine> lines;
    std::vector<WrappedGlyph> glyphs;
    std::vector<Point> caretPositions;
};

void buildWrappedLayout(const std::vector<DecodedCodepoint>& codepoints, const TextGlyphSource& source,
                        const TextMetrics& metrics, float maxWidth, bool justify, WrappedLayout& out);

// A glyph at its pen position, or a decoration line of `length` on the baseline
// `position.y` (starting at x = 0).
struct TextPlacement {
    enum class Kind : std::uint8_t { Glyph, Underline, StrikeThrough };
    Kind kind = Kind::Glyph;
    std::uint32_t codePoint = 0;
    // The glyph placed (null for lines); valid while the font keeps its pages.
    const vkr::Glyph* glyph = nullptr;
    std::size_t index = 0;
    Point position;
    float length = 0.0f;
};

struct TextLayoutResult {
    std::vector<TextPlacement> placements;
    std::uint32_t lineCount = 1;
    AABB metricsBox;
};

// Reused between layouts so that a rebuild allocates nothing once warm.
struct TextLayoutScratch {
    std::vector<DecodedCodepoint> codepoints;
    WrappedLayout wrapped;
};

// Lays `text` out on lines broken at line feeds, or wrapped within `maxWidth` when `wrap`.
void layoutText(const std::string& text, const TextGlyphSource& source, const TextMetrics& metrics, bool wrap,
                float maxWidth, bool justify, TextLayoutResult& out, TextLayoutScratch& scratch);

// The index of the caret nearest to `point` among `carets` (one per character ordinal and
// one past the last): the nearest line first, then the nearest caret on it. 0 when empty.
std::size_t nearestCaret(const std::vector<Point>& carets, float lineAdvance, const Point& point);
// Every caret of `text`, from ordinal 0 to one past the last character, as caretPosition
// places them.
void caretPositions(const std::string& text, const TextGlyphSource& source, const TextMetrics& metrics, bool wrap,
                    float maxWidth, bool justify, std::vector<Point>& out);

// The caret before the character of ordinal `index`; neither snapped nor anchored.
Point caretPosition(const std::string& text, const TextGlyphSource& source, const TextMetrics& metrics, bool wrap,
                    float maxWidth, bool justify, std::size_t index);

}  // namespace Orvek
