// Body commands: forces, velocities, body flags, fixtures, filters and reads of an
// entity's body. Numbers that are not finite are refused here, before they reach the
// physics layer.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include "simulation/BodyCommands.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin {
namespace {

using namespace Physics;

// Looks up an entity by pool id, then acts on its Box2D body and shapes. Lookups come in three
// grades: entityEntry accepts an inactive entry and throws only for an id beyond the pool,
// activeBody throws unless the entity is active with a valid body, and direct getEntity calls let
// the caller decide. Forces and velocities use the first and quietly do nothing without a body;
// fixture and filter changes use the second. Box reads merge one world box per shape, and raycasts
// keep the nearest hit over the entity's shapes.
constexpr float AabbMargin = 0.01f;
constexpr float MinRaySquaredLength = 1e-6f;

b2Vec2 vec(const Point& p) { return {p.x, p.y}; }
Point point(b2Vec2 v) { return Point(v.x, v.y); }

// Callers run this before the entity lookup, so bad numbers are reported even when the id is wrong
// too.
void requireFinite(const Point& p, const char* message) {
    if (!finitePoint(p)) throw SimulationError(message);
}

// One shape's box in world coordinates; false when the shape yields none.
bool shapeBox(b2ShapeId shape, b2AABB& out) {
    // Shape geometry is stored relative to its body, so each point goes through the body's current
    // position and rotation before it is measured.
    const b2BodyId body = b2Shape_GetBody(shape);
    // Starts the box at one point with the margin on each side: (1, 2) gives (0.99, 1.99) to
    // (1.01, 2.01). A level or upright segment therefore still has some thickness. It must run
    // before include, which widens what is already in out.
    const auto around = [&](b2Vec2 first) {
        out = {{first.x - AabbMargin, first.y - AabbMargin}, {first.x + AabbMargin, first.y + AabbMargin}};
    };
    const auto include = [&](b2Vec2 p) {
        out.lowerBound = {std::min(out.lowerBound.x, p.x - AabbMargin), std::min(out.lowerBound.y, p.y - AabbMargin)};
        out.upperBound = {std::max(out.upperBound.x, p.x + AabbMargin), std::max(out.upperBound.y, p.y + AabbMargin)};
    };
    switch (b2Shape_GetType(shape)) {
    case b2_circleShape: {
        const b2Circle circle = b2Shape_GetCircle(shape);
        const b2Vec2 c = b2Body_GetWorldPoint(body, circle.center);
        // A circle gets no margin: centre (3, 4) with radius 2 gives exactly (1, 2) to (5, 6).
        out = {{c.x - circle.radius, c.y - circle.radius}, {c.x + circle.radius, c.y + circle.radius}};
        return true;
    }
    case b2_polygonShape: {
        const b2Polygon polygon = b2Shape_GetPolygon(shape);
        // Without a vertex there is no point to start the box from, so the shape is left out of
        // the total.
        if (polygon.count < 1) return false;
        around(b2Body_GetWorldPoint(body, polygon.vertices[0]));
        for (int i = 1; i < polygon.count; ++i) include(b2Body_GetWorldPoint(body, polygon.vertices[i]));
        return true;
    }
    case b2_segmentShape: {
        const b2Segment segment = b2Shape_GetSegment(shape);
        around(b2Body_GetWorldPoint(body, segment.point1));
        include(b2Body_GetWorldPoint(body, segment.point2));
        return true;
    }
    case b2_chainSegmentShape: {
        const b2Segment segment = b2Shape_GetChainSegment(shape).segment;
        around(b2Body_GetWorldPoint(body, segment.point1));
        include(b2Body_GetWorldPoint(body, segment.point2));
        return true;
    }
    // Remaining shape types take the box the physics library keeps for them, with no margin added
    // here.
    default: out = b2Shape_GetAABB(shape); return true;
    }
}

void fillBodyBox(const Game::Entity& entity, BodyBox& result) {
    result.hasBody = true;
    b2AABB total{};
    for (const auto& entry : entity.shapes) {
        // The order matters: the shape id must be known valid before its body is asked for. Stale
        // entries are skipped and do not fail the whole box.
        if (B2_IS_NULL(entry.shapeId) || !b2Shape_IsValid(entry.shapeId) || !b2Body_IsValid(b2Shape_GetBody(entry.shapeId)))
            continue;
        b2AABB box;
        if (!shapeBox(entry.shapeId, box)) continue;
        // The first box is copied, not merged, because total starts as zeros. Merging a box from
        // (5, 5) to (6, 6) into it would stretch the result back to the origin.
        if (!result.hasFixtures) {
            total = box;
            result.hasFixtures = true;
            continue;
        }
        total.lowerBound = {std::min(total.lowerBound.x, box.lowerBound.x), std::min(total.lowerBound.y, box.lowerBound.y)};
        total.upperBound = {std::max(total.upperBound.x, box.upperBound.x), std::max(total.upperBound.y, box.upperBound.y)};
    }
    // With no usable shape the box shrinks to the body's position; hasFixtures stays false so
    // callers can tell this from a real extent.
    if (!result.hasFixtures) total.lowerBound = total.upperBound = b2Body_GetPosition(entity.body);
    const Point min = point(total.lowerBound);
    const Point max = point(total.upperBound);
    result.box.bounds(min.x, min.y, max.x, max.y);
}

}  // namespace

