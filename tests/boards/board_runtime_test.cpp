// One board's thread on its own: an exception out of a fixed step ends the board as a
// stop does, with the failure in the log and nothing left running.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "boards/BoardHost.hpp"
#include "core/Logger.hpp"

using Velmoradin::BoardHost;
using Velmoradin::BoardRuntime;

namespace {

struct CapturedLog {
    CapturedLog() : previous(Logger::instance) { Logger::instance = std::make_shared<Logger>(); }
    ~CapturedLog() { Logger::instance = previous; }
    std::shared_ptr<Logger> previous;
};

}  // namespace

TEST(BoardRuntime, AStepThatThrowsIsLoggedAndEndsTheBoardCleanly) {
    CapturedLog log;
    BoardHost host;
    BoardRuntime* board = host.createBoard();
    const std::uint32_t entity = board->runWorldTask([](Velmoradin::Simulation& s) {
        s.solveHook = [](double) { throw std::runtime_error("solver gave up"); };
        return s.spawn();
    });
    ASSERT_TRUE(board->start([](BoardRuntime&) { return true; }));

    // The host notices the board stopped on its own and asks it to finish.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (board->isThreadActive() && std::chrono::steady_clock::now() < deadline) {
        host.finishBoardStops();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(board->isThreadActive());
    EXPECT_FALSE(board->isEngineRunning());
    EXPECT_FALSE(board->getScripting().isScriptThreadRunning());
    EXPECT_FALSE(board->runWorldTask([entity](Velmoradin::Simulation& s) { return s.isEntityActive(entity); }))
        << "the simulation was cleaned up";
    EXPECT_TRUE(board->finishStop());

    int failures = 0;
    for (const auto& row : Logger::instance->drainBuffer()) {
        if (row.level != Logger::Error) continue;
        ++failures;
        EXPECT_EQ(row.text, "BoardRuntime 1 terminated with exception: solver gave up");
    }
    EXPECT_EQ(failures, 1);
}
