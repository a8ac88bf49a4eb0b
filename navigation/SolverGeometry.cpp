/*
 * Supplies the geometry of the solver: distances, visibility, tangents, smoothing and pushing
 * points out. `makeProxy` grows each obstacle by the clearance and puts a bounding circle around
 * the result; the functions after it read those proxies and never change them. The blocking tests
 * first reject by the bounding circle and then measure the exact shape, with a tolerance that lets
 * a path run along the grown outline. A path that begins within the clearance has its own
 * visibility test, which excuses the segment leading out. No state is kept between calls.
 */
#include "navigation/SolverGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace Velmoradin::Navigation {
namespace {

using namespace Tolerance;

constexpr float PushOutMargin = 0.05f;
// Weight of a point's distance from the straight line in the cost of a path segment.
constexpr float DeviationWeight = 0.08f;
constexpr float CostSlack = 0.0001f;

// Tells on which side of the line through `p` and `q` the point `r` lies, or 0 when it is on it.
// The value grows with the length of `p`-`q`, so the tolerance is on an area and not on a
// distance: the longer the segment, the closer `r` must be to count as on the line.
int orientation(const Point& p, const Point& q, const Point& r) {
    const float value = cross(r - p, q - p);
    if (std::fabs(value) <= Collinear) return 0;
    return value > 0.0f ? 1 : -1;
}

// Whether `a`-`b` can come anywhere near the proxy: every shape lies inside its bounding
// circle, and every blocking test needs the segment closer to the shape than the band.
// Runs for every proxy of every visibility test, so it stays on plain floats: a box test,
// then the squared distance.
bool nearBoundingCircle(const Point& a, const Point& b, const ShapeProxy& proxy) {
    const Point& c = proxy.centre;
    const float r = proxy.radius;
    if (std::max(a.x, b.x) < c.x - r || std::min(a.x, b.x) > c.x + r || std::max(a.y, b.y) < c.y - r ||
        std::min(a.y, b.y) > c.y + r) {
        return false;
    }
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float length2 = dx * dx + dy * dy;
    float t = 0.0f;
    // A segment too short to have a direction keeps `t` at 0 and is treated as the point `a`,
    // which avoids dividing by almost zero.
    if (length2 > Collinear) t = std::clamp(((c.x - a.x) * dx + (c.y - a.y) * dy) / length2, 0.0f, 1.0f);
    const float ex = a.x + dx * t - c.x;
    const float ey = a.y + dy * t - c.y;
    // Not a number (extreme input) falls through to the exact tests.
    return !(ex * ex + ey * ey > r * r);
}

// Measures against the outline only. A segment lying deep inside a large polygon is far from every
// edge and passes, so `segmentBlockedByProxy` tests the end points as well.
bool blockedByPolygonEdges(const Point& a, const Point& b, const ShapeProxy& proxy) {
    const std::size_t n = proxy.vertices.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point& v0 = proxy.vertices[i];
        // The modulo joins the last vertex to the first, closing the outline.
        const Point& v1 = proxy.vertices[(i + 1) % n];
        if (segmentSegmentDistance(a, b, v0, v1) < proxy.segmentRadius - Distance) return true;
    }
    return false;
}

bool crossesPolygonEdge(const Point& a, const Point& b, const std::vector<Point>& vertices) {
    const std::size_t n = vertices.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (segmentsIntersect(a, b, vertices[i], vertices[(i + 1) % n])) return true;
    }
    return false;
}

// Nearest point of the polygon's outline to `p`, with the edge it lies on.
Point nearestOnOutline(const Point& p, const std::vector<Point>& vertices, std::size_t& edge) {
    // The list must hold at least one vertex; `pushOutOfProxy` checks that before it calls.
    Point best = vertices.front();
    float bestDistance = INFINITY;
    edge = 0;
    const std::size_t n = vertices.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point& v0 = vertices[i];
        const Point& v1 = vertices[(i + 1) % n];
        float t = 0.0f;
        const float d = pointSegmentDistance(p, v0, v1, &t);
        // The strict comparison keeps the first of equally near edges, as happens when a corner is
        // the nearest point.
        if (d < bestDistance) {
            bestDistance = d;
            best = v0 + (v1 - v0) * t;
            edge = i;
        }
    }
    return best;
}

