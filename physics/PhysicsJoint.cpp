// Distance, weld, prismatic and revolute joints, mapped onto 2.4.1's joints.
#include "physics/WorldState.hpp"

#include <algorithm>
#include <cmath>

namespace Velmoradin::PhysicsInternal {
namespace {

// Beyond this a spring's terms overflow the solver: it multiplies the stiffness by the
// step and by the length error (up to a few kMaxCoordinate), and that product must stay
// a float. A spring this stiff is rigid for all purposes, so it is held rigid.
constexpr double kMaxSpringTerm = 1.0e30;
// Turns hertz into radians per second.
constexpr double kTwoPi = 6.283185307179586;

// The mass (or inertia) a spring between two bodies moves: both when both have one.
double combined(double a, double b)
{
    // The reduced mass: 2 and 6 give 12 / 8 = 1.5.
    if (a > 0.0 && b > 0.0) return a * b / (a + b);
    // With one side at zero, as for a static body, the spring moves only the other. With both at
    // zero the result is zero, and so is the stiffness.
    return a > 0.0 ? a : b;
}

}  // namespace

// Derives stiffness and damping from the slot's hertz and damping ratio. A combined mass of 1 at 1
// hertz and ratio 0.5 gives a stiffness of about 39.5 and a damping of about 6.28. The values fit
// only the masses at the time of the call, so it must run again when those change. A type other
// than weld is treated as a distance joint, whose three lengths must already be in the slot.
void applySpring(World& world, JointSlot& slot)
{
    ::b2Body* a = slot.joint->GetBodyA();
    ::b2Body* b = slot.joint->GetBodyB();
    const bool angular = slot.type == v3::b2_weldJoint;
    // A weld spring resists turning, so it needs the inertia about each centre of mass; 2.4.1's
    // GetInertia is about the body origin.
    const double mass = angular ? combined(centroidalInertia(world.bodies[World::slotOf(a)]),
                                      centroidalInertia(world.bodies[World::slotOf(b)]))
                                : combined(a->GetMass(), b->GetMass());
    const double omega = kTwoPi * slot.hertz;
    const double stiffness = mass * omega * omega;
    const double damping = 2.0 * mass * slot.dampingRatio * omega;
    // Negated so that a NaN would count as rigid too.
    const bool rigid = !(stiffness <= kMaxSpringTerm && damping <= kMaxSpringTerm);
    // Zero stiffness makes 2.4.1's weld joint hold its angle rigidly. A distance joint needs equal
    // limits for that, which are set further down.
    const float k = rigid ? 0.0f : static_cast<float>(stiffness);
    const float d = rigid ? 0.0f : static_cast<float>(damping);
    if (angular) {
        auto* weld = static_cast<::b2WeldJoint*>(slot.joint);
        weld->SetStiffness(k);
        weld->SetDamping(d);
        return;
    }
    auto* distance = static_cast<::b2DistanceJoint*>(slot.joint);
    distance->SetStiffness(k);
    distance->SetDamping(d);
    // 2.4.1 clamps each limit against the other: open the upper one first.
    distance->SetMaxLength(v3::B2_HUGE);
    // Going from a rigid length of 5 to limits 6 and 8 shows the order: had the upper limit still
    // been 5, this 6 would have been cut to 5.
    distance->SetMinLength(rigid ? slot.length : slot.minLength);
    distance->SetMaxLength(rigid ? slot.length : slot.maxLength);
}

}  // namespace Velmoradin::PhysicsInternal

