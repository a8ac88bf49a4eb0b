// Bodies: creation, destruction with everything attached, state, forces and points.
#include "physics/WorldState.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Velmoradin::Physics {

using namespace Velmoradin::PhysicsInternal;

namespace {

::b2Body* body(b2BodyId id) { return requireBody(id).slot.body; }

// Adds a push to what the body was given since the last step, or throws when the sums
// 2.4.1 keeps in floats, or the accelerations they give, would leave kMaxForce. Pushes
// 2.4.1 ignores (on a body that is not dynamic, or asleep and not woken) are not counted.
void addPush(const Found<BodySlot>& found, double fx, double fy, double torque, bool wake)
{
    BodySlot& slot = found.slot;
    const ::b2Body& b = *slot.body;
    if (b.GetType() != ::b2_dynamicBody || (!wake && !b.IsAwake())) return;
    std::vector<BodyPush>& pushes = found.world.pushes;
    const BodyPush given = slot.push >= 0 ? pushes[static_cast<std::size_t>(slot.push)] : BodyPush{};
    const double x = given.forceX + fx;
    const double y = given.forceY + fy;
    const double t = given.torque + torque;
    const auto within = [](double value, double scale) { return std::fabs(value) * std::max(scale, 1.0) <= kMaxForce; };
    // 2.4.1 multiplies the torque by the inverse inertia even when the rotation is fixed
    // (where that inverse is zero, which makes an infinite torque NaN).
    const double inverseInertia = b.IsFixedRotation() ? 0.0 : 1.0 / std::max<double>(centroidalInertia(slot), FLT_MIN);
    const double inverseMass = 1.0 / std::max<double>(b.GetMass(), FLT_MIN);
    if (!within(x, inverseMass) || !within(y, inverseMass)) fail(kErrorTooLarge, "force");
    if (!within(t, inverseInertia)) fail(kErrorTooLarge, "torque");
    if (slot.push < 0) {
        pushes.push_back({found.index});
        slot.push = static_cast<std::int32_t>(pushes.size() - 1);
    }
    BodyPush& sums = pushes[static_cast<std::size_t>(slot.push)];
    sums.forceX = x;
    sums.forceY = y;
    sums.torque = t;
}

}  // namespace

b2BodyId b2CreateBody(b2WorldId worldId, const b2BodyDef* def)
{
    World& world = requireWorld(worldId);
    requireArgument(def, "body definition");
    if (def->type < b2_staticBody || def->type > b2_dynamicBody) fail(kErrorBodyType);
    requireCoordinate(def->position, "body position");
    const b2Rot rotation = requireRotation(def->rotation, "body rotation");
    requireSpeed(def->linearVelocity, "linear velocity");
    requireSpeed(def->angularVelocity, "angular velocity");
    requireNonNegative(def->linearDamping, "linear damping");
    requireNonNegative(def->angularDamping, "angular damping");
    requireFinite(def->gravityScale, "gravity scale");
    world.requireUnlocked();

    ::b2BodyDef bd;
    bd.type = static_cast<::b2BodyType>(def->type);  // same numbering
    bd.position = toB2(def->position);
    bd.angle = std::atan2(rotation.s, rotation.c);
    bd.linearVelocity = toB2(def->linearVelocity);
    bd.angularVelocity = def->angularVelocity;
    bd.linearDamping = def->linearDamping;
    bd.angularDamping = def->angularDamping;
    bd.gravityScale = def->gravityScale;
    bd.allowSleep = def->enableSleep;
    bd.awake = def->isAwake;
    bd.fixedRotation = def->fixedRotation;
    bd.bullet = def->isBullet;
    bd.enabled = def->isEnabled;

    const std::int32_t index = world.bodies.allocate();
    bd.userData.pointer = static_cast<std::uintptr_t>(index);
    ::b2Body* created = world.box2d.CreateBody(&bd);
    BodySlot& slot = world.bodies[index];
    slot.body = created;
    slot.userData = def->userData;
    slot.safePosition = bd.position;
    slot.safeAngle = bd.angle;
    world.bodiesChanged();
    return world.bodyId(index);
}

