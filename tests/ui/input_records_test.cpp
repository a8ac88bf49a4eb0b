/*
 * Tests the plain input records without an interface: how options merge, how buttons are matched
 * and named, how samples form keys, and which handlers make a target interactive.
 */
#include <gtest/gtest.h>

#include "ui/InputRecords.hpp"

namespace {

using namespace Orvek;

TEST(InputRecords, OverridesTakeOnlyTheirPresentFields) {
    InputOptions base;
    base.mouseTolerance = 3;
    InputOptions override;
    override.buttons = 4;
    override.dragAxis = 'y';
    override.blockInput = true;

    // The fields set above differ from the base, but with no bit present none of them counts. The
    // mask alone decides, so a caller that sets a field must also set its bit.
    override.presentMask = 0;
    const InputOptions none = effectiveInputOptions(base, override);
    EXPECT_EQ(none.buttons, 1u);
    EXPECT_EQ(none.dragAxis, 'a');
    EXPECT_EQ(none.mouseTolerance, 3.0f);

    override.presentMask = InputOptions::DragAxisBit;
    const InputOptions axis = effectiveInputOptions(base, override);
    EXPECT_EQ(axis.dragAxis, 'y');
    EXPECT_EQ(axis.buttons, 1u);
    EXPECT_FALSE(axis.blockInput);
    EXPECT_EQ(axis.presentMask, 127u) << "the result keeps the base's mask";
    EXPECT_EQ(effectiveInputOptions(base, std::nullopt).mouseTolerance, 3.0f);
}

TEST(InputRecords, ButtonsNamesAndKeys) {
    InputOptions options;
    options.buttons = 32;
    // The mask 32 is bit 5, shared by all buttons from 5 up, so 7 is clamped to 5. Below zero the
    // clamp goes to bit 0.
    EXPECT_TRUE(options.acceptsButton(7)) << "buttons above 5 test bit 5";
    EXPECT_FALSE(options.acceptsButton(-1));
    options.buttons = 1;
    EXPECT_TRUE(options.acceptsButton(-1)) << "negative buttons test bit 0";
    const struct {
        int button;
        const char* name;
    } names[] = {{0, "primary"}, {1, "secondary"}, {2, "middle"}, {3, "back"}, {4, "forward"}, {5, "other"}, {-1, "other"}};
    for (const auto& n : names) EXPECT_STREQ(inputButton(n.button), n.name) << n.button;

    InputSample s;
    EXPECT_EQ(s.kind, InputSampleKind::Move);
    EXPECT_EQ(s.position, Point());
    EXPECT_TRUE(s.hasPosition);
    EXPECT_EQ(s.reason, "canceled");
    EXPECT_GT(s.timestamp, 0.0) << "stamped from the steady clock";
    s.source = "touch";
    s.deviceId = "3";
    s.pointerId = "17";
    s.button = 2;
    EXPECT_EQ(pointerKey(s), "touch:3:17");
    // The contact key includes the button, so two buttons of one pointer are separate contacts.
    // The hover key leaves it out, as hovering involves no button.
    EXPECT_EQ(contactKey(s), "3:17:2");
    EXPECT_EQ(hoverKey(s), "3:17");
}

TEST(InputRecords, OnlyGestureHandlersMakeATargetInteractive) {
    InputTarget target;
    target.handlers[kindIndex(InputKind::Hover)] = [](const InputEvent&) {};
    target.handlers[kindIndex(InputKind::Scroll)] = [](const InputEvent&) {};
    // Hover and scroll handlers alone do not count; turning on scrollDrag or adding a transform
    // handler does.
    EXPECT_FALSE(target.interactive());
    target.scrollDrag = true;
    EXPECT_TRUE(target.interactive());
    target.scrollDrag = false;
    target.handlers[kindIndex(InputKind::Transform)] = [](const InputEvent&) {};
    EXPECT_TRUE(target.interactive());
    EXPECT_FALSE(static_cast<bool>(InputHandler(std::function<void(const InputEvent&)>()))) << "an empty function is no handler";
}

}  // namespace
