#include "simulation/Simulation.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace Velmoradin {
namespace {

constexpr std::uint64_t QueryBit = std::uint64_t{1} << 63;

bool alwaysTrue(const Game::Entity&) { return true; }
bool alwaysFalse(const Game::Entity&) { return false; }

bool collectEntity(b2ShapeId shape, void* context) {
    if (context == nullptr || !b2Shape_IsValid(shape)) return true;
    if (Game::Entity* entity = Game::entityOfBody(b2Shape_GetBody(shape)))
        static_cast<std::unordered_set<std::uint32_t>*>(context)->insert(entity->id);
    return true;
}

Point bodyPosition(b2BodyId body) {
    const b2Vec2 p = b2Body_GetPosition(body);
    return Point(p.x, p.y);
}

// Marks a step as running so that a handler cannot clean the pool up under the pass.
class StepGuard {
public:
    explicit StepGuard(bool& flag) : flag(flag) {
        if (flag) throw SimulationError("Simulation step called from inside a simulation step");
        flag = true;
    }
    ~StepGuard() { flag = false; }
    StepGuard(const StepGuard&) = delete;
    StepGuard& operator=(const StepGuard&) = delete;

private:
    bool& flag;
};

}  // namespace

Simulation::Simulation()
    : serverCodeGate(alwaysTrue), localUpdateGate(alwaysFalse), renderGate(alwaysTrue) {
    b2WorldDef def = b2DefaultWorldDef();
    def.gravity = {0.0f, 0.0f};
    def.workerCount = 1;
    world = b2CreateWorld(&def);
    if (B2_IS_NULL(world)) throw SimulationError("No physics world is available for the simulation");
    b2World_EnableTouchLog(world, true);
    hitPairs.reserve(256);
}

Simulation::~Simulation() {
    // The world goes first, taking every body with it at once: reaping the entities then
    // finds their bodies gone rather than taking each out of the broad phase and its
    // contacts one by one for a world about to go anyway.
    if (b2World_IsValid(world)) b2DestroyWorld(world);
    reapAll();  // no other thread reaches a simulation being destroyed
}

void Simulation::threadRuleBroken(const char* operation, const char* how) {
    std::fprintf(stderr, "Simulation::%s: the simulation is %s by a thread that does not hold its world lock\n",
                 operation, how);
    std::abort();
}

std::uint32_t Simulation::spawn() {
    const std::uint32_t id = trySpawn();
    if (id == 0) throw SimulationError(EntityPoolExhaustedMessage);
    return id;
}

std::uint32_t Simulation::peekFreeId() const {
    if (!abandonedIds.empty()) return abandonedIds.back();
    if (nextUnusedId <= MaxEntities) return nextUnusedId;
    return reapedIds.empty() ? 0 : reapedIds.front();
}

void Simulation::takeFreeId() {
    if (!abandonedIds.empty()) {
        abandonedIds.pop_back();
    } else if (nextUnusedId <= MaxEntities) {
        ++nextUnusedId;
    } else {
        reapedIds.pop_front();
    }
}

std::size_t Simulation::freeEntityCount() const {
    return abandonedIds.size() + (MaxEntities + 1 - nextUnusedId) + reapedIds.size();
}

std::uint32_t Simulation::trySpawn() {
    requireChange("trySpawn");
    const std::uint32_t id = peekFreeId();
    if (id == 0) return 0;
    // Building the entry and listing it may fail to allocate: the id is taken only after.
    Game::Entity& entity = entityPool[id];
    if (activeList.empty() || activeList.back()->id < id) {
        activeList.push_back(&entity);
    } else if (stepping) {
        // A pass walks the list by index: the newcomer waits at the end until it is over.
        activeList.push_back(&entity);
        activeUnsorted = true;
    } else {
        restoreIdOrder();
        const auto at = std::upper_bound(activeList.begin(), activeList.end(), id,
            [](std::uint32_t key, const Game::Entity* e) { return key < e->id; });
        activeList.insert(at, &entity);
    }
    takeFreeId();
    entity.activate();
    return id;
}

bool Simulation::destroyEntity(const std::uint32_t id) {
    requireChange("destroyEntity");
    Game::Entity* entity = getEntity(id);
    if (entity == nullptr) return false;
    entity->destroy();
    return true;
}

