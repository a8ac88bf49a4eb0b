// Messages between boards as scripts see them: what JSON.parse(JSON.stringify(value))
// gives, in each sender's order, and in order with the other work queued for the receiver.
#include <gtest/gtest.h>

#include <algorithm>

#include "modules/ModuleTestSupport.hpp"

namespace {

using ModuleTest::expectCleanRun;
using ModuleTest::expectRows;
using ModuleTest::mainScript;

// The imports that the host scripts hand to mainScript. The scripts also use info, which is not
// among these, so it has to come from mainScript's own wrapping.
constexpr const char* HostImports = "import * as Board from 'Velmoradin/Board'; import { on } from 'Orvek/Event';";

// A value deep-equal to another, own keys in order, -0 told apart from 0.
constexpr const char* SameFunction = R"(
    const same = (a, b) => {
        if (typeof a !== typeof b) return false;
        if (a === null || typeof a !== 'object') return Object.is(a, b);
        if (Array.isArray(a) !== Array.isArray(b) || Object.getPrototypeOf(a) !== Object.getPrototypeOf(b)) return false;
        const ka = Reflect.ownKeys(a), kb = Reflect.ownKeys(b);
        return ka.length === kb.length && ka.every((k, i) => k === kb[i] && same(a[k], b[k]));
    };
)";

}  // namespace

