// Timers on the script clock, pre-render ticks, and the "Orvek/Event" module.
#include <gtest/gtest.h>

#include "support/ScriptHarness.hpp"

using Orvek::Scripting;
using TestSupport::ScriptHarness;

namespace {

// The comma depends on whether the output is still empty, so {"a", "b"} gives "a,b", but an empty
// first item would leave no comma behind it.
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

}  // namespace

// Registration order decides the trace. At 10 the timeout, the interval and the overdue 5 ms
// interval all run, in that order, giving "ten xy,tick,self". The 5 ms interval clears itself from
// its own callback and so reports once. The delay 'soon' is not a number, and that timer never
// fires.
TEST(Timers, FireOnTheScriptClock) {
    ScriptHarness harness;
    harness.modules["main.js"] = R"(
        export default function () {
            setTimeout(() => report('zero'), 0);
            setTimeout((a, b) => report('ten ' + a + b), 10, 'x', 'y');
            const id = setInterval(() => { report('tick'); }, 10);
            setTimeout(() => clearInterval(id), 35);
            setTimeout(() => report('never'), 'soon');
            const self = setInterval(() => { report('self'); clearTimeout(self); }, 5);
        })";
    ASSERT_TRUE(harness.start());
    // A zero delay still waits for a tick after start() and does not run inside setTimeout itself.
    EXPECT_EQ(harness.reports(), (std::vector<std::string>{})) << "nothing fires inside registration";
    harness.pump(0);
    harness.pumpUntil([&] { return harness.reports().size() >= 1; });
    EXPECT_EQ(joined(harness.reports()), "zero");
    // Six steps take the clock to 60. The last tick comes at 40, so the steps to 50 and 60 show
    // that the cleared interval stays quiet.
    for (int step = 0; step < 6; ++step) {
        harness.pump(10);
        harness.settle();
    }
    const std::string all = joined(harness.reports());
    // Batches fire in table order: at 40 the interval (due 40) runs before the timeout
    // (due 35) that clears it.
    EXPECT_EQ(all, "zero,ten xy,tick,self,tick,tick,tick");
    EXPECT_EQ(harness.eval("typeof setTimeout(() => {}, 1)"), "number");
    EXPECT_EQ(harness.eval("clearTimeout()"), "threw: TypeError: Expected at least 1 arguments but received 0 for clearTimeout");
    EXPECT_EQ(harness.eval("setTimeout(() => {})"), "threw: TypeError: Expected at least 3 arguments but received 1 for setTimeout");
    // An argument of the wrong type passes the count check and gives null, where a missing
    // argument throws.
    EXPECT_EQ(harness.eval("clearTimeout('x')"), "null");
}

// After the jump to 35 the interval's due time moves on by 10 per batch: the runs due at 10, 20
// and 30 each take one tick, and the next is due at 40. The pumps without an argument leave the
// clock at 35.
TEST(Timers, ClockJumpFiresOncePerBatch) {
    ScriptHarness harness;
    harness.modules["main.js"] = "export default function () { setInterval(() => report('i'), 10); }";
    ASSERT_TRUE(harness.start());
    // Due 10 and 35 ms pass at once: one batch per tick until the due time catches up.
    harness.pump(35);
    ASSERT_TRUE(harness.waitForReports(1));
    harness.pump();
    ASSERT_TRUE(harness.waitForReports(2));
    harness.pump();
    ASSERT_TRUE(harness.waitForReports(3));
    for (int i = 0; i < 5; ++i) harness.pump();
    EXPECT_EQ(harness.reports().size(), 3u) << "due 40 is still ahead of the clock at 35";
}

