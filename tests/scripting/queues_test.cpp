// Task queues between threads.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/ScriptHarness.hpp"

using Orvek::Scripting;
using TestSupport::ScriptHarness;

// The first four tasks fail in four ways and the fifth counts up. Tasks run in the order queued,
// so the counter reaching 1 proves that the queue went on past the failures, and the log rows can
// be compared by position.
TEST(TaskQueues, ThrowingScriptTaskIsLoggedAndTheNextOneRuns) {
    ScriptHarness harness;
    harness.modules["main.js"] = "export default function () {}";
    ASSERT_TRUE(harness.start());
    // Drops what the start logged, so that rows[0] below belongs to the first failing task.
    harness.takeLog();
    std::atomic<int> ran{0};
    harness.scripting.enqueueScriptThreadTask([](Scripting&) { throw std::runtime_error("boom"); }, "x");
    // With an empty label the brackets go too: "failed: bare" here, against "failed [x]: boom" for
    // the task before.
    harness.scripting.enqueueScriptThreadTask([](Scripting&) { throw std::runtime_error("bare"); }, "");
    // A thrown int has no what(), so the logged line ends after the label.
    harness.scripting.enqueueScriptThreadTask([](Scripting&) { throw 3; }, "odd");
    harness.scripting.enqueueScriptThreadTask([](Scripting& s) { s.getContext().eval("null.f()", "<t>"); }, "js");
    harness.scripting.enqueueScriptThreadTask([&](Scripting&) { ++ran; }, "next");
    ASSERT_TRUE(harness.pumpUntil([&] { return ran == 1; }));
    const auto rows = harness.takeLog();
    // At least four rather than exactly four, because a script exception may log its stack as a
    // further row. The assertion stops the test before the indexing below could run past the end.
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[0].text, "Script thread task failed [x]: boom");
    EXPECT_EQ(rows[1].text, "Script thread task failed: bare");
    EXPECT_EQ(rows[2].text, "Script thread task failed [odd]");
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "begins with TypeError".
    EXPECT_EQ(rows[3].text.rfind("TypeError", 0), 0u) << "a script exception is printed as such";
}

// The last argument decides what happens when the caller is already on the script thread: false
// runs the task at once, inside the enqueue call, and true puts it in the queue. Hence "inline"
// lands before "after", and "forced" comes once the enclosing task has returned, although it was
// enqueued first.
TEST(TaskQueues, InlineAndForcedTasksOnTheScriptThread) {
    ScriptHarness harness;
    harness.modules["main.js"] = "export default function () {}";
    ASSERT_TRUE(harness.start());
    std::vector<std::string> order;
    harness.onScript([&](Scripting& s) {
        s.enqueueScriptThreadTask([&](Scripting&) { order.push_back("forced"); }, "f", true);
        s.enqueueScriptThreadTask([&](Scripting&) { order.push_back("inline"); }, "i", false);
        order.push_back("after");
    });
    // An empty task queued behind the forced one: once it has run, "forced" is in the list and the
    // comparison can be made.
    harness.onScript([](Scripting&) {});
    EXPECT_EQ(order, (std::vector<std::string>{"inline", "after", "forced"}));
}

