/*
 * Turns a UTF-8 string into placed glyphs and decoration lines, and answers where carets stand and
 * which is nearest to a point. Metrics come first: deriveTextMetrics fixes the spacing for one
 * font, size and style, and layoutText then walks a pen over the text with them. Unwrapped text is
 * placed in a single pass; wrapped text is decoded into code points, broken and positioned by
 * buildWrappedLayout, then turned into placements. The caret functions rerun the matching walk and
 * keep pen positions, so a change to how the pen moves must be made in the layout and in
 * walkCarets alike.
 */
#include "renderables/TextLayout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "renderer/Font.hpp"

namespace Orvek {
namespace {

constexpr std::uint32_t Space = 0x20;
constexpr std::uint32_t Tab = 0x09;
constexpr std::uint32_t LineFeed = 0x0A;
constexpr std::uint32_t CarriageReturn = 0x0D;
constexpr float ItalicShear = 0.209f;

// Blanks are where a wrapped line may break and what separates words when justifying. Other
// Unicode spaces are not in the set, so they count as parts of a word.
bool isBlank(std::uint32_t c) { return c == Space || c == Tab; }

// The extents a layout widens as it places glyphs and line ends.
struct Extents {
    float minX, minY, maxX, maxY;
    // Starting with the minimum at the character size and the maximum at 0 means the first glyph
    // can only widen from there: minX never ends above the size, nor maxX below 0.
    explicit Extents(float size) : minX(size), minY(size), maxX(0.0f), maxY(0.0f) {}
    // With y pointing down, parts above the baseline have negative y, so the shear pushes a
    // glyph's top right and its bottom left. With a shear of 0.209, a top at -20 moves the right
    // edge out by 4.18 and a bottom at 5 moves the left edge out by 1.045.
    void glyph(const Point& p, const AABB& b, float shear) {
        minX = std::min(minX, p.x + b.min.x - shear * b.max.y);
        maxX = std::max(maxX, p.x + b.max.x - shear * b.min.y);
        minY = std::min(minY, p.y + b.min.y);
        maxY = std::max(maxY, p.y + b.max.y);
    }
};

// Lines run from x 0 for the given length, which callers have already snapped. The position holds
// the baseline only; NoIndex marks the placement as belonging to no character.
void emitDecorations(const TextMetrics& metrics, float length, float baseline, std::vector<TextPlacement>& out) {
    if (metrics.underline)
        out.push_back({TextPlacement::Kind::Underline, 0, nullptr, NoIndex, Point(0.0f, baseline), length});
    if (metrics.strikeThrough)
        out.push_back({TextPlacement::Kind::StrikeThrough, 0, nullptr, NoIndex, Point(0.0f, baseline), length});
}

void layoutUnwrapped(const std::string& text, const TextGlyphSource& source, const TextMetrics& m,
                     TextLayoutResult& out) {
    // Counting bytes is enough: a multi-byte UTF-8 sequence never contains the line feed byte, and
    // a broken sequence leaves it to be decoded on its own.
    std::uint32_t lineCount = 1;
    for (char c : text)
        if (c == '\n') ++lineCount;
    float x = 0.0f, y = m.characterSize;
    std::uint32_t previous = 0;
    Extents e(m.characterSize);
    std::size_t pos = 0, ordinal = 0;
    while (pos < text.size()) {
        const std::uint32_t c = decodeNextCodepoint(text, pos);
        // The ordinal advances even for characters that place nothing, so the index in a placement
        // matches the character's position in the string as decoded.
        const std::size_t i = ordinal++;
        if (c == CarriageReturn) continue;
        x += source.kerning(previous, c);
        // Decorations need the finished line's length, so they are emitted before the pen returns
        // to 0. A line feed directly after another closes an empty line and adds none.
        if (c == LineFeed && previous != LineFeed) emitDecorations(m, m.snap(x), m.snap(y), out.placements);
        previous = c;
        if (c == Space || c == Tab || c == LineFeed) {
            // Blanks widen the extents without placing a glyph, so trailing spaces count in the
            // metrics box. After a line feed the pen is already on the next baseline, which keeps
            // a final empty line inside the box.
            e.minX = std::min(e.minX, m.snap(x));
            e.minY = std::min(e.minY, m.snap(y));
            if (c == LineFeed) {
                y += m.lineAdvance;
                x = 0.0f;
            } else {
                x += c == Space ? m.spaceAdvance : 4.0f * m.spaceAdvance;
            }
            e.maxX = std::max(e.maxX, m.snap(x));
            e.maxY = std::max(e.maxY, m.snap(y));
            continue;
        }
        // Only the placed position is snapped; the pen keeps its fraction so rounding does not
        // pile up. At scale 1, two advances of 10.3 give 10 and 21, where adding rounded steps
        // would give 10 and 20.
        const Point p(m.snap(x), m.snap(y));
        const vkr::Glyph& g = source.glyph(c);
        // The placement keeps the glyph's address, not a copy, so the source has to return a glyph
        // that outlives the placements.
        out.placements.push_back({TextPlacement::Kind::Glyph, c, &g, i, p, 0.0f});
        e.glyph(p, g.bounds, m.italicShear);
        x += g.advance + m.letterExtra;
    }
    // The last line has no line feed to trigger its decorations, so they are added here.
    if (x > 0.0f) emitDecorations(m, m.snap(x), m.snap(y), out.placements);
    out.lineCount = lineCount;
    // The box reaches at least from the first line's ascender to the last line's descender, even
    // if the glyphs are smaller. With size 30, three lines, an advance of 36 and a descender of
    // -8, the bottom is at least 2 * 36 + 30 + 8 = 110.
    out.metricsBox = AABB(e.minX, std::min(e.minY, m.characterSize - m.ascender), e.maxX,
                          std::max(e.maxY, static_cast<float>(lineCount - 1) * m.lineAdvance + m.characterSize -
                                               m.descender));
}

void layoutWrapped(const std::vector<DecodedCodepoint>& codepoints, const TextGlyphSource& source,
                   const TextMetrics& m, float maxWidth, bool justify, WrappedLayout& wrapped, TextLayoutResult& out) {
    buildWrappedLayout(codepoints, source, m, maxWidth, justify, wrapped);
    out.lineCount = static_cast<std::uint32_t>(std::max<std::size_t>(1, wrapped.lines.size()));
    Extents e(m.characterSize);
    // Lines go first, so in wrapped text the decorations precede all glyphs in the placements.
    // Each line also widens the extents to its full width, trailing blanks included.
    for (const WrappedLine& line : wrapped.lines) {
        const float sy = m.snap(line.y), sw = m.snap(line.width);
        e.minX = std::min(e.minX, 0.0f);
        e.minY = std::min(e.minY, sy);
        e.maxX = std::max(e.maxX, sw);
        e.maxY = std::max(e.maxY, sy);
        if (line.width > 0.0f) emitDecorations(m, sw, sy, out.placements);
    }
    for (const WrappedGlyph& glyph : wrapped.glyphs) {
        const Point p(m.snap(glyph.position.x), m.snap(glyph.position.y));
        const vkr::Glyph& g = source.glyph(glyph.codePoint);
        out.placements.push_back({TextPlacement::Kind::Glyph, glyph.codePoint, &g, glyph.index, p, 0.0f});
        e.glyph(p, g.bounds, m.italicShear);
    }
    // Taking front and back needs no check, because buildWrappedLayout makes at least one line
    // even for no code points.
    const float top = std::min(e.minY, wrapped.lines.front().y - m.ascender);
    const float bottom = std::max(e.maxY, wrapped.lines.back().y - m.descender);
    // Written so that a NaN extent also gives the empty box.
    if (!(e.maxX >= e.minX) || !(bottom >= top))
        out.metricsBox = AABB(0.0f, 0.0f, 0.0f, 0.0f);
    else
        out.metricsBox = AABB(e.minX, top, e.maxX, bottom);
}

// The pen walk of unwrapped text (lines broken at line feeds only): `stop(x, y)` at the
// caret before the first character and after each of at most `count` characters.
template <typename Stop>
void walkCarets(const std::string& text, const TextGlyphSource& source, const TextMetrics& m, std::size_t count,
                Stop stop) {
    // Here y starts at 0, not at the first baseline as in layoutUnwrapped. For "ab\nc" with a line
    // advance of 36 there are five stops: three at y 0, then (0, 36), then the one after c.
    float x = 0.0f, y = 0.0f;
    std::uint32_t previous = 0;
    std::size_t pos = 0;
    stop(x, y);
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) {
        const std::uint32_t c = decodeNextCodepoint(text, pos);
        x += source.kerning(previous, c);
        previous = c;
        if (c == Space) {
            x += m.spaceAdvance;
        } else if (c == Tab) {
            x += 4.0f * m.spaceAdvance;
        } else if (c == LineFeed) {
            y += m.lineAdvance;
            x = 0.0f;
        } else {
            x += source.glyph(c).advance + m.letterExtra;
        }
        stop(x, y);
    }
}

}  // namespace

