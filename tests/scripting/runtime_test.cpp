// Script runtime lifecycle: bootstrap outcomes, stop and restart, the exception printer.
#include <gtest/gtest.h>

#include <functional>

#include "scripting/ContextHooks.hpp"
#include "scripting/ContextHooksCheck.hpp"
#include "support/ScriptHarness.hpp"

using TestSupport::ScriptHarness;

// The arguments reach the default export as an array: joined with a bar they give "a|b c", and the
// imported helper adds the "!". The space inside "b c" shows that arguments are not split or
// joined on the way.
TEST(ScriptRuntime, BootstrapReceivesArgumentsAndRuns) {
    ScriptHarness harness;
    harness.args = {"a", "b c"};
    harness.modules["main.js"] =
        "import { helper } from 'util.js';\n"
        "export default async function (args) { report(args.join('|') + helper()); }";
    harness.modules["util.js"] = "export function helper() { return '!'; }";
    ASSERT_TRUE(harness.start());
    ASSERT_TRUE(harness.waitForReports(1));
    EXPECT_EQ(harness.reports()[0], "a|b c!");
    // The arguments' global name must not stay visible to scripts once the bootstrap is done.
    EXPECT_EQ(harness.eval("typeof globalThis.__orvek_bootstrap_args"), "undefined");
    EXPECT_TRUE(harness.scripting.startScriptThread([](Orvek::Scripting&) { return false; }))
        << "a running instance answers true without running the bootstrap again";
}

// Each row is a main.js that cannot start and a text its log must hold exactly once. The rows
// differ in when they fail: parsing, loading an import, running the module body, calling the
// default export, or settling its promise.
TEST(ScriptRuntime, FailingBootstrapsReportWhy) {
    const struct {
        const char* source;
        const char* expectedLine;
    } cases[] = {
        {"throw new Error('body threw'); export default function () {}", "Error: body threw"},
        {"export default function () { throw new TypeError('sync'); }", "TypeError: sync"},
        {"export const x = 1;", "Failed to execute 'main.js'"},
        {"export default async function () { throw new Error('async no'); }", "Bootstrap promise rejected: async no\n"},
        {"import 'missing.js'; export default function () {}", "could not load module 'missing.js'"},
        {"export default function ( {", "SyntaxError"},
        // Failures that surface only once the job queue runs.
        {"await 0; throw new Error('late body'); export default function () {}", "Error: late body"},
        {"import 'late.js'; export default function () {}", "Error: late import"},
        {"import 'slow.js'; import 'throws.js'; export default function () {}", "Error: sibling threw"},
    };
    for (const auto& c : cases) {
        ScriptHarness harness;
        harness.modules["main.js"] = c.source;
        // The helper modules are registered for all rows, but they matter just to the rows whose
        // source imports them.
        harness.modules["late.js"] = "await 0; throw new Error('late import');";
        harness.modules["slow.js"] = "await 0;";
        harness.modules["throws.js"] = "throw new Error('sibling threw');";
        EXPECT_FALSE(harness.start()) << c.source;
        const std::string log = ScriptHarness::joinTexts(harness.takeLog());
        const std::size_t first = log.find(c.expectedLine);
        EXPECT_NE(first, std::string::npos) << c.source << "\nlog:\n" << log;
        // The search goes on one character past the first hit. If there was no hit, npos + 1 wraps
        // to 0 and the search comes up empty again, so a missing line is reported by the check
        // above alone.
        EXPECT_EQ(log.find(c.expectedLine, first + 1), std::string::npos)
            << "reported twice: " << c.source << "\n" << log;
        // A failure that the start has already reported must not come up a second time as a
        // rejection nobody handled.
        EXPECT_EQ(log.find("Unhandled promise rejection"), std::string::npos) << c.source << "\n" << log;
        EXPECT_FALSE(harness.scripting.isScriptThreadRunning());
    }
}

