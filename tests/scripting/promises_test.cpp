// Native tasks and the promises they settle, seen from script.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "support/ScriptHarness.hpp"

using Orvek::Scripting;
using TestSupport::ScriptHarness;
using Result = Scripting::AsyncResult;

class PromiseTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness.modules["main.js"] = "export default function () {}";
        ASSERT_TRUE(harness.start());
    }

    // Starts `make` on the script thread with a promise it returns, then reports how it settled.
    std::string settle(const std::function<qjs::Value(Scripting&)>& make) {
        const std::size_t before = harness.reports().size();
        harness.onScript([&](Scripting& s) {
            s.getContext().global().set("p", make(s));
            s.getContext().eval(
                "p.then(v => report('ok ' + (Array.isArray(v) ? 'array ' + JSON.stringify(v) : typeof v + ' ' + "
                "(typeof v === 'string' ? v.length + ':' + JSON.stringify(v) : String(v)))),"
                "     e => report('err ' + (e instanceof Error ? 'Error ' : '') + e.message))",
                "<t>");
        });
        if (!harness.waitForReports(before + 1)) return "(not settled)";
        return harness.reports()[before];
    }

    static std::function<qjs::Value(Scripting&)> onMain(Result result) {
        return [result](Scripting& s) { return s.enqueueAsyncTask([result] { return result; }); };
    }

    ScriptHarness harness;
};

TEST_F(PromiseTest, EveryValueKindResolves) {
    const struct {
        Result result;
        const char* expected;
    } cases[] = {
        {Result::success(), "ok undefined undefined"},
        {Result::success(true), "ok boolean true"},
        {Result::success(std::int32_t{-5}), "ok number -5"},
        {Result::success(std::uint32_t{3000000000u}), "ok number 3000000000"},
        {Result::success(std::int64_t{-9000000000}), "ok number -9000000000"},
        {Result::success(std::uint64_t{5}), "ok number 5"},
        {Result::success(std::uint64_t{1} << 63), "ok number 9223372036854776000"},
        {Result::success(2.5), "ok number 2.5"},
        {Result::success(std::string("a\0b", 3)), "ok string 3:\"a\\u0000b\""},
        {Result::success(std::vector<std::string>{"x", "yz"}), "ok array [\"x\",\"yz\"]"},
        {Result::success(std::vector<std::uint8_t>{1, 2, 255}), "ok array [1,2,255]"},
        {Result::failure(""), "err Error Async operation failed"},
        {Result::failure("nope"), "err Error nope"},
    };
    for (const auto& c : cases) EXPECT_EQ(settle(onMain(c.result)), c.expected);
}

TEST_F(PromiseTest, FailuresOfTasksAndConverters) {
    EXPECT_EQ(settle([](Scripting& s) { return s.enqueueAsyncTask([]() -> Result { throw std::runtime_error("boom"); }); }),
              "err Error boom");
    EXPECT_EQ(settle([](Scripting& s) { return s.enqueueAsyncTask([]() -> Result { throw 1; }); }),
              "err Error Native exception");
    EXPECT_EQ(settle([](Scripting& s) { return s.enqueueAsyncProcessTask([]() -> Result { throw 1; }); }),
              "err Error Native presentation exception");
    EXPECT_EQ(settle([](Scripting& s) {
                  return s.enqueueAsyncTask([] { return Result::success(1); },
                                            [](Scripting&, const Result&) -> qjs::Value { throw 1; });
              }),
              "err Error Async conversion failed");
    EXPECT_EQ(settle([](Scripting& s) {
                  return s.enqueueAsyncTaskPostSync([] { return Result::success(std::int32_t{20}); },
                                                    [](Scripting& sc, const Result& r) {
                                                        return sc.getContext().newValue(std::get<std::int32_t>(r.value) + 1);
                                                    });
              }),
              "ok number 21");
    EXPECT_EQ(harness.eval("typeof new Error('x').promiseCreationStack"), "undefined");
}