void b2DestroyBody(b2BodyId bodyId)
{
    auto found = requireBody(bodyId);
    World& world = found.world;
    world.requireUnlocked();
    ::b2Body* doomed = found.slot.body;

    // Remember what goes with the body; 2.4.1 destroys it all in one call, raising end
    // events through the listener while the slots are still alive.
    std::vector<std::int32_t> shapes;
    std::vector<std::int32_t> joints;
    for (::b2Fixture* f = doomed->GetFixtureList(); f != nullptr; f = f->GetNext()) shapes.push_back(World::slotOf(f));
    for (::b2JointEdge* e = doomed->GetJointList(); e != nullptr; e = e->next) joints.push_back(World::slotOf(e->joint));
    world.box2d.DestroyBody(doomed);

    for (const std::int32_t shape : shapes) {
        const std::int32_t chain = world.shapes[shape].chain;
        if (chain >= 0 && world.chains[chain].alive) world.chains.release(chain);
        world.releaseShape(shape);
    }
    for (const std::int32_t joint : joints) {
        if (world.joints[joint].alive) world.joints.release(joint);
    }
    world.bodies.release(found.index);
    world.bodiesChanged();  // the bodies it was jointed to may be free now
}

bool b2Body_IsValid(b2BodyId id) { return findBody(id) != nullptr; }

b2BodyType b2Body_GetType(b2BodyId id) { return static_cast<b2BodyType>(body(id)->GetType()); }

void b2Body_SetType(b2BodyId id, b2BodyType type)
{
    auto found = requireBody(id);
    if (type < b2_staticBody || type > b2_dynamicBody) fail(kErrorBodyType);
    found.world.requireUnlocked();
    if (found.slot.body->GetType() == static_cast<::b2BodyType>(type)) return;
    found.slot.body->SetType(static_cast<::b2BodyType>(type));
    found.world.bodiesChanged();
    // 2.4.1 drops the forces given so far and takes the mass afresh (none unless dynamic):
    // the springs on the body follow, as after any change of mass.
    if (found.slot.push >= 0) found.world.pushes[static_cast<std::size_t>(found.slot.push)] = {found.index};
    found.world.massChanged();
}

void b2Body_SetUserData(b2BodyId id, void* userData) { requireBody(id).slot.userData = userData; }

void* b2Body_GetUserData(b2BodyId id) { return requireBody(id).slot.userData; }

b2Vec2 b2Body_GetPosition(b2BodyId id) { return fromB2(body(id)->GetPosition()); }

b2Rot b2Body_GetRotation(b2BodyId id)
{
    const ::b2Rot& q = body(id)->GetTransform().q;
    return {q.c, q.s};
}

b2Transform b2Body_GetTransform(b2BodyId id)
{
    const ::b2Transform& xf = body(id)->GetTransform();
    return {fromB2(xf.p), {xf.q.c, xf.q.s}};
}

bool b2Body_ReadTransform(b2BodyId id, b2Transform& transform)
{
    const BodySlot* slot = findBody(id);
    if (slot == nullptr) return false;
    const ::b2Transform& xf = slot->body->GetTransform();
    transform = {fromB2(xf.p), {xf.q.c, xf.q.s}};
    return true;
}

void b2Body_SetTransform(b2BodyId id, b2Vec2 position, b2Rot rotation)
{
    auto found = requireBody(id);
    requireCoordinate(position, "body position");
    const b2Rot q = requireRotation(rotation, "body rotation");
    found.world.requireUnlocked();
    found.slot.safePosition = toB2(position);
    found.slot.safeAngle = std::atan2(q.s, q.c);
    found.slot.body->SetTransform(found.slot.safePosition, found.slot.safeAngle);
    found.slot.moved = true;
}

b2Vec2 b2Body_GetLinearVelocity(b2BodyId id) { return fromB2(body(id)->GetLinearVelocity()); }

