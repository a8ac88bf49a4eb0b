// Script functions held by the interface core: the registry's reuse and release rules,
// the calls it queues on the script thread, and the event object input handlers receive.
// The test thread plays the process thread that native code calls back on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

#include "modules/UserInterfaceModuleCallbacks.hpp"
#include "support/ScriptHarness.hpp"

namespace UI = Module::UserInterfaceInternal;
using Orvek::Scripting;
using TestSupport::ScriptHarness;

namespace {

// The harness gets a main.js that does nothing, so every report comes from a function the test
// itself registers. ASSERT_TRUE returns from the function it stands in, so this helper has to
// return void.
void startEmpty(ScriptHarness& harness) {
    harness.modules["main.js"] = "export default function () {}";
    ASSERT_TRUE(harness.start());
}

// The body is evaluated as an expression, so an arrow function comes back as a value to register.
// It works on the script's context, so call it inside onScript, as the tests here do.
qjs::Value reporter(Scripting& s, const std::string& body) {
    return s.getContext().eval(body, "<handler>");
}

// A neutral record, so that a case sets only what it tests. In the expected JSON an empty phase or
// reason leaves its key out, while an empty source, button or interactionId stays as "".
OrvekInputEvent baseRecord() {
    OrvekInputEvent record{};
    record.phase = record.interactionId = record.source = record.button = record.reason = record.unit =
        record.scrollSource = "";
    // The two neutral values that are not zero: the expected objects all show ownerId as -1.
    record.ownerId = -1;
    record.scale = 1.0f;
    return record;
}

}  // namespace

TEST(UiCallbacks, EventObjectHasTheKeysOfItsKindInOrder) {
    ScriptHarness harness;
    startEmpty(harness);
    // Declared out here because the handler is made on the script thread but called, and finally
    // destroyed, on the test thread.
    Orvek::InputHandler handler;
    harness.onScript([&](Scripting& s) {
        handler = UI::makeInputHandler(1, 5, "Press", s, reporter(s, "(e) => report(JSON.stringify(e))"));
    });

    // The records refer to this array, so it must live until they are converted. pointerIdCount
    // limits what is read: with 1 the scroll event lists only "mouse", with 2 the transform lists
    // both.
    const char* pointers[] = {"mouse", "touch:2"};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        OrvekInputEvent record;
        const char* expected;
    };
    OrvekInputEvent scroll = baseRecord();
    scroll.kind = 4;
    scroll.interactionId = "i1";
    scroll.source = "mouse";
    scroll.unit = "pixel";
    scroll.scrollSource = "wheel";
    scroll.pointerIds = pointers;
    scroll.pointerIdCount = 1;
    scroll.windowId = 1;
    scroll.targetId = 5;
    scroll.inside = 1;
    scroll.timestamp = 12.5;
    // One NaN spoils the whole point: the expected position is (0, 0), not (0, 3). The transform's
    // world point tests the same with the NaN in y, where the good x of 4 is dropped too.
    scroll.position = {nan, 3.0f};
    scroll.canvas = {1.0f, 2.0f};
    scroll.scroll = {0.0f, -40.0f};
    // In the expected modifiers, bit 1 is shift and bit 8 is meta; control and alt stay false.
    scroll.modifiers = 1u | 8u;
    // The mask decides which optional values become keys: 1 lets pressure through here, and 2 | 4
    // below lets contactSize and contactOrientation through. Without its bit a value gets no key,
    // as in the last case.
    scroll.optionalMask = 1u;
    // Script numbers are doubles, so the float nearest to 0.1 is written out as
    // 0.10000000149011612.
    scroll.pressure = 0.1f;
    scroll.nativeScroll = 1;
    scroll.scrollLimit = {0.0f, 300.0f};

    OrvekInputEvent transform = baseRecord();
    transform.kind = 7;
    transform.phase = "end";
    transform.reason = "cancelled";
    transform.button = "primary";
    transform.pointerIds = pointers;
    transform.pointerIdCount = 2;
    transform.scale = 2.5f;
    transform.rotation = 0.5f;
    // World has a flag of its own instead of a mask bit; the two records without it get no "world"
    // key.
    transform.hasWorld = 1;
    transform.world = {4.0f, nan};
    transform.optionalMask = 2u | 4u;
    // The x of the contact size becomes "major" and the y "minor".
    transform.contactSize = {3.0f, 2.0f};
    transform.contactOrientation = 0.5f;

    // Only the kind is set, so this case shows the smallest set of keys an event has.
    OrvekInputEvent press = baseRecord();
    press.kind = 6;

    const Case cases[] = {
        {"scroll with native scrolling: the native group before the scroll group, a NaN point is (0, 0)", scroll,
         R"({"kind":"scroll","interactionId":"i1","windowId":1,"targetId":5,"ownerId":-1,"source":"mouse",)"
         R"("button":"","inside":true,"timestamp":12.5,"pointerIds":["mouse"],"position":{"x":0,"y":0},)"
         R"("canvas":{"x":1,"y":2},"local":{"x":0,"y":0},"start":{"x":0,"y":0},"delta":{"x":0,"y":0},)"
         R"("displacement":{"x":0,"y":0},"modifiers":{"shift":true,"control":false,"alt":false,"meta":true},)"
         R"("pressure":0.10000000149011612,"nativeScroll":true,"coasting":false,"scrollOffset":{"x":0,"y":0},)"
         R"("scrollLimit":{"x":0,"y":300},"velocity":{"x":0,"y":0},"scroll":{"x":0,"y":-40},"unit":"pixel",)"
         R"("scrollSource":"wheel"})"},
        {"transform: phase, contact values, reason, then the transform group and the world point", transform,
         R"({"kind":"transform","phase":"end","interactionId":"","windowId":0,"targetId":0,"ownerId":-1,)"
         R"("source":"","button":"primary","inside":false,"timestamp":0,"pointerIds":["mouse","touch:2"],)"
         R"("position":{"x":0,"y":0},"canvas":{"x":0,"y":0},"local":{"x":0,"y":0},"start":{"x":0,"y":0},)"
         R"("delta":{"x":0,"y":0},"displacement":{"x":0,"y":0},)"
         R"("modifiers":{"shift":false,"control":false,"alt":false,"meta":false},)"
         R"("contactSize":{"major":3,"minor":2},"contactOrientation":0.5,"reason":"cancelled",)"
         R"("translation":{"x":0,"y":0},"scale":2.5,"rotation":0.5,"world":{"x":0,"y":0}})"},
        {"double activate: a two-word kind, nothing optional", press,
         R"({"kind":"doubleActivate","interactionId":"","windowId":0,"targetId":0,"ownerId":-1,"source":"",)"
         R"("button":"","inside":false,"timestamp":0,"pointerIds":[],"position":{"x":0,"y":0},)"
         R"("canvas":{"x":0,"y":0},"local":{"x":0,"y":0},"start":{"x":0,"y":0},"delta":{"x":0,"y":0},)"
         R"("displacement":{"x":0,"y":0},"modifiers":{"shift":false,"control":false,"alt":false,"meta":false}})"},
    };
    // One handler serves all the cases and the reports pile up, so case i waits for i + 1 reports
    // and reads number i. JSON.stringify keeps the order in which keys were added, so comparing
    // the strings checks the order as well.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        handler(UI::inputEventFromRecord(cases[i].record));
        ASSERT_TRUE(harness.waitForReports(i + 1)) << cases[i].what;
        EXPECT_EQ(harness.reports()[i], cases[i].expected) << cases[i].what;
    }
}

