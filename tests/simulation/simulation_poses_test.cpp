// The solve reads poses only of bodies that may have moved and applies the rotation rule
// again only when bodies, joints or steering changed: entities must still follow every
// way a body moves, and the rule every change it depends on.
#include "simulation_fixture.hpp"

namespace {

using SimulationPoses = SimulationFixture;

void expectAt(const Game::Entity& entity, b2Vec2 expected, const char* what) {
    EXPECT_EQ(entity.position.x, expected.x) << what;
    EXPECT_EQ(entity.position.y, expected.y) << what;
}

TEST_F(SimulationPoses, EntitiesFollowTheirBodiesHoweverTheyMove) {
    Game::Entity& mover = spawnWithBody({0.0f, 0.0f});
    Game::Entity& sleeper = spawnWithBody({3.0f, 0.0f});
    addBox(mover, 0.5f);
    addBox(sleeper, 0.5f);
    sim->solve(Step);

    // Placed behind the entity's back while asleep (since a step), as a replication
    // correction does.
    b2Body_SetAwake(sleeper.body, false);
    sim->solve(Step);
    b2Body_SetTransform(sleeper.body, {4.0f, 0.0f}, b2Rot_identity);
    sim->solve(Step);
    expectAt(sleeper, {4.0f, 0.0f}, "placed by hand");
    EXPECT_EQ(sleeper.previousPosition.x, 3.0f);

    // Woken by a body running into it.
    b2Body_SetLinearVelocity(mover.body, {20.0f, 0.0f});
    for (int i = 0; i < 10 && b2Body_GetPosition(sleeper.body).x == 4.0f; ++i) sim->solve(Step);
    ASSERT_GT(b2Body_GetPosition(sleeper.body).x, 4.0f) << "never struck";
    expectAt(sleeper, b2Body_GetPosition(sleeper.body), "pushed");
    expectAt(mover, b2Body_GetPosition(mover.body), "moving");

    // Left to rest: the pose it fell asleep at, and no motion left to interpolate after.
    b2Body_SetLinearVelocity(mover.body, {0.0f, 0.0f});
    b2Body_SetLinearVelocity(sleeper.body, {0.0f, 0.0f});
    for (int i = 0; i < 300 && (b2Body_IsAwake(mover.body) || b2Body_IsAwake(sleeper.body)); ++i) sim->solve(Step);
    ASSERT_FALSE(b2Body_IsAwake(mover.body) || b2Body_IsAwake(sleeper.body)) << "never came to rest";
    sim->solve(Step);
    for (const Game::Entity* entity : {&mover, &sleeper}) {
        expectAt(*entity, b2Body_GetPosition(entity->body), "at rest");
        EXPECT_EQ(entity->previousPosition.x, entity->position.x);
        EXPECT_EQ(entity->previousPosition.y, entity->position.y);
    }
}

TEST_F(SimulationPoses, TheRotationRuleFollowsJointsTypesSteeringAndHands) {
    Game::Entity& base = spawnWithBody({0.0f, 0.0f}, b2_staticBody);
    Game::Entity& arm = spawnWithBody({2.0f, 0.0f});
    addBox(base, 0.2f);
    addBox(arm, 0.2f);
    b2RevoluteJointDef def = b2DefaultRevoluteJointDef();
    def.bodyIdA = base.body;
    def.bodyIdB = arm.body;
    ASSERT_TRUE(sim->createRevoluteJoint(def));
    sim->solve(Step);
    EXPECT_FALSE(b2Body_IsFixedRotation(arm.body)) << "jointed";

    // The joint goes with the other body, which the arm's entity never hears of.
    sim->destroyEntity(base.id);
    sim->update(Step, 0.0);
    sim->solve(Step);
    EXPECT_TRUE(b2Body_IsFixedRotation(arm.body)) << "its joint died with the other body";

    b2Body_SetFixedRotation(arm.body, false);
    sim->solve(Step);
    EXPECT_TRUE(b2Body_IsFixedRotation(arm.body)) << "set free by hand";

    b2Body_SetType(arm.body, b2_kinematicBody);
    sim->solve(Step);
    b2Body_SetFixedRotation(arm.body, false);
    sim->solve(Step);
    EXPECT_FALSE(b2Body_IsFixedRotation(arm.body)) << "a kinematic body is left alone";
    b2Body_SetType(arm.body, b2_dynamicBody);
    sim->solve(Step);
    EXPECT_TRUE(b2Body_IsFixedRotation(arm.body)) << "made dynamic";

    arm.locomotion.enabled = true;
    arm.locomotion.faceTravelDirection = true;
    sim->solve(Step);
    EXPECT_FALSE(b2Body_IsFixedRotation(arm.body)) << "steering its facing";
    arm.locomotion.faceTravelDirection = false;
    sim->solve(Step);
    EXPECT_TRUE(b2Body_IsFixedRotation(arm.body)) << "steering no more";
}

}  // namespace
