// Finite numbers Box2D cannot hold (masses, coordinates) are refused before they reach it,
// and a body that a step still makes non-finite never leaves the step that way.
#include <gtest/gtest.h>

#include <algorithm>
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

// A heavy body driven into the ground at a speed the layer takes still overflows 2.4.1's
// contact impulses inside the step: the ground and the body go NaN there.
class PhysicsOverflow : public PhysicsLimits {
protected:
    void SetUp() override
    {
        PhysicsLimits::SetUp();
        ground = makeBody(b2_staticBody, {0.0f, 0.0f});
        groundShape = addBox(ground, 2.0f);
        b2ShapeDef heavy = b2DefaultShapeDef();
        heavy.density = 1e36f;
        body = makeBody(b2_dynamicBody, {0.0f, 2.49f});  // resting on the ground
        addBox(body, 0.5f, heavy);
        step();
    }

    void slam() { b2Body_SetLinearVelocity(body, {0.0f, -kMaxSpeed}); }

    // The ground as it was made: in place, at rest, hit by a ray, found by a query.
    void expectGroundWhereItWas(const char* label)
    {
        EXPECT_EQ(b2Body_GetPosition(ground).x, 0.0f) << label;
        EXPECT_EQ(b2Body_GetPosition(ground).y, 0.0f) << label;
        EXPECT_EQ(b2Rot_GetAngle(b2Body_GetRotation(ground)), 0.0f) << label;
        EXPECT_EQ(b2Body_GetLinearVelocity(ground).x, 0.0f) << label;
        EXPECT_EQ(b2Body_GetLinearVelocity(ground).y, 0.0f) << label;
        EXPECT_EQ(b2Body_GetAngularVelocity(ground), 0.0f) << label;
        const b2RayCastInput ray{{-10.0f, 0.0f}, {20.0f, 0.0f}, 1.0f};
        const b2CastOutput hit = b2Shape_RayCast(groundShape, &ray);
        EXPECT_TRUE(hit.hit) << label;
        EXPECT_NEAR(hit.point.x, -2.0f, 1e-4f) << label;
        const std::vector<b2ShapeId> found = overlaps({-1.5f, 0.0f});
        EXPECT_NE(std::find(found.begin(), found.end(), groundShape), found.end()) << label;
    }

    b2BodyId ground{};
    b2ShapeId groundShape{};
    b2BodyId body{};
};

// Speeds, forces and torques whose sums 2.4.1 would overflow are refused, each with the
// too-large error, and leave the ground as it was.
TEST_F(PhysicsOverflow, InputsThatWouldOverflowAreRefused)
{
    const b2BodyId light = makeBody(b2_dynamicBody, {0.0f, 10.0f});
    addBox(light, 0.5f);
    const b2BodyId feather = makeBody(b2_dynamicBody, {5.0f, 10.0f});
    b2ShapeDef thin = b2DefaultShapeDef();
    thin.density = 1e-30f;
    addBox(feather, 0.5f, thin);
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"velocity 1e38", [&] { b2Body_SetLinearVelocity(light, {0.0f, -1e38f}); }},
        {"velocity just past the limit", [&] { b2Body_SetLinearVelocity(light, {2.0f * kMaxSpeed, 0.0f}); }},
        {"angular velocity 1e38", [&] { b2Body_SetAngularVelocity(light, 1e38f); }},
        {"velocity in a body definition",
            [&] {
                b2BodyDef d = b2DefaultBodyDef();
                d.linearVelocity = {0.0f, 3e38f};
                b2CreateBody(world, &d);
            }},
        {"one push of 3e38", [&] { b2Body_ApplyForceToCenter(light, {3e38f, 0.0f}, true); }},
        {"torque overflowing", [&] { b2Body_ApplyForce(light, {0.0f, 1e31f}, {1e8f, 10.0f}, true); }},
        {"torque 3e38", [&] { b2Body_ApplyTorque(light, 3e38f, true); }},
        {"acceleration overflowing", [&] { b2Body_ApplyForceToCenter(feather, {1e10f, 0.0f}, true); }},
    };
    for (const auto& [name, call] : calls) {
        EXPECT_EQ(errorOf(call).rfind(kErrorTooLarge, 0), 0u) << name << " gave \"" << errorOf(call) << "\"";
    }
    // Pushes add up until the step: the one that takes the sum past the limit is refused.
    b2Body_ApplyForceToCenter(light, {6e37f, 0.0f}, true);
    EXPECT_EQ(errorOf([&] { b2Body_ApplyForceToCenter(light, {6e37f, 0.0f}, true); }).rfind(kErrorTooLarge, 0), 0u);
    b2Body_ApplyTorque(light, 1e37f, true);  // the box's inverse inertia is 6
    EXPECT_EQ(errorOf([&] { b2Body_ApplyTorque(light, 1e37f, true); }).rfind(kErrorTooLarge, 0), 0u);
    b2Body_ApplyForceToCenter(body, {0.0f, -6e37f}, true);
    step();
    expectGroundWhereItWas("after the pushes");
    // The step cleared them: the next one may push as hard again.
    EXPECT_NO_THROW(b2Body_ApplyForceToCenter(light, {6e37f, 0.0f}, true));
    EXPECT_NO_THROW(b2Body_SetLinearVelocity(light, {kMaxSpeed, -kMaxSpeed})) << "the limit itself is taken";
    EXPECT_NO_THROW(b2Body_SetAngularVelocity(light, -kMaxSpeed));
}