TEST(Timers, PreRenderTicksCoalescePerWindow) {
    ScriptHarness harness;
    harness.modules["main.js"] = R"(
        import { on } from 'Orvek/Event';
        export default function () {
            on('preRender', e => report([e.windowId, e.time, e.integration, e.cameraPosition.x,
                                         e.cameraFrame.y, e.viewport.x].join(' ')));
        })";
    ASSERT_TRUE(harness.start());
    harness.onScript([](Scripting& s) {
        // Queued from the script thread itself, so both land before the loop looks.
        s.requestPreRenderTick(1, 0.5, 0.25, {1, 2}, {3, 4}, {640, 480});
        // This replaces the waiting tick of window 1 as a whole, so the report shows 0.75, 0.5, 5,
        // 8 and 800 with nothing left of the first request. Window 2 keeps its own tick.
        s.requestPreRenderTick(1, 0.75, 0.5, {5, 6}, {7, 8}, {800, 600});
        s.requestPreRenderTick(2, 1.0, 0, {}, {}, {});
    });
    ASSERT_TRUE(harness.waitForReports(2));
    harness.pump();
    EXPECT_EQ(harness.reports(), (std::vector<std::string>{"1 0.75 0.5 5 8 800", "2 1 0 0 0 0"}));
}

// The listener list changes while it is being run. The same function added twice runs once per
// emit, and a listener added during an emit waits for the next one, so "late" first appears after
// the second emit.
TEST(Events, ListenersRunInOrderAndSurviveThrowingNeighbours) {
    ScriptHarness harness;
    harness.modules["main.js"] = R"(
        import { on, off, offAll, emit } from 'Orvek/Event';
        export default function () {
            const second = v => report('second ' + v.n);
            on('e', v => { throw new Error('first throws'); });
            on('e', second);
            on('e', second);
            on('e', v => { report('third ' + v.n); off('e', second); on('e', () => report('late')); });
            on(5, v => report('five ' + v));
            globalThis.api = { on, off, offAll, emit };
        })";
    ASSERT_TRUE(harness.start());
    // Taking the log here drops what startup wrote, so the text found below comes from the emit.
    harness.takeLog();
    // The listener's exception goes to the log and not to the caller: the emit evaluates to null,
    // not to a "threw:" text, and the listeners behind it still run.
    EXPECT_EQ(harness.eval("api.emit('e', {n: 1})"), "null");
    EXPECT_EQ(joined(harness.reports()), "second 1,third 1");
    EXPECT_NE(ScriptHarness::joinTexts(harness.takeLog()).find("Error: first throws"), std::string::npos);
    harness.eval("api.emit('e', {n: 2})");
    EXPECT_EQ(joined(harness.reports()), "second 1,third 1,third 2,late");
    // A listener registered under the number 5 is reached by the string '5', so numeric names are
    // matched as text.
    harness.eval("api.emit('5', 'string name')");
    EXPECT_EQ(harness.reports().back(), "five string name");
    EXPECT_TRUE(harness.scripting.hasEventListeners("e"));
    harness.eval("api.offAll('e')");
    EXPECT_FALSE(harness.scripting.hasEventListeners("e"));
    EXPECT_EQ(harness.eval("api.on('x')"),
              "threw: TypeError: Expected at least 2 arguments but received 1 for on of \"Orvek/Event\"");
}

// The first listener writes a field that the second reads back. With a separate object for each
// listener the report would be "seen undefined".
TEST(Events, NativeTriggerSharesOneObject) {
    ScriptHarness harness;
    harness.modules["main.js"] = R"(
        import { on } from 'Orvek/Event';
        export default function () {
            on('ready', e => { e.seen = 1; });
            on('ready', e => report('seen ' + e.seen));
        })";
    ASSERT_TRUE(harness.start());
    // The trigger runs later as a task on the script thread, so the report must be waited for
    // before the first entry is read.
    harness.scripting.enqueueScriptThreadTask([](Scripting& s) { s.trigger("ready"); }, "engine.readyTrigger");
    ASSERT_TRUE(harness.waitForReports(1));
    EXPECT_EQ(harness.reports()[0], "seen 1");
}
