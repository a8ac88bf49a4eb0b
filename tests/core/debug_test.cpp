/*
 * Checks how a comma-separated list of channel names becomes a bit mask, and how that mask decides
 * which streams are live. The mask is global and outlasts a test, so tests that depend on an empty
 * one first configure an empty list.
 */
#include <gtest/gtest.h>

#include "core/Debug.hpp"

namespace {
// The order is the bit order: general is 0x1, ui 0x2, layout 0x4, and so on to ui-trace at 0x8000.
// Sixteen names fill 0xffff.
const std::string Channels =
    "general,ui,layout,renderer,vulkan,wayland,compositor,scripting,assets,input,text,animation,plugin,ui-draw,"
    "mouse-events,ui-trace";
}

TEST(DebugChannels, ParsesValues) {
    struct Case {
        std::string value;
        std::uint64_t mask;
    };
    // Case, outer spaces and empty pieces do not matter, and several channels have short or
    // alternative names. "none" adds no bits but does not cancel others, so "none,ui" is 0x2.
    const Case cases[] = {
        {"", 0},
        {"   ", 0},
        {"ALL", 0xffff},
        {" all ", 0xffff},
        {"All", 0xffff},
        {"all,ui", 0xffff},
        {"UI, Layout ,,VK", 0x2 | 0x4 | 0x10},
        {"none", 0},
        {",,,", 0},
        {"none,ui", 0x2},
        {"Mouse", 0x4000},
        {"pointer_events,ui_draw,plugins,anim,asset,script,comp,render", 0x4000 | 0x2000 | 0x1000 | 0x800 | 0x100 | 0x80 | 0x40 | 0x8},
        {"ui-trace,uitrace", 0x8000},
    };
    for (const auto& c : cases) {
        // A successful parse must clear an old message.
        std::string error = "stale";
        ASSERT_TRUE(Orvek::Debug::configure_verbose(c.value, error)) << "'" << c.value << "' should parse";
        EXPECT_EQ(Orvek::Debug::mask(), c.mask) << "mask of '" << c.value << "'";
        EXPECT_TRUE(error.empty());
    }
}

TEST(DebugChannels, UnknownChannelKeepsMaskAndQuotesPieceAsTyped) {
    std::string error;
    ASSERT_TRUE(Orvek::Debug::configure_verbose("", error));
    // The valid name comes first, so a parser that applied pieces as it went would leave 0x2 set.
    EXPECT_FALSE(Orvek::Debug::configure_verbose("ui, BoGus ", error));
    EXPECT_EQ(error, "Unknown debug channel 'BoGus'. Available: " + Channels + " | all");
    EXPECT_EQ(Orvek::Debug::mask(), 0u) << "ui must not be enabled after a failed parse";
    EXPECT_EQ(Orvek::Debug::available_channels(), Channels);
}

TEST(DebugChannels, EnabledChecksAndStreams) {
    std::string error;
    ASSERT_TRUE(Orvek::Debug::configure_verbose("", error));
    EXPECT_FALSE(Orvek::Debug::is_channel_enabled({0xffff})) << "nothing is enabled with an empty mask";
    EXPECT_EQ(&Orvek::Debug::stream(Orvek::Debug::Ui), &Orvek::Debug::null());
    ASSERT_TRUE(Orvek::Debug::configure_verbose("vk", error));
    // One shared bit is enough: 0x11 covers general and vulkan, and only vulkan (0x10) is on.
    EXPECT_TRUE(Orvek::Debug::is_channel_enabled({0x11}));
    EXPECT_FALSE(Orvek::Debug::is_channel_enabled(Orvek::Debug::Ui));
    EXPECT_NE(&Orvek::Debug::stream(Orvek::Debug::Vulkan), &Orvek::Debug::null());
    Orvek::Debug::null() << std::string(100000, 'x') << 42;
    EXPECT_TRUE(Orvek::Debug::null().good()) << "the null stream never fails";
    // Leaves the mask empty for whatever test runs next.
    ASSERT_TRUE(Orvek::Debug::configure_verbose("", error));
}
