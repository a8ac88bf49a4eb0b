// The glyph-atlas font without a GPU: glyph caching, row packing, page growth up to its
// limit, refused sizes, load errors, the raster scale and a pool that is gone.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "assets/Assets.hpp"
#include "renderer/Font.hpp"
#include "renderer/TexturePool.hpp"
#include "renderer/VulkanFrameBackend.hpp"
#include "support/CapturedLog.hpp"

namespace {

// Exercises the CPU side of vkr::Font and vkr::GlyphAtlasPage: glyphs are requested by code point,
// size and boldness, and the page found for that size is then inspected for rectangles, pixels and
// dimensions. Most cases run on a fixture that opens one installed system font over a pool made
// from null handles. The page tests skip the font and drive the packer directly. Wherever errors
// are expected, the captured log is read back and compared word for word. A pool has to exist
// before a font is built on it, and a face has to load before glyphs have metrics.
constexpr const char* DejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A texture pool with no device: fonts can rasterise and pack, but nothing is uploaded.
struct OfflinePool {
    Orvek::Assets assets;
    Orvek::VulkanFrameBackend frames{Orvek::VulkanFrameDispatch{}};
    // Members initialise in declaration order, so assets and frames exist before they are passed
    // here, and the pool is destroyed before them. Holding it by pointer lets a test end the pool
    // alone while the other two live on.
    std::unique_ptr<vk::TexturePool> pool = std::make_unique<vk::TexturePool>(
        assets, VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE, frames, VK_NULL_HANDLE, VK_NULL_HANDLE);
};

using TestSupport::CapturedLog;

class GlyphAtlasTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so on a machine without this font file the
    // fixture's tests fail here instead of at a misleading glyph check.
    void SetUp() override { ASSERT_TRUE(font.loadFromFile(DejaVuSans)); }
    // Declared before the font, which is built on this pool and must be destroyed first.
    OfflinePool offline;
    vkr::Font font{*offline.pool};
};

std::vector<std::uint8_t> cellPixels(const vkr::GlyphAtlasPage& page, const AABB& rect) {
    std::vector<std::uint8_t> out;
    // The maximum edges are exclusive. Rows are addressed with the page's current width, so the
    // same cell copied before and after growth gives comparable bytes although its offsets in the
    // buffer have changed.
    for (int y = static_cast<int>(rect.min.y); y < static_cast<int>(rect.max.y); ++y)
        for (int x = static_cast<int>(rect.min.x); x < static_cast<int>(rect.max.x); ++x)
            for (int c = 0; c < 4; ++c) out.push_back(page.pixels[(static_cast<std::size_t>(y) * page.imageWidth + x) * 4 + c]);
    return out;
}

TEST_F(GlyphAtlasTest, TheSameGlyphTwiceIsOneCacheEntryWithOneRectangle) {
    const vkr::Glyph& first = font.getGlyph('A', 24, false);
    const std::uint64_t image = font.getImageCacheId(24);
    const vkr::Glyph& second = font.getGlyph('A', 24, false);
    // Comparing addresses demands more than equal metrics: the second call must return the stored
    // entry, and that entry must not have moved.
    EXPECT_EQ(&first, &second) << "the cached glyph itself";
    EXPECT_EQ(first.textureRect.min, second.textureRect.min);
    EXPECT_EQ(font.getImageCacheId(24), image) << "not rasterised again";
    EXPECT_GT(first.textureRect.size.x, 0.0f);
    EXPECT_NE(&font.getGlyph('A', 24, true), &first) << "bold is a glyph of its own";

    const vkr::Glyph& space = font.getGlyph(' ', 24, false);
    EXPECT_GT(space.advance, 0.0f);
    EXPECT_EQ(space.textureRect.size, Point(0.0f, 0.0f));
    EXPECT_EQ(font.getImageCacheId(24), font.getImageCacheId(24));
    // Regular A, bold A and the space make three entries; the repeated lookup added none, and a
    // glyph without pixels is cached too.
    EXPECT_EQ(font.findPage(24)->glyphs.size(), 3u);
}

