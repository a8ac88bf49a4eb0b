// Mass checks for shapes on dynamic bodies.
//
// 2.4.1 adds up a body's mass, centre and rotational inertia in float whenever a shape
// comes or goes or the rotation is unfixed, and asserts (ending the process) when the
// inertia about the centre of mass comes out zero or negative. A huge density or size
// overflows those sums, a tiny one underflows them to zero, and a small shape far from
// the body origin loses its inertia to rounding; each ends in that assertion or in NaN
// poses later. So every shape with mass is measured here in double, together with the
// body's others, before 2.4.1 sees it.
#include "physics/WorldState.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Velmoradin::PhysicsInternal {
namespace {

constexpr double kPi = 3.14159265358979323846;
// 2.4.1's float sums and the terms it forms on the way (polygon moments, shifts between
// centres) stay a few times within the totals; this keeps them clear of the float limit.
constexpr double kMassLimit = FLT_MAX / 16.0;
// The smallest normal float, so that 2.4.1's reciprocal of a mass or inertia is finite.
constexpr double kMassFloor = FLT_MIN;

struct ShapeMass {
    MassSums sums;
    double centroidalInertia = 0.0;
};

// Area, centroid and polar moment about the centroid of a convex polygon, in double.
ShapeMass polygonMass(const ::b2PolygonShape& polygon, double density)
{
    const double ox = polygon.m_vertices[0].x;
    const double oy = polygon.m_vertices[0].y;
    double area = 0.0, cx = 0.0, cy = 0.0, moment = 0.0;
    for (int i = 1; i + 1 < polygon.m_count; ++i) {
        const double ax = polygon.m_vertices[i].x - ox, ay = polygon.m_vertices[i].y - oy;
        const double bx = polygon.m_vertices[i + 1].x - ox, by = polygon.m_vertices[i + 1].y - oy;
        const double d = ax * by - ay * bx;
        area += 0.5 * d;
        cx += d * (ax + bx) / 6.0;
        cy += d * (ay + by) / 6.0;
        moment += d / 12.0 * (ax * ax + ax * bx + bx * bx + ay * ay + ay * by + by * by);
    }
    ShapeMass out;
    if (!(area > 0.0)) return out;
    cx /= area;
    cy /= area;
    const double mass = density * area;
    out.centroidalInertia = density * (moment - area * (cx * cx + cy * cy));
    cx += ox;
    cy += oy;
    out.sums = {mass, mass * cx, mass * cy, out.centroidalInertia + mass * (cx * cx + cy * cy),
        mass * std::hypot(cx, cy), 1};
    return out;
}

ShapeMass circleMass(const ::b2CircleShape& circle, double density)
{
    const double r = circle.m_radius;
    const double cx = circle.m_p.x, cy = circle.m_p.y;
    const double mass = density * kPi * r * r;
    ShapeMass out;
    out.centroidalInertia = 0.5 * mass * r * r;
    out.sums = {mass, mass * cx, mass * cy, out.centroidalInertia + mass * (cx * cx + cy * cy), mass * std::hypot(cx, cy), 1};
    return out;
}

// Segments and chain segments have no area and so no mass.
ShapeMass shapeMass(const ::b2Shape& shape, double density)
{
    if (density <= 0.0) return {};
    switch (shape.GetType()) {
    case ::b2Shape::e_circle: return circleMass(static_cast<const ::b2CircleShape&>(shape), density);
    case ::b2Shape::e_polygon: return polygonMass(static_cast<const ::b2PolygonShape&>(shape), density);
    default: return {};
    }
}

bool within(double value, double floor) { return value >= floor && value <= kMassLimit; }

// 2.4.1 centres the inertia as (sum of inertias about the origin) - mass x |centre|^2 in
// float, with an error of a few float epsilons of the sum per shape added. The true
// value must stay clear of that error or the difference can come out zero or negative.
bool inertiaSurvivesRounding(const MassSums& sums)
{
    const double centred = sums.inertia - (sums.momentX * sums.momentX + sums.momentY * sums.momentY) / sums.mass;
    const double margin = 4.0 * (sums.shapes + 8) * FLT_EPSILON * sums.inertia;
    return within(centred, kMassFloor) && centred >= margin;
}

}  // namespace

MassSums checkedShapeMass(const BodySlot& body, const ::b2Shape& shape, float density)
{
    const ShapeMass added = shapeMass(shape, density);
    if (added.sums.shapes == 0 || body.body->GetType() != ::b2_dynamicBody) return added.sums;
    MassSums total = body.mass;
    total.add(added.sums);
    const bool own = within(added.sums.mass, kMassFloor) && within(added.centroidalInertia, kMassFloor) &&
                     within(added.sums.inertia, 0.0) && within(added.sums.reach, 0.0);
    const bool together = within(total.mass, kMassFloor) && within(total.inertia, 0.0) && within(total.reach, 0.0) &&
                          inertiaSurvivesRounding(total);
    if (!own || !together) fail(v3::kErrorShapeMass);
    return added.sums;
}

MassSums massOfShapes(const ::b2Body& body, const ::b2Fixture* except)
{
    MassSums total;
    for (const ::b2Fixture* f = body.GetFixtureList(); f != nullptr; f = f->GetNext()) {
        if (f != except) total.add(shapeMass(*f->GetShape(), f->GetDensity()).sums);
    }
    return total;
}

bool holdsRotation(const MassSums& sums) { return sums.shapes == 0 || inertiaSurvivesRounding(sums); }

float centroidalInertia(const BodySlot& slot)
{
    const ::b2Body& body = *slot.body;
    if (body.GetType() != ::b2_dynamicBody) return 0.0f;
    if (!body.IsFixedRotation()) return body.GetInertia() - body.GetMass() * ::b2Dot(body.GetLocalCenter(), body.GetLocalCenter());
    // 2.4.1 zeroes the inertia of a fixed-rotation body; the shapes still give one.
    const MassSums& sums = slot.mass;
    if (!(sums.mass > 0.0)) return 0.0f;
    const double centred = sums.inertia - (sums.momentX * sums.momentX + sums.momentY * sums.momentY) / sums.mass;
    return static_cast<float>(std::max(0.0, centred));
}

}  // namespace Velmoradin::PhysicsInternal