// Twice the signed area: positive when the vertices run counter-clockwise in x-right,
// y-up terms.
float signedArea(const std::vector<Point>& vertices) {
    float area = 0.0f;
    for (std::size_t i = 0; i < vertices.size(); ++i) area += cross(vertices[i], vertices[(i + 1) % vertices.size()]);
    return area;
}

// The length, made dearer by the mean distance of both ends from the line between the path's ends.
// A segment of length 10 whose ends are 0 and 4 off the line has a mean of 2; at a scale of 2 it
// costs 10 * (1 + 0.08 * 2 / 2) = 10.8.
float pathCost(const Point& p, const Point& q, const Point& lineStart, const Point& lineEnd, float weightScale) {
    const float deviation =
        (pointSegmentDistance(p, lineStart, lineEnd) + pointSegmentDistance(q, lineStart, lineEnd)) / 2.0f;
    return distance(p, q) * (1.0f + DeviationWeight * deviation / weightScale);
}

}  // namespace

float distance(const Point& a, const Point& b) { return std::sqrt(distanceSquared(a, b)); }

// The fallback answers for a vector too short to have a direction and for one whose squared length
// overflows or is not a number. It is returned as it is, so it must already have unit length.
Point unitOr(const Point& v, const Point& fallback) {
    const float length2 = lengthSquared(v);
    if (!(length2 > Collinear) || !std::isfinite(length2)) return fallback;
    return v * (1.0f / std::sqrt(length2));
}

// Two radii come out of this. `segmentRadius` is the blocking distance from a capsule's axis or a
// polygon's edges; `radius` belongs to the circle around the whole grown shape. The quick
// rejections trust that circle, so a radius too small would make obstacles vanish from the tests.
ShapeProxy makeProxy(const NavigationObstacle& obstacle, float clearance, std::uint64_t obstacleIndex) {
    ShapeProxy proxy;
    proxy.id = obstacle.id;
    proxy.shape = obstacle.shape;
    proxy.obstacleIndex = obstacleIndex;
    proxy.segmentRadius = clearance;
    float radius = 0.0f;
    switch (obstacle.shape) {
    case ObstacleShape::Circle:
        proxy.centre = obstacle.centre;
        radius = obstacle.radius + clearance;
        break;
    case ObstacleShape::Capsule:
        proxy.segmentStart = obstacle.segmentStart;
        proxy.segmentEnd = obstacle.segmentEnd;
        proxy.centre = (obstacle.segmentStart + obstacle.segmentEnd) * 0.5f;
        proxy.segmentRadius = clearance + obstacle.capsuleRadius;
        // Half the axis plus the grown radius: an axis of length 8 with a blocking distance of 1.5
        // reaches 5.5 from its middle.
        radius = distance(obstacle.segmentStart, obstacle.segmentEnd) * 0.5f + proxy.segmentRadius;
        break;
    case ObstacleShape::Polygon:
        if (obstacle.vertices.empty()) {
            proxy.centre = obstacle.bounds.centre;
            radius = std::max(obstacle.bounds.half.x, obstacle.bounds.half.y) + clearance;
            break;
        }
        proxy.vertices = obstacle.vertices;
        {
            Point sum;
            for (const Point& v : obstacle.vertices) sum += v;
            // The mean of the corners, which need not be the centre of the area. The radius is
            // measured from this same point, so the circle still encloses each corner.
            proxy.centre = sum * (1.0f / static_cast<float>(obstacle.vertices.size()));
            float farthest = 0.0f;
            for (const Point& v : obstacle.vertices) farthest = std::max(farthest, distance(v, proxy.centre));
            radius = farthest + clearance;
        }
        break;
    }
    // Written this way round so that a radius that is not a number also becomes the minimum.
    proxy.radius = radius > MinProxyRadius ? radius : MinProxyRadius;
    return proxy;
}

