// The path solver on hand-made obstacle lists: its outcomes, the stages it records, and
// paths that keep the clearance.
#include <gtest/gtest.h>

#include "navigation/TangentVisibilitySolver.hpp"
#include "navigation/NavigationTestSupport.hpp"

using namespace NavigationTest;

namespace {

// One wall already gives more candidate pairs than the default edge limit.
NavigationQuery wideQuery(Point from, Point to) {
    NavigationQuery query = queryBetween(from, to);
    // Only the edge limit differs from a plain queryBetween, so clearance and the other limits
    // stay comparable between the two kinds of query.
    query.maxEdges = 4096;
    return query;
}

// A new solver for each call, so no case can depend on what an earlier one left behind.
NavigationDiagnostics solve(const NavigationQuery& query, const std::vector<NavigationObstacle>& obstacles) {
    return TangentVisibilitySolver().solve(query, obstacles);
}

// Crosses the straight line y = 0 between x = 4.5 and 5.5 and reaches equally far up and down, so
// a query from (0, 0) to (10, 0) has to go round one of its ends.
const std::vector<NavigationObstacle> Wall{box(1, {4.5f, -4}, {5.5f, 4})};

}  // namespace

TEST(TangentVisibilitySolver, Outcomes) {
    struct Case {
        const char* name;
        NavigationQuery query;
        std::vector<NavigationObstacle> obstacles;
        NavigationStatus status;
        NavigationReason reason;
        // One "stage/outcome" entry per recorded stage, in the order they ran and separated by
        // spaces; this pins down which route the solver took as well as its answer.
        std::string stages;
    };
    NavigationQuery fewEdges = queryBetween({0, 0}, {10, 0});
    fewEdges.maxEdges = 1;
    // Even hugging the bare corners of the wall, the way round is about 6.02 + 1 + 6.02 = 13.04
    // long, more than the 10 + 1 allowed here, so a route is found but can't be walked to its end.
    NavigationQuery shortDetour = wideQuery({0, 0}, {10, 0});
    shortDetour.maxDetourDistance = 1;
    NavigationQuery tight = queryBetween({0, 0}, {10, 0});
    tight.maxObstacleCount = 1;
    // The direct line meets just the first box. The second starts 0.8 above it and counts because
    // the cluster takes it in, which makes two obstacles against a limit of one.
    std::vector<NavigationObstacle> rows{box(1, {4.5f, -4}, {5.5f, 4}), box(2, {4.5f, 4.8f}, {5.5f, 9})};

    // "wall" and "edge limit" share obstacles and end points. When the graph runs out of edges the
    // lattice takes over, and the caller still sees Solved with no reason; just the stage list
    // tells them apart.
    const Case cases[] = {
        {"nothing", queryBetween({0, 0}, {10, 0}), {}, NavigationStatus::Direct, NavigationReason::None, "directSweep/clear"},
        {"own body", queryBetween({0, 0}, {10, 0}), {circle(1, {0, 0}, 0.5f)}, NavigationStatus::Direct,
         NavigationReason::None, "directSweep/clear"},
        {"wall", wideQuery({0, 0}, {10, 0}), Wall, NavigationStatus::Solved, NavigationReason::None,
         "directSweep/blocked cluster/ok visibilityGraph/ok astar/solved smoothing/ok"},
        {"edge limit", fewEdges, Wall, NavigationStatus::Solved, NavigationReason::None,
         "directSweep/blocked cluster/ok visibilityGraph/limit_exceeded localLattice/solved"},
        {"detour", shortDetour, Wall, NavigationStatus::Partial, NavigationReason::MaxDetourExceeded,
         "directSweep/blocked cluster/ok visibilityGraph/ok astar/solved smoothing/ok"},
        {"cluster limit", tight, rows, NavigationStatus::LimitExceeded, NavigationReason::MaxObstaclesExceeded,
         "directSweep/blocked cluster/ok"},
        {"target in a circle", queryBetween({0, 0}, {10, 0}), {circle(1, {10.3f, 0}, 1)}, NavigationStatus::Partial,
         NavigationReason::TargetBlocked, "directSweep/clear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NavigationDiagnostics result = solve(c.query, c.obstacles);
        // Comparing texts makes a failure print readable names, and the std::string on one side
        // makes it a comparison of contents.
        EXPECT_EQ(statusText(result.status), std::string(statusText(c.status)));
        EXPECT_EQ(reasonText(result.reason), std::string(reasonText(c.reason)));
        EXPECT_EQ(stageList(result), c.stages);
        // The segment keeps the end points as asked, even for "target in a circle", where the path
        // ends elsewhere. The extra parentheses stop the macro from splitting the braced list at
        // its comma.
        EXPECT_EQ(result.directSegment, (std::vector<Point>{c.query.from, c.query.to}));
        // A limit without a fallback yields no waypoints at all, so the path checks below don't
        // apply.
        if (c.status == NavigationStatus::LimitExceeded) {
            EXPECT_TRUE(result.waypoints.empty());
            continue;
        }
        // back() below needs a waypoint. A failure here leaves the whole test, so later cases
        // don't run.
        ASSERT_FALSE(result.waypoints.empty());
        // "own body" is left out because its path starts at the centre of the circle and can't
        // keep clear of it.
        if (std::string(c.name) != "own body") expectClearPath(c.query.from, result.waypoints, c.obstacles, clearanceOf(c.query));
        if (c.status == NavigationStatus::Partial && c.reason == NavigationReason::MaxDetourExceeded) {
            // The path is cut at the allowed length: 10 for the direct line plus a detour of 1.
            EXPECT_NEAR(pathLength(c.query.from, result.waypoints), 11.0f, 0.01f);
        } else if (c.reason != NavigationReason::TargetBlocked) {
            EXPECT_EQ(result.waypoints.back(), c.query.to);
        }
    }
}

TEST(TangentVisibilitySolver, StageCountersFollowTheWork) {
    NavigationQuery query = queryBetween({0, 0}, {10, 0});
    query.maxEdges = 1;
    const NavigationDiagnostics limited = solve(query, Wall);
    EXPECT_EQ(limited.visibilityEdgesTested, 2u);  // the limit is noticed on the second pair
    // An assertion that stops the test, since the stages are indexed up to 3 below: sweep,
    // cluster, graph, lattice.
    ASSERT_EQ(limited.stages.size(), 4u);
    EXPECT_EQ(limited.stages[0].blockerCount, 1);
    EXPECT_EQ(limited.stages[1].clusterCount, 1);
    EXPECT_EQ(limited.stages[2].nodeCount, static_cast<std::int32_t>(limited.graphNodes));
    EXPECT_EQ(limited.stages[2].edgeCount, static_cast<std::int32_t>(limited.graphEdges));
    // -1 means the count doesn't apply: the graph stage hit its limit and no search ran over it.
    EXPECT_EQ(limited.stages[2].visitedNodes, -1);
    EXPECT_EQ(limited.stages[3].nodeCount, static_cast<std::int32_t>(limited.waypoints.size()));

    // Debug geometry only when asked; rejected edges only with both flags.
    query = wideQuery({0, 0}, {10, 0});
    const NavigationDiagnostics plain = solve(query, Wall);
    EXPECT_TRUE(plain.inflatedObstacles.empty() && plain.candidatePoints.empty() && plain.chosenEdges.empty() &&
                plain.rejectedEdges.empty());
    query.includeDebugGeometry = true;
    const NavigationDiagnostics debug = solve(query, Wall);
    ASSERT_EQ(debug.inflatedObstacles.size(), 1u);
    EXPECT_FLOAT_EQ(debug.inflatedObstacles[0].inflation, clearanceOf(query));
    EXPECT_EQ(debug.candidatePoints.size(), debug.candidatesGenerated);
    EXPECT_EQ(debug.chosenEdges.size(), debug.graphEdges);
    EXPECT_TRUE(debug.rejectedEdges.empty());
    query.includeRejectedEdges = true;
    const NavigationDiagnostics rejected = solve(query, Wall);
    // Each tested pair was either kept or rejected, so the two lists together must account for all
    // of them.
    EXPECT_EQ(rejected.chosenEdges.size() + rejected.rejectedEdges.size(), rejected.visibilityEdgesTested);
}

// Start and target each shut in a ring of circles the agent cannot pass between; the
// limits let the graph take every candidate around both rings.
TEST(TangentVisibilitySolver, ClosedRingsHaveNoPath) {
    // Six circles at distance 4 from the middle have neighbouring centres 4 apart; less two radii
    // of 1.5, that leaves gaps of 1. They take ids 1 to 6, so the second ring starts at 7.
    std::vector<NavigationObstacle> obstacles = ring({0, 0}, 4, 6, 1.5f, 1);
    const std::vector<NavigationObstacle> second = ring({30, 0}, 4, 6, 1.5f, 7);
    obstacles.insert(obstacles.end(), second.begin(), second.end());
    NavigationQuery query = queryBetween({0, 0}, {30, 0});
    // 170 candidates with start and target are 172 points, at most 172 × 171 / 2 = 14706 pairs,
    // which fits under the edge limit below. Otherwise the lattice would step in and the reason
    // could differ.
    query.maxCandidates = 170;
    query.maxEdges = 16384;
    const NavigationDiagnostics result = solve(query, obstacles);
    EXPECT_EQ(reasonText(result.reason), std::string("astar_no_path")) << stageList(result);
    EXPECT_TRUE(result.status == NavigationStatus::Failed || result.status == NavigationStatus::Partial);
    expectClearPath(query.from, result.waypoints, obstacles, clearanceOf(query));
}

// A start inside a long wall leaves by the nearest side and the path goes on from there.
TEST(TangentVisibilitySolver, StartInsideALongWallLeavesByTheNearestSide) {
    const std::vector<NavigationObstacle> wall{box(1, {-10, -0.5f}, {10, 0.5f})};
    // From y = 0.2 the upper side is 0.3 away and the lower one 0.7, so the way out is upwards.
    NavigationQuery query = queryBetween({6, 0.2f}, {6, 10});
    const NavigationDiagnostics result = solve(query, wall);
    ASSERT_GE(result.waypoints.size(), 2u) << stageList(result);
    const Point moved = result.waypoints.front();
    EXPECT_NEAR(moved.x, 6, 1e-4f);
    EXPECT_NEAR(moved.y, 0.5f + clearanceOf(query) + 0.05f, 1e-4f);
    EXPECT_EQ(result.waypoints.back(), query.to);
    // Checked from the moved point on, because the first leg starts inside the wall and can't be
    // clear.
    expectClearPath(moved, {result.waypoints.begin() + 1, result.waypoints.end()}, wall, clearanceOf(query));

    // The target inside the wall comes out on its near side as well.
    const NavigationDiagnostics target = solve(queryBetween({-6, -5}, {-6, -0.3f}), wall);
    ASSERT_FALSE(target.waypoints.empty());
    EXPECT_EQ(reasonText(target.reason), std::string("target_blocked"));
    // From y = -0.3 the lower side is nearer, 0.2 against 0.8, and the last waypoint lies 0.05
    // beyond its clearance band.
    EXPECT_NEAR(target.waypoints.back().y, -0.5f - clearanceOf(query) - 0.05f, 1e-4f);
}

// A target inside an obstacle is moved out of it; the fallback lattice leads there too,
// and reports it as the graph search does: reached in part, the target blocked.
TEST(TangentVisibilitySolver, TheLatticeLeadsToTheTargetMovedOutOfAnObstacle) {
    std::vector<NavigationObstacle> obstacles = Wall;
    obstacles.push_back(circle(2, {10.3f, 0}, 1));
    NavigationQuery limited = queryBetween({0, 0}, {10, 0});
    // With one edge the graph gives up and the lattice must answer; the wide query below solves
    // the same scene by graph search.
    limited.maxEdges = 1;
    const NavigationDiagnostics lattice = solve(limited, obstacles);
    const NavigationDiagnostics graph = solve(wideQuery({0, 0}, {10, 0}), obstacles);
    EXPECT_EQ(stageList(lattice), "directSweep/blocked cluster/ok visibilityGraph/limit_exceeded localLattice/solved");
    EXPECT_EQ(stageList(graph), "directSweep/blocked cluster/ok visibilityGraph/ok astar/solved smoothing/ok");
    for (const NavigationDiagnostics* result : {&lattice, &graph}) {
        EXPECT_EQ(statusText(result->status), std::string("partial"));
        EXPECT_EQ(reasonText(result->reason), std::string("target_blocked"));
        ASSERT_FALSE(result->waypoints.empty());
        EXPECT_GE(distance(result->waypoints.back(), {10.3f, 0}), 1.0f + clearanceOf(limited)) << "outside the body";
        expectClearPath(limited.from, result->waypoints, obstacles, clearanceOf(limited));
    }
    // Exact equality is meant: both routes must end at the one moved target, not at a lattice
    // point near it.
    EXPECT_EQ(lattice.waypoints.back(), graph.waypoints.back()) << "the same target as placed";
}

// Extreme but finite input ends in some outcome, never a crash or a hang.
TEST(TangentVisibilitySolver, ExtremeValuesEndInAnOutcome) {
    // Each coordinate fits a float, but their difference of 6e38 overflows to infinity.
    NavigationQuery far = queryBetween({-3e38f, 0}, {3e38f, 0});
    NavigationQuery huge = queryBetween({0, 0}, {10, 0});
    huge.agentRadius = 3e38f;
    huge.formationRadius = 3e38f;
    // Below the smallest normal float, so the squared length of this segment underflows to zero.
    NavigationQuery tiny = queryBetween({0, 0}, {1e-40f, 1e-40f});
    NavigationQuery lifted = queryBetween({0, 0}, {10, 0});
    // The largest possible pass count, together with the edge limit that brings in the lattice in
    // the tests above.
    lifted.smoothingPasses = UINT32_MAX;
    lifted.maxEdges = 1;
    for (const NavigationQuery& query : {far, huge, tiny, lifted}) {
        const NavigationDiagnostics result = solve(query, {box(1, {4.5f, -4}, {5.5f, 4}), circle(2, {0, 20}, 1e-38f)});
        // No particular status is asked for; returning with at least one recorded stage is enough.
        EXPECT_FALSE(result.stages.empty());
    }
}
