// Geometry of the path solver, its point index and its lattice fallback, on small
// hand-made proxies.
#include <gtest/gtest.h>

#include "navigation/LocalLattice.hpp"
#include "navigation/NavigationTestSupport.hpp"
#include "navigation/ProxyIndex.hpp"

using namespace NavigationTest;


TEST(SolverGeometry, SmoothingRemovesZigzagCornersButKeepsTheClearanceExit) {
    const std::vector<Point> zigzag{{0, 0}, {1, 1}, {2, -1}, {3, 0}};
    struct Case {
        bool startInClearance;
        std::uint32_t passes;
        std::uint32_t removed;
        std::vector<Point> result;
    };
    const Case cases[] = {
        {false, 2, 2, {{0, 0}, {3, 0}}},          // after a removal the same corner is tested again
        {true, 2, 1, {{0, 0}, {1, 1}, {3, 0}}},   // the way out of the band stays
        {false, 0, 0, zigzag},
    };
    for (const Case& c : cases) {
        std::vector<Point> path = zigzag;
        EXPECT_EQ(smoothPathInPlace(path, {}, 0.6f, std::nullopt, c.startInClearance, c.passes), c.removed);
        EXPECT_EQ(path, c.result) << "start in clearance " << c.startInClearance << ", passes " << c.passes;
    }

    // A corner whose shortcut would cut through an obstacle stays.
    const std::vector<ShapeProxy> wall = makeProxies({circle(1, {1.5f, 0}, 0.3f)}, 0.5f);
    std::vector<Point> around{{0, 0}, {1.5f, 2}, {3, 0}};
    EXPECT_EQ(smoothPathInPlace(around, wall, 0.5f, std::nullopt, false, 3), 0u);
}

TEST(SolverGeometry, TangentsNeedThePointClearOfTheCircleByTheTolerance) {
    const ShapeProxy proxy = makeProxy(circle(1, {0, 0}, 1.0f), 0.0f, 0);
    struct Case {
        float distance;
        std::size_t count;
    };
    for (const Case c : {Case{1.0005f, 0}, Case{1.0f, 0}, Case{0.5f, 0}, Case{1.0015f, 2}, Case{5.0f, 2}}) {
        std::vector<Point> points;
        const Point from(c.distance, 0);
        appendTangentsFromPoint(from, proxy, points);
        ASSERT_EQ(points.size(), c.count) << "at distance " << c.distance;
        for (const Point& p : points) {
            EXPECT_NEAR(distance(p, proxy.centre), 1.01f, 1e-4f);
            // Tangent: the radius to the touching point is square to the line from `from`.
            EXPECT_NEAR(dot(p - proxy.centre, p - from) / 1.01f, 1.01f - 1.0f, 1e-3f);
        }
    }
}

TEST(SolverGeometry, CircleBlocksOnlySegmentsPassingItsCentre) {
    const ShapeProxy proxy = makeProxy(circle(1, {0, 0}, 1.0f), 0.0f, 0);
    EXPECT_FALSE(segmentBlockedByProxy({-3, 0}, {0, 0}, proxy));  // ends at the centre: the endpoint rule
    EXPECT_TRUE(segmentBlockedByProxy({-3, 0}, {3, 0}, proxy));
    EXPECT_FALSE(segmentBlockedByProxy({-3, 1.2f}, {3, 1.2f}, proxy));
    // A segment only touching a polygon's band still counts; two vertices contain nothing.
    NavigationObstacle flat = box(2, {0, 0}, {1, 1});
    flat.vertices = {{0, 0}, {4, 0}};
    const ShapeProxy edge = makeProxy(flat, 0.5f, 0);
    EXPECT_FALSE(pointInsidePolygon({2, 0}, edge.vertices));
    EXPECT_TRUE(pointInsideProxy({2, 0.3f}, edge));
    EXPECT_TRUE(segmentBlockedByProxy({2, -2}, {2, 2}, edge));
}

TEST(SolverGeometry, LeavingAClearanceBandMustHeadAway) {
    const float clearance = 1.0f;
    const ShapeProxy proxy = makeProxy(circle(1, {0, 0}, 1.0f), clearance, 0);
    const Point inBand(1.5f, 0);
    EXPECT_TRUE(segmentLeavesClearanceProxy(inBand, {5, 0}, proxy, clearance));
    EXPECT_FALSE(segmentLeavesClearanceProxy(inBand, {1.2f, 3}, proxy, clearance));  // comes closer first
    EXPECT_FALSE(pointInsidePhysicalProxy({0.1f, 0}, makeProxy(circle(2, {0, 0}, 0.0f), clearance, 1), clearance));
}

// A point inside a long wall leaves by the nearest side, not by the wall's bounding circle.
TEST(SolverGeometry, PushOutOfAWallUsesItsNearestSide) {
    const float clearance = 0.6f;
    const ShapeProxy wall = makeProxy(box(1, {-10, -0.5f}, {10, 0.5f}), clearance, 0);
    struct Case {
        Point inside;
        Point expected;
    };
    const Case cases[] = {
        {{6, 0.2f}, {6, 0.5f + clearance + 0.05f}},
        {{-3, -0.3f}, {-3, -0.5f - clearance - 0.05f}},
        {{9.9f, 0}, {10 + clearance + 0.05f, 0}},
        {{4, 0.8f}, {4, 0.5f + clearance + 0.05f}},  // in the band, outside the wall itself
    };
    for (const Case& c : cases) {
        const Point out = pushOutOfProxy(c.inside, wall, {0, 1});
        EXPECT_NEAR(out.x, c.expected.x, 1e-4f) << c.inside;
        EXPECT_NEAR(out.y, c.expected.y, 1e-4f) << c.inside;
        EXPECT_FALSE(pointInsideProxy(out, wall)) << c.inside;
    }
}

