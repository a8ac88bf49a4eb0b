// The navigation service over a real simulation: what it collects from the physics world
// and the outcomes that end a query before the solver runs.
#include <gtest/gtest.h>

#include <algorithm>

#include "navigation/NavigationService.hpp"
#include "navigation/NavigationTestSupport.hpp"
#include "navigation/ObstacleProviderBox2D.hpp"
#include "navigation/TangentVisibilitySolver.hpp"
#include "simulation/simulation_fixture.hpp"

using namespace NavigationTest;

namespace {

// Places static bodies in the fixture's simulation and queries them. `service` is bound to `*sim`
// while the fixture is being constructed, right after its base class, so `sim` has to exist by
// then.
class NavigationServiceTest : public SimulationFixture {
protected:
    // The shape sits at the body's origin, so `at` is also the circle's centre in the world.
    Game::Entity& circleAt(Point at, float radius, bool sensor = false) {
        Game::Entity& entity = spawnWithBody(at, b2_staticBody);
        b2ShapeDef def = b2DefaultShapeDef();
        def.isSensor = sensor;
        const b2Circle shape{{0, 0}, radius};
        entity.createCircleShape(def, shape);
        return entity;
    }

    // Takes half extents, and `angle` in radians turns the box about its own centre: halves of 1
    // and 0.5 make a box 2 wide and 1 high before the turn.
    Game::Entity& boxAt(Point at, float halfWidth, float halfHeight, float angle = 0) {
        Game::Entity& entity = spawnWithBody(at, b2_staticBody);
        entity.createPolygonShape(b2DefaultShapeDef(), b2MakeOffsetBox(halfWidth, halfHeight, {0, 0}, b2MakeRot(angle)));
        return entity;
    }

    // Asks the provider directly, so a test sees the obstacles themselves and no solver takes
    // part.
    std::vector<NavigationObstacle> collect(const NavigationQuery& query) {
        return ObstacleProviderBox2D().collect(*sim, query).obstacles;
    }

    Velmoradin::Navigation::NavigationService service{*sim};
};

// Sorting by x makes the comparison independent of the order of collection. The tests that use it
// give each circle its own x, which then also tells which entity it was.
std::vector<Point> centres(const std::vector<NavigationObstacle>& obstacles) {
    std::vector<Point> points;
    for (const NavigationObstacle& obstacle : obstacles) points.push_back(obstacle.centre);
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
    return points;
}

}  // namespace

// The null world id stands in only for the two service calls. The real id is put back before the
// first expectation, so the fixture ends with the world it began with.
TEST_F(NavigationServiceTest, WithoutAWorldTheQueryFailsAtOnce) {
    circleAt({5, 0}, 1);
    NavigationQuery query = queryBetween({0, 0}, {10, 0});
    // Negative sizes show two different treatments: the reported clearance comes out as 0, while
    // the agent radius is handed back as it was given, -1.
    query.agentRadius = -1;
    query.safetyMargin = -1;
    const auto world = sim->world;
    sim->world = b2_nullWorldId;
    const NavigationDiagnostics result = service.diagnoseWaypoints(query);
    EXPECT_TRUE(service.generateWaypoints(query).empty());
    sim->world = world;
    EXPECT_EQ(result.status, NavigationStatus::Failed);
    EXPECT_EQ(result.reason, NavigationReason::DirectBlocked);
    EXPECT_TRUE(result.stages.empty() && result.waypoints.empty());
    EXPECT_EQ(result.elapsedMicros, 0u);
    EXPECT_EQ(result.directSegment, (std::vector<Point>{query.from, query.to}));
    EXPECT_EQ(result.clearance, 0.0f);
    EXPECT_EQ(result.agentRadius, -1.0f);
}

