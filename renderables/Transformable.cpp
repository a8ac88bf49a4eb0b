#include "renderables/Transformable.hpp"

#include <cmath>
#include <glm/matrix.hpp>

namespace vk {

Transformable::Transformable() {
    origin.validate();
    position.validate();
    scaleFactors.validate();
}

void Transformable::setPosition(float x, float y) {
    position.x = x;
    position.y = y;
    markDirty();
}

void Transformable::setRotation(Angle angle) {
    rotation = angle;
    markDirty();
}

void Transformable::setScale(float x, float y) {
    scaleFactors.x = x;
    scaleFactors.y = y;
    markDirty();
}

void Transformable::setOrigin(float x, float y) {
    origin.x = x;
    origin.y = y;
    markDirty();
}

void Transformable::rotate(Angle delta) {
    Angle next(rotation.radians + static_cast<double>(static_cast<float>(delta.radians)));
    next.valid = 1;
    setRotation(next);
}

const glm::mat4& Transformable::getTransform() const {
    if (transformDirty) {
        const float a = static_cast<float>(rotation.radians);
        const float s = std::sin(a);
        const float c = std::cos(a);
        const float sx = scaleFactors.x;
        const float sy = scaleFactors.y;
        const float ox = origin.x;
        const float oy = origin.y;
        transform[0] = glm::vec4(c * sx, s * sy, 0.0f, 0.0f);
        transform[1] = glm::vec4(-s * sx, c * sy, 0.0f, 0.0f);
        transform[2] = glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
        transform[3] = glm::vec4(position.x + ox - (c * sx * ox - s * sx * oy),
                                 position.y + oy - (s * sy * ox + c * sy * oy), 0.0f, 1.0f);
        transformDirty = false;
    }
    return transform;
}

const glm::mat4& Transformable::getInverseTransform() const {
    if (inverseDirty) {
        inverseTransform = glm::inverse(getTransform());
        inverseDirty = false;
    }
    return inverseTransform;
}

}  // namespace vk
