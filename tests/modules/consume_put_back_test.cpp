// The consume exports of "Velmoradin/Network" when the script engine cannot build their
// array: what they drained goes back to their queue instead of being lost.
#include <gtest/gtest.h>

#include <quickjs.h>

#include <functional>
#include <string>

#include "boards/BoardHost.hpp"
#include "boards/BoardRuntime.hpp"
#include "modules/NetworkModule.hpp"
#include "network/BoardReplication.hpp"
#include "support/ScriptHarness.hpp"

using Velmoradin::BoardNetwork;
using Velmoradin::BoardRuntime;

namespace {

struct ConsumeCase {
    const char* name;
    qjs::Value (*make)(const Module::NetworkExports::Bound&);
    // Puts items with the numbers 1 and 2 in the export's queue.
    std::function<void(BoardNetwork&)> fill;
    // How many items the queue holds (called on the thread that owns the endpoint).
    std::function<std::size_t(BoardNetwork&)> queued;
    // The numbers of the items, in the order the export resolved them.
    const char* numbers;
};

const ConsumeCase Cases[] = {
    {"consumeMessages", Module::NetworkExports::consumeMessages,
     [](BoardNetwork& net) {
         net.restoreScriptMessages({{1, "t", std::string(1024, 'p')}, {2, "t", std::string(1024, 'p')}});
     },
     [](BoardNetwork& net) { return static_cast<std::size_t>(net.debugStats().pendingScriptMessages); },
     "v.map((m) => m.connectionId)"},
    {"consumeOwnershipTransferOffers", Module::NetworkExports::consumeOwnershipTransferOffers,
     [](BoardNetwork& net) { net.replication().restoreOwnershipTransferOffers({{1, 1, 42}, {1, 2, 42}}); },
     [](BoardNetwork& net) {
         auto offers = net.replication().consumeOwnershipTransferOffers(0);
         const std::size_t count = offers.size();
         net.replication().restoreOwnershipTransferOffers(std::move(offers));
         return count;
     },
     "v.map((o) => o.remoteEntityId)"},
    {"consumeEntityLifecycleEvents", Module::NetworkExports::consumeEntityLifecycleEvents,
     [](BoardNetwork& net) {
         std::vector<BoardNetwork::EntityLifecycleEvent> events(2);
         events[0].localEntityId = 1;
         events[1].localEntityId = 2;
         net.replication().restoreEntityLifecycleEvents(std::move(events));
     },
     [](BoardNetwork& net) { return static_cast<std::size_t>(net.debugStats().pendingEntityLifecycleEvents); },
     "v.map((e) => e.localEntityId)"},
};

}  // namespace

// The test's thread runs the main queue, so it plays the board's engine thread here.
TEST(ConsumePutBack, ItemsTheEngineCannotBeGivenGoBack) {
    for (const ConsumeCase& c : Cases) {
        SCOPED_TRACE(c.name);
        Velmoradin::BoardHost host;
        BoardRuntime& board = *host.createBoard();
        TestSupport::ScriptHarness harness;
        harness.modules["main.js"] = "export default function () {}";
        ASSERT_TRUE(harness.start());
        const Module::NetworkExports::Bound bound{harness.scripting, board};
        harness.onScript([&](Orvek::Scripting& s) { s.getContext().global().set("consume", c.make(bound)); });
        c.fill(board.getNetwork());

        // The call is made with room to spare; by the time its array is built on the
        // script thread the engine has no memory left to give.
        std::int64_t unlimited = 0;
        harness.onScript([&](Orvek::Scripting& s) {
            s.getContext().eval("consume(null).catch(() => {});", "<t>");
            JSRuntime* runtime = JS_GetRuntime(s.getJSContext());
            JSMemoryUsage usage{};
            JS_ComputeMemoryUsage(runtime, &usage);
            unlimited = usage.malloc_limit;
            JS_SetMemoryLimit(runtime, static_cast<std::size_t>(usage.malloc_size));
        });
        // The drain was queued before the script thread let go, so this pump has run it.
        harness.pump();
        ASSERT_TRUE(harness.pumpUntil([&] { return c.queued(board.getNetwork()) == 2; })) << "the items came back";
        harness.onScript([&](Orvek::Scripting& s) {
            JS_SetMemoryLimit(JS_GetRuntime(s.getJSContext()), static_cast<std::size_t>(unlimited));
        });

        harness.eval(std::string("consume(null).then((v) => { globalThis.got = JSON.stringify(") + c.numbers + "); })");
        ASSERT_TRUE(harness.pumpUntil([&] { return harness.eval("typeof globalThis.got") == "string"; }));
        EXPECT_EQ(harness.eval("globalThis.got"), "[1,2]");
        harness.stop();
    }
}
