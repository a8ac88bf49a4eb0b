// Rotations, hulls, polygon makers and default definitions: plain arithmetic, no Box2D.
#define VELMORADIN_PHYSICS_NO_GLOBAL_NAMES
#include <algorithm>
#include <cmath>

#include "physics/Checks.hpp"

namespace Velmoradin::PhysicsInternal {

// Scales the pair to unit length, so a caller may pass one that has drifted or was never
// normalised: (3, 4) has length 5 and comes back as (0.6, 0.8).
v3::b2Rot requireRotation(v3::b2Rot rotation, const char* what)
{
    requireFinite(rotation.c, what);
    requireFinite(rotation.s, what);
    const float length = std::sqrt(rotation.c * rotation.c + rotation.s * rotation.s);
    // The negated comparison would also catch a NaN length; a pair this short has no usable
    // direction.
    if (!(length > 1e-6f)) fail(v3::kErrorZeroRotation);
    return {rotation.c / length, rotation.s / length};
}

// Averages the centroids of the fan's triangles, weighted by signed area. Clockwise input makes
// both sums negative, so the sign cancels in the division. For (0,0), (3,0), (0,3) the one
// triangle has area 4.5 and sums of 4.5, giving (1, 1). At least one vertex is needed, since the
// first is read at once.
v3::b2Vec2 polygonCentroid(const v3::b2Vec2* vertices, int count)
{
    // Fan from the first vertex keeps the sums small for polygons far from the origin.
    const v3::b2Vec2 origin = vertices[0];
    float area = 0.0f;
    v3::b2Vec2 sum{0.0f, 0.0f};
    for (int i = 1; i + 1 < count; ++i) {
        const v3::b2Vec2 e1 = sub(vertices[i], origin);
        const v3::b2Vec2 e2 = sub(vertices[i + 1], origin);
        const float a = 0.5f * cross(e1, e2);
        sum.x += a * (e1.x + e2.x) / 3.0f;
        sum.y += a * (e1.y + e2.y) / 3.0f;
        area += a;
    }
    // Covers degenerate input, and fewer than three vertices, where the loop adds nothing and the
    // division would be by zero.
    if (area == 0.0f) return origin;
    return {origin.x + sum.x / area, origin.y + sum.y / area};
}

// Turns each edge a quarter clockwise, which points outward only for counter-clockwise vertices: a
// bottom edge of (2, 0) gives (0, -1). Entry i belongs to the edge from vertex i to the next one,
// wrapping at the end.
void polygonNormals(const v3::b2Vec2* vertices, int count, v3::b2Vec2* normals)
{
    for (int i = 0; i < count; ++i) {
        const v3::b2Vec2 edge = sub(vertices[(i + 1) % count], vertices[i]);
        const float length = std::sqrt(lengthSquared(edge));
        normals[i] = length > 0.0f ? v3::b2Vec2{edge.y / length, -edge.x / length} : v3::b2Vec2{0.0f, 0.0f};
    }
}

// Tests what the makers below do not: they can return an empty or degenerate polygon, and it is
// turned down here.
bool isCreatablePolygon(const v3::b2Polygon& polygon)
{
    const int n = polygon.count;
    if (n < 3 || n > v3::B2_MAX_POLYGON_VERTICES) return false;
    for (int i = 0; i < n; ++i) {
        if (!std::isfinite(polygon.vertices[i].x) || !std::isfinite(polygon.vertices[i].y)) return false;
    }
    const float slopSquared = v3::B2_LINEAR_SLOP * v3::B2_LINEAR_SLOP;
    float area = 0.0f;
    for (int i = 0; i < n; ++i) {
        const v3::b2Vec2 a = polygon.vertices[i];
        const v3::b2Vec2 edge = sub(polygon.vertices[(i + 1) % n], a);
        // Also catches two equal neighbouring vertices, whose edge would have no direction.
        if (lengthSquared(edge) <= slopSquared) return false;
        // Every other vertex strictly to the left of each edge: convex, simple, CCW.
        for (int j = 0; j < n; ++j) {
            // The edge's own end points lie on its line and give a cross product of zero, which
            // the strict test would refuse.
            if (j == i || j == (i + 1) % n) continue;
            // Negated so that a NaN from overflowing coordinates is refused as well.
            if (!(cross(edge, sub(polygon.vertices[j], a)) > 0.0f)) return false;
        }
        // Each term is twice the area of a triangle fanned from vertex 0. A 2 by 1 box adds 0, 2,
        // 2 and 0, and half of that is its area, 2.
        area += cross(sub(a, polygon.vertices[0]), sub(polygon.vertices[(i + 1) % n], polygon.vertices[0]));
    }
    return 0.5f * area > 1.1920929e-7f;
}

}  // namespace Velmoradin::PhysicsInternal