void b2Body_SetLinearVelocity(b2BodyId id, b2Vec2 velocity)
{
    ::b2Body* b = body(id);
    requireSpeed(velocity, "linear velocity");
    b->SetLinearVelocity(toB2(velocity));
}

float b2Body_GetAngularVelocity(b2BodyId id) { return body(id)->GetAngularVelocity(); }

void b2Body_SetAngularVelocity(b2BodyId id, float velocity)
{
    ::b2Body* b = body(id);
    requireSpeed(velocity, "angular velocity");
    b->SetAngularVelocity(velocity);
}

void b2Body_ApplyForce(b2BodyId id, b2Vec2 force, b2Vec2 point, bool wake)
{
    const auto found = requireBody(id);
    BodySlot& slot = found.slot;
    requireFinite(force, "force");
    requireFinite(point, "force point");
    // 2.4.1 forms each product of the lever and the force in float: each must be finite.
    const ::b2Vec2 centre = slot.body->GetWorldCenter();
    const double leverX = static_cast<double>(point.x) - centre.x;
    const double leverY = static_cast<double>(point.y) - centre.y;
    const double along = leverX * force.y;
    const double across = leverY * force.x;
    if (std::fabs(along) > kMaxForce || std::fabs(across) > kMaxForce) fail(kErrorTooLarge, "torque");
    addPush(found, force.x, force.y, along - across, wake);
    slot.body->ApplyForce(toB2(force), toB2(point), wake);
}

void b2Body_ApplyForceToCenter(b2BodyId id, b2Vec2 force, bool wake)
{
    const auto found = requireBody(id);
    BodySlot& slot = found.slot;
    requireFinite(force, "force");
    addPush(found, force.x, force.y, 0.0, wake);
    slot.body->ApplyForceToCenter(toB2(force), wake);
}

void b2Body_ApplyTorque(b2BodyId id, float torque, bool wake)
{
    const auto found = requireBody(id);
    BodySlot& slot = found.slot;
    requireFinite(torque, "torque");
    addPush(found, 0.0, 0.0, torque, wake);
    slot.body->ApplyTorque(torque, wake);
}

float b2Body_GetMass(b2BodyId id) { return body(id)->GetMass(); }

float b2Body_GetRotationalInertia(b2BodyId id) { return centroidalInertia(requireBody(id).slot); }

b2Vec2 b2Body_GetWorldCenterOfMass(b2BodyId id) { return fromB2(body(id)->GetWorldCenter()); }

void b2Body_ApplyMassFromShapes(b2BodyId id)
{
    auto found = requireBody(id);
    found.world.requireUnlocked();
    found.slot.body->ResetMassData();
    found.world.massChanged();
}

b2Vec2 b2Body_GetWorldPoint(b2BodyId id, b2Vec2 localPoint)
{
    ::b2Body* b = body(id);
    requireFinite(localPoint, "local point");
    return fromB2(b->GetWorldPoint(toB2(localPoint)));
}

b2Vec2 b2Body_GetLocalPoint(b2BodyId id, b2Vec2 worldPoint)
{
    ::b2Body* b = body(id);
    requireFinite(worldPoint, "world point");
    return fromB2(b->GetLocalPoint(toB2(worldPoint)));
}

b2Vec2 b2Body_GetWorldVector(b2BodyId id, b2Vec2 localVector)
{
    ::b2Body* b = body(id);
    requireFinite(localVector, "local vector");
    return fromB2(b->GetWorldVector(toB2(localVector)));
}

b2Vec2 b2Body_GetLocalVector(b2BodyId id, b2Vec2 worldVector)
{
    ::b2Body* b = body(id);
    requireFinite(worldVector, "world vector");
    return fromB2(b->GetLocalVector(toB2(worldVector)));
}

bool b2Body_IsAwake(b2BodyId id) { return body(id)->IsAwake(); }

void b2Body_SetAwake(b2BodyId id, bool awake) { body(id)->SetAwake(awake); }

bool b2Body_IsEnabled(b2BodyId id) { return body(id)->IsEnabled(); }

