// World registry, stepping, event access and overlap queries.
#include "physics/WorldState.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>

namespace Velmoradin::PhysicsInternal {

namespace {

// Enough for one world per board with room to spare; ids carry 16-bit world numbers.
constexpr std::size_t kMaxWorlds = 1024;
// 2.4.1's recommended iterations for one step; sub-steps share them out.
constexpr int kVelocityIterations = 8;
constexpr int kPositionIterations = 3;
constexpr int kMaxSubSteps = 64;

struct RegistryEntry {
    std::atomic<World*> world{nullptr};
    std::atomic<std::uint16_t> generation{0};
    // Generation base for the next world in this slot, so that ids of a destroyed world
    // never match the slots of its successor. Guarded by registryMutex.
    std::uint16_t nextBase = 0;
};

std::mutex registryMutex;
std::array<RegistryEntry, kMaxWorlds> registry;

// Keeps 2.4.1's destructor from reaching our listener after the World is half gone.
::b2ContactListener quietListener;

}  // namespace

World::World(std::uint16_t worldIndex, std::uint16_t firstGeneration, const v3::b2WorldDef& def)
    : box2d(toB2(def.gravity)),
      index0(worldIndex),
      generationBase(firstGeneration),
      bodies(firstGeneration),
      shapes(firstGeneration),
      chains(firstGeneration),
      joints(firstGeneration),
      filter_(*this),
      listener_(*this)
{
    box2d.SetContactFilter(&filter_);
    box2d.SetContactListener(&listener_);
    box2d.SetAllowSleeping(def.enableSleep);
    box2d.SetContinuousPhysics(def.enableContinuous);
    // Forces last for the whole step, across its sub-steps.
    box2d.SetAutoClearForces(false);
}

World::~World() { box2d.SetContactListener(&quietListener); }

std::uint16_t World::unusedGeneration() const
{
    const std::uint16_t used = std::max({bodies.generationsUsed(), shapes.generationsUsed(),
        chains.generationsUsed(), joints.generationsUsed()});
    return static_cast<std::uint16_t>(generationBase + used);
}

void World::step(float timeStep, int subStepCount)
{
    beginEvents.clear();
    endEvents.swap(pendingEndEvents);
    pendingEndEvents.clear();
    sensorBeginEvents.clear();
    sensorEndEvents.swap(pendingSensorEndEvents);
    pendingSensorEndEvents.clear();
    if (timeStep == 0.0f) return;

    const int n = std::clamp(subStepCount, 1, kMaxSubSteps);
    const float h = timeStep / static_cast<float>(n);
    // Many short steps converge with fewer iterations each; keep the total near one step's.
    const int velocityIterations = std::max(1, (kVelocityIterations + n - 1) / n);
    const int positionIterations = std::max(1, (kPositionIterations + n - 1) / n);
    if (springsStale) refreshSprings();
    stepping = true;
    struct Unmark {
        bool& flag;
        ~Unmark() { flag = false; }
    } unmark{stepping};
    for (int i = 0; i < n; ++i) {
        box2d.Step(h, velocityIterations, positionIterations);
        restoreNonFiniteBodies();
    }
    clearForces();
    updateSensors();
}

void World::clearForces()
{
    // Every force 2.4.1 holds came through a push, which listed its body: a step without
    // pushes has none to clear, and need not walk the bodies for them.
    if (pushes.empty()) return;
    box2d.ClearForces();
    for (const BodyPush& push : pushes) {
        if (push.body < bodies.size()) bodies[push.body].push = -1;
    }
    pushes.clear();
}

void World::refreshSprings()
{
    springsStale = false;
    for (std::int32_t i = 0; i < joints.size(); ++i) {
        if (joints[i].alive && joints[i].spring) applySpring(*this, joints[i]);
    }
}

void World::restoreNonFiniteBodies()
{
    // Static bodies too: 2.4.1 writes the solver's state back to every body of an island,
    // and a contact whose impulse overflowed gives a static body NaN (zero inverse mass
    // times infinity). Their safe pose is the one they were made or last placed at.
    for (::b2Body* body = box2d.GetBodyList(); body != nullptr; body = body->GetNext()) {
        const std::int32_t index = slotOf(body);
        BodySlot& slot = bodies[index];
        const float angle = body->GetAngle();
        // Listed for the pose read-out when awake now or after the sub-step before: a body
        // that fell asleep in this one moved in it too.
        const bool awake = body->IsAwake();
        slot.moved = slot.moved | awake | slot.awakeSeen;  // no branches: one of them is nearly always set
        slot.awakeSeen = awake;
        // The position tests the whole pose and the velocities: 2.4.1 integrates every
        // velocity a sub-step solved into the centre and the angle, and derives the position
        // from both, through the rotation's sine and cosine (NaN for an infinite angle) times
        // the local centre (NaN times zero is NaN). x - x is 0 for every finite x and NaN
        // otherwise.
        const ::b2Vec2& p = body->GetPosition();
        if ((p.x - p.x) + (p.y - p.y) == 0.0f) {
            // A sleeping body has not moved since it was last seen awake.
            if (awake) {
                slot.safePosition = body->GetPosition();
                slot.safeAngle = angle;
            }
            continue;
        }
        // Checked after every sub-step; within the sub-step the contact filter keeps the
        // broad phase from pairing the body with anything.
        body->SetTransform(slot.safePosition, slot.safeAngle);
        if (body->GetType() == ::b2_staticBody) {
            // 2.4.1 sets no velocity on a static body; making it static again zeroes it.
            body->SetType(::b2_kinematicBody);
            body->SetType(::b2_staticBody);
        } else {
            body->SetLinearVelocity(::b2Vec2(0.0f, 0.0f));
            body->SetAngularVelocity(0.0f);
        }
        slot.moved = true;
    }
}

void World::removeSensor(std::int32_t shape)
{
    ShapeSlot& slot = shapes[shape];
    if (slot.sensor < 0) return;
    const v3::b2ShapeId sensorId = shapeId(shape);
    for (const v3::b2ShapeId& visitor : sensors[slot.sensor].overlaps) {
        pendingSensorEndEvents.push_back({sensorId, visitor});
    }
    const std::int32_t index = slot.sensor;
    if (index != static_cast<std::int32_t>(sensors.size()) - 1) {
        std::swap(sensors[index], sensors.back());
        shapes[sensors[index].shape].sensor = index;
    }
    sensors.pop_back();
    slot.sensor = -1;
}

void World::releaseShape(std::int32_t shape)
{
    removeSensor(shape);
    shapes.release(shape);
}

World* findWorld(std::uint16_t world0)
{
    if (world0 >= kMaxWorlds) return nullptr;
    return registry[world0].world.load(std::memory_order_acquire);
}

World* findWorld(v3::b2WorldId id)
{
    if (id.index1 == 0 || id.index1 > kMaxWorlds) return nullptr;
    RegistryEntry& entry = registry[id.index1 - 1];
    World* world = entry.world.load(std::memory_order_acquire);
    if (world == nullptr || entry.generation.load(std::memory_order_acquire) != id.generation) return nullptr;
    return world;
}

World& requireWorld(v3::b2WorldId id)
{
    World* world = findWorld(id);
    if (world == nullptr) fail(v3::kErrorInvalidWorld);
    return *world;
}

namespace {

template <typename Slot, typename Id>
Slot* findIn(SlotTable<Slot> World::*table, Id id, World** out)
{
    if (id.index1 == 0) return nullptr;
    World* world = findWorld(id.world0);
    if (world == nullptr) return nullptr;
    Slot* slot = (world->*table).find(id.index1, id.generation);
    if (slot != nullptr && out != nullptr) *out = world;
    return slot;
}

template <typename Slot, typename Id>
Found<Slot> requireIn(SlotTable<Slot> World::*table, Id id, const char* error)
{
    World* world = nullptr;
    Slot* slot = findIn(table, id, &world);
    if (slot == nullptr) fail(error);
    return {*world, *slot, id.index1 - 1};
}

}  // namespace

BodySlot* findBody(v3::b2BodyId id, World** world) { return findIn(&World::bodies, id, world); }
ShapeSlot* findShape(v3::b2ShapeId id, World** world) { return findIn(&World::shapes, id, world); }
ChainSlot* findChain(v3::b2ChainId id, World** world) { return findIn(&World::chains, id, world); }
JointSlot* findJoint(v3::b2JointId id, World** world) { return findIn(&World::joints, id, world); }
Found<BodySlot> requireBody(v3::b2BodyId id) { return requireIn(&World::bodies, id, v3::kErrorInvalidBody); }
Found<ShapeSlot> requireShape(v3::b2ShapeId id) { return requireIn(&World::shapes, id, v3::kErrorInvalidShape); }
Found<ChainSlot> requireChain(v3::b2ChainId id) { return requireIn(&World::chains, id, v3::kErrorInvalidChain); }
Found<JointSlot> requireJoint(v3::b2JointId id) { return requireIn(&World::joints, id, v3::kErrorInvalidJoint); }

::b2AABB tightAABB(const ::b2Fixture* fixture)
{
    const ::b2Transform& xf = fixture->GetBody()->GetTransform();
    const ::b2Shape* shape = fixture->GetShape();
    ::b2AABB box;
    const auto cover = [&](const ::b2Vec2* points, int count) {
        box.lowerBound = box.upperBound = ::b2Mul(xf, points[0]);
        for (int i = 1; i < count; ++i) {
            const ::b2Vec2 p = ::b2Mul(xf, points[i]);
            box.lowerBound = ::b2Min(box.lowerBound, p);
            box.upperBound = ::b2Max(box.upperBound, p);
        }
    };
    switch (shape->GetType()) {
    case ::b2Shape::e_circle: {
        const auto* circle = static_cast<const ::b2CircleShape*>(shape);
        const ::b2Vec2 c = ::b2Mul(xf, circle->m_p);
        const ::b2Vec2 r(circle->m_radius, circle->m_radius);
        box.lowerBound = c - r;
        box.upperBound = c + r;
        break;
    }
    case ::b2Shape::e_edge: {
        const auto* edge = static_cast<const ::b2EdgeShape*>(shape);
        const ::b2Vec2 points[2] = {edge->m_vertex1, edge->m_vertex2};
        cover(points, 2);
        break;
    }
    case ::b2Shape::e_polygon: {
        const auto* polygon = static_cast<const ::b2PolygonShape*>(shape);
        cover(polygon->m_vertices, polygon->m_count);
        break;
    }
    default:
        fixture->GetShape()->ComputeAABB(&box, xf, 0);
        break;
    }
    return box;
}

}  // namespace Velmoradin::PhysicsInternal