namespace Velmoradin::Physics {

using namespace Velmoradin::PhysicsInternal;

float b2Atan2(float y, float x) { return std::atan2(y, x); }

// Works in double and normalises before narrowing, so that only the last rounding to float keeps
// the pair from exact unit length.
b2CosSin b2ComputeCosSin(float radians)
{
    const double c = std::cos(static_cast<double>(radians));
    const double s = std::sin(static_cast<double>(radians));
    const double length = std::sqrt(c * c + s * s);
    if (!(length > 0.0)) return {static_cast<float>(c), static_cast<float>(s)};  // NaN stays NaN
    return {static_cast<float>(c / length), static_cast<float>(s / length)};
}

b2Rot b2MakeRot(float radians) { return b2ComputeCosSin(radians); }

// The result lies between -pi and pi, so whole turns are lost: a rotation made from 1.5 pi reads
// back as about -0.5 pi.
float b2Rot_GetAngle(b2Rot q) { return b2Atan2(q.s, q.c); }

// Welds, sorts, builds the chain and prunes it, in that order. Every failure returns a hull with
// count 0, which b2MakePolygon turns into an empty polygon.
b2Hull b2ComputeHull(const b2Vec2* points, int count)
{
    b2Hull hull{};
    if (points == nullptr || count < 3 || count > B2_MAX_POLYGON_VERTICES) return hull;

    // Weld points closer than 4 slops: 2.4.1 would otherwise make slivers of them.
    const float weldSquared = 16.0f * B2_LINEAR_SLOP * B2_LINEAR_SLOP;
    b2Vec2 unique[B2_MAX_POLYGON_VERTICES];
    int n = 0;
    for (int i = 0; i < count; ++i) {
        const b2Vec2 p = points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return hull;
        // Compares with the points kept so far, so the first of a close group stays and the result
        // can depend on input order.
        const bool close = std::any_of(unique, unique + n, [&](b2Vec2 q) { return lengthSquared(sub(p, q)) < weldSquared; });
        if (!close) unique[n++] = p;
    }
    if (n < 3) return hull;

    // Monotone chain, counter-clockwise, collinear points dropped.
    // Insertion sort by x then y: at most 8 points.
    for (int i = 1; i < n; ++i) {
        const b2Vec2 p = unique[i];
        int j = i;
        for (; j > 0 && (p.x < unique[j - 1].x || (p.x == unique[j - 1].x && p.y < unique[j - 1].y)); --j) unique[j] = unique[j - 1];
        unique[j] = p;
    }
    b2Vec2 chain[2 * B2_MAX_POLYGON_VERTICES];
    int k = 0;
    for (int i = 0; i < n; ++i) {
        while (k >= 2 && cross(sub(chain[k - 1], chain[k - 2]), sub(unique[i], chain[k - 2])) <= 0.0f) --k;
        chain[k++] = unique[i];
    }
    // The second pass runs right to left over the same points. The bound stops it from popping the
    // rightmost point, where the first pass ended. A unit square leaves 3 entries after the first
    // pass and 5 after this one, the last being the start again.
    for (int i = n - 2, lower = k + 1; i >= 0; --i) {
        while (k >= lower && cross(sub(chain[k - 1], chain[k - 2]), sub(unique[i], chain[k - 2])) <= 0.0f) --k;
        chain[k++] = unique[i];
    }
    --k;  // the last point repeats the first

    // Drop points that lie within 2 slops of the line through their neighbours; a set that
    // is nearly a line collapses below 3 points and fails instead of becoming a sliver.
    const float tolerance = 2.0f * B2_LINEAR_SLOP;
    // Each removal gives the remaining points new neighbours, so the scan starts over until a full
    // round removes nothing.
    bool removed = true;
    while (removed && k >= 3) {
        removed = false;
        for (int i = 0; i < k; ++i) {
            const b2Vec2 a = chain[(i + k - 1) % k];
            const b2Vec2 b = chain[(i + 1) % k];
            const b2Vec2 ab = sub(b, a);
            const float length = std::sqrt(lengthSquared(ab));
            // The quotient is how far the point sticks out from the line through its neighbours:
            // for (1,-1) between (0,0) and (2,0) it is 2 / 2 = 1.
            if (length > 0.0f && cross(sub(chain[i], a), ab) / length >= tolerance) continue;
            std::copy(chain + i + 1, chain + k, chain + i);
            --k;
            removed = true;
            break;
        }
    }
    if (k < 3) return hull;
    std::copy(chain, chain + k, hull.points);
    hull.count = k;
    return hull;
}

// Relies on the counter-clockwise order b2ComputeHull produces, as the normals would otherwise
// point inward. The vertices are copied first because normals and centroid are computed from the
// copy.
b2Polygon b2MakePolygon(const b2Hull* hull, float radius)
{
    b2Polygon polygon{};
    if (hull == nullptr || hull->count < 3 || hull->count > B2_MAX_POLYGON_VERTICES) return polygon;
    polygon.count = hull->count;
    std::copy(hull->points, hull->points + hull->count, polygon.vertices);
    polygonNormals(polygon.vertices, polygon.count, polygon.normals);
    polygon.centroid = polygonCentroid(polygon.vertices, polygon.count);
    polygon.radius = radius;
    return polygon;
}

b2Polygon b2MakeBox(float halfWidth, float halfHeight)
{
    return b2MakeOffsetBox(halfWidth, halfHeight, {0.0f, 0.0f}, b2Rot_identity);
}

// Turns the box about its own centre, then moves it. Half sizes 2 and 1, centre (5, 0) and a
// quarter turn (0, 1) send corner (-2, -1) to (1, -2) and then to (6, -2). The rotation is used as
// given, so a pair that is not of unit length also scales the box.
b2Polygon b2MakeOffsetBox(float halfWidth, float halfHeight, b2Vec2 center, b2Rot rotation)
{
    const b2Vec2 corners[4] = {{-halfWidth, -halfHeight}, {halfWidth, -halfHeight}, {halfWidth, halfHeight}, {-halfWidth, halfHeight}};
    const b2Vec2 normals[4] = {{0.0f, -1.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {-1.0f, 0.0f}};
    const auto rotate = [&](b2Vec2 v) { return b2Vec2{rotation.c * v.x - rotation.s * v.y, rotation.s * v.x + rotation.c * v.y}; };
    b2Polygon polygon{};
    polygon.count = 4;
    for (int i = 0; i < 4; ++i) {
        const b2Vec2 r = rotate(corners[i]);
        polygon.vertices[i] = {center.x + r.x, center.y + r.y};
        polygon.normals[i] = rotate(normals[i]);
    }
    polygon.centroid = center;
    polygon.radius = 0.0f;
    return polygon;
}

b2Filter b2DefaultFilter() { return {1, ~std::uint64_t{0}, 0}; }

b2QueryFilter b2DefaultQueryFilter() { return {1, ~std::uint64_t{0}}; }

b2WorldDef b2DefaultWorldDef() { return {{0.0f, -10.0f}, true, true, 0}; }

b2BodyDef b2DefaultBodyDef()
{
    b2BodyDef def{};
    def.type = b2_staticBody;
    // A zero pair is no rotation, and requireRotation refuses it.
    def.rotation = b2Rot_identity;
    def.gravityScale = 1.0f;
    def.enableSleep = true;
    def.isAwake = true;
    def.isEnabled = true;
    return def;
}

b2ShapeDef b2DefaultShapeDef()
{
    b2ShapeDef def{};
    def.material = {0.6f, 0.0f};
    def.density = 1.0f;
    def.filter = b2DefaultFilter();
    // ContactListener skips a contact only when both shapes have this off, so one shape left at
    // the default is enough to get events.
    def.enableContactEvents = true;
    return def;
}

b2ChainDef b2DefaultChainDef()
{
    b2ChainDef def{};
    def.filter = b2DefaultFilter();
    return def;
}

b2DistanceJointDef b2DefaultDistanceJointDef()
{
    b2DistanceJointDef def{};
    def.length = 1.0f;
    def.maxLength = B2_HUGE;
    return def;
}

b2WeldJointDef b2DefaultWeldJointDef() { return b2WeldJointDef{}; }

b2PrismaticJointDef b2DefaultPrismaticJointDef()
{
    b2PrismaticJointDef def{};
    // The axis must not be zero, or b2CreatePrismaticJoint refuses the definition.
    def.localAxisA = {1.0f, 0.0f};
    return def;
}

b2RevoluteJointDef b2DefaultRevoluteJointDef() { return b2RevoluteJointDef{}; }

}  // namespace Velmoradin::Physics
