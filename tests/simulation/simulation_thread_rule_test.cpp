// The one thread rule of a shared simulation: changed only by a thread holding its world
// lock exclusively, read only by one holding it. With thread checks (the sanitized and
// debug builds) an operation that breaks it ends the process naming the operation.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "boards/BoardRuntime.hpp"
#include "simulation/BodyCommands.hpp"
#include "simulation/Simulation.hpp"

using Velmoradin::Simulation;
using Velmoradin::WorldLock;

namespace {

constexpr const char* ChangedUnlocked = "the simulation is changed by a thread that does not hold its world lock";
constexpr const char* ReadUnlocked = "the simulation is read by a thread that does not hold its world lock";

class SimulationThreadRule : public ::testing::Test {
protected:
    void SetUp() override {
        if (!WorldLock::checked) GTEST_SKIP() << "a build without thread checks checks nothing";
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
};

// Holds `lock` exclusively on a thread of its own until destroyed.
class HolderThread {
public:
    explicit HolderThread(WorldLock& lock)
        : thread([this, &lock] {
              std::unique_lock hold(lock);
              held = true;
              held.notify_all();
              release.wait(false);
          }) {
        held.wait(false);
    }
    ~HolderThread() {
        release = true;
        release.notify_all();
        thread.join();
    }

private:
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread thread;
};

}  // namespace

TEST_F(SimulationThreadRule, TheLockKnowsWhichThreadsHoldIt) {
    WorldLock lock;
    EXPECT_FALSE(lock.heldHere());
    {
        std::shared_lock reading(lock);
        EXPECT_TRUE(lock.heldHere());
        EXPECT_FALSE(lock.heldExclusivelyHere());
        bool seenElsewhere = true;
        std::thread([&] { seenElsewhere = lock.heldHere(); }).join();
        EXPECT_FALSE(seenElsewhere) << "a shared hold is this thread's only";
    }
    EXPECT_FALSE(lock.heldHere());
    HolderThread holder(lock);
    EXPECT_FALSE(lock.heldHere()) << "held exclusively by another thread";
    EXPECT_FALSE(lock.heldExclusivelyHere());
}

// Each kind of operation, from a thread that does not hold the lock while another thread
// does (a step in progress there): the change or the read is refused before it happens.
TEST_F(SimulationThreadRule, OperationsFromAThreadWithoutTheLockEndTheProcess) {
    Simulation sim;
    std::uint32_t id = 0;
    {
        std::unique_lock hold(sim.worldLock());
        sim.share();
        id = sim.spawn();
    }
    HolderThread holder(sim.worldLock());
    EXPECT_DEATH(sim.spawn(), std::string("Simulation::trySpawn: ") + ChangedUnlocked);
    EXPECT_DEATH(sim.destroyEntity(id), std::string("Simulation::destroyEntity: ") + ChangedUnlocked);
    EXPECT_DEATH(sim.update(0.1, 0.0), std::string("Simulation::update: ") + ChangedUnlocked);
    EXPECT_DEATH(sim.solve(0.1), std::string("Simulation::solve: ") + ChangedUnlocked);
    EXPECT_DEATH(sim.getEntity(id), std::string("Simulation::getEntity: ") + ReadUnlocked);
    EXPECT_DEATH(Velmoradin::setLinearVelocity(sim, id, Point(1, 0)), std::string("Simulation::poolEntry: ") + ReadUnlocked);
}

TEST_F(SimulationThreadRule, ASharedHoldReadsButDoesNotChange) {
    Simulation sim;
    sim.share();
    std::uint32_t id = 0;
    {
        std::unique_lock hold(sim.worldLock());
        id = sim.spawn();
        EXPECT_NE(sim.getEntity(id), nullptr);
        sim.update(0.1, 0.0);
    }
    std::shared_lock reading(sim.worldLock());
    EXPECT_NE(sim.getEntity(id), nullptr);
    EXPECT_EQ(sim.activeEntities().size(), 1u);
    EXPECT_DEATH(sim.destroyEntity(id), std::string("Simulation::destroyEntity: ") + ChangedUnlocked);
}

// A simulation that no other thread sees needs no lock; a board's is shared from the start,
// and `runWorldTask` is how a thread outside the board reaches it.
TEST_F(SimulationThreadRule, ABoardsSimulationIsSharedAndReachedThroughItsRuntime) {
    Simulation own;
    EXPECT_NE(own.spawn(), 0u);

    Velmoradin::BoardRuntime board(7);
    const std::uint32_t id = board.runWorldTask([](Simulation& s) { return s.spawn(); });
    EXPECT_TRUE(board.runWorldTask([id](Simulation& s) { return s.isEntityActive(id); }));
    EXPECT_DEATH(board.getSimulation().isEntityActive(id), std::string("Simulation::getEntity: ") + ReadUnlocked);
}
