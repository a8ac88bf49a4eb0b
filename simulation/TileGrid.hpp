#pragma once
// `Game::TileMap`: a world-side tile grid. Row-major 16-bit tile ids (0 empty, n is atlas
// tile n - 1) with a tile size, its local bounds, point-to-cell lookups, and a triangle
// list with atlas texture coordinates for the non-empty cells. Distinct from the
// renderable tile map that scripts draw with.
//
// Threads: a plain value; whoever holds it uses it on one thread.
#include <cstdint>
#include <utility>
#include <vector>

#include "core/Point.hpp"

namespace Game {

struct TileVertex {
    float x = 0.0f;
    float y = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

class TileMap {
public:
    // Grids larger than this many cells are refused (the vertex list is six per cell).
    static constexpr std::uint64_t MaxCells = 1u << 20;

    TileMap();
    // Throws std::invalid_argument for a grid of more than MaxCells cells.
    TileMap(const Point& tileSize, const Point& mapSize, const std::vector<std::uint16_t>& tiles);

    void setMapData(const std::vector<std::uint16_t>& data);
    // The atlas size in pixels; `prepare` writes nothing until it is set.
    void setTextureSize(const Point& size);
    // The id at a cell; throws std::out_of_range outside the grid or past the tile array.
    std::uint16_t& tile(int column, int row);
    AABB getLocalBounds() const;
    AABB getRegion(const Point& at) const;
    // The point itself and the cell under it.
    std::pair<Point, Point> getCoord(const Point& point, const Point& scale) const;
    void prepare();
    void createBlank();

    std::uint32_t columns() const;
    std::uint32_t rows() const;

    bool dirty = false;
    std::vector<std::uint16_t> tiles;
    Point mapSize;
    Point tileSize;
    Point textureSize;
    AABB bounds;
    std::vector<TileVertex> vertices;
    std::uint64_t vertexCount = 0;
};

}  // namespace Game