TEST_F(PromiseTest, AResultTheEngineCannotMakeRejectsOnlyItsPromise) {
    // A memory limit a little above what the engine holds makes a few-MiB text fail in
    // the engine just as a text past its length limit does, without a GiB of test data.
    const std::string big(8u << 20, 'x');
    std::int64_t unlimited = 0;
    const auto limited = [&unlimited](Result result) {
        return [result, &unlimited](Scripting& s) {
            JSMemoryUsage usage{};
            JS_ComputeMemoryUsage(JS_GetRuntime(s.getJSContext()), &usage);
            unlimited = usage.malloc_limit;
            JS_SetMemoryLimit(JS_GetRuntime(s.getJSContext()), static_cast<std::size_t>(usage.malloc_size) + (2u << 20));
            return s.enqueueAsyncTask([result] { return result; });
        };
    };
    const Result cases[] = {Result::success(big), Result::success(std::vector<std::string>{"a", big}),
                            Result::failure(big)};
    for (const auto& result : cases) {
        EXPECT_EQ(settle(limited(result)), "err Error out of memory") << "the engine's own error rejects the promise";
        harness.onScript([&](Scripting& s) {
            JS_SetMemoryLimit(JS_GetRuntime(s.getJSContext()), static_cast<std::size_t>(unlimited));
        });
        EXPECT_EQ(settle(onMain(Result::success(std::int32_t{7}))), "ok number 7") << "the script thread keeps running";
    }
}

TEST_F(PromiseTest, CorrelationIdChecksThrowIntoTheScript) {
    harness.onScript([](Scripting& s) {
        const auto attempt = [&](std::uint64_t id, Scripting::AsyncTask task) {
            try {
                s.enqueueAsyncFor(id, std::move(task));
                return std::string("queued");
            } catch (const qjs::exception&) {
                return s.getContext().takeException().toString();
            }
        };
        EXPECT_EQ(attempt(0, {}), "TypeError: enqueueAsyncFor requires a callable");
        EXPECT_EQ(attempt(0, [] { return Result::success(); }), "TypeError: enqueueAsyncFor requires a correlation id");
    });
}

TEST_F(PromiseTest, ClosedPresentationQueueRejectsInOrder) {
    const std::size_t before = harness.reports().size();
    // Queued without pumping, so the presentation tasks are still waiting when the queue closes.
    std::atomic<bool> queued{false};
    harness.scripting.enqueueScriptThreadTask([&](Scripting& s) {
        for (int i = 0; i < 3; ++i) {
            s.getContext().global().set("p", s.enqueueAsyncProcessTask([] { return Result::success(); }));
            s.getContext().eval(("p.catch(e => report('" + std::to_string(i) + " ' + e.message))").c_str(), "<t>");
        }
        queued = true;
    }, "test.queue", true);
    while (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    harness.scripting.closeProcessThreadTasks();  // cancels the three queued tasks
    ASSERT_TRUE(harness.waitForReports(before + 3));
    const auto reports = harness.reports();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[before + i], std::to_string(i) + " Presentation request cancelled: runtime is closing");
    }
    EXPECT_EQ(settle([](Scripting& s) { return s.enqueueAsyncProcessTask([] { return Result::success(); }); }),
              "err Error Presentation request rejected: runtime is closing");
    EXPECT_EQ(settle(onMain(Result::success())), "err Error Native request rejected: runtime is closing");
    harness.scripting.openProcessThreadTasks();
}

