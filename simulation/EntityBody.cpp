// Body, shapes, hit reports and the post-step pose of an entity.
#include <algorithm>
#include <exception>
#include <vector>

#include "simulation/Entity.hpp"

namespace Game {
namespace {

// Bit 63 of category and mask is the overlap query's own: no entity shape claims it as a
// category, and every entity shape answers it.
constexpr std::uint64_t QueryBit = std::uint64_t{1} << 63;

b2Filter withQueryBit(b2Filter filter) {
    filter.categoryBits &= ~QueryBit;
    filter.maskBits |= QueryBit;
    return filter;
}

bool sameShape(b2ShapeId a, b2ShapeId b) {
    return a.index1 == b.index1 && a.world0 == b.world0 && a.generation == b.generation;
}

// Scratch buffer of the engine thread, so reading sensor overlaps allocates only while it grows.
thread_local std::vector<b2ShapeId> overlapScratch;

}  // namespace

Entity* entityOfBody(b2BodyId bodyId) {
    if (B2_IS_NULL(bodyId) || !b2Body_IsValid(bodyId)) return nullptr;
    auto* entity = static_cast<Entity*>(b2Body_GetUserData(bodyId));
    // A body whose entity has let go of it (or never held it) names no entity.
    if (entity == nullptr || !(entity->body == bodyId)) return nullptr;
    return entity;
}

Entity* entityOfShape(b2ShapeId shape) {
    if (B2_IS_NULL(shape) || !b2Shape_IsValid(shape)) return nullptr;
    return entityOfBody(b2Shape_GetBody(shape));
}

bool Entity::hasValidBody() const { return B2_IS_NON_NULL(body) && b2Body_IsValid(body); }

b2BodyId Entity::createBody(b2WorldId worldId, b2BodyDef& def) {
    if (hasValidBody()) return body;
    def.userData = this;
    const b2BodyId created = b2CreateBody(worldId, &def);
    body = created;
    world = worldId;
    return created;
}

void Entity::recordShape(b2ShapeId shape, b2ChainId chain, std::uint8_t kind, bool sensor) {
    if (B2_IS_NULL(shape) || !b2Shape_IsValid(shape)) return;
    shapes.push_back(PhysicsShape{shape, chain, fixtureIndex, kind, sensor});
    hasSensorShape = hasSensorShape || sensor;
}

b2ShapeId Entity::createCircleShape(const b2ShapeDef& def, const b2Circle& circle) {
    if (!hasValidBody()) return b2ShapeId{};
    b2ShapeDef copy = def;
    copy.filter = withQueryBit(copy.filter);
    const b2ShapeId shape = b2CreateCircleShape(body, &copy, &circle);
    recordShape(shape, b2ChainId{}, PhysicsShape::Circle, def.isSensor);
    return shape;
}

b2ShapeId Entity::createSegmentShape(const b2ShapeDef& def, const b2Segment& segment) {
    if (!hasValidBody()) return b2ShapeId{};
    b2ShapeDef copy = def;
    copy.filter = withQueryBit(copy.filter);
    const b2ShapeId shape = b2CreateSegmentShape(body, &copy, &segment);
    recordShape(shape, b2ChainId{}, PhysicsShape::Segment, def.isSensor);
    return shape;
}

b2ShapeId Entity::createPolygonShape(const b2ShapeDef& def, const b2Polygon& polygon) {
    if (!hasValidBody()) return b2ShapeId{};
    b2ShapeDef copy = def;
    copy.filter = withQueryBit(copy.filter);
    const b2ShapeId shape = b2CreatePolygonShape(body, &copy, &polygon);
    recordShape(shape, b2ChainId{}, PhysicsShape::Polygon, def.isSensor);
    return shape;
}

b2ChainId Entity::createChain(const b2ChainDef& def) {
    if (!hasValidBody()) return b2ChainId{};
    b2ChainDef copy = def;
    copy.filter = withQueryBit(copy.filter);
    const b2ChainId chain = b2CreateChain(body, &copy);
    if (B2_IS_NULL(chain) || !b2Chain_IsValid(chain)) return chain;
    const int count = b2Chain_GetSegmentCount(chain);
    if (count < 1) return chain;
    std::vector<b2ShapeId> segments(static_cast<std::size_t>(count));
    const int written = b2Chain_GetSegments(chain, segments.data(), count);
    for (int i = 0; i < written; ++i) recordShape(segments[static_cast<std::size_t>(i)], chain, PhysicsShape::ChainSegment);
    return chain;
}

int Entity::physicsFixtureIndex(b2ShapeId shape) const {
    for (const PhysicsShape& entry : shapes) {
        if (sameShape(entry.shapeId, shape)) return entry.fixtureIndex;
    }
    return -1;
}

void Entity::destroyShapes() {
    std::vector<b2ChainId> destroyedChains;
    for (const PhysicsShape& entry : shapes) {
        if (B2_IS_NON_NULL(entry.chainId) && b2Chain_IsValid(entry.chainId)) {
            if (std::find(destroyedChains.begin(), destroyedChains.end(), entry.chainId) == destroyedChains.end()) {
                b2DestroyChain(entry.chainId);
                destroyedChains.push_back(entry.chainId);
            }
        } else if (B2_IS_NON_NULL(entry.shapeId) && b2Shape_IsValid(entry.shapeId)) {
            b2DestroyShape(entry.shapeId, false);
        }
    }
    shapes.clear();
    hasSensorShape = false;
    contacts.dropTouches();
    fixtureIndex = -1;
    if (hasValidBody()) b2Body_ApplyMassFromShapes(body);
}

bool Entity::replaceShapes(const std::function<bool(Entity&)>& build) {
    // The new shapes are made beside the old ones, so a failure part-way can still go back.
    std::vector<PhysicsShape> other = std::move(shapes);
    int otherIndex = fixtureIndex;
    shapes.clear();
    fixtureIndex = -1;
    bool built = false;
    std::exception_ptr failure;
    try {
        built = build(*this);
    } catch (...) {
        failure = std::current_exception();
    }
    if (built) {
        std::swap(shapes, other);
        std::swap(fixtureIndex, otherIndex);
    }
    // The touches belong to the old shapes: they go with them, or stay when those stay
    // (the new shapes have not been stepped, so they touch nothing yet).
    EntityContacts kept;
    if (!built) std::swap(kept, contacts);
    destroyShapes();  // the losing set; the body's mass follows the shapes left
    if (!built) std::swap(kept, contacts);
    shapes = std::move(other);
    fixtureIndex = otherIndex;
    hasSensorShape = std::any_of(shapes.begin(), shapes.end(), [](const PhysicsShape& entry) { return entry.sensor; });
    if (failure) std::rethrow_exception(failure);
    return built;
}

void Entity::stopAndDisableBody() {
    if (!hasValidBody()) return;
    b2Body_SetLinearVelocity(body, {0.0f, 0.0f});
    b2Body_SetAngularVelocity(body, 0.0f);
    b2Body_Disable(body);
}

void Entity::reportHit(const HitEvent& hit) {
    if (disableBodyOnHit) stopAndDisableBody();
    if (hitHandler) hitHandler(hit);
}

void Entity::postSolve(const double) {
    // One look-up of the body per step: whether there is one, and where it went.
    b2Transform pose;
    if (B2_IS_NULL(body) || !b2Body_ReadTransform(body, pose)) return;
    recordContacts();
    takePose(pose);
}

void Entity::recordContacts() {
    if (contacts.stepEnded()) nextUpdateTime = 0.0;
    recordSensorContacts();
}

void Entity::recordSensorContacts() {
    if (!hasSensorShape) return;
    for (const PhysicsShape& entry : shapes) {
        if (!entry.sensor || !b2Shape_IsValid(entry.shapeId)) continue;
        const int sensorCapacity = b2Shape_GetSensorCapacity(entry.shapeId);
        if (sensorCapacity < 1) continue;
        if (overlapScratch.size() < static_cast<std::size_t>(sensorCapacity))
            overlapScratch.resize(static_cast<std::size_t>(sensorCapacity));
        const int count = b2Shape_GetSensorOverlaps(entry.shapeId, overlapScratch.data(), sensorCapacity);
        for (int i = 0; i < count; ++i) {
            Entity* other = entityOfShape(overlapScratch[static_cast<std::size_t>(i)]);
            if (other == nullptr || other == this) continue;
            // Sensing is recorded on both sides, so both update handlers run next update.
            nextUpdateTime = 0.0;
            other->nextUpdateTime = 0.0;
            contacts.insert(other->id);
            other->contacts.insert(id);
        }
    }
}

void Entity::takeTurn(const b2Rot& rotation) {
    direction = Angle(static_cast<double>(b2Atan2(rotation.s, rotation.c)));
    directionSource = rotation;
    directionFromSource = direction.radians;
}

void Entity::solve(const double dt) {
    preSolve(dt);
    postSolve(dt);
}

}  // namespace Game