void b2Body_Enable(b2BodyId id)
{
    auto found = requireBody(id);
    found.world.requireUnlocked();
    found.slot.body->SetEnabled(true);
}

void b2Body_Disable(b2BodyId id)
{
    auto found = requireBody(id);
    found.world.requireUnlocked();
    found.slot.body->SetEnabled(false);  // ends its contacts, raising end events
}

bool b2Body_IsBullet(b2BodyId id) { return body(id)->IsBullet(); }

void b2Body_SetBullet(b2BodyId id, bool flag) { body(id)->SetBullet(flag); }

bool b2Body_IsFixedRotation(b2BodyId id) { return body(id)->IsFixedRotation(); }

void b2Body_SetFixedRotation(b2BodyId id, bool flag)
{
    auto found = requireBody(id);
    found.world.requireUnlocked();
    found.world.bodiesChanged();
    // Shapes left after others went may give an inertia 2.4.1 cannot centre: such a body
    // stays fixed rather than trip its assertion.
    if (!flag && found.slot.body->GetType() == ::b2_dynamicBody && !holdsRotation(found.slot.mass)) return;
    found.slot.body->SetFixedRotation(flag);
}

namespace {

b2BodyType fixRotationUnlessJointed(World& world, BodySlot& slot, bool fix)
{
    ::b2Body* b = slot.body;
    const ::b2BodyType type = b->GetType();
    if (type != ::b2_dynamicBody) return static_cast<b2BodyType>(type);
    const bool flag = fix && b->GetJointList() == nullptr;
    if (flag == b->IsFixedRotation()) return b2_dynamicBody;
    world.requireUnlocked();
    if (!flag && !holdsRotation(slot.mass)) return b2_dynamicBody;
    b->SetFixedRotation(flag);
    return b2_dynamicBody;
}

}  // namespace

b2BodyType b2Body_FixRotationUnlessJointed(b2BodyId id, bool fix)
{
    auto found = requireBody(id);
    return fixRotationUnlessJointed(found.world, found.slot, fix);
}

bool b2Body_TryFixRotationUnlessJointed(b2BodyId id, bool fix, b2BodyType& type)
{
    World* world = nullptr;
    BodySlot* slot = findBody(id, &world);
    if (slot == nullptr) return false;
    type = fixRotationUnlessJointed(*world, *slot, fix);
    return true;
}

int b2Body_GetJointCount(b2BodyId id)
{
    int count = 0;
    for (::b2JointEdge* e = body(id)->GetJointList(); e != nullptr; e = e->next) ++count;
    return count;
}

int b2Body_GetJoints(b2BodyId id, b2JointId* jointArray, int capacity)
{
    auto found = requireBody(id);
    if (capacity > 0) requireArgument(jointArray, "joint array");
    int count = 0;
    for (::b2JointEdge* e = found.slot.body->GetJointList(); e != nullptr && count < capacity; e = e->next) {
        jointArray[count++] = found.world.jointId(World::slotOf(e->joint));
    }
    return count;
}

int b2Body_GetContactCapacity(b2BodyId id)
{
    int count = 0;
    for (::b2ContactEdge* e = body(id)->GetContactList(); e != nullptr; e = e->next) ++count;
    return count;
}

int b2Body_GetContactData(b2BodyId id, b2ContactData* contactData, int capacity)
{
    auto found = requireBody(id);
    if (capacity > 0) requireArgument(contactData, "contact array");
    int count = 0;
    for (::b2ContactEdge* e = found.slot.body->GetContactList(); e != nullptr && count < capacity; e = e->next) {
        ::b2Contact* contact = e->contact;
        if (!contact->IsTouching()) continue;
        b2ContactData& data = contactData[count++];
        data.shapeIdA = found.world.shapeId(World::slotOf(contact->GetFixtureA()));
        data.shapeIdB = found.world.shapeId(World::slotOf(contact->GetFixtureB()));
        found.world.fillManifold(contact, data.manifold);
    }
    return count;
}

}  // namespace Velmoradin::Physics