std::vector<ShapeProxy> makeProxies(const std::vector<NavigationObstacle>& obstacles, float clearance) {
    std::vector<ShapeProxy> proxies;
    proxies.reserve(obstacles.size());
    for (std::size_t i = 0; i < obstacles.size(); ++i) proxies.push_back(makeProxy(obstacles[i], clearance, i));
    return proxies;
}

// Projects `p` onto the segment and holds the result between its ends. For (3, 4) against (0, 0)
// to (10, 0) the fraction is 0.3 and the distance 4. A segment too short to have a direction
// counts as its point `a`, and `t` may be null when the caller has no use for the fraction.
float pointSegmentDistance(const Point& p, const Point& a, const Point& b, float* t) {
    const Point d = b - a;
    const float length2 = lengthSquared(d);
    float fraction = 0.0f;
    if (length2 > Collinear) {
        fraction = dot(p - a, d) / length2;
        if (fraction >= 1.0f) {
            fraction = 1.0f;
        } else if (!(fraction > 0.0f)) {
            fraction = 0.0f;  // also a fraction that is not a number
        }
    }
    if (t) *t = fraction;
    return distance(p, a + d * fraction);
}

bool pointOnSegment(const Point& p, const Point& a, const Point& b) {
    // This accepts the whole endless line through both points; the box test that follows limits it
    // to the stretch between them.
    if (std::fabs(cross(p - a, b - a)) > Collinear) return false;
    return p.x >= std::min(a.x, b.x) - Collinear && p.x <= std::max(a.x, b.x) + Collinear &&
           p.y >= std::min(a.y, b.y) - Collinear && p.y <= std::max(a.y, b.y) + Collinear;
}

bool segmentsIntersect(const Point& a, const Point& b, const Point& c, const Point& d) {
    const int o1 = orientation(a, b, c);
    const int o2 = orientation(a, b, d);
    const int o3 = orientation(c, d, a);
    const int o4 = orientation(c, d, b);
    // The ends of each segment lie on different sides of the other one. Segments on one common
    // line give 0 four times and fail here; the tests below find whether they share a point.
    if (o1 != o2 && o3 != o4) return true;
    return (o1 == 0 && pointOnSegment(c, a, b)) || (o2 == 0 && pointOnSegment(d, a, b)) ||
           (o3 == 0 && pointOnSegment(a, c, d)) || (o4 == 0 && pointOnSegment(b, c, d));
}

float segmentSegmentDistance(const Point& a, const Point& b, const Point& c, const Point& d) {
    if (segmentsIntersect(a, b, c, d)) return 0.0f;
    // Segments that do not meet are closest at an end of one of them, so four point distances are
    // enough.
    return std::min({pointSegmentDistance(a, c, d), pointSegmentDistance(b, c, d), pointSegmentDistance(c, a, b),
                     pointSegmentDistance(d, a, b)});
}

// Follows a ray from `p` towards larger x and flips the answer at each edge it crosses, so an odd
// number of crossings means inside. Points on the outline count as inside and return early. Fewer
// than three vertices enclose nothing.
bool pointInsidePolygon(const Point& p, const std::vector<Point>& vertices) {
    const std::size_t n = vertices.size();
    if (n < 3) return false;
    bool inside = false;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point& vi = vertices[i];
        const Point& vj = vertices[j];
        if (pointOnSegment(p, vi, vj)) return true;
        // True only when one end is above `p` and the other is not. A corner at the height of `p`
        // is thus not counted twice, and a level edge is skipped, which keeps the divisor below
        // from being zero.
        if ((p.y < vi.y) != (p.y < vj.y)) {
            const float x = (p.y - vi.y) * (vj.x - vi.x) / (vj.y - vi.y) + vi.x;
            if (p.x < x) inside = !inside;
        }
    }
    return inside;
}

