/*
 * Checks how an output size becomes a scale and a canvas, and how a registry creates, reuses and
 * clears interfaces by id. The scale comes from the output, the reference size and the mode; the
 * canvas is the output divided by that scale, and only a change of canvas makes elements dirty.
 * `ensure` creates an interface on first use, then refreshes its time and any positive output
 * size. `clearState` cancels running input before starting afresh, so interfaces have to be
 * fetched again after it.
 */
#include <gtest/gtest.h>

#include "tests/ui/UiTestSupport.hpp"
#include "ui/UiRegistry.hpp"

namespace {

using namespace UiTest;
using Mode = UserInterface::UiScaleMode;

// Expand takes the smaller ratio: 1000 x 1000 gives min(1000 / 1920, 1000 / 1080), so the canvas
// is never smaller than the reference on either axis. An empty output counts as 1 x 1, and an
// unknown mode acts as Fixed.
TEST(UiScaling, ModesAtSeveralWindowSizes) {
    const struct {
        Mode mode;
        Point output;
        float scale;
        Point canvas;
    } table[] = {
        {Mode::Fixed, {800, 600}, 1.0f, {800, 600}},
        {Mode::Fixed, {3840, 2160}, 1.0f, {3840, 2160}},
        {Mode::Expand, {3840, 2160}, 2.0f, {1920, 1080}},
        {Mode::Expand, {1000, 1000}, 1000.0f / 1920.0f, {1920, 1920}},
        {Mode::Expand, {0, 0}, 1.0f / 1920.0f, {1920, 1920}},
        {Mode::MatchWidth, {960, 1080}, 0.5f, {1920, 2160}},
        {Mode::MatchWidth, {3840, 500}, 2.0f, {1920, 250}},
        {Mode::MatchHeight, {1280, 540}, 0.5f, {2560, 1080}},
        {Mode::MatchHeight, {800, 2160}, 2.0f, {400, 1080}},
        {static_cast<Mode>(9), {640, 480}, 1.0f, {640, 480}},
    };
    for (const auto& row : table) {
        UserInterface ui(Point(10, 10));
        ui.setUiScaling(Point(1920, 1080), row.mode);
        ui.setOutputSize(row.output);
        const std::string what = "mode " + std::to_string(static_cast<int>(row.mode)) + " at " + row.output.toString();
        EXPECT_FLOAT_EQ(ui.uiScale, row.scale) << what;
        EXPECT_NEAR(ui.canvasSize.x, row.canvas.x, 0.01) << what;
        EXPECT_NEAR(ui.canvasSize.y, row.canvas.y, 0.01) << what;
    }
}

TEST(UiScaling, OnlyACanvasChangeMarksElementsDirty) {
    UserInterface ui(Point(3840, 2160));
    ui.setUiScaling(Point(1920, 1080), Mode::Expand);
    const int id = ui.createElement();
    ui.attach(id);
    // Layout clears the dirty flags first; otherwise the checks below could not tell a new mark
    // from an old one.
    ui.performLayout();
    ui.setOutputSize(Point(3840, 2160));
    EXPECT_FALSE(ui.findElement(id)->layoutDirty) << "the same output size changes nothing";
    ui.setOutputSize(Point(1920, 1080));
    EXPECT_EQ(ui.uiScale, 1.0f);
    EXPECT_EQ(ui.canvasSize, Point(1920, 1080));
    EXPECT_FALSE(ui.findElement(id)->layoutDirty) << "only the scale changed";
    EXPECT_FALSE(ui.hasDirtyLayout());
    // The width ratio still limits the scale to 1, so the canvas grows to 1920 x 1200 and frames
    // are out of date.
    ui.setOutputSize(Point(1920, 1200));
    EXPECT_TRUE(ui.findElement(id)->layoutDirty);
    EXPECT_TRUE(ui.hasDirtyLayout());
}

TEST(UiRegistry, EnsureCreatesScalesAndResizes) {
    Orvek::UiRegistry registry(Point(1920, 1080), Mode::Expand);
    double clock = 12.5;
    registry.timeSource = [&clock] { return clock; };
    UserInterface* ui = registry.ensure(5, 3840, 2160);
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->uiScale, 2.0f);
    EXPECT_EQ(ui->time, 12.5);
    EXPECT_FALSE(ui->weak_from_this().expired()) << "the interface knows its shared owner";

    clock = 20;
    EXPECT_EQ(registry.ensure(5, 0, 0), ui);
    EXPECT_EQ(ui->outputSize, Point(3840, 2160)) << "a size that is not positive leaves the output alone";
    EXPECT_EQ(ui->time, 20.0);
    registry.ensure(5, 1920, 1080);
    EXPECT_EQ(ui->outputSize, Point(1920, 1080));

    UserInterface* tiny = registry.ensure(6, -4, 0);
    EXPECT_GE(tiny->canvasSize.x, 1.0f);
    EXPECT_GE(tiny->canvasSize.y, 1.0f);

    Orvek::UiRegistry plain;
    EXPECT_EQ(plain.ensure(1, 800, 600)->scaleMode, Mode::Fixed);
}

TEST(UiRegistry, ClearStateCancelsEveryInterfaceAndStartsAfresh) {
    Orvek::UiRegistry registry;
    UserInterface* ui = registry.ensure(3, 800, 600);
    const int id = box(*ui, 0, AABB());
    EventLog log;
    // A handler that reaches for the registry during the clear gets a fresh interface.
    UserInterface* seenDuringClear = nullptr;
    ui->findElement(id)->handlers[Orvek::kindIndex(InputKind::Press)] = [&](const InputEvent& e) {
        log.handler("root")(e);
        if (e.phase == "cancel") seenDuringClear = registry.ensure(3, 800, 600);
    };
    // Without frames the Down would hit nothing, and there would be no open press for the clear to
    // cancel.
    ui->performLayout();
    ui->dispatchInput(sample(Kind::Down, 10, 10, 0));
    registry.clearState();
    EXPECT_EQ(log.take(), (Lines{"root Press start", "root Press cancel registry-cleared"}));
    ASSERT_NE(seenDuringClear, nullptr);
    EXPECT_TRUE(seenDuringClear->elements.empty());

    // The handler's call left a new interface under id 3; this second clear removes that one too,
    // and ids start again from 1.
    registry.clearState();
    UserInterface* fresh = registry.ensure(3, 800, 600);
    EXPECT_TRUE(fresh->elements.empty());
    EXPECT_EQ(fresh->createElement(), 1);
}

}  // namespace
