/*
 * Packs glyph cells into rows and copies their pixels into the page image. A caller first asks
 * findGlyphRect for room, which picks an open row or starts a new one, doubling the image when it
 * is too small; then it hands the cell's pixels to writeCell at the corner it got. Growing keeps
 * the old pixels in place, so rectangles given out earlier stay right in pixels, but not as
 * fractions of the image size.
 */
#include "renderer/GlyphAtlas.hpp"

#include <algorithm>
#include <cstring>

namespace vkr {

GlyphAtlasPage::GlyphAtlasPage() : pixels(static_cast<std::size_t>(InitialPixels) * InitialPixels * 4, 0) {
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) std::memset(&pixels[(static_cast<std::size_t>(y) * imageWidth + x) * 4], 255, 4);
}

bool GlyphAtlasPage::grow(const std::function<void(int, int, int, int)>& onGrow) {
    if (imageWidth * 2 > MaxAtlasPixels || imageHeight * 2 > MaxAtlasPixels) return false;
    const int width = imageWidth * 2, height = imageHeight * 2;
    std::vector<std::uint8_t> image(static_cast<std::size_t>(width) * height * 4, 0);
    const std::size_t oldStride = static_cast<std::size_t>(imageWidth) * 4;
    for (int y = 0; y < imageHeight; ++y)
        std::memcpy(&image[static_cast<std::size_t>(y) * width * 4], &pixels[y * oldStride], oldStride);
    // Runs before the swap, so during the callback the page still has its old image and sizes.
    if (onGrow) onGrow(imageWidth, imageHeight, width, height);
    pixels.swap(image);
    imageWidth = width;
    imageHeight = height;
    return true;
}

bool GlyphAtlasPage::findGlyphRect(std::uint32_t width, std::uint32_t height, AABB& rect,
                                   const std::function<void(int, int, int, int)>& onGrow) {
    Row* row = nullptr;
    for (Row& candidate : rows) {
        const float ratio = static_cast<float>(height) / static_cast<float>(candidate.height);
        // A row of height 22 takes cells 16 to 22 pixels high (16 / 22 is about 0.73): lower ones
        // would waste space, higher ones would reach into the next row.
        if (ratio < 0.7f || ratio > 1.0f) continue;
        if (static_cast<std::uint32_t>(imageWidth) - candidate.width < width) continue;
        row = &candidate;
        break;
    }
    if (row == nullptr) {
        // A tenth of headroom lets slightly taller cells share the row later: a 20 pixel cell
        // opens a row of 22.
        const std::uint32_t rowHeight = height + height / 10;
        // Compared in 64 bits: a claimed cell near 2^32 must fail, not wrap.
        while (std::uint64_t{nextRow} + rowHeight >= static_cast<std::uint64_t>(imageHeight) ||
               width >= static_cast<std::uint32_t>(imageWidth))
            if (!grow(onGrow)) return false;
        rows.push_back(Row{0, nextRow, rowHeight});
        nextRow += rowHeight;
        row = &rows.back();
    }
    const float x = static_cast<float>(row->width), y = static_cast<float>(row->top);
    rect = AABB(x, y, x + static_cast<float>(width), y + static_cast<float>(height));
    row->width += width;
    return true;
}

void GlyphAtlasPage::writeCell(std::uint32_t x, std::uint32_t y, const std::uint8_t* cell, std::uint32_t width,
                               std::uint32_t height) {
    const std::size_t stride = static_cast<std::size_t>(imageWidth) * 4;
    for (std::uint32_t row = 0; row < height; ++row)
        std::memcpy(&pixels[(y + row) * stride + static_cast<std::size_t>(x) * 4],
                    cell + static_cast<std::size_t>(row) * width * 4, static_cast<std::size_t>(width) * 4);
}

}  // namespace vkr
