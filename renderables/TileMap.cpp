/*
 * Keeps a grid of tile ids and turns it into one indexed mesh when asked. An accepted change
 * raises `dirty` and advances `contentVersion`; `prepare` then rebuilds once, provided there is a
 * texture. Shapes and cells come in as floats and pass through `count` or `coordinate` before
 * integer arithmetic, which holds them below 2^31 so that their products fit in 64 bits. Reading
 * and writing a tile share the bounds check in `cellIndex`.
 */
#include "renderables/TileMap.hpp"

#include <algorithm>
#include <cmath>

namespace Orvek {

namespace {

// Columns or rows as an integer: truncated toward zero, negative and NaN as 0, and held
// below 2^31 so that the conversion is defined for any float.
std::int64_t count(float value) {
    const double t = std::trunc(static_cast<double>(value));
    // Written as a negated comparison so that NaN, which fails every ordering test, also ends up
    // as 0.
    if (!(t > 0.0)) return 0;
    return t < 2147483647.0 ? static_cast<std::int64_t>(t) : 2147483647;
}

// A cell coordinate truncated toward zero, or −1 for anything outside 0..2^31.
std::int64_t coordinate(float value) {
    const double t = std::trunc(static_cast<double>(value));
    // The test follows the truncation, so -0.5 becomes cell 0 while -1 is refused.
    if (!(t >= 0.0) || t >= 2147483647.0) return -1;
    return static_cast<std::int64_t>(t);
}

}  // namespace

TileMap::TileMap() : Renderable(Type::TileMap) {}

void TileMap::setMapShape(const glm::vec2& value) {
    mapShape = value;
    ++contentVersion;
    dirty = true;
}

void TileMap::setTileSize(const glm::vec2& value) {
    tileSize = value;
    ++contentVersion;
    dirty = true;
}

void TileMap::setTileTextureSize(const glm::vec2& value) {
    tileTextureSize = value;
    ++contentVersion;
    dirty = true;
}

void TileMap::setMapData(const std::vector<std::uint16_t>& data) {
    mapData = data;
    ++contentVersion;
    dirty = true;
}

std::int64_t TileMap::cellIndex(const Point& cell) const {
    const std::int64_t columns = count(mapShape.x);
    const std::int64_t rows = count(mapShape.y);
    const std::int64_t c = coordinate(cell.x);
    const std::int64_t r = coordinate(cell.y);
    if (columns == 0 || c < 0 || r < 0 || c >= columns || r >= rows) return -1;
    // Row-major: with 10 columns, cell (3, 2) is entry 23. The grid test alone is not enough,
    // since the data may end before the shape does.
    const std::int64_t index = r * columns + c;
    return index < static_cast<std::int64_t>(mapData.size()) ? index : -1;
}

std::uint16_t TileMap::getTile(const Point& cell) const {
    const std::int64_t index = cellIndex(cell);
    return index < 0 ? 0 : mapData[static_cast<std::size_t>(index)];
}

void TileMap::setTile(const Point& cell, unsigned short id) {
    const std::int64_t index = cellIndex(cell);
    if (index < 0) return;
    mapData[static_cast<std::size_t>(index)] = id;
    ++contentVersion;
    dirty = true;
}

// Undoes position and scale, then floors, so points just before the map's corner give -1 rather
// than 0 when size and scale are positive. With position 100, tile size 16 and scale 2, x = 170
// gives 70 / 32 = 2.19, column 2. The result is not limited to the grid; `getTile` and `setTile`
// check that themselves.
Point TileMap::getTileCoord(const Point& p) const {
    if (tileSize.x == 0.0f || tileSize.y == 0.0f) return Point();
    const Point& at = getPosition();
    const Point& scale = getScale();
    return Point(std::floor((p.x - at.x) / (tileSize.x * scale.x)), std::floor((p.y - at.y) / (tileSize.y * scale.y)));
}

AABB TileMap::getLocalBoundsAABB() const {
    return AABB(Point(), Point(mapShape.x * tileSize.x, mapShape.y * tileSize.y));
}

std::uint64_t TileMap::getContentVersion() const { return contentVersion + textureVersion(); }

void TileMap::prepare() {
    // Without a texture the flag stays raised, so the build is put off rather than lost.
    if (!dirty || getTexture() == nullptr) return;
    rebuildMesh();
    dirty = false;
}

void TileMap::rebuildMesh() {
    vkr::Model& model = getModel();
    model.vertices.clear();
    model.indices.clear();
    // Raised before the early returns below, so a mesh that ends up empty is marked as changed
    // too.
    model.cacheInvalid = true;
    model.indexCacheInvalid = true;
    model.cacheDestroy = true;

    const vk::Texture* texture = getTexture();
    if (texture == nullptr || !(tileTextureSize.x > 0.0f)) return;
    const Point atlas = texture->getSize();
    // Only whole tiles count: an atlas 100 wide with tiles of 32 has 3 columns. Zero columns must
    // stop here because the count is a divisor below.
    const std::int64_t atlasColumns = count(atlas.x / tileTextureSize.x);
    if (atlasColumns == 0) return;

    const std::int64_t columns = count(mapShape.x);
    const std::int64_t rows = count(mapShape.y);
    // Only cells backed by data are walked, so a huge shape over little data stays cheap.
    const std::int64_t cells = std::min<std::int64_t>(columns * rows, static_cast<std::int64_t>(mapData.size()));
    std::int64_t filled = 0;
    // Non-empty cells are counted first, so the reservations match what is pushed and the cap
    // applies to quads drawn, not to cells walked.
    for (std::int64_t i = 0; i < cells; ++i) filled += mapData[static_cast<std::size_t>(i)] != 0 ? 1 : 0;
    const std::size_t quads = std::min<std::size_t>(static_cast<std::size_t>(filled), MaxQuads);
    model.vertices.reserve(quads * 4);
    model.indices.reserve(quads * 6);

    const float w = tileSize.x, h = tileSize.y;
    const float sw = tileTextureSize.x, sh = tileTextureSize.y;
    const float tw = atlas.x, th = atlas.y;
    const glm::vec4 white(1.0f);
    for (std::int64_t i = 0; i < cells && model.vertices.size() < quads * 4; ++i) {
        const std::uint16_t id = mapData[static_cast<std::size_t>(i)];
        if (id == 0) continue;
        const auto c = static_cast<float>(i % columns);
        const auto r = static_cast<float>(i / columns);
        // With 4 atlas columns, id 6 is tile 5, at column 1 and row 1. For tiles 32 wide in an
        // atlas 128 wide, u then runs from 32.5 / 128 to 63.5 / 128.
        const std::int64_t t = id - 1;
        const auto ac = static_cast<float>(t % atlasColumns);
        const auto ar = static_cast<float>(t / atlasColumns);
        const float x0 = c * w, y0 = r * h, x1 = x0 + w, y1 = y0 + h;
        // Half a texel inside the tile's edges: filtering at a cell's edge then never reaches
        // the atlas neighbour.
        const float u0 = (ac * sw + 0.5f) / tw, u1 = ((ac + 1.0f) * sw - 0.5f) / tw;
        const float v0 = (ar * sh + 0.5f) / th, v1 = ((ar + 1.0f) * sh - 0.5f) / th;
        // The quad cap keeps this within 16 bits: the last quad starts at 65,532 and its fourth
        // vertex is 65,535.
        const auto b = static_cast<std::uint16_t>(model.vertices.size());
        model.vertices.push_back({glm::vec3(x0, y0, 0.0f), white, glm::vec2(u0, v0)});
        model.vertices.push_back({glm::vec3(x1, y0, 0.0f), white, glm::vec2(u1, v0)});
        model.vertices.push_back({glm::vec3(x1, y1, 0.0f), white, glm::vec2(u1, v1)});
        model.vertices.push_back({glm::vec3(x0, y1, 0.0f), white, glm::vec2(u0, v1)});
        // Two triangles that share the diagonal from corner 0 to corner 2.
        for (const std::uint16_t k : {0, 1, 2, 2, 3, 0}) model.indices.push_back(static_cast<std::uint16_t>(b + k));
    }
}

}  // namespace Orvek
