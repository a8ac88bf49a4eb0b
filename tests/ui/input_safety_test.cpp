// Handlers that throw, destroy or detach their own element, or dispatch from inside a
// dispatch: every sequence finishes cleanly and the next sample still works.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/ui/UiTestSupport.hpp"

namespace {

using namespace UiTest;

// The target is a scrolling column from (100, 100) to (300, 300) whose 600-high content leaves 400
// units to scroll. It is kept as an id, not a pointer, because handlers under test destroy the
// element and every use has to look it up again.
struct SafetyScene {
    SafetyScene() {
        const int root = canvasRoot(*ui);
        target = box(*ui, root, AABB(100, 100, 300, 300));
        auto& e = *ui->findElement(target);
        e.layoutType = 2;
        e.scrollEnabled = true;
        const int content = box(*ui, target, AABB());
        ui->findElement(content)->layoutSize = Point(200, 600);
        // With the content out of hit testing, points over it reach the target, whose handlers do
        // the logging.
        ui->findElement(content)->hitTarget = false;
        // Hits and the scroll range depend on laid-out frames, so this has to come before the
        // first sample.
        ui->performLayout();
    }
    // Logs the event, then runs `then`.
    void on(std::initializer_list<InputKind> kinds, std::function<void(const InputEvent&)> then) {
        // Each kind gets its own copy of `then`. Logging comes first so that an event is still
        // recorded when `then` throws or destroys the target.
        for (InputKind kind : kinds) {
            ui->findElement(target)->handlers[Orvek::kindIndex(kind)] = [this, then](const InputEvent& e) {
                log.handler("t")(e);
                then(e);
            };
        }
    }
    bool feed(const InputSample& s) { return ui->dispatchInput(s); }
    std::shared_ptr<UserInterface> ui = makeUi();
    EventLog log;
    int target;
};

TEST(InputSafety, ThrowingHandlersLeaveNoHalfUpdatedState) {
    SafetyScene s;
    int calls = 0;
    s.on({InputKind::Press, InputKind::Activate, InputKind::Hover, InputKind::Scroll}, [&](const InputEvent&) {
        // The two types alternate: the first call, Hover enter, throws the runtime_error and the
        // second, Hover move, throws 42. Catching only std::exception would let the int escape.
        if (++calls % 2 == 0) throw 42;  // something that is not even an exception class
        throw std::runtime_error("handler failed");
    });
    s.feed(sample(Kind::Move, 150, 150, 0));
    // Had the throw in the enter handler lost the hover path, this move would log a second enter.
    s.feed(sample(Kind::Move, 160, 150, 10));
    EXPECT_EQ(s.log.take(), (Lines{"t Hover enter", "t Hover move", "t Hover move"}))
        << "the hover path was stored although the handlers threw";

    s.feed(sample(Kind::Down, 160, 150, 20));
    s.feed(sample(Kind::Move, 161, 150, 30));
    s.feed(sample(Kind::Up, 161, 150, 40));
    EXPECT_EQ(s.log.take(), (Lines{"t Press start", "t Hover move", "t Press change", "t Press end", "t Activate"}));
    EXPECT_TRUE(s.ui->input.contacts.empty());

    EXPECT_TRUE(s.feed(wheel(160, 150, Point(0, 1), 50)));
    // A wheel sample has no matching release, so time moves 100 past it before the session is
    // expected to be gone.
    s.ui->advanceInput(150);
    EXPECT_EQ(s.log.take(), (Lines{"t Scroll start", "t Scroll change", "t Hover move", "t Scroll end"}));
    EXPECT_TRUE(s.ui->input.scrollSessions.empty());
    EXPECT_EQ(s.ui->input.depth, 0);
}

TEST(InputSafety, DestroyingTheElementDuringItsOwnPress) {
    SafetyScene s;
    s.on({InputKind::Press}, [&](const InputEvent& e) {
        // The cancel that follows comes through this same handler; the phase check keeps it from
        // destroying the element again.
        if (e.phase == "start") s.ui->destroyElement(s.target);
    });
    EXPECT_TRUE(s.feed(sample(Kind::Down, 150, 150, 0)));
    EXPECT_EQ(s.log.take(), (Lines{"t Press start", "t Press cancel owner-destroyed"}));
    EXPECT_TRUE(s.ui->input.contacts.empty());
    s.feed(sample(Kind::Move, 160, 150, 10));
    s.feed(sample(Kind::Up, 160, 150, 20));
    EXPECT_TRUE(s.log.take().empty());
}

TEST(InputSafety, DestroyingTheElementDuringItsOwnDrag) {
    SafetyScene s;
    s.on({InputKind::Press, InputKind::Drag}, [&](const InputEvent& e) {
        // Press has a start phase too; without the kind check the element would be gone before the
        // 20-unit move could begin a drag.
        if (e.kind == InputKind::Drag && e.phase == "start") s.ui->destroyElement(s.target);
    });
    s.feed(sample(Kind::Down, 150, 150, 0));
    s.feed(sample(Kind::Move, 170, 150, 10));
    // The sample's own timer pass finds the element gone before the queued destruction
    // runs, so the contact ends as unavailable.
    EXPECT_EQ(s.log.take(), (Lines{"t Press start", "t Drag start", "t Press change", "t Drag change",
                                   "t Drag cancel owner-unavailable", "t Press cancel owner-unavailable"}));
    EXPECT_TRUE(s.ui->input.contacts.empty());
    EXPECT_FALSE(s.feed(sample(Kind::Down, 150, 150, 20))) << "nothing is left to press";
}

TEST(InputSafety, DetachingDuringScrollAndDestroyingOnHoverLeave) {
    SafetyScene s;
    s.on({InputKind::Scroll}, [&](const InputEvent& e) {
        // Element 1 is the canvas root and the target's parent, as ids count from 1.
        if (e.phase == "change") s.ui->findElement(1)->detach(static_cast<std::uint64_t>(s.target));
    });
    s.feed(wheel(150, 150, Point(0, 1), 0));
    EXPECT_EQ(s.log.take(), (Lines{"t Scroll start", "t Scroll change", "t Scroll cancel owner-detached"}));
    EXPECT_TRUE(s.ui->input.scrollSessions.empty());

    SafetyScene h;
    h.on({InputKind::Hover}, [&](const InputEvent& e) {
        if (e.phase == "leave") h.ui->destroyElement(h.target);
    });
    h.feed(sample(Kind::Move, 150, 150, 0));
    h.feed(sample(Kind::Move, 500, 150, 10));
    h.feed(sample(Kind::Move, 150, 150, 20));
    EXPECT_EQ(h.log.take(), (Lines{"t Hover enter", "t Hover move", "t Hover leave"}));
    EXPECT_EQ(h.ui->findElement(h.target), nullptr);
}

TEST(InputSafety, HandlersMayDispatchFromInsideADispatch) {
    SafetyScene s;
    bool liftedOnce = false;
    bool pressedOnce = false;
    s.on({InputKind::Press, InputKind::Activate, InputKind::DoubleActivate}, [&](const InputEvent& e) {
        if (e.kind != InputKind::Press) return;
        if (e.phase == "start" && !liftedOnce) {
            // Each flag is set before its nested dispatch because the two bound the recursion:
            // otherwise every start would lift and every end would press again, without end.
            liftedOnce = true;
            s.ui->dispatchInput(sample(Kind::Up, 150, 150, 1));
        } else if (e.phase == "end" && !pressedOnce) {
            pressedOnce = true;
            s.ui->dispatchInput(sample(Kind::Down, 150, 150, 2));
        }
    });
    // Times 0 and 3 come from here, 1 and 2 from the handler. The second Press start is logged
    // before the first Activate, which shows that the nested Down runs at once inside the end
    // handler instead of waiting for the outer dispatch to finish.
    s.feed(sample(Kind::Down, 150, 150, 0));
    s.feed(sample(Kind::Up, 150, 150, 3));
    EXPECT_EQ(s.log.take(), (Lines{"t Press start", "t Press end", "t Press start", "t Activate", "t Press end",
                                   "t Activate", "t DoubleActivate"}))
        << "the lifted contact left the map before its end, so the nested press opened a new one";
    EXPECT_TRUE(s.ui->input.contacts.empty());
    EXPECT_EQ(s.ui->input.depth, 0);
}

}  // namespace
