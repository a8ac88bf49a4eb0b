// A script context's scope: ids with a generation that find nothing once the context has
// torn down, and holders of an earlier runtime that never reach a later one.
#include <gtest/gtest.h>

#include <atomic>

#include "modules/RenderableAnimationEnd.hpp"
#include "modules/UserInterfaceModuleCallbacks.hpp"
#include "scripting/ScriptScope.hpp"
#include "support/ScriptHarness.hpp"

using Orvek::Scripting;
using Orvek::ScriptScopeId;
using Orvek::ScriptScopes;
using TestSupport::ScriptHarness;
using Result = Scripting::AsyncResult;

namespace {

Scripting* ownerOf(ScriptScopeId id) {
    Scripting* found = nullptr;
    ScriptScopes::withOwner(id, [&](Scripting& owner) { found = &owner; });
    return found;
}

void startEmpty(ScriptHarness& harness) {
    harness.modules["main.js"] = "export default function () {}";
    ASSERT_TRUE(harness.start());
}

}  // namespace

TEST(ScriptScope, AClosedIdFindsNothingEvenWhenItsSlotIsOpenAgain) {
    Scripting first;
    Scripting second;
    const ScriptScopeId a = ScriptScopes::open(first);
    const ScriptScopeId b = ScriptScopes::open(second);
    EXPECT_EQ(ownerOf(a), &first);
    EXPECT_EQ(ownerOf(b), &second);

    ScriptScopes::close(a);
    EXPECT_EQ(ownerOf(a), nullptr) << "closed: the id reaches nothing";
    EXPECT_FALSE(ScriptScopes::isOpen(a));
    EXPECT_EQ(ownerOf(b), &second) << "closing one scope leaves the others";

    const ScriptScopeId reused = ScriptScopes::open(second);
    ASSERT_EQ(reused.slot, a.slot) << "a closed slot is handed out again";
    EXPECT_NE(reused.generation, a.generation);
    EXPECT_EQ(ownerOf(a), nullptr) << "the old generation does not reach the slot's new owner";
    EXPECT_EQ(ownerOf(reused), &second);

    ScriptScopes::close(a);  // stale: must not close the slot's new scope
    EXPECT_EQ(ownerOf(reused), &second);
    ScriptScopes::close(reused);
    ScriptScopes::close(reused);  // twice: nothing more happens
    ScriptScopes::close(b);

    const ScriptScopeId none;
    EXPECT_FALSE(static_cast<bool>(none));
    for (const ScriptScopeId id : {none, ScriptScopeId{ScriptScopes::Capacity, 1}, ScriptScopeId{ScriptScopes::Capacity + 1, 1},
                                   ScriptScopeId{~0u, 1}}) {
        EXPECT_EQ(ownerOf(id), nullptr) << "slot " << id.slot << " was never handed out";
        ScriptScopes::close(id);
    }
}

TEST(ScriptScope, EachRuntimeHasItsOwnIdAndTheTeardownClosesIt) {
    ScriptHarness harness;
    EXPECT_FALSE(static_cast<bool>(harness.scripting.scopeId())) << "no runtime yet, no id";
    startEmpty(harness);
    const ScriptScopeId firstRun = harness.scripting.scopeId();
    EXPECT_EQ(ownerOf(firstRun), &harness.scripting);
    harness.stop();
    EXPECT_FALSE(static_cast<bool>(harness.scripting.scopeId()));
    EXPECT_EQ(ownerOf(firstRun), nullptr);

    ASSERT_TRUE(harness.start());
    const ScriptScopeId secondRun = harness.scripting.scopeId();
    EXPECT_NE(secondRun, firstRun);
    EXPECT_EQ(ownerOf(secondRun), &harness.scripting);
    EXPECT_EQ(ownerOf(firstRun), nullptr) << "the same context started again is not the old run";
}

// Promise ids start again at 1 with every runtime: a completion of the first run that
// arrives late must not settle the second run's promise of the same number.
TEST(ScriptScope, ALateCompletionOfAnEarlierRunSettlesNothing) {
    ScriptHarness harness;
    startEmpty(harness);
    std::function<void(Result)> late;
    std::uint64_t firstId = 0;
    harness.onScript([&](Scripting& s) {
        s.getContext().global().set("p", s.createPendingPromise(&firstId));
        late = s.promiseCompletion(firstId, nullptr);
    });
    harness.stop();
    late(Result::success(std::int32_t{1}));  // after the teardown: dropped

    ASSERT_TRUE(harness.start());
    std::uint64_t secondId = 0;
    std::function<void(Result)> current;
    harness.onScript([&](Scripting& s) {
        s.getContext().global().set("p", s.createPendingPromise(&secondId));
        s.getContext().eval("p.then(v => report('settled ' + v))", "<t>");
        current = s.promiseCompletion(secondId, nullptr);
    });
    ASSERT_EQ(secondId, firstId) << "the case needs the same promise number in both runs";
    late(Result::success(std::int32_t{1}));
    current(Result::success(std::int32_t{2}));
    ASSERT_TRUE(harness.waitForReports(1));
    harness.settle();
    EXPECT_EQ(harness.reports(), (std::vector<std::string>{"settled 2"}));
}

// Native holders of script functions (a renderable's animation end, an interface input
// handler) called after the teardown, and after a new run has started, run nothing, and
// the functions they hold were freed with the first run (the leak check sees the rest).
TEST(ScriptScope, NativeHoldersOfAnEndedRunCallNothing) {
    ScriptHarness harness;
    startEmpty(harness);
    std::function<void(const double&)> animationEnd;
    Orvek::InputHandler input;
    harness.onScript([&](Scripting& s) {
        Module::UserInterfaceInternal::detachCallbackContextsOnClear(s);
        s.getContext().eval("globalThis.calls = 0", "<t>");
        animationEnd = Module::animationEndCallback(
            s.scopeId(),
            Orvek::makeThreadSafeCallbackRef(s, s.getContext().eval("(() => { calls++; report('end'); })", "<t>"), "test.end"),
            "test.animationEnd");
        input = Module::UserInterfaceInternal::makeInputHandler(
            1, 2, "onClick", s, s.getContext().eval("(() => { calls++; report('input'); })", "<t>"));
    });
    EXPECT_EQ(Module::UserInterfaceInternal::registeredContextCount(harness.scripting), 1u);
    // While the run lives both reach it: the case below is not passing by accident.
    animationEnd(1.0);
    input(Orvek::InputEvent{});
    ASSERT_TRUE(harness.waitForReports(2));

    harness.stop();
    EXPECT_EQ(harness.scripting.callbackRefs()->liveCount(), 0u) << "the teardown freed the held functions";
    animationEnd(2.0);
    input(Orvek::InputEvent{});

    ASSERT_TRUE(harness.start());
    animationEnd(3.0);
    input(Orvek::InputEvent{});
    harness.settle();
    EXPECT_EQ(harness.eval("typeof calls"), "undefined") << "nothing of the first run ran in the second";
    EXPECT_EQ(harness.reports().size(), 2u);
    EXPECT_EQ(Module::UserInterfaceInternal::registeredContextCount(harness.scripting), 0u);
}
