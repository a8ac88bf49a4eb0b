// Synthetic samples through the dispatcher, compared with the event sequences they give.
#include <gtest/gtest.h>

#include <functional>

#include "tests/ui/UiTestSupport.hpp"

namespace {

using namespace UiTest;

// A canvas-filling root; `button` at (100,100)-(200,200) with tap handlers; `panel` at
// (300,100)-(500,300) with press and drag handlers, holding `knob` (320,120)-(360,160),
// which only activates.
struct Scene {
    // The knob's box is relative to the panel: 300 + 20 and 100 + 20 put its corner at (320,120).
    // The root listens to nothing and is no hit target, so points outside button and panel reach
    // no element.
    Scene() {
        root = canvasRoot(*ui);
        button = box(*ui, root, AABB(100, 100, 200, 200));
        panel = box(*ui, root, AABB(300, 100, 500, 300));
        knob = box(*ui, panel, AABB(20, 20, 60, 60));
        log.listen(*ui, button, "button",
                   {InputKind::Press, InputKind::Activate, InputKind::DoubleActivate, InputKind::LongPress});
        log.listen(*ui, panel, "panel", {InputKind::Press, InputKind::Drag});
        log.listen(*ui, knob, "knob", {InputKind::Press, InputKind::Activate});
        ui->performLayout();
    }
    bool feed(const InputSample& s) { return ui->dispatchInput(s); }
    std::shared_ptr<UserInterface> ui = makeUi();
    // The handlers keep a pointer to this log, so a Scene must not be copied or moved once built.
    EventLog log;
    int root, button, panel, knob;
};

TEST(Dispatch, TapsActivateWithinTheirTolerance) {
    const struct {
        const char* source;
        float move;
        // Each pair of rows sits on both sides of a limit: a mouse may move 6 pixels and a finger
        // 10 before the tap stops counting.
        bool activates;
    } table[] = {{"mouse", 6, true}, {"mouse", 7, false}, {"touch", 10, true}, {"touch", 11, false}};
    for (const auto& row : table) {
        Scene s;
        const bool touchTap = std::string(row.source) == "touch";
        const auto make = [&](Kind kind, float x, double t) {
            return touchTap ? touch(kind, "1", x, 150, t) : sample(kind, x, 150, t);
        };
        EXPECT_TRUE(s.feed(make(Kind::Down, 150, 0)));
        s.feed(make(Kind::Move, 150 + row.move, 10));
        EXPECT_TRUE(s.feed(make(Kind::Up, 150 + row.move, 20)));
        // The press runs to its end in every row, since the button has no drag handler that could
        // take it over; only the activation depends on the distance.
        Lines expected{"button Press start", "button Press change", "button Press end"};
        if (row.activates) expected.push_back("button Activate");
        EXPECT_EQ(s.log.take(), expected) << row.source << " moved " << row.move;
        // A contact left behind after the release would affect later samples from the same
        // pointer.
        EXPECT_TRUE(s.ui->input.contacts.empty());
    }
}

TEST(Dispatch, ReleaseOutsideOrOnAnEmptySpot) {
    Scene s;
    EXPECT_FALSE(s.feed(sample(Kind::Down, 700, 500, 0))) << "nothing interactive there";
    EXPECT_TRUE(s.ui->input.contacts.empty());
    EXPECT_FALSE(s.feed(sample(Kind::Down, 150, 150, 0, 1))) << "the secondary button is not accepted";

    // An ordinary tap, whose events are thrown away. The next press comes 980 ms after its
    // release, too late to pair up as a double activation.
    s.feed(sample(Kind::Down, 150, 150, 10));
    s.feed(sample(Kind::Up, 150, 150, 20));
    s.log.take();
    s.ui->findElement(s.button)->inputOptions = Orvek::InputOptions{};
    s.ui->findElement(s.button)->inputOptions->mouseTolerance = 1000;
    s.feed(sample(Kind::Down, 150, 150, 1000));
    // The release is 100 pixels from the press, within the tolerance of 1000 set above, but beyond
    // the button's right edge at 200. That leaves the position outside the button as the reason
    // for the missing activation.
    s.feed(sample(Kind::Up, 250, 150, 1010));
    EXPECT_EQ(s.log.take(), (Lines{"button Press start", "button Press end"})) << "released outside: no activation";
}

TEST(Dispatch, DoubleActivationWindow) {
    const struct {
        double gap;
        Lines second;
    } table[] = {
        {300, {"button Press start", "button Press end", "button Activate", "button DoubleActivate"}},
        {301, {"button Press start", "button Press end", "button Activate"}},
    };
    for (const auto& row : table) {
        Scene s;
        s.feed(sample(Kind::Down, 150, 150, 0));
        s.feed(sample(Kind::Up, 150, 150, 50));
        s.log.take();
        // The gap runs from release to release. The first is at 50, so a gap of 300 presses at 320
        // and releases at 350. The tap is also 2 pixels off, as the two need not hit the same
        // spot.
        s.feed(sample(Kind::Down, 152, 150, 50 + row.gap - 30));
        s.feed(sample(Kind::Up, 152, 150, 50 + row.gap));
        EXPECT_EQ(s.log.take(), row.second) << "releases " << row.gap << " ms apart";
        // Only the row that gave a double activation goes on to a third tap. Its release at 410 is
        // just 60 ms after the second, so a new double would be due if the pair had not been used
        // up.
        if (row.gap != 300) continue;
        s.feed(sample(Kind::Down, 150, 150, 400));
        s.feed(sample(Kind::Up, 150, 150, 410));
        EXPECT_EQ(s.log.take(), (Lines{"button Press start", "button Press end", "button Activate"}))
            << "a third quick tap is a single activation again";
    }
}

TEST(Dispatch, DragPastTheThresholdTakesThePressOver) {
    Scene s;
    // The press lands on the knob, which has no drag handler; its parent, the panel, has one.
    EXPECT_TRUE(s.feed(sample(Kind::Down, 330, 130, 0)));
    s.feed(sample(Kind::Move, 335, 130, 10));
    EXPECT_EQ(s.log.take(), (Lines{"knob Press start", "knob Press change"})) << "5 pixels: no drag yet";
    // Now 20 pixels from the press. The knob has to be cancelled before the panel starts, so that
    // the two never hold the press at the same time.
    s.feed(sample(Kind::Move, 350, 130, 20));
    EXPECT_EQ(s.log.take(), (Lines{"knob Press cancel superseded", "panel Press start", "panel Drag start",
                                   "panel Press change", "panel Drag change"}));
    s.feed(sample(Kind::Move, 360, 140, 30));
    // `take` emptied the events too, so index 0 is the panel's press change and index 1 its drag
    // change.
    ASSERT_EQ(s.log.events.size(), 2u);
    // The delta counts from the previous move at (350,130), the displacement from the press at
    // (330,130). The local point takes off the panel's corner: 360 - 300 and 140 - 100.
    EXPECT_EQ(s.log.events[1].delta, Point(10, 10));
    EXPECT_EQ(s.log.events[1].displacement, Point(30, 10));
    EXPECT_EQ(s.log.events[1].local, Point(60, 40)) << "relative to the panel's frame";
    EXPECT_EQ(s.log.events[1].targetId, s.knob) << "the element hit at the press";
    EXPECT_EQ(s.log.events[1].ownerId, s.panel);
    s.log.take();
    s.feed(sample(Kind::Up, 360, 140, 40));
    EXPECT_EQ(s.log.take(), (Lines{"panel Drag end", "panel Press end"})) << "a drag never activates";
}

TEST(Dispatch, DragAxisDecidesWhichCandidateDrags) {
    Scene s;
    // With its own drag handler the knob becomes a candidate next to the panel. Its label would
    // show up in the log if it won the drag.
    s.ui->findElement(s.knob)->handlers[Orvek::kindIndex(InputKind::Drag)] = s.log.handler("knob");
    s.ui->findElement(s.knob)->inputOptions = Orvek::InputOptions{};
    s.ui->findElement(s.knob)->inputOptions->presentMask = Orvek::InputOptions::DragAxisBit;
    s.ui->findElement(s.knob)->inputOptions->dragAxis = 'x';
    s.feed(sample(Kind::Down, 330, 130, 0));
    // The move is 1 pixel across and 15 down, so it runs against the knob's axis.
    s.feed(sample(Kind::Move, 331, 145, 10));
    EXPECT_EQ(s.log.take(), (Lines{"knob Press start", "knob Press cancel superseded", "panel Press start",
                                   "panel Drag start", "panel Press change", "panel Drag change"}))
        << "a vertical move skips the x-only knob; the panel takes any axis";
}

TEST(Dispatch, LongPressFiresOnceAfterItsDelay) {
    Scene s;
    s.feed(sample(Kind::Down, 150, 150, 1000));
    // One millisecond before the delay of 500 is over: nothing may fire yet, and the deadline must
    // still stand at 1000 + 500.
    s.ui->advanceInput(1499);
    EXPECT_EQ(s.ui->input.deadline(), 1500.0);
    s.ui->advanceInput(1500);
    // A later tick must not repeat the long press.
    s.ui->advanceInput(1600);
    s.feed(sample(Kind::Up, 150, 150, 1700));
    EXPECT_EQ(s.log.take(), (Lines{"button Press start", "button LongPress", "button Press end"}))
        << "at exactly 500 ms, once, and no activation after it";

    s.feed(sample(Kind::Down, 150, 150, 2000));
    // 7 pixels is one more than a mouse tap allows, so the tick at 2600, past the due time of
    // 2500, must stay silent.
    s.feed(sample(Kind::Move, 157, 150, 2100));
    s.ui->advanceInput(2600);
    // The previous press was not released, so this one restarts the contact.
    s.feed(sample(Kind::Down, 150, 150, 3000, 0));
    s.feed(sample(Kind::Move, 150, 150, 3050));
    // Set directly and without a new layout, which would replace it. The move that follows is only
    // 1 pixel, so leaving the frame is what has to stop the long press due at 3500.
    s.ui->findElement(s.button)->frame = AABB(0, 0, 1, 1);  // the pointer is no longer inside
    s.feed(sample(Kind::Move, 151, 150, 3100));
    s.ui->advanceInput(3600);
    // The log was emptied after the first part, so this looks only at the last two presses.
    for (const std::string& line : s.log.lines) EXPECT_NE(line, "button LongPress") << "moved or left first";
}

TEST(Dispatch, RestartAndPointerCancel) {
    Scene s;
    s.feed(sample(Kind::Down, 150, 150, 0));
    // A second press without a release in between: the old one must be cancelled first, so that
    // each start gets its own ending.
    s.feed(sample(Kind::Down, 150, 150, 10));
    EXPECT_EQ(s.log.take(), (Lines{"button Press start", "button Press cancel restarted", "button Press start"}));

    // The button is still held here, so this restarts the contact on the knob, and the move of 30
    // pixels turns it into a panel drag. Those events are dropped before the cancel.
    s.feed(sample(Kind::Down, 330, 130, 20, 0));
    s.feed(sample(Kind::Move, 360, 130, 30));
    s.log.take();
    InputSample cancel = sample(Kind::Cancel, 0, 0, 40);
    // The zeros passed above are not a real position, and the cancel must still find its contact.
    cancel.hasPosition = false;
    cancel.reason = "device-canceled";
    EXPECT_TRUE(s.feed(cancel));
    // The drag is cancelled before the press it grew from. The knob gets nothing, as its press
    // ended when the panel took over.
    EXPECT_EQ(s.log.take(), (Lines{"panel Drag cancel device-canceled", "panel Press cancel device-canceled"}));
    EXPECT_TRUE(s.ui->input.contacts.empty());
}

TEST(Dispatch, BulkCancelGivesEveryOwnerItsCancellation) {
    Scene s;
    // The root must be a hit target here, so that the mouse at (10,10) has something to hover
    // over.
    s.ui->findElement(s.root)->hitTarget = true;
    s.log.listen(*s.ui, s.root, "root", {InputKind::Hover});
    s.feed(sample(Kind::Move, 10, 10, 0));
    s.feed(touch(Kind::Down, "1", 150, 150, 10));
    s.feed(sample(Kind::Down, 330, 130, 20));
    s.feed(sample(Kind::Move, 360, 130, 30));
    // Three things are now active: the mouse hover on the root, a finger on the button and a mouse
    // drag on the panel.
    s.log.take();

    // A touch-only cancel leaves the mouse alone.
    InputSample touchCancel = touch(Kind::Cancel, "*", 0, 0, 40, "*");
    touchCancel.reason = "touch-lost";
    EXPECT_TRUE(s.feed(touchCancel));
    EXPECT_EQ(s.log.take(), (Lines{"button Press cancel touch-lost"}));

    InputSample all = sample(Kind::Cancel, 0, 0, 50);
    // Wildcards in all three fields match any pointer, whereas the cancel above still named touch
    // as its source.
    all.pointerId = all.deviceId = all.source = "*";
    all.reason = "focus-lost";
    EXPECT_TRUE(s.feed(all));
    // The button is missing because its touch has already been cancelled. The hover ends with a
    // leave, which carries no reason.
    EXPECT_EQ(s.log.take(), (Lines{"panel Drag cancel focus-lost", "panel Press cancel focus-lost", "root Hover leave"}));
    EXPECT_TRUE(s.ui->input.contacts.empty());
    EXPECT_TRUE(s.ui->input.hoverSamples.empty());
}

TEST(Dispatch, WindowLevelTargetsObserveAndStepBack) {
    auto ui = makeUi();
    EventLog log;
    // Only the addresses of these variables matter: they serve as owner keys, and their values are
    // not used.
    int ownerA = 0, ownerB = 0, boardOwner = 0;
    const auto handlers = [&](const std::string& label) {
        auto set = std::make_shared<Orvek::InputHandlers>();
        (*set)[Orvek::kindIndex(InputKind::Press)] = log.handler(label);
        (*set)[Orvek::kindIndex(InputKind::Activate)] = log.handler(label);
        return set;
    };
    ui->windowHandlers[&ownerA] = handlers("a");
    ui->windowHandlers[&ownerB] = handlers("b");
    // Where the two variables lie in memory is not fixed, so the expected order is worked out from
    // their addresses. std::less orders even unrelated pointers, which a plain < does not promise.
    const bool aFirst = std::less<const void*>()(&ownerA, &ownerB);
    const std::string first = aFirst ? "a" : "b";
    const std::string second = aFirst ? "b" : "a";
    EXPECT_FALSE(ui->dispatchInput(sample(Kind::Down, 5, 5, 0))) << "window-level only: not handled";
    ui->dispatchInput(sample(Kind::Up, 5, 5, 10));
    // No element is involved, so the owner id is 0.
    EXPECT_EQ(log.last().ownerId, 0);
    // Both owners get one step before either gets the next, and the activations come after both
    // presses have ended.
    EXPECT_EQ(log.take(), (Lines{first + " Press start", second + " Press start", first + " Press end",
                                 second + " Press end", first + " Activate", second + " Activate"}));

    // A board's background target gives way to the window's own.
    ui->inputTargetOverride = [&] {
        // The board stands first in the list, so its silence must come from the background flag
        // and not from its place.
        std::vector<Orvek::InputTarget> targets(2);
        targets[0].background = true;
        targets[0].owner = &boardOwner;
        targets[0].handlers[Orvek::kindIndex(InputKind::Press)] = log.handler("board");
        targets[1].owner = &ownerA;
        targets[1].handlers[Orvek::kindIndex(InputKind::Press)] = log.handler("window");
        return targets;
    };
    ui->dispatchInput(sample(Kind::Down, 5, 5, 100));
    // Neither the board nor the "a" and "b" handlers registered earlier may appear.
    EXPECT_EQ(log.take(), (Lines{"window Press start"}));
}

}  // namespace