// Needs pos below the text's size and always moves it by at least one byte, so callers' loops end
// on malformed input too. The lead byte's high bits give the number of continuation bytes, each
// adding six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
std::uint32_t decodeNextCodepoint(const std::string& text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) return lead;
    int following = 0;
    std::uint32_t value = 0;
    if ((lead & 0xE0) == 0xC0) {
        following = 1;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        following = 2;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        following = 3;
        value = lead & 0x07;
    } else {
        return ReplacementCharacter;
    }
    for (int k = 0; k < following; ++k) {
        if (pos >= text.size()) return ReplacementCharacter;
        const auto next = static_cast<unsigned char>(text[pos]);
        // Not a continuation: the sequence is broken here, and this byte begins the next one.
        if ((next & 0xC0) != 0x80) return ReplacementCharacter;
        value = (value << 6) | (next & 0x3F);
        ++pos;
    }
    return value;
}

// The size in bytes is an upper bound on the number of code points, so the reserve rules out
// regrowth. Each index is the element's own position, which buildWrappedLayout relies on for caret
// slots.
void decodeCodepoints(const std::string& text, std::vector<DecodedCodepoint>& out) {
    out.clear();
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out.push_back({decodeNextCodepoint(text, pos), out.size()});
}

std::vector<DecodedCodepoint> decodeCodepoints(const std::string& text) {
    std::vector<DecodedCodepoint> out;
    decodeCodepoints(text, out);
    return out;
}