// Two boards each post thousands of messages in one turn (many batches) to a third, with
// values of every kind among them; the receiver sees each sender's messages in order and
// every value as the JSON round trip of what was posted.
TEST(BoardMessages, ArriveInEachSendersOrderAsTheirJsonRoundTrip) {
    // The host listens for 'report' before it creates a board, and the receiver is started before
    // the senders, which get its id as a string argument. Each value is posted twice: as itself
    // under 'v' plus the sender's name, then as its JSON text under 'expected' plus the name. The
    // receiver keeps just the latest value for each sender and compares it when the text arrives,
    // so the pair must stay in order, while the name in the event keeps the other sender's
    // messages from mixing in. 'end' is posted last, and the report waits for both.
    const auto result = TestSupport::runScript({
        {"index.js", mainScript(HostImports, R"(
            const reported = new Promise((resolve) => on('report', resolve));
            const receiver = await Board.create();
            await Board.start(receiver, { bootstrap: 'receiver.js' });
            for (const name of ['a', 'b']) {
                const sender = await Board.create();
                await Board.start(sender, { bootstrap: 'sender.js', args: [String(receiver), name] });
            }
            const report = await reported;
            info('received ' + report.counts + ' in order ' + report.ordered + ' values ' + report.values);
        )")},
        {"sender.js", std::string(R"(
            import * as Board from 'Velmoradin/Board';
            class Point { constructor() { this.x = 1; } get y() { return 2; } }
            export default function ([to, name]) {
                const target = Number(to);
                const values = [
                    { i: 1, t: 1765939000123, s: 'p'.repeat(30) },
                    { nested: [1, [2, [3, { deep: null }]]], e: {}, a: [], '': 'empty key' },
                    { text: 'quote " back \\ nl \n tab \t nul \0 é 日本 😀 lone \ud800 end', slash: '/' },
                    [0, -0, -1.5, 1e21, 1e-7, 5e-324, NaN, Infinity, 2147483648, 0.1 + 0.2],
                    { u: undefined, f() {}, [Symbol('s')]: 1, kept: true, no: false, nil: null },
                    [undefined, () => 1, Symbol('t'), 'x'],
                    { 2: 'b', 1: 'a', z: 1, 0: 'c', __proto__: { inherited: 1 } },
                    Object.assign(Object.create(null), { bare: 1 }),
                    { when: new Date(0), point: new Point(), boxed: new String('s'), map: new Map([[1, 2]]) },
                    { toJSON: () => ({ replaced: 'by toJSON' }) },
                    [1, , 3],
                    'a bare string', 42, -0, true, null,
                ];
                let sent = 0;
                for (let i = 0; i < 3000; ++i) if (Board.post(target, 'n', { from: name, i })) ++sent;
                for (const value of values) {
                    if (Board.post(target, 'v' + name, value) && Board.post(target, 'expected' + name, JSON.stringify(value))) {
                        sent += 2;
                    }
                }
                Board.post(target, 'end', { sent, posted: 3000 + 2 * values.length });
            }
        )")},
        {"receiver.js", std::string(R"(
            import * as Board from 'Velmoradin/Board';
            import { on } from 'Orvek/Event';
        )") + SameFunction + R"(
            export default function () {
                const next = { a: 0, b: 0 };
                const counts = { a: 0, b: 0 };
                const value = {};
                let ordered = true, values = 0, mismatched = [], ended = 0;
                on('n', (m) => {
                    if (m.i !== next[m.from]) ordered = false;
                    next[m.from] = m.i + 1;
                    ++counts[m.from];
                });
                for (const name of ['a', 'b']) {
                    on('v' + name, (m) => { value[name] = m; });
                    on('expected' + name, (text) => {
                        if (same(value[name], JSON.parse(text))) ++values; else mismatched.push(text);
                    });
                }
                on('end', (m) => {
                    if (m.sent !== m.posted) ordered = false;
                    if (++ended < 2) return;
                    Board.postHost('report', { counts: counts.a + '+' + counts.b, ordered,
                                               values: values + (mismatched.length ? ' but not ' + mismatched.join(' | ') : '') });
                });
            }
        )"},
    });
    // Some values change on the way, and the received one must show the same change as the parsed
    // text. Inside arrays undefined, functions and symbols become null, as do NaN and Infinity; in
    // objects such members are left out, except that NaN and Infinity would be null there too. -0
    // arrives as 0, and the Point arrives as a plain { x: 1 }, since its getter lives on the
    // prototype. Integer-like keys come first in ascending order, so that object reads 0, 1, 2, z.
    expectCleanRun(result);
    // The list holds 16 values, and two senders make 32 matches. "in order true" also covers
    // refused posts: each sender counts 3000 numbered messages plus 2 * 16 for the pairs, 3032 in
    // all, and the receiver clears the flag when sent and posted differ. A gap or a swap in the
    // numbered messages clears it as well, because each must equal the previous number plus one.
    expectRows(result, {"info received 3000+3000 in order true values 32"});
}

// A message posted after the poster saw other work queued for the receiver (a signal the
// host awaited) runs after that work, even when the receiver is busy and an earlier
// message of the same poster still waits.
TEST(BoardMessages, RunAfterWorkTheSenderSawQueuedBeforeThem) {
    // Waiting for 'busy' makes sure the receiver is already inside its 'block' handler, whose loop
    // holds the script thread for 400 ms. m1 and the signal x are then queued behind it, in that
    // order. m2 and m3 are posted only after the signal has been awaited, so they have to stay
    // behind x although m1, from the same sender, may still be waiting. 'end' comes last and sends
    // back the order seen.
    const auto result = TestSupport::runScript({
        {"index.js", mainScript(HostImports, R"(
            const order = new Promise((resolve) => on('order', resolve));
            const busy = new Promise((resolve) => on('busy', resolve));
            const receiver = await Board.create();
            await Board.start(receiver, { bootstrap: 'receiver.js' });
            Board.post(receiver, 'block', {});
            await busy;
            Board.post(receiver, 'm', 1);
            await Board.signal(receiver, 'x');
            Board.post(receiver, 'm', 2);
            Board.post(receiver, 'm', 3);
            Board.post(receiver, 'end', {});
            info('order ' + (await order).join(','));
        )")},
        {"receiver.js", R"(
            import * as Board from 'Velmoradin/Board';
            import { on } from 'Orvek/Event';
            export default function () {
                const seen = [];
                // Keeps the receiver's script thread busy while the host queues the rest.
                on('block', () => {
                    Board.postHost('busy', {});
                    const until = Date.now() + 400;
                    while (Date.now() < until) {}
                });
                on('m', (n) => seen.push('m' + n));
                on('x', () => seen.push('x'));
                on('end', () => Board.postHost('order', seen));
            }
        )"},
    });
    expectCleanRun(result);
    // Handing over all of a sender's waiting messages at once would give m1,m2,m3,x, and putting
    // signals ahead of messages would give x,m1,m2,m3. Just one order respects both queues.
    expectRows(result, {"info order m1,x,m2,m3"});
}

// A message to the host named like an event the engine raises there runs the host's
// listeners of that event (a second "ready" re-runs its start-up); the sender is warned
// once per name, and other names go by without a word.
TEST(BoardMessages, ANameTheEngineRaisesOnTheHostIsDeliveredWithOneWarning) {
    // The host's 'ready' listener runs for the engine's event and again for each message of that
    // name, so it returns early after the first time. Without that, every repeat would create
    // another child, which would post 'ready' again. The child posts 'done' last, and as one
    // sender's messages arrive in order, both of its 'ready' messages have been counted when the
    // host logs the number and quits.
    const auto result = TestSupport::runScript({
        {"index.js", R"(
            import { info } from 'Orvek/Log';
            import { quit } from 'Velmoradin/Simulation';
            import { on } from 'Orvek/Event';
            import * as Board from 'Velmoradin/Board';
            let readies = 0;
            export default function () {
                on('ready', async () => {
                    if (++readies > 1) return;
                    on('done', () => { info('ready heard ' + readies); quit(); });
                    const child = await Board.create();
                    await Board.start(child, { bootstrap: 'child.js' });
                });
            }
        )"},
        {"child.js", R"(
            import * as Board from 'Velmoradin/Board';
            export default function () {
                Board.postHost('ready', {});
                Board.postHost('ready', {});
                Board.post(1, 'closed', {});
                Board.postHost('score', 1);
                Board.postHost('done', {});
            }
        )"},
    });
    expectCleanRun(result);
    // One 'ready' from the engine and two from the child make 3, so the warning does not hold the
    // message back.
    expectRows(result, {"info ready heard 3"});
    const auto rows = TestSupport::logRows(result.out);
    const auto warnings = [&rows](const std::string& name) {
        const std::string start = "warn Message \"" + name + "\" to the host has the name of an event the engine raises";
        // Searching backwards from position 0 can match only at the start of the row, which makes
        // this a prefix test. The closing quote after the name keeps a longer name from being
        // counted too.
        return std::count_if(rows.begin(), rows.end(), [&start](const std::string& row) { return row.rfind(start, 0) == 0; });
    };
    // The child posted this name twice, so a warning for each message would give 2.
    EXPECT_EQ(warnings("ready"), 1) << result.out;
    EXPECT_EQ(warnings("closed"), 1) << "Board.post to the host's id too\n" << result.out;
    // The host has no listener for 'score' at all. A message nobody hears is not a reason to warn;
    // only a name the engine raises is.
    EXPECT_EQ(warnings("score"), 0) << result.out;
    EXPECT_EQ(warnings("done"), 0) << result.out;
}