// A context does not start while one of its hooks is empty, and says which: without it the
// context would run without thread scopes, pinned renderables let go or plug-ins.
TEST(ScriptRuntime, AStartWithAMissingContextHookFailsNamingIt) {
    const struct {
        const char* name;
        std::function<void(Orvek::ContextHooks&)> empty;
    } cases[] = {
        {"enterThreadScope", [](Orvek::ContextHooks& h) { h.enterThreadScope = nullptr; }},
        {"restoreThreadScopes", [](Orvek::ContextHooks& h) { h.restoreThreadScopes = nullptr; }},
        {"passEnded", [](Orvek::ContextHooks& h) { h.passEnded = nullptr; }},
        {"forgetScope", [](Orvek::ContextHooks& h) { h.forgetScope = nullptr; }},
        {"makeExtension", [](Orvek::ContextHooks& h) { h.makeExtension = nullptr; }},
    };
    for (const auto& c : cases) {
        // contextHooks() gives a reference to hooks shared beyond this test, so emptying one
        // affects later contexts too. The full copy in saved is what puts them back.
        Orvek::ContextHooks& hooks = Orvek::contextHooks();
        const Orvek::ContextHooks saved = hooks;
        c.empty(hooks);
        bool started = false;
        std::string log;
        {
            // The inner scope destroys the harness before the hooks are written again. The results
            // leave it through started and log and are checked after the restore; an ASSERT in
            // here could return early and leave the hook empty for later tests.
            ScriptHarness harness;
            harness.modules["main.js"] = "export default function () { report('ran'); }";
            started = harness.start();
            log = ScriptHarness::joinTexts(harness.takeLog());
            EXPECT_TRUE(harness.reports().empty()) << c.name << ": the bootstrap ran";
        }
        hooks = saved;
        EXPECT_FALSE(started) << c.name;
        EXPECT_NE(log.find(std::string("Script bootstrap failed: ") + Orvek::MissingContextHook + c.name), std::string::npos)
            << c.name << "\nlog:\n" << log;
    }
}

// The name holds a quote and a backslash followed by n. Pasted as it is into a quoted import, the
// quote could end the string and the backslash with its n would be read as a line break, so the
// module would not be found under its name.
TEST(ScriptRuntime, BootstrapPathIsEscapedIntoTheImport) {
    ScriptHarness harness;
    const std::string odd = "we'ird\\name.js";
    harness.modules[odd] = "export default function () { report('odd ok'); }";
    ASSERT_TRUE(harness.start(odd));
    ASSERT_TRUE(harness.waitForReports(1));
}

// The promise has no way to settle, so the start must give up by itself and return false. The name
// set beforehand appears in brackets in the message, which tells apart the logs of several
// contexts.
TEST(ScriptRuntime, BootstrapThatNeverSettlesTimesOutNamingItsContext) {
    ScriptHarness harness;
    harness.scripting.setName("board:7");
    harness.modules["main.js"] = "export default function () { return new Promise(() => {}); }";
    EXPECT_FALSE(harness.start());
    const std::string log = ScriptHarness::joinTexts(harness.takeLog());
    EXPECT_NE(log.find("Bootstrap timed out waiting for async setup (board:7)\n"), std::string::npos) << log;
}

// The bootstrap waits on a 200 ms timer and then sets one of 100 ms that it does not await. The
// first must fire for the start to succeed at all; the second must still have its whole delay
// ahead when the start returns.
TEST(ScriptRuntime, BootstrapMayAwaitTimers) {
    // Nothing moves the script clock before the engine loop runs: the wait does, and
    // afterwards gives the time back, so a timer set meanwhile keeps its delay.
    ScriptHarness harness;
    harness.modules["main.js"] = R"(
        export default async function () {
            await new Promise(r => setTimeout(r, 200));
            report('waited');
            setTimeout(() => report('later'), 100);
        })";
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(harness.reports(), (std::vector<std::string>{"waited"}));
    // 99 of the 100 ms go by without a report, and the single one below makes the timer due. Time
    // left over from the bootstrap's own wait would make "later" arrive too soon.
    harness.pump(99);
    harness.settle();
    EXPECT_EQ(harness.reports().size(), 1u) << "due 100 ms after the bootstrap";
    harness.pump(1);
    EXPECT_TRUE(harness.waitForReports(2));
}