// The page is looked up once here; when there is none, glyph and kerning go to the font on each
// call.
FontGlyphSource::FontGlyphSource(const vkr::Font& font, unsigned characterSize, bool bold)
    : font(font), characterSize(characterSize), bold(bold), page(font.findPage(characterSize)) {}

const vkr::Glyph& FontGlyphSource::glyph(std::uint32_t codePoint) const {
    if (page != nullptr)
        if (const vkr::Glyph* const* known = page->byCodePoint.find(vkr::Font::codePointKey(codePoint, bold)))
            return **known;
    return font.getGlyph(codePoint, characterSize, bold, 0.0f);
}

float FontGlyphSource::kerning(std::uint32_t previous, std::uint32_t codePoint) const {
    // The OR tests both values' top bits in one comparison. A pair with no previous character, or
    // with a value that large, is left to the font.
    if (page != nullptr && previous != 0 && (previous | codePoint) < 0x80000000u)
        if (const float* known = page->kerning.find(vkr::Font::kerningKey(previous, codePoint, bold))) return *known;
    return font.getKerning(previous, codePoint, characterSize, bold);
}

// Letter spacing is already part of spaceAdvance, so a tab carries it four times. Line feeds and
// carriage returns have no width.
float TextMetrics::advance(const TextGlyphSource& source, std::uint32_t c) const {
    switch (c) {
        case Space: return spaceAdvance;
        case Tab: return 4.0f * spaceAdvance;
        case LineFeed:
        case CarriageReturn: return 0.0f;
        default: return source.glyph(c).advance + letterExtra;
    }
}

// Rounds to the nearest raster pixel, halves away from zero, and returns to layout units. At scale
// 2, 10.3 becomes 20.6, then 21, then 10.5; -10.3 gives -10.5.
float TextMetrics::snap(float value) const {
    const float r = value * scale;
    // Below 2^23 the truncation and the difference are exact, and this spares a library
    // call per pen position; larger, infinite and NaN values take std::round.
    if (std::fabs(r) < 8388608.0f) {
        float t = static_cast<float>(static_cast<std::int32_t>(r));
        const float d = r - t;
        if (d >= 0.5f) t += 1.0f;
        else if (d <= -0.5f) t -= 1.0f;
        return t / scale;
    }
    return std::round(r) / scale;
}

TextMetrics deriveTextMetrics(const vkr::Font& font, unsigned characterSize, std::uint32_t style, float letterSpacing,
                              float lineSpacing) {
    TextMetrics m;
    m.characterSize = static_cast<float>(characterSize);
    m.bold = (style & TextStyle::Bold) != 0;
    m.underline = (style & TextStyle::Underline) != 0;
    m.strikeThrough = (style & TextStyle::StrikeThrough) != 0;
    m.italicShear = (style & TextStyle::Italic) != 0 ? ItalicShear : 0.0f;
    m.underlineOffset = font.getUnderlinePosition(characterSize);
    m.thickness = font.getUnderlineThickness(characterSize);
    const AABB& x = font.getGlyph('x', characterSize, m.bold, 0.0f).bounds;
    // The strike line sits at half the height of the letter x, relative to the baseline: a top of
    // -14 and a height of 14 give -7.
    m.strikeOffset = x.min.y + x.size.y * 0.5f;
    const float space = font.getGlyph(Space, characterSize, m.bold, 0.0f).advance;
    // A letter spacing of 1 adds nothing. With a space of 9, a spacing of 1.5 adds 0.5 * 3 = 1.5
    // to each glyph and makes the space 10.5 wide.
    m.letterExtra = (letterSpacing - 1.0f) * (space / 3.0f);
    m.spaceAdvance = space + m.letterExtra;
    m.lineAdvance = font.getLineSpacing(characterSize) * lineSpacing;
    m.ascender = font.getAscender(characterSize);
    m.descender = font.getDescender(characterSize);
    m.scale = font.getRasterScale();
    return m;
}