namespace Velmoradin::Physics {

using namespace Velmoradin::PhysicsInternal;

namespace {

constexpr float kPi = 3.14159265359f;

// The outcome of jointBodies. It owns nothing and is meant for use within the create call that
// asked for it.
struct JointBodies {
    World& world;
    ::b2Body* a;
    ::b2Body* b;
};

// Resolves the ids and makes the checks common to all four joint kinds. It runs before
// registerJoint, so a refused definition leaves no slot behind.
JointBodies jointBodies(b2WorldId worldId, b2BodyId bodyIdA, b2BodyId bodyIdB)
{
    World& world = requireWorld(worldId);
    auto a = requireBody(bodyIdA);
    auto b = requireBody(bodyIdB);
    if (&a.world != &world || &b.world != &world) fail(kErrorJointWorld);
    // Comparing indices is enough, because both bodies are known to be in the same world by now.
    if (a.index == b.index) fail(kErrorSameBody);
    world.requireUnlocked();
    return {world, a.slot.body, b.slot.body};
}

template <typename Def>
void requireAnchors(const Def* def)
{
    // Comes first, since the lines below and the callers' own checks read through the pointer.
    requireArgument(def, "joint definition");
    requireCoordinate(def->localAnchorA, "local anchor A");
    requireCoordinate(def->localAnchorB, "local anchor B");
}

// Creates the solver joint and fills the slot that describes it. The caller's definition is
// changed on the way: its user data receives the slot index, while the user's own pointer is kept
// in the slot.
std::int32_t registerJoint(World& world, ::b2JointDef& jd, b2JointType type, void* userData)
{
    const std::int32_t index = world.joints.allocate();
    // Must be set before CreateJoint, which copies the user data out of the definition.
    jd.userData.pointer = static_cast<std::uintptr_t>(index);
    JointSlot& slot = world.joints[index];
    slot.joint = world.box2d.CreateJoint(&jd);
    slot.type = type;
    slot.userData = userData;
    world.bodiesChanged();
    return index;
}

// Keeps what a spring is made from and sets its stiffness for the masses as they are.
void makeSpring(World& world, std::int32_t index, float hertz, float dampingRatio)
{
    JointSlot& slot = world.joints[index];
    slot.spring = true;
    slot.hertz = hertz;
    slot.dampingRatio = dampingRatio;
    // Comes last, as applySpring reads the values just stored.
    applySpring(world, slot);
}

}  // namespace

// Three behaviours come out of one solver joint: rigid without a spring, springy with a positive
// hertz, and free to move between its limits when the spring is enabled with a hertz of zero. All
// values are checked before the world is touched.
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
    // A zero or negative length becomes b2_linearSlop.
    jd.length = std::clamp(def->length, b2_linearSlop, B2_HUGE);
    if (!def->enableSpring) {
        // 2.4.1 holds the length rigidly only when both limits equal it.
        jd.minLength = jd.maxLength = jd.length;
    } else {
        // Limits count only together with a spring. Crossed ones are accepted: a minimum of 5 and
        // a maximum of 3 give 5 for both, and the line below then adds the slop to the upper one.
        const float lower = def->enableLimit ? std::clamp(def->minLength, b2_linearSlop, B2_HUGE) : b2_linearSlop;
        const float upper = def->enableLimit ? std::clamp(def->maxLength, lower, B2_HUGE) : B2_HUGE;
        jd.minLength = lower;
        // Equal limits would make 2.4.1 rigid; a spring keeps a sliver of room.
        jd.maxLength = std::max(upper, lower + b2_linearSlop);
    }
    const std::int32_t index = registerJoint(bodies.world, jd, b2_distanceJoint, def->userData);
    if (def->enableSpring && def->hertz > 0.0f) {
        JointSlot& slot = bodies.world.joints[index];
        // Stores the clamped lengths, not the caller's, and does so before makeSpring, because
        // applySpring sets the joint's limits from them.
        slot.length = jd.length;
        slot.minLength = jd.minLength;
        slot.maxLength = jd.maxLength;
        makeSpring(bodies.world, index, def->hertz, def->dampingRatio);
    }
    return bodies.world.jointId(index);
}

// The linear hertz and damping ratio are checked but have no further effect. An angular hertz of
// zero leaves the stiffness at 2.4.1's default of zero, which welds the angle rigidly.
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
    const std::int32_t index = registerJoint(bodies.world, jd, b2_weldJoint, def->userData);
    // 2.4.1 can soften only the angle; the linear part stays rigid.
    if (def->angularHertz > 0.0f) makeSpring(bodies.world, index, def->angularHertz, def->angularDampingRatio);
    return bodies.world.jointId(index);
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
    // Compares squared lengths, so the limit is a length of 1e-6. That is above b2_epsilon, below
    // which Normalize would leave the axis as it is.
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
    // Accepts the limits in either order, since 2.4.1 expects lower not to exceed upper: 3 and -1
    // become -1 and 3.
    jd.lowerTranslation = std::min(def->lowerTranslation, def->upperTranslation);
    jd.upperTranslation = std::max(def->lowerTranslation, def->upperTranslation);
    jd.enableMotor = def->enableMotor;
    jd.maxMotorForce = def->maxMotorForce;
    jd.motorSpeed = def->motorSpeed;
    jd.collideConnected = def->collideConnected;
    return bodies.world.jointId(registerJoint(bodies.world, jd, b2_prismaticJoint, def->userData));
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
    // Sorting before clamping keeps the pair in order: 4 and -1 become -1 and pi. If both lie
    // beyond pi, both end at pi and the range shrinks to a single angle.
    jd.lowerAngle = std::clamp(std::min(def->lowerAngle, def->upperAngle), -kPi, kPi);
    jd.upperAngle = std::clamp(std::max(def->lowerAngle, def->upperAngle), -kPi, kPi);
    jd.enableMotor = def->enableMotor;
    jd.maxMotorTorque = def->maxMotorTorque;
    jd.motorSpeed = def->motorSpeed;
    jd.collideConnected = def->collideConnected;
    return bodies.world.jointId(registerJoint(bodies.world, jd, b2_revoluteJoint, def->userData));
}

// The solver joint goes first because its pointer is read from the slot, which is then released.
// As after creation, the world is told that its bodies changed.
void b2DestroyJoint(b2JointId jointId)
{
    auto found = requireJoint(jointId);
    found.world.requireUnlocked();
    found.world.box2d.DestroyJoint(found.slot.joint);
    found.world.joints.release(found.index);
    found.world.bodiesChanged();
}

// Asks findJoint, which answers an unknown id with null, so a stale id can be tested here without
// failing.
bool b2Joint_IsValid(b2JointId id) { return findJoint(id) != nullptr; }

b2JointType b2Joint_GetType(b2JointId id) { return requireJoint(id).slot.type; }

// Goes from the solver's body to its slot index and from there to the id. The joint keeps the
// order of its definition, so this is the body given as bodyIdA.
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

// Kept in the slot, as the solver joint's own user data already holds the slot index.
void b2Joint_SetUserData(b2JointId id, void* userData) { requireJoint(id).slot.userData = userData; }

void* b2Joint_GetUserData(b2JointId id) { return requireJoint(id).slot.userData; }

}  // namespace Velmoradin::Physics
