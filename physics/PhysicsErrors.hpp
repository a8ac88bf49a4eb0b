#pragma once
// Texts of the errors the physics layer raises (as PhysicsError). Kept together so callers
// and tests compare against the same constants.

namespace Velmoradin::Physics {

inline constexpr const char* kErrorNonFinite = "Physics input is not a finite number: ";
inline constexpr const char* kErrorNegative = "Physics input must not be negative: ";
inline constexpr const char* kErrorTooLarge = "Physics input is too large: ";
inline constexpr const char* kErrorShapeMass =
    "Physics shape would give its body a mass or rotational inertia that is not finite and positive";
inline constexpr const char* kErrorInvalidWorld = "Physics world id is not valid";
inline constexpr const char* kErrorInvalidBody = "Physics body id is not valid";
inline constexpr const char* kErrorInvalidShape = "Physics shape id is not valid";
inline constexpr const char* kErrorInvalidChain = "Physics chain id is not valid";
inline constexpr const char* kErrorInvalidJoint = "Physics joint id is not valid";
inline constexpr const char* kErrorNullArgument = "Physics argument must not be null: ";
inline constexpr const char* kErrorWorldLocked = "Physics world cannot be changed while it steps";
inline constexpr const char* kErrorBodyType = "Physics body type must be static, kinematic or dynamic";
inline constexpr const char* kErrorZeroRotation = "Physics rotation must have a non-zero length";
inline constexpr const char* kErrorWrongShapeType = "Physics shape is not of the requested type";
inline constexpr const char* kErrorBadPolygon =
    "Polygon must be convex and counter-clockwise with 3 to 8 distinct vertices";
inline constexpr const char* kErrorRoundedPolygon = "Rounded polygons are not supported";
inline constexpr const char* kErrorShortSegment = "Segment points must be further apart than the linear slop";
inline constexpr const char* kErrorBadChain =
    "Chain needs at least 4 points, consecutive ones further apart than the linear slop";
inline constexpr const char* kErrorChainSegmentDestroy = "Chain segments are destroyed with their chain";
inline constexpr const char* kErrorSameBody = "A joint needs two different bodies";
inline constexpr const char* kErrorJointWorld = "Joint bodies must belong to the joint's world";
inline constexpr const char* kErrorZeroAxis = "Joint axis must be non-zero";
inline constexpr const char* kErrorBadAABB = "Query box must not have its lower bound above its upper bound";

}  // namespace Velmoradin::Physics