// Two circles against a limit of one stop the query in its cluster stage, with the count reported
// as the limit, 1, and not as the number of circles present.
TEST_F(NavigationServiceTest, ObstacleLimitStopsTheQueryAndIsCapped) {
    circleAt({5, 0}, 1);
    circleAt({5, 3}, 1);
    NavigationQuery query = queryBetween({0, 0}, {10, 0});
    query.maxObstacleCount = 1;
    const NavigationDiagnostics limited = service.diagnoseWaypoints(query);
    EXPECT_EQ(limited.status, NavigationStatus::LimitExceeded);
    EXPECT_EQ(limited.reason, NavigationReason::MaxObstaclesExceeded);
    EXPECT_EQ(limited.obstaclesConsidered, 1u);
    EXPECT_TRUE(limited.waypoints.empty());
    ASSERT_EQ(stageList(limited), "cluster/limit_exceeded");
    EXPECT_EQ(limited.stages[0].clusterCount, 1);
    EXPECT_EQ(limited.stages[0].blockerCount, -1);

    // Exactly as many obstacles as the limit is still allowed; it takes one more to exceed it.
    query.maxObstacleCount = 2;
    EXPECT_NE(service.diagnoseWaypoints(query).status, NavigationStatus::LimitExceeded);

    // A limit lifted to 4294967295 still stops at the cap.
    for (int i = 0; i < 300; ++i) circleAt({static_cast<float>(i % 20) - 5, static_cast<float>(i / 20) * 2 + 4}, 0.2f);
    // With the first two there are now 302 circles, 20 to a row. The check needs more of them
    // collected than `MaxObstacleCountCap`, so raising the cap may mean adding circles.
    query.maxObstacleCount = UINT32_MAX;
    const NavigationDiagnostics capped = service.diagnoseWaypoints(query);
    EXPECT_EQ(capped.status, NavigationStatus::LimitExceeded);
    EXPECT_EQ(capped.obstaclesConsidered, MaxObstacleCountCap);
    query.maxCandidates = UINT32_MAX;
    query.maxEdges = UINT32_MAX;
    // The candidate and edge caps are read from the bounded query itself, since this query already
    // stops at the obstacle cap.
    const NavigationQuery bounded = Velmoradin::Navigation::boundedQuery(query);
    EXPECT_EQ(bounded.maxCandidates, MaxCandidatesCap);
    EXPECT_EQ(bounded.maxEdges, MaxEdgesCap);
}

TEST_F(NavigationServiceTest, IgnoredEntitiesTakeTheirWeldedBodiesAlong) {
    Game::Entity& e1 = circleAt({1, 5}, 0.5f);
    Game::Entity& e2 = circleAt({2, 5}, 0.5f);
    Game::Entity& e3 = circleAt({3, 5}, 0.5f);
    Game::Entity& e4 = circleAt({4, 5}, 0.5f);
    circleAt({5, 5}, 0.5f);
    // The bodies go in as A and B for a weld and swapped for a revolute joint, so the order of the
    // arguments matters. A failed `ASSERT_TRUE` leaves only this lambda, and the test goes on.
    const auto join = [&](Game::Entity& a, Game::Entity& b, bool weld) {
        if (weld) {
            b2WeldJointDef def = b2DefaultWeldJointDef();
            def.bodyIdA = a.body;
            def.bodyIdB = b.body;
            ASSERT_TRUE(sim->createWeldJoint(def));
        } else {
            b2RevoluteJointDef def = b2DefaultRevoluteJointDef();
            def.bodyIdA = b.body;
            def.bodyIdB = a.body;
            ASSERT_TRUE(sim->createRevoluteJoint(def));
        }
    };
    // E1 is welded to E2 and E2 to E3, so E3 hangs on E1 only through E2. E4 is joined to E1 too,
    // but by a revolute joint, and the circle at x = 5 by none.
    join(e1, e2, true);
    join(e3, e2, true);  // welded to E2 from the other side
    join(e1, e4, false);

    NavigationQuery query = queryBetween({0, 0}, {10, 0});
    // Naming E1 alone drops x = 1, 2 and 3: the welds are followed through E2 and in either
    // direction. E4 stays because a revolute joint does not count as a weld.
    query.ignoreEntityIds = {e1.id};
    EXPECT_EQ(centres(collect(query)), (std::vector<Point>{{4, 5}, {5, 5}}));
    // Without following welds only the named entity goes, so E2 and E3 come back.
    query.ignoreWeldedAttachedEntities = false;
    EXPECT_EQ(centres(collect(query)), (std::vector<Point>{{2, 5}, {3, 5}, {4, 5}, {5, 5}}));
    // An id that matches none of the circles leaves all five in place.
    query.ignoreEntityIds = {9999};
    EXPECT_EQ(collect(query).size(), 5u);
}

