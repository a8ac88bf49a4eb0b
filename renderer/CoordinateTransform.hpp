#pragma once
// Logical coordinates (origin top left, y down, one unit per logical pixel) to Vulkan's
// normalised device coordinates and back.
//
// Threads: pure functions.
#include <glm/mat4x4.hpp>

#include "core/Point.hpp"

namespace Orvek::CoordinateTransform {

glm::mat4 createLogicalToNDCTransform(float width, float height);
Point logicalToNDC(const Point& point, float width, float height);
Point ndcToLogical(const Point& point, float width, float height);

}  // namespace Orvek::CoordinateTransform
