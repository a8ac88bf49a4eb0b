/*
 * Tests how an entity travels, first alone and then with a physics body. Without a body, preSolve
 * picks a speed and heading from the waypoint queue and moves the position itself; stepLocomotion
 * does only the steering part, which lets a test look at one decision. With a body, the
 * simulation's solve pushes it towards the wanted speed, so those checks allow a tolerance. The
 * rest covers queue edits, the bounds on position, and extreme settings that must not break a
 * step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "simulation/simulation_fixture.hpp"

namespace {

using PointType = Game::Entity::WaypointComponent::PointType;
constexpr double Dt = 1.0 / 30.0;

// An active entity at the origin with locomotion on. The other settings keep their defaults,
// including the 0.65 close-enough distance that the expected speeds below use.
Game::Entity walker(float maxSpeed = 5.0f) {
    Game::Entity entity(1);
    entity.activate();
    entity.locomotion.enabled = true;
    entity.locomotion.maxSpeed = maxSpeed;
    return entity;
}

TEST(Locomotion, SingleWaypointCruisesThenBrakesOnTheCurveAndArrives) {
    Game::Entity entity = walker();
    const Point target(0.0f, -10.0f);
    entity.enqueueWaypoint(target, PointType::User);
    int changes = 0;
    entity.waypointChangedHandler = [&] { ++changes; };

    bool braked = false;
    // At 5 units per second a step covers 1/6 of a unit, so reaching the waypoint takes well under
    // 200 steps. The limit only stops a walker that never arrives from looping forever.
    for (int step = 0; step < 200 && !entity.waypoints.queue.empty(); ++step) {
        // Measured before the step, because the speed is chosen from the position the entity has
        // before it moves.
        const float dist = (target - entity.position).length();
        entity.preSolve(Dt);
        // The step that reaches the waypoint also empties the queue and sets the speed to 0, so
        // the braking formula no longer applies to it.
        if (entity.waypoints.queue.empty()) {
            EXPECT_LE(dist, 0.65f + 1e-5f) << "reached at the close-enough distance";
            break;
        }
        // The square of the speed is 36 times the distance left outside the 0.65 circle, capped at
        // 5. The cap stops applying at 25 / 36, about 0.69, so braking starts about 1.34 units
        // from the waypoint.
        const float expected = std::min(std::sqrt(36.0f * std::max(dist - 0.65f, 0.0f)), 5.0f);
        ASSERT_NEAR(entity.travelSpeed, expected, 1e-4f) << "at distance " << dist;
        if (expected < 5.0f) {
            braked = true;
            EXPECT_TRUE(entity.speedReduced);
        }
        EXPECT_NEAR(entity.position.x, 0.0f, 1e-5f) << "heading 0 moves towards negative y";
    }
    EXPECT_TRUE(braked);
    EXPECT_TRUE(entity.waypoints.queue.empty());
    EXPECT_EQ(entity.travelSpeed, 0.0f);
    EXPECT_TRUE(entity.speedReduced);
    EXPECT_FALSE(entity.waypointTravelActive);
    EXPECT_FALSE(entity.waypoints.anchorValid);
    EXPECT_GE(changes, 2) << "the arrival and the end of travel are announced";
}

TEST(Locomotion, CornerSpeedIsZeroForAUTurnAndFullForAStraightLine) {
    struct Case {
        Point second;
        float expected;
    };
    // One unit away leaves 1 - 0.65 = 0.35 to brake in, which gives about 3.55.
    const float braking = std::sqrt(36.0f * 0.35f);  // 1 unit from the first waypoint
    // A second waypoint at the origin means turning right round, so the entity brakes as if it had
    // to stop. One straight ahead at -20 needs no slowing, and the full 5 is kept.
    for (const Case& c : {Case{{0.0f, 0.0f}, braking}, Case{{0.0f, -20.0f}, 5.0f}}) {
        Game::Entity entity = walker();
        entity.enqueueWaypoint({0.0f, -10.0f}, PointType::User);
        entity.enqueueWaypoint(c.second, PointType::User);
        // Moved only after queueing: the first waypoint records the position at that moment as the
        // start of its leg, so the leg still runs from the origin.
        entity.setPosition({0.0f, -9.0f});
        entity.stepLocomotion(Dt);
        EXPECT_NEAR(entity.travelSpeed, c.expected, 1e-4f) << "second waypoint y " << c.second.y;
    }
}

TEST(Locomotion, PassingAWaypointConsumesItOnlyWhenAnotherFollows) {
    for (const bool twoWaypoints : {true, false}) {
        Game::Entity entity = walker();
        entity.enqueueWaypoint({0.0f, -10.0f}, PointType::User);
        if (twoWaypoints) entity.enqueueWaypoint({0.0f, -20.0f}, PointType::User);
        // The leg runs from the origin to (0, -10), so y = -11 is past its end. The waypoint is
        // still about 3.2 units away, far outside the close-enough distance, so only having passed
        // it can consume it. When it is the last one, the entity has to turn back to it instead.
        entity.setPosition({3.0f, -11.0f});  // beyond the perpendicular through the waypoint
        entity.stepLocomotion(Dt);
        EXPECT_EQ(entity.waypoints.queue.size(), 1u) << (twoWaypoints ? "two waypoints" : "one waypoint");
        EXPECT_EQ(entity.waypoints.queue.front().point.y, twoWaypoints ? -20.0f : -10.0f);
    }
}

TEST(Locomotion, ZeroStepChangesNothingButTravelActivity) {
    Game::Entity entity = walker();
    // The waypoint is 0.1 away, inside the close-enough distance, so a step of any real length
    // would consume it.
    entity.enqueueWaypoint({0.0f, -0.1f}, PointType::User);
    entity.travelSpeed = 2.0f;
    entity.travelAngle = Angle(1.0);
    entity.stepLocomotion(0.0);
    EXPECT_EQ(entity.waypoints.queue.size(), 1u);
    EXPECT_EQ(entity.travelSpeed, 2.0f);
    EXPECT_EQ(entity.travelAngle.radians, 1.0);
    EXPECT_TRUE(entity.waypointTravelActive);
}

TEST(Locomotion, TurnRateLimitsTheHeadingAndZeroSnapsIt) {
    for (const float turn : {0.0f, 3.0f}) {
        Game::Entity entity = walker();
        entity.locomotion.turn = turn;
        entity.enqueueWaypoint({10.0f, 0.0f}, PointType::User);  // bearing 90 degrees
        entity.stepLocomotion(Dt);
        // A turn rate of 3 allows 3 / 30 = 0.1 radians in one step. A rate of 0 sets no limit, and
        // the heading jumps the whole quarter turn.
        const double expected = turn > 0.0f ? turn * Dt : M_PI / 2;
        EXPECT_NEAR(entity.travelAngle.radians, expected, 1e-5) << "turn " << turn;
    }
}

TEST(Locomotion, AnInfiniteTravelAngleSnapsBackInsteadOfHanging) {
    Game::Entity entity = walker();
    entity.travelAngle = Angle(std::numeric_limits<double>::infinity());
    entity.enqueueWaypoint({10.0f, 0.0f}, PointType::User);
    entity.stepLocomotion(Dt);
    EXPECT_NEAR(entity.travelAngle.radians, M_PI / 2, 1e-5);
    // Near 1e30 neighbouring doubles lie about 1e14 apart, so subtracting one full turn changes
    // nothing. Wrapping the angle by repeated subtraction would never end.
    entity.travelAngle = Angle(1e30);
    entity.stepLocomotion(Dt);
    EXPECT_TRUE(std::isfinite(entity.travelAngle.radians));
}

TEST(Locomotion, ABodilessEntityTravelsEvenWithLocomotionDisabled) {
    Game::Entity entity(1);
    entity.activate();
    entity.travelSpeed = 2.0f;
    // The heading is still 0, so one step moves it 2 / 30 of a unit towards negative y.
    entity.preSolve(Dt);
    EXPECT_NEAR(entity.position.y, -2.0 * Dt, 1e-6);
    EXPECT_EQ(entity.position, entity.previousPosition) << "moved through setPosition";
    EXPECT_EQ(entity.travelSpeed, 2.0f) << "without locomotion the speed is kept";
}

// A bodiless entity keeps to the range of body positions: travel stops at its edge, and a
// position beyond it is refused as for a body, leaving the entity where it was.
TEST(Locomotion, ABodilessEntityStaysWithinTheRangeOfPositions) {
    using Velmoradin::Physics::kMaxCoordinate;
    // These values are close to the largest float, about 3.4e38, so squaring such a distance
    // overflows. The huge adjust and the zero turn rate keep gradual acceleration and turning from
    // holding the entity back before it reaches the edge.
    Game::Entity entity = walker(3e38f);
    entity.locomotion.adjust = 3e38f;
    entity.locomotion.turn = 0.0f;
    entity.enqueueWaypoint({3e38f, -3e38f}, PointType::User);
    for (int i = 0; i < 5; ++i) entity.preSolve(Dt);
    // Each axis stops at its own limit, so diagonal travel ends in the corner.
    EXPECT_EQ(entity.position, Point(kMaxCoordinate, -kMaxCoordinate));
    EXPECT_EQ(entity.previousPosition, entity.position);

    Game::Entity idle(2);
    idle.activate();
    idle.travelSpeed = 3e38f;
    idle.travelAngle = Angle(M_PI);  // towards positive y
    idle.preSolve(Dt);
    // The second step starts at the edge and must leave the entity there.
    idle.preSolve(Dt);
    EXPECT_EQ(idle.position.y, kMaxCoordinate);

    // A far finite point, one outside on y alone, and an infinite one. A direct placement beyond
    // the range is refused, whereas travel is stopped at the edge.
    for (const Point far : {Point(1e20f, 0.0f), Point(0.0f, -2.0f * kMaxCoordinate),
                            Point(std::numeric_limits<float>::infinity(), 0.0f)}) {
        EXPECT_THROW(idle.setPosition(far), Velmoradin::Physics::PhysicsError) << far.x << "," << far.y;
        EXPECT_THROW(idle.setTransform(far, Angle()), Velmoradin::Physics::PhysicsError);
        EXPECT_EQ(idle.position.y, kMaxCoordinate) << "kept where it was";
    }
    // The limits themselves are valid positions.
    EXPECT_NO_THROW(idle.setPosition({-kMaxCoordinate, kMaxCoordinate}));
}

TEST(Locomotion, WaypointEditsNotifyAsTheQueueChanges) {
    Game::Entity entity(1);
    int changes = 0;
    entity.waypointChangedHandler = [&] { ++changes; };
    entity.clearWaypoints();
    EXPECT_FALSE(entity.popWaypoint());
    EXPECT_EQ(changes, 0) << "edits of an empty queue are silent";

    // Moved first so that the anchor, taken when the first waypoint is queued, differs from the
    // origin.
    entity.setPosition({2.0f, 2.0f});
    EXPECT_TRUE(entity.enqueueWaypoint({5.0f, 5.0f}, PointType::System));
    EXPECT_TRUE(entity.waypoints.enabled);
    EXPECT_FALSE(entity.waypointTravelActive) << "locomotion is disabled";
    EXPECT_EQ(entity.waypoints.anchor, Point(2.0f, 2.0f));
    EXPECT_EQ(changes, 1);
    // The anchor moves to the removed waypoint, where a next leg would start, but it is not valid
    // while the queue is empty.
    EXPECT_TRUE(entity.popWaypoint());
    EXPECT_EQ(entity.waypoints.anchor, Point(5.0f, 5.0f));
    EXPECT_FALSE(entity.waypoints.anchorValid);
    EXPECT_EQ(changes, 2);
}

using LocomotionBodies = SimulationFixture;

TEST_F(LocomotionBodies, ADynamicBodyIsPushedToTravelSpeedAndFacesItsHeading) {
    Game::Entity& entity = spawnWithBody({0.0f, 0.0f});
    addBox(entity, 0.5f);
    entity.locomotion.enabled = true;
    entity.locomotion.maxSpeed = 3.0f;
    entity.locomotion.faceTravelDirection = true;
    // Far enough away that the body is still cruising, not braking, when its velocity is read.
    entity.enqueueWaypoint({40.0f, 0.0f}, PointType::User);
    for (int i = 0; i < 90; ++i) sim->solve(Step);
    const b2Vec2 v = b2Body_GetLinearVelocity(entity.body);
    EXPECT_NEAR(v.x, 3.0f, 0.2f);
    EXPECT_NEAR(v.y, 0.0f, 0.2f);
    EXPECT_NEAR(entity.direction.radians, M_PI / 2, 0.05) << "the body turned towards the waypoint";
}

TEST_F(LocomotionBodies, InfiniteSettingsDoNotBreakTheStep) {
    Game::Entity& entity = spawnWithBody({0.0f, 0.0f});
    addBox(entity, 0.5f);
    // Locomotion is off for the first solve, so this covers the plain travel push. The second
    // solve takes the infinite values through the waypoint steering.
    entity.travelSpeed = std::numeric_limits<float>::infinity();
    EXPECT_NO_THROW(sim->solve(Step));
    entity.locomotion.enabled = true;
    entity.locomotion.adjust = std::numeric_limits<float>::infinity();
    entity.locomotion.maxSpeed = std::numeric_limits<float>::infinity();
    entity.enqueueWaypoint({5.0f, 0.0f}, PointType::User);
    EXPECT_NO_THROW(sim->solve(Step));
}

// Finite settings on a heavy body whose push or turn overflows once multiplied by the
// mass or inertia: the push is dropped, the step goes on.
TEST_F(LocomotionBodies, PushesThatOverflowWithTheMassAreDropped) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*set)(Game::Entity&);
    };
    const Case cases[] = {
        {"travel speed", [](Game::Entity& e) { e.travelSpeed = 1e10f; }},
        {"locomotion thrust",
            [](Game::Entity& e) {
                e.locomotion.enabled = true;
                e.locomotion.adjust = 1e10f;
                e.locomotion.maxSpeed = 1e10f;
                e.enqueueWaypoint({500.0f, 0.0f}, PointType::User);
            }},
        {"turn",
            [](Game::Entity& e) {
                e.locomotion.enabled = true;
                e.locomotion.faceTravelDirection = true;
                e.locomotion.turn = 1e38f;
                e.enqueueWaypoint({0.0f, 500.0f}, PointType::User);
            }},
    };
    for (const Case& c : cases) {
        Game::Entity& entity = spawnWithBody({0.0f, 0.0f});
        b2ShapeDef heavy = contactDef();
        // The body's mass is then around 1e30. A speed of 1e10 is finite, but multiplied by that
        // mass it comes to about 1e40, beyond what a float can hold.
        heavy.density = 1e30f;
        addBox(entity, 0.5f, {0.0f, 0.0f}, heavy);
        c.set(entity);
        EXPECT_NO_THROW(sim->solve(Step)) << c.name;
        // An infinite force let through to the solver would show up here as a position or
        // direction that is not finite.
        EXPECT_TRUE(std::isfinite(entity.position.x) && std::isfinite(entity.direction.radians)) << c.name;
        // The entity is destroyed and the simulation updated before the next case, which spawns
        // its own heavy box at the same spot.
        sim->destroyEntity(entity.id);
        sim->update(Step, 0.0);
    }
}

}  // namespace
