// The program's command line, run as a real process.
#include <gtest/gtest.h>

#include <regex>

#include "support/Process.hpp"

using TestSupport::programPath;
using TestSupport::runProcess;

namespace {
// There is no newline in the pattern, so it can be searched for inside longer output. The git part
// takes any run of digits and lower-case letters, so the test does not depend on which commit was
// built.
const std::regex Banner(R"(Velmoradin 0\.6\.1 \(build 914, Orvek 0\.5\.1, git [0-9a-z]+\))");
}

TEST(CommandLine, VersionPrintsBannerAndExits) {
    const auto result = runProcess({programPath(), "--version"});
    EXPECT_EQ(result.status, 0);
    // A match must cover the whole output, unlike a search: a second line or a missing final
    // newline fails here.
    EXPECT_TRUE(std::regex_match(result.out, std::regex(R"(Velmoradin 0\.6\.1 \(build 914, Orvek 0\.5\.1, git [0-9a-z]+\)\n)")))
        << result.out;
}

TEST(CommandLine, UnknownVerboseChannelExitsWithOne) {
    const auto result = runProcess({programPath(), "--headless", "--verbose", "bogus"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(std::regex_search(result.out, Banner)) << "the banner comes first";
    // The error text is compared whole, so adding, renaming or reordering a debug channel means
    // changing this list too.
    EXPECT_EQ(result.err,
              "Invalid --verbose value: Unknown debug channel 'bogus'. Available: general,ui,layout,renderer,vulkan,"
              "wayland,compositor,scripting,assets,input,text,animation,plugin,ui-draw,mouse-events,ui-trace | all\n");
}

TEST(CommandLine, HelpPrintsBannerThenHelp) {
    const auto result = runProcess({programPath(), "--help"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("Velmoradin 0.6.1", 0), 0u);
    EXPECT_NE(result.out.find("Add an explicit mount source (repeatable)"), std::string::npos);
}
