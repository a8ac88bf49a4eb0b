/*
 * Maps x and y linearly between 0..width, 0..height and -1..1; the two functions towards device
 * coordinates divide by the sizes, so neither may be zero.
 */
#include "renderer/CoordinateTransform.hpp"

namespace Orvek::CoordinateTransform {

glm::mat4 createLogicalToNDCTransform(float width, float height) {
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(2.0f / width, 0.0f, 0.0f, 0.0f);
    m[1] = glm::vec4(0.0f, 2.0f / height, 0.0f, 0.0f);
    m[2] = glm::vec4(0.0f, 0.0f, 1.0f, 0.0f);
    m[3] = glm::vec4(-1.0f, -1.0f, 0.0f, 1.0f);
    return m;
}

// At 800 x 600, (200, 300) gives (-0.5, 0).
Point logicalToNDC(const Point& point, float width, float height) {
    return Point((point.x / width) * 2.0f - 1.0f, (point.y / height) * 2.0f - 1.0f);
}

Point ndcToLogical(const Point& point, float width, float height) {
    return Point((point.x + 1.0f) * width * 0.5f, (point.y + 1.0f) * height * 0.5f);
}

}  // namespace Orvek::CoordinateTransform