void buildWrappedLayout(const std::vector<DecodedCodepoint>& cps, const TextGlyphSource& source,
                        const TextMetrics& m, float maxWidth, bool justify, WrappedLayout& out) {
    const std::size_t n = cps.size();
    out.lines.clear();
    out.glyphs.clear();
    // One caret per character plus the one before the first, which stays at (0, 0) because later
    // writes go to index + 1. The indices must therefore lie below n.
    out.caretPositions.assign(n + 1, Point(0.0f, 0.0f));

    // Breaking: paragraphs at line feeds, lines within the width.
    std::size_t start = 0;
    while (true) {
        std::size_t stop = start;
        while (stop < n && cps[stop].codePoint != LineFeed) ++stop;
        const bool hasNewline = stop < n;
        // An empty paragraph still gets a line of its own. Text ending in a line feed thus has an
        // empty last line: "a\n" makes two.
        if (start == stop) {
            out.lines.push_back({start, start, hasNewline, hasNewline ? stop : NoIndex, true, 0.0f, 0.0f});
        } else {
            std::size_t h = start;
            while (h < stop) {
                float pen = 0.0f;
                std::uint32_t previous = 0;
                std::size_t opportunity = NoIndex, end = stop;
                // Greedy breaking: with letters 10 wide, spaces 5 and a width of 50, "aa bb cc"
                // reaches exactly 50 after the second space and 60 at the first c, so the line
                // ends after that space. A word with no blank before it on the line is cut at the
                // overflowing character. The test on j != h keeps one character even if it is too
                // wide, without which the loop would never advance.
                for (std::size_t j = h; j < stop; ++j) {
                    const std::uint32_t c = cps[j].codePoint;
                    pen += source.kerning(previous, c) + m.advance(source, c);
                    previous = c;
                    // A NaN pen counts as overflowing.
                    if (j != h && !(pen <= maxWidth)) {
                        end = opportunity != NoIndex && opportunity > h ? opportunity : j;
                        break;
                    }
                    // The break falls after the blank, so the blank stays at the end of its line
                    // and the next one starts with the word.
                    if (isBlank(c)) opportunity = j + 1;
                }
                out.lines.push_back({h, end, false, NoIndex, false, 0.0f, 0.0f});
                h = end;
            }
            WrappedLine& last = out.lines.back();
            // Only a paragraph's last line carries these marks; they exclude it from justifying
            // and tell the placing loop where a line feed's caret belongs.
            last.paragraphEnd = true;
            last.endsWithNewline = hasNewline;
            last.newlineIndex = hasNewline ? stop : NoIndex;
        }
        if (!hasNewline) break;
        start = stop + 1;
    }

    // Placing.
    float y = m.characterSize;
    for (std::size_t li = 0; li < out.lines.size(); ++li) {
        WrappedLine& line = out.lines[li];
        line.y = y;
        // The line is measured before it is placed, because the justifying gap depends on its
        // whole natural width.
        float natural = 0.0f;
        std::uint32_t previous = 0;
        std::size_t spaces = 0, words = 0;
        bool inWord = false;
        for (std::size_t k = line.begin; k < line.end; ++k) {
            const std::uint32_t c = cps[k].codePoint;
            natural += source.kerning(previous, c) + m.advance(source, c);
            previous = c;
            if (c == Space) ++spaces;
            const bool wordCharacter = !isBlank(c) && c != CarriageReturn;
            if (wordCharacter && !inWord) ++words;
            inWord = wordCharacter;
        }
        float gap = 0.0f;
        // Stretches only lines of three or more words that do not end a paragraph. With a width of
        // 200, a natural width of 185 and three spaces the gap is 5; at 140 it would be 20, which
        // is over 1.5 times a space of 8, so the line stays ragged. Tabs are not stretched.
        if (justify && !line.paragraphEnd && spaces > 0 && words > 2 && natural < maxWidth) {
            const float candidate = (maxWidth - natural) / static_cast<float>(spaces);
            if (candidate <= 1.5f * m.spaceAdvance || std::isnan(candidate)) gap = candidate;
        }
        float x = 0.0f;
        previous = 0;
        for (std::size_t k = line.begin; k < line.end; ++k) {
            const std::uint32_t c = cps[k].codePoint;
            x += source.kerning(previous, c);
            previous = c;
            if (c == Space) {
                x += m.spaceAdvance + gap;
            } else if (c == Tab) {
                x += 4.0f * m.spaceAdvance;
            } else if (c != CarriageReturn) {
                // Positions are left unsnapped here; layoutWrapped snaps them when it makes the
                // placements. A carriage return gets no glyph but still gets a caret.
                out.glyphs.push_back({c, cps[k].index, Point(x, y)});
                x += m.advance(source, c);
            }
            // At a break within a paragraph, the caret after the last character stays at the end
            // of the upper line.
            out.caretPositions[cps[k].index + 1] = Point(x, y);
        }
        line.width = x;
        if (line.endsWithNewline) {
            y += m.lineAdvance;
            // The caret after a line feed belongs at the start of the next line, so y has to
            // advance first.
            out.caretPositions[line.newlineIndex + 1] = Point(0.0f, y);
        } else if (li + 1 < out.lines.size()) {
            y += m.lineAdvance;
        }
    }
}

