/*
 * Checks how a tile map turns a row-major grid of ids into quads, and how it behaves when grid,
 * data and atlas disagree. Id 0 leaves a cell empty and id n draws atlas tile n - 1. Tests set
 * shape, tile sizes, ids and perhaps an atlas through one helper, then read cells back directly or
 * call prepare and inspect the model it builds. Without an atlas prepare builds nothing, while
 * reads, writes and coordinate lookups still work.
 */
#include <gtest/gtest.h>

#include "renderables/TileMap.hpp"
#include "tests/renderables/RenderablesTestSupport.hpp"

namespace {

using Orvek::TileMap;
using RenderablesTest::expectUV;
using RenderablesTest::expectXY;

void fill(TileMap& map, glm::vec2 shape, std::vector<std::uint16_t> data, vk::Texture* atlas) {
    map.setMapShape(shape);
    map.setTileSize({10, 10});
    map.setTileTextureSize({16, 16});
    map.setMapData(data);
    if (atlas != nullptr) map.setTexture(atlas);
}

TEST(TileMap, CellsBecomeQuadsWithAtlasRegions) {
    vk::Texture atlas(64, 32);
    TileMap map;
    // The atlas is 64 / 16 = 4 tiles wide, so id 6 is tile 5: column 5 % 4 = 1, row 5 / 4 = 1.
    // Three cells are not 0, hence 12 vertices and 18 indices.
    fill(map, {3, 2}, {0, 1, 0, 2, 0, 6}, &atlas);
    map.prepare();
    const vkr::Model& m = map.getModel();
    ASSERT_EQ(m.vertices.size(), 12u);
    ASSERT_EQ(m.indices.size(), 18u);
    // Cells (1, 0), (0, 1) and (2, 1) in row-major order, no gaps.
    expectXY(m.vertices[0], 10, 0);
    expectXY(m.vertices[4], 0, 10);
    expectXY(m.vertices[8], 20, 10);
    expectXY(m.vertices[10], 30, 20);
    // Texture coordinates sit half a texel (1/128 across, 1/64 down) inside each tile.
    expectUV(m.vertices[0], 0.5f / 64, 0.5f / 32);
    expectUV(m.vertices[6], 31.5f / 64, 15.5f / 32, "tile 1: atlas column 1, row 0");
    expectUV(m.vertices[8], 16.5f / 64, 16.5f / 32, "id 6 is tile 5: atlas column 1, row 1");
    expectUV(m.vertices[10], 31.5f / 64, 31.5f / 32);
    // The third quad owns vertices 8 to 11, and its second triangle closes on its first corner.
    EXPECT_EQ(m.indices[17], 8);
    EXPECT_TRUE(m.cacheDestroy);
    EXPECT_EQ(map.getLocalBoundsAABB().max, Point(30, 20));
}

TEST(TileMap, ReadsWritesAndCoordinates) {
    TileMap map;
    fill(map, {3, 2}, {7, 1, 0, 2, 0, 3}, nullptr);
    struct Case {
        Point cell;
        std::uint16_t id;
    };
    // Fractions are cut towards zero, so -0.5 still reads column 0 while -1 is outside. NaN counts
    // as 0.
    const Case reads[] = {{{-0.5f, 0}, 7}, {{2.9f, 1.2f}, 3}, {{3, 0}, 0}, {{0, 2}, 0}, {{-1, 0}, 0},
                          {{1e30f, 0}, 0}, {{0, -1e30f}, 0}, {{std::nanf(""), 0}, 7}};
    for (const Case& c : reads) EXPECT_EQ(map.getTile(c.cell), c.id) << "cell " << c.cell;

    // Unchecked, column 3 of row 0 would be index 3, which is cell (0, 1).
    map.setTile({3, 0}, 9);  // a column past the row must not wrap into the next one
    EXPECT_EQ(map.getTile({0, 1}), 2);
    const std::uint64_t version = map.getContentVersion();
    map.setTile({1, 1}, 4);
    EXPECT_EQ(map.getTile({1, 1}), 4);
    EXPECT_EQ(map.getContentVersion(), version + 1);
    map.setMapShape({3, 2});
    EXPECT_EQ(map.getContentVersion(), version + 2) << "the same shape again still counts";

    map.setTileSize({8, 8});
    map.setPosition(0, 0);
    EXPECT_EQ(map.getTileCoord({-10, 3}), Point(-2, 0)) << "floored, not truncated";
    // Scaled tiles are 16 by 4, so 17 / 16 gives column 1 and 9 / 4 gives row 2.
    map.setScale(2.0f, 0.5f);
    EXPECT_EQ(map.getTileCoord({17, 9}), Point(1, 2));
    map.setTileSize({0, 8});
    EXPECT_EQ(map.getTileCoord({17, 9}), Point(0, 0));
}

TEST(TileMap, DataShorterThanTheGridIsNeverReadPastItsEnd) {
    vk::Texture atlas(32, 32);
    TileMap map;
    fill(map, {4, 4}, {1, 2, 3}, &atlas);
    EXPECT_EQ(map.getTile({3, 0}), 0) << "inside the grid but past the data";
    map.setTile({3, 3}, 5);
    EXPECT_EQ(map.getMapData().size(), 3u) << "a write past the data is ignored";
    map.prepare();
    EXPECT_EQ(map.getModel().vertices.size(), 12u) << "only the cells the data holds";

    TileMap stays;
    fill(stays, {2, 2}, {1, 1, 1, 1}, nullptr);
    stays.prepare();
    EXPECT_TRUE(stays.isDirty()) << "no texture: nothing built";
    // The map stayed dirty, so setting the atlas is enough for the next prepare to build.
    stays.setTexture(&atlas);
    stays.prepare();
    EXPECT_FALSE(stays.isDirty());
    EXPECT_EQ(stays.getModel().vertices.size(), 16u);
}

TEST(TileMap, ShapesThatCannotBeBuilt) {
    vk::Texture atlas(32, 32);
    struct Case {
        const char* what;
        glm::vec2 shape;
        std::size_t cells;
        std::size_t vertices;
    };
    // 65536 vertices are 16384 of the 20000 quads; one more quad would need index 65536, which 16
    // bits cannot hold.
    const Case cases[] = {
        {"a negative shape builds nothing", {-3, 2}, 6, 0},
        {"a huge shape walks only the data", {1e38f, 1e38f}, 10, 40},
        {"NaN columns build nothing", {std::nanf(""), 2}, 4, 0},
        {"more quads than 16-bit indices reach are cut", {200, 100}, 20000, 65536},
    };
    for (const Case& c : cases) {
        TileMap map;
    fill(map, c.shape, std::vector<std::uint16_t>(c.cells, 1), &atlas);
        map.prepare();
        EXPECT_EQ(map.getModel().vertices.size(), c.vertices) << c.what;
        EXPECT_EQ(map.getModel().indices.size(), c.vertices / 4 * 6) << c.what;
    }
    TileMap narrow;
    fill(narrow, {2, 2}, {1, 1, 1, 1}, &atlas);
    // 32 / 64 leaves no whole atlas column to take a tile from.
    narrow.setTileTextureSize({64, 16});
    narrow.prepare();
    EXPECT_TRUE(narrow.getModel().vertices.empty()) << "an atlas narrower than one tile";
}

}  // namespace
