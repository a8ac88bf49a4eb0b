#include "simulation/Simulation.hpp"

#include <algorithm>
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

    // Exactly 10,001 entities, reserved first: the vector never reallocates, so entity
    // pointers (free list, active map, body user data) stay valid for the pool's life.
    entityPool.reserve(MaxEntities + 1);
    for (std::uint32_t i = 0; i <= MaxEntities; ++i) {
        entityPool.emplace_back(i);
        if (i != 0) freeEntities.push_front(&entityPool.back());
    }
    activeEntities.reserve(MaxEntities + 1);
    reapQueue.reserve(MaxEntities);
    hitPairs.reserve(256);
}

Simulation::~Simulation() {
    cleanUp();
    if (b2World_IsValid(world)) b2DestroyWorld(world);
}

std::uint32_t Simulation::spawn() {
    const std::uint32_t id = trySpawn();
    if (id == 0) throw SimulationError(EntityPoolExhaustedMessage);
    return id;
}

std::uint32_t Simulation::trySpawn() {
    if (freeEntities.empty()) return 0;
    Game::Entity* entity = freeEntities.back();
    // Entered first: should the map fail to allocate, the entity is still in the free list.
    activeEntities.insert_or_assign(entity->id, entity);
    freeEntities.pop_back();
    entity->activate();
    return entity->id;
}

bool Simulation::destroyEntity(const std::uint32_t id) {
    const auto found = activeEntities.find(id);
    if (found == activeEntities.end() || found->second == nullptr) return false;
    found->second->destroy();
    return true;
}

bool Simulation::abandonSpawn(const std::uint32_t id) {
    if (stepping) return false;
    const auto found = activeEntities.find(id);
    if (found == activeEntities.end() || found->second == nullptr) return false;
    Game::Entity* entity = found->second;
    reapEntity(*entity);
    activeEntities.erase(found);
    freeEntities.push_back(entity);
    return true;
}

bool Simulation::isEntityActive(const std::uint32_t id) const { return activeEntities.contains(id); }

Game::Entity* Simulation::getEntity(std::uint32_t id) const {
    const auto found = activeEntities.find(id);
    return found == activeEntities.end() ? nullptr : found->second;
}

Game::Entity* Simulation::getEntity(const Game::EntityRef& ref) const {
    Game::Entity* entity = getEntity(ref.id);
    return entity != nullptr && entity->activationSequence == ref.activationSequence ? entity : nullptr;
}

Game::EntityRef Simulation::refOf(std::uint32_t id) const {
    const Game::Entity* entity = getEntity(id);
    return entity ? Game::EntityRef{id, entity->activationSequence} : Game::EntityRef{};
}

void Simulation::update(const double dt, const double time) {
    StepGuard guard(stepping);
    updateHook(dt, time);
    reapQueue.clear();
    for (auto& [id, entity] : activeEntities) {
        if (entity == nullptr) continue;
        try {
            entity->update(dt, time, serverCodeGate(*entity));
            entity->localUpdate(dt, time, localUpdateGate(*entity));
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
        if (entity->pendingDestroy) reapQueue.push_back(id);
    }
    for (const std::uint32_t id : reapQueue) {
        const auto found = activeEntities.find(id);
        if (found == activeEntities.end() || found->second == nullptr) continue;
        reapEntity(*found->second);
        freeEntities.push_front(found->second);
        activeEntities.erase(found);
    }
    if (firstFailure) std::rethrow_exception(std::exchange(firstFailure, nullptr));
}

void Simulation::solve(const double dt) {
    StepGuard guard(stepping);
    solveHook(dt);
    for (auto& [id, entity] : activeEntities) {
        if (entity == nullptr) continue;
        try {
            entity->preSolve(dt);
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }

    bool stepped = true;
    try {
        b2World_Step(world, static_cast<float>(dt), physicsSubSteps());
    } catch (...) {
        stepped = false;  // the events are then not this step's
        if (!firstFailure) firstFailure = std::current_exception();
    }
    if (stepped) {
        hitPairs.clear();
        const b2ContactEvents events = b2World_GetContactEvents(world);
        for (int i = 0; i < events.beginCount; ++i) handleBeginTouch(events.beginEvents[i]);
    }

    for (auto& [id, entity] : activeEntities) {
        if (entity == nullptr) continue;
        try {
            entity->postSolve(dt);
        } catch (...) {
            if (!firstFailure) firstFailure = std::current_exception();
        }
    }
    physicsStep += 1;
    physicsTime += dt;
    if (firstFailure) std::rethrow_exception(std::exchange(firstFailure, nullptr));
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
    if (stepping) throw SimulationError("Simulation clean-up called from inside a simulation step");
    for (auto& [id, entity] : activeEntities) {
        if (entity == nullptr) continue;
        entity->destroy();
        entity->reap();
    }
    activeEntities.clear();
    freeEntities.clear();
    for (Game::Entity& entity : entityPool) {
        if (entity.id == 0) continue;
        entity.reap();
        freeEntities.push_front(&entity);
    }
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
    velocityIterations = std::clamp(velocity, 1, 100);
    positionIterations = std::clamp(position, 1, 100);
}

int Simulation::physicsSubSteps() const { return std::clamp(std::max(velocityIterations, positionIterations), 1, 32); }

bool Simulation::query(const AABB& box, std::unordered_set<std::uint32_t>& ids) const {
    // Bit 63 alone as category, every other bit as mask: reaches every entity shape with a
    // non-zero category, whatever filter its script chose.
    const b2QueryFilter filter{QueryBit, ~QueryBit};
    b2World_OverlapAABB(world, {{box.min.x, box.min.y}, {box.max.x, box.max.y}}, filter, collectEntity, &ids);
    return !ids.empty();
}

}  // namespace Velmoradin
