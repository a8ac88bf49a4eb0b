#pragma once
// The world of one board: a Box2D world and a pool of 10,000 entities, stepped by the
// board's engine (update, then solve, at the fixed step).
//
// Ids 1..10,000 index the pool (id 0 exists but is never handed out); the pool builds its
// entries as ids come into use. Free ids are handed out lowest first; a reaped id queues
// behind every other free id, so it comes back only after they were used, reaped ids in
// the order they were reaped; holders of an id compare `Entity::activationSequence` (or
// keep an `EntityRef`).
//
// Every pass of a step walks the active entities in id order, from a dense list; an
// entity spawned during a pass joins from the next pass on. Each entity's touching
// contacts are kept from the world's touch log, so the post-solve reads no contact data
// and a touch costs work only when it begins or ends.
//
// Threads, the one rule for a simulation and all it holds (entities, bodies, joints):
//   it is changed only by a thread holding its world lock (`worldLock()`) exclusively,
//   and read only by one holding it, shared or exclusively. A board's engine thread holds
//   it for its steps and for the tasks it runs from the board's queues (the native queues
//   of its script context); any other thread hands its work to those queues, or, where it
//   must wait for the answer (tests, benchmarks), runs it through
//   `BoardRuntime::runWorldTask`, which holds the lock for it. A task queued with nothing
//   ahead of it may run at once on the queuing thread, holding the lock as the engine
//   thread would (`Scripting::runAsyncTaskAtOnce`). A task never takes the lock itself:
//   it runs under its runner's hold. Gates, hooks and entity handlers run inline, under
//   the caller's hold.
// A simulation that is not `share`d (a test's, a benchmark's) belongs to the
// one thread that uses it and needs no lock. In builds with thread checks (debug and
// sanitizer builds) every operation of a shared simulation asserts the rule at its entry
// and ends the process, naming the operation, when its caller breaks it; a release build
// checks nothing.
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/Point.hpp"
#include "physics/Physics.hpp"
#include "simulation/Entity.hpp"
#include "simulation/EntityPool.hpp"
#include "simulation/WorldLock.hpp"

namespace Orvek {
class Engine;
}

namespace Velmoradin {

class SimulationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* EntityPoolExhaustedMessage = "Entity pool exhausted: 10000 entities are active";

class Simulation {
public:
    using EntityGate = std::function<bool(const Game::Entity&)>;
    using SolveHook = std::function<void(double dt)>;
    using UpdateHook = std::function<void(double dt, double time)>;

    static constexpr std::uint32_t MaxEntities = 10'000;

    Simulation();
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // ---- pool ----
    // Throws SimulationError when all 10,000 entities are active; nothing changes then.
    std::uint32_t spawn();
    // As `spawn`, but 0 when the pool is exhausted.
    std::uint32_t trySpawn();
    bool destroyEntity(const std::uint32_t id);
    // Undoes a spawn that failed before anyone learnt its id: the entity is reaped at once
    // (body, shapes and joints go) and its id goes back to the end the next spawn takes
    // from, so the pool is as if the spawn never happened. False when the id is not active
    // or a step is running.
    bool abandonSpawn(const std::uint32_t id);
    bool isEntityActive(const std::uint32_t id) const;
    // The active entity with this id, or null. Use `getEntity(EntityRef)` across steps.
    Game::Entity* getEntity(std::uint32_t id) const;
    // Null as well when the id has been reused since the reference was taken.
    Game::Entity* getEntity(const Game::EntityRef& ref) const;
    Game::EntityRef refOf(std::uint32_t id) const;
    // The pool entry of an id whatever its state; null for an id beyond the pool.
    Game::Entity* poolEntry(std::uint32_t id) {
        requireRead("poolEntry");
        return id <= MaxEntities ? &entityPool[id] : nullptr;
    }
    std::size_t freeEntityCount() const;
    std::size_t activeEntityCount() const { return activeList.size(); }
    // The active entities in id order (outside a pass; inside one, those it spawned follow
    // at the end).
    const std::vector<Game::Entity*>& activeEntities() const {
        requireRead("activeEntities");
        return activeList;
    }

    // ---- the thread rule (above) ----
    // Marks the simulation as reached by more than one thread: from now on its operations
    // check the rule. Called once, before a second thread can see it.
    void share() { shared = true; }
    WorldLock& worldLock() const { return lock; }
    // Whether the calling thread may read (change) the simulation now: always for one not
    // shared, and in builds without thread checks.
    bool mayRead() const { return !shared || lock.heldHere(); }
    bool mayChange() const { return !shared || lock.heldExclusivelyHere(); }