// The handler would report from its catch and its finally block. An empty report list therefore
// shows that the abort ran neither, and the log shows that the loop ended as an interrupted
// script.
TEST(ScriptRuntime, StopAbortsScriptStuckInALoop) {
    ScriptHarness harness;
    harness.modules["main.js"] = R"(
        import { on } from 'Orvek/Event';
        export default function () {
            on('spin', () => { try { for (;;) {} } catch (e) { report('caught'); } finally { report('finally'); } });
        })";
    ASSERT_TRUE(harness.start());
    // The test does not wait for this task, as the loop in its handler has no end of its own;
    // stop() is what has to end it.
    harness.scripting.enqueueScriptThreadTask([](Orvek::Scripting& s) { s.trigger("spin"); }, "test.spin");
    harness.stop();
    EXPECT_TRUE(harness.reports().empty()) << "the abort cannot be caught";
    const std::string log = ScriptHarness::joinTexts(harness.takeLog());
    EXPECT_NE(log.find("InternalError: interrupted"), std::string::npos) << log;

    // A restart is not interrupted: code may run past the grace period again.
    harness.modules["main.js"] = R"(
        export default function () {
            const end = Date.now() + 1000;  // twice the grace period
            while (Date.now() < end) {}
            report('ran through');
        })";
    // An interrupt request left from the stop would cut the one-second loop short and the start
    // would fail. The list holds just this one report, since the first run made none.
    ASSERT_TRUE(harness.start());
    EXPECT_EQ(harness.reports(), (std::vector<std::string>{"ran through"}));
}

// The first run leaves an interval, a listener and a pending promise behind. The stop has to
// settle the promise while script can still run its handler, and the second run must see none of
// the three.
TEST(ScriptRuntime, StopRejectsPendingPromisesAndRestartIsFresh) {
    ScriptHarness harness;
    harness.modules["main.js"] = R"(
        import { on } from 'Orvek/Event';
        export default function () {
            setInterval(() => {}, 1000);
            on('x', () => {});
        })";
    ASSERT_TRUE(harness.start());
    harness.onScript([&](Orvek::Scripting& s) {
        std::uint64_t id = 0;
        qjs::Value promise = s.createPendingPromise(&id);
        // The first promise gets id 1 although the bootstrap has already set an interval, so
        // timers do not use up promise ids.
        EXPECT_EQ(id, 1u);
        // The global gives the script below a name for the promise, so that it can attach its
        // catch handler.
        s.getContext().global().set("pending", promise);
        s.getContext().eval("pending.catch(e => report('rejected: ' + e.message))", "<t>");
    });
    harness.stop();
    // The handler's report is there once stop() returns, so rejection handlers ran before the
    // engine went away.
    ASSERT_EQ(harness.reports().size(), 1u);
    EXPECT_EQ(harness.reports()[0], "rejected: Runtime is closing");
    EXPECT_FALSE(harness.scripting.hasEventListeners("x"));

    // The same instance starts again in a fresh engine with ids from 1.
    harness.modules["main.js"] = "export default function () { report(String(setTimeout(() => {}, 5))); }";
    ASSERT_TRUE(harness.start());
    // Reports are kept across the restart: the rejection is the first and the new timer id the
    // second, hence the count of 2 and the index 1.
    ASSERT_TRUE(harness.waitForReports(2));
    EXPECT_EQ(harness.reports()[1], "1");
    harness.onScript([](Orvek::Scripting& s) {
        std::uint64_t id = 0;
        s.createPendingPromise(&id);
        // The first run had already used id 1, so seeing it again shows that the count starts over
        // with the new engine.
        EXPECT_EQ(id, 1u);
    });
}

// Exceptions are thrown by hand and given to the printer: a string is logged as it is, while null
// and a missing context each get a fixed line. A real Error gives two rows, message and stack. The
// last part checks rejections without a handler.
TEST(ScriptRuntime, ExceptionPrinterAndUnhandledRejections) {
    ScriptHarness harness;
    harness.modules["main.js"] = "export default function () {}";
    ASSERT_TRUE(harness.start());
    harness.takeLog();
    harness.onScript([](Orvek::Scripting& s) {
        JSContext* ctx = s.getJSContext();
        // JS_Throw takes over the reference it is given, so the new string is not freed here.
        JS_Throw(ctx, JS_NewString(ctx, "plain text"));
        Orvek::Scripting::printJSException(ctx);
        JS_Throw(ctx, JS_NULL);
        Orvek::Scripting::printJSException(ctx);
        Orvek::Scripting::printJSException(nullptr);
    });
    auto rows = harness.takeLog();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text, "plain text");
    EXPECT_EQ(rows[1].text, "JavaScript exception (details unavailable)");
    EXPECT_EQ(rows[2].text, "JavaScript exception (context unavailable)");

    // The caught error is kept in a global so that the native code below can throw it again with
    // the stack it got here.
    harness.eval("try { null.x } catch (e) { globalThis.err = e }");
    harness.onScript([](Orvek::Scripting& s) {
        // JS_GetPropertyStr returns a reference of its own and JS_Throw takes it over, so there is
        // nothing to free.
        JS_Throw(s.getJSContext(), JS_GetPropertyStr(s.getJSContext(), s.getContext().global().raw(), "err"));
        Orvek::Scripting::printJSException(s.getJSContext());
    });
    rows = harness.takeLog();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text.rfind("TypeError: ", 0), 0u);
    EXPECT_EQ(rows[1].text.rfind("JavaScript stack:\n", 0), 0u);

    // Two rejections in one script: the first has no handler, the second gets one in the same job.
    // One must be reported and the other not.
    harness.eval("Promise.reject(new Error('nobody listens')); Promise.reject(1).catch(() => {})");
    const std::string log = ScriptHarness::joinTexts(harness.takeLog());
    EXPECT_NE(log.find("Unhandled promise rejection:"), std::string::npos) << log;
    EXPECT_NE(log.find("Error: nobody listens"), std::string::npos) << log;
    EXPECT_EQ(log.find("\n1\n"), std::string::npos) << "a handled rejection is not reported";
}

