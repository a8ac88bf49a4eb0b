/*
 * Checks how wheel and touch samples move nested scrollers and which events come out of that. The
 * tests hand samples with made-up timestamps to `dispatchInput` and move time on with
 * `advanceInput`, so nothing really waits. An `EventLog` hooked to the elements collects the
 * resulting lines, and `take` returns and empties them, so a check covers what happened since the
 * previous `take`. Offsets and sessions left by one step are the starting point of the next, so
 * the order of steps matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "tests/ui/UiTestSupport.hpp"

namespace {

using namespace UiTest;

// `outer` (0,0)-(400,400) scrolls a column of `inner` (200 high) and a 600-high spacer,
// so its range is 400; `inner` scrolls a 300-high child, so its range is 100.
struct ScrollScene {
    // The window grows with `scale` while the reference size stays 800 by 600, so the UI scale
    // equals `scale` and the layout numbers stay in interface units. With 2 the window is 1600 by
    // 1200 and pixel (20, 20) is unit (10, 10).
    explicit ScrollScene(float scale = 1) : ui(makeUi(800 * scale, 600 * scale)) {
        ui->setUiScaling(Point(800, 600), UserInterface::UiScaleMode::MatchWidth);
        const int root = canvasRoot(*ui);
        outer = column(root, AABB(0, 0, 400, 400));
        inner = column(outer, AABB());
        at(outer).scrollEnabled = true;
        at(inner).scrollEnabled = true;
        at(inner).layoutSize = Point(400, 200);
        content = column(inner, AABB());
        at(content).layoutSize = Point(400, 300);
        spacer = column(outer, AABB());
        at(spacer).layoutSize = Point(400, 600);
        log.listen(*ui, outer, "outer", {InputKind::Scroll});
        log.listen(*ui, inner, "inner", {InputKind::Scroll});
        ui->performLayout();
    }
    int column(int parent, AABB frame) {
        const int id = box(*ui, parent, frame);
        at(id).layoutType = 2;
        return id;
    }
    UserInterface::Element& at(int id) { return *ui->findElement(id); }
    bool feed(const InputSample& s) { return ui->dispatchInput(s); }

    std::shared_ptr<UserInterface> ui;
    EventLog log;
    int outer, inner, content, spacer;
};

TEST(Scroll, WheelStepsScrollAndEndAfterTheStopDelay) {
    ScrollScene s(2);
    ASSERT_EQ(s.ui->uiScale, 2.0f);
    EXPECT_TRUE(s.feed(wheel(20, 20, Point(0, 1), 0)));
    EXPECT_EQ(s.log.take(), (Lines{"inner Scroll start", "inner Scroll change"}));
    EXPECT_EQ(s.at(s.inner).scrollOffset, Point(0, 40)) << "one step is wheelStep interface units";
    EXPECT_EQ(s.at(s.content).frame.min.y, -40.0f);

    // At UI scale 2 the 30 pixels are 30 / 2 = 15 units, which takes the offset from 40 to 55. The
    // limit is 300 - 200 = 100.
    EXPECT_TRUE(s.feed(wheel(20, 20, Point(0, 30), 50, "pixel")));
    ASSERT_EQ(s.log.events.size(), 1u);
    const InputEvent& change = s.log.last();
    EXPECT_EQ(change.scroll, Point(0, 30)) << "15 interface units reported in window pixels";
    EXPECT_EQ(change.scrollOffset, Point(0, 55));
    EXPECT_EQ(change.scrollLimit, Point(0, 100));
    EXPECT_TRUE(change.nativeScroll);
    EXPECT_EQ(change.unit, "pixel");
    EXPECT_EQ(change.targetId, s.inner);
    s.log.take();

    // The last step was at 50, so the session is due at 50 + 100 = 150: 149 is too early, and 150
    // itself is enough.
    s.ui->advanceInput(149);
    EXPECT_TRUE(s.log.take().empty());
    EXPECT_EQ(s.ui->input.deadline(), 150.0);
    s.ui->advanceInput(150);
    EXPECT_EQ(s.log.take(), (Lines{"inner Scroll end"})) << "100 ms after the last step";

    // The offset goes from 55 to 95, still within the limit of 100, so inner can take this step
    // and opens a new session.
    s.feed(wheel(20, 20, Point(0, 1), 300));
    InputSample end = sample(Kind::ScrollEnd, 20, 20, 310);
    // Bit 2 is the y axis, the one being scrolled. The stop delay would have run until 400.
    end.endedAxes = 2;
    EXPECT_TRUE(s.feed(end));
    EXPECT_EQ(s.log.take(), (Lines{"inner Scroll start", "inner Scroll change", "inner Scroll end"}))
        << "a scroll end on its axis releases the session at once";
}

TEST(Scroll, WheelLatchesAndChainsToTheParent) {
    ScrollScene s;
    s.feed(wheel(10, 10, Point(0, 2), 0));
    s.feed(wheel(10, 300, Point(0, 1), 50));  // now over the spacer, but latched to inner
    // Two steps give 80 and the third would give 120, which is cut to the limit of 100. The 20
    // left over is not handed to outer while the latch holds.
    EXPECT_EQ(s.at(s.inner).scrollOffset, Point(0, 100));
    EXPECT_EQ(s.at(s.outer).scrollOffset, Point());
    EXPECT_EQ(s.log.take(), (Lines{"inner Scroll start", "inner Scroll change", "inner Scroll change"}));

    // Passes the deadline of 50 + 100 = 150, which closes the latched session, so the next step
    // picks its scroller afresh.
    s.ui->advanceInput(200);
    s.log.take();
    EXPECT_TRUE(s.feed(wheel(10, 10, Point(0, 1), 300)));
    EXPECT_EQ(s.log.take(), (Lines{"outer Scroll start", "outer Scroll change"}))
        << "inner is at its end without a session: the step goes to the parent";
    EXPECT_EQ(s.at(s.outer).scrollOffset, Point(0, 40));

    s.ui->advanceInput(500);
    s.log.take();
    // Outer's content is 200 + 600 = 800 high in a 400-high frame, so 400 is its end and a step
    // down finds no room. The offset is written directly, hence the dirty mark. The spacer then
    // spans -200 to 400, still under y 300.
    s.at(s.outer).scrollOffset = Point(0, 400);
    s.at(s.outer).layoutDirty = true;
    s.at(s.spacer).inputOptions = Orvek::InputOptions{};
    s.at(s.spacer).inputOptions->blockInput = true;
    int windowSteps = 0;
    auto handlers = std::make_shared<Orvek::InputHandlers>();
    (*handlers)[Orvek::kindIndex(InputKind::Scroll)] = [&](const InputEvent&) { ++windowSteps; };
    s.ui->windowHandlers[&windowSteps] = handlers;
    EXPECT_TRUE(s.feed(wheel(10, 300, Point(0, 1), 600))) << "a blocking element keeps the step";
    EXPECT_EQ(windowSteps, 0);
    s.at(s.spacer).inputOptions->blockInput = false;
    EXPECT_FALSE(s.feed(wheel(10, 300, Point(0, 1), 700)));
    EXPECT_EQ(windowSteps, 1) << "nothing took it: the window level gets the raw step";
    EXPECT_TRUE(s.log.take().empty());
}

TEST(Scroll, RawStepsGoToAScrollHandlerWithoutScrolling) {
    ScrollScene s;
    // The spacer has a handler but does not scroll. It gets the step as a line without a phase,
    // and outer stays silent although it has 400 units to go.
    s.at(s.spacer).handlers[Orvek::kindIndex(InputKind::Scroll)] = s.log.handler("spacer");
    EXPECT_TRUE(s.feed(wheel(10, 300, Point(0, 2), 0)));
    ASSERT_EQ(s.log.take(), (Lines{"spacer Scroll"}));
    EXPECT_FALSE(s.feed(wheel(10, 300, Point(), 10))) << "a zero step does nothing";
}

TEST(Scroll, TouchDragScrollsAndCoastsUntilItSlowsDown) {
    ScrollScene s;
    s.feed(touch(Kind::Down, "1", 10, 350, 0));
    // Moving 15 units passes the default touch tolerance of 10, so this sample starts the drag.
    s.feed(touch(Kind::Move, "1", 10, 335, 10));
    EXPECT_EQ(s.at(s.outer).scrollOffset, Point(0, 15)) << "the drag start catches up the whole distance";
    s.feed(touch(Kind::Move, "1", 10, 320, 20));
    s.feed(touch(Kind::Up, "1", 10, 310, 30));
    EXPECT_EQ(s.at(s.outer).scrollOffset, Point(0, 40));
    EXPECT_EQ(s.log.take(), (Lines{"outer Scroll start", "outer Scroll change", "outer Scroll change",
                                   "outer Scroll change"}))
        << "released at 1000 units/s: no end yet, it coasts";
    EXPECT_EQ(s.ui->input.deadline(), 46.0);

    float lastSpeed = 1000.0f;
    double now = 30;
    while (!s.ui->input.scrollSessions.empty() && now < 5000) {
        now += 16;
        s.ui->advanceInput(now);
    }
    ASSERT_FALSE(s.log.events.empty());
    EXPECT_EQ(s.log.lines.back(), "outer Scroll end");
    for (std::size_t i = 0; i + 1 < s.log.events.size(); ++i) {
        const InputEvent& e = s.log.events[i];
        EXPECT_TRUE(e.coasting);
        EXPECT_LT(e.velocity.y, lastSpeed) << "the speed decays";
        lastSpeed = e.velocity.y;
    }
    // Exponential decay at friction 8 travels (1000 - 5) / 8 until the speed drops below 5.
    EXPECT_NEAR(s.at(s.outer).scrollOffset.y, 40 + 995.0f / 8.0f, 2.0f);

    // Friction that is not positive keeps the speed instead of growing it or dividing by
    // zero: the fling coasts to the end of the range and stops there.
    for (float friction : {0.0f, -3.0f, NAN}) {
        ScrollScene f;
        f.at(f.outer).friction = friction;
        f.feed(touch(Kind::Down, "1", 10, 350, 0));
        f.feed(touch(Kind::Move, "1", 10, 335, 10));
        f.feed(touch(Kind::Up, "1", 10, 320, 20));
        // Both moves cover 15 units in 10 ms, so the release speed is 1500 units/s. From offset 30
        // the remaining 370 take about 250 ms, far inside the 5000 ms bound.
        for (double t = 36; !f.ui->input.scrollSessions.empty() && t < 5000; t += 16) f.ui->advanceInput(t);
        EXPECT_TRUE(f.ui->input.scrollSessions.empty()) << "friction " << friction;
        EXPECT_EQ(f.at(f.outer).scrollOffset, Point(0, 400)) << "friction " << friction;
        EXPECT_EQ(f.log.lines.back(), "outer Scroll end") << "friction " << friction;
    }
}

TEST(Scroll, StaleVelocityAndPressesStopMomentum) {
    ScrollScene s;
    s.feed(touch(Kind::Down, "1", 10, 350, 0));
    s.feed(touch(Kind::Move, "1", 10, 320, 10));
    s.feed(touch(Kind::Up, "1", 10, 320, 200));
    EXPECT_EQ(s.log.take(), (Lines{"outer Scroll start", "outer Scroll change", "outer Scroll end"}))
        << "the last movement is older than the stop delay: no momentum";

    s.feed(touch(Kind::Down, "1", 10, 350, 1000));
    s.feed(touch(Kind::Move, "1", 10, 320, 1010));
    s.feed(touch(Kind::Up, "1", 10, 300, 1020));
    s.log.take();
    // Another finger lands at the timestamp of the release, with no advance between, so the
    // session is still coasting.
    s.feed(touch(Kind::Down, "2", 10, 300, 1020));
    EXPECT_EQ(s.log.take(), (Lines{"outer Scroll cancel interrupted"})) << "a press stops the coasting";
    EXPECT_TRUE(s.ui->input.scrollSessions.empty());
}

TEST(Scroll, HoverFollowsContentScrolledUnderARestingPointer) {
    auto ui = makeUi();
    const int scroller = box(*ui, 0, AABB());
    ui->findElement(scroller)->layoutType = 2;
    ui->findElement(scroller)->scrollEnabled = true;
    EventLog log;
    int rows[2];
    for (int& row : rows) {
        row = box(*ui, scroller, AABB());
        ui->findElement(row)->layoutSize = Point(400, 400);
    }
    log.listen(*ui, rows[0], "a", {InputKind::Hover});
    log.listen(*ui, rows[1], "b", {InputKind::Hover});
    ui->performLayout();
    ui->dispatchInput(sample(Kind::Move, 10, 380, 0));
    log.take();
    // Row a covers 0 to 400 and b 400 to 800. A 40-unit step moves them to -40 to 360 and 360 to
    // 760, so y 380 passes from a to b without a move sample.
    ui->dispatchInput(wheel(10, 380, Point(0, 1), 10));
    EXPECT_EQ(log.take(), (Lines{"a Hover leave", "b Hover enter", "b Hover move"}));
}

}  // namespace