void layoutText(const std::string& text, const TextGlyphSource& source, const TextMetrics& metrics, bool wrap,
                float maxWidth, bool justify, TextLayoutResult& out, TextLayoutScratch& scratch) {
    // The result is reused between calls, so it is reset before anything else. Empty text leaves
    // these values: no placements, one line and an empty box.
    out.placements.clear();
    out.lineCount = 1;
    out.metricsBox = AABB(0.0f, 0.0f, 0.0f, 0.0f);
    if (text.empty()) return;
    if (!wrap) {
        layoutUnwrapped(text, source, metrics, out);
        return;
    }
    decodeCodepoints(text, scratch.codepoints);
    layoutWrapped(scratch.codepoints, source, metrics, maxWidth, justify, scratch.wrapped, out);
}

// Runs the layout afresh on each call; caretPositions gives all carets for the price of one. An
// index past the end yields the last caret, by the clamp when wrapping and by the walk stopping at
// the end of the text otherwise.
Point caretPosition(const std::string& text, const TextGlyphSource& source, const TextMetrics& m, bool wrap,
                    float maxWidth, bool justify, std::size_t index) {
    if (wrap) {
        const std::vector<DecodedCodepoint> cps = decodeCodepoints(text);
        WrappedLayout layout;
        buildWrappedLayout(cps, source, m, maxWidth, justify, layout);
        return layout.caretPositions[std::min(index, cps.size())];
    }
    Point caret;
    walkCarets(text, source, m, index, [&](float x, float y) { caret = Point(x, y); });
    return caret;
}

void caretPositions(const std::string& text, const TextGlyphSource& source, const TextMetrics& m, bool wrap,
                    float maxWidth, bool justify, std::vector<Point>& out) {
    out.clear();
    if (wrap) {
        const std::vector<DecodedCodepoint> cps = decodeCodepoints(text);
        WrappedLayout layout;
        buildWrappedLayout(cps, source, m, maxWidth, justify, layout);
        out = std::move(layout.caretPositions);
        return;
    }
    // The count is unlimited, so the text's end stops the walk, leaving one caret more than there
    // are characters.
    walkCarets(text, source, m, std::numeric_limits<std::size_t>::max(),
               [&](float x, float y) { out.emplace_back(x, y); });
}

// The line is chosen first and x decides only within it. With an advance of 36 and carets at y 0
// and 36, a point at y 40 is 22 from the first line's middle and 14 from the second's, so the
// second wins however far off its carets are in x. Full ties keep the earlier caret, and an empty
// list gives 0.
std::size_t nearestCaret(const std::vector<Point>& carets, float lineAdvance, const Point& point) {
    std::size_t best = 0;
    float bestLine = std::numeric_limits<float>::infinity();
    float bestX = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < carets.size(); ++i) {
        // A caret's y is the top of its line.
        const float line = std::fabs(point.y - (carets[i].y + lineAdvance * 0.5f));
        const float x = std::fabs(point.x - carets[i].x);
        if (line < bestLine || (line == bestLine && x < bestX)) {
            best = i;
            bestLine = line;
            bestX = x;
        }
    }
    return best;
}

}  // namespace Orvek