bool Simulation::abandonSpawn(const std::uint32_t id) {
    requireChange("abandonSpawn");
    if (stepping) return false;
    Game::Entity* entity = getEntity(id);
    if (entity == nullptr) return false;
    abandonedIds.reserve(abandonedIds.size() + 1);
    reapEntity(*entity);
    // Usually the last one spawned, so searched from the end.
    const auto found = std::find(activeList.rbegin(), activeList.rend(), entity);
    if (found != activeList.rend()) activeList.erase(std::next(found).base());
    abandonedIds.push_back(id);
    return true;
}

bool Simulation::isEntityActive(const std::uint32_t id) const { return getEntity(id) != nullptr; }

Game::Entity* Simulation::getEntity(std::uint32_t id) const {
    requireRead("getEntity");
    Game::Entity* entity = entityPool.built(id);
    return entity != nullptr && entity->active ? entity : nullptr;
}

Game::Entity* Simulation::getEntity(const Game::EntityRef& ref) const {
    requireRead("getEntity");
    Game::Entity* entity = getEntity(ref.id);
    return entity != nullptr && entity->activationSequence == ref.activationSequence ? entity : nullptr;
}

Game::EntityRef Simulation::refOf(std::uint32_t id) const {
    const Game::Entity* entity = getEntity(id);
    return entity ? Game::EntityRef{id, entity->activationSequence} : Game::EntityRef{};
}

void Simulation::restoreIdOrder() {
    if (!activeUnsorted) return;
    std::sort(activeList.begin(), activeList.end(), [](const Game::Entity* a, const Game::Entity* b) { return a->id < b->id; });
    activeUnsorted = false;
}

void Simulation::dropInactive() {
    std::erase_if(activeList, [](const Game::Entity* entity) { return !entity->active; });
}

