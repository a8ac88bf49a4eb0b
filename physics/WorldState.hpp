#pragma once
// Internal state of the physics layer: one World per b2WorldId, holding the 2.4.1 world and
// slot tables that give out ids with generations. Only the physics sources include this
// file; it is the one place that sees both 2.4.1's classes and our value-id types, so the
// 2.4.1 names are always written with a leading `::` and ours through `v3::`.
//
// Threads: a World is used by one thread at a time (the caller holds the simulation lock).
// The registry of worlds is shared: its mutex guards creating and destroying worlds, and
// each entry's pointer and generation are atomics so that id checks of one world never
// race with another thread creating or destroying a different world.
#ifdef VELMORADIN_PHYSICS_GLOBAL_NAMES
#error "physics/WorldState.hpp must come before anything that exposes the global physics names"
#endif
#ifndef VELMORADIN_PHYSICS_NO_GLOBAL_NAMES
#define VELMORADIN_PHYSICS_NO_GLOBAL_NAMES
#endif

#include <box2d/box2d.h>
#include <box2d/b2_distance.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "physics/Checks.hpp"
#include "physics/Physics.hpp"

namespace Velmoradin::PhysicsInternal {

inline ::b2Vec2 toB2(v3::b2Vec2 v) { return {v.x, v.y}; }
inline v3::b2Vec2 fromB2(const ::b2Vec2& v) { return {v.x, v.y}; }

// Slots are reused through a free list; every release bumps the generation so that ids
// handed out earlier stop matching. Fresh slots start at the world's generation base.
template <typename Slot>
class SlotTable {
public:
    explicit SlotTable(std::uint16_t firstGeneration) : firstGeneration_(firstGeneration) {}

    std::int32_t allocate()
    {
        std::int32_t index;
        if (!free_.empty()) {
            index = free_.back();
            free_.pop_back();
        } else {
            index = static_cast<std::int32_t>(slots_.size());
            slots_.emplace_back();
            slots_.back().generation = firstGeneration_;
        }
        slots_[index].alive = true;
        return index;
    }

    void release(std::int32_t index)
    {
        const std::uint16_t next = static_cast<std::uint16_t>(slots_[index].generation + 1);
        slots_[index] = Slot{};
        slots_[index].generation = next;
        free_.push_back(index);
    }

    Slot* find(std::int32_t index1, std::uint16_t generation)
    {
        if (index1 < 1 || index1 > static_cast<std::int32_t>(slots_.size())) return nullptr;
        Slot& slot = slots_[index1 - 1];
        return slot.alive && slot.generation == generation ? &slot : nullptr;
    }

    std::int32_t size() const { return static_cast<std::int32_t>(slots_.size()); }
    Slot& operator[](std::int32_t index) { return slots_[index]; }
    const Slot& operator[](std::int32_t index) const { return slots_[index]; }

    // How many generations past the first this table has handed out.
    std::uint16_t generationsUsed() const
    {
        std::uint16_t used = 0;
        for (const Slot& slot : slots_) used = std::max<std::uint16_t>(used, static_cast<std::uint16_t>(slot.generation - firstGeneration_ + 1));
        return used;
    }

private:
    std::vector<Slot> slots_;
    std::vector<std::int32_t> free_;
    std::uint16_t firstGeneration_;
};

// Mass of shapes in double, the way 2.4.1 adds it up in float: total mass, first moment
// (mass times centre), inertia about the body origin, the sum of mass times distance from
// the origin (a bound on the moment's partial sums), and how many shapes carry mass.
struct MassSums {
    double mass = 0.0;
    double momentX = 0.0;
    double momentY = 0.0;
    double inertia = 0.0;
    double reach = 0.0;
    int shapes = 0;

