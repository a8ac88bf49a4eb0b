// Finite numbers Box2D cannot hold (masses, coordinates) are refused before they reach it,
// and a body that a step still makes non-finite never leaves the step that way.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "physics/physics_fixture.hpp"

namespace {

class PhysicsLimits : public PhysicsWorldFixture {
protected:
    // The error a call raises, or "" when it is accepted.
    static std::string errorOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const PhysicsError& e) {
            return e.what();
        }
        return "";
    }

    static bool finite(b2Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }

    std::vector<b2ShapeId> overlaps(b2Vec2 centre)
    {
        std::vector<b2ShapeId> found;
        const b2AABB box{{centre.x - 1.0f, centre.y - 1.0f}, {centre.x + 1.0f, centre.y + 1.0f}};
        b2World_OverlapAABB(world, box, b2DefaultQueryFilter(), [](b2ShapeId shape, void* out) {
            static_cast<std::vector<b2ShapeId>*>(out)->push_back(shape);
            return true;
        }, &found);
        return found;
    }
};

using ShapeMaker = std::function<b2ShapeId(b2BodyId, const b2ShapeDef&)>;

ShapeMaker box(float half, b2Vec2 centre = {0.0f, 0.0f})
{
    return [=](b2BodyId body, const b2ShapeDef& def) {
        const b2Polygon polygon = b2MakeOffsetBox(half, half, centre, b2Rot_identity);
        return b2CreatePolygonShape(body, &def, &polygon);
    };
}

ShapeMaker circle(float radius, b2Vec2 centre = {0.0f, 0.0f})
{
    return [=](b2BodyId body, const b2ShapeDef& def) {
        const b2Circle c{centre, radius};
        return b2CreateCircleShape(body, &def, &c);
    };
}

TEST_F(PhysicsLimits, ShapesGivingAMassOrInertiaBox2DCannotHoldAreRefused)
{
    struct Case {
        const char* name;
        float density;
        ShapeMaker make;
        bool accepted;
    };
    const Case cases[] = {
        {"mass beyond a float", 3e38f, box(0.5f), false},
        {"dense and large", 1e30f, circle(1e7f), false},
        {"mass underflowing to nothing", 1e-40f, box(0.5f), false},
        {"no area", 1.0f, circle(0.0f), false},
        {"inertia lost to rounding far from the origin", 1.0f, circle(0.001f, {1000.0f, 0.0f}), false},
        {"plain box", 1.0f, box(0.5f), true},
        {"offset circle", 1.0f, circle(0.1f, {3.0f, 0.0f}), true},
        {"light", 1e-20f, box(0.5f), true},
        {"heavy", 1e30f, box(0.5f), true},
    };
    for (const Case& c : cases) {
        b2ShapeDef def = b2DefaultShapeDef();
        def.density = c.density;
        const b2BodyId body = makeBody(b2_dynamicBody, {0.0f, 0.0f});
        const std::string error = errorOf([&] { c.make(body, def); });
        if (c.accepted) {
            EXPECT_EQ(error, "") << c.name;
            EXPECT_GT(b2Body_GetMass(body), 0.0f) << c.name;
        } else {
            EXPECT_EQ(error, kErrorShapeMass) << c.name;
            EXPECT_EQ(b2Body_GetMass(body), 0.0f) << c.name << ": the body is as it was";
        }
        // A static body gets no mass from its shapes, so any density will do there.
        EXPECT_EQ(errorOf([&] { c.make(makeBody(b2_staticBody, {0.0f, 0.0f}), def); }), "") << c.name << " on a static body";
    }

    // Each shape alone is fine; together they would overflow the body's float sums.
    b2ShapeDef dense = b2DefaultShapeDef();
    dense.density = 5e36f;
    const b2BodyId body = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    box(1.0f)(body, dense);
    EXPECT_EQ(errorOf([&] { box(1.0f)(body, dense); }), kErrorShapeMass);
    EXPECT_NEAR(b2Body_GetMass(body), 2e37f, 1e32f);

    for (int i = 0; i < 10; ++i) step();
    EXPECT_TRUE(finite(b2Body_GetPosition(body)));
}

// A small shape far from the body origin is fine beside a large one, but alone its
// inertia about its centre is lost to rounding: destroying the large one leaves the body
// with its rotation fixed instead of tripping Box2D.
TEST_F(PhysicsLimits, ShapesLeftAfterOthersGoKeepTheBodyWhole)
{
    const b2BodyId body = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2ShapeDef def = b2DefaultShapeDef();
    const b2ShapeId large = box(5.0f)(body, def);
    circle(0.001f, {1000.0f, 0.0f})(body, def);
    b2DestroyShape(large, true);
    b2Body_SetFixedRotation(body, false);
    EXPECT_TRUE(b2Body_IsFixedRotation(body));
    EXPECT_GT(b2Body_GetMass(body), 0.0f);
    b2Body_ApplyForceToCenter(body, {1e-4f, 0.0f}, true);
    step();
    EXPECT_GT(b2Body_GetPosition(body).x, 0.0f);
}

