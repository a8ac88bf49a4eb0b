// Contact filtering, contact events and sensor overlaps.
#include "physics/WorldState.hpp"

#include <algorithm>
#include <cmath>

namespace Velmoradin::PhysicsInternal {

namespace {

bool finitePose(const ::b2Body* body)
{
    const ::b2Transform& xf = body->GetTransform();
    return std::isfinite(xf.p.x) && std::isfinite(xf.p.y) && std::isfinite(xf.q.c) && std::isfinite(xf.q.s);
}

}  // namespace

bool ContactFilter::ShouldCollide(::b2Fixture* fixtureA, ::b2Fixture* fixtureB)
{
    // 2.4.1 hands the broad phase a body's new bounds right after solving, before our
    // check after the sub-step can put a non-finite body back; bounds of NaN overlap
    // everything, so such a body would be paired with every other one.
    if (!finitePose(fixtureA->GetBody()) || !finitePose(fixtureB->GetBody())) return false;
    const ShapeSlot& a = world_.shapes[World::slotOf(fixtureA)];
    const ShapeSlot& b = world_.shapes[World::slotOf(fixtureB)];
    // Sensors are handled by the overlap pass after the step, never as contacts.
    if (a.isSensor || b.isSensor) return false;
    return shouldShapesCollide(a.filter, b.filter);
}

void World::fillManifold(::b2Contact* contact, v3::b2Manifold& out)
{
    ::b2WorldManifold world;
    contact->GetWorldManifold(&world);
    const ::b2Manifold* manifold = contact->GetManifold();
    const ::b2Body* bodyA = contact->GetFixtureA()->GetBody();
    const ::b2Body* bodyB = contact->GetFixtureB()->GetBody();
    const ::b2Vec2 centerA = bodyA->GetWorldCenter();
    const ::b2Vec2 centerB = bodyB->GetWorldCenter();
    out.normal = fromB2(world.normal);
    out.pointCount = manifold->pointCount;
    for (int i = 0; i < manifold->pointCount; ++i) {
        const ::b2Vec2 point = world.points[i];
        const ::b2Vec2 rA = point - centerA;
        const ::b2Vec2 rB = point - centerB;
        const ::b2Vec2 vA = bodyA->GetLinearVelocity() + ::b2Cross(bodyA->GetAngularVelocity(), rA);
        const ::b2Vec2 vB = bodyB->GetLinearVelocity() + ::b2Cross(bodyB->GetAngularVelocity(), rB);
        v3::b2ManifoldPoint& p = out.points[i];
        p.point = fromB2(point);
        p.anchorA = fromB2(rA);
        p.anchorB = fromB2(rB);
        p.separation = world.separations[i];
        p.normalImpulse = manifold->points[i].normalImpulse;
        p.tangentImpulse = manifold->points[i].tangentImpulse;
        p.normalVelocity = ::b2Dot(vB - vA, world.normal);
        p.id = manifold->points[i].id.key;
        p.persisted = false;
    }
    for (int i = manifold->pointCount; i < 2; ++i) out.points[i] = v3::b2ManifoldPoint{};
    // A body that a sub-step made non-finite is put back only after the step, and the
    // time-of-impact pass may meet it first: such a touch is reported without points.
    const auto finite = [](const v3::b2Vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); };
    bool allFinite = finite(out.normal);
    for (int i = 0; i < out.pointCount; ++i) {
        const v3::b2ManifoldPoint& p = out.points[i];
        allFinite = allFinite && finite(p.point) && finite(p.anchorA) && finite(p.anchorB) && std::isfinite(p.separation) &&
                    std::isfinite(p.normalImpulse) && std::isfinite(p.tangentImpulse) && std::isfinite(p.normalVelocity);
    }
    if (!allFinite) out = v3::b2Manifold{};
}

// Nothing may be thrown through 2.4.1's step, which would stay locked: an event that
// cannot be recorded (out of memory) is dropped.
void ContactListener::BeginContact(::b2Contact* contact)
try {
    const std::int32_t a = World::slotOf(contact->GetFixtureA());
    const std::int32_t b = World::slotOf(contact->GetFixtureB());
    if (world_.touchLogEnabled) world_.touchLog.push_back({world_.shapeId(a), world_.shapeId(b), true});
    if (!world_.shapes[a].enableContactEvents && !world_.shapes[b].enableContactEvents) return;
    v3::b2ContactBeginTouchEvent& event = world_.beginEvents.emplace_back();
    event.shapeIdA = world_.shapeId(a);
    event.shapeIdB = world_.shapeId(b);
    // Called before the solver runs, so the velocities are the approach velocities.
    world_.fillManifold(contact, event.manifold);
} catch (...) {
}