    // ---- steps ----
    // An exception from a gate or a handler does not stop the pass: the other entities are
    // still updated (or solved) and the marked ones reaped; the first exception is then
    // rethrown to the caller.
    void update(const double dt, const double time);
    void solve(const double dt);
    // Gives back the room the per-step buffers (the world's events and touch log, the
    // hits of a step) grew to in the busiest step so far; for between steps, once a burst
    // of spawns or destroys has settled and the steps after it need a fraction of that.
    void trimStepBuffers();
    void cleanUp();

    // Gates decide per entity whether server code, local updates and rendering apply.
    // Installing an empty function restores the default (true, false, true).
    void setServerCodeGate(EntityGate gate);
    void setLocalUpdateGate(EntityGate gate);
    void setRenderGate(EntityGate gate);
    void setPhysicsIterations(int velocity, int position);
    // Sub-steps handed to the physics step: the larger iteration count, within 1..32.
    int physicsSubSteps() const;

    // Adds the ids of entities with a shape overlapping the box; true when `ids` is not empty.
    bool query(const AABB& box, std::unordered_set<std::uint32_t>& ids) const;

    // ---- joints (SimulationJoints.cpp); never throw ----
    std::optional<std::uint32_t> createDistanceJoint(const Physics::b2DistanceJointDef& def);
    std::optional<std::uint32_t> createWeldJoint(const Physics::b2WeldJointDef& def);
    std::optional<std::uint32_t> createPrismaticJoint(const Physics::b2PrismaticJointDef& def);
    std::optional<std::uint32_t> createRevoluteJoint(const Physics::b2RevoluteJointDef& def);
    std::optional<std::uint32_t> registerJoint(Physics::b2JointId joint);
    bool destroyJoint(const std::uint32_t constraintId);
    bool isJointActive(const std::uint32_t constraintId) const;
    std::vector<std::uint32_t> getEntityJoints(const std::uint32_t entityId) const;
    void resetJointRegistry();

    // ---- members ----
    // The board's engine; scripts set its run state through the simulation module.
    Orvek::Engine* engine = nullptr;
    SolveHook solveHook = [](double) {};
    UpdateHook updateHook = [](double, double) {};
    EntityGate serverCodeGate;
    EntityGate localUpdateGate;
    EntityGate renderGate;
    Physics::b2WorldId world{};
    int velocityIterations = 2;
    int positionIterations = 2;
    std::uint64_t physicsStep = 0;
    double physicsTime = 0.0;
    std::unordered_map<std::uint32_t, Physics::b2JointId> joints;
    std::unordered_map<std::uint64_t, std::uint32_t> jointConstraintIds;
    std::uint32_t nextJointId = 1;
    // Every id's entry, whatever its state: `entityPool[id]` for ids 0..10,000.
    EntityPool entityPool{MaxEntities};

private:
    // The checks at the entry of each operation; empty without thread checks.
    void requireRead(const char* operation) const {
        if constexpr (WorldLock::checked) {
            if (!mayRead()) threadRuleBroken(operation, "read");
        }
    }
    void requireChange(const char* operation) const {
        if constexpr (WorldLock::checked) {
            if (!mayChange()) threadRuleBroken(operation, "changed");
        }
    }
    [[noreturn]] static void threadRuleBroken(const char* operation, const char* how);
    void reapAll();

    // The id the next spawn takes, or 0 when none is free; `takeFreeId` then takes it.
    std::uint32_t peekFreeId() const;
    void takeFreeId();
    void reapEntity(Game::Entity& entity);
    void dropInactive();
    void restoreIdOrder();
    void handleBeginTouch(const Physics::b2ContactBeginTouchEvent& event);
    void applyTouchLog();
    void forgetJointsOf(const Game::Entity& entity);

    // However a pass ends (also by an exception), entities it spawned take their place.
    struct InIdOrderOnExit {
        Simulation& simulation;
        ~InIdOrderOnExit() { simulation.restoreIdOrder(); }
    };

    // Active entities, in id order but for those spawned during a pass (`activeUnsorted`).
    std::vector<Game::Entity*> activeList;
    bool activeUnsorted = false;
    // Free ids, in the order spawns take them: abandoned spawns (last first), then ids
    // never used yet from `nextUnusedId` up, then reaped ids, first reaped first.
    std::vector<std::uint32_t> abandonedIds;
    std::uint32_t nextUnusedId = 1;
    std::deque<std::uint32_t> reapedIds;

    // Per-step scratch, kept to avoid allocating in every step.
    std::vector<std::uint32_t> reapQueue;
    std::unordered_set<std::uint64_t> hitPairs;
    std::exception_ptr firstFailure;
    // The world's body revision at which every entity last applied its rotation rule.
    std::uint64_t ruleRevision = ~std::uint64_t{0};
    bool stepping = false;  // a handler must not clean the pool up under a pass
    mutable WorldLock lock;
    bool shared = false;  // set before a second thread sees the simulation
};

}  // namespace Velmoradin