TEST_F(NavigationServiceTest, ShapesBecomeObstaclesInWorldCoordinates) {
    // A radius of zero still yields an obstacle, with its radius raised to 0.001.
    circleAt({1, 2}, 0.0f);
    circleAt({3, 2}, 0.5f, true);  // sensor: no obstacle, and no id used
    boxAt({6, 2}, 1, 0.5f, 1.5707964f);
    Game::Entity& edge = spawnWithBody({0, 6}, b2_staticBody);
    // The ends are relative to the body at (0,6), so (-1,0) has to come out as (-1,6). The segment
    // arrives as a capsule of radius 0.
    const b2Segment segment{{-1, 0}, {1, 0}};
    edge.createSegmentShape(b2DefaultShapeDef(), segment);

    const std::vector<NavigationObstacle> obstacles = collect(queryBetween({0, 0}, {10, 0}));
    ASSERT_EQ(obstacles.size(), 3u);
    for (std::size_t i = 0; i < obstacles.size(); ++i) EXPECT_EQ(obstacles[i].id, i + 1);
    // Dereferences the search result without a check, so it may only be asked for a shape that is
    // present. Each of the three kinds occurs once here, which makes the match unambiguous.
    const auto find = [&](ObstacleShape shape) {
        return *std::find_if(obstacles.begin(), obstacles.end(), [&](const auto& o) { return o.shape == shape; });
    };
    const NavigationObstacle dot = find(ObstacleShape::Circle);
    EXPECT_EQ(dot.centre, Point(1, 2));
    EXPECT_FLOAT_EQ(dot.radius, 0.001f);
    const NavigationObstacle turned = find(ObstacleShape::Polygon);
    ASSERT_EQ(turned.vertices.size(), 4u);
    // Half extents 1 and 0.5 swap under the turn: the left side is at 6 - 0.5 = 5.5 and the top at
    // 2 + 1 = 3.
    EXPECT_NEAR(turned.bounds.min.x, 5.5f, 1e-5f);  // a quarter turn: 1 wide, 2 high
    EXPECT_NEAR(turned.bounds.max.y, 3.0f, 1e-5f);
    const NavigationObstacle line = find(ObstacleShape::Capsule);
    EXPECT_EQ(line.segmentStart, Point(-1, 6));
    EXPECT_EQ(line.segmentEnd, Point(1, 6));
    EXPECT_EQ(line.capsuleRadius, 0.0f);
}

// Obstacles beside the wall's ends lie outside the plain detour box but inside the grid
// the lattice walks; they are collected, so the lattice's way never crosses them.
TEST_F(NavigationServiceTest, LatticeOnlyWalksWhereObstaclesWereCollected) {
    // The wall covers x from 4.5 to 5.5 and y from -7.5 to 7.5, so it cuts the straight way along
    // y = 0 and a path has to go round one end.
    boxAt({5, 0}, 0.5f, 7.5f);
    NavigationQuery query = queryBetween({0, 0}, {10, 0});
    query.maxDetourDistance = 0;
    query.maxEdges = 1;
    const NavigationDiagnostics wallOnly = service.diagnoseWaypoints(query);
    ASSERT_EQ(wallOnly.status, NavigationStatus::Solved);
    // Each post leaves a gap of 0.5 to the wall's end: 8.3 - 0.3 = 8.0 against 7.5. They exist
    // only as data at first, to measure the wall-only path; the ids can both be 0 because
    // `closestApproach` does not read them.
    const std::vector<NavigationObstacle> posts{circle(0, {5, 8.3f}, 0.3f), circle(0, {5, -8.3f}, 0.3f)};
    // Without the posts the lattice goes where they stand.
    EXPECT_LT(closestApproach(query.from, wallOnly.waypoints, posts), clearanceOf(query));

    // The same posts now stand in the world as well, at the positions and radii in `posts`, so
    // both paths are measured against the same shapes.
    circleAt({5, 8.3f}, 0.3f);
    circleAt({5, -8.3f}, 0.3f);
    const NavigationDiagnostics result = service.diagnoseWaypoints(query);
    // The wall and both posts: this shows that the posts were collected, not that the path missed
    // them by chance.
    EXPECT_EQ(result.obstaclesConsidered, 3u);
    expectClearPath(query.from, result.waypoints, posts, clearanceOf(query));
}
