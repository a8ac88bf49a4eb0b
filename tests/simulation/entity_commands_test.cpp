// The commands scripts and plug-ins change single entities with (EntityCommands.hpp): the
// rules they keep besides storing a value.
#include <cmath>
#include <stdexcept>
#include <string>

#include "simulation/BodyCommands.hpp"
#include "simulation/EntityCommands.hpp"
#include "simulation/simulation_fixture.hpp"

namespace {

using namespace Velmoradin;

// The fixture supplies the simulation and the spawn helpers; each command is then called with an
// id, as a script would call it.
class EntityCommandsTest : public SimulationFixture {};

TEST_F(EntityCommandsTest, AZeroTravelVectorStopsTheEntityAndKeepsItsHeading) {
    Game::Entity& entity = spawnEntity();
    // Bearings start at negative y and grow towards positive x, so {0, 3} gives pi and {2, 0}
    // gives pi / 2. The vector sets the heading and the speed is set by a separate command.
    setTravelVector(*sim, entity.id, {0.0f, 3.0f});
    setTravelSpeed(*sim, entity.id, 4.0f);
    const double heading = entity.travelAngle.radians;
    EXPECT_NEAR(heading, Point().bearingTo({0.0f, 3.0f}).radians, 1e-9);

    setTravelVector(*sim, entity.id, {2.0f, 0.0f});
    EXPECT_EQ(entity.travelSpeed, 4.0f) << "a vector turns the entity without changing its speed";
    EXPECT_NEAR(entity.travelAngle.radians, Point().bearingTo({2.0f, 0.0f}).radians, 1e-9);

    setTravelVector(*sim, entity.id, {0.0f, 0.0f});
    EXPECT_EQ(entity.travelSpeed, 0.0f) << "a zero vector stops the entity";
    EXPECT_NEAR(entity.travelAngle.radians, Point().bearingTo({2.0f, 0.0f}).radians, 1e-9)
        << "a zero vector names no heading: the last one stays";

    // Travelling along waypoints: the zero vector ends that travel too.
    setLocomotion(*sim, entity.id, {});
    enqueueWaypoint(*sim, entity.id, {{5.0f, 5.0f}, Game::Entity::WaypointComponent::PointType::User});
    // Setting a speed leaves waypoint travel active, so the change checked below comes from the
    // zero vector.
    setTravelSpeed(*sim, entity.id, 1.0f);
    EXPECT_TRUE(entity.waypointTravelActive);
    setTravelVector(*sim, entity.id, {0.0f, 0.0f});
    EXPECT_FALSE(entity.waypointTravelActive);
}

TEST_F(EntityCommandsTest, DisableBodyOnHitIsSetAndClearedOnActiveEntitiesOnly) {
    Game::Entity& entity = spawnWithBody({0.0f, 0.0f});
    addBox(entity, 0.5f);
    setDisableBodyOnHit(*sim, entity.id, true);
    EXPECT_TRUE(entity.disableBodyOnHit);
    b2Body_SetLinearVelocity(entity.body, {1.0f, 2.0f});
    // The hit is reported directly, so the test needs no second body and no solver step.
    entity.reportHit({});
    EXPECT_FALSE(b2Body_IsEnabled(entity.body)) << "a hit stops the entity and disables its body";

    setDisableBodyOnHit(*sim, entity.id, false);
    EXPECT_FALSE(entity.disableBodyOnHit);

    // Only one entity has been spawned, so the next id is idle but still inside the pool, and its
    // state can be read afterwards to show that nothing was stored.
    const std::uint32_t idle = entity.id + 1;
    // Caught by hand rather than with EXPECT_THROW so that the message can be compared.
    // ADD_FAILURE covers the case where nothing is thrown.
    try {
        setDisableBodyOnHit(*sim, idle, true);
        ADD_FAILURE() << "an idle entity takes no hit options";
    } catch (const SimulationError& error) {
        EXPECT_EQ(std::string(error.what()), EntityNotActive);
    }
    EXPECT_FALSE(entityState(*sim, idle).disableBodyOnHit);
}

TEST_F(EntityCommandsTest, WritesToAnIdleEntryAreMarkedAndReadsAndInterruptsAreNot) {
    const std::uint32_t idle = 7;
    // The interrupt has to come before setLogic: once the entry is marked, an interrupt that
    // wrongly marked it too would go unnoticed.
    interruptUpdate(*sim, idle);
    EXPECT_FALSE(entityState(*sim, idle).writtenWhileIdle) << "an interrupt writes nothing the next spawn keeps";
    setLogic(*sim, idle, {});
    EXPECT_TRUE(entityState(*sim, idle).writtenWhileIdle);

    Game::Entity& active = spawnEntity();
    setIdentity(*sim, active.id, {});
    EXPECT_FALSE(active.writtenWhileIdle) << "only idle entries are marked";

    // An idle id inside the pool can take such settings, but an id beyond the pool is an
    // std::out_of_range error.
    EXPECT_THROW(setTravelAngle(*sim, Simulation::MaxEntities + 1, Angle(1.0)), std::out_of_range);
    // Not finite is refused whatever the id, before the pool is asked.
    try {
        // Both arguments are bad here, which shows the order of the checks. If the id were looked
        // up first, std::out_of_range would escape this catch and fail the test.
        setTravelSpeed(*sim, Simulation::MaxEntities + 1, INFINITY);
        ADD_FAILURE() << "an infinite speed is refused";
    } catch (const SimulationError& error) {
        EXPECT_EQ(std::string(error.what()), TravelSpeedNotFinite);
    }
}

TEST_F(EntityCommandsTest, SettingsKeepTheirRangesAndHandlersEnableTheirLogic) {
    Game::Entity& entity = spawnEntity();
    LocomotionSettings locomotion;
    // Each setting is handled on its own: the negative speed and the NaN turn become 0, while the
    // valid adjust in the same call is stored as given.
    locomotion.maxSpeed = -3.0f;
    locomotion.turn = NAN;
    locomotion.adjust = 2.5f;
    setLocomotion(*sim, entity.id, locomotion);
    EXPECT_TRUE(entity.locomotion.enabled) << "enabled unless said otherwise";
    EXPECT_EQ(entity.locomotion.maxSpeed, 0.0f);
    EXPECT_EQ(entity.locomotion.turn, 0.0f);
    EXPECT_EQ(entity.locomotion.adjust, 2.5f);
    EXPECT_EQ(entity.locomotion.arriveDistance, 0.65f) << "an absent value leaves its field";

    IdentitySettings identity;
    // Ids arrive as doubles. The fraction is dropped, so 42.9 becomes 42, and a negative faction
    // leaves 0.
    identity.uid = 42.9;
    identity.faction = -1.0;
    setIdentity(*sim, entity.id, identity);
    // The largest 64-bit id is 2^64 - 1, so this value is one too many. The uid must still be the
    // 42 from the first call, which is why that call comes before this one.
    identity.uid = 18446744073709551616.0;  // 2^64 does not fit
    setIdentity(*sim, entity.id, identity);
    EXPECT_EQ(entity.identity.uid, 42u);
    EXPECT_EQ(entity.identity.faction, 0u);

    // A distance of 0 is raised to the minimum instead of being stored or refused.
    setWaypointOptions(*sim, entity.id, false, 0.0f);
    EXPECT_EQ(entity.waypoints.closeEnoughDistance, MinCloseEnoughDistance);
    EXPECT_FALSE(entity.waypoints.enabled);

    // Switched off first so that installing the handler is seen to switch it on.
    entity.logic.enabled = false;
    installUpdateHandler(*sim, entity.id, [](double, double) { return 0.5; });
    EXPECT_TRUE(entity.logic.enabled);
    EXPECT_EQ(entity.updateHandler(0.0, 0.0), 0.5);
    installLocalUpdateHandler(*sim, entity.id, [](double, double) { return 0.25; });
    EXPECT_TRUE(entity.localLogic.enabled);

    int calls = 0;
    installNotification(*sim, entity.id, EntityNotification::DataChanged, [&calls] { ++calls; });
    // Called straight from the slot to prove that it holds the installed function. After the clear
    // the slot must be empty, not filled with a function that does nothing.
    entity.dataChangedHandler();
    clearNotification(*sim, entity.id, EntityNotification::DataChanged);
    EXPECT_FALSE(static_cast<bool>(entity.dataChangedHandler));
    EXPECT_EQ(calls, 1);
    // Installing needs an active entity, but clearing does not, so a caller can still clear a
    // notification after its entity has gone.
    EXPECT_THROW(installNotification(*sim, entity.id + 1, EntityNotification::WaypointChanged, [] {}), SimulationError);
    EXPECT_NO_THROW(clearNotification(*sim, entity.id + 1, EntityNotification::WaypointChanged));
}

TEST_F(EntityCommandsTest, AnUpdateIsBroughtForwardOnlyForTheSameActivation) {
    Game::Entity& entity = spawnEntity();
    // The sequence grows with each activation, so an id together with its sequence names one life
    // of the entity. A request made for another life must not touch this one.
    const std::uint64_t sequence = entity.activationSequence;
    entity.nextUpdateTime = 9.0;
    bringUpdateForward(*sim, entity.id, sequence + 1);
    EXPECT_EQ(entity.nextUpdateTime, 9.0) << "a later activation of the id keeps its schedule";
    bringUpdateForward(*sim, entity.id, sequence);
    // Time 0 makes the entity due at its next update, whatever the clock says.
    EXPECT_EQ(entity.nextUpdateTime, 0.0);
}

TEST_F(EntityCommandsTest, RenderableSlotsCommitOnlyForTheSameActivationAndWithinTheBound) {
    Game::Entity& entity = spawnEntity();
    const std::uint64_t sequence = entity.activationSequence;
    // A starting value that no placement here produces, so the 0 and 1 below must have been
    // written by the call.
    std::size_t at = 99;
    EXPECT_EQ(commitRenderableSlot(*sim, entity.id, sequence + 1, std::nullopt, 2, nullptr, at),
              SlotCommit::ActivationChanged);
    EXPECT_EQ(commitRenderableSlot(*sim, entity.id + 1, sequence, std::nullopt, 2, nullptr, at), SlotCommit::NotActive);
    // Without an index the slot is added at the end. The null stored in slot 0 does not count as
    // free, so the next call gets slot 1, and the bound of 2 is then reached.
    EXPECT_EQ(commitRenderableSlot(*sim, entity.id, sequence, std::nullopt, 2, nullptr, at), SlotCommit::Placed);
    EXPECT_EQ(at, 0u);
    EXPECT_EQ(commitRenderableSlot(*sim, entity.id, sequence, std::nullopt, 2, nullptr, at), SlotCommit::Placed);
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(commitRenderableSlot(*sim, entity.id, sequence, std::nullopt, 2, nullptr, at), SlotCommit::Full);
    // Index 4 lengthens the list from two slots to five, past the bound, which limits only slots
    // added without an index.
    EXPECT_EQ(commitRenderableSlot(*sim, entity.id, sequence, std::size_t{4}, 2, nullptr, at), SlotCommit::Placed)
        << "a slot named by index is filled whatever the bound";
    EXPECT_EQ(entity.renderables.size(), 5u);
    // Taking a slot from an idle entity gives null instead of an error.
    EXPECT_EQ(takeRenderableSlot(*sim, entity.id + 1, 0), nullptr);
}

}  // namespace