bool pointInsideProxy(const Point& p, const ShapeProxy& proxy) {
    // Every shape lies inside its bounding circle; most points are far from most proxies.
    const float dx = p.x - proxy.centre.x;
    const float dy = p.y - proxy.centre.y;
    if (std::fabs(dx) > proxy.radius || std::fabs(dy) > proxy.radius) return false;
    switch (proxy.shape) {
    case ObstacleShape::Circle:
        // Compares squares to save the root; a point on the circle itself counts as outside.
        return dx * dx + dy * dy < proxy.radius * proxy.radius - Collinear;
    case ObstacleShape::Capsule:
        return pointSegmentDistance(p, proxy.segmentStart, proxy.segmentEnd) < proxy.segmentRadius - Distance;
    case ObstacleShape::Polygon: {
        // The test per axis above lets through the corners of the square around the circle.
        // Turning them away here saves the walk over the edges.
        if (!(dx * dx + dy * dy <= proxy.radius * proxy.radius)) return false;
        if (pointInsidePolygon(p, proxy.vertices)) return true;
        const std::size_t n = proxy.vertices.size();
        for (std::size_t i = 0; i < n; ++i) {
            // Outside the polygon itself, the clearance forms a band around its edges, rounded at
            // the corners.
            if (pointSegmentDistance(p, proxy.vertices[i], proxy.vertices[(i + 1) % n]) < proxy.segmentRadius - Distance) {
                return true;
            }
        }
        return false;
    }
    }
    return false;
}

// Tests the obstacle without its clearance, by taking off what `makeProxy` added: a circle proxy
// of radius 5 with a clearance of 2 is tested with 3. `clearance` must therefore be the value the
// proxy was made with.
bool pointInsidePhysicalProxy(const Point& p, const ShapeProxy& proxy, float clearance) {
    switch (proxy.shape) {
    case ObstacleShape::Circle: {
        const float r = proxy.radius - clearance;
        return r > 0.0f && distanceSquared(p, proxy.centre) < r * r - Collinear;
    }
    case ObstacleShape::Capsule:
        return pointSegmentDistance(p, proxy.segmentStart, proxy.segmentEnd) <
               std::max(proxy.segmentRadius - clearance, 0.0f) - Distance;
    case ObstacleShape::Polygon:
        return pointInsidePolygon(p, proxy.vertices);
    }
    return false;
}

bool segmentBlockedByProxy(const Point& a, const Point& b, const ShapeProxy& proxy) {
    if (!nearBoundingCircle(a, b, proxy)) return false;
    switch (proxy.shape) {
    case ObstacleShape::Capsule:
        return segmentSegmentDistance(a, b, proxy.segmentStart, proxy.segmentEnd) < proxy.segmentRadius - Distance;
    case ObstacleShape::Polygon:
        // The end points catch a segment inside the grown polygon, the edges one that passes
        // through it from outside.
        return pointInsideProxy(a, proxy) || pointInsideProxy(b, proxy) || blockedByPolygonEdges(a, b, proxy);
    case ObstacleShape::Circle: {
        float t = 0.0f;
        const float d = pointSegmentDistance(proxy.centre, a, b, &t);
        // The circle blocks only when the closest approach falls between the ends. A segment that
        // starts inside and heads outward is closest at its start and is not blocked, so whether
        // an end lies inside has to be asked of `pointInsideProxy`.
        return t > CircleEntry && t < CircleExit && d < proxy.radius - Distance;
    }
    }
    return false;
}

bool segmentVisible(const Point& a, const Point& b, const std::vector<ShapeProxy>& proxies, const IgnoredId& ignored) {
    for (const ShapeProxy& proxy : proxies) {
        if (ignored && proxy.id == *ignored) continue;
        if (segmentBlockedByProxy(a, b, proxy)) return false;
    }
    return true;
}