namespace Velmoradin::Physics {

using namespace Velmoradin::PhysicsInternal;

b2WorldId b2CreateWorld(const b2WorldDef* def)
{
    requireArgument(def, "world definition");
    requireFinite(def->gravity, "gravity");
    std::lock_guard<std::mutex> lock(registryMutex);
    for (std::size_t i = 0; i < kMaxWorlds; ++i) {
        RegistryEntry& entry = registry[i];
        if (entry.world.load(std::memory_order_relaxed) != nullptr) continue;
        auto world = std::make_unique<World>(static_cast<std::uint16_t>(i), entry.nextBase, *def);
        const std::uint16_t generation = entry.generation.load(std::memory_order_relaxed);
        entry.world.store(world.release(), std::memory_order_release);
        return {static_cast<std::uint16_t>(i + 1), generation};
    }
    return b2_nullWorldId;
}

void b2DestroyWorld(b2WorldId worldId)
{
    World& world = requireWorld(worldId);
    world.requireUnlocked();
    std::unique_ptr<World> owned;
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        RegistryEntry& entry = registry[worldId.index1 - 1];
        entry.nextBase = world.unusedGeneration();
        entry.generation.store(static_cast<std::uint16_t>(entry.generation.load() + 1), std::memory_order_release);
        entry.world.store(nullptr, std::memory_order_release);
        owned.reset(&world);
    }
}