TEST(GlyphAtlasPageTest, RowsAreReusedForCellsOfSimilarHeight) {
    vkr::GlyphAtlasPage page;
    AABB a, b, c;
    ASSERT_TRUE(page.findGlyphRect(10, 20, a, {}));
    EXPECT_EQ(a.min, Point(0.0f, 3.0f)) << "rows start below the white square";
    ASSERT_EQ(page.rows.size(), 1u);
    EXPECT_EQ(page.rows[0].height, 22u);
    ASSERT_TRUE(page.findGlyphRect(10, 15, b, {}));
    // The first row covers y from 3 up to 25, that is 3 + 22, so the next one starts at 25. The
    // ratio here is about 0.68, while the 16-pixel cell below reaches about 0.73 and lands at x =
    // 10, directly after the first cell's width.
    EXPECT_EQ(b.min, Point(0.0f, 25.0f)) << "15 / 22 is below 0.7: a new row";
    ASSERT_TRUE(page.findGlyphRect(10, 16, c, {}));
    EXPECT_EQ(c.min, Point(10.0f, 3.0f)) << "16 / 22 shares the first row";
    EXPECT_EQ(page.pixels[3], 255) << "white square";
}

TEST(GlyphAtlasPageTest, GrowthStopsAt4096AndAnOversizedCellFails) {
    vkr::GlyphAtlasPage page;
    std::vector<std::pair<int, int>> growth;
    AABB rect;
    // No permitted page is 5000 wide, so the request doubles the page up to the limit and then
    // fails. The callback runs once per growth step, which is what the count of five below
    // measures.
    EXPECT_FALSE(page.findGlyphRect(5000, 10, rect, [&](int, int, int w, int) { growth.emplace_back(w, 0); }));
    EXPECT_EQ(page.imageWidth, vkr::GlyphAtlasPage::MaxAtlasPixels);
    EXPECT_EQ(page.imageHeight, vkr::GlyphAtlasPage::MaxAtlasPixels);
    EXPECT_EQ(growth.size(), 5u) << "128 -> 256 -> 512 -> 1024 -> 2048 -> 4096";
    // With 32-bit arithmetic, a row starting at y = 3 plus this height of 4294967293 gives exactly
    // 2^32, which wraps to 0 and would look like a fit.
    EXPECT_FALSE(page.findGlyphRect(10, UINT_MAX - 2, rect, {})) << "a claimed height near 2^32 does not wrap";
    EXPECT_EQ(page.pixels.size(), 4096u * 4096u * 4u);
}

TEST_F(GlyphAtlasTest, GrowingThePageKeepsEarlierGlyphs) {
    const vkr::Glyph& first = font.getGlyph('Q', 40, false);
    // Rectangle and pixels are copied by value before the page grows, so the later comparison
    // cannot read the grown page on both sides.
    const AABB rect = first.textureRect;
    const std::vector<std::uint8_t> before = cellPixels(*font.findPage(40), rect);
    ASSERT_EQ(font.findPage(40)->imageWidth, 128);
    // Stops at the first glyph that widens the page, so the comparison follows the growth
    // directly.
    for (std::uint32_t c = 'A'; c <= 'z' && font.findPage(40)->imageWidth == 128; ++c) font.getGlyph(c, 40, false);
    const vkr::GlyphAtlasPage& page = *font.findPage(40);
    ASSERT_GT(page.imageWidth, 128) << "the page grew";
    // Growth leaves the cell at the same pixel coordinates, so rectangles handed out earlier still
    // point at their glyph.
    EXPECT_EQ(font.getGlyph('Q', 40, false).textureRect.min, rect.min);
    EXPECT_EQ(cellPixels(page, rect), before) << "the first glyph's pixels moved along unchanged";
    EXPECT_EQ(page.pixels[3], 255) << "white square kept";
}

