#pragma once
// `Orvek::Circle`: a filled ellipse inscribed in a rectangle, drawn as a disc or as a ring
// of a given thickness, whole or between a start and an end angle (a pie slice or an arc
// band). Flat-coloured; texture coordinates span the rectangle.
//
// Angles are normalised to degrees in [0, 360); the sweep runs from start to end in
// (0, 360], so equal angles give a full turn and an end below the start wraps. Increasing
// angles turn clockwise on the y-down screen and 0° points along +x.
//
// Threads: the circle builds its front mesh in place (no hand-off), on the drawing thread.
#include <cstdint>
#include <glm/vec4.hpp>

#include "renderables/Renderable.hpp"

namespace Orvek {

class Circle : public Renderable {
public:
    static constexpr std::int32_t MinResolution = 3;
    // A ring of this many segments has 65,536 vertices, the most 16-bit indices reach.
    static constexpr std::int32_t MaxResolution = 32767;

    Circle(AABB rect, const glm::vec4& colour, int resolution);

    void setColor(const glm::vec4& value);
    const glm::vec4& getColor() const { return colour; }
    void setInset(float value);
    void setStart(const Angle& value);
    void setEnd(const Angle& value);
    void setStartDegrees(float degrees) { setStart(Angle(static_cast<double>(degrees) / DegreesPerRadian)); }
    void setEndDegrees(float degrees) { setEnd(Angle(static_cast<double>(degrees) / DegreesPerRadian)); }
    void setResolution(int value);
    std::int32_t getResolution() const { return resolution; }
    void setRect(const AABB& value);
    // Builds the mesh when forced or when an input changed since the last build.
    void rebuildIfNeeded(bool force);

    void prepare() override { rebuildIfNeeded(false); }
    AABB getLocalBoundsAABB() const override { return AABB(rect.min, rect.max); }
    AABB getGlobalBoundsAABB() const override { return getLocalBoundsAABB(); }
    void onElementBoundsChanged(const AABB& box) override { setRect(box); }

    std::uint64_t getContentVersion() const override;
    void applyAnimationDerived(const Animation::KeyFrame& frame) override;
    void refreshVertexColorsWithEffectiveOpacity() override;
    glm::vec4 getBaseColour() const override { return colour; }

    // Single-precision degrees in [0, 360); angles that are not finite count as 0.
    static float normalisedDegrees(double radians);

private:
    AABB rect;
    float inset = 0.0f;
    Angle start{0.0};
    Angle end{TwoPi};
    std::int32_t resolution;
    glm::vec4 colour;
    bool dirty = true;
    AABB builtRect;
    float builtInset = -1.0f;
    Angle builtStart{-1.0};
    Angle builtEnd{-2.0};
    std::int32_t builtResolution = -1;
    std::uint64_t contentVersion = 1;
};

}  // namespace Orvek