bool b2World_IsValid(b2WorldId worldId) { return findWorld(worldId) != nullptr; }

void b2World_Step(b2WorldId worldId, float timeStep, int subStepCount)
{
    World& world = requireWorld(worldId);
    requireNonNegative(timeStep, "time step");
    world.requireUnlocked();
    world.step(timeStep, subStepCount);
}

b2ContactEvents b2World_GetContactEvents(b2WorldId worldId)
{
    const World& world = requireWorld(worldId);
    return {world.beginEvents.data(), world.endEvents.data(), static_cast<int>(world.beginEvents.size()),
        static_cast<int>(world.endEvents.size())};
}

void b2World_TakeMovedBodies(b2WorldId worldId, b2BodyMoveFcn* visit, void* context)
{
    World& world = requireWorld(worldId);
    for (::b2Body* body = world.box2d.GetBodyList(); body != nullptr; body = body->GetNext()) {
        const std::int32_t index = World::slotOf(body);
        BodySlot& slot = world.bodies[index];
        if (!slot.moved) continue;
        slot.moved = false;
        const ::b2Transform& xf = body->GetTransform();
        visit({world.bodyId(index), slot.userData, {fromB2(xf.p), {xf.q.c, xf.q.s}}}, context);
    }
}

void b2World_TrimBuffers(b2WorldId worldId)
{
    World& world = requireWorld(worldId);
    world.requireUnlocked();
    world.beginEvents.shrink_to_fit();
    world.endEvents.shrink_to_fit();
    world.pendingEndEvents.shrink_to_fit();
    world.sensorBeginEvents.shrink_to_fit();
    world.sensorEndEvents.shrink_to_fit();
    world.pendingSensorEndEvents.shrink_to_fit();
    world.touchLog.shrink_to_fit();
    world.pushes.shrink_to_fit();
    world.candidates.shrink_to_fit();
    world.overlapScratch.shrink_to_fit();
}

