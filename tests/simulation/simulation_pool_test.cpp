/*
 * Checks how the simulation hands out, reaps and reuses entity ids, and how its update and solve
 * steps treat the entities behind them. Each test gets its simulation from the fixture and expects
 * the first spawn to return id 1, so many expectations are literal ids. Destroying an entity only
 * marks it: the next `update` runs the handlers, then reaps it and puts its id at the back of the
 * free ids, whereas `abandonSpawn` gives an id back at once. The later tests cover cleanup,
 * throwing handlers, gates, hooks, solver iterations and area queries.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <unordered_set>

#include "simulation/simulation_fixture.hpp"

namespace {

using SimulationPool = SimulationFixture;

TEST_F(SimulationPool, HandsOutIdsInOrderAndReusesAFreedIdOnlyAfterThePoolHasCycled) {
    EXPECT_EQ(sim->spawn(), 1u);
    EXPECT_EQ(sim->spawn(), 2u);
    EXPECT_EQ(sim->spawn(), 3u);

    EXPECT_TRUE(sim->destroyEntity(2));
    EXPECT_TRUE(sim->isEntityActive(2)) << "a destroyed entity stays active until the next update";
    sim->update(Step, 0.0);
    EXPECT_FALSE(sim->isEntityActive(2));

    // Starts at 4 because 1 to 3 have been handed out. The loop uses up every id never used so
    // far, which leaves 2 as the last one free.
    for (std::uint32_t expected = 4; expected <= Velmoradin::Simulation::MaxEntities; ++expected) {
        ASSERT_EQ(sim->spawn(), expected) << "free ids are handed out before the reaped one";
    }
    EXPECT_EQ(sim->spawn(), 2u) << "the reaped id comes back last";
}

TEST_F(SimulationPool, FreeIdsComeBackAbandonedFirstThenUnusedThenReapedInTheOrderTheyWereReaped) {
    for (std::uint32_t expected = 1; expected <= 5; ++expected) ASSERT_EQ(sim->spawn(), expected);
    // Each destroy gets its own update, which fixes the reaping order as 4, then 2. That differs
    // from numeric order, so the final spawns can tell the two apart.
    sim->destroyEntity(4);
    sim->update(Step, 0.0);
    sim->destroyEntity(2);
    sim->update(Step, 1.0);
    EXPECT_EQ(sim->spawn(), 6u);
    // No update is needed between abandoning and spawning again: the id is free at once and goes
    // ahead of the unused 7 and of the reaped 4 and 2.
    EXPECT_TRUE(sim->abandonSpawn(6));
    EXPECT_EQ(sim->spawn(), 6u) << "an abandoned spawn gives its id back first";
    for (std::uint32_t expected = 7; expected <= Velmoradin::Simulation::MaxEntities; ++expected) {
        ASSERT_EQ(sim->spawn(), expected);
    }
    EXPECT_EQ(sim->spawn(), 4u) << "the first reaped comes back first";
    EXPECT_EQ(sim->spawn(), 2u);
    EXPECT_EQ(sim->freeEntityCount(), 0u);
}

TEST_F(SimulationPool, EntriesAreBuiltAsIdsComeIntoUseAndEveryIdHasOne) {
    EXPECT_EQ(sim->entityPool.builtCount(), 0u) << "a new simulation builds no entity";
    EXPECT_EQ(sim->freeEntityCount(), Velmoradin::Simulation::MaxEntities);
    sim->spawn();
    // Entries are built a block at a time, so one spawn builds `BlockSize` of them rather than
    // one.
    EXPECT_EQ(sim->entityPool.builtCount(), Velmoradin::EntityPool::BlockSize);

    // The pool is indexed by id and id 0 is never handed out, hence one entry more than there are
    // usable ids.
    ASSERT_EQ(sim->entityPool.size(), Velmoradin::Simulation::MaxEntities + 1);
    const Game::Entity& last = sim->entityPool[Velmoradin::Simulation::MaxEntities];
    EXPECT_EQ(last.id, Velmoradin::Simulation::MaxEntities) << "an unused id's entry reads as a fresh entity";
    EXPECT_FALSE(last.active);
    EXPECT_EQ(last.activationSequence, 0u);
    // Indexing the pool reaches an entry whether or not it is active, but `getEntity` gives null
    // for an inactive one. Past the last id, indexing throws, while `isEntityActive` and `built`
    // answer false and null.
    EXPECT_EQ(sim->getEntity(Velmoradin::Simulation::MaxEntities), nullptr);
    EXPECT_THROW(sim->entityPool[Velmoradin::Simulation::MaxEntities + 1], std::out_of_range);
    EXPECT_FALSE(sim->isEntityActive(Velmoradin::Simulation::MaxEntities + 1));
    EXPECT_EQ(sim->entityPool.built(Velmoradin::Simulation::MaxEntities + 1), nullptr);
}

// Passes walk the active entities in id order, also once an id comes back between older
// ones; an entity spawned during a pass is left to the next pass.
TEST_F(SimulationPool, PassesRunInIdOrderAndASpawnDuringAPassJoinsTheNext) {
    std::vector<std::uint32_t> order;
    // Makes an entity record its id when its handler runs. The id is captured by value because the
    // parameter is gone by the time an update calls the handler.
    const auto track = [&](std::uint32_t id) {
        Game::Entity& entity = *sim->getEntity(id);
        entity.logic.enabled = true;
        entity.updateHandler = [&order, id](double, double) {
            order.push_back(id);
            return 0.0;
        };
    };
    for (int i = 0; i < 3; ++i) track(sim->spawn());
    // Frees 2 so that the next spawn takes it again. Entity 2 is then younger than 3 but must
    // still run between 1 and 3, which a walk in spawn order would get wrong.
    ASSERT_TRUE(sim->abandonSpawn(2));
    track(sim->spawn());
    sim->update(Step, 0.0);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3}));

    ASSERT_TRUE(sim->abandonSpawn(2));
    std::uint32_t spawned = 0;
    // Entity 1 runs first and spawns into the free id 2, which lies ahead of the running pass. The
    // `spawned == 0` test limits this to one spawn, since the same handler runs again in the
    // following update.
    sim->getEntity(1)->updateHandler = [&](double, double) {
        order.push_back(1);
        if (spawned == 0) spawned = sim->spawn();
        return 0.0;
    };
    order.clear();
    sim->update(Step, 1.0);
    ASSERT_EQ(spawned, 2u);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 3}));
    // The respawned entity came without a handler, so it needs one before the next pass can record
    // it.
    track(spawned);
    order.clear();
    sim->update(Step, 2.0);
    EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 3}));
    std::vector<std::uint32_t> listed;
    for (const Game::Entity* entity : sim->activeEntities()) listed.push_back(entity->id);
    EXPECT_EQ(listed, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST_F(SimulationPool, AnEntityDestroyedTwiceIsReapedOnceAndDestroyingAFreeIdFails) {
    const std::uint32_t id = sim->spawn();
    EXPECT_TRUE(sim->destroyEntity(id));
    // The second call still succeeds because the entity stays active until the update. Once it has
    // been reaped the same call returns false, as it does for id 0.
    EXPECT_TRUE(sim->destroyEntity(id));
    sim->update(Step, 0.0);
    EXPECT_FALSE(sim->destroyEntity(id));
    EXPECT_FALSE(sim->destroyEntity(0));
    // A second entry in the free list would make this count `MaxEntities + 1` and let two spawns
    // share one id.
    EXPECT_EQ(sim->freeEntityCount(), Velmoradin::Simulation::MaxEntities) << "the id must be in the free list once";
}

TEST_F(SimulationPool, SpawningFromAnEmptyPoolFailsWithoutCorruptingIt) {
    for (std::uint32_t i = 0; i < Velmoradin::Simulation::MaxEntities; ++i) sim->spawn();
    // The two spawn calls report an empty pool differently: `spawn` throws, `trySpawn` returns 0.
    // Id 0 must therefore never become active, or a failure could be taken for an entity.
    EXPECT_THROW(sim->spawn(), Velmoradin::SimulationError);
    EXPECT_EQ(sim->trySpawn(), 0u);
    EXPECT_EQ(sim->activeEntityCount(), Velmoradin::Simulation::MaxEntities);
    EXPECT_FALSE(sim->isEntityActive(0));

    sim->destroyEntity(77);
    sim->update(Step, 0.0);
    EXPECT_EQ(sim->spawn(), 77u) << "the pool works on after a refused spawn";
}

TEST_F(SimulationPool, AReusedSlotCarriesNothingOfTheDeadEntity) {
    // Gives the fields checked below values that differ from their defaults, so that anything left
    // uncleared shows. `first` refers to the pool slot, not to one life of the entity, which is
    // why `first.id` can still be read after the reaping.
    Game::Entity& first = spawnWithBody({5.0f, 6.0f});
    addBox(first, 0.5f);
    first.setDirection(Angle(1.0));
    first.identity.uid = 99;
    first.logic.enabled = true;
    first.locomotion.adjust = 3.0f;
    first.waypoints.closeEnoughDistance = 2.0f;
    first.enqueueWaypoint({1.0f, 1.0f}, Game::Entity::WaypointComponent::PointType::User);
    first.defineDataField("hp", Game::DataType::Int32);
    first.hitHandler = [](const Game::Entity::HitEvent&) {};
    first.disableBodyOnHit = true;
    first.owned = false;
    first.locomotionThrust = {3.0f, 3.0f};
    // The body handle, the reference and the sequence have to be copied now, because reaping and
    // respawning change them in the slot.
    const b2BodyId oldBody = first.body;
    const Game::EntityRef oldRef = sim->refOf(first.id);
    const std::uint64_t oldSequence = first.activationSequence;

    sim->destroyEntity(first.id);
    sim->update(Step, 0.0);
    EXPECT_FALSE(b2Body_IsValid(oldBody)) << "reaping destroys the body";
    EXPECT_EQ(sim->getEntity(oldRef), nullptr);

    sim->cleanUp();  // every slot free again, so the next spawn takes the same slot
    ASSERT_EQ(sim->spawn(), first.id);
    const Game::Entity& reused = *sim->getEntity(first.id);
    // The sequence survives `cleanUp` and grows by one with the new spawn. The slot and id are the
    // same as before, so this number is what lets `getEntity` turn the old reference away.
    EXPECT_EQ(reused.activationSequence, oldSequence + 1);
    EXPECT_EQ(sim->getEntity(oldRef), nullptr) << "an old reference must not reach the new entity";
    EXPECT_NE(sim->getEntity(sim->refOf(first.id)), nullptr);
    EXPECT_EQ(reused.identity.uid, 0u);
    EXPECT_FALSE(reused.logic.enabled);
    // The defaults come back in place of the 3 and 2 set above; they are not zero, so clearing the
    // slot to zeros would not be enough.
    EXPECT_FLOAT_EQ(reused.locomotion.adjust, 18.0f);
    EXPECT_FLOAT_EQ(reused.waypoints.closeEnoughDistance, 0.65f);
    EXPECT_TRUE(reused.waypoints.queue.empty());
    EXPECT_TRUE(reused.data.fields.empty());
    EXPECT_FALSE(reused.hitHandler);
    EXPECT_FALSE(reused.updateHandler);
    EXPECT_FALSE(reused.disableBodyOnHit);
    EXPECT_TRUE(reused.owned);
    EXPECT_TRUE(B2_IS_NULL(reused.body));
    EXPECT_TRUE(reused.shapes.empty());
    EXPECT_EQ(reused.fixtureIndex, -1);
    EXPECT_EQ(reused.position, Point()) << "the pose of the dead entity must not leak";
    EXPECT_EQ(reused.previousPosition, Point());
    EXPECT_EQ(reused.direction.radians, 0.0);
    EXPECT_EQ(reused.locomotionThrust, Point());
    EXPECT_FALSE(reused.pendingDestroy);
}

TEST_F(SimulationPool, CleanUpRestoresAFreshPool) {
    sim->spawn();
    sim->spawn();
    // Moves the step count and the physics time off zero, so that the checks after `cleanUp` have
    // something to prove.
    sim->solve(Step);
    sim->cleanUp();
    EXPECT_EQ(sim->physicsStep, 0u);
    EXPECT_EQ(sim->physicsTime, 0.0);
    EXPECT_EQ(sim->activeEntityCount(), 0u);
    EXPECT_EQ(sim->spawn(), 1u);
    EXPECT_EQ(sim->spawn(), 2u);
}

TEST_F(SimulationPool, AThrowingHandlerStillLetsTheOtherEntitiesRunAndBeReaped) {
    std::set<std::uint32_t> ran;
    std::uint32_t ids[3];
    for (std::uint32_t& id : ids) {
        id = sim->spawn();
        Game::Entity& entity = *sim->getEntity(id);
        entity.logic.enabled = true;
        entity.updateHandler = [&ran, id = entity.id](double, double) -> double {
            // `insert` reports true only the first time an id is added, so entity 2 throws in the
            // first update and runs normally in the second.
            const bool first = ran.insert(id).second;
            if (id == 2 && first) throw std::runtime_error("handler failed");
            return 0.0;
        };
    }
    // Marked before the update, 1 and 3 still get their handlers run in it and are reaped at its
    // end, even though entity 2 throws in between.
    sim->destroyEntity(1);
    sim->destroyEntity(3);

    std::shared_mutex lock;
    // The exception leaves the inner block before it is caught, so `hold` is destroyed and
    // releases the lock on the way out.
    EXPECT_THROW(
        {
            std::unique_lock hold(lock);
            sim->update(Step, 0.0);
        },
        std::runtime_error);
    EXPECT_TRUE(lock.try_lock()) << "the board's lock must be free after the failure";
    lock.unlock();
    EXPECT_EQ(ran, (std::set<std::uint32_t>{1, 2, 3}));
    EXPECT_FALSE(sim->isEntityActive(1));
    EXPECT_FALSE(sim->isEntityActive(3));
    EXPECT_TRUE(sim->isEntityActive(2));
    // Just entity 2 still holds an id: the failure cost neither it nor the two reaped ids.
    EXPECT_EQ(sim->freeEntityCount(), Velmoradin::Simulation::MaxEntities - 1);
    sim->update(Step, 1.0);  // the simulation goes on working
}

TEST_F(SimulationPool, GatesDecideWhichHandlersRunAndEmptyGatesRestoreTheDefaults) {
    Game::Entity& entity = spawnEntity();
    int server = 0;
    int local = 0;
    entity.logic.enabled = true;
    entity.localLogic.enabled = true;
    entity.updateHandler = [&](double, double) { ++server; return 0.0; };
    entity.localUpdateHandler = [&](double, double) { ++local; return 0.0; };
    entity.contacts.insert(9);

    sim->update(Step, 0.0);
    EXPECT_EQ(server, 1);
    EXPECT_EQ(local, 0) << "the local gate is closed by default";

    sim->setServerCodeGate([](const Game::Entity&) { return false; });
    sim->setLocalUpdateGate([](const Game::Entity&) { return true; });
    // Put in by hand right before the pass with the closed server gate, so that the set is not
    // already empty when that pass starts.
    entity.contacts.insert(9);
    sim->update(Step, 1.0);
    EXPECT_EQ(server, 1);
    EXPECT_EQ(local, 1);
    EXPECT_TRUE(entity.contacts.empty()) << "a closed server gate still clears the contacts";

    // With the defaults back, the server handler runs again (1 to 2) and the local one is shut out
    // again (stays at 1).
    sim->setServerCodeGate(nullptr);
    sim->setLocalUpdateGate(nullptr);
    sim->update(Step, 2.0);
    EXPECT_EQ(server, 2);
    EXPECT_EQ(local, 1);
}

TEST_F(SimulationPool, HooksRunFirstInTheirSteps) {
    std::vector<std::string> order;
    Game::Entity& entity = spawnEntity();
    entity.logic.enabled = true;
    entity.updateHandler = [&](double, double) { order.push_back("entity"); return 0.0; };
    // The hook receives the arguments of `update` unchanged, and it runs before any entity's
    // handler.
    sim->updateHook = [&](double dt, double time) {
        order.push_back("update");
        EXPECT_EQ(dt, Step);
        EXPECT_EQ(time, 4.0);
    };
    sim->solveHook = [&](double) { order.push_back("solve"); };
    // The solve hook belongs to `solve` alone, so it appears last. The physics count and time also
    // advance there: one call gives step 1 and a time of `Step`.
    sim->update(Step, 4.0);
    sim->solve(Step);
    EXPECT_EQ(order, (std::vector<std::string>{"update", "entity", "solve"}));
    EXPECT_EQ(sim->physicsStep, 1u);
    EXPECT_DOUBLE_EQ(sim->physicsTime, Step);
}

TEST_F(SimulationPool, PhysicsIterationsAreClampedAndTheLargerBecomesTheSubStepCount) {
    struct Case {
        int velocity, position, storedVelocity, storedPosition, subSteps;
    };
    // Both inputs are stored clamped to 1 to 100, and the sub-steps are the larger stored value,
    // capped at 32. So (0, 500) is stored as (1, 100) and gives 32, (3, 7) gives 7, and (40, 5)
    // keeps its 40 but still gives 32.
    for (const Case& c : {Case{0, 500, 1, 100, 32}, Case{2, 2, 2, 2, 2}, Case{3, 7, 3, 7, 7}, Case{-4, 1, 1, 1, 1},
             Case{40, 5, 40, 5, 32}}) {
        sim->setPhysicsIterations(c.velocity, c.position);
        EXPECT_EQ(sim->velocityIterations, c.storedVelocity) << c.velocity << ", " << c.position;
        EXPECT_EQ(sim->positionIterations, c.storedPosition) << c.velocity << ", " << c.position;
        EXPECT_EQ(sim->physicsSubSteps(), c.subSteps) << c.velocity << ", " << c.position;
    }
}

TEST_F(SimulationPool, QueryFindsEntityShapesWhateverTheirFilter) {
    Game::Entity& near = spawnWithBody({1.0f, 1.0f});
    b2ShapeDef isolated = contactDef();
    // A mask of 0 accepts no category, so a query that went by collision filters would miss this
    // shape.
    isolated.filter = {0x4, 0x0, 0};  // collides with nothing
    addBox(near, 0.5f, {0.0f, 0.0f}, isolated);
    Game::Entity& far = spawnWithBody({50.0f, 50.0f});
    addBox(far, 0.5f);
    spawnEntity();  // no body: never found by a query

    // Starts with an id that no entity here has, to show that the query adds to what the caller
    // passes in.
    std::unordered_set<std::uint32_t> ids{4242};
    EXPECT_TRUE(sim->query(AABB(0.0f, 0.0f, 2.0f, 2.0f), ids));
    EXPECT_EQ(ids, (std::unordered_set<std::uint32_t>{4242, near.id})) << "ids are added, the set is not cleared";

    std::unordered_set<std::uint32_t> none;
    // The area lies between the bodies at (1, 1) and (50, 50), so nothing is found and the result
    // is false.
    EXPECT_FALSE(sim->query(AABB(10.0f, 10.0f, 20.0f, 20.0f), none));
}

}  // namespace
