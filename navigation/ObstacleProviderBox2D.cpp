/*
 * Finds the shapes near a query and copies them out of Box2D as plain obstacles. `collect` first
 * works out the search box and the set of bodies to skip, then gathers the ids of the shapes whose
 * bounding boxes touch the search box, and last converts those ids one by one until the query's
 * limit is passed. The clearance only widens the search box here; the obstacles keep their bare
 * size, and `makeProxy` grows them later.
 */
#include "navigation/ObstacleProviderBox2D.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <unordered_set>

#include "navigation/LocalLattice.hpp"
#include "simulation/Simulation.hpp"

namespace Velmoradin::Navigation {
namespace {

using namespace Velmoradin::Physics;

constexpr float MinDetourMargin = 6.0f;
constexpr float MaxDetourMargin = 96.0f;
constexpr float MinCircleRadius = 0.001f;

Point worldPoint(b2BodyId body, b2Vec2 local) {
    const b2Vec2 world = b2Body_GetWorldPoint(body, local);
    return Point(world.x, world.y);
}

// Boxes that merely touch count as overlapping. The test is a negated "apart", so a bound that is
// not a number never rules a shape out by itself.
bool overlaps(const b2AABB& shape, const AABB& box) {
    return !(shape.upperBound.x < box.min.x || shape.lowerBound.x > box.max.x || shape.upperBound.y < box.min.y ||
             shape.lowerBound.y > box.max.y);
}

AABB unite(const AABB& a, const AABB& b) { return AABB(Point::min(a.min, b.min), Point::max(a.max, b.max)); }

// Bodies of the ignored entities and, when asked, every body welded to one of them
// (through any chain of welds).
std::unordered_set<std::uint64_t> ignoredBodies(const Simulation& simulation, const NavigationQuery& query) {
    std::unordered_set<std::uint64_t> ignored;
    if (query.ignoreEntityIds.empty()) return ignored;
    const std::unordered_set<std::uint32_t> ids(query.ignoreEntityIds.begin(), query.ignoreEntityIds.end());
    std::deque<b2BodyId> queue;
    const auto add = [&](b2BodyId body) {
        // The set also serves as the visited mark: a body is queued only when it is first
        // inserted, so the walk ends even when welds form a loop.
        if (ignored.insert(b2StoreBodyId(body)).second) queue.push_back(body);
    };
    for (const Game::Entity* entity : simulation.activeEntities()) {
        if (entity == nullptr || !ids.contains(entity->id)) continue;
        if (B2_IS_NON_NULL(entity->body) && b2Body_IsValid(entity->body)) add(entity->body);
    }
    if (!query.ignoreWeldedAttachedEntities) return ignored;
    std::vector<b2JointId> joints;
    while (!queue.empty()) {
        const b2BodyId body = queue.front();
        queue.pop_front();
        if (!b2Body_IsValid(body)) continue;
        const int jointCount = b2Body_GetJointCount(body);
        if (jointCount < 1) continue;
        joints.resize(static_cast<std::size_t>(jointCount));
        // The call returns how many ids it wrote, and the second resize drops the slots it left
        // unfilled.
        joints.resize(static_cast<std::size_t>(b2Body_GetJoints(body, joints.data(), jointCount)));
        for (const b2JointId joint : joints) {
            if (!b2Joint_IsValid(joint) || b2Joint_GetType(joint) != b2_weldJoint) continue;
            // The current body may be either side of the joint, so the walk goes on to whichever
            // side it is not.
            const b2BodyId a = b2Joint_GetBodyA(joint);
            add(a == body ? b2Joint_GetBodyB(joint) : a);
        }
    }
    return ignored;
}

bool convertShape(b2ShapeId shape, NavigationObstacle& obstacle) {
    const b2BodyId body = b2Shape_GetBody(shape);
    if (!b2Body_IsValid(body)) return false;
    switch (b2Shape_GetType(shape)) {
    case b2_circleShape: {
        const b2Circle circle = b2Shape_GetCircle(shape);
        obstacle.shape = ObstacleShape::Circle;
        obstacle.centre = worldPoint(body, circle.center);
        // A zero or negative radius is raised to 0.001, so the circle keeps some extent.
        obstacle.radius = circle.radius <= MinCircleRadius ? MinCircleRadius : circle.radius;
        obstacle.bounds = AABB(obstacle.centre - Point(obstacle.radius, obstacle.radius),
                               obstacle.centre + Point(obstacle.radius, obstacle.radius));
        return true;
    }
    case b2_segmentShape:
    case b2_chainSegmentShape: {
        // A chain segment wraps a plain segment, so both kinds end up as the same two end points.
        // A segment has no thickness, hence the bounds below grow by 0.
        const b2Segment segment = b2Shape_GetType(shape) == b2_segmentShape ? b2Shape_GetSegment(shape)
                                                                           : b2Shape_GetChainSegment(shape).segment;
        obstacle.shape = ObstacleShape::Capsule;
        obstacle.segmentStart = worldPoint(body, segment.point1);
        obstacle.segmentEnd = worldPoint(body, segment.point2);
        obstacle.bounds = boundsFromSegment(obstacle.segmentStart, obstacle.segmentEnd, 0.0f);
        return true;
    }
    case b2_polygonShape: {
        const b2Polygon polygon = b2Shape_GetPolygon(shape);
        obstacle.shape = ObstacleShape::Polygon;
        obstacle.vertices.reserve(static_cast<std::size_t>(polygon.count));
        for (int i = 0; i < polygon.count; ++i) obstacle.vertices.push_back(worldPoint(body, polygon.vertices[i]));
        if (!obstacle.vertices.empty()) {
            Point low = obstacle.vertices.front();
            Point high = low;
            for (const Point& v : obstacle.vertices) {
                low = Point::min(low, v);
                high = Point::max(high, v);
            }
            obstacle.bounds = AABB(low, high);
        }
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

// The points may come in either order, since the extremes are taken per axis: (5, 1) and (2, 4)
// grown by 1 give the box from (1, 0) to (6, 5).
AABB boundsFromSegment(const Point& a, const Point& b, float grow) {
    return AABB(Point::min(a, b) - Point(grow, grow), Point::max(a, b) + Point(grow, grow));
}

AABB collectionBox(const NavigationQuery& query) {
    const float clearance = clearanceOf(query);
    // An allowance of 0 becomes 6 and one of 500 becomes 96. The case that is not a number is
    // split off because std::clamp would hand it through, and the whole box would then be
    // unusable.
    const float detour = std::isnan(query.maxDetourDistance)
                             ? MinDetourMargin
                             : std::clamp(query.maxDetourDistance, MinDetourMargin, MaxDetourMargin);
    AABB box = boundsFromSegment(query.from, query.to, clearance + detour);
    // The lattice lays its grid over a wider box than this and may step on any grid point
    // of it; obstacles whose clearance reaches that far must be seen too.
    if (const auto grid = planLattice(query, clearance)) {
        const AABB reach = latticeReach(*grid);
        box = unite(box, boundsFromSegment(reach.min, reach.max, clearance));
    }
    return box;
}

ObstacleCollection ObstacleProviderBox2D::collect(const Simulation& simulation, const NavigationQuery& query) const {
    const AABB box = collectionBox(query);
    const std::unordered_set<std::uint64_t> ignored = ignoredBodies(simulation, query);

    std::vector<b2ShapeId> candidates;
    for (const Game::Entity* entity : simulation.activeEntities()) {
        if (entity == nullptr || B2_IS_NULL(entity->body) || !b2Body_IsValid(entity->body)) continue;
        if (!ignored.empty() && ignored.contains(b2StoreBodyId(entity->body))) continue;
        for (const Game::Entity::PhysicsShape& record : entity->shapes) {
            const b2ShapeId shape = record.shapeId;
            // Sensors detect overlaps but stop nothing, so they are no obstacles to a path.
            if (B2_IS_NULL(shape) || !b2Shape_IsValid(shape) || b2Shape_IsSensor(shape)) continue;
            if (overlaps(b2Shape_GetAABB(shape), box)) candidates.push_back(shape);
        }
    }

    ObstacleCollection collection;
    // The limit counts converted obstacles and not candidates, so a shape that `convertShape`
    // turns down uses up none of it.
    for (const b2ShapeId shape : candidates) {
        if (!b2Shape_IsValid(shape)) continue;
        NavigationObstacle obstacle;
        if (!convertShape(shape, obstacle)) continue;
        // Tested before adding, so exactly the allowed number is still a success: with a limit of
        // 3, three obstacles pass and a fourth sets the flag. The obstacles gathered so far stay
        // in the list.
        if (collection.obstacles.size() >= query.maxObstacleCount) {
            collection.limitExceeded = true;
            break;
        }
        // Ids start at 1 and follow the list's order, so they are unique within one query but mean
        // nothing in the next.
        obstacle.id = collection.obstacles.size() + 1;
        collection.obstacles.push_back(std::move(obstacle));
    }
    return collection;
}

}  // namespace Velmoradin::Navigation
