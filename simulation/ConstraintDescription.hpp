#pragma once
// A constraint (a physics joint between the bodies of two entities) as scripts and plug-ins
// describe it, and its making between steps.
#include <cstdint>
#include <optional>
#include <string>

#include "core/Point.hpp"

namespace Velmoradin {

inline constexpr const char* ConstraintTypeUnsupported = "Unsupported constraint type";
inline constexpr const char* ConstraintEntitiesInactive = "One or both entities are not active";
inline constexpr const char* ConstraintBodiesRequired = "Both entities must have physics bodies";
inline constexpr const char* ConstraintSameBody = "Cannot create a constraint between the same body";
inline constexpr const char* ConstraintZeroAxis = "Prismatic constraint axis must be non-zero";
inline constexpr const char* ConstraintCreateFailed = "Failed to create constraint";

// Every optional member is empty when its key was absent. Angles in radians.
struct ConstraintDescription {
    enum class Kind : std::uint8_t { None = 0, Distance = 1, Weld = 2, Prismatic = 3, Revolute = 4 };

    Kind kind = Kind::None;
    std::optional<std::int32_t> entityA;
    std::optional<std::int32_t> entityB;
    bool collideConnected = false;
    std::optional<Point> anchor;   // weld, prismatic, revolute
    std::optional<Point> anchorA;  // distance
    std::optional<Point> anchorB;  // distance
    std::optional<Point> axis;     // prismatic; (1, 0) when absent
    std::optional<float> length;
    std::optional<float> minLength;
    std::optional<float> maxLength;
    std::optional<float> stiffness;
    std::optional<float> damping;
    std::optional<float> referenceAngle;
    std::optional<bool> enableLimit;
    std::optional<float> lowerAngle;
    std::optional<float> upperAngle;
    std::optional<bool> enableMotor;
    std::optional<float> motorSpeed;
    std::optional<float> maxMotorTorque;
    std::optional<float> lowerTranslation;
    std::optional<float> upperTranslation;
    std::optional<float> maxMotorForce;
};

struct ConstraintResult {
    std::uint32_t id = 0;  // 0 on failure
    std::string error;
};

class Simulation;

// Checks the two entities and makes the joint; on failure the result carries the error and
// nothing in the world has changed.
ConstraintResult createConstraint(Simulation& simulation, const ConstraintDescription& description);

}  // namespace Velmoradin
