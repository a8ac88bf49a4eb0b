// The read-out of bodies that may have moved, and the body revision that tells a caller
// when a rotation rule it applied may no longer hold.
#include <set>
#include <vector>

#include "physics_fixture.hpp"

namespace {

class PhysicsMovedBodies : public PhysicsWorldFixture {
protected:
    // The bodies taken, by their index; each must come once, with its pose now.
    std::set<int> readMoved()
    {
        std::set<int> indices;
        b2World_TakeMovedBodies(
            world,
            [](const b2BodyMove& move, void* context) {
                auto& taken = *static_cast<std::set<int>*>(context);
                EXPECT_TRUE(taken.insert(move.bodyId.index1).second) << "body " << move.bodyId.index1 << " came twice";
                EXPECT_EQ(move.userData, b2Body_GetUserData(move.bodyId));
                const b2Transform now = b2Body_GetTransform(move.bodyId);
                EXPECT_EQ(move.transform.p.x, now.p.x);
                EXPECT_EQ(move.transform.p.y, now.p.y);
                EXPECT_EQ(move.transform.q.s, now.q.s);
            },
            &indices);
        return indices;
    }
};

TEST_F(PhysicsMovedBodies, ReportsWhatWasAwakeFellAsleepOrWasPlacedAndNothingElse)
{
    const b2BodyId mover = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2BodyId sleeper = makeBody(b2_dynamicBody, {10.0f, 0.0f});
    const b2BodyId wall = makeBody(b2_staticBody, {-10.0f, 0.0f});
    addBox(mover);
    addBox(sleeper);
    addBox(wall);
    EXPECT_EQ(readMoved(), (std::set<int>{mover.index1, sleeper.index1, wall.index1})) << "new bodies";
    EXPECT_TRUE(readMoved().empty()) << "each body once per read";

    b2Body_SetAwake(sleeper, false);
    b2Body_SetLinearVelocity(mover, {1.0f, 0.0f});
    step();
    EXPECT_EQ(readMoved(), std::set<int>{mover.index1});

    // Placed by hand while asleep, as a correction from elsewhere does it: not woken, but
    // reported, and only once.
    b2Body_SetTransform(sleeper, {12.0f, 1.0f}, b2Rot_identity);
    b2Body_SetTransform(wall, {-11.0f, 0.0f}, b2Rot_identity);
    ASSERT_FALSE(b2Body_IsAwake(sleeper));
    step();
    EXPECT_EQ(readMoved(), (std::set<int>{mover.index1, sleeper.index1, wall.index1}));

    // Left to rest, the mover falls asleep: the step it does so still reports it (its last
    // pose), the steps after it do not.
    b2Body_SetLinearVelocity(mover, {0.0f, 0.0f});
    int steps = 0;
    while (b2Body_IsAwake(mover) && steps < 600) {
        step();
        ++steps;
        EXPECT_EQ(readMoved(), std::set<int>{mover.index1}) << "step " << steps;
    }
    ASSERT_FALSE(b2Body_IsAwake(mover)) << "never fell asleep";
    step();
    step();
    EXPECT_TRUE(readMoved().empty()) << "a world at rest reads nothing";

    b2Body_SetTransform(sleeper, {13.0f, 1.0f}, b2Rot_identity);
    b2DestroyBody(sleeper);
    b2Body_SetTransform(mover, {1.0f, 1.0f}, b2Rot_identity);
    EXPECT_EQ(readMoved(), std::set<int>{mover.index1}) << "destroyed bodies are left out";
}

// Bodies destroyed before the take leave nothing behind, a slot reused by a new body comes
// once, and the user data is the body's as it is at the take.
TEST_F(PhysicsMovedBodies, DestroyedBodiesAreLeftOutAndUserDataIsCurrent)
{
    std::vector<b2BodyId> bodies;
    for (int i = 0; i < 6; ++i) bodies.push_back(makeBody(b2_dynamicBody, {static_cast<float>(i) * 3.0f, 0.0f}));
    b2DestroyBody(bodies[0]);
    b2DestroyBody(bodies[3]);
    const b2BodyId reused = makeBody(b2_dynamicBody, {20.0f, 0.0f});
    int marker = 0;
    b2Body_SetUserData(bodies[5], &marker);
    EXPECT_EQ(readMoved(), (std::set<int>{bodies[1].index1, bodies[2].index1, bodies[4].index1, bodies[5].index1, reused.index1}));
    EXPECT_TRUE(readMoved().empty());
    EXPECT_THROW(b2World_TakeMovedBodies(b2WorldId{}, [](const b2BodyMove&, void*) {}, nullptr), PhysicsError);
}

TEST_F(PhysicsMovedBodies, TheBodyRevisionChangesWithWhatDecidesRotationOnly)
{
    const b2BodyId a = makeBody(b2_dynamicBody, {0.0f, 0.0f});
    const b2BodyId b = makeBody(b2_dynamicBody, {2.0f, 0.0f});
    addBox(a);
    addBox(b);
    std::uint64_t seen = b2World_GetBodyRevision(world);
    const auto changed = [&] {
        const std::uint64_t now = b2World_GetBodyRevision(world);
        const bool differs = now != seen;
        seen = now;
        return differs;
    };

    // Moving, pushing and stepping leave it.
    b2Body_SetTransform(a, {0.5f, 0.0f}, b2Rot_identity);
    b2Body_ApplyForceToCenter(a, {1.0f, 0.0f}, true);
    step();
    EXPECT_FALSE(changed());

    b2RevoluteJointDef def = b2DefaultRevoluteJointDef();
    def.bodyIdA = a;
    def.bodyIdB = b;
    const b2JointId joint = b2CreateRevoluteJoint(world, &def);
    EXPECT_TRUE(changed()) << "joint made";
    b2DestroyJoint(joint);
    EXPECT_TRUE(changed()) << "joint destroyed";
    b2CreateRevoluteJoint(world, &def);
    EXPECT_TRUE(changed());
    b2DestroyBody(b);
    EXPECT_TRUE(changed()) << "a body destroyed, and its joints with it";
    b2Body_SetFixedRotation(a, false);
    EXPECT_TRUE(changed()) << "fixed rotation set by hand";
    b2Body_SetType(a, b2_kinematicBody);
    EXPECT_TRUE(changed()) << "retyped";
    b2Body_SetType(a, b2_dynamicBody);
    EXPECT_TRUE(changed());
    addCircle(a, 0.3f);
    EXPECT_TRUE(changed()) << "a shape with mass added";
    makeBody(b2_dynamicBody, {4.0f, 0.0f});
    EXPECT_TRUE(changed()) << "body made";
}

}  // namespace
