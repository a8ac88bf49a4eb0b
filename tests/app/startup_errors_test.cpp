// What a newcomer sees when the start goes wrong, through the built program: a mount
// source that is not there, a bootstrap module without a default export, and no display
// without --headless. Each ends the program with its status and a message that names the
// cause.
#include <gtest/gtest.h>

#include "support/Process.hpp"

using TestSupport::hasRow;
using TestSupport::ProcessOptions;
using TestSupport::runProcess;

TEST(StartupErrors, AMissingMountSourceEndsWithStatusOneNamingIt) {
    TestSupport::TempDir dir;
    dir.write("index.js", "export default function () {}\n");
    const std::string missing = dir.path() + "/no-such-game";
    // After a source that exists too: every source is checked, not only the first.
    for (const std::vector<std::string>& sources : {std::vector<std::string>{missing},
                                                     std::vector<std::string>{dir.path(), missing}}) {
        std::vector<std::string> argv{TestSupport::programPath(), "--headless", "-m"};
        argv.insert(argv.end(), sources.begin(), sources.end());
        const auto r = runProcess(argv);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("Mount source does not exist: " + missing + "\n"), std::string::npos) << r.err;
        EXPECT_FALSE(hasRow(r.out, "error Failed to execute '/rom/index.js'")) << r.out;
    }
}

TEST(StartupErrors, ABootstrapWithoutADefaultFunctionSaysSo) {
    const struct {
        const char* label;
        const char* source;
    } cases[] = {
        {"no default export", "export const value = 1;\n"},
        {"a default that is not a function", "export default 42;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = TestSupport::runScript({{"index.js", c.source}});
        EXPECT_EQ(r.status, 128) << r.out << r.err;
        EXPECT_TRUE(hasRow(r.out, "error Failed to execute '/rom/index.js'")) << r.out;
        EXPECT_NE(r.out.find("TypeError: the bootstrap module '/rom/index.js' has no default export function: add "
                             "`export default function (args) { ... }`"),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find("not a function"), std::string::npos) << r.out;
    }
    // A board's bootstrap is checked the same way, with its own path.
    const auto board = TestSupport::runScript({
        {"index.js", "import * as Board from 'Velmoradin/Board';\n"
                     "import { quit } from 'Velmoradin/Simulation';\n"
                     "export default async function () {\n"
                     "  const b = await Board.create();\n"
                     "  await Board.start(b, { bootstrap: 'child.js' });\n"
                     "  setTimeout(quit, 200);\n"
                     "}\n"},
        {"child.js", "export function main() {}\n"},
    });
    EXPECT_NE(board.out.find("the bootstrap module '/rom/child.js' has no default export function"), std::string::npos)
        << board.out;
}

TEST(StartupErrors, NoDisplayNamesTheCauseAndTheHeadlessOption) {
    TestSupport::TempDir dir;
    dir.write("index.js", "export default function () {}\n");
    ProcessOptions noDisplay;
    noDisplay.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    const auto r = runProcess({TestSupport::programPath(), "-m", dir.path()}, noDisplay);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("no display was found. Run with --headless to run without video.\n"), std::string::npos) << r.err;
}