TEST_F(GlyphAtlasTest, AFullAtlasGivesTheWhiteSquareAndTheErrorText) {
    CapturedLog log;
    const vkr::Glyph* full = nullptr;
    for (std::uint32_t c = 'A'; c <= 'Z' && full == nullptr; ++c) {
        const vkr::Glyph& glyph = font.getGlyph(c, 2000, false);
        // A rectangle ending at (2, 2) is the white square, since real cells start at y = 3 or
        // lower down the page. It marks the first glyph that found no room.
        if (glyph.textureRect.max == Point(2.0f, 2.0f)) full = &glyph;
    }
    ASSERT_NE(full, nullptr) << "a 4096 page holds only a few 2000-pixel glyphs";
    EXPECT_EQ(full->textureRect.min, Point(0.0f, 0.0f));
    EXPECT_GT(full->advance, 0.0f) << "metrics are kept";
    const vkr::GlyphAtlasPage& page = *font.findPage(2000);
    EXPECT_EQ(page.imageWidth, 4096) << "the largest page";
    // On a page 4096 pixels wide, index 4096 is the first pixel of the second row, so these four
    // indices are the 2 by 2 square at the corner.
    for (int i : {0, 1, 4096, 4097}) EXPECT_EQ(page.pixels[static_cast<std::size_t>(i) * 4 + 3], 255) << "white kept";
    const auto errors = log.errors();
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), "Failed to add a new character to the font: the maximum texture size has been reached");
}

TEST_F(GlyphAtlasTest, ZeroNegativeAndAbsurdSizesAreRefusedWithoutAPage) {
    CapturedLog log;
    const int minusFive = -5;
    // The cast turns -5 into 4294967291, the form in which a negative size reaches an unsigned
    // parameter.
    for (unsigned size : {0u, static_cast<unsigned>(minusFive), 1000000u, vkr::Font::MaxRasterPixels + 1}) {
        EXPECT_EQ(font.getGlyph('A', size, false).advance, 0.0f) << size;
        EXPECT_EQ(font.getKerning('A', 'V', size), 0.0f) << size;
        EXPECT_EQ(font.getTexture(size), nullptr) << size;
        EXPECT_EQ(font.findPage(size), nullptr) << "no page made for " << size;
        // One entry is expected in every round, so reading the errors must also empty the log;
        // otherwise the second size would see two.
        const auto errors = log.errors();
        ASSERT_EQ(errors.size(), 1u) << "one line per refused size, not one per call: " << size;
        EXPECT_EQ(errors[0], "Failed to set font size to " + std::to_string(size));
    }
    font.setRasterScale(1e9f);
    EXPECT_EQ(font.getGlyph('A', 16, false).advance, 0.0f) << "16 at an absurd raster scale";
    EXPECT_EQ(font.findPage(16), nullptr);
    // NaN falls back to a scale of 1, and size 16, refused just above, works again: a refusal does
    // not outlast a change of scale.
    font.setRasterScale(std::nanf(""));
    EXPECT_EQ(font.getRasterScale(), 1.0f);
    EXPECT_GT(font.getGlyph('A', 16, false).advance, 0.0f);
}

TEST(GlyphAtlasLoadTest, LoadFailuresLogTheirTexts) {
    CapturedLog log;
    OfflinePool offline;
    vkr::Font font(*offline.pool);
    EXPECT_FALSE(font.loadFromFile("/nonexistent/missing.ttf"));
    EXPECT_FALSE(font.loadFromMemory("not a font", 10, "broken"));
    EXPECT_FALSE(font.loadFromMemory("not a font", 10));
    EXPECT_EQ(log.errors(), (std::vector<std::string>{
                                "Failed to load font \"/nonexistent/missing.ttf\" (failed to create the font face)",
                                "Failed to load font \"broken\" from memory (failed to create the font face)",
                                "Failed to load font from memory (failed to create the font face)"}));
    EXPECT_FALSE(font.hasFace());
    // A font without a face answers with fallbacks.
    EXPECT_EQ(font.getAscender(20), 20.0f);
    EXPECT_EQ(font.getDescender(20), 0.0f);
    EXPECT_EQ(font.getGlyph('A', 20, false).advance, 0.0f);
}