TEST_F(PhysicsLimits, CoordinatesBeyondTheStatedRangeAreRefused)
{
    const float far = 2.0f * kMaxCoordinate;
    const b2BodyId body = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2BodyId other = makeBody(b2_dynamicBody, {1.0f, 0.0f});
    const b2ShapeDef def = b2DefaultShapeDef();
    const b2Vec2 chain[] = {{-4e9f, 4e9f}, {-4e9f, -4e9f}, {4e9f, -4e9f}, {4e9f, 4e9f}};
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"body definition",
            [&] {
                b2BodyDef d = b2DefaultBodyDef();
                d.position = {0.0f, -far};
                b2CreateBody(world, &d);
            }},
        {"transform", [&] { b2Body_SetTransform(body, {far, 0.0f}, b2Rot_identity); }},
        {"circle centre", [&] { circle(1.0f, {far, 0.0f})(body, def); }},
        {"circle radius", [&] { circle(far)(body, def); }},
        {"segment",
            [&] {
                const b2Segment s{{0.0f, 0.0f}, {0.0f, far}};
                b2CreateSegmentShape(body, &def, &s);
            }},
        {"box half-size 5e19", [&] { box(5e19f)(body, def); }},
        {"chain at 4e9",
            [&] {
                b2ChainDef d = b2DefaultChainDef();
                d.points = chain;
                d.count = 4;
                d.isLoop = true;
                b2CreateChain(makeBody(b2_staticBody, {0.0f, 0.0f}), &d);
            }},
        {"joint anchor",
            [&] {
                b2DistanceJointDef d = b2DefaultDistanceJointDef();
                d.bodyIdA = body;
                d.bodyIdB = other;
                d.localAnchorB = {far, 0.0f};
                b2CreateDistanceJoint(world, &d);
            }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(errorOf(call).rfind(kErrorTooLarge, 0), 0u) << name << " gave \"" << errorOf(call) << "\"";
    }
    EXPECT_TRUE(finite(b2Body_GetPosition(body)));
}

// Shapes and positions at the edge of the range, touching and moving, step without
// tripping Box2D (beyond it, its time-of-impact code asserts).
TEST_F(PhysicsLimits, TheLargestLayoutTheRangeAllowsSteps)
{
    const float edge = kMaxCoordinate;
    const b2Vec2 loop[] = {{-edge, edge}, {-edge, -edge}, {edge, -edge}, {edge, edge}};
    b2ChainDef chain = b2DefaultChainDef();
    chain.points = loop;
    chain.count = 4;
    chain.isLoop = true;
    b2CreateChain(makeBody(b2_staticBody, {0.0f, 0.0f}), &chain);
    std::vector<b2BodyId> bodies;
    const b2ShapeDef def = b2DefaultShapeDef();
    for (const float x : {0.5f * edge, -0.5f * edge}) {
        bodies.push_back(makeBody(b2_dynamicBody, {x, 0.0f}));
        box(0.5f * edge)(bodies.back(), def);
        b2Body_SetLinearVelocity(bodies.back(), {x > 0 ? 500.0f : -500.0f, 300.0f});
    }
    bodies.push_back(makeBody(b2_dynamicBody, {edge - 1.0f, 0.0f}));
    circle(0.5f)(bodies.back(), def);
    b2Body_SetBullet(bodies.back(), true);
    b2Body_SetLinearVelocity(bodies.back(), {1000.0f, 0.0f});
    for (int i = 0; i < 60; ++i) step();
    for (const b2BodyId body : bodies) EXPECT_TRUE(finite(b2Body_GetPosition(body)));
}

TEST_F(PhysicsLimits, ABodyAStepMakesNonFiniteIsPutBackAtRest)
{
    const b2BodyId runaway = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    addBox(runaway);
    const b2BodyId bystander = makeBody(b2_dynamicBody, {50.0f, 50.0f});
    const b2ShapeId bystanderShape = addBox(bystander);
    // Two finite forces add up to an infinite one inside Box2D.
    b2Body_ApplyForceToCenter(runaway, {3e38f, 0.0f}, true);
    b2Body_ApplyForceToCenter(runaway, {3e38f, 0.0f}, true);
    step();

    const b2Vec2 p = b2Body_GetPosition(runaway);
    EXPECT_EQ(p.x, 0.0f) << "back where it last was finite";
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(b2Body_GetLinearVelocity(runaway).x, 0.0f) << "and at rest";
    EXPECT_EQ(b2Rot_GetAngle(b2Body_GetRotation(runaway)), 0.0f);
    EXPECT_TRUE(overlaps({-500.0f, -500.0f}).empty()) << "a query far from everything finds nothing";
    const std::vector<b2ShapeId> nearBystander = overlaps({50.0f, 50.0f});
    ASSERT_EQ(nearBystander.size(), 1u);
    EXPECT_EQ(nearBystander[0], bystanderShape);

    b2Body_ApplyForceToCenter(runaway, {60.0f, 0.0f}, true);
    step();
    EXPECT_GT(b2Body_GetPosition(runaway).x, 0.0f) << "the body still moves afterwards";
}

}  // namespace