TEST(UiCallbacks, RegisteringOffTheScriptThreadIsRefused) {
    ScriptHarness harness;
    startEmpty(harness);
    try {
        // Called straight from the test thread, not through onScript. The function is an empty
        // value, yet the expected message is about the thread.
        UI::setCallbackContext(1, 2, "Press", harness.scripting, qjs::Value());
        ADD_FAILURE() << "a registration from another thread than the script thread was accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "setCallbackContext called off script thread for Press");
    }
    EXPECT_EQ(UI::registeredContextCount(harness.scripting), 0u) << "nothing is kept of a refused registration";
}

// Events queued before the core lets go of a handler still reach it; then the context and
// its function are gone, however many registrations came and went.
TEST(UiCallbacks, DroppedHandlersLeaveNothingBehind) {
    ScriptHarness harness;
    startEmpty(harness);
    std::vector<Orvek::InputHandler> handlers;
    harness.onScript([&](Scripting& s) {
        // The 200 registrations share window and name and differ only in the element id, which is
        // enough to give each its own context.
        for (int i = 0; i < 200; ++i) {
            handlers.push_back(UI::makeInputHandler(1, i, "Press", s, reporter(s, "(e) => report(e.targetId)")));
        }
    });
    EXPECT_EQ(UI::registeredContextCount(harness.scripting), 200u);

    Orvek::InputEvent event;
    // Differs from the id 0 that handlers[0] was registered with, so a report of 42 shows that the
    // script sees the event's own target.
    event.targetId = 42;
    handlers[0](event);
    handlers[0](event);
    handlers.clear();  // the core drops every handler (the process thread's side)
    ASSERT_TRUE(harness.waitForReports(2));
    EXPECT_EQ(harness.reports(), (std::vector<std::string>{"42", "42"}));
    // Contexts are let go some time after the handlers are dropped, so the count is polled, not
    // read once.
    ASSERT_TRUE(harness.pumpUntil([&] { return UI::registeredContextCount(harness.scripting) == 0; }))
        << "released contexts stay registered";
    harness.settle();
    EXPECT_EQ(harness.scripting.callbackRefs()->liveCount(), 0u) << "released functions are still held";
}

