/*
 * Checks how long ids of worlds, bodies, shapes, chains and joints stay valid. A body id holds a
 * slot index, a world number and a generation, so the tests destroy things, let their slots be
 * taken again and confirm that the old ids no longer match. Further tests pin the numbers of the
 * type enums, pack ids into 64 bits and back, and read types, user data and joint lists through
 * the API.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "physics/physics_fixture.hpp"

using namespace Velmoradin::Physics;

namespace {

class PhysicsIds : public PhysicsWorldFixture {};

TEST_F(PhysicsIds, DestroyingABodyInvalidatesItsShapesChainsAndJoints)
{
    const b2BodyId a = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2BodyId b = makeBody(b2_dynamicBody, {3.0f, 0.0f});
    const b2ShapeId shape = addBox(a);
    const b2ShapeId other = addBox(b);
    const b2Vec2 points[] = {{-2, 0}, {-1, 0}, {1, 0}, {2, 0}};
    b2ChainDef chainDef = b2DefaultChainDef();
    chainDef.points = points;
    // The first and last points of an open chain just guide collisions at its ends, so four points
    // give 4 - 3 = 1 segment, from (-1, 0) to (1, 0).
    chainDef.count = 4;
    const b2ChainId chain = b2CreateChain(a, &chainDef);
    b2ShapeId segment{};
    ASSERT_EQ(b2Chain_GetSegments(chain, &segment, 1), 1);
    b2WeldJointDef weld = b2DefaultWeldJointDef();
    weld.bodyIdA = a;
    weld.bodyIdB = b;
    const b2JointId joint = b2CreateWeldJoint(world, &weld);
    ASSERT_TRUE(b2Joint_IsValid(joint));

    b2DestroyBody(a);

    EXPECT_FALSE(b2Body_IsValid(a));
    EXPECT_FALSE(b2Shape_IsValid(shape)) << "shapes die with their body";
    EXPECT_FALSE(b2Chain_IsValid(chain)) << "chains die with their body";
    EXPECT_FALSE(b2Shape_IsValid(segment));
    EXPECT_FALSE(b2Joint_IsValid(joint)) << "joints die with either body";
    EXPECT_TRUE(b2Body_IsValid(b));
    EXPECT_TRUE(b2Shape_IsValid(other));
    // The joint must also leave the list of the body that survives, or that list would hold a dead
    // joint.
    EXPECT_EQ(b2Body_GetJointCount(b), 0);

    // The freed slot is reused under a new generation: the old id stays dead.
    const b2BodyId reused = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2ShapeId reusedShape = addBox(reused);
    EXPECT_EQ(reused.index1, a.index1);
    // The index alone would make the old id point at the new body; the changed generation is what
    // tells them apart.
    EXPECT_NE(reused.generation, a.generation);
    EXPECT_FALSE(b2Body_IsValid(a));
    EXPECT_FALSE(b2Shape_IsValid(shape));
    EXPECT_TRUE(b2Shape_IsValid(reusedShape));
}

TEST_F(PhysicsIds, SeparatelyDestroyedThingsGoStale)
{
    const b2BodyId a = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2BodyId b = makeBody(b2_dynamicBody, {3.0f, 0.0f});
    const b2ShapeId shape = addBox(a);
    b2DistanceJointDef distance = b2DefaultDistanceJointDef();
    distance.bodyIdA = a;
    distance.bodyIdB = b;
    const b2JointId joint = b2CreateDistanceJoint(world, &distance);

    b2DestroyShape(shape, true);
    b2DestroyJoint(joint);
    EXPECT_FALSE(b2Shape_IsValid(shape));
    EXPECT_FALSE(b2Joint_IsValid(joint));
    EXPECT_TRUE(b2Body_IsValid(a));
    EXPECT_EQ(b2Body_GetJointCount(a), 0);

    // Using a stale id is an error, not a crash.
    try {
        b2Shape_GetAABB(shape);
        // Reached just when the call above does not throw.
        FAIL() << "expected a stale shape id to be refused";
    } catch (const PhysicsError& e) {
        EXPECT_STREQ(e.what(), kErrorInvalidShape);
    }
    EXPECT_THROW(b2Joint_GetBodyA(joint), PhysicsError);
}

TEST_F(PhysicsIds, DestroyedWorldInvalidatesEverythingEvenWhenItsSlotIsReused)
{
    const b2BodyId body = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2ShapeId shape = addBox(body);
    // Keeps the old id, because `world` is given a new one below.
    const b2WorldId old = world;
    b2DestroyWorld(world);
    EXPECT_FALSE(b2World_IsValid(old));
    EXPECT_FALSE(b2Body_IsValid(body));
    EXPECT_FALSE(b2Shape_IsValid(shape));
    EXPECT_THROW(b2World_Step(old, 0.1f, 1), PhysicsError);

    b2WorldDef def = b2DefaultWorldDef();
    // Stored in the fixture's member so that makeBody and addBox work on the new world and
    // TearDown destroys it.
    world = b2CreateWorld(&def);
    // The test stops if the slot differs, since the checks below prove something just when old and
    // new ids share their world slot and, as checked next, their body index.
    ASSERT_EQ(world.index1, old.index1) << "the first free world slot is taken again";
    const b2BodyId fresh = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2ShapeId freshShape = addBox(fresh);
    EXPECT_EQ(fresh.index1, body.index1);
    EXPECT_FALSE(b2World_IsValid(old));
    EXPECT_FALSE(b2Body_IsValid(body)) << "an id of the old world must not match the new world's slot";
    EXPECT_FALSE(b2Shape_IsValid(shape));
    EXPECT_TRUE(b2Body_IsValid(fresh));
    EXPECT_TRUE(b2Shape_IsValid(freshShape));
}

TEST_F(PhysicsIds, NullIdsAreNeverValid)
{
    EXPECT_FALSE(b2World_IsValid(b2_nullWorldId));
    EXPECT_FALSE(b2Body_IsValid(b2_nullBodyId));
    EXPECT_FALSE(b2Shape_IsValid(b2_nullShapeId));
    EXPECT_FALSE(b2Chain_IsValid(b2_nullChainId));
    EXPECT_FALSE(b2Joint_IsValid(b2_nullJointId));
    EXPECT_FALSE(b2Body_IsValid(b2BodyId{1, 999, 0})) << "unknown world number";
}

TEST(PhysicsNumbering, MatchesTheValuesSentOnTheWire)
{
    // The numbers are written out so that reordering an enum fails here instead of silently
    // changing the values that other code sees.
    EXPECT_EQ(b2_staticBody, 0);
    EXPECT_EQ(b2_kinematicBody, 1);
    EXPECT_EQ(b2_dynamicBody, 2);
    EXPECT_EQ(b2_circleShape, 0);
    EXPECT_EQ(b2_capsuleShape, 1);
    EXPECT_EQ(b2_segmentShape, 2);
    EXPECT_EQ(b2_polygonShape, 3);
    EXPECT_EQ(b2_chainSegmentShape, 4);
    EXPECT_EQ(b2_distanceJoint, 0);
    EXPECT_EQ(b2_prismaticJoint, 4);
    EXPECT_EQ(b2_revoluteJoint, 5);
    EXPECT_EQ(b2_weldJoint, 6);

    const b2JointId id{5, 2, 7};
    // The index goes to the upper 32 bits, the world number to bits 16 to 31 and the generation to
    // the lowest 16.
    EXPECT_EQ(b2StoreJointId(id), (std::uint64_t{5} << 32) | (std::uint64_t{2} << 16) | 7u);
    EXPECT_EQ(b2LoadJointId(b2StoreJointId(id)), id);
    // 70000 does not fit in 16 bits, and 65535 fills a 16-bit field completely, so a field that is
    // cut short or spills into its neighbour breaks the round trip.
    EXPECT_EQ(b2LoadBodyId(b2StoreBodyId(b2BodyId{70000, 65535, 65535})), (b2BodyId{70000, 65535, 65535}));
}

class PhysicsTypes : public PhysicsWorldFixture {};

TEST_F(PhysicsTypes, ShapeJointAndBodyTypesAreReportedInTheseNumbers)
{
    const b2BodyId kinematic = makeBody(b2_kinematicBody, {0.0f, 0.0f});
    const b2BodyId dynamic = makeBody(b2_dynamicBody, {5.0f, 0.0f});
    EXPECT_EQ(b2Body_GetType(kinematic), b2_kinematicBody);
    EXPECT_EQ(b2Body_GetType(dynamic), b2_dynamicBody);

    const b2ShapeDef def = b2DefaultShapeDef();
    const b2Segment segment{{0, 0}, {1, 0}};
    EXPECT_EQ(b2Shape_GetType(addCircle(kinematic, 1.0f)), b2_circleShape);
    EXPECT_EQ(b2Shape_GetType(b2CreateSegmentShape(kinematic, &def, &segment)), b2_segmentShape);
    EXPECT_EQ(b2Shape_GetType(addBox(dynamic)), b2_polygonShape);

    b2RevoluteJointDef revolute = b2DefaultRevoluteJointDef();
    revolute.bodyIdA = kinematic;
    revolute.bodyIdB = dynamic;
    b2PrismaticJointDef prismatic = b2DefaultPrismaticJointDef();
    prismatic.bodyIdA = kinematic;
    prismatic.bodyIdB = dynamic;
    const b2JointId r = b2CreateRevoluteJoint(world, &revolute);
    const b2JointId p = b2CreatePrismaticJoint(world, &prismatic);
    EXPECT_EQ(b2Joint_GetType(r), b2_revoluteJoint);
    EXPECT_EQ(b2Joint_GetType(p), b2_prismaticJoint);
    EXPECT_EQ(b2Joint_GetBodyA(r), kinematic);
    EXPECT_EQ(b2Joint_GetBodyB(r), dynamic);

    int tag = 0;
    b2Joint_SetUserData(r, &tag);
    EXPECT_EQ(b2Joint_GetUserData(r), &tag);
    b2Body_SetUserData(dynamic, &tag);
    EXPECT_EQ(b2Body_GetUserData(dynamic), &tag);

    b2JointId joints[4]{};
    ASSERT_EQ(b2Body_GetJointCount(dynamic), 2);
    ASSERT_EQ(b2Body_GetJoints(dynamic, joints, 4), 2);
    // The order of the joint list is left open, so either one passes.
    EXPECT_TRUE((joints[0] == r && joints[1] == p) || (joints[0] == p && joints[1] == r));
    // The body has two joints but the array is said to hold one, so the count returned is what was
    // written and not the total.
    EXPECT_EQ(b2Body_GetJoints(dynamic, joints, 1), 1) << "never writes past the capacity";
}

}  // namespace
