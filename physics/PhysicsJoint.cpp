// Distance, weld, prismatic and revolute joints, mapped onto 2.4.1's joints.
#include "physics/WorldState.hpp"

#include <algorithm>
#include <cmath>

namespace Velmoradin::Physics {

using namespace Velmoradin::PhysicsInternal;

namespace {

constexpr float kPi = 3.14159265359f;

struct JointBodies {
    World& world;
    ::b2Body* a;
    ::b2Body* b;
};

JointBodies jointBodies(b2WorldId worldId, b2BodyId bodyIdA, b2BodyId bodyIdB)
{
    World& world = requireWorld(worldId);
    auto a = requireBody(bodyIdA);
    auto b = requireBody(bodyIdB);
    if (&a.world != &world || &b.world != &world) fail(kErrorJointWorld);
    if (a.index == b.index) fail(kErrorSameBody);
    world.requireUnlocked();
    return {world, a.slot.body, b.slot.body};
}

template <typename Def>
void requireAnchors(const Def* def)
{
    requireArgument(def, "joint definition");
    requireFinite(def->localAnchorA, "local anchor A");
    requireFinite(def->localAnchorB, "local anchor B");
}

b2JointId registerJoint(World& world, ::b2JointDef& jd, b2JointType type, void* userData)
{
    const std::int32_t index = world.joints.allocate();
    jd.userData.pointer = static_cast<std::uintptr_t>(index);
    JointSlot& slot = world.joints[index];
    slot.joint = world.box2d.CreateJoint(&jd);
    slot.type = type;
    slot.userData = userData;
    return world.jointId(index);
}

}  // namespace

b2JointId b2CreateDistanceJoint(b2WorldId worldId, const b2DistanceJointDef* def)
{
    requireAnchors(def);
    requireFinite(def->length, "length");
    requireNonNegative(def->hertz, "hertz");
    requireNonNegative(def->dampingRatio, "damping ratio");
    requireFinite(def->minLength, "minimum length");
    requireFinite(def->maxLength, "maximum length");
    JointBodies bodies = jointBodies(worldId, def->bodyIdA, def->bodyIdB);

    ::b2DistanceJointDef jd;
    jd.bodyA = bodies.a;
    jd.bodyB = bodies.b;
    jd.localAnchorA = toB2(def->localAnchorA);
    jd.localAnchorB = toB2(def->localAnchorB);
    jd.collideConnected = def->collideConnected;
    jd.length = std::clamp(def->length, b2_linearSlop, B2_HUGE);
    if (!def->enableSpring) {
        // 2.4.1 holds the length rigidly only when both limits equal it.
        jd.minLength = jd.maxLength = jd.length;
    } else {
        const float lower = def->enableLimit ? std::clamp(def->minLength, b2_linearSlop, B2_HUGE) : b2_linearSlop;
        const float upper = def->enableLimit ? std::clamp(def->maxLength, lower, B2_HUGE) : B2_HUGE;
        jd.minLength = lower;
        // Equal limits would make 2.4.1 rigid; a spring keeps a sliver of room.
        jd.maxLength = std::max(upper, lower + b2_linearSlop);
        if (def->hertz > 0.0f) {
            ::b2LinearStiffness(jd.stiffness, jd.damping, def->hertz, def->dampingRatio, bodies.a, bodies.b);
        }
    }
    return registerJoint(bodies.world, jd, b2_distanceJoint, def->userData);
}

b2JointId b2CreateWeldJoint(b2WorldId worldId, const b2WeldJointDef* def)
{
    requireAnchors(def);
    requireFinite(def->referenceAngle, "reference angle");
    requireNonNegative(def->linearHertz, "linear hertz");
    requireNonNegative(def->angularHertz, "angular hertz");
    requireNonNegative(def->linearDampingRatio, "linear damping ratio");
    requireNonNegative(def->angularDampingRatio, "angular damping ratio");
    JointBodies bodies = jointBodies(worldId, def->bodyIdA, def->bodyIdB);

    ::b2WeldJointDef jd;
    jd.bodyA = bodies.a;
    jd.bodyB = bodies.b;
    jd.localAnchorA = toB2(def->localAnchorA);
    jd.localAnchorB = toB2(def->localAnchorB);
    jd.referenceAngle = def->referenceAngle;
    jd.collideConnected = def->collideConnected;
    // 2.4.1 can soften only the angle; the linear part stays rigid.
    if (def->angularHertz > 0.0f) {
        ::b2AngularStiffness(jd.stiffness, jd.damping, def->angularHertz, def->angularDampingRatio, bodies.a, bodies.b);
    }
    return registerJoint(bodies.world, jd, b2_weldJoint, def->userData);
}

b2JointId b2CreatePrismaticJoint(b2WorldId worldId, const b2PrismaticJointDef* def)
{
    requireAnchors(def);
    requireFinite(def->localAxisA, "local axis");
    requireFinite(def->referenceAngle, "reference angle");
    requireFinite(def->lowerTranslation, "lower translation");
    requireFinite(def->upperTranslation, "upper translation");
    requireNonNegative(def->maxMotorForce, "maximum motor force");
    requireFinite(def->motorSpeed, "motor speed");
    if (lengthSquared(def->localAxisA) <= 1e-12f) fail(kErrorZeroAxis);
    JointBodies bodies = jointBodies(worldId, def->bodyIdA, def->bodyIdB);

    ::b2PrismaticJointDef jd;
    jd.bodyA = bodies.a;
    jd.bodyB = bodies.b;
    jd.localAnchorA = toB2(def->localAnchorA);
    jd.localAnchorB = toB2(def->localAnchorB);
    jd.localAxisA = toB2(def->localAxisA);
    jd.localAxisA.Normalize();
    jd.referenceAngle = def->referenceAngle;
    jd.enableLimit = def->enableLimit;
    jd.lowerTranslation = std::min(def->lowerTranslation, def->upperTranslation);
    jd.upperTranslation = std::max(def->lowerTranslation, def->upperTranslation);
    jd.enableMotor = def->enableMotor;
    jd.maxMotorForce = def->maxMotorForce;
    jd.motorSpeed = def->motorSpeed;
    jd.collideConnected = def->collideConnected;
    return registerJoint(bodies.world, jd, b2_prismaticJoint, def->userData);
}

b2JointId b2CreateRevoluteJoint(b2WorldId worldId, const b2RevoluteJointDef* def)
{
    requireAnchors(def);
    requireFinite(def->referenceAngle, "reference angle");
    requireFinite(def->lowerAngle, "lower angle");
    requireFinite(def->upperAngle, "upper angle");
    requireNonNegative(def->maxMotorTorque, "maximum motor torque");
    requireFinite(def->motorSpeed, "motor speed");
    JointBodies bodies = jointBodies(worldId, def->bodyIdA, def->bodyIdB);

    ::b2RevoluteJointDef jd;
    jd.bodyA = bodies.a;
    jd.bodyB = bodies.b;
    jd.localAnchorA = toB2(def->localAnchorA);
    jd.localAnchorB = toB2(def->localAnchorB);
    jd.referenceAngle = def->referenceAngle;
    jd.enableLimit = def->enableLimit;
    jd.lowerAngle = std::clamp(std::min(def->lowerAngle, def->upperAngle), -kPi, kPi);
    jd.upperAngle = std::clamp(std::max(def->lowerAngle, def->upperAngle), -kPi, kPi);
    jd.enableMotor = def->enableMotor;
    jd.maxMotorTorque = def->maxMotorTorque;
    jd.motorSpeed = def->motorSpeed;
    jd.collideConnected = def->collideConnected;
    return registerJoint(bodies.world, jd, b2_revoluteJoint, def->userData);
}

void b2DestroyJoint(b2JointId jointId)
{
    auto found = requireJoint(jointId);
    found.world.requireUnlocked();
    found.world.box2d.DestroyJoint(found.slot.joint);
    found.world.joints.release(found.index);
}

bool b2Joint_IsValid(b2JointId id) { return findJoint(id) != nullptr; }

b2JointType b2Joint_GetType(b2JointId id) { return requireJoint(id).slot.type; }

b2BodyId b2Joint_GetBodyA(b2JointId id)
{
    auto found = requireJoint(id);
    return found.world.bodyId(World::slotOf(found.slot.joint->GetBodyA()));
}

b2BodyId b2Joint_GetBodyB(b2JointId id)
{
    auto found = requireJoint(id);
    return found.world.bodyId(World::slotOf(found.slot.joint->GetBodyB()));
}

void b2Joint_SetUserData(b2JointId id, void* userData) { requireJoint(id).slot.userData = userData; }

void* b2Joint_GetUserData(b2JointId id) { return requireJoint(id).slot.userData; }

}  // namespace Velmoradin::Physics
