/*
 * Checks the two-finger gesture: when a pair of contacts becomes a transform, what its change
 * events report and how it ends. `PinchScene` sends touch samples to one element that listens for
 * both presses and transforms, so the log also shows presses giving way to the gesture. Changes
 * are measured against the moment the second finger landed, so the first two `Down` samples fix
 * the numbers that follow.
 */
#include <gtest/gtest.h>

#include "tests/ui/UiTestSupport.hpp"

namespace {

using namespace UiTest;

struct PinchScene {
    PinchScene() {
        const int root = canvasRoot(*ui);
        photo = box(*ui, root, AABB(100, 100, 700, 500));
        log.listen(*ui, photo, "photo", {InputKind::Press, InputKind::Transform});
        ui->performLayout();
    }
    void finger(Kind kind, const char* id, float x, float y, double t, const char* device = "7") {
        ui->dispatchInput(touch(kind, id, x, y, t, device));
    }
    std::shared_ptr<UserInterface> ui = makeUi();
    EventLog log;
    int photo;
};

TEST(Transform, TwoFingersGiveTranslationScaleAndRotation) {
    PinchScene s;
    s.finger(Kind::Down, "1", 300, 300, 0);
    s.finger(Kind::Down, "2", 400, 300, 10);
    EXPECT_EQ(s.log.take(), (Lines{"photo Press start", "photo Press start", "photo Press cancel superseded",
                                   "photo Press cancel superseded", "photo Transform start"}));
    s.finger(Kind::Move, "1", 300, 300, 20);
    ASSERT_EQ(s.log.take(), (Lines{"photo Transform change"}));

    // Finger 1 stays at (300, 300), and the pair began 100 apart with its midpoint at (350, 300).
    // With finger 2 at (500, 300) the midpoint is (400, 300) and the distance 200, hence
    // translation 50 and scale 2. Rotation adds up from row to row, so their order matters: the
    // last row ends where the first did, yet reports a full turn.
    const struct {
        Point second;
        Point translation;
        float scale;
        float rotation;
    } steps[] = {
        {{400, 300}, {0, 0}, 1.0f, 0.0f},             // unmoved
        {{500, 300}, {50, 0}, 2.0f, 0.0f},            // spread to 200
        {{300, 400}, {-50, 50}, 1.0f, 1.5707964f},    // a quarter turn
        {{200, 300}, {-100, 0}, 1.0f, 3.1415927f},    // a half turn
        {{300, 200}, {-50, -50}, 1.0f, 4.712389f},    // not wrapped
        {{400, 300}, {0, 0}, 1.0f, 6.2831855f},       // a full turn
    };
    double t = 30;
    for (const auto& step : steps) {
        s.finger(Kind::Move, "2", step.second.x, step.second.y, t += 10);
        ASSERT_EQ(s.log.events.size(), 1u);
        // A copy, because `take` empties the log before the fields are read.
        const InputEvent e = s.log.events.front();
        s.log.take();
        EXPECT_NEAR(e.translation.x, step.translation.x, 1e-3) << step.second;
        EXPECT_NEAR(e.translation.y, step.translation.y, 1e-3) << step.second;
        EXPECT_NEAR(e.scale, step.scale, 1e-5) << step.second;
        EXPECT_NEAR(e.rotation, step.rotation, 1e-5) << step.second;
        EXPECT_EQ(e.pointerIds, (std::vector<std::string>{"touch:7:1", "touch:7:2"}));
        EXPECT_FALSE(e.pressure.has_value());
    }

    s.finger(Kind::Up, "2", 400, 300, 200);
    EXPECT_EQ(s.log.take(), (Lines{"photo Transform end"}));
    s.finger(Kind::Move, "1", 310, 300, 210);
    s.finger(Kind::Up, "1", 310, 300, 220);
    EXPECT_TRUE(s.log.take().empty()) << "the remaining finger is inert until it lifts";
    EXPECT_TRUE(s.ui->input.contacts.empty());
    EXPECT_FALSE(s.ui->input.transformActive);
}

TEST(Transform, PairsThatNeverTransform) {
    {
        PinchScene s;
        s.ui->dispatchInput(sample(Kind::Down, 300, 300, 0, 0));
        InputSample right = sample(Kind::Down, 400, 300, 10, 1);
        s.ui->findElement(s.photo)->inputOptions = Orvek::InputOptions{};
        // Mask 3 accepts buttons 0 and 1. With the default mask of 1 the second button would be
        // refused, and the pair would not be put to the test.
        s.ui->findElement(s.photo)->inputOptions->buttons = 3;
        s.ui->dispatchInput(right);
        EXPECT_FALSE(s.ui->input.transformActive) << "two mouse buttons";
    }
    PinchScene s;
    s.finger(Kind::Down, "1", 300, 300, 0, "7");
    s.finger(Kind::Down, "2", 400, 300, 10, "8");
    EXPECT_FALSE(s.ui->input.transformActive) << "fingers of two devices";
}

TEST(Transform, SameSpotBatchesAndAThirdFinger) {
    PinchScene s;
    s.finger(Kind::Down, "1", 300, 300, 0);
    s.finger(Kind::Down, "2", 300, 300, 10);
    // The fingers are 0 apart; the floor of 0.001 keeps the scale from dividing by zero.
    EXPECT_FLOAT_EQ(s.ui->input.transform.startDistance, 0.001f);
    s.log.take();

    s.finger(Kind::Down, "3", 320, 300, 20);
    EXPECT_TRUE(s.log.take().empty()) << "a third finger on the transform's target is silent";

    InputSample batched = touch(Kind::Move, "2", 350, 300, 30);
    batched.batched = true;
    s.ui->dispatchInput(batched);
    batched.position = Point(360, 300);
    s.ui->dispatchInput(batched);
    EXPECT_TRUE(s.log.take().empty()) << "batched changes wait for the flush";
    // The first flush reports both batched moves as one change; the second has nothing pending and
    // adds no line.
    s.ui->dispatchInput(sample(Kind::Flush, 0, 0, 40));
    s.ui->dispatchInput(sample(Kind::Flush, 0, 0, 50));
    ASSERT_EQ(s.log.take(), (Lines{"photo Transform change"})) << "one change per flush with something pending";

    InputSample cancel = touch(Kind::Cancel, "1", 0, 0, 60);
    // Marks the (0, 0) passed above as filler and not a place the finger moved to.
    cancel.hasPosition = false;
    cancel.reason = "device-canceled";
    s.ui->dispatchInput(cancel);
    EXPECT_EQ(s.log.take(), (Lines{"photo Transform cancel device-canceled"}));
}

}  // namespace