TEST(GlyphAtlasLoadTest, AFontKeepsTheSharedBytesItWasOpenedFrom) {
    OfflinePool offline;
    std::ifstream file(DejaVuSans, std::ios::binary);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::istreambuf_iterator<char>(file),
                                                             std::istreambuf_iterator<char>());
    // A weak pointer observes the bytes without keeping them alive, so expired() reports exactly
    // whether a font still holds them.
    const std::weak_ptr<std::vector<std::uint8_t>> watch = bytes;
    auto font = std::make_unique<vkr::Font>(*offline.pool);
    ASSERT_TRUE(font->loadFromMemory(std::shared_ptr<const std::vector<std::uint8_t>>(bytes), "ui"));
    bytes.reset();  // what the renderer's cache does when it lets go of its fonts
    EXPECT_FALSE(watch.expired()) << "the face still reads these bytes";
    EXPECT_GT(font->getGlyph('g', 20, false).advance, 0.0f);
    vkr::Font copy(*font);
    font.reset();
    EXPECT_FALSE(watch.expired()) << "a copy shares the face";
    EXPECT_GT(copy.getGlyph('h', 20, false).advance, 0.0f);
    copy.cleanup();
    EXPECT_TRUE(watch.expired()) << "released with the last user";
}

TEST_F(GlyphAtlasTest, ARasterScaleRasterisesLargerAndDividesBack) {
    vkr::Font doubled(*offline.pool);
    ASSERT_TRUE(doubled.loadFromFile(DejaVuSans));
    doubled.setRasterScale(2.0f);
    // Size 32 at scale 1 and size 16 at scale 2 both rasterise at 32 pixels. Metrics are divided
    // back by the scale, while the texture rectangle stays in raster pixels.
    const vkr::Glyph& big = font.getGlyph('H', 32, false);
    const vkr::Glyph& scaled = doubled.getGlyph('H', 16, false);
    EXPECT_FLOAT_EQ(scaled.advance, big.advance / 2.0f);
    EXPECT_FLOAT_EQ(scaled.bounds.size.y, big.bounds.size.y / 2.0f);
    EXPECT_FLOAT_EQ(scaled.textureRect.size.y, big.textureRect.size.y) << "raster pixels are those of size 32";
    // The key ends in the requested size, 16, not in the raster size of 32.
    EXPECT_EQ(doubled.atlasKey(16).substr(doubled.atlasKey(16).rfind('/')), "/16");
    EXPECT_EQ(doubled.getKerning(0, 'A', 16), 0.0f);
}

TEST(GlyphAtlasPoolTest, AFontOutlivesItsPoolSafely) {
    auto offline = std::make_unique<OfflinePool>();
    vkr::Font font(*offline->pool);
    ASSERT_TRUE(font.loadFromFile(DejaVuSans));
    EXPECT_TRUE(font.isPoolAlive());
    // Destroys the pool alone; assets and frames stay alive, so what follows depends on nothing
    // but the missing pool.
    offline->pool.reset();
    EXPECT_FALSE(font.isPoolAlive());
    // Its address merely identifies the listener, which is removed with the same size and pointer
    // it was added with.
    int dummy = 0;
    font.addAtlasListener(20, [](void*, const std::string&, vk::Texture&) {}, &dummy);
    font.removeAtlasListener(20, &dummy);
    EXPECT_EQ(font.getTexture(20), nullptr);
    EXPECT_FALSE(font.isTextureValid(20));
    EXPECT_GT(font.getGlyph('A', 20, false).advance, 0.0f) << "the face still lays text out";
}

}  // namespace