TEST_F(PromiseTest, ResourceStagesStopAtTheFirstFailure) {
    int stage2Runs = 0, stage3Runs = 0;
    EXPECT_EQ(settle([&](Scripting& s) {
                  return s.enqueueAsyncResourceTask([] { return Result::failure("stage one"); },
                                                    [&] { ++stage2Runs; return Result::success(); },
                                                    [&] { ++stage3Runs; return Result::success(); });
              }),
              "err Error stage one");
    EXPECT_EQ(settle([&](Scripting& s) {
                  return s.enqueueAsyncResourceTask([] { return Result::success(); },
                                                    [&] { ++stage2Runs; return Result::failure("stage two"); },
                                                    [&] { ++stage3Runs; return Result::success(); });
              }),
              "err Error stage two");
    EXPECT_EQ(stage2Runs, 1);
    EXPECT_EQ(stage3Runs, 0);
    EXPECT_EQ(settle([&](Scripting& s) {
                  return s.enqueueAsyncResourceTask([] { return Result::success(); }, [] { return Result::success(); },
                                                    [] { return Result::success(std::string("made")); });
              }),
              "ok string 4:\"made\"");
}

// What a call keeps for its stages (their shared state, used by address) outlives every
// stage and goes once the promise is settled, on the script thread that made it.
TEST_F(PromiseTest, AResourceCallKeepsWhatItsStagesShare) {
    struct Shared {
        std::string steps;
        std::thread::id* freedOn = nullptr;
        ~Shared() { *freedOn = std::this_thread::get_id(); }
    };
    std::thread::id scriptThread, freedOn;
    EXPECT_EQ(settle([&](Scripting& s) {
                  scriptThread = std::this_thread::get_id();
                  auto shared = std::make_shared<Shared>();
                  shared->freedOn = &freedOn;
                  Shared* state = shared.get();
                  return s.enqueueAsyncResourceTask([state] { state->steps += '1'; return Result::success(); },
                                                    [state] { state->steps += '2'; return Result::success(); },
                                                    [state] { state->steps += '3'; return Result::success(state->steps); },
                                                    {}, std::move(shared));
              }),
              "ok string 3:\"123\"");
    harness.onScript([](Scripting&) {});
    EXPECT_EQ(freedOn, scriptThread) << "the shared state is let go where it was made, once settled";
}

