#pragma once
// `vk::Transformable`: the 2-D placement of a drawable (origin as pivot, position,
// rotation, scale) with its local-to-parent matrix and that matrix's inverse cached
// behind dirty flags, so that something that does not move costs a flag test per read.
//
// A local point v maps to S·R·(v − origin) + origin + position: the scale acts along the
// parent's axes after the rotation, and the z axis is negated (column 2 is (0, 0, −1, 0))
// so that the product of two transforms is +1 there again.
//
// Besides the dirty flags (which every setter raises, even for the value already held) a
// revision counts the setters that changed a value the matrix is made of, bit for bit:
// a caller holding a product of the matrix keeps it while the revision stays.
//
// Threads: no locks. The const getters write the caches, so one transformable is used on
// one thread at a time; its owner serialises access.
#include <cstdint>
#include <glm/mat4x4.hpp>

#include "core/Point.hpp"

namespace vk {

class Transformable {
public:
    Transformable();
    virtual ~Transformable() = default;
    Transformable(const Transformable&) = default;
    // Takes the other's values under a revision newer than both, so nothing kept for either
    // passes for the result.
    Transformable& operator=(const Transformable& other);

    // The setters store values as given (no validation) and mark both caches dirty.
    void setPosition(float x, float y);
    void setPosition(const Point& p) { setPosition(p.x, p.y); }
    void setRotation(Angle angle);
    void setScale(float x, float y);
    void setScale(const Point& s) { setScale(s.x, s.y); }
    void setOrigin(float x, float y);
    void setOrigin(const Point& o) { setOrigin(o.x, o.y); }

    const Point& getPosition() const { return position; }
    Angle getRotation() const { return rotation; }
    const Point& getScale() const { return scaleFactors; }
    const Point& getOrigin() const { return origin; }

    void move(float dx, float dy) { setPosition(position.x + dx, position.y + dy); }
    void move(const Point& d) { move(d.x, d.y); }
    // Adds the delta rounded to single precision.
    void rotate(Angle delta);
    void scale(float fx, float fy) { setScale(scaleFactors.x * fx, scaleFactors.y * fy); }
    void scale(const Point& f) { scale(f.x, f.y); }

    const glm::mat4& getTransform() const;
    // The general inverse, unchecked: a zero scale gives non-finite entries.
    const glm::mat4& getInverseTransform() const;

    bool isTransformDirty() const { return transformDirty; }
    bool isInverseDirty() const { return inverseDirty; }
    // Advanced by every setter that changed the matrix's inputs; never 0.
    std::uint64_t getRevision() const { return revision; }

private:
    // Raises both flags; `changed` (any input differs from what was held) advances the revision.
    void markDirty(bool changed) {
        transformDirty = true;
        inverseDirty = true;
        if (changed) ++revision;
    }

    Point origin;
    Point position;
    Angle rotation;
    Point scaleFactors{1.0f, 1.0f};
    mutable glm::mat4 transform{0.0f};
    mutable bool transformDirty = true;
    mutable glm::mat4 inverseTransform{0.0f};
    mutable bool inverseDirty = true;
    std::uint64_t revision = 1;
};

}  // namespace vk