    void add(const MassSums& other)
    {
        mass += other.mass;
        momentX += other.momentX;
        momentY += other.momentY;
        inertia += other.inertia;
        reach += other.reach;
        shapes += other.shapes;
    }
};

// What every look-up and every sub-step's pose check reads comes first, and a slot never
// straddles two cache lines with it.
struct alignas(32) BodySlot {
    ::b2Body* body = nullptr;
    std::uint16_t generation = 0;
    bool alive = false;
    bool awakeSeen = false;  // awake after the last sub-step (so it moved in it, whatever now)
    // Awake in a sub-step, made or placed since b2World_TakeMovedBodies last looked.
    bool moved = true;
    // Where the body last stood with a finite pose; a step that leaves it non-finite puts
    // it back here.
    ::b2Vec2 safePosition{0.0f, 0.0f};
    float safeAngle = 0.0f;
    std::int32_t push = -1;  // its entry in World::pushes since the last step, if any
    void* userData = nullptr;
    MassSums mass;  // of the body's shapes with density
};

// The forces and torque a body was given since the last step, as 2.4.1 adds them up (it
// keeps them in floats we cannot read), so that a push overflowing them is refused. Only
// bodies pushed since the last step have one, so the slots of the others carry none.
struct BodyPush {
    std::int32_t body = -1;  // its slot
    double forceX = 0.0;
    double forceY = 0.0;
    double torque = 0.0;
};

struct ShapeSlot {
    ::b2Fixture* fixture = nullptr;
    std::int32_t body = -1;
    std::int32_t chain = -1;   // chain slot for chain segments
    std::int32_t sensor = -1;  // index into World::sensors for sensor shapes
    v3::b2Filter filter{};
    v3::b2ShapeType type = v3::b2_circleShape;
    std::uint16_t generation = 0;
    bool alive = false;
    bool isSensor = false;
    bool enableContactEvents = false;
    bool enableSensorEvents = false;
};

struct ChainSlot {
    std::vector<std::int32_t> shapes;
    std::int32_t body = -1;
    std::uint16_t generation = 0;
    bool alive = false;
};

struct JointSlot {
    ::b2Joint* joint = nullptr;
    void* userData = nullptr;
    v3::b2JointType type = v3::b2_distanceJoint;
    // A distance or weld spring keeps what its stiffness is made from, so that the
    // stiffness can follow the masses; a distance spring also keeps its length and limits
    // for when it has to be held rigid and for when it can be a spring again.
    bool spring = false;
    float hertz = 0.0f;
    float dampingRatio = 0.0f;
    float length = 0.0f;
    float minLength = 0.0f;
    float maxLength = 0.0f;
    std::uint16_t generation = 0;
    bool alive = false;
};

struct SensorState {
    std::int32_t shape = -1;
    std::vector<v3::b2ShapeId> overlaps;  // sorted by packed id
};

inline bool shouldShapesCollide(const v3::b2Filter& a, const v3::b2Filter& b)
{
    if (a.groupIndex == b.groupIndex && a.groupIndex != 0) return a.groupIndex > 0;
    return (a.maskBits & b.categoryBits) != 0 && (a.categoryBits & b.maskBits) != 0;
}

inline bool shouldQueryShape(const v3::b2Filter& shape, const v3::b2QueryFilter& query)
{
    return (shape.categoryBits & query.maskBits) != 0 && (shape.maskBits & query.categoryBits) != 0;
}

class World;

// Decides pairs by our 64-bit filters; sensors never make 2.4.1 contacts.
class ContactFilter final : public ::b2ContactFilter {
public:
    explicit ContactFilter(World& world) : world_(world) {}
    bool ShouldCollide(::b2Fixture* fixtureA, ::b2Fixture* fixtureB) override;

private:
    World& world_;
};

// Only records: 2.4.1 calls it while the world is locked.
class ContactListener final : public ::b2ContactListener {
public:
    explicit ContactListener(World& world) : world_(world) {}
    void BeginContact(::b2Contact* contact) override;
    void EndContact(::b2Contact* contact) override;

private:
    World& world_;
};

class World {
public:
    World(std::uint16_t index0, std::uint16_t generationBase, const v3::b2WorldDef& def);
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // First generation for the next world in this registry slot: one no id of ours carried.
    std::uint16_t unusedGeneration() const;

    v3::b2BodyId bodyId(std::int32_t slot) const { return {slot + 1, index0, bodies[slot].generation}; }
    v3::b2ShapeId shapeId(std::int32_t slot) const { return {slot + 1, index0, shapes[slot].generation}; }
    v3::b2ChainId chainId(std::int32_t slot) const { return {slot + 1, index0, chains[slot].generation}; }
    v3::b2JointId jointId(std::int32_t slot) const { return {slot + 1, index0, joints[slot].generation}; }

    static std::int32_t slotOf(::b2Body* body) { return static_cast<std::int32_t>(body->GetUserData().pointer); }
    static std::int32_t slotOf(::b2Fixture* fixture) { return static_cast<std::int32_t>(fixture->GetUserData().pointer); }
    static std::int32_t slotOf(::b2Joint* joint) { return static_cast<std::int32_t>(joint->GetUserData().pointer); }

    void requireUnlocked() const
    {
        if (stepping || box2d.IsLocked()) fail(v3::kErrorWorldLocked);
    }