// The sums belong to the body pushed: one that takes the slot of a body destroyed after
// its pushes starts from none, and a change of type drops them (2.4.1 drops its forces).
TEST_F(PhysicsOverflow, PushSumsGoWithTheirBody)
{
    const b2BodyId first = makeBody(b2_dynamicBody, {0.0f, 10.0f});
    addBox(first, 0.5f);
    b2Body_ApplyForceToCenter(first, {6e37f, 0.0f}, true);
    b2Body_ApplyTorque(first, 1e37f, true);
    b2DestroyBody(first);
    const b2BodyId next = makeBody(b2_dynamicBody, {0.0f, 10.0f});
    ASSERT_EQ(next.index1, first.index1) << "the slot is taken again";
    addBox(next, 0.5f);
    EXPECT_NO_THROW(b2Body_ApplyForceToCenter(next, {6e37f, 0.0f}, true));
    EXPECT_NO_THROW(b2Body_ApplyTorque(next, 1e37f, true));
    EXPECT_EQ(errorOf([&] { b2Body_ApplyForceToCenter(next, {6e37f, 0.0f}, true); }).rfind(kErrorTooLarge, 0), 0u);
    b2Body_SetType(next, b2_kinematicBody);
    b2Body_SetType(next, b2_dynamicBody);
    EXPECT_NO_THROW(b2Body_ApplyForceToCenter(next, {6e37f, 0.0f}, true)) << "retyped: no sums left";
    EXPECT_EQ(errorOf([&] { b2Body_ApplyTorque(next, 1e37f, true); b2Body_ApplyTorque(next, 1e37f, true); })
                  .rfind(kErrorTooLarge, 0), 0u);
    step();
    EXPECT_NO_THROW(b2Body_ApplyForceToCenter(next, {6e37f, 0.0f}, true)) << "the step cleared them";
}

// What still overflows inside the step is put back after the sub-step, static bodies
// included: the ground stays where it was, and the body is back where it last was finite.
TEST_F(PhysicsOverflow, TheGroundStaysWhereItWasWhenABodyOverflowsOnIt)
{
    const b2Vec2 before = b2Body_GetPosition(body);
    const b2BodyId resting = makeBody(b2_dynamicBody, {1.5f, 2.49f});
    addBox(resting, 0.5f);
    slam();
    step();
    expectGroundWhereItWas("after the slam");
    EXPECT_TRUE(finite(b2Body_GetPosition(body)));
    EXPECT_NEAR(b2Body_GetPosition(body).x, before.x, 0.01f) << "back where it last was finite";
    EXPECT_NEAR(b2Body_GetPosition(body).y, before.y, 0.01f);
    EXPECT_EQ(b2Body_GetLinearVelocity(body).y, 0.0f) << "and at rest";
    EXPECT_TRUE(finite(b2Body_GetPosition(resting)));

    for (int i = 0; i < 30; ++i) step();
    expectGroundWhereItWas("steps later");
    EXPECT_NEAR(b2Body_GetPosition(resting).y, 2.49f, 0.05f) << "the ground still holds what rests on it";
    b2Body_SetTransform(ground, {0.0f, -1.0f}, b2Rot_identity);
    EXPECT_EQ(b2Body_GetPosition(ground).y, -1.0f) << "and can still be moved";
}

// Between 2.4.1's solver and the end of the sub-step the broad phase takes a body's new
// bounds; NaN bounds overlap everything, and would pair the body with every other one.
TEST_F(PhysicsOverflow, ABodyMadeNonFinitePairsWithNothing)
{
    const int scattered = 300;
    for (int i = 0; i < scattered; ++i) addBox(makeBody(b2_staticBody, {20.0f + 10.0f * static_cast<float>(i), 50.0f}));
    step();
    const int before = b2Body_GetContactCapacity(body);
    slam();
    step(1);  // the next sub-step's narrow phase would drop the pairs again
    EXPECT_LE(b2Body_GetContactCapacity(body), before) << "no pairs with the scattered boxes";
    step();
    expectGroundWhereItWas("after the slam");
}

// A body a step makes non-finite with no contact at all (a force it was given before its
// mass shrank) is put back and still moves afterwards; queries never see it elsewhere.
TEST_F(PhysicsLimits, ABodyAStepMakesNonFiniteIsPutBackAtRest)
{
    const b2BodyId runaway = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2ShapeId heavyShape = addBox(runaway);
    const b2BodyId bystander = makeBody(b2_dynamicBody, {50.0f, 50.0f});
    const b2ShapeId bystanderShape = addBox(bystander);
    b2Body_ApplyForceToCenter(runaway, {3e37f, 0.0f}, true);
    b2DestroyShape(heavyShape, true);
    b2ShapeDef thin = b2DefaultShapeDef();
    thin.density = 1e-30f;
    addBox(runaway, 0.5f, thin);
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

    b2Body_ApplyForceToCenter(runaway, {1e-29f, 0.0f}, true);
    step();
    EXPECT_GT(b2Body_GetPosition(runaway).x, 0.0f) << "the body still moves afterwards";
}

}  // namespace