// A promise may be rejected first and get its handler in a later job, so the verdict has to wait
// until the jobs have run. The first four rows end up handled and log nothing. In the last row the
// catch handles the first promise, but its rethrow rejects the promise that catch returned, so
// there is one report and not two.
TEST(ScriptRuntime, OnlyRejectionsThatStayUnhandledAreReported) {
    ScriptHarness harness;
    harness.modules["main.js"] = "export default function () {}";
    harness.modules["throws.js"] = "throw new Error('module body threw');";
    harness.modules["late.js"] = "await 0; throw new Error('late module threw');";
    ASSERT_TRUE(harness.start());
    harness.takeLog();
    const struct {
        const char* source;
        const char* reported;  // null: nothing is reported
    } cases[] = {
        {"import('throws.js').catch(e => report(e.message))", nullptr},
        {"(async () => { try { await import('late.js'); } catch (e) { report(e.message); } })()", nullptr},
        {"import('missing.js').then(() => {}, () => report('missing'))", nullptr},
        {"const p = Promise.reject(new Error('caught in a later job')); Promise.resolve().then(() => p.catch(() => {}))",
         nullptr},
        {"import('throws.js')", "Error: module body threw"},
        {"Promise.reject(new Error('nobody listens'))", "Error: nobody listens"},
        {"const e = new Error('passed on'); Promise.reject(e).catch(x => { throw x; })", "Error: passed on"},
    };
    for (const auto& c : cases) {
        harness.eval(c.source);
        // Lets the jobs started by the script finish before the log is read: late.js, for one,
        // throws only after its await.
        harness.settle();
        const std::string log = ScriptHarness::joinTexts(harness.takeLog());
        const std::size_t unhandled = log.find("Unhandled promise rejection:");
        if (!c.reported) {
            EXPECT_EQ(unhandled, std::string::npos) << c.source << "\n" << log;
            continue;
        }
        EXPECT_NE(unhandled, std::string::npos) << c.source << "\n" << log;
        // As in the bootstrap test, a second search from just past the first hit proves that there
        // is a single report.
        EXPECT_EQ(log.find("Unhandled promise rejection:", unhandled + 1), std::string::npos)
            << "reported once: " << c.source << "\n" << log;
        EXPECT_NE(log.find(c.reported), std::string::npos) << c.source << "\n" << log;
    }
}

// The check compares the calling thread with the script thread. Before a start there is none to
// compare with, so it passes and logs nothing; afterwards the same call from the test thread is
// refused and logged.
TEST(ScriptRuntime, ThreadChecks) {
    ScriptHarness harness;
    EXPECT_TRUE(harness.scripting.verifyScriptThread("before start")) << "no script thread yet: nothing to check";
    EXPECT_TRUE(harness.takeLog().empty());
    harness.modules["main.js"] = "export default function () {}";
    ASSERT_TRUE(harness.start());
    EXPECT_FALSE(harness.scripting.verifyScriptThread("probe"));
    const auto rows = harness.takeLog();
    ASSERT_EQ(rows.size(), 1u);
    // Just the beginning is compared, up to the caller's label: what follows describes the current
    // thread and differs from run to run.
    EXPECT_EQ(rows[0].text.rfind("QuickJS thread violation in probe: current=", 0), 0u);
    // The test thread created the instance and counts as its main and native thread at once, also
    // while a separate script thread runs.
    EXPECT_TRUE(harness.scripting.isMainThread());
    EXPECT_TRUE(harness.scripting.isNativeThread());
    EXPECT_FALSE(harness.scripting.isScriptThread());
}
