#pragma once
// Geometry of the path solver: obstacles grown by the query's clearance ("proxies"),
// distance, inside and blocking tests against them, tangents and path smoothing.
//
// Every operation is a stateless function over its arguments; the only allocations are
// the points `appendTangentsFromPoint` appends and the erases of `smoothPathInPlace`.
// The tolerances below are shared by every test so that the solver and its lattice
// agree on what blocks and what does not.
//
// Threads: none; callers hand in their own data.
#include <cstdint>
#include <optional>
#include <vector>

#include "navigation/NavigationRecords.hpp"

namespace Velmoradin::Navigation {

namespace Tolerance {
inline constexpr float Collinear = 0.0001f;      // squared length of a point-like segment, cross product of collinear
inline constexpr float Distance = 0.001f;        // subtracted from radii in distance tests
inline constexpr float CircleEntry = 0.0005f;    // a circle blocks only strictly between these fractions
inline constexpr float CircleExit = 0.9995f;
inline constexpr float TangentOffset = 0.01f;    // tangent points lie this far outside the bounding circle
inline constexpr float MinProxyRadius = 0.01f;
}  // namespace Tolerance

struct ShapeProxy {
    std::uint64_t id = 0;
    ObstacleShape shape = ObstacleShape::Circle;
    Point centre;
    float radius = Tolerance::MinProxyRadius;  // bounding circle, clearance included
    float segmentRadius = 0.0f;                // band around the capsule segment or polygon edges
    Point segmentStart;
    Point segmentEnd;
    std::vector<Point> vertices;
    std::uint64_t obstacleIndex = 0;
};

using IgnoredId = std::optional<std::uint64_t>;

ShapeProxy makeProxy(const NavigationObstacle& obstacle, float clearance, std::uint64_t obstacleIndex);
std::vector<ShapeProxy> makeProxies(const std::vector<NavigationObstacle>& obstacles, float clearance);

// Small vector helpers (results are validated `Point`s where they are points).
inline float dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y; }
inline float cross(const Point& a, const Point& b) { return a.x * b.y - a.y * b.x; }
inline float lengthSquared(const Point& a) { return dot(a, a); }
inline float distanceSquared(const Point& a, const Point& b) { return lengthSquared(a - b); }
float distance(const Point& a, const Point& b);
// Unit vector along `v`, or `fallback` when `v` has (almost) no length.
Point unitOr(const Point& v, const Point& fallback);

float pointSegmentDistance(const Point& p, const Point& a, const Point& b, float* t = nullptr);
bool pointOnSegment(const Point& p, const Point& a, const Point& b);
bool segmentsIntersect(const Point& a, const Point& b, const Point& c, const Point& d);
float segmentSegmentDistance(const Point& a, const Point& b, const Point& c, const Point& d);
bool pointInsidePolygon(const Point& p, const std::vector<Point>& vertices);
bool pointInsideProxy(const Point& p, const ShapeProxy& proxy);
bool pointInsidePhysicalProxy(const Point& p, const ShapeProxy& proxy, float clearance);
bool segmentBlockedByProxy(const Point& a, const Point& b, const ShapeProxy& proxy);
bool segmentVisible(const Point& a, const Point& b, const std::vector<ShapeProxy>& proxies, const IgnoredId& ignored);
bool segmentLeavesClearanceProxy(const Point& a, const Point& b, const ShapeProxy& proxy, float clearance);
bool segmentVisibleFromClearanceStart(const Point& a, const Point& b, const std::vector<ShapeProxy>& proxies,
                                      float clearance, const IgnoredId& ignored);
void appendTangentsFromPoint(const Point& p, const ShapeProxy& proxy, std::vector<Point>& points);
std::uint32_t smoothPathInPlace(std::vector<Point>& path, const std::vector<ShapeProxy>& proxies, float clearance,
                                const IgnoredId& ignored, bool startInClearance, std::uint32_t passes);

// Where a point inside `proxy` goes to get out of it: for a circle (or a shape without
// geometry) just outside the bounding circle, away from the centre; for a capsule or a
// polygon just outside the band, at the nearest place on the shape, so a point inside a
// long wall leaves by the wall's nearest side. `away` is the direction used when the
// point sits exactly on the centre or the shape.
Point pushOutOfProxy(const Point& p, const ShapeProxy& proxy, const Point& away);

}  // namespace Velmoradin::Navigation
