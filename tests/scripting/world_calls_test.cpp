// Native calls made holding a world lock (the spawns' commits): at once when nothing is
// queued ahead of them, otherwise gathered per script pass and run as one native task.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scripting/WorldCalls.hpp"
#include "simulation/WorldLock.hpp"
#include "support/ScriptHarness.hpp"

using Orvek::Scripting;
using TestSupport::ScriptHarness;
using Result = Scripting::AsyncResult;

namespace {

class WorldCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.modules["main.js"] = "export default function () {}";
        harness.scripting.setNativeTaskLock(&world);
        ASSERT_TRUE(harness.start());
        harness.scripting.setMainThreadWakeCallback([this] { ++wakes; });
    }

    // Reports "<label> ok <value>" or "<label> err <message>" once `promise` settles.
    static void track(Scripting& s, const std::string& label, const qjs::Value& promise) {
        s.getContext().global().set("p", promise);
        s.getContext().eval("p.then(v => report('" + label + " ok ' + v), e => report('" + label + " err ' + e.message))",
                            "<t>");
    }

    std::vector<std::string> reportsFrom(std::size_t first) {
        const auto all = harness.reports();
        return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
    }

    // Runs `body` as a task of its own script pass and waits until that pass has ended,
    // without draining anything: the native thread is this test's thread.
    void runPass(const std::function<void(Scripting&)>& body) {
        std::atomic<bool> done{false}, later{false};
        harness.scripting.enqueueScriptThreadTask(
            [&](Scripting& s) {
                body(s);
                done = true;
            },
            "test.worldCalls", true);
        waitFor(done);
        // A pass takes only the tasks queued when it began: this one runs in a later pass.
        harness.scripting.enqueueScriptThreadTask([&](Scripting&) { later = true; }, "test.passEnded", true);
        waitFor(later);
    }

    static void waitFor(const std::atomic<bool>& flag) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!flag && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(flag);
    }

    void TearDown() override { harness.scripting.setMainThreadWakeCallback({}); }

    Velmoradin::WorldLock world;  // the context's native task lock, outliving it
    ScriptHarness harness;
    std::atomic<int> wakes{0};
};

}  // namespace

// With nothing queued, each call runs on the script thread before it returns, even several
// in one pass, and its promise is already settled.
TEST_F(WorldCallsTest, WithNothingQueuedEachRunsAtOnce) {
    const std::size_t before = harness.reports().size();
    std::vector<std::string> ran;
    std::vector<std::size_t> ranWhenReturned;
    harness.onScript([&](Scripting& s) {
        for (int i = 0; i < 2; ++i) {
            track(s, "call " + std::to_string(i), Orvek::enqueueAsyncWorldTask(s, [this, &ran, i] {
                EXPECT_TRUE(world.heldExclusivelyHere()) << "a call run at once holds the world lock";
                ran.push_back("call " + std::to_string(i));
                return Result::success(std::int32_t{i});
            }));
            ranWhenReturned.push_back(ran.size());
        }
    });
    EXPECT_EQ(ranWhenReturned, (std::vector<std::size_t>{1, 2}));
    ASSERT_TRUE(harness.waitForReports(before + 2));
    EXPECT_EQ(reportsFrom(before), (std::vector<std::string>{"call 0 ok 0", "call 1 ok 1"}));
}

// Behind a queued call, the world calls of one pass reach the native thread as one task
// with one wake when the pass ends; they run in call order, each promise settles on its own
// result (a failure and a throw reject only their own), and in call order.
TEST_F(WorldCallsTest, ThoseOfOnePassQueuedBehindOtherWorkRunAsOneTask) {
    const std::size_t before = harness.reports().size();
    std::vector<std::string> ran;  // the native thread is this one
    wakes = 0;
    runPass([&](Scripting& s) {
        track(s, "lookup", s.enqueueAsyncTask([&] { return ran.push_back("lookup"), Result::success(true); }));
        const std::function<Result()> calls[] = {
            [&] {
                EXPECT_TRUE(world.heldExclusivelyHere()) << "the drain holds the world lock";
                return ran.push_back("call 0"), Result::success(std::int32_t{10});
            },
            [&] { return ran.push_back("call 1"), Result::failure("one failed"); },
            [&]() -> Result { ran.push_back("call 2"); throw std::runtime_error("thrown"); },
            [&] { return ran.push_back("call 3"), Result::success(std::int32_t{13}); },
        };
        for (int i = 0; i < 4; ++i) track(s, "call " + std::to_string(i), Orvek::enqueueAsyncWorldTask(s, calls[i]));
    });
    EXPECT_TRUE(ran.empty()) << "nothing ran before the native thread drained";
    EXPECT_EQ(wakes, 1) << "one wake for the pass";
    EXPECT_EQ(harness.scripting.processMainThreadTasks(), 2u) << "the call ahead, then the pass's world calls";
    EXPECT_EQ(ran, (std::vector<std::string>{"lookup", "call 0", "call 1", "call 2", "call 3"}));
    ASSERT_TRUE(harness.waitForReports(before + 5));
    EXPECT_EQ(reportsFrom(before), (std::vector<std::string>{"lookup ok true", "call 0 ok 10", "call 1 err one failed",
                                                             "call 2 err thrown", "call 3 ok 13"}));
}

// Native work the pass queues after its world calls goes behind them; the world calls of a
// later pass, made before the earlier ones settled, wait behind those too.
TEST_F(WorldCallsTest, LaterWorkAndLaterPassesKeepCallOrder) {
    const std::size_t before = harness.reports().size();
    std::vector<std::string> ran;
    const auto worldCall = [&](Scripting& s, const std::string& label) {
        track(s, label, Orvek::enqueueAsyncWorldTask(s, [&ran, label] { return ran.push_back(label), Result::success(); }));
    };
    runPass([&](Scripting& s) {
        track(s, "lookup", s.enqueueAsyncTask([&] { return ran.push_back("lookup"), Result::success(); }));
        worldCall(s, "a0");
        worldCall(s, "a1");
        track(s, "after", s.enqueueAsyncTask([&] { return ran.push_back("after"), Result::success(); }));
        worldCall(s, "a2");
    });
    runPass([&](Scripting& s) {
        worldCall(s, "b0");
        worldCall(s, "b1");
    });
    EXPECT_EQ(harness.scripting.processMainThreadTasks(), 5u) << "lookup, a0-a1, after, a2, b0-b1";
    EXPECT_EQ(ran, (std::vector<std::string>{"lookup", "a0", "a1", "after", "a2", "b0", "b1"}));
    ASSERT_TRUE(harness.waitForReports(before + 7));
    EXPECT_EQ(reportsFrom(before), (std::vector<std::string>{"lookup ok undefined", "a0 ok undefined", "a1 ok undefined",
                                                             "after ok undefined", "a2 ok undefined", "b0 ok undefined",
                                                             "b1 ok undefined"}));
}