bool bodyIsAwake(const Game::Entity& entity) { return entity.hasValidBody() && b2Body_IsAwake(entity.body); }

// The entry is returned whatever its state, so callers still have to check for a body. The lookup
// checks only for a read hold; a caller that goes on to change the body must hold the world lock
// exclusively.
Game::Entity& entityEntry(Simulation& simulation, std::uint32_t id) {
    Game::Entity* entity = simulation.poolEntry(id);
    if (entity == nullptr) throw std::out_of_range(EntityIdOutsidePool);
    return *entity;
}

Game::Entity& activeBody(Simulation& simulation, std::uint32_t id) {
    Game::Entity* entity = simulation.getEntity(id);
    if (entity == nullptr) throw SimulationError(EntityNotActive);
    if (!entity->hasValidBody()) throw SimulationError(EntityHasNoBody);
    return *entity;
}

void applyForce(Simulation& simulation, std::uint32_t id, const Point& force, const Point& at) {
    if (!finitePoint(force) || !finitePoint(at)) throw SimulationError(ForceNotFinite);
    // The last argument wakes a sleeping body, which would otherwise not respond to the force.
    if (Game::Entity& entity = entityEntry(simulation, id); entity.hasValidBody()) b2Body_ApplyForce(entity.body, vec(force), vec(at), true);
}

void applyForceToCenter(Simulation& simulation, std::uint32_t id, const Point& force) {
    requireFinite(force, ForceNotFinite);
    if (Game::Entity& entity = entityEntry(simulation, id); entity.hasValidBody()) b2Body_ApplyForceToCenter(entity.body, vec(force), true);
}

void setLinearVelocity(Simulation& simulation, std::uint32_t id, const Point& velocity) {
    requireFinite(velocity, VelocityNotFinite);
    if (Game::Entity& entity = entityEntry(simulation, id); entity.hasValidBody()) b2Body_SetLinearVelocity(entity.body, vec(velocity));
}

Point linearVelocity(Simulation& simulation, std::uint32_t id) {
    Game::Entity& entity = entityEntry(simulation, id);
    return entity.hasValidBody() ? point(b2Body_GetLinearVelocity(entity.body)) : Point();
}

BodyState bodyState(Simulation& simulation, std::uint32_t id) {
    Game::Entity& entity = entityEntry(simulation, id);
    // An entity without a body gives a default state, not an error.
    if (!entity.hasValidBody()) return {};
    const b2BodyId body = entity.body;
    const b2Rot rotation = b2Body_GetRotation(body);
    const b2Vec2 position = b2Body_GetPosition(body);
    return {true,
            b2Atan2(rotation.s, rotation.c),
            position.x,
            position.y,
            b2Body_IsAwake(body),
            b2Body_GetAngularVelocity(body),
            b2Body_IsFixedRotation(body),
            b2Body_IsBullet(body),
            b2Body_GetJointCount(body),
            static_cast<std::int32_t>(entity.shapes.size())};
}