// A pass takes the tasks present when it begins: a task that queues another (or a thread
// that queues faster than the script runs) must not keep one pass going. Once a stop is
// asked, queued and new calls of script callbacks are dropped; other tasks still run.
TEST(TaskQueues, AScriptPassRunsWhatItFoundAndAStopDropsCallbacks) {
    Scripting scripting;  // no script thread: the test drains the queue itself
    int requeued = 0;
    std::function<void(Scripting&)> again = [&](Scripting& s) {
        // The force flag keeps the task from running inside itself. The cap of 100 ends the chain
        // if a pass did take in new tasks, so the test would fail on a count instead of hanging.
        if (++requeued < 100) s.enqueueScriptThreadTask(again, "again", true);
    };
    scripting.enqueueScriptThreadTask(again, "again");
    scripting.enqueueScriptThreadTask([](Scripting&) {}, "second");
    // The two are "again" and "second"; the copy that "again" queued while running is left behind.
    EXPECT_EQ(scripting.processScriptThreadTasks(), 2u) << "a task queued during the pass waits for the next one";
    EXPECT_EQ(requeued, 1);
    // The second pass finds just the requeued "again", which queues itself once more. One copy is
    // therefore still in the queue during the stop checks below, and the counts there leave it
    // out.
    EXPECT_EQ(scripting.processScriptThreadTasks(), 1u);

    int calls = 0, plain = 0;
    // One callback is queued on each side of the stop: the first was accepted and has to be
    // dropped while it waits, the second comes when the stop is already known.
    scripting.enqueueScriptCallbackTask([&](Scripting&) { ++calls; }, "queued before the stop");
    scripting.requestScriptInterrupt();
    scripting.enqueueScriptCallbackTask([&](Scripting&) { ++calls; }, "queued after the stop");
    scripting.enqueueScriptThreadTask([&](Scripting&) { ++plain; }, "plain");
    scripting.processScriptThreadTasks();
    EXPECT_EQ(calls, 0) << "callbacks of a stopping context are dropped, not run";
    EXPECT_EQ(plain, 1) << "other tasks still run";
}

// The first argument of a drain caps the number of tasks, with 0 for no cap; the second points to
// a time budget, with null for no budget. The return value is the number of tasks started. The
// steps share one queue, so what one drain leaves behind is counted by a later one.
TEST(TaskQueues, NativeDrainLimitsBudgetsAndOwnership) {
    Scripting scripting;  // the test thread is its main and native thread
    int ran = 0;
    for (int i = 0; i < 5; ++i) scripting.enqueueMainThreadTask([&] { ++ran; });
    // Three of the five tasks run; the other two stay for the drains below.
    EXPECT_EQ(scripting.processMainThreadTasks(3, nullptr), 3u);
    EXPECT_EQ(ran, 3);

    // The cap is 0 in the next call, so the spent budget alone is what holds the two tasks back.
    std::chrono::nanoseconds budget{0};
    EXPECT_EQ(scripting.processMainThreadTasks(0, &budget), 0u) << "an empty budget starts nothing";
    EXPECT_EQ(scripting.processMainThreadTasks(0, nullptr), 2u);

    // The budget is looked at between tasks and reduced by the time they took. A 5 ms sleep
    // against 2 ms leaves roughly -3 ms, so the sleeping task counts as run and the one behind it
    // does not start.
    budget = std::chrono::milliseconds(2);
    scripting.enqueueMainThreadTask([] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); });
    scripting.enqueueMainThreadTask([&] { ++ran; });
    EXPECT_EQ(scripting.processMainThreadTasks(0, &budget), 1u);
    EXPECT_LT(budget.count(), 0) << "a long task runs to its end and overdraws the budget";
    EXPECT_EQ(ran, 5) << "the task after the overdraft waits";
    // Together with the task left by the overdraft this makes two in the queue, the number the
    // last line of the test expects.
    scripting.enqueueMainThreadTask([&] { ++ran; });

    // Tasks queued while draining wait for the next call.
    scripting.enqueueMainThreadPostSyncTask([&] { scripting.enqueueMainThreadPostSyncTask([&] { ran += 100; }); });
    EXPECT_EQ(scripting.processMainThreadPostSyncTasks(0, nullptr), 1u);
    // The first call ran the outer task, which just queued the inner one; this call runs the inner
    // one and takes ran from 5 to 105.
    EXPECT_EQ(scripting.processMainThreadPostSyncTasks(0, nullptr), 1u);
    EXPECT_EQ(ran, 105);

    std::string error;
    // The thread is joined in the same statement, so error and the queue are used by one thread at
    // a time and need no lock. Each call has its own try block, since a throw from the first would
    // otherwise skip the other two.
    std::thread([&] {
        try {
            scripting.processMainThreadTasks(0, nullptr);
        } catch (const std::logic_error& e) {
            error = e.what();
        }
        try {
            scripting.processProcessThreadTasks(0, nullptr);
        } catch (const std::logic_error& e) {
            error += std::string("|") + e.what();
        }
        try {
            scripting.closeProcessThreadTasks();
        } catch (const std::logic_error& e) {
            error += std::string("|") + e.what();
        }
    }).join();
    // The texts are joined with a bar, so a call that did not throw would show as a missing part.
    EXPECT_EQ(error,
              "Native queue drained outside its owning thread|Presentation queue drained outside the process thread|"
              "Presentation queue closed outside the process thread");
    EXPECT_EQ(scripting.processMainThreadTasks(0, nullptr), 2u) << "the failed drain left the queue as it was";
}

