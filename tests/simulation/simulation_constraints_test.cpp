// Constraints built from descriptions: defaults taken from the bodies, and what the
// joints then hold while the world steps.
#include <gtest/gtest.h>

#include <cmath>

#include "simulation/ConstraintDescription.hpp"
#include "simulation/simulation_fixture.hpp"

namespace {

float distance(b2BodyId a, b2BodyId b) {
    const b2Vec2 p = b2Body_GetPosition(a);
    const b2Vec2 q = b2Body_GetPosition(b);
    return std::hypot(q.x - p.x, q.y - p.y);
}

class SimulationConstraintsTest : public SimulationFixture {
protected:
    // The other fields keep their defaults, so each test sets just the ones it is about.
    Velmoradin::ConstraintDescription between(Velmoradin::ConstraintDescription::Kind kind, const Game::Entity& a, const Game::Entity& b) {
        Velmoradin::ConstraintDescription def;
        def.kind = kind;
        def.entityA = static_cast<std::int32_t>(a.id);
        def.entityB = static_cast<std::int32_t>(b.id);
        return def;
    }

    // Pushes `entity` with `velocity` and steps the world for a second.
    void pushAndStep(Game::Entity& entity, b2Vec2 velocity) {
        // The velocity is replaced, not added to, so a second push does not depend on what the
        // first left behind. 30 steps of 1/30 make up the second.
        b2Body_SetLinearVelocity(entity.body, velocity);
        for (int i = 0; i < 30; ++i) sim->solve(Step);
    }
};

}  // namespace

// No length is given, so the joint has to take the 3 units between the bodies. Without the joint,
// b would drift about 10 units during the push. The first constraint of a fresh simulation gets
// the id 1.
TEST_F(SimulationConstraintsTest, DistanceDefaultsToTheCurrentSpan) {
    Game::Entity& a = spawnWithBody({0, 0}, b2_staticBody);
    Game::Entity& b = spawnWithBody({3, 0});
    // The shape gives b its mass; a body without mass would not respond to the joint's impulses.
    addBox(b, 0.5f);
    const auto result = Velmoradin::createConstraint(*sim, between(Velmoradin::ConstraintDescription::Kind::Distance, a, b));
    ASSERT_EQ(result.id, 1u) << result.error;
    pushAndStep(b, {10, 0});
    EXPECT_NEAR(distance(a.body, b.body), 3.0f, 0.05f);
}

// A rope: the spring switched on by "damping" lets the span move, and the limits named by
// "minLength" and "maxLength" hold it.
TEST_F(SimulationConstraintsTest, DistanceLimitsHoldWhenGiven) {
    Game::Entity& a = spawnWithBody({0, 0}, b2_staticBody);
    Game::Entity& b = spawnWithBody({3, 0});
    addBox(b, 0.5f);
    auto def = between(Velmoradin::ConstraintDescription::Kind::Distance, a, b);
    def.damping = 0.0f;
    def.minLength = 1.0f;
    def.maxLength = 4.0f;
    ASSERT_EQ(Velmoradin::createConstraint(*sim, def).id, 1u);
    // Left alone, b would go from 3 to about 13, so the maximum of 4 has to stop it. The second
    // push sends it back at 20, and the minimum of 1 keeps it from reaching a.
    pushAndStep(b, {10, 0});
    EXPECT_GT(distance(a.body, b.body), 3.5f);
    EXPECT_LT(distance(a.body, b.body), 4.1f);
    pushAndStep(b, {-20, 0});
    EXPECT_GT(distance(a.body, b.body), 0.9f);
    EXPECT_LT(distance(a.body, b.body), 1.5f);
}

TEST_F(SimulationConstraintsTest, PrismaticSlidesOnlyAlongTheUnitAxis) {
    Game::Entity& a = spawnWithBody({0, 0}, b2_staticBody);
    Game::Entity& b = spawnWithBody({3, 0});
    addBox(b, 0.5f);
    auto def = between(Velmoradin::ConstraintDescription::Kind::Prismatic, a, b);
    // The length of 5 shows that the axis is normalised, here to (0, 1). Of the push (5, 5) the y
    // part then survives and the x part is taken away by the joint.
    def.axis = Point(0, 5);
    ASSERT_EQ(Velmoradin::createConstraint(*sim, def).id, 1u);
    pushAndStep(b, {5, 5});
    const b2Vec2 at = b2Body_GetPosition(b.body);
    EXPECT_NEAR(at.x, 3.0f, 0.01f);
    EXPECT_GT(at.y, 2.0f);
}

TEST_F(SimulationConstraintsTest, WeldKeepsTheCurrentOffsetAndAngle) {
    Game::Entity& a = spawnWithBody({0, 0});
    Game::Entity& b = spawnWithBody({2, 1});
    addBox(a, 0.5f);
    addBox(b, 0.5f);
    // The turn comes before the weld is made, since the weld takes over the angle the bodies have
    // at that moment.
    b2Body_SetTransform(b.body, {2, 1}, b2MakeRot(0.5f));
    ASSERT_EQ(Velmoradin::createConstraint(*sim, between(Velmoradin::ConstraintDescription::Kind::Weld, a, b)).id, 1u);
    pushAndStep(b, {0, 8});
    // The pair may spin as a whole; seen from A, B stays where it was.
    const b2Vec2 seenFromA = b2Body_GetLocalPoint(a.body, b2Body_GetPosition(b.body));
    EXPECT_NEAR(seenFromA.x, 2.0f, 0.05f);
    EXPECT_NEAR(seenFromA.y, 1.0f, 0.05f);
    const float turn = b2Rot_GetAngle(b2Body_GetRotation(b.body)) - b2Rot_GetAngle(b2Body_GetRotation(a.body));
    // The difference of two angles can be a full turn off: -3 - 2.78 = -5.78, which the remainder
    // brings back to about 0.5.
    EXPECT_NEAR(std::remainder(turn, 6.2831853f), 0.5f, 0.02f);
    EXPECT_GT(b2Body_GetPosition(a.body).y, 1.0f);  // the push moved both
}

// Refusals leave the world as it was: no joint appears on either body.
TEST_F(SimulationConstraintsTest, RefusalsCreateNothing) {
    Game::Entity& a = spawnWithBody({0, 0});
    Game::Entity& b = spawnWithBody({3, 0});
    Game::Entity& bare = spawnEntity();
    // This axis is not exactly zero, but it counts as too short to give a direction and is refused
    // like a zero one.
    auto zeroAxis = between(Velmoradin::ConstraintDescription::Kind::Prismatic, a, b);
    zeroAxis.axis = Point(0.0001f, 0);
    auto infinite = between(Velmoradin::ConstraintDescription::Kind::Revolute, a, b);
    infinite.anchor = Point(INFINITY, 0);
    auto none = between(Velmoradin::ConstraintDescription::Kind::None, a, b);
    const struct {
        Velmoradin::ConstraintDescription def;
        const char* error;
    } cases[] = {
        {zeroAxis, Velmoradin::ConstraintZeroAxis},
        {infinite, Velmoradin::ConstraintCreateFailed},
        {none, Velmoradin::ConstraintTypeUnsupported},
        {between(Velmoradin::ConstraintDescription::Kind::Weld, a, bare), Velmoradin::ConstraintBodiesRequired},
    };
    for (const auto& c : cases) EXPECT_EQ(Velmoradin::createConstraint(*sim, c.def).error, c.error);
    // All four definitions name a as their first entity, so a joint left behind by one of them
    // would be counted here.
    EXPECT_EQ(b2Body_GetJointCount(a.body), 0);
    EXPECT_TRUE(sim->joints.empty());
}