// With nothing to load, the commit follows the prepare step on the native thread: only
// the main queue is drained here, so a stage left for the process thread would never run.
TEST_F(PromiseTest, AResourceTaskWithNothingToLoadStaysOffTheProcessThread) {
    const std::size_t before = harness.reports().size();
    harness.scripting.enqueueScriptThreadTask(
        [](Scripting& s) {
            s.getContext().global().set("p", s.enqueueAsyncResourceTask([] { return Result::success(); }, {}, [] {
                return Result::success(std::string("made"));
            }));
            s.getContext().eval("p.then(v => report('ok ' + v), e => report('err ' + e.message))", "<t>");
        },
        "test.queue", true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (harness.reports().size() == before && std::chrono::steady_clock::now() < deadline) {
        harness.scripting.processMainThreadTasks();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(harness.reports().size(), before + 1) << "settled without a process-thread pass";
    EXPECT_EQ(harness.reports()[before], "ok made");
    EXPECT_EQ(harness.scripting.processProcessThreadTasks(), 0u);

    harness.scripting.closeProcessThreadTasks();
    EXPECT_EQ(settle([](Scripting& s) {
                  return s.enqueueAsyncResourceTask([] { return Result::success(); }, {}, [] { return Result::success(); });
              }),
              "err Error Resource request cancelled: runtime is closing");
    harness.scripting.openProcessThreadTasks();
}

TEST_F(PromiseTest, OneShotCompletionDeliversOnce) {
    std::function<void(Result)> done;
    harness.onScript([&](Scripting& s) {
        std::uint64_t id = 0;
        s.getContext().global().set("p", s.createPendingPromise(&id));
        s.getContext().eval("p.then(v => report('once ' + v))", "<t>");
        done = s.promiseCompletion(id, nullptr);
    });
    done(Result::success(std::int32_t{1}));
    done(Result::success(std::int32_t{2}));
    ASSERT_TRUE(harness.waitForReports(1));
    harness.pump();
    harness.pump();
    EXPECT_EQ(harness.reports(), (std::vector<std::string>{"once 1"}));
    harness.stop();
    done(Result::success(std::int32_t{3}));  // after clearState: dropped
}

// The stack a rejection carries is the text of the script capture
// "(()=>{ const e = new Error('Promise created here'); ... })()" run as "<orvek-promise>"
// at the same call: its two frames on top, then every frame of the caller. Each site
// calls `probe` from one place, so the three texts come from the very same frames.
TEST_F(PromiseTest, CreationStackIsTheScriptCaptureText) {
    constexpr const char* CaptureScript =
        "(()=>{ const e = new Error('Promise created here'); return (e && e.stack) ? String(e.stack) : ''; })()";
    constexpr const char* CaptureFrames =
        "    at <anonymous> (<orvek-promise>:1:27)\n    at <eval> (<orvek-promise>:1:101)\n";
    harness.onScript([&](Scripting& s) {
        s.getContext().global().set("probe", s.getContext().newFunction("probe", [&s, CaptureScript](std::string mode) {
            if (mode == "script") return s.getContext().eval(CaptureScript, "<orvek-promise>");
            if (mode == "native") return s.getContext().newValue(s.capturePromiseCreationStack());
            return s.enqueueAsyncTask([] { return Result::failure("no"); });
        }));
        EXPECT_EQ(s.capturePromiseCreationStack(), CaptureFrames) << "with no script frames, only the capture's own";
    });
    const struct {
        const char* name;
        const char* declarations;
        const char* site;  // a function of the mode that calls probe once
    } cases[] = {
        {"function", "function plain(m) { return probe(m); }", "plain"},
        {"nested", "function outer(m) { return inner(m); } function inner(m) { return probe(m); }", "outer"},
        {"constructor", "class K { constructor(m) { this.v = probe(m); } }", "(m) => new K(m).v"},
        {"through a native", "", "(m) => [m].map(function each(x) { return probe(x); })[0]"},
        {"deep", "function deep(n, m) { return n ? deep(n - 1, m) : probe(m); }", "(m) => deep(80, m)"},
        {"after await", "async function later(m) { await 0; return probe(m); }", "later"},
        {"promise job", "", "(m) => Promise.resolve(m).then(function job(x) { return probe(x); })"},
        {"unicode name", "const o = { ['\\u00e9t\\u00e9\\ud800']: (m) => probe(m) };", "o['\\u00e9t\\u00e9\\ud800']"},
    };
    for (const auto& c : cases) {
        const std::size_t before = harness.reports().size();
        // One call expression for the three modes, each after an await, so the frames match.
        harness.eval(std::string("(async (site) => {"
                                 "  await null;"
                                 "  const texts = [];"
                                 "  for (const mode of ['script', 'native', 'reject']) {"
                                 "    try { texts.push(await site(mode)); } catch (e) { texts.push(e.promiseCreationStack); }"
                                 "  }"
                                 "  const frames = texts[0].split('\\n').length - 1;"
                                 "  report(texts[0] === texts[1] && texts[1] === texts[2] && frames > 2"
                                 "    ? 'same' : JSON.stringify(texts));"
                                 "})((() => { ") +
                     c.declarations + " return " + c.site + "; })())");
        ASSERT_TRUE(harness.waitForReports(before + 1)) << c.name;
        EXPECT_EQ(harness.reports()[before], "same") << c.name;
    }
}

// A pending promise holds the functions of its creation frames and lets them go when it
// settles, resolved or rejected: a function that only those frames still reach is then
// freed. Each site is a closure made for one call; the deep one keeps its frames out of line.
TEST_F(PromiseTest, CreationFramesAreLetGoWhenThePromiseSettles) {
    std::vector<std::uint64_t> ids;  // script thread only
    harness.onScript([&](Scripting& s) {
        s.getContext().global().set("pending", s.getContext().newFunction("pending", [&s, &ids] {
            std::uint64_t id = 0;
            qjs::Value promise = s.createPendingPromise(&id);
            ids.push_back(id);
            return promise;
        }));
    });
    harness.eval(
        "globalThis.sites = [1, 2, 40].map((depth) => {"
        "  const site = (n) => n > 1 ? site(n - 1) : pending().catch(() => {});"
        "  site(depth);"
        "  return new WeakRef(site);"
        "});"
        "globalThis.alive = () => sites.map((r) => r.deref() !== undefined).join(' ');");
    const auto aliveAfterCollecting = [&] {
        harness.onScript([](Scripting& s) { JS_RunGC(JS_GetRuntime(s.getJSContext())); });
        return harness.eval("alive()");
    };
    ASSERT_EQ(aliveAfterCollecting(), "true true true") << "pending: the frames hold their functions";
    harness.onScript([&](Scripting& s) {
        ASSERT_EQ(ids.size(), 3u);
        s.resolvePendingPromise(ids[0], s.getContext().undefined());
        s.rejectPendingPromise(ids[1], s.asyncErrorToJs(Result::failure("no")));
    });
    EXPECT_EQ(aliveAfterCollecting(), "false false true");
    harness.onScript([&](Scripting& s) { s.rejectPendingPromise(ids[2], s.asyncErrorToJs(Result::failure("no"))); });
    EXPECT_EQ(aliveAfterCollecting(), "false false false");
}

// Promises still pending when the context is torn down let their frames go with it: the
// engine refuses to free a runtime that any object outlives, and the leak check sees the rest.
TEST_F(PromiseTest, PendingPromisesTornDownWithTheContextLeaveNoFrameBehind) {
    harness.onScript([](Scripting& s) {
        s.getContext().global().set("pending", s.getContext().newFunction("pending", [&s] {
            return s.createPendingPromise();
        }));
    });
    harness.eval(
        "globalThis.kept = [1, 3, 40].map((depth) => {"
        "  const site = { depth, call: (n) => n > 1 ? site.call(n - 1) : pending() };"
        "  return site.call(depth);"
        "});");
    EXPECT_EQ(harness.scripting.pendingPromiseCount(), 3u);
    harness.stop();
    EXPECT_EQ(harness.scripting.pendingPromiseCount(), 0u);
}

TEST_F(PromiseTest, NativeCallsKeepTheirPlaceAmongQueuedTasks) {
    const std::size_t before = harness.reports().size();
    std::vector<std::string> ran;  // touched on this thread only, by the drains below
    std::atomic<bool> queued{false};
    // Queued without pumping, so the drains below see the whole queue.
    harness.scripting.enqueueScriptThreadTask([&](Scripting& s) {
        const auto call = [&](bool postSync, const char* name) {
            const auto task = [&ran, name] {
                ran.push_back(name);
                return Result::success(std::string(name));
            };
            s.getContext().global().set("p", postSync ? s.enqueueAsyncTaskPostSync(task) : s.enqueueAsyncTask(task));
            s.getContext().eval("p.then(v => report('settled ' + v))", "<t>");
        };
        s.enqueueMainThreadTask([&] { ran.push_back("task 1"); });
        call(false, "call 1");
        s.enqueueMainThreadPostSyncTask([&] { ran.push_back("post task"); });
        call(true, "post call");
        s.enqueueMainThreadTask([&] { ran.push_back("task 2"); });
        call(false, "call 2");
        queued = true;
    }, "test.queue", true);
    while (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(harness.scripting.processMainThreadTasks(2, nullptr), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"task 1", "call 1"}));
    EXPECT_EQ(harness.scripting.processMainThreadTasks(0, nullptr), 2u);
    EXPECT_EQ(harness.scripting.processMainThreadPostSyncTasks(0, nullptr), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"task 1", "call 1", "task 2", "call 2", "post task", "post call"}));
    ASSERT_TRUE(harness.waitForReports(before + 3));
    const auto reports = harness.reports();
    EXPECT_EQ(std::vector<std::string>(reports.begin() + static_cast<std::ptrdiff_t>(before), reports.end()),
              (std::vector<std::string>{"settled call 1", "settled call 2", "settled post call"}));
}