void ContactListener::EndContact(::b2Contact* contact)
try {
    const std::int32_t a = World::slotOf(contact->GetFixtureA());
    const std::int32_t b = World::slotOf(contact->GetFixtureB());
    if (world_.touchLogEnabled) world_.touchLog.push_back({world_.shapeId(a), world_.shapeId(b), false});
    if (!world_.shapes[a].enableContactEvents && !world_.shapes[b].enableContactEvents) return;
    // Outside a step this comes from destroying or disabling: keep it for the next step.
    auto& events = world_.stepping ? world_.endEvents : world_.pendingEndEvents;
    events.push_back({world_.shapeId(a), world_.shapeId(b)});
} catch (...) {
}

namespace {

bool lessById(const v3::b2ShapeId& a, const v3::b2ShapeId& b) { return v3::b2StoreShapeId(a) < v3::b2StoreShapeId(b); }

// Exact overlap of two fixtures, without 2.4.1's polygon skin.
bool fixturesOverlap(const ::b2Fixture* a, const ::b2Fixture* b)
{
    ::b2DistanceInput input;
    input.proxyA.Set(a->GetShape(), 0);
    input.proxyB.Set(b->GetShape(), 0);
    if (a->GetType() != ::b2Shape::e_circle) input.proxyA.m_radius = 0.0f;
    if (b->GetType() != ::b2Shape::e_circle) input.proxyB.m_radius = 0.0f;
    input.transformA = a->GetBody()->GetTransform();
    input.transformB = b->GetBody()->GetTransform();
    input.useRadii = true;
    ::b2SimplexCache cache;
    cache.count = 0;
    ::b2DistanceOutput output;
    ::b2Distance(&output, &cache, &input);
    return output.distance < 10.0f * b2_epsilon;
}

}  // namespace

void World::updateSensors()
{
    struct Collector final : ::b2QueryCallback {
        std::vector<std::int32_t>& out;
        explicit Collector(std::vector<std::int32_t>& o) : out(o) {}
        bool ReportFixture(::b2Fixture* fixture) override
        {
            out.push_back(World::slotOf(fixture));
            return true;
        }
    } collector(candidates);

    for (SensorState& sensor : sensors) {
        const ShapeSlot& sensorSlot = shapes[sensor.shape];
        ::b2Fixture* sensorFixture = sensorSlot.fixture;
        overlapScratch.clear();
        if (sensorFixture->GetBody()->IsEnabled()) {
            const ::b2AABB box = tightAABB(sensorFixture);
            candidates.clear();
            box2d.QueryAABB(&collector, box);
            for (const std::int32_t index : candidates) {
                const ShapeSlot& visitor = shapes[index];
                if (visitor.isSensor || !visitor.enableSensorEvents) continue;
                if (visitor.body == sensorSlot.body) continue;
                if (!shouldShapesCollide(sensorSlot.filter, visitor.filter)) continue;
                if (!::b2TestOverlap(box, tightAABB(visitor.fixture))) continue;
                if (!fixturesOverlap(sensorFixture, visitor.fixture)) continue;
                overlapScratch.push_back(shapeId(index));
            }
            std::sort(overlapScratch.begin(), overlapScratch.end(), lessById);
        }

        // Both lists are sorted: one merge yields the begins and the ends.
        const v3::b2ShapeId sensorId = shapeId(sensor.shape);
        auto before = sensor.overlaps.begin();
        auto now = overlapScratch.begin();
        while (before != sensor.overlaps.end() || now != overlapScratch.end()) {
            if (now == overlapScratch.end() || (before != sensor.overlaps.end() && lessById(*before, *now))) {
                sensorEndEvents.push_back({sensorId, *before++});
            } else if (before == sensor.overlaps.end() || lessById(*now, *before)) {
                sensorBeginEvents.push_back({sensorId, *now++});
            } else {
                ++before;
                ++now;
            }
        }
        sensor.overlaps.swap(overlapScratch);
    }
}

}  // namespace Velmoradin::PhysicsInternal
