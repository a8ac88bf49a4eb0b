/*
 * Tests a single entity without a simulation: when its update handler runs, how its transform is
 * interpolated and how it moves between idle, active and reaped. The caller passes in the time, so
 * schedules are checked with exact numbers. Interpolation blends the previous and current
 * transform, and setting a transform makes both equal. Destroying only marks an active entity;
 * reaping then resets it but keeps the activation sequence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "simulation/Entity.hpp"

namespace {

// Radians in one degree: multiplying turns degrees into radians and dividing turns them back.
constexpr double Degree = 1.0 / 57.29577951308232;

// Active and with logic enabled, so that an update can reach the handler; the tests add only the
// handler and the interval.
Game::Entity activeEntity() {
    Game::Entity entity(5);
    entity.activate();
    entity.logic.enabled = true;
    return entity;
}

TEST(EntityUpdate, TheHandlersWishIsNeverBelowTheMinimumAndBadWishesGiveTheMinimum) {
    struct Case {
        double wish;
        double minimum;
        double expectedNext;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The next time is now plus the larger of wish and minimum. At time 10 with a minimum of 0.5,
    // a wish of 0.25 gives 10.5 and a wish of 2 gives 12. With both at 0 the entity is due again
    // at the same time.
    for (const Case& c : {Case{nan, 0.5, 10.5}, Case{-5.0, 0.5, 10.5}, Case{inf, 0.5, 10.5}, Case{0.25, 0.5, 10.5},
             Case{2.0, 0.5, 12.0}, Case{0.0, 0.0, 10.0}}) {
        Game::Entity entity = activeEntity();
        entity.logic.minIntervalSeconds = c.minimum;
        entity.updateHandler = [&](double, double) { return c.wish; };
        entity.update(0.033, 10.0, true);
        EXPECT_DOUBLE_EQ(entity.nextUpdateTime, c.expectedNext) << "wish " << c.wish << ", minimum " << c.minimum;
    }
}

TEST(EntityUpdate, RunsOnlyWhenDueAndKeepsContactsUntilThen) {
    Game::Entity entity = activeEntity();
    int calls = 0;
    entity.updateHandler = [&](double, double) { ++calls; return 1.0; };
    // The first run at time 0 moves the schedule to 1.0. The contact is added after it, so only
    // the calls that follow can remove it.
    entity.update(0.033, 0.0, true);
    entity.contacts.insert(3);
    entity.update(0.033, 0.5, true);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(entity.contacts.contains(3)) << "not due: contacts are kept";
    entity.update(0.033, 0.5, false);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(entity.contacts.empty()) << "a closed gate clears contacts";
    EXPECT_DOUBLE_EQ(entity.nextUpdateTime, 1.0) << "a closed gate does not move the schedule";
    // Time equal to the schedule already counts as due.
    entity.update(0.033, 1.0, true);
    EXPECT_EQ(calls, 2);
}

TEST(EntityTransform, InterpolatedDirectionTakesTheShortWayAcross360Degrees) {
    struct Case {
        double previousDegrees, currentDegrees, alpha, expectedDegrees;
    };
    // The difference is brought into half a turn before it is scaled. From 350 to 10 it is +20,
    // not -340, so halfway is 360. The result is not wrapped back, which is why 360 and -180 are
    // expected rather than 0 and 180.
    for (const Case& c : {Case{350, 10, 0.5, 360}, Case{10, 350, 0.5, 0}, Case{0, 90, 0.5, 45}, Case{90, 0, 0.25, 67.5},
             Case{-170, 170, 0.5, -180}}) {
        Game::Entity entity(1);
        entity.previousDirection = Angle(c.previousDegrees * Degree);
        entity.direction = Angle(c.currentDegrees * Degree);
        EXPECT_NEAR(entity.getInterpolatedDirection(c.alpha).radians / Degree, c.expectedDegrees, 1e-3)
            << c.previousDegrees << " -> " << c.currentDegrees << " at " << c.alpha;
    }
}

TEST(EntityTransform, SettingThePositionJumpsWithoutInterpolation) {
    Game::Entity entity(1);
    // Written straight to the fields to leave a gap between the two positions; setPosition would
    // close it. At 0.3 of the way from 0 to 10, x is 3.
    entity.previousPosition = {0.0f, 0.0f};
    entity.position = {10.0f, 0.0f};
    EXPECT_EQ(entity.getInterpolatedPosition(0.3), Point(3.0f, 0.0f));
    entity.setPosition({4.0f, -2.0f});
    EXPECT_EQ(entity.getInterpolatedPosition(0.3), Point(4.0f, -2.0f));
    entity.setTransform({1.0f, 1.0f}, Angle(2.0));
    EXPECT_EQ(entity.previousDirection.radians, 2.0);
}

TEST(EntityLifecycle, DestroyMarksOnlyActiveEntitiesAndReapKeepsTheSequence) {
    Game::Entity entity(8);
    // The entity is still idle, so there is nothing to mark.
    entity.destroy();
    EXPECT_FALSE(entity.pendingDestroy);
    entity.activate();
    entity.activate();
    EXPECT_EQ(entity.activationSequence, 1u) << "activating an active entity changes nothing";
    entity.identity.uid = 5;
    entity.destroy();
    EXPECT_TRUE(entity.pendingDestroy);
    // The uid shows that reaping resets components. The sequence must survive, or a stale
    // reference to the first life would match the second.
    entity.reap();
    EXPECT_FALSE(entity.active);
    EXPECT_EQ(entity.identity.uid, 0u);
    EXPECT_EQ(entity.activationSequence, 1u);
    entity.activate();
    EXPECT_EQ(entity.activationSequence, 2u);
    EXPECT_FALSE(entity.pendingDestroy);
}

TEST(EntityLifecycle, ClearComponentDirtyClearsEveryFlag) {
    Game::Entity entity(1);
    entity.identity.dirty = entity.logic.dirty = entity.locomotion.dirty = true;
    // A data field has a flag of its own besides the component's, so clearing has to reach into
    // the map as well.
    entity.enqueueWaypoint({1.0f, 1.0f}, Game::Entity::WaypointComponent::PointType::System);
    entity.defineDataField("a", Game::DataType::Float);
    entity.clearComponentDirty();
    EXPECT_FALSE(entity.identity.dirty || entity.logic.dirty || entity.locomotion.dirty || entity.waypoints.dirty ||
                 entity.data.dirty || entity.data.fields.at("a").dirty);
}

}  // namespace