bool segmentLeavesClearanceProxy(const Point& a, const Point& b, const ShapeProxy& proxy, float clearance) {
    // The exception is only for a start in the band between the bare shape and its grown outline.
    // A start outside the band needs none, and one inside the bare shape gets none.
    if (!pointInsideProxy(a, proxy) || pointInsidePhysicalProxy(a, proxy, clearance)) return false;
    switch (proxy.shape) {
    case ObstacleShape::Capsule: {
        const float physical = std::max(proxy.segmentRadius - clearance, 0.0f);
        if (segmentSegmentDistance(a, b, proxy.segmentStart, proxy.segmentEnd) < physical - Distance) return false;
        return pointSegmentDistance(b, proxy.segmentStart, proxy.segmentEnd) >
               pointSegmentDistance(a, proxy.segmentStart, proxy.segmentEnd) + Distance;
    }
    case ObstacleShape::Polygon:
        // The end must be outside the bare polygon and the way there must not touch its outline.
        if (pointInsidePolygon(b, proxy.vertices) || crossesPolygonEdge(a, b, proxy.vertices)) return false;
        // Positive when the segment's direction points away from the polygon's centre as seen from
        // `a`.
        return dot(a - proxy.centre, b - a) > 0.0f;
    case ObstacleShape::Circle: {
        const float r = std::max(proxy.radius - clearance, 0.0f);
        float t = 0.0f;
        const float d = pointSegmentDistance(proxy.centre, a, b, &t);
        if (t > CircleEntry && t < CircleExit && d < r - Distance) return false;
        // The closest approach is at the start, so the distance to the centre only grows along the
        // way.
        return t <= CircleEntry;
    }
    }
    return false;
}

// Works like `segmentVisible`, but a blocking proxy is excused when the segment leads out of its
// clearance. Only `a` is treated as such a start, so swapping the ends can change the answer.
bool segmentVisibleFromClearanceStart(const Point& a, const Point& b, const std::vector<ShapeProxy>& proxies,
                                      float clearance, const IgnoredId& ignored) {
    for (const ShapeProxy& proxy : proxies) {
        if (ignored && proxy.id == *ignored) continue;
        if (segmentBlockedByProxy(a, b, proxy) && !segmentLeavesClearanceProxy(a, b, proxy, clearance)) return false;
    }
    return true;
}

// Appends the two points where lines from `p` touch the bounding circle, moved out by a small
// offset. For capsules and polygons this is the circle around the shape, so the points can lie
// well away from the shape itself. A point on or inside the circle has no tangents, and nothing is
// appended.
void appendTangentsFromPoint(const Point& p, const ShapeProxy& proxy, std::vector<Point>& points) {
    const Point v = p - proxy.centre;
    const float d = std::sqrt(lengthSquared(v));
    if (!(d > proxy.radius + Distance)) return;
    const float base = std::atan2(v.y, v.x);
    // Point, centre and touching point form a right triangle, so the cosine of the angle at the
    // centre is the radius over the distance: a radius of 5 seen from 10 away gives 60 degrees to
    // either side.
    const float spread = std::acos(std::clamp(proxy.radius / d, -1.0f, 1.0f));
    const float reach = proxy.radius + TangentOffset;
    points.push_back(proxy.centre + Point(std::cos(base + spread), std::sin(base + spread)) * reach);
    points.push_back(proxy.centre + Point(std::cos(base - spread), std::sin(base - spread)) * reach);
}