BodyBox bodyBox(Simulation& simulation, std::uint32_t id) {
    BodyBox result;
    if (Game::Entity& entity = entityEntry(simulation, id); entity.hasValidBody()) fillBodyBox(entity, result);
    return result;
}

// Answers false for an inactive entity or a missing body, where setBodyEnabled throws.
bool setBodyBullet(Simulation& simulation, std::uint32_t id, bool bullet) {
    Game::Entity* entity = simulation.getEntity(id);
    if (entity == nullptr || !entity->hasValidBody()) return false;
    b2Body_SetBullet(entity->body, bullet);
    return true;
}

void setBodyEnabled(Simulation& simulation, std::uint32_t id, bool enabled) {
    Game::Entity& entity = activeBody(simulation, id);
    if (enabled) {
        b2Body_Enable(entity.body);
    } else {
        b2Body_Disable(entity.body);
    }
}

RaycastHit raycast(Simulation& simulation, std::uint32_t id, const Point& start, const Point& end) {
    // A comparison with NaN is false, so this one test refuses NaN as well as both infinities.
    const auto bounded = [](float c) { return std::fabs(c) <= FLT_MAX; };
    if (!bounded(start.x) || !bounded(start.y) || !bounded(end.x) || !bounded(end.y)) throw SimulationError(RaycastNotFinite);
    Game::Entity* entity = simulation.getEntity(id);
    if (entity == nullptr) throw SimulationError(EntityNotActive);
    RaycastHit result;
    // A miss reports the end of the ray as its point, so this is set before any early return.
    result.point = end;
    const Point translation = end - start;
    // Rays of length 0.001 or less count as a miss, since their direction is too poorly defined to
    // cast. A ray 0.0005 long has squared length 2.5e-7, below the limit.
    if (!entity->hasValidBody() || translation.x * translation.x + translation.y * translation.y <= MinRaySquaredLength)
        return result;
    b2RayCastInput input{vec(start), vec(translation), 1.0f};
    for (const auto& shape : entity->shapes) {
        if (B2_IS_NULL(shape.shapeId) || !b2Shape_IsValid(shape.shapeId)) continue;
        const b2CastOutput output = b2Shape_RayCast(shape.shapeId, &input);
        // Strictly nearer only: of two shapes hit at one fraction the earlier counts.
        if (!output.hit || !(output.fraction < result.fraction)) continue;
        result.hit = true;
        result.fraction = output.fraction;
        result.point = point(output.point);
        result.normal = point(output.normal);
        // Later shapes are cast only as far as the nearest hit so far. After a hit at 0.4, a shape
        // at 0.7 is no longer reached; fractions still refer to the full translation, so they stay
        // comparable.
        input.maxFraction = output.fraction;
    }
    return result;
}

void createFixture(Simulation& simulation, std::uint32_t id, const FixtureDescription& fixture) {
    Game::Entity& entity = activeBody(simulation, id);
    // The reason is worked out from the description only after the attempt has failed.
    if (!applyFixture(entity, fixture)) {
        throw SimulationError(std::string(FixtureNotCreated) + ": " + fixtureFailure(fixture, "fixture"));
    }
}

void replaceFixtures(Simulation& simulation, std::uint32_t id, const std::vector<FixtureDescription>& fixtures) {
    Game::Entity& entity = activeBody(simulation, id);
    const bool replaced = entity.replaceShapes([&fixtures](Game::Entity& target) {
        // Stops at the first fixture that cannot be applied and reports false to replaceShapes,
        // whose own answer decides whether this throws. An empty list counts as success.
        return std::all_of(fixtures.begin(), fixtures.end(),
                           [&target](const FixtureDescription& fixture) { return applyFixture(target, fixture); });
    });
    if (!replaced) throw SimulationError(FixturesNotReplaced);
}

void setCollisionFilter(Simulation& simulation, std::uint32_t id, CollisionFilter filter) {
    setShapeFilters(activeBody(simulation, id), filter);
}

void destroyFixtures(Simulation& simulation, std::uint32_t id) {
    // An inactive id is ignored, so destroying fixtures twice or after the entity is gone is
    // harmless.
    if (Game::Entity* entity = simulation.getEntity(id)) entity->destroyShapes();
}

}  // namespace Velmoradin
