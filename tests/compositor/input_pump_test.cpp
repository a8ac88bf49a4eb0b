// The SDL event pump on a real window under the test's Xvfb: pointer input from XTEST
// (xdotool) reaches the window's interface in window pixels, close requests and keys
// reach their callbacks, a failing callback costs only its own event, and resizes go
// through the pixel-size update. Key codes and pointer samples are checked as tables.
#include <gtest/gtest.h>

#include <SDL3/SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/HostInput.hpp"
#include "assets/Assets.hpp"
#include "boards/BoardHost.hpp"
#include "compositor/Compositor.hpp"
#include "compositor/InputSamples.hpp"
#include "compositor/KeyCodes.hpp"
#include "compositor/CompositorTestSupport.hpp"

using Velmoradin::Compositor;

namespace {

// Pumps until `done` holds or a generous limit passes (a loaded machine is slow, never
// this slow).
bool pumpUntil(Compositor& compositor, const std::function<bool()>& done) {
    // The steady clock is used because a wall-clock change during the wait must not shorten or
    // stretch the limit.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
        compositor.processInputEvents();
        if (done()) return true;
        // With a null event pointer SDL waits up to 20 ms and leaves the event in the queue, so
        // the next pass's processInputEvents still gets it. Taking the event here would lose it
        // for the compositor.
        SDL_WaitEventTimeout(nullptr, 20);
    }
    return false;
}

// Each test gets a fresh fixture: a compositor with one 320x240 window titled "Pump", the title
// the xdotool searches look for. Events come either from the X server or from the push helpers,
// and reach callbacks and handlers when the test calls processInputEvents, directly or through
// pumpUntil.
class PumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, but TearDown still runs, so cleanup is
        // also called after a start that failed halfway.
        ASSERT_TRUE(CompositorTest::startWindowSystem(compositor));
        std::string error;
        window = compositor.createWindow(320, 240, "Pump", false, true, &error);
        ASSERT_NE(window, 0u) << error;
        // Borrowed from the compositor: the tests use it to address SDL events and to move or
        // resize the window, and do not destroy it.
        sdlWindow = compositor.getWindowInfo(window)->window;
        // Connects the pump to the board host: given a compositor window id, it returns the
        // handler sets that pointer input in that window can go to. It captures the fixture, so it
        // must not be called after the fixture is gone.
        compositor.inputTargetProvider = [this](std::uint32_t id) {
            return Velmoradin::windowInputTargets(host, compositor, id);
        };
    }
    void TearDown() override { compositor.cleanup(); }

    // Queues a window event as if SDL had sent it; nothing is delivered until the next
    // processInputEvents. A failed ASSERT leaves this helper alone, and the calling test carries
    // on.
    void pushWindowEvent(Uint32 type, Sint32 data1 = 0, Sint32 data2 = 0) {
        SDL_Event event{};
        event.type = type;
        // This is SDL's own window id, not the compositor's. Callbacks are expected to report the
        // compositor's id, so the pump has to translate between the two.
        event.window.windowID = SDL_GetWindowID(sdlWindow);
        event.window.data1 = data1;
        event.window.data2 = data2;
        ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
    }
    // Fills in the scancode and modifiers but leaves the SDL keycode at zero, so the codes the
    // tests expect can come from the scancode alone.
    void pushKey(SDL_Scancode scancode, SDL_Keymod mod = SDL_KMOD_NONE) {
        SDL_Event event{};
        event.type = SDL_EVENT_KEY_DOWN;
        event.key.windowID = SDL_GetWindowID(sdlWindow);
        event.key.scancode = scancode;
        event.key.mod = mod;
        event.key.down = true;
        ASSERT_TRUE(SDL_PushEvent(&event)) << SDL_GetError();
    }

    // Declared before the compositor, which is constructed with a reference to it: members are
    // built in this order and destroyed in reverse, so the assets outlive the compositor.
    Orvek::Assets assets;
    Compositor compositor{assets};
    Velmoradin::BoardHost host;
    std::uint32_t window = 0;
    SDL_Window* sdlWindow = nullptr;
};