    void step(float timeStep, int subStepCount);
    // Springs compute their stiffness again before the next step; a body's rotation rule
    // may come out otherwise.
    void massChanged()
    {
        springsStale = true;
        ++bodyRevision;
    }
    // Something a body's rotation rule reads changed: a body made, destroyed or retyped,
    // its fixed rotation set, a joint made or destroyed.
    void bodiesChanged() { ++bodyRevision; }
    void fillManifold(::b2Contact* contact, v3::b2Manifold& out);
    // Drops the sensor state of a shape about to go, queueing end events for its overlaps.
    void removeSensor(std::int32_t shape);
    // Releases the slots of shapes already destroyed in 2.4.1 (and their chains' slots).
    void releaseShape(std::int32_t shape);

    ::b2World box2d;
    std::uint16_t index0;
    std::uint16_t generationBase;
    SlotTable<BodySlot> bodies;
    SlotTable<ShapeSlot> shapes;
    SlotTable<ChainSlot> chains;
    SlotTable<JointSlot> joints;
    std::vector<SensorState> sensors;

    // Served after a step until the next one; end events raised between steps (shapes or
    // bodies destroyed or disabled) wait in the pending lists and join the next step's.
    std::vector<v3::b2ContactBeginTouchEvent> beginEvents;
    std::vector<v3::b2ContactEndTouchEvent> endEvents;
    std::vector<v3::b2ContactEndTouchEvent> pendingEndEvents;
    std::vector<v3::b2SensorBeginTouchEvent> sensorBeginEvents;
    std::vector<v3::b2SensorEndTouchEvent> sensorEndEvents;
    std::vector<v3::b2SensorEndTouchEvent> pendingSensorEndEvents;
    // Every touch that began or ended since the reader last cleared it, while enabled.
    std::vector<v3::b2TouchLogEntry> touchLog;
    bool touchLogEnabled = false;

    // The bodies given a push since the last step, with their sums, which the step clears;
    // the others hold none, so a step need not visit every body for it. A body destroyed
    // since keeps its entry (harmless: clearing it clears nothing of another body's).
    std::vector<BodyPush> pushes;
    std::uint64_t bodyRevision = 0;
    // Reused by queries and the sensor pass so that stepping does not allocate.
    std::vector<std::int32_t> candidates;
    std::vector<v3::b2ShapeId> overlapScratch;
    bool stepping = false;
    bool springsStale = false;

private:
    void updateSensors();
    void refreshSprings();
    // Puts bodies of every type whose pose or velocity a sub-step made non-finite back
    // where they last were finite, at rest, so that no NaN reaches a query, a caller or
    // the next sub-step.
    void restoreNonFiniteBodies();
    void clearForces();

    ContactFilter filter_;
    ContactListener listener_;
};

// Registry look-ups. `find*` return null for stale ids; `require*` throw.
World* findWorld(std::uint16_t world0);
World* findWorld(v3::b2WorldId id);
World& requireWorld(v3::b2WorldId id);

template <typename Slot>
struct Found {
    World& world;
    Slot& slot;
    std::int32_t index;
};

BodySlot* findBody(v3::b2BodyId id, World** world = nullptr);
ShapeSlot* findShape(v3::b2ShapeId id, World** world = nullptr);
ChainSlot* findChain(v3::b2ChainId id, World** world = nullptr);
JointSlot* findJoint(v3::b2JointId id, World** world = nullptr);
Found<BodySlot> requireBody(v3::b2BodyId id);
Found<ShapeSlot> requireShape(v3::b2ShapeId id);
Found<ChainSlot> requireChain(v3::b2ChainId id);
Found<JointSlot> requireJoint(v3::b2JointId id);

// Tight world box of a fixture (2.4.1's own boxes carry the polygon skin and the fattening).
::b2AABB tightAABB(const ::b2Fixture* fixture);

// Mass `shape` with `density` adds to a body (zero for shapes without area). On a dynamic
// body, throws kErrorShapeMass unless the shape's own mass and inertia and the body's
// totals with it are finite, positive and held by 2.4.1's float sums without its
// assertion on the inertia about the centre of mass.
MassSums checkedShapeMass(const BodySlot& body, const ::b2Shape& shape, float density);
// The mass sums of the shapes of a body, leaving out `except`.
MassSums massOfShapes(const ::b2Body& body, const ::b2Fixture* except = nullptr);
// Whether 2.4.1 can centre the inertia of these shapes without its assertion. Every set a
// shape was added to can; a set left when shapes go need not, and its body then keeps
// its rotation fixed.
bool holdsRotation(const MassSums& sums);
// Rotational inertia about the centre of mass as the shapes give it, also for a body whose
// rotation is fixed (2.4.1 reports zero for those).
float centroidalInertia(const BodySlot& body);
// Sets a spring joint's stiffness and damping from its frequency and the bodies' masses,
// or holds it rigid when those terms would overflow the solver.
void applySpring(World& world, JointSlot& slot);

}  // namespace Velmoradin::PhysicsInternal
