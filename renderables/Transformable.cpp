/*
 * Holds a placement and works out its matrix and inverse only when they are read. Each
 * single-value setter compares before it stores, since afterwards the old value is gone, and
 * passes the outcome to `markDirty`. Assignment copies the caches together with their flags, so a
 * matrix that was current for the source is not computed again.
 */
#include "renderables/Transformable.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/matrix.hpp>

namespace vk {
namespace {

// Bit for bit, so a NaN held again is no change and -0 after +0 is one.
bool differs(float a, float b) { return std::memcmp(&a, &b, sizeof a) != 0; }
bool differs(double a, double b) { return std::memcmp(&a, &b, sizeof a) != 0; }

}  // namespace

Transformable::Transformable() {
    origin.validate();
    position.validate();
    scaleFactors.validate();
}

Transformable& Transformable::operator=(const Transformable& other) {
    if (this == &other) return *this;
    // Revisions 5 and 9 give 10; the source keeps its own 9.
    const std::uint64_t next = std::max(revision, other.revision) + 1;
    origin = other.origin;
    position = other.position;
    rotation = other.rotation;
    scaleFactors = other.scaleFactors;
    transform = other.transform;
    transformDirty = other.transformDirty;
    inverseTransform = other.inverseTransform;
    inverseDirty = other.inverseDirty;
    revision = next;
    return *this;
}

void Transformable::setPosition(float x, float y) {
    const bool changed = differs(position.x, x) || differs(position.y, y);
    position.x = x;
    position.y = y;
    markDirty(changed);
}

void Transformable::setRotation(Angle angle) {
    const bool changed = differs(rotation.radians, angle.radians);
    rotation = angle;
    markDirty(changed);
}

void Transformable::setScale(float x, float y) {
    const bool changed = differs(scaleFactors.x, x) || differs(scaleFactors.y, y);
    scaleFactors.x = x;
    scaleFactors.y = y;
    markDirty(changed);
}

void Transformable::setOrigin(float x, float y) {
    const bool changed = differs(origin.x, x) || differs(origin.y, y);
    origin.x = x;
    origin.y = y;
    markDirty(changed);
}

void Transformable::rotate(Angle delta) {
    // The sum is kept in double precision and is not wrapped to one turn, so repeated calls let
    // the stored angle grow.
    Angle next(rotation.radians + static_cast<double>(static_cast<float>(delta.radians)));
    next.valid = 1;
    setRotation(next);
}

const glm::mat4& Transformable::getTransform() const {
    if (transformDirty) {
        const float a = static_cast<float>(rotation.radians);
        // Most drawables never turn: sin(±0) is the zero itself and cos(±0) is 1, exactly.
        const float s = a == 0.0f ? a : std::sin(a);
        const float c = a == 0.0f ? 1.0f : std::cos(a);
        const float sx = scaleFactors.x;
        const float sy = scaleFactors.y;
        const float ox = origin.x;
        const float oy = origin.y;
        // Each scale factor multiplies a row of the rotation, which is what puts it on the
        // parent's axes. At a quarter turn with scale (2, 1), the local y axis maps to about (-2,
        // 0): it is stretched by the x factor.
        transform[0] = glm::vec4(c * sx, s * sy, 0.0f, 0.0f);
        transform[1] = glm::vec4(-s * sx, c * sy, 0.0f, 0.0f);
        transform[2] = glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
        // Subtracting the turned and scaled origin makes the pivot land on position + origin
        // whatever the rotation and scale.
        transform[3] = glm::vec4(position.x + ox - (c * sx * ox - s * sx * oy),
                                 position.y + oy - (s * sy * ox + c * sy * oy), 0.0f, 1.0f);
        transformDirty = false;
    }
    return transform;
}

const glm::mat4& Transformable::getInverseTransform() const {
    if (inverseDirty) {
        // Going through `getTransform` refreshes a stale matrix first. The flags are separate
        // because reading the matrix alone leaves the inverse out of date.
        inverseTransform = glm::inverse(getTransform());
        inverseDirty = false;
    }
    return inverseTransform;
}

}  // namespace vk
