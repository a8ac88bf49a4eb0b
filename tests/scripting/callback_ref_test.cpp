// Script functions held by native code: where their last release frees them, and that
// tear-down frees what is still held without touching the runtime afterwards.
#include <gtest/gtest.h>

#include <thread>

#include "scripting/CallbackRef.hpp"
#include "support/ScriptHarness.hpp"

using Orvek::CallbackRef;
using Orvek::Scripting;
using TestSupport::ScriptHarness;

namespace {

// A script function made on the script thread and held by a reference.
CallbackRef makeRef(ScriptHarness& harness, const char* releaseName = "test.release") {
    CallbackRef ref;
    harness.onScript([&](Scripting& s) {
        ref = Orvek::makeThreadSafeCallbackRef(s, s.getContext().eval("(() => 1)", "<ref>"), releaseName);
    });
    return ref;
}

void startEmpty(ScriptHarness& harness) {
    harness.modules["main.js"] = "export default function () {}";
    ASSERT_TRUE(harness.start());
}

}  // namespace

TEST(CallbackRef, LastReleaseOnTheScriptThreadFreesAtOnce) {
    ScriptHarness harness;
    startEmpty(harness);
    CallbackRef ref = makeRef(harness);
    const auto& registry = harness.scripting.callbackRefs();
    ASSERT_EQ(registry->liveCount(), 1u);
    std::size_t afterDrop = 99;
    harness.onScript([&](Scripting&) {
        ref.reset();
        afterDrop = registry->liveCount();
    });
    EXPECT_EQ(afterDrop, 0u) << "dropped on the script thread: freed without a queued task";
}

TEST(CallbackRef, ReleaseElsewhereIsCarriedToTheScriptThread) {
    ScriptHarness harness;
    startEmpty(harness);
    CallbackRef ref = makeRef(harness);
    CallbackRef copy = ref;
    const auto& registry = harness.scripting.callbackRefs();
    // Hold the script thread so that the release task cannot run before we look.
    std::atomic<bool> hold{true};
    harness.scripting.enqueueScriptThreadTask([&](Scripting&) { while (hold) std::this_thread::yield(); }, "test.hold", true);
    std::thread other([&] {
        ref.reset();
        copy.reset();  // the last copy, dropped off the script thread
    });
    other.join();
    EXPECT_EQ(registry->liveCount(), 1u) << "still held until the release task runs";
    hold = false;
    harness.settle();
    EXPECT_EQ(registry->liveCount(), 0u);
}

// Tear-down with references still held (an entity's handler, a queued call): their values
// are freed before the runtime, and dropping them later touches nothing of it. Leaks and
// stale accesses here show up under the sanitizers.
TEST(CallbackRef, HeldReferencesSurviveTearDown) {
    CallbackRef held;
    {
        ScriptHarness harness;
        startEmpty(harness);
        held = makeRef(harness);
        CallbackRef queued = makeRef(harness);
        harness.scripting.requestScriptStop();
        while (!harness.scripting.finishScriptStop()) harness.pump();
        // A call queued once the script thread has stopped never runs: clearing the queue
        // drops it, with the last copy of its reference.
        harness.scripting.enqueueScriptThreadTask([queued](Scripting&) { ADD_FAILURE() << "ran after the stop"; },
                                                  "test.late", true);
        queued.reset();
        harness.scripting.clearState();
        EXPECT_EQ(harness.scripting.callbackRefs()->liveCount(), 0u);
        // Released after the script thread stopped and the runtime was cleared.
        CallbackRef copy = held;
        copy.reset();
    }
    held.reset();  // after the Scripting itself is gone
}

TEST(CallbackRef, ReleaseAfterTheScriptThreadStoppedFreesOnTheReleasingThread) {
    ScriptHarness harness;
    startEmpty(harness);
    CallbackRef ref = makeRef(harness);
    harness.scripting.requestScriptStop();
    while (!harness.scripting.finishScriptStop()) harness.pump();
    ASSERT_FALSE(harness.scripting.isScriptThreadRunning());
    ref.reset();
    EXPECT_EQ(harness.scripting.callbackRefs()->liveCount(), 0u);
    harness.scripting.clearState();
}