TEST_F(PumpTest, PointerMoveAndClickReachTheWindowHandlersInWindowPixels) {
    struct Seen {
        Orvek::InputKind kind;
        std::string phase;
        Point position;
    };
    // Shared ownership because the recording handlers stay registered in the interface after the
    // test body ends; a captured reference to a local vector would dangle if one ran during
    // TearDown.
    auto seen = std::make_shared<std::vector<Seen>>();
    Orvek::InputHandlers handlers;
    const auto record = [seen](const Orvek::InputEvent& e) { seen->push_back({e.kind, e.phase, e.position}); };
    handlers[Orvek::kindIndex(Orvek::InputKind::Press)] = record;
    handlers[Orvek::kindIndex(Orvek::InputKind::Hover)] = record;
    handlers[Orvek::kindIndex(Orvek::InputKind::Activate)] = record;
    Orvek::UserInterface* ui = compositor.getUiRegistry().ensure(window, 320, 240);
    ASSERT_NE(ui, nullptr);
    // Serves as a key by its address alone; the value is not used.
    const int token = 0;
    ui->windowHandlers[&token] = std::make_shared<Orvek::InputHandlers>(handlers);

    // The anchored pattern matches the exact title, %1 is the window found, and 30 40 is relative
    // to that window. The command returns after the X server has taken the input, which then waits
    // for the pump.
    ASSERT_EQ(std::system("xdotool search --sync --name '^Pump$' mousemove --sync --window %1 30 40 click 1"), 0);
    const auto has = [&seen](Orvek::InputKind kind) {
        for (const Seen& s : *seen) {
            if (s.kind == kind) return true;
        }
        return false;
    };
    // Activate is the wait condition because it completes the click; press and hover must have
    // been recorded by then.
    ASSERT_TRUE(pumpUntil(compositor, [&] { return has(Orvek::InputKind::Activate); }));
    bool pressed = false;
    for (const Seen& s : *seen) {
        // The exact position is required of press and activate; for hover it is enough that one
        // was reported.
        if (s.kind != Orvek::InputKind::Press && s.kind != Orvek::InputKind::Activate) continue;
        pressed = pressed || s.kind == Orvek::InputKind::Press;
        EXPECT_FLOAT_EQ(s.position.x, 30.0f) << s.phase;
        EXPECT_FLOAT_EQ(s.position.y, 40.0f) << s.phase;
    }
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(has(Orvek::InputKind::Hover));
}