void Simulation::update(const double dt, const double time) {
    requireChange("update");
    StepGuard guard(stepping);
    const InIdOrderOnExit ordered{*this};
    updateHook(dt, time);
    restoreIdOrder();
    reapQueue.clear();
    const std::size_t count = activeList.size();
    for (std::size_t i = 0; i < count; ++i) {
        Game::Entity* entity = activeList[i];
        if (!entity->logic.enabled && !entity->localLogic.enabled) {
            entity->contacts.clear();  // all that an update without logic does
        } else {
            try {
                // A gate only matters to a part that is enabled: the others skip asking it.
                entity->update(dt, time, entity->logic.enabled && serverCodeGate(*entity));
                entity->localUpdate(dt, time, entity->localLogic.enabled && localUpdateGate(*entity));
            } catch (...) {
                if (!firstFailure) firstFailure = std::current_exception();
            }
        }
        if (entity->pendingDestroy) reapQueue.push_back(entity->id);
    }
    for (const std::uint32_t id : reapQueue) {
        Game::Entity* entity = getEntity(id);
        if (entity == nullptr) continue;
        try {
            reapEntity(*entity);
            reapedIds.push_back(id);
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    if (!reapQueue.empty()) dropInactive();
    if (firstFailure) std::rethrow_exception(std::exchange(firstFailure, nullptr));
}

void Simulation::solve(const double dt) {
    requireChange("solve");
    StepGuard guard(stepping);
    const InIdOrderOnExit ordered{*this};
    solveHook(dt);
    restoreIdOrder();
    // The rotation rule of every body is applied again only after bodies or joints changed.
    const std::uint64_t bodyRevision = Physics::b2World_GetBodyRevision(world);
    const bool bodiesChanged = bodyRevision != ruleRevision;
    const auto preSolve = [&](Game::Entity& entity) {
        try {
            entity.preSolve(dt, bodiesChanged);
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    };
    if (bodiesChanged) {
        for (std::size_t i = 0, count = activeList.size(); i < count; ++i) preSolve(*activeList[i]);
    } else {
        for (std::size_t i = 0, count = activeList.size(); i < count; ++i) {
            Game::Entity& entity = *activeList[i];
            // Most entities steer nothing: their pre-solve only keeps the pose as the previous one.
            if (entity.restsInPreSolve()) {
                entity.keepPreviousPose();
            } else {
                preSolve(entity);
            }
        }
    }
    // An entity whose pre-solve failed may not have applied it: all try again next step.
    if (!firstFailure) ruleRevision = bodyRevision;

    bool stepped = true;
    try {
        b2World_Step(world, static_cast<float>(dt), physicsSubSteps());
    } catch (...) {
        stepped = false;  // the events are then not this step's
        if (!firstFailure) firstFailure = std::current_exception();
    }
    if (stepped) {
        // Clearing sweeps every bucket, however few hits: a step without hits skips it.
        if (!hitPairs.empty()) hitPairs.clear();
        const b2ContactEvents events = b2World_GetContactEvents(world);
        for (int i = 0; i < events.beginCount; ++i) handleBeginTouch(events.beginEvents[i]);
    }
    // After the hits: a body a hit stopped and disabled has lost its contacts already.
    applyTouchLog();

    restoreIdOrder();
    for (std::size_t i = 0, count = activeList.size(); i < count; ++i) {
        Game::Entity* entity = activeList[i];
        // No look-up of the body is needed: a body gone since has ended its touches in the
        // log just applied, and its sensor shapes are no longer valid.
        if (B2_IS_NULL(entity->body)) continue;
        // The touches going on count as contacts now: a flag, not a walk of the touches.
        if (entity->contacts.stepEnded()) entity->nextUpdateTime = 0.0;
        if (!entity->hasSensorShape) continue;
        try {
            entity->recordSensorContacts();
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    // The poses in one pass over the bodies that may have moved, rather than a look-up of
    // every entity's body: a step in which nothing moved reads none.
    Physics::b2World_TakeMovedBodies(
        world,
        [](const Physics::b2BodyMove& move, void*) {
            auto* entity = static_cast<Game::Entity*>(move.userData);
            // A body whose entity has let go of it (or never held it) names no entity.
            if (entity != nullptr && entity->body == move.bodyId) entity->takePose(move.transform);
        },
        nullptr);
    physicsStep += 1;
    physicsTime += dt;
    if (firstFailure) std::rethrow_exception(std::exchange(firstFailure, nullptr));
}

void Simulation::trimStepBuffers() {
    requireChange("trimStepBuffers");
    if (stepping) return;
    b2World_TrimBuffers(world);
    // Only a step reads the hits of its own pairs.
    std::unordered_set<std::uint64_t>().swap(hitPairs);
    hitPairs.reserve(256);
    reapQueue.shrink_to_fit();
}

// Keeps each entity's touching contacts as the world reports them starting and stopping.
// An entry whose shape is gone names no entity: its entity dropped its touches when the
// shape went, and its partner, when still there, is reached through the other side.
void Simulation::applyTouchLog() {
    try {
        const b2TouchLog log = b2World_GetTouchLog(world);
        const std::uint64_t step = physicsStep + 1;
        for (int i = 0; i < log.count; ++i) {
            const b2TouchLogEntry& entry = log.entries[i];
            Game::Entity* a = Game::entityOfShape(entry.shapeIdA);
            Game::Entity* b = Game::entityOfShape(entry.shapeIdB);
            if (entry.begin) {
                if (a == nullptr || b == nullptr || a == b) continue;
                a->contacts.beginTouch({entry.shapeIdA, entry.shapeIdB, b->id, step});
                b->contacts.beginTouch({entry.shapeIdB, entry.shapeIdA, a->id, step});
                continue;
            }
            if (a != nullptr) {
                const std::uint32_t other = a->contacts.endTouch(entry.shapeIdA, entry.shapeIdB, step);
                if (b == nullptr && other != 0) {
                    if (Game::Entity* partner = getEntity(other)) partner->contacts.endTouch(entry.shapeIdB, entry.shapeIdA, step);
                }
            }
            if (b != nullptr) {
                const std::uint32_t other = b->contacts.endTouch(entry.shapeIdB, entry.shapeIdA, step);
                if (a == nullptr && other != 0) {
                    if (Game::Entity* partner = getEntity(other)) partner->contacts.endTouch(entry.shapeIdA, entry.shapeIdB, step);
                }
            }
        }
    } catch (...) {
        if (!firstFailure) firstFailure = std::current_exception();
    }
    b2World_ClearTouchLog(world);
}

void Simulation::handleBeginTouch(const b2ContactBeginTouchEvent& event) {
    if (!b2Shape_IsValid(event.shapeIdA) || !b2Shape_IsValid(event.shapeIdB)) return;
    Game::Entity* a = Game::entityOfBody(b2Shape_GetBody(event.shapeIdA));
    Game::Entity* b = Game::entityOfBody(b2Shape_GetBody(event.shapeIdB));
    if (a == nullptr || b == nullptr || a == b) return;
    // One report per pair of entities, whichever of their shapes touched.
    const std::uint64_t low = std::min(a->id, b->id);
    const std::uint64_t high = std::max(a->id, b->id);
    if (!hitPairs.insert((low << 32) | high).second) return;

    const b2Manifold& manifold = event.manifold;
    Point position;
    float approachSpeed = 0.0f;
    if (manifold.pointCount < 1) {
        position = (bodyPosition(a->body) + bodyPosition(b->body)) * 0.5f;
    } else {
        position = Point(manifold.points[0].point.x, manifold.points[0].point.y);
        const int points = std::min(manifold.pointCount, 2);
        for (int i = 0; i < points; ++i) approachSpeed = std::max(approachSpeed, std::max(0.0f, -manifold.points[i].normalVelocity));
    }
    const Point normal(manifold.normal.x, manifold.normal.y);

    try {
        // A projectile stops on contact even where this board does not run its code.
        if (a->disableBodyOnHit) a->stopAndDisableBody();
        if (b->disableBodyOnHit) b->stopAndDisableBody();
        if (serverCodeGate(*a)) {
            a->reportHit({a->id, b->id, a->identity.uid, b->identity.uid, position, normal, approachSpeed,
                a->physicsFixtureIndex(event.shapeIdA), b->physicsFixtureIndex(event.shapeIdB)});
        }
    } catch (...) {
        if (!firstFailure) firstFailure = std::current_exception();
    }
    try {
        if (serverCodeGate(*b)) {
            b->reportHit({b->id, a->id, b->identity.uid, a->identity.uid, position, -normal, approachSpeed,
                b->physicsFixtureIndex(event.shapeIdB), a->physicsFixtureIndex(event.shapeIdA)});
        }
    } catch (...) {
        if (!firstFailure) firstFailure = std::current_exception();
    }
}

void Simulation::reapEntity(Game::Entity& entity) {
    forgetJointsOf(entity);
    entity.reap();
}

void Simulation::cleanUp() {
    requireChange("cleanUp");
    if (stepping) throw SimulationError("Simulation clean-up called from inside a simulation step");
    reapAll();
}

void Simulation::reapAll() {
    for (Game::Entity* entity : activeList) {
        entity->destroy();
        entity->reap();
    }
    activeList.clear();
    activeUnsorted = false;
    entityPool.forEachBuilt([](Game::Entity& entity) {
        if (entity.id != 0) entity.reap();
    });
    abandonedIds.clear();
    nextUnusedId = 1;
    reapedIds.clear();
    // The reaped entities dropped their touches; the ends they logged have no one to tell.
    if (b2World_IsValid(world)) b2World_ClearTouchLog(world);
    joints.clear();
    jointConstraintIds.clear();
    nextJointId = 1;
    physicsStep = 0;
    physicsTime = 0.0;
}

void Simulation::setServerCodeGate(EntityGate gate) { serverCodeGate = gate ? std::move(gate) : EntityGate(alwaysTrue); }
void Simulation::setLocalUpdateGate(EntityGate gate) { localUpdateGate = gate ? std::move(gate) : EntityGate(alwaysFalse); }
void Simulation::setRenderGate(EntityGate gate) { renderGate = gate ? std::move(gate) : EntityGate(alwaysTrue); }

void Simulation::setPhysicsIterations(int velocity, int position) {
    requireChange("setPhysicsIterations");
    velocityIterations = std::clamp(velocity, 1, 100);
    positionIterations = std::clamp(position, 1, 100);
}

int Simulation::physicsSubSteps() const { return std::clamp(std::max(velocityIterations, positionIterations), 1, 32); }

bool Simulation::query(const AABB& box, std::unordered_set<std::uint32_t>& ids) const {
    requireRead("query");
    // Bit 63 alone as category, every other bit as mask: reaches every entity shape with a
    // non-zero category, whatever filter its script chose.
    const b2QueryFilter filter{QueryBit, ~QueryBit};
    b2World_OverlapAABB(world, {{box.min.x, box.min.y}, {box.max.x, box.max.y}}, filter, collectEntity, &ids);
    return !ids.empty();
}

}  // namespace Velmoradin