TEST(LocalLattice, GridGrowsItsCellsUntilItFits) {
    struct Case {
        Point to;
        float detour;
        float clearance;
        float cellSize;
        std::int32_t cols;
        std::int32_t rows;
    };
    const Case cases[] = {
        {{10, 0}, 64, 1, 1.8225f, 78, 73},  // 141 × 131, then 105 × 98, then fits
        {{0, 0}, 0, 1, 1, 19, 19},          // 0.45 is below the floor; the margin is at least 8
        {{0, 0}, 0, 10, 3.5f, 12, 12},
    };
    for (const Case& c : cases) {
        NavigationQuery query = queryBetween({0, 0}, c.to);
        query.maxDetourDistance = c.detour;
        const auto grid = planLattice(query, c.clearance);
        ASSERT_TRUE(grid);
        EXPECT_NEAR(grid->cellSize, c.cellSize, 1e-4f);
        EXPECT_EQ(grid->cols, c.cols);
        EXPECT_EQ(grid->rows, c.rows);
    }
    // A box too large for 6,400 cells of size 8 gives up, as do extreme coordinates.
    EXPECT_FALSE(planLattice(queryBetween({0, 0}, {20000, 0}), 1.0f));
    EXPECT_FALSE(planLattice(queryBetween({-3e38f, 0}, {3e38f, 0}), 1.0f));
}

TEST(LocalLattice, FindsAWayAroundAWallAndEndsExactlyAtTheTarget) {
    const float clearance = 0.6f;
    const std::vector<ShapeProxy> proxies = makeProxies({box(1, {4.5f, -4}, {5.5f, 4})}, clearance);
    NavigationQuery query = queryBetween({0, 0.013f}, {10.02f, 0.007f});
    const auto path = solveLocalLattice(query, query.to, proxies, clearance, std::nullopt, false);
    ASSERT_TRUE(path);
    ASSERT_FALSE(path->empty());
    EXPECT_EQ(path->back(), query.to);
    Point previous = query.from;
    for (const Point& p : *path) {
        EXPECT_TRUE(segmentVisible(previous, p, proxies, std::nullopt)) << previous << " to " << p;
        previous = p;
    }
}

TEST(LocalLattice, ReturnsNothingForOneCellOrAClosedCorridor) {
    NavigationQuery sameCell = queryBetween({0, 0}, {0.2f, 0.1f});
    sameCell.maxDetourDistance = 0;
    EXPECT_FALSE(solveLocalLattice(sameCell, sameCell.to, {}, 0.6f, std::nullopt, false));

    // Walls closer together than twice the clearance leave no free lattice point between.
    const float clearance = 1.0f;
    std::vector<NavigationObstacle> walls;
    for (int i = 0; i < 4; ++i) {
        const float x = static_cast<float>(i) * 30 - 45;
        walls.push_back(box(i + 1, {x, -60}, {x + 28.5f, 60}));
    }
    const std::vector<ShapeProxy> proxies = makeProxies(walls, clearance);
    NavigationQuery query = queryBetween({14.25f, -10}, {14.25f, 10});
    query.maxDetourDistance = 8;
    EXPECT_FALSE(solveLocalLattice(query, query.to, proxies, clearance, std::nullopt, false));
}

// The bucket grid answers exactly as testing every proxy does, also at bucket edges, for
// proxies of every shape, a huge one, and an ignored one.
TEST(ProxyIndex, AgreesWithTestingEveryProxy) {
    std::vector<NavigationObstacle> obstacles;
    std::uint64_t id = 1;
    for (int i = 0; i < 40; ++i) {
        const Point at(static_cast<float>((i * 37) % 50), static_cast<float>((i * 11) % 30));
        obstacles.push_back(i % 2 ? circle(id++, at, 0.3f + static_cast<float>(i % 5) * 0.4f)
                                  : box(id++, at, at + Point(1.0f + static_cast<float>(i % 3), 0.5f)));
    }
    NavigationObstacle capsule;
    capsule.id = id++;
    capsule.shape = ObstacleShape::Capsule;
    capsule.segmentStart = {-5, 40};
    capsule.segmentEnd = {60, 42};
    obstacles.push_back(capsule);
    obstacles.push_back(circle(id++, {25, 15}, 200));  // covers everything
    const std::vector<ShapeProxy> proxies = makeProxies(obstacles, 0.6f);
    const IgnoredId ignoreHuge = obstacles.back().id;
    const std::vector<ShapeProxy> withoutHuge(proxies.begin(), proxies.end() - 1);
    const ProxyIndex index(proxies);
    int inside = 0;
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
            const Point p(static_cast<float>(x) * 0.43f - 8, static_cast<float>(y) * 0.43f - 4);
            bool expected = false;
            for (const ShapeProxy& proxy : withoutHuge) expected = expected || pointInsideProxy(p, proxy);
            ASSERT_EQ(index.insideAny(p, ignoreHuge), expected) << p;
            EXPECT_TRUE(index.insideAny(p, std::nullopt)) << p;
            inside += expected;
        }
    }
    EXPECT_GT(inside, 500);
}
