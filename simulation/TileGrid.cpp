/*
 * Holds a grid of tile ids and turns its filled cells into textured triangles. Replacing the ids,
 * the texture size or the grid's storage marks the vertices stale, and `prepare` rebuilds them
 * once a texture size is known. Cell counts come from the float map size on each call, so the
 * rebuild checks the limit again and copes with an id array of another length.
 */
#include "simulation/TileGrid.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Game {
namespace {

// A count held as a float: negative, NaN or fractional parts count down to whole cells.
std::uint32_t wholeCount(float value) {
    // Written as a negation so that NaN, which fails every comparison, also gives 0. A value of
    // 0.9 gives 0 and 3.7 gives 3.
    if (!(value >= 1.0f)) return 0;
    // The literal rounds to 2^32 as a float; converting a value that large would be undefined, so
    // it saturates instead.
    if (value >= 4294967295.0f) return UINT32_MAX;
    return static_cast<std::uint32_t>(value);
}

}  // namespace

TileMap::TileMap() : bounds(0.0f, 0.0f, 0.0f, 0.0f) {}

TileMap::TileMap(const Point& tile, const Point& map, const std::vector<std::uint16_t>& data)
    : tiles(data), mapSize(map), tileSize(tile), bounds(0.0f, 0.0f, tile.x * map.x, tile.y * map.y) {
    // Multiplied in 64 bits, as two 32-bit counts could wrap round and slip under the limit.
    const std::uint64_t cells = static_cast<std::uint64_t>(columns()) * rows();
    if (cells > MaxCells) throw std::invalid_argument("Tile grid is larger than 1048576 cells");
    vertices.resize(cells * 6);
    dirty = true;
}

std::uint32_t TileMap::columns() const { return wholeCount(mapSize.x); }
std::uint32_t TileMap::rows() const { return wholeCount(mapSize.y); }

// The length is not compared with the grid: `prepare` treats missing cells as empty and ignores
// surplus ids.
void TileMap::setMapData(const std::vector<std::uint16_t>& data) {
    tiles = data;
    dirty = true;
}

void TileMap::setTextureSize(const Point& size) {
    textureSize = size;
    dirty = true;
}

// The reference points into `tiles`, so replacing or resizing that array can invalidate it.
std::uint16_t& TileMap::tile(int column, int row) {
    const std::uint32_t cols = columns();
    if (column < 0 || row < 0 || static_cast<std::uint32_t>(column) >= cols || static_cast<std::uint32_t>(row) >= rows())
        throw std::out_of_range("Tile cell is outside the grid");
    // Row-major: column 3 of row 2 in a grid 10 wide is index 23.
    const std::uint64_t index = static_cast<std::uint64_t>(column) + static_cast<std::uint64_t>(row) * cols;
    if (index >= tiles.size()) throw std::out_of_range("Tile cell is outside the grid");
    return tiles[index];
}

AABB TileMap::getLocalBounds() const { return AABB(0.0f, 0.0f, tileSize.x * mapSize.x, tileSize.y * mapSize.y); }

// Shifts the bounds stored at construction, where getLocalBounds measures from the current sizes.
AABB TileMap::getRegion(const Point& at) const { return AABB(at + bounds.min, at + bounds.max); }

std::pair<Point, Point> TileMap::getCoord(const Point& point, const Point& scale) const {
    // Floor, not truncation, keeps points left of or above the origin out of cell 0: x = -5 with
    // 16-wide tiles at scale 1 gives -1. The cell is not clamped to the grid.
    const Point cell(std::floor(point.x / (tileSize.x * scale.x)), std::floor(point.y / (tileSize.y * scale.y)));
    return {point, cell};
}

void TileMap::prepare() {
    // The early returns leave `dirty` set, so a later call tries again.
    if (!dirty || textureSize.x == 0.0f || textureSize.y == 0.0f) return;
    if (!(tileSize.x > 0.0f) || !(tileSize.y > 0.0f)) return;
    const float atlasColumns = std::floor(textureSize.x / tileSize.x);
    // At least one whole tile must fit across the atlas, or the modulo and division by its width
    // below would divide by zero.
    if (!(atlasColumns >= 1.0f) || !std::isfinite(atlasColumns)) return;
    const auto atlasWidth = static_cast<std::uint32_t>(std::min(atlasColumns, 4294967295.0f));

    const std::uint32_t cols = columns();
    const std::uint32_t rowCount = rows();
    const std::uint64_t cells = static_cast<std::uint64_t>(cols) * rowCount;
    if (cells > MaxCells) return;  // members changed past the limit after construction
    // The list only grows here; `vertexCount` tells how much of it is current.
    if (vertices.size() < cells * 6) vertices.resize(cells * 6);
    const float tw = tileSize.x;
    const float th = tileSize.y;
    std::size_t written = 0;
    for (std::uint32_t r = 0; r < rowCount; ++r) {
        for (std::uint32_t c = 0; c < cols; ++c) {
            const std::uint64_t index = c + static_cast<std::uint64_t>(r) * cols;
            // Cells past a short tile array read as empty rather than past its end.
            const std::uint16_t id = index < tiles.size() ? tiles[index] : 0;
            if (id == 0) continue;
            // Ids count from 1: id 10 in an atlas 4 tiles wide is n = 9, column 1 of row 2.
            const std::uint32_t n = id - 1u;
            const float ax = static_cast<float>(n % atlasWidth);
            const float ay = static_cast<float>(n / atlasWidth);
            const float left = static_cast<float>(c) * tw;
            const float right = left + tw;
            const float top = static_cast<float>(r) * th;
            const float bottom = top + th;
            const float uLeft = ax * tw / textureSize.x;
            const float uRight = (ax * tw + tw) / textureSize.x;
            const float vTop = ay * th / textureSize.y;
            const float vBottom = (ay * th + th) / textureSize.y;
            // Filled cells are packed one after another, so empty ones leave no gap.
            TileVertex* out = &vertices[written];
            out[0] = {left, top, uLeft, vTop};
            out[1] = {right, top, uRight, vTop};
            out[2] = {right, bottom, uRight, vBottom};
            out[3] = {left, top, uLeft, vTop};
            out[4] = {right, bottom, uRight, vBottom};
            out[5] = {left, bottom, uLeft, vBottom};
            written += 6;
        }
    }
    vertexCount = written;
    dirty = false;
}

// Ids already in `tiles` survive the resize, and added cells start at 0. The limit is checked
// first, so a refused size changes nothing.
void TileMap::createBlank() {
    const std::uint64_t cells = static_cast<std::uint64_t>(columns()) * rows();
    if (cells > MaxCells) throw std::invalid_argument("Tile grid is larger than 1048576 cells");
    tiles.resize(cells);
    vertices.resize(cells * 6);
    dirty = true;
}

}  // namespace Game
