#pragma once
// `Orvek::Polyline`: a stroked open line through a list of points, each with an optional
// width and colour, given in the polyline's own or in world coordinates. The stroke is a
// band of two vertices per point with mitred joins (limited to four half widths) and flat
// ends. Its width is measured in the space the parent matrix maps into (`World`) or in
// logical pixels of the output (`Screen`), so the stroke depends on the matrices it is
// drawn with: it is rebuilt at draw time, and only when a geometry key changed.
//
// Threads: setters, getters, snapshots, bounds and the content version take `mutex` and
// may run on any thread. `updateGeometry` runs on the drawing thread only: it builds the
// stroke outside the lock from a snapshot, and its three stages (built, pending, applied)
// are touched by that thread alone. New geometry reaches the mesh through the renderable's
// hand-off, never waiting on a frame in flight.
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>
#include <mutex>
#include <optional>
#include <vector>

#include "renderables/Renderable.hpp"

namespace Orvek {

namespace polyline_detail {

struct OffsetBuildStats {
    std::uint64_t directionEvaluations = 0;
};

// One offset per point: perpendicular at the ends, mitred at joins (at most four half
// widths), zero where no direction exists. `stats` may be null.
std::vector<glm::vec2> buildOffsets(const std::vector<glm::vec2>& points, const std::vector<float>& widths,
                                    OffsetBuildStats* stats);

}  // namespace polyline_detail

class Polyline : public Renderable {
public:
    // 32,768 points are 65,536 vertices, the most 16-bit indices reach.
    static constexpr std::size_t MaxPoints = 32768;

    enum class WidthSpace : std::int32_t { World = 0, Screen = 1 };

    struct PointStyle {
        Point position;
        // 1: world coordinates (relative to the world origin); anything else: local.
        std::int32_t space = 0;
        std::optional<float> width;
        std::optional<glm::vec4> colour;
    };

    struct Snapshot {
        std::vector<PointStyle> points;
        Point worldOrigin;
        float width = 0.0f;
        glm::vec4 colour{1.0f};
        WidthSpace widthSpace = WidthSpace::World;
        std::uint64_t version = 0;
        bool hasWorldPoints = false;
    };

    struct StateHeader {
        WidthSpace widthSpace = WidthSpace::World;
        std::uint64_t version = 0;
        bool hasWorldPoints = false;
    };

    struct GeometryKey {
        std::uint64_t version = 0;
        std::int32_t widthSpace = 0;
        glm::mat4 viewMatrix{0.0f};
        glm::mat4 modelMatrix{0.0f};
        glm::mat4 projectionMatrix{0.0f};
        std::int32_t viewportWidth = 0;
        std::int32_t viewportHeight = 0;
    };

    Polyline(float width, const glm::vec4& colour, WidthSpace widthSpace);

    void setPoints(std::vector<PointStyle> points);
    void setWorldOrigin(const Point& origin);
    void setWidth(float value);
    void setColour(const glm::vec4& value);
    void setWidthSpace(WidthSpace value);
    float getWidth() const;
    glm::vec4 getColour() const;
    WidthSpace getWidthSpace() const;
    Snapshot snapshot() const;
    StateHeader stateHeader() const;

    static bool geometryKeyEqual(const GeometryKey& a, const GeometryKey& b);

    // Brings the mesh up to date for drawing with these matrices into an output of the
    // given logical size (each raised to at least 1).
    void updateGeometry(std::int32_t logicalWidth, std::int32_t logicalHeight, const glm::mat4& parent,
                        const glm::mat4& projection);
    std::uint64_t getGeometryRevision() const;

    // The stroke geometry is built at draw time, not here.
    void prepare() override {}
    // Rebuilds the stroke against the final matrices when its key changed, then draws it.
    void render(VulkanRenderer& renderer, glm::mat4 parent) override;
    void render(VulkanRenderer& renderer, glm::mat4 parent, glm::mat4 projection) override;
    AABB getLocalBoundsAABB() const override;
    AABB getGlobalBoundsAABB() const override { return getLocalBoundsAABB(); }
    std::uint64_t getContentVersion() const override;

private:
    GeometryKey makeKey(const StateHeader& header, std::int32_t logicalWidth, std::int32_t logicalHeight,
                        const glm::mat4& parent, const glm::mat4& model, const glm::mat4& projection) const;
    void buildStroke(const Snapshot& state, const GeometryKey& key, const glm::mat4& parent, const glm::mat4& model,
                     const glm::mat4& projection);

    mutable std::mutex mutex;
    std::vector<PointStyle> points;
    Point worldOrigin;
    float width;
    glm::vec4 colour;
    WidthSpace widthSpace;
    bool hasWorldPoints = false;
    AABB bounds;
    std::uint64_t stateVersion = 1;
    std::uint64_t geometryRevision = 0;

    // Drawing thread only.
    GeometryKey builtKey;
    bool builtValid = false;
    std::vector<vkr::Vertex> builtVertices;
    std::vector<std::uint16_t> builtIndices;
    GeometryKey pendingKey;
    bool pendingValid = false;
    float pendingOpacity = -1.0f;
    std::vector<vkr::Vertex> pendingVertices;
    GeometryKey appliedKey;
    bool appliedValid = false;
    float appliedStrokeOpacity = -1.0f;
};

}  // namespace Orvek