// Wheel steps from XTEST arrive as steps in both directions, and a flipped wheel (which
// XTEST cannot make, so it is pushed) turns them round; the pointer moving to another
// window ends the hover; losing the focus in the middle of a press cancels it.
TEST_F(PumpTest, WheelStepsPointerLeaveAndFocusLossReachTheWindowHandlers) {
    struct Seen {
        Orvek::InputKind kind;
        std::string phase;
        std::string reason;
        std::string unit;
        Point scroll;
    };
    auto seen = std::make_shared<std::vector<Seen>>();
    Orvek::InputHandlers handlers;
    const auto record = [seen](const Orvek::InputEvent& e) {
        seen->push_back({e.kind, e.phase, e.reason, e.unit, e.scroll});
    };
    // Activate is left out, as no click is completed here.
    for (const auto kind : {Orvek::InputKind::Press, Orvek::InputKind::Hover, Orvek::InputKind::Scroll}) {
        handlers[Orvek::kindIndex(kind)] = record;
    }
    Orvek::UserInterface* ui = compositor.getUiRegistry().ensure(window, 320, 240);
    ASSERT_NE(ui, nullptr);
    const int token = 0;
    ui->windowHandlers[&token] = std::make_shared<Orvek::InputHandlers>(handlers);
    // Somewhere else for the pointer and the focus to go, clear of the window.
    SDL_Window* other = SDL_CreateWindow("Other", 100, 100, 0);
    // Created straight through SDL, so the compositor has no window of its own for it and the test
    // must destroy it itself.
    ASSERT_NE(other, nullptr) << SDL_GetError();
    // The first window covers x 0 to 319 and y 0 to 239, the other starts at 600,500, so they
    // cannot overlap. Moves are asynchronous requests, hence the SDL_SyncWindow calls before any
    // pointer input.
    SDL_SetWindowPosition(sdlWindow, 0, 0);
    SDL_SetWindowPosition(other, 600, 500);
    SDL_SyncWindow(sdlWindow);
    SDL_SyncWindow(other);
    // A phase of "*" matches any phase.
    const auto count = [&seen](Orvek::InputKind kind, const std::string& phase = "*") {
        return std::count_if(seen->begin(), seen->end(), [&](const Seen& s) {
            return s.kind == kind && (phase == "*" || s.phase == phase);
        });
    };

    // X reports wheel up as button 4 and wheel down as button 5. The window takes the focus first,
    // so that it has a focus to lose later.
    ASSERT_EQ(std::system("xdotool search --sync --name '^Pump$' windowfocus --sync mousemove --sync --window %1 30 40 "
                          "click 4 click 5"),
              0);
    // Both real steps must be in before the flipped one is pushed, since the checks below rely on
    // the order.
    ASSERT_TRUE(pumpUntil(compositor, [&] { return count(Orvek::InputKind::Scroll) >= 2; }));
    SDL_Event wheel{};
    wheel.type = SDL_EVENT_MOUSE_WHEEL;
    wheel.wheel.windowID = SDL_GetWindowID(sdlWindow);
    wheel.wheel.which = 1;
    wheel.wheel.y = 1;
    wheel.wheel.integer_y = 1;
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    wheel.wheel.mouse_x = 30;
    wheel.wheel.mouse_y = 40;
    ASSERT_TRUE(SDL_PushEvent(&wheel)) << SDL_GetError();
    ASSERT_TRUE(pumpUntil(compositor, [&] { return count(Orvek::InputKind::Scroll) >= 3; }));
    std::vector<Point> steps;
    for (const Seen& s : *seen) {
        if (s.kind != Orvek::InputKind::Scroll) continue;
        EXPECT_EQ(s.unit, "step");
        steps.push_back(s.scroll);
    }
    // The waits above accept more steps than asked for; this catches extras and guards the
    // indexing.
    ASSERT_EQ(steps.size(), 3u);
    // Wheel up scrolls content up (negative y), wheel down the other way; flipped, up is down.
    EXPECT_EQ(steps[0], Point(0, -1));
    EXPECT_EQ(steps[1], Point(0, 1));
    EXPECT_EQ(steps[2], Point(0, 1));

    ASSERT_EQ(std::system("xdotool search --sync --name '^Other$' mousemove --sync --window %1 10 10"), 0);
    ASSERT_TRUE(pumpUntil(compositor, [&] { return count(Orvek::InputKind::Hover, "leave") >= 1; }));

    // The button goes down without coming up, so the press is still open when the focus moves
    // away.
    ASSERT_EQ(std::system("xdotool search --sync --name '^Pump$' windowfocus --sync mousemove --sync --window %1 30 40 "
                          "mousedown 1"),
              0);
    ASSERT_TRUE(pumpUntil(compositor, [&] { return count(Orvek::InputKind::Press) >= 1; }));
    ASSERT_EQ(std::system("xdotool search --sync --name '^Other$' windowfocus --sync"), 0);
    const auto focusLost = [&seen] {
        return std::any_of(seen->begin(), seen->end(), [](const Seen& s) {
            return s.kind == Orvek::InputKind::Press && s.phase == "cancel" && s.reason == "focus-lost";
        });
    };
    // The result is kept and checked last, so the button is released and the window destroyed even
    // on failure. The button state belongs to the X server and would otherwise stay held for later
    // tests.
    const bool cancelled = pumpUntil(compositor, focusLost);
    std::system("xdotool mouseup 1");
    SDL_DestroyWindow(other);
    EXPECT_TRUE(cancelled) << "the press should end with focus-lost when the window loses the focus";
}

