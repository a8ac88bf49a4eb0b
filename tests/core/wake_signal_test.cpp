#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/WakeSignal.hpp"

using Orvek::WakeSignal;
using namespace std::chrono;

TEST(WakeSignal, ANotifyBeforeTheWaitIsKeptAndConsumedOnce) {
    WakeSignal signal;
    signal.notify();
    signal.notify();  // a second one while the first is pending adds nothing
    const auto far = steady_clock::now() + hours(1);
    signal.waitUntil(far);
    EXPECT_LT(steady_clock::now(), far) << "the pending notify ends the wait at once";

    const auto soon = steady_clock::now() + milliseconds(5);
    signal.waitUntil(soon);
    EXPECT_GE(steady_clock::now(), soon) << "consumed: the next wait runs to its deadline";
}

// Two threads hand a turn back and forth through two signals. A notify lost between a
// waiter's check and its sleep would leave it at its one-hour deadline.
TEST(WakeSignal, NoNotifyIsLostBetweenThreads) {
    WakeSignal toWaiter, toNotifier;
    std::atomic<int> turn{0};
    constexpr int Rounds = 2000;
    std::atomic<bool> timedOut{false};
    std::thread waiter([&] {
        for (int round = 1; round <= Rounds; ++round) {
            while (turn.load() != 2 * round - 1) {
                const auto deadline = steady_clock::now() + hours(1);
                toWaiter.waitUntil(deadline);
                if (steady_clock::now() >= deadline) timedOut = true;
            }
            turn.store(2 * round);
            toNotifier.notify();
        }
    });
    for (int round = 1; round <= Rounds; ++round) {
        turn.store(2 * round - 1);
        toWaiter.notify();
        while (turn.load() != 2 * round) toNotifier.waitUntil(steady_clock::now() + hours(1));
    }
    waiter.join();
    EXPECT_FALSE(timedOut.load());
}