// What one script pass queues for the process thread reaches it as one task with one
// wake, when the pass ends: the calls and the plain tasks among them run in call order,
// and each call's promise settles on its own result, in that order.
TEST_F(PromiseTest, ProcessWorkOfOnePassArrivesAsOneTask) {
    std::atomic<int> wakes{0};
    harness.scripting.setMainThreadWakeCallback([&] { ++wakes; });
    const std::size_t before = harness.reports().size();
    std::vector<std::string> ran;  // the process thread is this one
    std::atomic<int> wakesInPass{-1};
    std::atomic<bool> queued{false};
    harness.scripting.enqueueScriptThreadTask([&](Scripting& s) {
        const std::function<Result()> tasks[] = {
            [&] { return ran.push_back("call 0"), Result::success(std::int32_t{0}); },
            [&] { return ran.push_back("call 1"), Result::failure("one failed"); },
            [&]() -> Result { ran.push_back("call 2"); throw 2; },
            [&] { return ran.push_back("call 3"), Result::success(std::int32_t{3}); },
        };
        for (int i = 0; i < 4; ++i) {
            if (i == 2) s.enqueueProcessThreadTask([&] { ran.push_back("plain"); });
            s.getContext().global().set("p", s.enqueueAsyncProcessTask(tasks[i]));
            s.getContext().eval("p.then(v => report('ok ' + v), e => report('err ' + e.message))", "<t>");
        }
        wakesInPass = wakes.load();
        queued = true;
    }, "test.burst", true);
    while (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(wakesInPass, 0) << "nothing reaches the process thread before the pass ends";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (wakes == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(harness.scripting.processProcessThreadTasks(), 1u) << "the whole pass is one task";
    EXPECT_EQ(wakes, 1) << "and one wake";
    EXPECT_EQ(ran, (std::vector<std::string>{"call 0", "call 1", "plain", "call 2", "call 3"}));
    ASSERT_TRUE(harness.waitForReports(before + 4));
    const auto reports = harness.reports();
    EXPECT_EQ(std::vector<std::string>(reports.begin() + static_cast<std::ptrdiff_t>(before), reports.end()),
              (std::vector<std::string>{"ok 0", "err one failed", "err Native presentation exception", "ok 3"}));
    harness.scripting.setMainThreadWakeCallback({});
}

// Process work a pass queued before a resource call goes ahead of that call's process
// stage, even when the native thread takes the call while the pass still runs; work
// queued after the call follows when the pass ends.
TEST_F(PromiseTest, ProcessWorkKeepsItsPlaceAroundAResourceCall) {
    const std::size_t before = harness.reports().size();
    std::vector<std::string> ran;  // the native and process thread is this one
    // `drained`: the drain that ran stage 1 has ended, and with it handed stage 2 on.
    std::atomic<bool> prepared{false}, drained{false}, queued{false};
    harness.scripting.enqueueScriptThreadTask([&](Scripting& s) {
        s.enqueueProcessThreadTask([&] { ran.push_back("before"); });
        s.getContext().global().set(
            "p", s.enqueueAsyncResourceTask([&] { return prepared = true, Result::success(); },
                                            [&] { return ran.push_back("load"), Result::success(); },
                                            [] { return Result::success(std::string("loaded")); }));
        s.getContext().eval("p.then(v => report(v))", "<t>");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!drained && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        s.enqueueProcessThreadTask([&] { ran.push_back("after"); });
        queued = true;
    }, "test.order", true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!prepared && std::chrono::steady_clock::now() < deadline) {
        harness.scripting.processMainThreadTasks();  // stage 1, while the pass waits for it
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    drained = true;
    while (!queued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(harness.waitForReports(before + 1));
    EXPECT_EQ(harness.reports()[before], "loaded");
    ASSERT_TRUE(harness.pumpUntil([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<std::string>{"before", "load", "after"}));
}