// A task may drain its own queue again (a stop pumping the host's queue): that drain
// carries on with the tasks taken before it, then those queued since, and the outer drain
// runs none of them twice. What a budget or a limit leaves keeps its place in the queue.
TEST(TaskQueues, ANestedDrainCarriesOnInOrder) {
    // The outer drain takes tasks 1, 2 and 3. Task 1 queues 4 and drains again, which runs 2, 3
    // and 4 and returns 3. Back in the outer drain nothing is left, so it counts task 1 alone and
    // returns 1.
    Scripting scripting;
    std::vector<int> order;
    scripting.enqueueMainThreadTask([&] {
        order.push_back(1);
        scripting.enqueueMainThreadTask([&] { order.push_back(4); });
        EXPECT_EQ(scripting.processMainThreadTasks(0, nullptr), 3u);
    });
    scripting.enqueueMainThreadTask([&] { order.push_back(2); });
    scripting.enqueueMainThreadTask([&] { order.push_back(3); });
    EXPECT_EQ(scripting.processMainThreadTasks(0, nullptr), 1u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));

    std::chrono::nanoseconds budget{0};
    // i is captured by value because the loop variable is gone by the time the tasks run.
    for (int i = 5; i < 8; ++i) scripting.enqueueMainThreadTask([&, i] { order.push_back(i); });
    // The empty budget leaves 5, 6 and 7 where they were, so 8 is queued behind them. The cap of 2
    // then runs 5 and 6, and the last drain runs 7 and 8.
    EXPECT_EQ(scripting.processMainThreadTasks(0, &budget), 0u);
    scripting.enqueueMainThreadTask([&] { order.push_back(8); });
    EXPECT_EQ(scripting.processMainThreadTasks(2, nullptr), 2u);
    EXPECT_EQ(scripting.processMainThreadTasks(0, nullptr), 2u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// Closing runs the cancel callable of the tasks still waiting, oldest first, and none of their run
// callables. The third task was given no cancel callable and is dropped without a trace in events.
TEST(TaskQueues, ClosingThePresentationQueueCancelsInOrder) {
    Scripting scripting;
    std::vector<std::string> events;
    scripting.enqueueProcessThreadTask([&] { events.push_back("run1"); }, [&] { events.push_back("cancel1"); });
    scripting.enqueueProcessThreadTask([&] { events.push_back("run2"); }, [&] { events.push_back("cancel2"); });
    scripting.enqueueProcessThreadTask([&] { events.push_back("run3"); });
    scripting.closeProcessThreadTasks();
    // The second close finds the queue empty, so no cancel callable runs twice.
    scripting.closeProcessThreadTasks();
    EXPECT_EQ(events, (std::vector<std::string>{"cancel1", "cancel2"}));
    // While the queue is closed, enqueue answers false, which tells the caller that the task was
    // not taken.
    EXPECT_FALSE(scripting.enqueueProcessThreadTask([&] { events.push_back("late"); }, [&] { events.push_back("x"); }));
    scripting.openProcessThreadTasks();
    EXPECT_EQ(scripting.processProcessThreadTasks(0, nullptr), 0u) << "opening brings nothing back";
    EXPECT_TRUE(scripting.enqueueProcessThreadTask([&] { events.push_back("run4"); }, [&] { events.push_back("no"); }));
    EXPECT_EQ(scripting.processProcessThreadTasks(0, nullptr), 1u);
    EXPECT_EQ(events.back(), "run4");
}

TEST(TaskQueues, ThrowingQueuedCallablesAreLoggedNotFatal) {
    auto previous = Logger::instance;
    // A logger of the test's own collects the rows, so the exact count below is not disturbed by
    // what other tests logged.
    Logger::instance = std::make_shared<Logger>();
    Scripting scripting;
    int ran = 0;
    scripting.enqueueMainThreadTask([] { throw std::runtime_error("main boom"); });
    scripting.enqueueMainThreadTask([&] { ++ran; });
    scripting.enqueueMainThreadPostSyncTask([] { throw 7; });
    scripting.enqueueMainThreadPostSyncTask([&] { ++ran; });
    scripting.enqueueProcessThreadTask([] { throw std::runtime_error("present boom"); });
    scripting.enqueueProcessThreadTask([&] { ++ran; });
    // A task that throws still counts as run: one failed and one good task make 2 in each of the
    // three queues, and the three good ones bring ran to 3.
    EXPECT_EQ(scripting.processMainThreadTasks(0, nullptr), 2u);
    EXPECT_EQ(scripting.processMainThreadPostSyncTasks(0, nullptr), 2u);
    EXPECT_EQ(scripting.processProcessThreadTasks(0, nullptr), 2u);
    EXPECT_EQ(ran, 3);
    const auto rows = Logger::instance->drainBuffer();
    // Put back before the assertions: a failed ASSERT returns from the test at once and would
    // leave the replacement logger in place for the tests that follow.
    Logger::instance = previous;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text, "Native task failed: main boom");
    EXPECT_EQ(rows[1].text, "Native task failed");
    EXPECT_EQ(rows[2].text, "Presentation task failed: present boom");
}

