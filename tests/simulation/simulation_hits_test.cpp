/*
 * Steps small physics scenes and checks what reaches the entities: hit reports, contact lists,
 * poses and the time of the next update. The hit tests install their recording handlers before the
 * first solve, because reports go out while the world is solved. Other tests check how shapes and
 * chains are attached to a body and dropped again. The joint tests follow ids from creation to
 * removal, including joints that go when a body is reaped, and the way a weld frees a rotation
 * that an earlier solve had fixed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "simulation/simulation_fixture.hpp"

namespace {

class SimulationHits : public SimulationFixture {
protected:
    // Two entities, two boxes each (fixtures 0 and 1), moving into each other along x.
    void collideTwoByTwo(Game::Entity& left, Game::Entity& right) {
        // The index is set before each box because a shape takes the entity's fixture index when
        // it is created. The boxes cover y from -1.1 to -0.1 and from 0.1 to 1.1, so the upper and
        // lower pairs meet at the same time and one solve can begin two contacts between the same
        // two entities.
        for (Game::Entity* entity : {&left, &right}) {
            entity->fixtureIndex = 0;
            addBox(*entity, 0.5f, {0.0f, -0.6f});
            entity->fixtureIndex = 1;
            addBox(*entity, 0.5f, {0.0f, 0.6f});
        }
        b2Body_SetLinearVelocity(left.body, {4.0f, 0.0f});
        b2Body_SetLinearVelocity(right.body, {-4.0f, 0.0f});
    }

    // Recorded hits of the entity go to recorded[n], n counting the calls.
    void hitsOf(Game::Entity& entity) {
        // The handler and the recorded list share ownership of the hits. A reference to an element
        // of recorded would dangle once a later call makes that vector grow.
        auto hits = std::make_shared<std::vector<Game::Entity::HitEvent>>();
        recorded.push_back(hits);
        entity.hitHandler = [hits](const Game::Entity::HitEvent& hit) { hits->push_back(hit); };
    }

    std::vector<std::shared_ptr<std::vector<Game::Entity::HitEvent>>> recorded;
};

TEST_F(SimulationHits, TwoEntitiesWithTwoShapesEachGetOneHitEachPerSolve) {
    Game::Entity& left = spawnWithBody({0.0f, 0.0f});
    // The facing sides are 1.05 - 1.0 = 0.05 apart and close at 8 units per second, about 0.27 per
    // step, so the boxes meet well within the ten solves.
    Game::Entity& right = spawnWithBody({1.05f, 0.0f});
    left.identity.uid = 11;
    right.identity.uid = 22;
    collideTwoByTwo(left, right);
    hitsOf(left);
    hitsOf(right);

    int solvesWithHits = 0;
    for (int i = 0; i < 10; ++i) {
        // Sizes are compared around a single solve, so a second report for the other pair of boxes
        // would show as more than 2, even if the totals looked plausible.
        const std::size_t before = recorded[0]->size() + recorded[1]->size();
        sim->solve(Step);
        const std::size_t now = recorded[0]->size() + recorded[1]->size();
        if (now > before) {
            ++solvesWithHits;
            EXPECT_EQ(now - before, 2u) << "exactly one report per entity in a solve";
        }
    }
    ASSERT_GE(solvesWithHits, 1);
    ASSERT_FALSE(recorded[0]->empty());
    ASSERT_FALSE(recorded[1]->empty());

    const Game::Entity::HitEvent& a = recorded[0]->front();
    const Game::Entity::HitEvent& b = recorded[1]->front();
    EXPECT_EQ(a.entityId, left.id);
    EXPECT_EQ(a.otherEntityId, right.id);
    EXPECT_EQ(a.uid, 11u);
    EXPECT_EQ(a.otherUid, 22u);
    EXPECT_EQ(b.entityId, right.id);
    EXPECT_EQ(b.otherUid, 11u);
    // The right entity lies at larger x, so the left one's normal has a positive x. The right one
    // receives the same hit with the normal reversed.
    EXPECT_GT(a.normal.x, 0.5f) << "the normal points from the receiver towards the other";
    EXPECT_FLOAT_EQ(b.normal.x, -a.normal.x);
    EXPECT_FLOAT_EQ(b.normal.y, -a.normal.y);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.approachSpeed, b.approachSpeed);
    EXPECT_GT(a.approachSpeed, 0.0f);
    // Either pair of boxes may be the one reported, so the exact index is left open. What has to
    // hold is that both sides name the same pair, with own and other swapped.
    EXPECT_TRUE(a.fixtureIndex == 0 || a.fixtureIndex == 1);
    EXPECT_EQ(a.fixtureIndex, b.otherFixtureIndex);
    EXPECT_EQ(a.otherFixtureIndex, b.fixtureIndex);
}

TEST_F(SimulationHits, ABodyThatStopsOnHitStopsEvenWhereItsCodeDoesNotRun) {
    Game::Entity& projectile = spawnWithBody({0.0f, 0.0f});
    Game::Entity& wall = spawnWithBody({1.2f, 0.0f}, b2_staticBody);
    addBox(projectile, 0.5f);
    addBox(wall, 0.5f);
    projectile.disableBodyOnHit = true;
    b2Body_SetLinearVelocity(projectile.body, {6.0f, 0.0f});
    b2Body_SetAngularVelocity(projectile.body, 1.0f);
    hitsOf(projectile);
    hitsOf(wall);
    const std::uint32_t projectileId = projectile.id;
    // The gate shuts out the projectile alone. Stopping the body must therefore not depend on its
    // handler being called, while the wall still gets its report.
    sim->setServerCodeGate([projectileId](const Game::Entity& e) { return e.id != projectileId; });

    // The loop ends as soon as the hit has disabled the body; the limit of ten keeps a missed hit
    // from looping forever.
    for (int i = 0; i < 10 && b2Body_IsEnabled(projectile.body); ++i) sim->solve(Step);
    EXPECT_FALSE(b2Body_IsEnabled(projectile.body));
    const b2Vec2 v = b2Body_GetLinearVelocity(projectile.body);
    EXPECT_EQ(v.x, 0.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(b2Body_GetAngularVelocity(projectile.body), 0.0f);
    EXPECT_TRUE(recorded[0]->empty()) << "no report where the server code does not run";
    EXPECT_EQ(recorded[1]->size(), 1u);
}

TEST_F(SimulationHits, ReportHitStopsTheBodyWithoutAHandler) {
    Game::Entity& entity = spawnWithBody({0.0f, 0.0f});
    addBox(entity, 0.5f);
    entity.disableBodyOnHit = true;
    b2Body_SetLinearVelocity(entity.body, {1.0f, 2.0f});
    // An empty event is enough, since stopping depends on the flag of the entity and not on the
    // contents of the hit. The unset handler must be passed over, not called.
    entity.reportHit({});
    EXPECT_FALSE(b2Body_IsEnabled(entity.body));
    EXPECT_EQ(b2Body_GetLinearVelocity(entity.body).y, 0.0f);
}

TEST_F(SimulationHits, SensorOverlapIsRecordedOnBothSidesAndWakesBothUpdates) {
    Game::Entity& sensor = spawnWithBody({0.0f, 0.0f}, b2_staticBody);
    b2ShapeDef sensing = contactDef();
    sensing.isSensor = true;
    addBox(sensor, 1.0f, {0.0f, 0.0f}, sensing);
    // The visitor covers x from 0.25 to 0.75, fully inside the sensor's -1 to 1, so the overlap is
    // there from the first solve.
    Game::Entity& visitor = spawnWithBody({0.5f, 0.0f});
    addBox(visitor, 0.25f);
    // A time far ahead on both sides makes the reset to 0 visible; with the default value the
    // checks below might prove nothing.
    sensor.nextUpdateTime = visitor.nextUpdateTime = 100.0;

    sim->solve(Step);
    EXPECT_TRUE(sensor.contacts.contains(visitor.id));
    EXPECT_TRUE(visitor.contacts.contains(sensor.id));
    EXPECT_EQ(sensor.nextUpdateTime, 0.0);
    EXPECT_EQ(visitor.nextUpdateTime, 0.0);
}

TEST_F(SimulationHits, TouchingContactsAreRecordedAndThePoseFollowsTheBody) {
    Game::Entity& a = spawnWithBody({0.0f, 0.0f});
    // At 0.9 apart, boxes with half width 0.5 overlap by 0.1, so they touch in the first solve
    // without having to move together.
    Game::Entity& b = spawnWithBody({0.9f, 0.0f});
    addBox(a, 0.5f);
    addBox(b, 0.5f);
    b2Body_SetLinearVelocity(a.body, {0.0f, 3.0f});
    sim->solve(Step);
    EXPECT_TRUE(a.contacts.contains(b.id));
    EXPECT_TRUE(b.contacts.contains(a.id));
    EXPECT_EQ(a.previousPosition, Point(0.0f, 0.0f)) << "the pose before the step is the interpolation start";
    EXPECT_GT(a.position.y, 0.0f);
    // The handler is left unset, so the contacts are cleared by the update itself and not by
    // anything a handler does.
    a.logic.enabled = true;
    sim->update(Step, 0.0);
    EXPECT_TRUE(a.contacts.empty()) << "contacts last until the entity's update has run";
}

TEST_F(SimulationHits, ShapesTakeTheQueryBitConventionAndTheirFixtureIndex) {
    Game::Entity& entity = spawnWithBody({0.0f, 0.0f});
    b2ShapeDef def = contactDef();
    // Bit 63 is passed in the category but ends up in the mask: category 2^63 + 2 with mask 1
    // becomes category 2 with mask 2^63 + 1.
    def.filter = {(std::uint64_t{1} << 63) | 0x2, 0x1, 0};
    entity.fixtureIndex = 3;
    const b2ShapeId shape = addBox(entity, 0.5f, {0.0f, 0.0f}, def);
    const b2Filter filter = b2Shape_GetFilter(shape);
    EXPECT_EQ(filter.categoryBits, 0x2u);
    EXPECT_EQ(filter.maskBits, (std::uint64_t{1} << 63) | 0x1);
    EXPECT_EQ(entity.physicsFixtureIndex(shape), 3);

    Game::Entity& other = spawnWithBody({5.0f, 0.0f});
    // A shape belonging to another entity gives -1, which cannot be confused with a real index
    // such as 3.
    EXPECT_EQ(other.physicsFixtureIndex(shape), -1);
    b2BodyDef again = b2DefaultBodyDef();
    EXPECT_TRUE(other.createBody(sim->world, again) == other.body) << "a second createBody keeps the first body";
}

TEST_F(SimulationHits, DestroyShapesDestroysAChainOnceAndKeepsTheBody) {
    Game::Entity& entity = spawnWithBody({0.0f, 0.0f}, b2_staticBody);
    const b2Vec2 points[] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
    b2ChainDef def = b2DefaultChainDef();
    def.points = points;
    def.count = 5;
    // A closed chain has one segment per point, the last one leading back to the first, so five
    // points give five listed shapes that all belong to one chain.
    def.isLoop = true;
    entity.fixtureIndex = 0;
    const b2ChainId chain = entity.createChain(def);
    ASSERT_TRUE(b2Chain_IsValid(chain));
    EXPECT_EQ(entity.shapes.size(), 5u);
    const b2Filter filter = b2Shape_GetFilter(entity.shapes.front().shapeId);
    EXPECT_NE(filter.maskBits & (std::uint64_t{1} << 63), 0u);

    entity.destroyShapes();
    EXPECT_FALSE(b2Chain_IsValid(chain));
    EXPECT_TRUE(entity.shapes.empty());
    // The index goes back to -1 along with the shapes, so a later shape does not inherit the old
    // number. The body stays and can be given new shapes.
    EXPECT_EQ(entity.fixtureIndex, -1);
    EXPECT_TRUE(entity.hasValidBody());
}

TEST_F(SimulationHits, ShapesOfAnEntityWithoutABodyAreRefused) {
    Game::Entity& entity = spawnEntity();
    const b2Circle circle{{0.0f, 0.0f}, 1.0f};
    // The refusal is a null id, and no entry may be left in the shape list.
    EXPECT_TRUE(B2_IS_NULL(entity.createCircleShape(contactDef(), circle)));
    EXPECT_TRUE(entity.shapes.empty());
}

class SimulationJoints : public SimulationFixture {
protected:
    b2RevoluteJointDef revolute(const Game::Entity& a, const Game::Entity& b) {
        b2RevoluteJointDef def = b2DefaultRevoluteJointDef();
        def.bodyIdA = a.body;
        def.bodyIdB = b.body;
        return def;
    }
};

TEST_F(SimulationJoints, ConstraintIdsCountUpSkipRegisteredOnesAndWrapToOne) {
    Game::Entity& a = spawnWithBody({0.0f, 0.0f});
    Game::Entity& b = spawnWithBody({1.0f, 0.0f});
    EXPECT_EQ(sim->createRevoluteJoint(revolute(a, b)), 1u);
    EXPECT_EQ(sim->createRevoluteJoint(revolute(a, b)), 2u);
    // Ids 1 and 2 are still registered, so the search passes over both, hands out 3 and leaves the
    // counter at 4.
    sim->nextJointId = 1;  // as after the counter wrapped
    EXPECT_EQ(sim->createRevoluteJoint(revolute(a, b)), 3u);
    EXPECT_EQ(sim->nextJointId, 4u);
    // The largest id is still handed out, and the step after it would overflow to 0, so the
    // counter goes to 1 instead.
    sim->nextJointId = UINT32_MAX;
    EXPECT_EQ(sim->createRevoluteJoint(revolute(a, b)), UINT32_MAX);
    EXPECT_EQ(sim->nextJointId, 1u) << "the counter never wraps to 0";

    EXPECT_EQ(sim->getEntityJoints(a.id), (std::vector<std::uint32_t>{1, 2, 3, UINT32_MAX}));
    EXPECT_TRUE(sim->destroyJoint(2));
    // Destroying an id that is no longer registered reports false and changes nothing for the
    // remaining joints.
    EXPECT_FALSE(sim->destroyJoint(2));
    EXPECT_FALSE(sim->isJointActive(2));
    EXPECT_EQ(sim->getEntityJoints(b.id), (std::vector<std::uint32_t>{1, 3, UINT32_MAX}));
}

TEST_F(SimulationJoints, BadDefinitionsAndReapedBodiesGiveAnswersNotExceptions) {
    Game::Entity& a = spawnWithBody({0.0f, 0.0f});
    Game::Entity& b = spawnWithBody({1.0f, 0.0f});
    b2RevoluteJointDef stale = revolute(a, b);
    // The world part is kept from the real id, so the body index and generation alone make it
    // stale.
    stale.bodyIdB = b2BodyId{12345, stale.bodyIdB.world0, 7};
    EXPECT_EQ(sim->createRevoluteJoint(stale), std::nullopt);
    b2DistanceJointDef nan = b2DefaultDistanceJointDef();
    nan.bodyIdA = a.body;
    nan.bodyIdB = b.body;
    // Both bodies are valid here, so the refusal has to come from the length that is not a number.
    nan.length = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(sim->createDistanceJoint(nan), std::nullopt);

    const auto id = sim->createRevoluteJoint(revolute(a, b));
    ASSERT_TRUE(id);
    sim->destroyEntity(a.id);
    sim->update(Step, 0.0);
    EXPECT_FALSE(sim->isJointActive(*id));
    // The joint died with its body, so its id is treated like one never registered, and no dead
    // joint is handed to the physics library.
    EXPECT_FALSE(sim->destroyJoint(*id));
    EXPECT_TRUE(sim->joints.empty()) << "joints that died with a reaped body leave the registry";
    EXPECT_TRUE(sim->getEntityJoints(a.id).empty());
}

// The usual flow: a script welds an entity to another after the first step, when the
// pre-solve has already fixed its rotation (it had no joints yet). The spring still lets
// the welded body swing and brings it back.
TEST_F(SimulationJoints, ASoftWeldMadeAfterTheFirstStepSwings) {
    Game::Entity& base = spawnWithBody({0.0f, 0.0f}, b2_staticBody);
    Game::Entity& arm = spawnWithBody({2.0f, 0.0f});
    addBox(base, 0.2f);
    addBox(arm, 0.2f);
    sim->solve(Step);
    ASSERT_TRUE(b2Body_IsFixedRotation(arm.body));

    b2WeldJointDef def = b2DefaultWeldJointDef();
    def.bodyIdA = base.body;
    def.bodyIdB = arm.body;
    def.localAnchorA = {2.0f, 0.0f};  // at the arm's centre: it turns in place
    def.angularHertz = 1.0f;
    def.angularDampingRatio = 0.1f;
    ASSERT_TRUE(sim->createWeldJoint(def));
    sim->solve(Step);  // the pre-solve lets go of the rotation of jointed bodies
    // The spin comes after the solve that frees the rotation, because a body with fixed rotation
    // does not turn and the push would be lost.
    b2Body_SetAngularVelocity(arm.body, 3.0f);

    float widest = 0.0f;
    bool swungBack = false;
    // 30 steps are one second, a full period at 1 Hz, which leaves time for the swing out and for
    // the way back.
    for (int i = 0; i < 30; ++i) {
        sim->solve(Step);
        // The absolute angle is taken, so a swing to either side counts, and the largest value
        // over the run is kept.
        widest = std::max(widest, std::fabs(b2Rot_GetAngle(b2Body_GetRotation(arm.body))));
        swungBack = swungBack || b2Body_GetAngularVelocity(arm.body) < 0.0f;
    }
    // At 1 Hz, 3 rad/s carries the arm about 3 / (2 pi) = 0.48 rad out before it turns.
    EXPECT_NEAR(widest, 0.45f, 0.1f) << "a rigid weld would hold the angle near 0";
    EXPECT_TRUE(swungBack) << "the spring turns the arm back";
}

}  // namespace