TEST_F(PumpTest, CloseRequestsKeysAndAFailingCallback) {
    std::vector<std::uint32_t> closes;
    compositor.windowCloseRequestedCallback = [&closes](std::uint32_t id) { closes.push_back(id); };
    struct Key {
        std::uint32_t window;
        std::int32_t key;
        bool shift;
    };
    std::vector<Key> keys;
    compositor.keyDownCallback = [&keys](std::uint32_t id, std::int32_t key, bool, bool, bool, bool shift) {
        // Recorded before the throw, so the failing call counts as one of the two keys expected
        // below.
        keys.push_back({id, key, shift});
        if (keys.size() == 1) throw std::runtime_error("callback fails");
    };
    pushWindowEvent(SDL_EVENT_WINDOW_CLOSE_REQUESTED);
    pushKey(SDL_SCANCODE_A, SDL_KMOD_LSHIFT);
    pushKey(SDL_SCANCODE_CAPSLOCK);
    pushKey(SDL_SCANCODE_KP_5);
    // One call must drain all four queued events; pushed events are already in the queue, so no
    // waiting is needed.
    compositor.processInputEvents();
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_EQ(closes[0], window);
    // The first key's callback threw; the keys after it still arrived, Caps Lock none.
    ASSERT_EQ(keys.size(), 2u);
    // Scancode 4 (A) maps to code 0, and keypad 5, scancode 93, to 80, four past keypad 1 at 76.
    EXPECT_EQ(keys[0].key, 0);
    EXPECT_TRUE(keys[0].shift);
    EXPECT_EQ(keys[1].key, 80);
    EXPECT_EQ(keys[1].window, window);
    EXPECT_TRUE(compositor.windowExists(window)) << "the pump closes nothing";

    SDL_Event quit{};
    quit.type = SDL_EVENT_QUIT;
    ASSERT_TRUE(SDL_PushEvent(&quit));
    compositor.processInputEvents();
    // A quit event names no window, yet it arrives as a close request for the open window: the
    // count goes from 1 to 2.
    EXPECT_EQ(closes.size(), 2u);
}

TEST_F(PumpTest, ResizesApplyThePixelSizeSdlReports) {
    std::vector<std::pair<int, int>> sizes;
    compositor.windowResizedCallback = [&sizes](std::uint32_t, int width, int height) { sizes.emplace_back(width, height); };
    // Carries 0x0 on purpose. It is not pumped until the real resize has finished, so a handler
    // that asks SDL reports 400x300 for it, while one that trusted the event's data would put 0x0
    // at the front of the list.
    pushWindowEvent(SDL_EVENT_WINDOW_RESIZED, 0, 0);
    ASSERT_TRUE(SDL_SetWindowSize(sdlWindow, 400, 300)) << SDL_GetError();
    SDL_SyncWindow(sdlWindow);
    ASSERT_TRUE(pumpUntil(compositor, [&] { return !sizes.empty(); }));
    EXPECT_EQ(sizes.front(), std::make_pair(400, 300));
    EXPECT_EQ(compositor.getWindow(window)->width, 400);
    EXPECT_EQ(compositor.getWindowInfo(window)->pixelWidth, 400);
}