std::uint64_t b2World_GetBodyRevision(b2WorldId worldId) { return requireWorld(worldId).bodyRevision; }

void b2World_EnableTouchLog(b2WorldId worldId, bool flag)
{
    World& world = requireWorld(worldId);
    world.touchLogEnabled = flag;
    if (!flag) world.touchLog.clear();
}

b2TouchLog b2World_GetTouchLog(b2WorldId worldId)
{
    const World& world = requireWorld(worldId);
    return {world.touchLog.data(), static_cast<int>(world.touchLog.size())};
}

void b2World_ClearTouchLog(b2WorldId worldId) { requireWorld(worldId).touchLog.clear(); }

b2SensorEvents b2World_GetSensorEvents(b2WorldId worldId)
{
    const World& world = requireWorld(worldId);
    return {world.sensorBeginEvents.data(), world.sensorEndEvents.data(),
        static_cast<int>(world.sensorBeginEvents.size()), static_cast<int>(world.sensorEndEvents.size())};
}

void b2World_OverlapAABB(b2WorldId worldId, b2AABB aabb, b2QueryFilter filter, b2OverlapResultFcn* fcn, void* context)
{
    World& world = requireWorld(worldId);
    requireArgument(fcn, "overlap callback");
    requireFinite(aabb.lowerBound, "query box");
    requireFinite(aabb.upperBound, "query box");
    if (aabb.lowerBound.x > aabb.upperBound.x || aabb.lowerBound.y > aabb.upperBound.y) fail(kErrorBadAABB);
    world.requireUnlocked();

    // Collect first and call back after: the callback may change the world, which must not
    // happen while 2.4.1 walks its tree. A nested query gets its own list.
    std::vector<b2ShapeId> found;
    found.swap(world.overlapScratch);
    found.clear();
    const ::b2AABB box{toB2(aabb.lowerBound), toB2(aabb.upperBound)};
    struct Collector final : ::b2QueryCallback {
        World& world;
        const ::b2AABB& box;
        const b2QueryFilter& filter;
        std::vector<b2ShapeId>& found;
        Collector(World& w, const ::b2AABB& b, const b2QueryFilter& f, std::vector<b2ShapeId>& out)
            : world(w), box(b), filter(f), found(out) {}
        bool ReportFixture(::b2Fixture* fixture) override
        {
            const std::int32_t index = World::slotOf(fixture);
            if (shouldQueryShape(world.shapes[index].filter, filter) && ::b2TestOverlap(tightAABB(fixture), box)) {
                found.push_back(world.shapeId(index));
            }
            return true;
        }
    } collector(world, box, filter, found);
    world.box2d.QueryAABB(&collector, box);

    // Hand the list back for reuse unless the callback destroyed the world.
    struct Restore {
        b2WorldId worldId;
        World& world;
        std::vector<b2ShapeId>& found;
        ~Restore()
        {
            if (findWorld(worldId) == &world && world.overlapScratch.capacity() < found.capacity()) {
                world.overlapScratch.swap(found);
            }
        }
    } restore{worldId, world, found};
    for (const b2ShapeId& id : found) {
        if (findWorld(worldId) != &world) break;
        if (!b2Shape_IsValid(id)) continue;
        if (!fcn(id, context)) break;
    }
}

}  // namespace Velmoradin::Physics
