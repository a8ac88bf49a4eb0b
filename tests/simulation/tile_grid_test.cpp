/*
 * Checks how a tile map turns tile numbers into vertices, maps points to cells and guards its
 * sizes and reads. Each test builds its own map from a cell size, a grid size and a tile list;
 * drawing data appears only after textureSize is set and prepare is called.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "simulation/TileGrid.hpp"

namespace {

TEST(TileGrid, PrepareWritesSixVerticesPerTileWithAtlasCoordinates) {
    Game::TileMap map({16.0f, 16.0f}, {2.0f, 1.0f}, {0, 3});
    map.prepare();
    EXPECT_TRUE(map.dirty) << "no atlas size yet: nothing is written";
    EXPECT_EQ(map.vertexCount, 0u);

    map.textureSize = {64.0f, 64.0f};
    map.prepare();
    EXPECT_FALSE(map.dirty);
    // Tile 0 is an empty cell, so of the two cells only the second gives six vertices.
    ASSERT_EQ(map.vertexCount, 6u);
    const Game::TileVertex* v = map.vertices.data();
    // Tile 3 is atlas tile 2: the third column of the first atlas row.
    EXPECT_EQ(v[0].x, 16.0f);
    EXPECT_EQ(v[0].y, 0.0f);
    EXPECT_EQ(v[0].u, 0.5f);
    EXPECT_EQ(v[0].v, 0.0f);
    // The atlas is 64 / 16 = 4 columns wide, so index 2 spans u from 32 / 64 = 0.5 to 48 / 64 =
    // 0.75.
    EXPECT_EQ(v[2].x, 32.0f);
    EXPECT_EQ(v[2].y, 16.0f);
    EXPECT_EQ(v[2].u, 0.75f);
    EXPECT_EQ(v[2].v, 0.25f);
    EXPECT_EQ(v[5].x, 16.0f);
    EXPECT_EQ(v[5].y, 16.0f);
}

TEST(TileGrid, CellsAndBounds) {
    Game::TileMap map({4.0f, 4.0f}, {3.0f, 2.0f}, {});
    // Cells round down, not toward zero: -1 / 4 gives column -1, and 5 / 4 gives row 1.
    const auto [point, cell] = map.getCoord({-1.0f, 5.0f}, {1.0f, 1.0f});
    EXPECT_EQ(point, Point(-1.0f, 5.0f));
    EXPECT_EQ(cell, Point(-1.0f, 1.0f));
    // The second argument scales the cell: 9 / (4 * 2) lands in column 1.
    EXPECT_EQ(map.getCoord({9.0f, 3.0f}, {2.0f, 1.0f}).second, Point(1.0f, 0.0f));
    EXPECT_EQ(map.getLocalBounds().max, Point(12.0f, 8.0f));
    EXPECT_EQ(map.getRegion({1.0f, 1.0f}).min, Point(1.0f, 1.0f));
    EXPECT_EQ(map.getRegion({1.0f, 1.0f}).max, Point(13.0f, 9.0f));
}

TEST(TileGrid, ReadsOutsideTheGridOrPastTheTilesAreRefused) {
    Game::TileMap map({4.0f, 4.0f}, {3.0f, 2.0f}, {1, 2});
    EXPECT_EQ(map.tile(1, 0), 2);
    EXPECT_THROW(map.tile(2, 0), std::out_of_range) << "inside the grid but past the short tile array";
    EXPECT_THROW(map.tile(-1, 0), std::out_of_range);
    EXPECT_THROW(map.tile(3, 0), std::out_of_range) << "a column past the row must not wrap into the next row";
    EXPECT_THROW(map.tile(0, 2), std::out_of_range);

    map.textureSize = {8.0f, 8.0f};
    map.prepare();  // a short tile array reads as empty cells, never past its end
    EXPECT_EQ(map.vertexCount, 12u);

    map.createBlank();
    EXPECT_EQ(map.tiles.size(), 6u);
    map.tile(2, 1) = 4;
    // Tiles are stored row by row: 1 * 3 + 2 = 5.
    EXPECT_EQ(map.tiles[5], 4);
}

TEST(TileGrid, OversizedOrNonsenseSizesAreRefused) {
    EXPECT_THROW(Game::TileMap({1.0f, 1.0f}, {100000.0f, 100000.0f}, {}), std::invalid_argument);
    Game::TileMap negative({1.0f, 1.0f}, {-3.0f, 2.0f}, {});
    EXPECT_EQ(negative.columns(), 0u);
    negative.createBlank();
    EXPECT_TRUE(negative.tiles.empty());
    Game::TileMap empty;
    empty.prepare();
    EXPECT_EQ(empty.vertexCount, 0u);
}

}  // namespace
