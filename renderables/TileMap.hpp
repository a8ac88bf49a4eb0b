#pragma once
// `Orvek::TileMap`: a grid of 16-bit tile ids drawn as one mesh, one textured quad per
// non-empty cell, each quad's region taken from a tile atlas (the renderable's texture)
// laid out as a grid of equal tiles. Id 0 is an empty cell; id k names atlas tile k − 1,
// counted row-major through the atlas.
//
// The map data need not match the shape: every read and write checks both the grid and
// the data's length, so cells past the end of the data read as empty and ignore writes,
// and a build never walks past the data. One mesh holds at most MaxQuads quads (16-bit
// indices); further non-empty cells are not drawn.
//
// Threads: not locked; setters and `prepare` on the process thread, which owns every
// renderable and draws it between changes. `mapData` is replaced by `setMapData` only.
#include <cstdint>
#include <glm/vec2.hpp>
#include <vector>

#include "renderables/Renderable.hpp"

namespace Orvek {

class TileMap : public Renderable {
public:
    // 16,384 quads are 65,536 vertices, the most 16-bit indices reach.
    static constexpr std::size_t MaxQuads = 16384;

    TileMap();

    void setMapShape(const glm::vec2& value);
    void setTileSize(const glm::vec2& value);
    void setTileTextureSize(const glm::vec2& value);
    void setMapData(const std::vector<std::uint16_t>& data);
    const std::vector<std::uint16_t>& getMapData() const { return mapData; }

    std::uint16_t getTile(const Point& cell) const;
    void setTile(const Point& cell, unsigned short id);
    // The cell under a point of the parent's space (position and scale only).
    Point getTileCoord(const Point& p) const;

    void prepare() override;
    void rebuildMesh();
    bool isDirty() const { return dirty; }
    AABB getLocalBoundsAABB() const override;
    AABB getGlobalBoundsAABB() const override { return getLocalBoundsAABB(); }
    std::uint64_t getContentVersion() const override;

private:
    // The index of a cell in `mapData`, or −1 outside the grid or past the data.
    std::int64_t cellIndex(const Point& cell) const;

    glm::vec2 mapShape{0.0f};
    glm::vec2 tileSize{0.0f};
    glm::vec2 tileTextureSize{0.0f};
    std::vector<std::uint16_t> mapData;
    bool dirty = true;
    std::uint64_t contentVersion = 1;
};

}  // namespace Orvek
