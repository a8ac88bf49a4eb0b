/*
 * Checks hover events as a pointer moves over nested elements and a window-level handler. Samples
 * go in through dispatchInput, and an EventLog keeps each delivered event both as a text line and
 * as a full record. Most tests first move and call take() to discard the setup's events, then
 * compare only what the next step causes. Positions are hit-tested against laid-out frames, so the
 * scene performs its layout before the first sample.
 */
#include <gtest/gtest.h>

#include "tests/ui/UiTestSupport.hpp"

namespace {

using namespace UiTest;

// `outer` (100,100)-(300,300) holds `inner` (150,150)-(250,250), both hovered; `presser`
// (400,100)-(500,200) only takes presses; a window-level handler set hovers too.
struct HoverScene {
    HoverScene() {
        const int root = canvasRoot(*ui);
        outer = box(*ui, root, AABB(100, 100, 300, 300));
        // Child boxes are relative to the parent: 50 to 150 inside `outer`, which starts at 100,
        // gives 150 to 250 on the canvas.
        inner = box(*ui, outer, AABB(50, 50, 150, 150));
        presser = box(*ui, root, AABB(400, 100, 500, 200));
        log.listen(*ui, outer, "outer", {InputKind::Hover});
        log.listen(*ui, inner, "inner", {InputKind::Hover});
        log.listen(*ui, presser, "presser", {InputKind::Press});
        auto handlers = std::make_shared<Orvek::InputHandlers>();
        (*handlers)[Orvek::kindIndex(InputKind::Hover)] = log.handler("window");
        ui->windowHandlers[this] = handlers;
        ui->performLayout();
    }
    void move(float x, float y, double t) { ui->dispatchInput(sample(Kind::Move, x, y, t)); }
    std::shared_ptr<UserInterface> ui = makeUi();
    EventLog log;
    int outer, inner, presser;
};

TEST(Hover, EnterMoveAndLeaveAlongThePath) {
    HoverScene s;
    s.move(10, 10, 0);
    EXPECT_EQ(s.log.take(), (Lines{"window Hover enter"}));
    s.move(200, 200, 10);
    EXPECT_EQ(s.log.take(), (Lines{"outer Hover enter", "inner Hover enter", "inner Hover move", "outer Hover move",
                                   "window Hover leave"}))
        << "root-most first on enter, deepest first on move; the elements cover the window";
    s.move(120, 120, 20);
    EXPECT_EQ(s.log.take(), (Lines{"inner Hover leave", "outer Hover move"}));
    s.move(200, 200, 30);
    s.log.take();

    InputSample leave = sample(Kind::Leave, 0, 0, 40);
    // The wildcard ends hovering without naming a pointer, and the sample has no position, so the
    // leave must work from the stored hover targets and not from a new hit test.
    leave.pointerId = "*";
    leave.hasPosition = false;
    s.ui->dispatchInput(leave);
    EXPECT_EQ(s.log.take(), (Lines{"inner Hover leave", "outer Hover leave"})) << "deepest first, no move";
}

TEST(Hover, InsideValuesAndPositions) {
    HoverScene s;
    s.move(10, 10, 0);
    s.log.take();
    s.move(200, 210, 5);
    // The order is outer enter, inner enter, inner move, outer move, window leave, so indexes 2
    // and 4 below pick the inner move and the window leave.
    ASSERT_EQ(s.log.events.size(), 5u);
    const InputEvent& innerMove = s.log.events[2];
    EXPECT_TRUE(innerMove.inside);
    // Local positions count from the element's own corner: (200,210) less (150,150) is (50,60).
    EXPECT_EQ(innerMove.local, Point(50, 60));
    EXPECT_EQ(innerMove.targetId, s.inner);
    EXPECT_EQ(innerMove.ownerId, s.inner);
    EXPECT_EQ(innerMove.delta, Point());
    const InputEvent& windowLeave = s.log.events[4];
    // Owner 0 stands for the window level; element ids start at 1.
    EXPECT_EQ(windowLeave.ownerId, 0);
    EXPECT_TRUE(windowLeave.inside) << "window events after element events report the last element value";
    s.log.take();
    s.move(120, 120, 10);
    EXPECT_FALSE(s.log.events[0].inside) << "a leave reports outside";
}

TEST(Hover, WindowLevelStepsAsideForInteractiveElements) {
    HoverScene s;
    s.move(10, 10, 0);
    const std::string firstStretch = s.log.last().interactionId;
    s.move(20, 10, 5);
    EXPECT_EQ(s.log.last().interactionId, firstStretch) << "one stretch keeps its id";
    s.log.take();
    // `presser` listens for presses only and gets no hover line, yet it still ends the window's
    // stretch.
    s.move(450, 150, 10);
    EXPECT_EQ(s.log.take(), (Lines{"window Hover leave"})) << "a press-only element covers the window level";
    s.move(10, 10, 20);
    EXPECT_EQ(s.log.take(), (Lines{"window Hover enter"}));
    // Events are delivered after the take, so read the id from a fresh move.
    s.move(11, 10, 30);
    EXPECT_NE(s.log.last().interactionId, firstStretch) << "a new stretch has a new id";

    s.log.take();
    s.move(200, 200, 40);
    // Index 1 is the inner element's enter. Later, the move out to `outer` ends with an inner
    // leave and an outer move, so the leave is second from last.
    const std::string innerId = s.log.events[1].interactionId;
    s.move(201, 200, 50);
    s.move(120, 120, 60);
    EXPECT_EQ(s.log.lines[s.log.lines.size() - 2], "inner Hover leave");
    EXPECT_EQ(s.log.events[s.log.events.size() - 2].interactionId, innerId) << "enter, move and leave share an id";
}

TEST(Hover, TouchNeverHoversAndCancellationLeaves) {
    HoverScene s;
    // The point lies inside both hovering elements, so only the touch source can explain the
    // silence.
    s.ui->dispatchInput(touch(Kind::Move, "1", 200, 200, 0));
    EXPECT_TRUE(s.log.take().empty());

    s.move(200, 200, 10);
    s.log.take();
    // Cancelling for `outer` must also reach `inner`, since the whole subtree loses its hover.
    s.ui->cancelInput("owner-disabled", s.outer, nullptr);
    EXPECT_EQ(s.log.take(), (Lines{"inner Hover leave", "outer Hover leave"}))
        << "the subtree's hover targets leave, deepest first as stored";
    s.move(201, 200, 20);
    EXPECT_EQ(s.log.take(), (Lines{"outer Hover enter", "inner Hover enter", "inner Hover move", "outer Hover move"}))
        << "the next move enters again";
}

}  // namespace
