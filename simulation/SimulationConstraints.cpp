// Constraints: a physics joint between the bodies of two active entities, with the anchors
// and reference angle taken from how the bodies stand when none are given.
#include <cmath>

#include "simulation/ConstraintDescription.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {
namespace {

using namespace Physics;
using Kind = ConstraintDescription::Kind;

// Turns a script's constraint description into a Box2D joint and answers with its constraint id or
// an error message. createConstraint checks the entities, bodies and axis first, then hands over
// to the maker for the kind. Each maker starts from the library's default definition, fills in
// bodies and anchors, overrides what the description gives, and passes the result to the
// Simulation, which creates and registers the joint. Makers rely on those checks and do not repeat
// them.
b2Vec2 vec(const Point& p) { return {p.x, p.y}; }

float bodyAngle(b2BodyId body) {
    const b2Rot rotation = b2Body_GetRotation(body);
    return b2Atan2(rotation.s, rotation.c);
}

// The pieces every kind but distance shares: one world anchor (body A's centre of mass by
// default) and the reference angle as the bodies stand now unless the script gave one.
struct AnchorFrame {
    b2Vec2 localAnchorA;
    b2Vec2 localAnchorB;
    float referenceAngle;
};

// Both local anchors come from one world point, so the joint starts without pulling the bodies
// together. With unrotated bodies at (1, 0) and (6, 0) and an anchor at (4, 0), they are (3, 0)
// and (-2, 0).
AnchorFrame anchorFrame(const ConstraintDescription& def, b2BodyId a, b2BodyId b) {
    const b2Vec2 world = def.anchor ? vec(*def.anchor) : b2Body_GetWorldCenterOfMass(a);
    // The default is B's angle minus A's, so the present pose counts as angle zero: A at 0.5 and B
    // at 0.75 give 0.25. Swapping the operands would make the joint turn the bodies on creation.
    const float reference = def.referenceAngle ? *def.referenceAngle : bodyAngle(b) - bodyAngle(a);
    return {b2Body_GetLocalPoint(a, world), b2Body_GetLocalPoint(b, world), reference};
}

// A template because the Box2D joint definitions are separate structs that share field names but
// no base type.
template <typename JointDef>
void setBodies(JointDef& joint, const ConstraintDescription& def, b2BodyId a, b2BodyId b) {
    joint.bodyIdA = a;
    joint.bodyIdB = b;
    joint.collideConnected = def.collideConnected;
}

// Bodies plus the shared anchor frame, for weld, prismatic and revolute joints.
template <typename JointDef>
void setBodiesAndFrame(JointDef& joint, const ConstraintDescription& def, b2BodyId a, b2BodyId b) {
    setBodies(joint, def, a, b);
    const AnchorFrame frame = anchorFrame(def, a, b);
    joint.localAnchorA = frame.localAnchorA;
    joint.localAnchorB = frame.localAnchorB;
    joint.referenceAngle = frame.referenceAngle;
}

// An absent value leaves the library's default in place, so the target must already hold one.
template <typename T>
void copyIfPresent(const std::optional<T>& from, T& to) {
    if (from) to = *from;
}

std::optional<std::uint32_t> createDistance(Simulation& simulation, const ConstraintDescription& def, b2BodyId a,
                                            b2BodyId b) {
    b2DistanceJointDef joint = b2DefaultDistanceJointDef();
    setBodies(joint, def, a, b);
    // Each end has its own anchor here. The world positions are kept because the default length
    // below is measured between them.
    const b2Vec2 worldA = def.anchorA ? vec(*def.anchorA) : b2Body_GetWorldCenterOfMass(a);
    const b2Vec2 worldB = def.anchorB ? vec(*def.anchorB) : b2Body_GetWorldCenterOfMass(b);
    joint.localAnchorA = b2Body_GetLocalPoint(a, worldA);
    joint.localAnchorB = b2Body_GetLocalPoint(b, worldB);
    // Defaults to the present distance, so the joint starts at rest: anchors 3 apart in x and 4 in
    // y give length 5.
    joint.length = def.length ? *def.length : std::hypot(worldB.x - worldA.x, worldB.y - worldA.y);
    // Limits a script names are meant to hold; left off, the two values would be dropped
    // without a word.
    if (def.minLength || def.maxLength) joint.enableLimit = true;
    copyIfPresent(def.minLength, joint.minLength);
    copyIfPresent(def.maxLength, joint.maxLength);
    // Either stiffness or damping alone turns the spring on; the one not given keeps its default.
    // Stiffness is used directly as a frequency in hertz.
    if (def.stiffness) {
        joint.enableSpring = true;
        joint.hertz = *def.stiffness;
    }
    if (def.damping) {
        joint.enableSpring = true;
        joint.dampingRatio = *def.damping;
    }
    return simulation.createDistanceJoint(joint);
}

std::optional<std::uint32_t> createWeld(Simulation& simulation, const ConstraintDescription& def, b2BodyId a,
                                        b2BodyId b) {
    b2WeldJointDef joint = b2DefaultWeldJointDef();
    setBodiesAndFrame(joint, def, a, b);
    // One value drives both the linear and the angular spring, so a weld cannot be made soft in
    // only one of them.
    if (def.stiffness) joint.linearHertz = joint.angularHertz = *def.stiffness;
    if (def.damping) joint.linearDampingRatio = joint.angularDampingRatio = *def.damping;
    return simulation.createWeldJoint(joint);
}

std::optional<std::uint32_t> createPrismatic(Simulation& simulation, const ConstraintDescription& def, b2BodyId a,
                                             b2BodyId b) {
    b2PrismaticJointDef joint = b2DefaultPrismaticJointDef();
    setBodiesAndFrame(joint, def, a, b);
    b2Vec2 axis{1.0f, 0.0f};
    if (def.axis) {
        // createConstraint has already refused an axis of nearly zero length, so the division
        // below is defined. An axis of (3, 4) has squared length 25 and becomes (0.6, 0.8).
        const float lengthSquared = def.axis->x * def.axis->x + def.axis->y * def.axis->y;
        const float length = std::sqrt(lengthSquared);
        axis = {def.axis->x / length, def.axis->y / length};
    }
    // The axis is given in world coordinates but stored in A's frame, so it turns with A
    // afterwards. With A turned by a quarter turn anticlockwise, world (1, 0) is stored as (0,
    // -1).
    joint.localAxisA = b2Body_GetLocalVector(a, axis);
    // Unlike the distance joint, naming a translation bound does not switch the limit on; that
    // takes enableLimit. The motor likewise depends on enableMotor.
    copyIfPresent(def.enableLimit, joint.enableLimit);
    copyIfPresent(def.lowerTranslation, joint.lowerTranslation);
    copyIfPresent(def.upperTranslation, joint.upperTranslation);
    copyIfPresent(def.enableMotor, joint.enableMotor);
    copyIfPresent(def.motorSpeed, joint.motorSpeed);
    copyIfPresent(def.maxMotorForce, joint.maxMotorForce);
    return simulation.createPrismaticJoint(joint);
}

std::optional<std::uint32_t> createRevolute(Simulation& simulation, const ConstraintDescription& def, b2BodyId a,
                                            b2BodyId b) {
    b2RevoluteJointDef joint = b2DefaultRevoluteJointDef();
    setBodiesAndFrame(joint, def, a, b);
    // As with the prismatic joint, the angle bounds and motor values are copied independently of
    // their switches.
    copyIfPresent(def.enableLimit, joint.enableLimit);
    copyIfPresent(def.lowerAngle, joint.lowerAngle);
    copyIfPresent(def.upperAngle, joint.upperAngle);
    copyIfPresent(def.enableMotor, joint.enableMotor);
    copyIfPresent(def.motorSpeed, joint.motorSpeed);
    copyIfPresent(def.maxMotorTorque, joint.maxMotorTorque);
    return simulation.createRevoluteJoint(joint);
}

}  // namespace