// Calls that a script pass queues for the native thread wake it when the pass ends, and
// every DeferredWakeBatch calls meanwhile: a burst costs a few wakes, not one per call,
// and none is lost.
TEST(TaskQueues, CallsQueuedInAScriptPassWakeTheNativeThreadOncePerBatch) {
    ScriptHarness harness;
    harness.modules["main.js"] = "export default function () {}";
    ASSERT_TRUE(harness.start());
    std::atomic<int> wakes{0};
    harness.scripting.setMainThreadWakeCallback([&] { ++wakes; });
    // Two full batches and two calls over. With a batch of B calls, wakes come at call B and call
    // 2B, and the two left over owe a third wake at the end of the pass.
    constexpr int Calls = 2 * Scripting::DeferredWakeBatch + 2;
    // -1 cannot be a count of wakes, so a value that was not recorded differs from a recorded 0.
    std::atomic<int> wakesAfterFirst{-1}, wakesInPass{-1};
    std::atomic<bool> queued{false};
    // Queued without pumping, so that no drain empties the queue during the pass.
    harness.scripting.enqueueScriptThreadTask(
        [&](Scripting& s) {
            for (int i = 0; i < Calls; ++i) {
                // p is overwritten in each round, but the handler is attached to that round's
                // promise before the next one replaces it. i is captured by value because the task
                // outlives the round.
                s.getContext().global().set("p", s.enqueueAsyncTask([i] { return Scripting::AsyncResult::success(i); }));
                s.getContext().eval("p.then(v => { globalThis.last = v; })", "<t>");
                if (i == 0) wakesAfterFirst = wakes.load();
            }
            wakesInPass = wakes.load();
            queued = true;
        },
        "test.burst", true);
    while (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(wakesAfterFirst, 0) << "the first call's wake waits for the end of the pass";
    EXPECT_EQ(wakesInPass, 2) << "one wake per full batch during the pass";
    // queued is set inside the task, before its pass has ended, so the third wake may come a
    // little later. The wait is bounded so that a lost wake fails the check instead of hanging the
    // test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (wakes < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(wakes, 3) << "the end of the pass gives the wake it owed";
    // The last value is Calls - 1, so the burst has been answered down to its final call, the one
    // covered by the wake at the end of the pass.
    ASSERT_TRUE(harness.pumpUntil([&] { return harness.eval("globalThis.last") == std::to_string(Calls - 1); }));
    // The callback holds a reference to wakes, which is declared after harness and so destroyed
    // before it. Clearing the callback keeps the harness's shutdown from counting on a dead
    // variable.
    harness.scripting.setMainThreadWakeCallback({});
}
