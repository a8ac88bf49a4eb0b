/*
 * Turns a plain fixture description into Box2D shapes on an entity's body, and explains in words
 * why one could not be made. `applyFixture` checks the body and passes the description to
 * `createShapes`, which picks the geometry by the type string; refusals come back as false, not as
 * exceptions. `fixtureFailure` does not try the fixture again: it follows the same type branches
 * and assumes that creation has already failed, so a change to one belongs in the other.
 */
#include "simulation/FixtureDescription.hpp"

#include <algorithm>
#include <cstdio>

#include "simulation/Entity.hpp"

namespace Velmoradin {
namespace {

using namespace Physics;

b2Vec2 vec(const Point& p) { return {p.x, p.y}; }

b2ShapeDef shapeDefOf(const FixtureDescription& fixture) {
    b2ShapeDef def = b2DefaultShapeDef();
    def.material.friction = fixture.friction;
    def.material.restitution = fixture.restitution;
    def.density = fixture.density;
    def.filter = fixture.filter;
    def.isSensor = fixture.isSensor;
    // Event reporting is switched on for sensors and solid shapes alike.
    def.enableSensorEvents = true;
    def.enableContactEvents = true;
    return def;
}

b2Polygon boxOf(const FixtureDescription& fixture) {
    // `size` wins over `aabb`, and with neither the box is 1 by 1. Box2D takes half extents, so a
    // size of 4 by 2 is passed as 2 and 1. Only the `aabb` form can sit away from the body's
    // origin.
    if (fixture.size) {
        return b2MakeOffsetBox(fixture.size->x * 0.5f, fixture.size->y * 0.5f, {0.0f, 0.0f}, b2ComputeCosSin(fixture.angle));
    }
    if (fixture.aabb) {
        return b2MakeOffsetBox(fixture.aabb->size.x * 0.5f, fixture.aabb->size.y * 0.5f, vec(fixture.aabb->centre),
                               b2ComputeCosSin(fixture.angle));
    }
    return b2MakeBox(0.5f, 0.5f);
}

bool createShapes(Game::Entity& entity, const FixtureDescription& fixture) {
    const b2ShapeDef def = shapeDefOf(fixture);
    const std::string& type = fixture.type;
    if (type == "box") return B2_IS_NON_NULL(entity.createPolygonShape(def, boxOf(fixture)));
    if (type == "circle") {
        const float radius = fixture.radius > 0.0f ? fixture.radius : 1.0f;  // NaN fails the test too
        const b2Circle circle{vec(fixture.position.value_or(Point())), radius};
        return B2_IS_NON_NULL(entity.createCircleShape(def, circle));
    }
    if (type == "edge") return B2_IS_NON_NULL(entity.createSegmentShape(def, {vec(fixture.start), vec(fixture.end)}));

    std::vector<b2Vec2> points;
    // Points past the first `MaxFixtureVertices` are ignored, so a list of ten is built from its
    // first eight.
    const std::size_t count = std::min(fixture.vertices.size(), MaxFixtureVertices);
    for (std::size_t i = 0; i < count; ++i) points.push_back(vec(fixture.vertices[i]));
    if (type == "polygon") {
        if (points.size() < 3) return false;
        // The hull decides the final outline: points inside it disappear, so a concave list
        // becomes convex. A failed hull has a count of zero and must not reach `b2MakePolygon`.
        const b2Hull hull = b2ComputeHull(points.data(), static_cast<int>(points.size()));
        if (hull.count < 3) return false;
        return B2_IS_NON_NULL(entity.createPolygonShape(def, b2MakePolygon(&hull, 0.0f)));
    }
    if (type == "chain") {
        if (points.size() < 2) return false;
        if (points.size() >= 4) {
            b2ChainDef chain = b2DefaultChainDef();
            chain.filter = fixture.filter;
            chain.points = points.data();
            chain.count = static_cast<int>(points.size());
            return B2_IS_NON_NULL(entity.createChain(chain));
        }
        // Box2D chains need four points; shorter ones become plain segments.
        // Each pair stands alone: one degenerate pair must not cost the other its segment.
        bool created = false;
        // Three points give two segments and two points give one. The result is true if at least
        // one of them was made.
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            try {
                if (B2_IS_NON_NULL(entity.createSegmentShape(def, {points[i], points[i + 1]}))) created = true;
            } catch (const Velmoradin::Physics::PhysicsError&) {
            }
        }
        return created;
    }
    return false;
}

}  // namespace

CollisionFilter defaultCollisionFilter() { return b2DefaultFilter(); }


bool applyFixture(Game::Entity& entity, const FixtureDescription& fixture) {
    if (!entity.hasValidBody()) return false;
    // Counts attempts, not successes: a fixture that fails below still uses up a number.
    ++entity.fixtureIndex;
    // The physics layer refuses degenerate geometry (a zero-sized box, an edge whose ends
    // meet, non-finite numbers) by throwing; for a script's fixture that is just "not made".
    try {
        return createShapes(entity, fixture);
    } catch (const Velmoradin::Physics::PhysicsError&) {
        return false;
    }
}

std::string fixtureFailure(const FixtureDescription& fixture, const std::string& key) {
    const std::string& type = fixture.type;
    const auto point = [](const Point& p) {
        char text[64];
        std::snprintf(text, sizeof text, "{x: %g, y: %g}", p.x, p.y);
        return std::string(text);
    };
    const std::size_t count = std::min(fixture.vertices.size(), MaxFixtureVertices);
    // A mass out of range fails a shape whose geometry is fine.
    char density[48] = "";
    // Mentioned only when it differs from the default of 1, to keep the usual message short.
    if (fixture.density != 1.0f) std::snprintf(density, sizeof density, " with density %g", fixture.density);
    if (type == "box") {
        if (fixture.size) return key + ".size " + point(*fixture.size) + density + " makes no box";
        if (fixture.aabb) {
            return key + ".aabb from " + point(fixture.aabb->min) + " to " + point(fixture.aabb->max) + density +
                   " makes no box";
        }
        return key + density + " makes no box";
    }
    if (type == "circle") {
        char radius[32];
        std::snprintf(radius, sizeof radius, "%g", fixture.radius);
        return key + ".radius " + radius + " at " + point(fixture.position.value_or(Point())) + density +
               " makes no circle";
    }
    if (type == "edge") return key + ".start " + point(fixture.start) + " and .end " + point(fixture.end) + " make no edge";
    if (type == "polygon" || type == "chain") {
        // These minimums match the checks in `createShapes`, and the count is capped the same way,
        // so the message gives the number of points really used.
        const std::size_t needed = type == "polygon" ? 3 : 2;
        if (count < needed) {
            return key + ".vertices has " + std::to_string(count) + " usable points; a " + type + " needs at least " +
                   std::to_string(needed);
        }
        // Reached only with enough points, so the geometry itself is named as the cause.
        return key + ".vertices make no " + type + " (points on one line, repeated or not finite)";
    }
    const bool missing = type.empty() || type == "undefined";  // a script's absent key reads "undefined"
    return key + ".type is " + (missing ? std::string("missing") : "\"" + type + "\"") +
           ", not one of box, circle, polygon, chain, edge";
}

void setShapeFilters(Game::Entity& entity, CollisionFilter filter) {
    for (const auto& entry : entity.shapes) {
        // Entries whose shape no longer exists are skipped. The filter is passed on as given;
        // `withReservedBit` is not applied here.
        if (B2_IS_NON_NULL(entry.shapeId) && b2Shape_IsValid(entry.shapeId)) b2Shape_SetFilter(entry.shapeId, filter);
    }
}

}  // namespace Velmoradin