// Drops inner points whose two neighbours see each other, provided the shortcut costs no more than
// the corner, and returns how many were dropped. The first and last points are never removed. It
// ends after `passes` rounds or after a round that removes nothing.
std::uint32_t smoothPathInPlace(std::vector<Point>& path, const std::vector<ShapeProxy>& proxies, float clearance,
                                const IgnoredId& ignored, bool startInClearance, std::uint32_t passes) {
    if (passes == 0) return 0;
    const float weightScale = clearance > 1.0f ? clearance : 1.0f;  // also 1 for a clearance that is not a number
    std::uint32_t removed = 0;
    for (std::uint32_t pass = 0; pass < passes; ++pass) {
        if (path.size() < 3) break;
        // The ends are copied because erasing moves the elements, which would leave a reference to
        // the last point stale.
        const Point lineStart = path.front();
        const Point lineEnd = path.back();
        std::uint32_t removedThisPass = 0;
        // A path starting within the clearance keeps its first leg: the shortcuts are tested with
        // `segmentVisible`, which makes no exception for a segment leading out.
        std::size_t i = startInClearance ? 1 : 0;
        while (i + 2 < path.size()) {
            const Point& a = path[i];
            const Point& b = path[i + 1];
            const Point& c = path[i + 2];
            if (!segmentVisible(a, c, proxies, ignored)) {
                ++i;
                continue;
            }
            const float shortcut = pathCost(a, c, lineStart, lineEnd, weightScale);
            const float corner =
                pathCost(a, b, lineStart, lineEnd, weightScale) + pathCost(b, c, lineStart, lineEnd, weightScale);
            // A shorter way can still be refused when `b` lies nearer the direct line than its
            // neighbours. The slack lets a point on a straight stretch go even if rounding makes
            // the shortcut look slightly dearer.
            if (shortcut <= corner + CostSlack) {
                // `i` stays where it is, so the same point is tried against the next one: once B
                // is gone from A, B, C, D, the shortcut from A to D is tested.
                path.erase(path.begin() + static_cast<std::ptrdiff_t>(i + 1));
                ++removedThisPass;
            } else {
                ++i;
            }
        }
        removed += removedThisPass;
        // Another round can only help after a removal, since a point dropped late in the path may
        // open a shortcut for an earlier one.
        if (removedThisPass == 0) break;
    }
    return removed;
}

// Places the point 0.05 beyond the grown shape, in the direction in which it already lies from the
// nearest part of it. `away` only counts when there is no such direction, as for a point right on
// an axis, an outline or a centre, and East stands in if `away` has none either. A point farther
// out is drawn in to the same distance, and other proxies are not looked at.
Point pushOutOfProxy(const Point& p, const ShapeProxy& proxy, const Point& away) {
    const Point fallback = unitOr(away, Point::East);
    if (proxy.shape == ObstacleShape::Capsule) {
        float t = 0.0f;
        pointSegmentDistance(p, proxy.segmentStart, proxy.segmentEnd, &t);
        const Point nearest = proxy.segmentStart + (proxy.segmentEnd - proxy.segmentStart) * t;
        return nearest + unitOr(p - nearest, fallback) * (proxy.segmentRadius + PushOutMargin);
    }
    if (proxy.shape == ObstacleShape::Polygon && !proxy.vertices.empty()) {
        std::size_t edge = 0;
        const Point nearest = nearestOnOutline(p, proxy.vertices, edge);
        Point direction = unitOr(p - nearest, fallback);
        if (pointInsidePolygon(p, proxy.vertices) && proxy.vertices.size() >= 3) {
            // Inside, the way out is the outward normal of the nearest edge.
            const Point along = proxy.vertices[(edge + 1) % proxy.vertices.size()] - proxy.vertices[edge];
            // With counter-clockwise vertices the inside is to the left of each edge, so the
            // normal to the right leads out: a bottom edge along (1, 0) gives (0, -1). The other
            // winding needs the opposite normal.
            const Point normal = signedArea(proxy.vertices) >= 0.0f ? Point(along.y, -along.x) : Point(-along.y, along.x);
            direction = unitOr(normal, fallback);
        }
        return nearest + direction * (proxy.segmentRadius + PushOutMargin);
    }
    // Circles end up here, and so does a polygon without vertices, which has only its bounding
    // circle to go by.
    return proxy.centre + unitOr(p - proxy.centre, fallback) * (proxy.radius + PushOutMargin);
}

}  // namespace Velmoradin::Navigation