ConstraintResult createConstraint(Simulation& simulation, const ConstraintDescription& def) {
    // A missing entity becomes id 0, which the pool never hands out, so it is answered as
    // inactive.
    const auto idA = static_cast<std::uint32_t>(def.entityA.value_or(0));
    const auto idB = static_cast<std::uint32_t>(def.entityB.value_or(0));
    // This must come first: getEntity gives null for an inactive id, and both pointers are used
    // below without another check.
    if (!simulation.isEntityActive(idA) || !simulation.isEntityActive(idB)) return {0, ConstraintEntitiesInactive};
    const Game::Entity* a = simulation.getEntity(idA);
    const Game::Entity* b = simulation.getEntity(idB);
    if (!a->hasValidBody() || !b->hasValidBody()) return {0, ConstraintBodiesRequired};
    // Comparing bodies also catches a description that names the same entity twice.
    if (a->body == b->body) return {0, ConstraintSameBody};
    // The limit is on the squared length, so axes shorter than about 0.0003 are refused. Only
    // prismatic joints use the axis; other kinds ignore it.
    if (def.kind == ConstraintDescription::Kind::Prismatic && def.axis &&
        def.axis->x * def.axis->x + def.axis->y * def.axis->y <= 1e-7f) {
        return {0, ConstraintZeroAxis};
    }

    std::optional<std::uint32_t> id;
    // The physics layer throws for numbers it cannot take (an infinite anchor, say); the
    // joint makers below already turn that into "no joint", this covers the body reads.
    try {
        switch (def.kind) {
            case Kind::Distance: id = createDistance(simulation, def, a->body, b->body); break;
            case Kind::Weld: id = createWeld(simulation, def, a->body, b->body); break;
            case Kind::Prismatic: id = createPrismatic(simulation, def, a->body, b->body); break;
            case Kind::Revolute: id = createRevolute(simulation, def, a->body, b->body); break;
            default: return {0, ConstraintTypeUnsupported};
        }
    } catch (const Physics::PhysicsError&) {
        return {0, ConstraintCreateFailed};
    }
    // The Simulation answers empty when the world is invalid or the library refuses the
    // definition, so this failure arrives without an exception.
    if (!id) return {0, ConstraintCreateFailed};
    // Registered ids start at 1, so an id of 0 in the result always means failure, and the empty
    // message goes with success.
    return {*id, {}};
}

}  // namespace Velmoradin