// The window-level targets: none for a missing window or one without handlers, one per
// handler set of the window's own, and a board's released handler set is forgotten.
TEST_F(PumpTest, InputTargetsOfAWindow) {
    // The first id belongs to no window; the second is a real window with no handlers registered
    // yet.
    EXPECT_TRUE(Velmoradin::windowInputTargets(host, compositor, window + 100).empty());
    EXPECT_TRUE(Velmoradin::windowInputTargets(host, compositor, window).empty());
    Orvek::UserInterface* ui = compositor.getUiRegistry().ensure(window, 320, 240);
    ASSERT_NE(ui, nullptr);
    // Two variables with equal values but distinct addresses, so they stand for two different
    // owners.
    const int hostToken = 0;
    const int boardToken = 0;
    Orvek::InputHandlers handlers;
    handlers[Orvek::kindIndex(Orvek::InputKind::Press)] = [](const Orvek::InputEvent&) {};
    ui->windowHandlers[&hostToken] = std::make_shared<Orvek::InputHandlers>(handlers);
    {
        // The inner scope drops the test's only shared_ptr to this set, so it is already released
        // when the targets are collected.
        auto released = std::make_shared<Orvek::InputHandlers>(handlers);
        ui->windowHandlerRefs[&boardToken] = released;
    }
    const auto targets = Velmoradin::windowInputTargets(host, compositor, window);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].elementId, 0);
    EXPECT_EQ(targets[0].owner, &hostToken);
    EXPECT_TRUE(targets[0].has(Orvek::InputKind::Press));
    EXPECT_FALSE(targets[0].has(Orvek::InputKind::Drag));
    // Collecting the targets also removes the released entry, so the call changes the interface as
    // well as reading it.
    EXPECT_TRUE(ui->windowHandlerRefs.empty());
}

}  // namespace

// Pairs are SDL scancode, then code. SDL places digit 0 after 9, while the codes put it first:
// scancode 39 gives 26 and scancode 30 (digit 1) gives 27. The keypad does the same, with 98
// giving 75 and 89 giving 76.
TEST(KeyCodes, FollowTheKeyTable) {
    const std::vector<std::pair<int, int>> mapped = {
        {4, 0},   {29, 25}, {39, 26}, {30, 27}, {38, 35}, {41, 36}, {224, 37}, {231, 44}, {118, 45}, {47, 46},
        {53, 54}, {45, 56}, {44, 57}, {40, 58}, {43, 60}, {74, 64}, {76, 66}, {84, 70},  {81, 74},  {98, 75},
        {89, 76}, {97, 84}, {58, 85}, {69, 96}, {104, 97}, {106, 99}, {72, 100}};
    for (const auto& [scancode, code] : mapped) EXPECT_EQ(Velmoradin::keyCodeFromScancode(scancode), code) << scancode;
    // Gaps between mapped ranges, plus -1 and 512, which lie outside SDL's scancode range and must
    // give no code rather than index past a table.
    for (const int scancode : {0, 3, 50, 57, 70, 71, 83, 88, 99, 100, 103, 107, 117, 119, 223, 232, 512, -1}) {
        EXPECT_FALSE(Velmoradin::keyCodeFromScancode(scancode).has_value()) << scancode;
    }
    // Every code 0 to 100 comes from exactly one scancode.
    std::vector<int> uses(101, 0);
    for (int scancode = 0; scancode < 512; ++scancode) {
        // at() throws for a code above 100, which fails the test instead of writing outside the
        // vector.
        if (const auto code = Velmoradin::keyCodeFromScancode(scancode)) ++uses.at(*code);
    }
    // A count of 0 means no key produces the code, 2 or more that several keys share it.
    for (int code = 0; code <= 100; ++code) EXPECT_EQ(uses[code], 1) << code;
}