// Two registrations under one "onAnimationEnd:" name share one context: an end queued
// between them reaches neither function, later ends reach the newer one once.
TEST(UiCallbacks, AnimationEndRegistrationsReuseTheirContext) {
    ScriptHarness harness;
    startEmpty(harness);
    UI::UiCallbackContext* first = nullptr;
    UI::UiCallbackContext* second = nullptr;
    harness.onScript([&](Scripting& s) {
        first = UI::setCallbackContext(1, 12, "onAnimationEnd:0", s, reporter(s, "(t) => report('old ' + t)"));
        // Raised in the same script-thread block as the second registration, so this end is still
        // queued when the function is replaced. If it were delivered, "old 1" or "new 1" would be
        // reported.
        UI::uiAnimationEndBridge(1.0, first);
        second = UI::setCallbackContext(1, 12, "onAnimationEnd:0", s, reporter(s, "(t) => report('new ' + t)"));
    });
    EXPECT_EQ(first, second);
    // The generation goes up with each registration under the name: 1 for the first, 2 for the
    // second.
    EXPECT_EQ(second->generation, 2u);
    UI::uiAnimationEndBridge(2.5, second);
    ASSERT_TRUE(harness.waitForReports(1));
    // The wait returns at the first report; settling gives a stale or doubled call time to show up
    // before the whole list is compared.
    harness.settle();
    EXPECT_EQ(harness.reports(), std::vector<std::string>{"new 2.5"});

    // Cleared: an end already queued calls nothing; the next registration revives the context.
    harness.onScript([&](Scripting& s) {
        // Queued first and cleared in the same block, so the clear overtakes the end; the count of
        // reports must stay at 1.
        UI::uiAnimationEndBridge(3.0, second);
        UI::clearCallbackContext(1, 12, "onAnimationEnd:0", s);
        UI::clearCallbackContext(1, 99, "onAnimationEnd:0", s);  // never registered: no effect
    });
    harness.settle();
    EXPECT_EQ(harness.reports().size(), 1u);
    harness.onScript([&](Scripting& s) {
        first = UI::setCallbackContext(1, 12, "onAnimationEnd:0", s, reporter(s, "(t) => report('again ' + t)"));
    });
    // The same pointer after a clear: the context was taken up again, not replaced by a new one.
    EXPECT_EQ(first, second);
    UI::uiAnimationEndBridge(4.0, first);
    ASSERT_TRUE(harness.waitForReports(2));
    EXPECT_EQ(harness.reports()[1], "again 4");
}

// The callable for an animation's end: the context lives as long as the core holds it, and
// its end is the registration's end.
TEST(UiCallbacks, AnimationEndCallbackIsReleasedWithItsAnimation) {
    ScriptHarness harness;
    startEmpty(harness);
    std::function<void(const double&)> complete;
    std::function<void(const double&)> replacement;
    harness.onScript([&](Scripting& s) {
        complete = UI::makeAnimationEndCallback(1, 3, "onAnimationEnd:1", s, reporter(s, "(t) => report('a ' + t)"));
        replacement = UI::makeAnimationEndCallback(1, 3, "onAnimationEnd:1", s, reporter(s, "(t) => report('b ' + t)"));
    });
    // Two callables but one context, since window, element and name are the same.
    EXPECT_EQ(UI::registeredContextCount(harness.scripting), 1u);
    complete = nullptr;  // the old callable goes, the newer one still holds the context
    // Gives the release of the old callable time to run; without it the count of 1 could be read
    // before a wrong release had happened.
    harness.settle();
    EXPECT_EQ(UI::registeredContextCount(harness.scripting), 1u);
    replacement(1.25);
    ASSERT_TRUE(harness.waitForReports(1));
    EXPECT_EQ(harness.reports()[0], "b 1.25");
    replacement = nullptr;  // the element (and its renderable) are destroyed
    EXPECT_TRUE(harness.pumpUntil([&] { return UI::registeredContextCount(harness.scripting) == 0; }));
}

// A stopping runtime detaches its contexts; what native code still holds afterwards calls
// nothing and is dropped safely after the runtime is gone (the sanitizers watch).
TEST(UiCallbacks, StoppedRuntimeDetachesWhatNativeCodeStillHolds) {
    // Both callables are declared outside the block so that they outlive the harness and its
    // runtime.
    Orvek::InputHandler handler;
    std::function<void(const double&)> complete;
    {
        ScriptHarness harness;
        startEmpty(harness);
        harness.onScript([&](Scripting& s) {
            handler = UI::makeInputHandler(2, 1, "Drag", s, reporter(s, "(e) => report('drag')"));
            complete = UI::makeAnimationEndCallback(2, 1, "onAnimationEnd:0", s, reporter(s, "(t) => report('end')"));
        });
        harness.onScript([](Scripting& s) { UI::clearCallbackContextsForScripting(s); });
        EXPECT_EQ(UI::registeredContextCount(harness.scripting), 0u);
        // The runtime is still running here, so silence can only come from the detaching and not
        // from a stopped script thread.
        handler(Orvek::InputEvent{});
        complete(1.0);
        harness.settle();
        EXPECT_TRUE(harness.reports().empty()) << "a detached context still called its function";
        harness.stop();
    }
    // Now the harness is destroyed. Nothing is left to report to, so the call and the two releases
    // after it pass by not touching freed memory.
    handler(Orvek::InputEvent{});
    handler = {};
    complete = nullptr;
}
