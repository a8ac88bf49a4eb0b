/*
 * Checks the motion, mass, transforms and flags of bodies, then how distance, weld, revolute and
 * prismatic joints hold a dynamic body against a static one. Tests set velocities, forces or
 * torques in the fixture's gravity-free world, step it at 1/60 s and compare the result with
 * values worked out by hand. The joint fixtures stack: the world is made first, then bodies A and
 * B, and the weld-spring tests add a third body. A force lasts for one step, so the loops apply it
 * again before stepping.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "physics/physics_fixture.hpp"

namespace {

class PhysicsBodies : public PhysicsWorldFixture {
protected:
    float distance(b2Vec2 a, b2Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }
};

TEST_F(PhysicsBodies, SubStepsAreRealStepsSoFastBodiesOutrunTheTwoUnitCap)
{
    // A 1/60 s step asks for 10 units. One sub-step is cut to 2. Four ask for 2.5 apiece, are cut
    // to 2 and give 8. Eight ask for 1.25 apiece, stay under the cap and cover the full 10.
    struct {
        int subSteps;
        float minimum;
        float maximum;
    } const cases[] = {{1, 1.99f, 2.01f}, {4, 7.99f, 8.01f}, {8, 9.99f, 10.01f}};
    for (const auto& c : cases) {
        const b2BodyId body = makeBody(b2_dynamicBody, {0.0f, 0.0f});
        addBox(body);
        b2Body_SetLinearVelocity(body, {600.0f, 0.0f});  // 10 units in one 1/60 s step
        b2World_Step(world, 1.0f / 60.0f, c.subSteps);
        const float moved = b2Body_GetPosition(body).x;
        EXPECT_GE(moved, c.minimum) << c.subSteps << " sub-steps";
        EXPECT_LE(moved, c.maximum) << c.subSteps << " sub-steps";
        b2DestroyBody(body);
    }
}

TEST_F(PhysicsBodies, ForcesActOverAllSubStepsAndAreClearedAfterThem)
{
    const b2BodyId body = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    addBox(body);  // mass 1
    // Force times time over mass: 60 * (1/60) / 1 gives 1 unit per second. Acting in just one of
    // the four sub-steps, it would give 0.25.
    b2Body_ApplyForceToCenter(body, {60.0f, 0.0f}, true);
    b2World_Step(world, 1.0f / 60.0f, 4);
    EXPECT_NEAR(b2Body_GetLinearVelocity(body).x, 1.0f, 1e-4f);
    b2World_Step(world, 1.0f / 60.0f, 4);
    EXPECT_NEAR(b2Body_GetLinearVelocity(body).x, 1.0f, 1e-4f) << "the force did not carry into the next step";
}

TEST_F(PhysicsBodies, InertiaIsAboutTheCentreOfMass)
{
    const b2BodyId body = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2ShapeDef def = b2DefaultShapeDef();
    // The box sits 3 units from the body origin so that the two reference points give different
    // answers: about 2.67 around the centre of mass, but 2.67 + 4 * 9 = 38.67 around the origin.
    const b2Polygon box = b2MakeOffsetBox(1.0f, 1.0f, {3.0f, 0.0f}, b2Rot_identity);
    b2CreatePolygonShape(body, &def, &box);
    const float expected = 4.0f * (4.0f + 4.0f) / 12.0f;  // m (w² + h²) / 12
    EXPECT_NEAR(b2Body_GetMass(body), 4.0f, 1e-4f);
    EXPECT_NEAR(b2Body_GetRotationalInertia(body), expected, 1e-3f);
    EXPECT_NEAR(b2Body_GetWorldCenterOfMass(body).x, 3.0f, 1e-5f);

    // Fixing the rotation must leave the reported inertia as it was, yet the torque below must
    // have no effect.
    b2Body_SetFixedRotation(body, true);
    EXPECT_TRUE(b2Body_IsFixedRotation(body));
    EXPECT_NEAR(b2Body_GetRotationalInertia(body), expected, 1e-3f);
    b2Body_ApplyTorque(body, 100.0f, true);
    step();
    EXPECT_EQ(b2Body_GetAngularVelocity(body), 0.0f) << "a fixed-rotation body does not turn";
}

TEST_F(PhysicsBodies, TransformsAndPointsUseCosineAndSine)
{
    const b2BodyId body = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    b2Body_SetTransform(body, {1.0f, 2.0f}, b2ComputeCosSin(1.5707964f));
    const b2Rot q = b2Body_GetRotation(body);
    EXPECT_NEAR(q.c, 0.0f, 1e-6f);
    EXPECT_NEAR(q.s, 1.0f, 1e-6f);
    EXPECT_NEAR(b2Rot_GetAngle(q), 1.5707964f, 1e-6f);
    // Local (1, 0) turns a quarter to (0, 1) and then moves by (1, 2) to (1, 3). Moving before
    // turning would give (-2, 2).
    const b2Vec2 world = b2Body_GetWorldPoint(body, {1.0f, 0.0f});
    EXPECT_NEAR(world.x, 1.0f, 1e-5f);
    EXPECT_NEAR(world.y, 3.0f, 1e-5f);
    const b2Vec2 local = b2Body_GetLocalPoint(body, world);
    EXPECT_NEAR(local.x, 1.0f, 1e-5f);
    EXPECT_NEAR(local.y, 0.0f, 1e-5f);
    // A vector ignores the body's position: world (0, 1) is just turned back a quarter, to (1, 0).
    const b2Vec2 axis = b2Body_GetLocalVector(body, {0.0f, 1.0f});
    EXPECT_NEAR(axis.x, 1.0f, 1e-5f);

    // An unnormalized rotation is taken for its direction.
    b2Body_SetTransform(body, {0.0f, 0.0f}, b2Rot{0.0f, 3.0f});
    EXPECT_NEAR(b2Body_GetRotation(body).s, 1.0f, 1e-6f);
}

TEST_F(PhysicsBodies, FlagsEnableAwakeBulletAndDefaults)
{
    const b2BodyId body = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    addBox(body);
    EXPECT_NEAR(b2Body_GetMass(body), 1.0f, 1e-5f);
    EXPECT_TRUE(b2Body_IsAwake(body));
    EXPECT_TRUE(b2Body_IsEnabled(body));
    EXPECT_FALSE(b2Body_IsBullet(body));
    b2Body_SetBullet(body, true);
    EXPECT_TRUE(b2Body_IsBullet(body));
    b2Body_SetAwake(body, false);
    EXPECT_FALSE(b2Body_IsAwake(body));
    b2Body_SetAwake(body, true);
    b2Body_Disable(body);
    EXPECT_FALSE(b2Body_IsEnabled(body));
    // The velocity is set while the body is disabled and must be kept: the step after enabling
    // moves the body without setting it again.
    b2Body_SetLinearVelocity(body, {1.0f, 0.0f});
    step();
    EXPECT_EQ(b2Body_GetPosition(body).x, 0.0f) << "a disabled body does not move";
    b2Body_Enable(body);
    EXPECT_TRUE(b2Body_IsEnabled(body));
    step();
    EXPECT_GT(b2Body_GetPosition(body).x, 0.0f);
}

// Provides a static body A at the origin and a dynamic body B at (2, 0). B's 0.4 by 0.4 box gives
// it a mass of 0.16, so even small loads carry it far unless a joint holds it.
class PhysicsJoints : public PhysicsBodies {
protected:
    void SetUp() override
    {
        // The base creates the world that makeBody needs, so it runs first.
        PhysicsBodies::SetUp();
        a = makeBody(b2_staticBody, {0.0f, 0.0f});
        b = makeBody(b2_dynamicBody, {2.0f, 0.0f});
        addBox(a, 0.2f);
        addBox(b, 0.2f);
    }

    // Pushes B away along x for a second.
    void pull()
    {
        for (int i = 0; i < 60; ++i) {
            // The y part pushes B off the axis, so a joint has to withstand a sideways load too.
            b2Body_ApplyForceToCenter(b, {20.0f, 5.0f}, true);
            step();
        }
    }

    b2BodyId a{};
    b2BodyId b{};
};

TEST_F(PhysicsJoints, RigidDistanceHoldsItsLengthAndSpringDistanceStaysInItsLimits)
{
    b2DistanceJointDef def = b2DefaultDistanceJointDef();
    def.bodyIdA = a;
    def.bodyIdB = b;
    def.length = 2.0f;
    const b2JointId rigid = b2CreateDistanceJoint(world, &def);
    pull();
    EXPECT_NEAR(distance(b2Body_GetPosition(a), b2Body_GetPosition(b)), 2.0f, 0.02f);
    b2DestroyJoint(rigid);

    // B goes back to its start at rest, or the second joint would begin with the motion left by
    // pull().
    b2Body_SetTransform(b, {2.0f, 0.0f}, b2Rot_identity);
    b2Body_SetLinearVelocity(b, {0.0f, 0.0f});
    def.enableSpring = true;
    def.hertz = 0.0f;  // no spring force: free between the limits
    def.enableLimit = true;
    def.minLength = 1.0f;
    def.maxLength = 3.0f;
    b2CreateDistanceJoint(world, &def);
    pull();
    EXPECT_NEAR(distance(b2Body_GetPosition(a), b2Body_GetPosition(b)), 3.0f, 0.02f) << "stopped by the upper limit";
}

TEST_F(PhysicsJoints, WeldRevoluteAndPrismaticConstrainTheirDegrees)
{
    b2WeldJointDef weld = b2DefaultWeldJointDef();
    weld.bodyIdA = a;
    weld.bodyIdB = b;
    // B stands 2 units to the right of A, so this anchor falls on A's origin and the weld holds B
    // in the pose it already has. With both anchors at the body origins it would pull B onto A.
    weld.localAnchorB = {-2.0f, 0.0f};
    const b2JointId welded = b2CreateWeldJoint(world, &weld);
    pull();
    EXPECT_NEAR(b2Body_GetPosition(b).x, 2.0f, 0.02f);
    EXPECT_NEAR(b2Rot_GetAngle(b2Body_GetRotation(b)), 0.0f, 0.02f);
    b2DestroyJoint(welded);

    b2RevoluteJointDef revolute = b2DefaultRevoluteJointDef();
    revolute.bodyIdA = a;
    revolute.bodyIdB = b;
    revolute.localAnchorA = {2.0f, 0.0f};  // B turns about its own centre
    revolute.enableLimit = true;
    revolute.lowerAngle = -0.1f;
    revolute.upperAngle = 0.1f;
    const b2JointId hinge = b2CreateRevoluteJoint(world, &revolute);
    for (int i = 0; i < 60; ++i) {
        // B's inertia is 0.16 * (0.16 + 0.16) / 12, about 0.0043, so this torque would turn a free
        // B by several radians in a second, far past the limit.
        b2Body_ApplyTorque(b, 0.05f, true);
        step();
    }
    EXPECT_NEAR(b2Rot_GetAngle(b2Body_GetRotation(b)), 0.1f, 0.02f) << "turned up to the limit";
    EXPECT_NEAR(b2Body_GetPosition(b).x, 2.0f, 0.02f);
    b2DestroyJoint(hinge);

    b2Body_SetTransform(b, {2.0f, 0.0f}, b2Rot_identity);
    b2Body_SetAngularVelocity(b, 0.0f);
    b2PrismaticJointDef prismatic = b2DefaultPrismaticJointDef();
    prismatic.bodyIdA = a;
    prismatic.bodyIdB = b;
    // The anchors meet when B is at x = 2, which counts as translation 0, so the upper limit of 1
    // stops B at x = 3.
    prismatic.localAnchorB = {-2.0f, 0.0f};
    prismatic.enableLimit = true;
    prismatic.lowerTranslation = 0.0f;
    prismatic.upperTranslation = 1.0f;
    b2CreatePrismaticJoint(world, &prismatic);
    pull();
    EXPECT_NEAR(b2Body_GetPosition(b).x, 3.0f, 0.02f) << "slid to the upper limit";
    EXPECT_NEAR(b2Body_GetPosition(b).y, 0.0f, 0.02f) << "only along the axis";
}

TEST_F(PhysicsJoints, SpringsTooStiffForTheSolverAreHeldRigid)
{
    b2DistanceJointDef stiff = b2DefaultDistanceJointDef();
    stiff.bodyIdA = a;
    stiff.bodyIdB = b;
    stiff.length = 2.0f;
    stiff.enableSpring = true;
    // The square of 1e20 is beyond the largest float, about 3.4e38, so a stiffness worked out from
    // it can overflow.
    stiff.hertz = 1e20f;
    const b2JointId spring = b2CreateDistanceJoint(world, &stiff);
    pull();
    EXPECT_NEAR(distance(b2Body_GetPosition(a), b2Body_GetPosition(b)), 2.0f, 0.02f) << "held at its length";
    b2DestroyJoint(spring);

    b2Body_SetTransform(b, {2.0f, 0.0f}, b2Rot_identity);
    b2Body_SetLinearVelocity(b, {0.0f, 0.0f});
    b2WeldJointDef weld = b2DefaultWeldJointDef();
    weld.bodyIdA = a;
    weld.bodyIdB = b;
    weld.localAnchorA = {2.0f, 0.0f};
    weld.angularHertz = 1e20f;
    weld.angularDampingRatio = 1e20f;
    b2CreateWeldJoint(world, &weld);
    for (int i = 0; i < 60; ++i) {
        b2Body_ApplyTorque(b, 0.05f, true);
        step();
    }
    EXPECT_NEAR(b2Rot_GetAngle(b2Body_GetRotation(b)), 0.0f, 0.02f);
    EXPECT_TRUE(std::isfinite(b2Body_GetPosition(b).x));
}

// A soft weld (1 Hz) from A to `body` at (0, 3), which then turns about its own centre.
class PhysicsWeldSprings : public PhysicsJoints {
protected:
    // Just the angular spring is set, so the weld gives way in angle alone. The body should
    // already stand at (0, 3), where the anchors meet, or the weld would drag it there.
    void weldSoftly(b2BodyId body)
    {
        b2WeldJointDef weld = b2DefaultWeldJointDef();
        weld.bodyIdA = a;
        weld.bodyIdB = body;
        weld.localAnchorA = {0.0f, 3.0f};
        weld.angularHertz = 1.0f;
        b2CreateWeldJoint(world, &weld);
    }

    // Spins the body at 3 rad/s and expects the spring to swing it back: undamped at 1 Hz
    // it reaches about 3 / (2 pi) = 0.48 rad before turning; a rigid weld holds it near 0.
    void expectSwing(b2BodyId body)
    {
        // The 60 steps cover one full period at 1 Hz: the widest angle comes after about 0.25 s
        // and the spin turns negative right after it, so both checks can be met.
        b2Body_SetAngularVelocity(body, 3.0f);
        float widest = 0.0f;
        bool swungBack = false;
        for (int i = 0; i < 60; ++i) {
            step();
            widest = std::max(widest, std::fabs(b2Rot_GetAngle(b2Body_GetRotation(body))));
            swungBack = swungBack || b2Body_GetAngularVelocity(body) < 0.0f;
        }
        EXPECT_NEAR(widest, 0.48f, 0.1f) << "a rigid weld would hold the angle near 0";
        EXPECT_TRUE(swungBack);
    }
};

// A weld spring's stiffness comes from the inertia the shapes give, as they are when the
// world steps: a spring made before its body had a shape still swings once it has one.
TEST_F(PhysicsWeldSprings, FollowTheInertiaOfShapesAddedLater)
{
    const b2BodyId late = makeBody(b2_dynamicBody, {0.0f, 3.0f});
    weldSoftly(late);
    addBox(late, 0.2f);
    step();
    expectSwing(late);
}

// A body made dynamic gets a mass and inertia: the spring follows, as after shapes change.
// Between two static bodies the weld had nothing to soften and stood rigid.
TEST_F(PhysicsWeldSprings, FollowABodyMadeDynamic)
{
    const b2BodyId late = makeBody(b2_staticBody, {0.0f, 3.0f});
    addBox(late, 0.2f);
    weldSoftly(late);
    step();
    b2Body_SetType(late, b2_dynamicBody);
    step();
    expectSwing(late);
}

TEST_F(PhysicsJoints, BadJointsAreRefused)
{
    b2WeldJointDef weld = b2DefaultWeldJointDef();
    weld.bodyIdA = b;
    weld.bodyIdB = b;
    EXPECT_THROW(b2CreateWeldJoint(world, &weld), PhysicsError);
    b2PrismaticJointDef prismatic = b2DefaultPrismaticJointDef();
    prismatic.bodyIdA = a;
    prismatic.bodyIdB = b;
    prismatic.localAxisA = {0.0f, 0.0f};
    EXPECT_THROW(b2CreatePrismaticJoint(world, &prismatic), PhysicsError);

    b2WorldDef otherDef = b2DefaultWorldDef();
    const b2WorldId other = b2CreateWorld(&otherDef);
    // The weld now names two different bodies that are valid in their own world, which leaves the
    // foreign world as the reason to refuse it.
    weld.bodyIdB = a;
    EXPECT_THROW(b2CreateWeldJoint(other, &weld), PhysicsError) << "bodies of another world";
    b2DestroyWorld(other);
}

}  // namespace