TEST(InputSamples, MouseButtonsWheelAndFingers) {
    const Point size(1920, 1080);
    SDL_Event event{};
    event.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
    event.button.which = 2;
    // SDL counts left, middle, right as 1, 2, 3; the sample uses 0 for left, 1 for right and 2 for
    // middle. The two side buttons shift down by one, but button 6 keeps its number, leaving 5
    // unused here.
    for (const auto& [sdl, expected] : std::vector<std::pair<int, int>>{{1, 0}, {3, 1}, {2, 2}, {4, 3}, {5, 4}, {6, 6}}) {
        event.button.button = static_cast<Uint8>(sdl);
        const auto sample = Velmoradin::normalizedInputSample(event, 7, Point(5, 6), size);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->button, expected) << sdl;
        EXPECT_EQ(sample->kind, Orvek::InputSampleKind::Down);
        EXPECT_EQ(sample->deviceId, "2");
        EXPECT_EQ(sample->pointerId, "mouse");
        EXPECT_EQ(sample->windowId, 7u);
    }
    // SDL also synthesises mouse events from touches under this id. Touches arrive as finger
    // events too, so accepting these would report one touch twice.
    event.button.which = SDL_TOUCH_MOUSEID;
    EXPECT_FALSE(Velmoradin::normalizedInputSample(event, 7, Point(), size));

    // SDL_Event is a union, so it is cleared to keep button values from showing through in the
    // wheel fields.
    event = SDL_Event{};
    event.type = SDL_EVENT_MOUSE_WHEEL;
    struct Wheel {
        float x, y;
        SDL_MouseWheelDirection direction;
        Point delta;
    };
    // Normally y changes sign and x keeps its own; a flipped wheel negates both once more, so y 1
    // gives -1 normally and 1 flipped. One non-finite component zeroes the whole delta: with x
    // NAN, a y of 2 gives 0, not -2, and the sample is still produced.
    for (const Wheel& w : {Wheel{0, 1, SDL_MOUSEWHEEL_NORMAL, Point(0, -1)}, Wheel{0, 1, SDL_MOUSEWHEEL_FLIPPED, Point(0, 1)},
                           Wheel{1, 0, SDL_MOUSEWHEEL_NORMAL, Point(1, 0)}, Wheel{1, 0, SDL_MOUSEWHEEL_FLIPPED, Point(-1, 0)},
                           Wheel{NAN, 2, SDL_MOUSEWHEEL_NORMAL, Point(0, 0)}}) {
        event.wheel.x = w.x;
        event.wheel.y = w.y;
        event.wheel.direction = w.direction;
        const auto sample = Velmoradin::normalizedInputSample(event, 1, Point(), size);
        ASSERT_TRUE(sample);
        EXPECT_EQ(sample->kind, Orvek::InputSampleKind::Wheel);
        EXPECT_EQ(sample->unit, "step");
        EXPECT_FLOAT_EQ(sample->scrollDelta.x, w.delta.x);
        EXPECT_FLOAT_EQ(sample->scrollDelta.y, w.delta.y);
    }

    event = SDL_Event{};
    event.type = SDL_EVENT_FINGER_CANCELED;
    // Finger coordinates are fractions of the window: 0.5 × 1920 = 960 and 0.25 × 1080 = 270. The
    // pointer position passed in, 9,9, must not be used.
    event.tfinger.x = 0.5f;
    event.tfinger.y = 0.25f;
    event.tfinger.pressure = 0.75f;
    // The largest 64-bit value shows that the id is written as an unsigned integer: a signed
    // conversion would give -1, and a double would round it.
    event.tfinger.touchID = 18446744073709551615ull;
    event.tfinger.fingerID = 3;
    const auto finger = Velmoradin::normalizedInputSample(event, 1, Point(9, 9), size);
    ASSERT_TRUE(finger);
    EXPECT_EQ(finger->kind, Orvek::InputSampleKind::Cancel);
    EXPECT_EQ(finger->source, "touch");
    EXPECT_EQ(finger->reason, "device-canceled");
    EXPECT_EQ(finger->deviceId, "18446744073709551615");
    EXPECT_EQ(finger->pointerId, "3");
    EXPECT_FLOAT_EQ(finger->position.x, 960.0f);
    EXPECT_FLOAT_EQ(finger->position.y, 270.0f);
    // Pressure is optional in a sample, so its presence is asserted before it is read.
    ASSERT_TRUE(finger->pressure);
    EXPECT_FLOAT_EQ(*finger->pressure, 0.75f);
}
