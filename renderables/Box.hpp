#pragma once
// `Orvek::Box`: a filled or outlined rectangle with rounded corners, each corner with its
// own radius and arc segment count, in one colour, textured across the rectangle.
//
// Corner order: 0 top-left (minimum x and y; y grows downwards), 1 top-right,
// 2 bottom-right, 3 bottom-left. The mesh is rebuilt in `prepare` only after a geometry
// setter; colour and opacity changes rewrite the vertex colours in place.
//
// Threads: the box builds its front mesh in place (no hand-off), so it is changed,
// prepared and recoloured on the thread that draws it.
#include <array>
#include <cstdint>
#include <glm/vec4.hpp>

#include "renderables/Renderable.hpp"

namespace Orvek {

class Box : public Renderable {
public:
    // Keeps the mesh within 16-bit indices: an outlined box of four such corners has
    // 4 + 2 × 4 × (MaxSegments + 1) = 65,532 vertices.
    static constexpr std::int32_t MaxSegments = 8190;

    Box(AABB rect, float radius, int segments, const glm::vec4& colour);
    Box(AABB rect, const std::array<float, 4>& radii, const std::array<int, 4>& segments, const glm::vec4& colour);

    void setColor(const glm::vec4& value);
    const glm::vec4& getColor() const { return colour; }
    void setInset(float value);
    float getInset() const { return inset; }
    void setRect(const AABB& value);
    const AABB& getRect() const { return rect; }
    bool isDirty() const { return dirty; }

    void prepare() override;
    AABB getLocalBoundsAABB() const override;
    AABB getGlobalBoundsAABB() const override { return getLocalBoundsAABB(); }
    void onElementBoundsChanged(const AABB& box) override { setRect(box); }

    std::uint64_t getContentVersion() const override;
    void applyAnimationDerived(const Animation::KeyFrame& frame) override;
    void refreshVertexColorsWithEffectiveOpacity() override;
    glm::vec4 getBaseColour() const override { return colour; }

private:
    void rebuild();

    AABB rect;
    std::array<float, 4> radii{};
    std::array<std::int32_t, 4> segments{};
    glm::vec4 colour;
    bool dirty = true;
    float inset = 0.0f;
    std::uint64_t contentVersion = 0;
};

}  // namespace Orvek
