// The tree's reader thread: order, the thread jobs run on, and closing while a job runs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "assets/BackgroundReads.hpp"

// Queues four jobs and lets the reads object leave scope while the third still runs, so the
// closing brace of the inner block is the step under test. The jobs write their results to locals
// declared outside that block, under one mutex. The checks after it read those locals without
// locking, which is sound only once closing has waited for the queue to finish.
TEST(BackgroundReads, JobsRunInOrderOffTheCallerAndClosingStopsTheRunningOne) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> seen;
    bool running = false;
    bool stoppedSeen = false;
    const auto caller = std::this_thread::get_id();
    {
        Orvek::BackgroundReads reads;
        for (const std::string name : {"first", "second"}) {
            // The name is captured by value because the loop variable is gone by the time the job
            // runs.
            reads.submit([&, name](const std::function<bool()>& closing) {
                std::lock_guard lock(mutex);
                seen.push_back(name + (std::this_thread::get_id() == caller ? " on the caller" : "") +
                               (closing() ? " closing" : ""));
                changed.notify_all();
            });
        }
        // Runs until the reads close, as a read of a huge member would.
        reads.submit([&](const std::function<bool()>& closing) {
            {
                std::lock_guard lock(mutex);
                running = true;
                changed.notify_all();
            }
            while (!closing()) std::this_thread::yield();
            std::lock_guard lock(mutex);
            stoppedSeen = true;
        });
        reads.submit([&](const std::function<bool()>& closing) {
            std::lock_guard lock(mutex);
            seen.push_back(std::string("queued") + (closing() ? " closing" : ""));
        });
        // Declared after reads, so it unlocks before reads closes; a mutex still held then would
        // keep the third job from finishing.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return running; });
    }
    EXPECT_TRUE(stoppedSeen) << "the running job was asked to stop";
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second", "queued closing"}))
        << "jobs run in order on the reader thread; one still queued is told at once that reads close";

    Orvek::BackgroundReads idle;  // never started: nothing to join
}
