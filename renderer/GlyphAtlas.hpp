#pragma once
// One atlas page of a glyph-atlas font: an RGBA image into which glyph cells are packed in
// rows, grown by doubling up to `MaxAtlasPixels` on each side (64 MiB of pixels at most).
// A new page holds a 2 x 2 opaque white square at its top-left corner; glyphs that do not
// fit point at it, and text decorations sample it.
//
// Threads: owned by its font, process thread only; no locks.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/Point.hpp"
#include "renderer/GlyphIndex.hpp"

namespace vk {
class Texture;
}

namespace vkr {

struct Glyph {
    float advance = 0.0f;
    std::int32_t lsbDelta = 0;
    std::int32_t rsbDelta = 0;
    AABB bounds;
    AABB textureRect;
};

struct GlyphAtlasPage {
    struct Row {
        std::uint32_t width = 0;
        std::uint32_t top = 0;
        std::uint32_t height = 0;
    };

    static constexpr std::int32_t InitialPixels = 128;
    static constexpr std::int32_t MaxAtlasPixels = 4096;
    // Where a glyph that does not fit points: the white square.
    static constexpr float WhiteSquare = 2.0f;

    GlyphAtlasPage();

    // Finds room for a cell of width x height pixels (padding included), growing the image
    // as needed; false when even a MaxAtlasPixels image cannot hold it. `onGrow` hears of
    // every doubling (old and new sizes).
    bool findGlyphRect(std::uint32_t width, std::uint32_t height, AABB& rect,
                       const std::function<void(int, int, int, int)>& onGrow);
    // Copies a width x height RGBA cell to (x, y); the caller found the room for it.
    void writeCell(std::uint32_t x, std::uint32_t y, const std::uint8_t* cell, std::uint32_t width,
                   std::uint32_t height);

    std::map<std::uint64_t, Glyph> glyphs;
    // Code point (with bold and outline) to the glyph it resolved to, so that a lookup costs
    // no character-map search; the map's nodes never move.
    GlyphIndex<const Glyph*> byCodePoint;
    // Kerning between two code points, by (first, second, bold).
    GlyphIndex<float> kerning;
    std::vector<std::uint8_t> pixels;
    std::int32_t imageWidth = InitialPixels;
    std::int32_t imageHeight = InitialPixels;
    vk::Texture* texture = nullptr;
    std::uint64_t imageCacheId = 0;
    std::uint64_t textureCacheId = 0;
    // The last upload of this page failed (logged once until one succeeds).
    bool uploadFailing = false;
    std::uint32_t nextRow = 3;
    std::vector<Row> rows;

private:
    // Doubles both sides, keeping the old pixels at the top left; false at the limit.
    bool grow(const std::function<void(int, int, int, int)>& onGrow);
};

}  // namespace vkr
