/*
 * Builds circle and box obstacles and point-to-point queries by hand, then measures the paths a
 * solver returns against them. Paths come as a start point plus the waypoints after it, so the
 * path checks take `from` separately and walk leg by leg from there. Clearance is measured on the
 * obstacles' own shape fields, not on their `bounds`, so the makers have to keep the two in
 * agreement.
 */
#pragma once
// Obstacle makers and path checks shared by the navigation tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "navigation/NavigationRecords.hpp"
#include "navigation/SolverGeometry.hpp"

namespace NavigationTest {

using namespace Velmoradin::Navigation;

inline NavigationObstacle circle(std::uint64_t id, Point centre, float radius) {
    NavigationObstacle obstacle;
    obstacle.id = id;
    obstacle.shape = ObstacleShape::Circle;
    obstacle.centre = centre;
    obstacle.radius = radius;
    obstacle.bounds = AABB(centre - Point(radius, radius), centre + Point(radius, radius));
    return obstacle;
}

// `low` has to be the smaller corner in both coordinates, as nothing here sorts them. The corners
// run counter-clockwise with y up: (0,0) and (2,1) give (0,0), (2,0), (2,1), (0,1).
inline NavigationObstacle box(std::uint64_t id, Point low, Point high) {
    NavigationObstacle obstacle;
    obstacle.id = id;
    obstacle.shape = ObstacleShape::Polygon;
    obstacle.vertices = {low, {high.x, low.y}, high, {low.x, high.y}};
    obstacle.bounds = AABB(low, high);
    return obstacle;
}

// `count` circles of `radius` evenly on a ring around `centre`, ids from `firstId`.
inline std::vector<NavigationObstacle> ring(Point centre, float ringRadius, int count, float radius, std::uint64_t firstId) {
    std::vector<NavigationObstacle> circles;
    for (int i = 0; i < count; ++i) {
        // A full turn split into `count` steps, starting on the +x side: four circles sit at 0,
        // 90, 180 and 270 degrees. A count of zero never gets here, so nothing is divided by it.
        const float angle = static_cast<float>(i) * 6.2831853f / static_cast<float>(count);
        circles.push_back(circle(firstId + i, centre + Point(std::cos(angle), std::sin(angle)) * ringRadius, radius));
    }
    return circles;
}

inline NavigationQuery queryBetween(Point from, Point to) {
    NavigationQuery query;
    query.from = from;
    query.to = to;
    return query;
}

inline std::string stageList(const NavigationDiagnostics& result) {
    std::string text;
    for (const NavigationStage& stage : result.stages) text += (text.empty() ? "" : " ") + stage.name + "/" + stage.status;
    return text;
}

// `from` is a copy that moves along the path: from (0,0) through (3,4) to (3,10) gives 5 + 6 = 11,
// and no waypoints give 0.
inline float pathLength(Point from, const std::vector<Point>& waypoints) {
    float length = 0;
    for (const Point& p : waypoints) {
        length += distance(from, p);
        from = p;
    }
    return length;
}

// How close the path, from `from` on, comes to the actual shapes of the obstacles (not
// their grown proxies): the smallest distance of any leg to any obstacle.
inline float closestApproach(Point from, const std::vector<Point>& waypoints, const std::vector<NavigationObstacle>& obstacles) {
    // Stays infinite when there are no waypoints or no obstacles, so any clearance check then
    // holds.
    float closest = INFINITY;
    for (const Point& to : waypoints) {
        for (const NavigationObstacle& obstacle : obstacles) {
            float gap = INFINITY;
            if (obstacle.shape == ObstacleShape::Circle) {
                // Turns negative once the leg enters the circle, by the depth it reaches.
                gap = pointSegmentDistance(obstacle.centre, from, to) - obstacle.radius;
            } else if (obstacle.shape == ObstacleShape::Capsule) {
                gap = segmentSegmentDistance(from, to, obstacle.segmentStart, obstacle.segmentEnd);
            } else {
                const auto& v = obstacle.vertices;
                // The modulo closes the outline: with four corners the last edge runs from corner
                // 3 back to corner 0.
                for (std::size_t i = 0; i < v.size(); ++i) gap = std::min(gap, segmentSegmentDistance(from, to, v[i], v[(i + 1) % v.size()]));
                // A leg wholly inside touches no edge and would otherwise report its distance to
                // the outline as free space.
                if (pointInsidePolygon(from, v) || pointInsidePolygon(to, v)) gap = 0;
            }
            closest = std::min(closest, gap);
        }
        from = to;
    }
    return closest;
}

// The path keeps the clearance, within the solver's own small tolerances.
inline void expectClearPath(Point from, const std::vector<Point>& waypoints, const std::vector<NavigationObstacle>& obstacles,
                            float clearance) {
    EXPECT_GE(closestApproach(from, waypoints, obstacles), clearance - 0.01f) << "path from " << from;
}

}  // namespace NavigationTest
