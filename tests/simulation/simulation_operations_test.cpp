// Engine operations reached without a script (as plug-ins, replication and benchmarks reach
// them): spawning from a description, projectiles and body commands.
#include <cmath>
#include <stdexcept>
#include <string>

#include "simulation/BodyCommands.hpp"
#include "simulation/Projectile.hpp"
#include "simulation/SpawnDescription.hpp"
#include "simulation/simulation_fixture.hpp"

namespace {

using namespace Velmoradin;

FixtureDescription circle(float radius) {
    FixtureDescription fixture;
    fixture.type = "circle";
    fixture.radius = radius;
    return fixture;
}

// The description starts with one valid circle at fixture index 0, so a test that pushes another
// fixture adds it at index 1.
SpawnDescription dynamicAt(Point position) {
    SpawnDescription description;
    description.hasBody = true;
    description.bodyType = bodyTypeNamed("dynamic");
    description.position = position;
    description.fixtures.push_back(circle(0.5f));
    return description;
}

class SimulationOperationsTest : public SimulationFixture {};

TEST_F(SimulationOperationsTest, SpawnMakesTheBodyWhereDescribedAndAFailureLeavesNoEntity) {
    const SpawnResult made = spawn(*sim, dynamicAt({3, 4}));
    // An id of 0 means the spawn failed. The assertion stops the test here, because every later
    // check needs a real id, and it prints the reason carried in `error`.
    ASSERT_NE(made.id, 0u) << made.error;
    const BodyState state = bodyState(*sim, made.id);
    EXPECT_TRUE(state.hasBody);
    EXPECT_FLOAT_EQ(state.x, 3.0f);
    EXPECT_FLOAT_EQ(state.y, 4.0f);
    EXPECT_EQ(state.fixtureCount, 1);

    SpawnDescription broken = dynamicAt({0, 0});
    broken.fixtureArray = true;
    broken.fixtures.push_back(FixtureDescription{});  // no type: makes no shape
    const SpawnResult failed = spawn(*sim, broken);
    EXPECT_EQ(failed.id, 0u);
    // `rfind` with position 0 can match only at the very start, so this is a "starts with" check
    // and the message may go on after the prefix. The index in it is 1 because the valid circle
    // occupies 0.
    EXPECT_EQ(failed.error.rfind(std::string(SpawnFixtureFailed) + ": body.fixture[1].type is missing", 0), 0u)
        << failed.error;
    EXPECT_EQ(sim->activeEntityCount(), 1u) << "the failed spawn must leave no entity";
    // The failed spawn took an id and gave it back to the front of the free ids, so no gap appears
    // after `made.id`.
    EXPECT_EQ(spawn(*sim, dynamicAt({0, 0})).id, made.id + 1) << "the failed spawn's id comes next";
}

TEST_F(SimulationOperationsTest, ProjectileLaunchesFromTheMuzzleAndStops) {
    const std::uint32_t weapon = spawn(*sim, dynamicAt({10, 10})).id;
    SpawnDescription bullet = dynamicAt({0, 0});
    bullet.bullet = true;
    const std::uint32_t id = spawn(*sim, bullet).id;
    ASSERT_NE(weapon, 0u);
    ASSERT_NE(id, 0u);
    // The reference is kept through launch, refusal and stop, all of which act on this same pool
    // entry. The id check above must come first, since the pointer is dereferenced without a test.
    Game::Entity& entity = *sim->getEntity(id);
    EXPECT_TRUE(isUnlaunchedProjectile(entity));

    ProjectileLaunch launch;
    launch.id = id;
    launch.direction = 90.0f;  // along +x: the offset is (sin, -cos) times the muzzle offset
    launch.speed = 7.0f;
    launch.weaponId = weapon;
    launch.muzzleOffset = 2.0f;
    launch.activationId = 5;
    launch.filter.categoryBits = 4;
    const ProjectileLaunched launched = launchProjectile(*sim, launch);
    // At 90 degrees the offset is (sin 90, -cos 90) * 2 = (2, 0), which moves the weapon's (10,
    // 10) to (12, 10). The tolerance absorbs the rounding of the trigonometry.
    EXPECT_NEAR(launched.position.x, 12.0f, 1e-4f);
    EXPECT_NEAR(launched.position.y, 10.0f, 1e-4f);
    EXPECT_FLOAT_EQ(launched.weaponPosition.x, 10.0f);
    EXPECT_NEAR(launched.direction, 90.0f, 1e-4f);
    EXPECT_FLOAT_EQ(entity.travelSpeed, 7.0f);
    EXPECT_EQ(entity.replicationGeneration, 5u);
    EXPECT_TRUE(entity.visible);
    EXPECT_FALSE(isUnlaunchedProjectile(entity));
    EXPECT_EQ(b2Shape_GetFilter(entity.shapes.at(0).shapeId).categoryBits, 4u);

    // A copy of the accepted launch with only the speed spoiled. The new activation id 6 would
    // show up as the entity's generation if anything were written before the refusal.
    ProjectileLaunch notFinite = launch;
    notFinite.speed = INFINITY;
    notFinite.activationId = 6;
    EXPECT_THROW(launchProjectile(*sim, notFinite), SimulationError);
    EXPECT_EQ(entity.replicationGeneration, 5u) << "a refused launch changes nothing";

    // Stopping undoes what the launch set: the generation goes from 5 back to 0 and the shape's
    // category bits from 4 to 0, while the entity itself stays in the pool.
    stopProjectile(*sim, id);
    const ProjectileSnapshot stopped = projectileSnapshot(*sim, id);
    EXPECT_FALSE(stopped.bodyEnabled);
    EXPECT_FALSE(stopped.renderEnabled);
    EXPECT_EQ(stopped.replicationGeneration, 0u);
    EXPECT_EQ(b2Shape_GetFilter(entity.shapes.at(0).shapeId).categoryBits, 0u) << "a stopped projectile meets nothing";
}

TEST_F(SimulationOperationsTest, BodyCommandsRefuseWhatTheyCannotDo) {
    const std::uint32_t id = spawn(*sim, dynamicAt({0, 0})).id;
    // The id after the sole spawned one lies inside the pool but has not been handed out, which
    // separates "not active" from "outside the pool".
    const std::uint32_t idle = id + 1;
    // Turns a command's outcome into text, so that each refusal can be compared by its exact
    // message and a command that does not throw gives "no error".
    const auto message = [](auto command) -> std::string {
        try {
            command();
        } catch (const std::exception& error) {
            return error.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([&] { applyForce(*sim, id, {INFINITY, 0}, {}); }), ForceNotFinite);
    EXPECT_EQ(message([&] { setLinearVelocity(*sim, id, {0, -INFINITY}); }), VelocityNotFinite);
    EXPECT_EQ(message([&] { applyForceToCenter(*sim, 10'001, {1, 0}); }), EntityIdOutsidePool);
    EXPECT_EQ(message([&] { setBodyEnabled(*sim, idle, false); }), EntityNotActive);
    EXPECT_EQ(message([&] { createFixture(*sim, id, FixtureDescription{}); }),
              std::string(FixtureNotCreated) + ": fixture.type is missing, not one of box, circle, polygon, chain, edge");
    // The same idle id that `setBodyEnabled` refuses is accepted here: applying a force skips an
    // entry with no body, while an id beyond the pool is still an error.
    EXPECT_EQ(message([&] { applyForceToCenter(*sim, idle, {1, 0}); }), "no error") << "an entry without a body is left alone";

    setLinearVelocity(*sim, id, {2, -3});
    EXPECT_FLOAT_EQ(linearVelocity(*sim, id).x, 2.0f);
    EXPECT_FLOAT_EQ(linearVelocity(*sim, id).y, -3.0f);
}

}  // namespace
