// The examples under examples/ run headless through the built program and say what they
// show, and they type-check against the declarations under types/ with Debian's tsc.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "network/NetworkTestSupport.hpp"
#include "support/Process.hpp"
#include "support/Tsc.hpp"

using TestSupport::hasRow;
using TestSupport::ProcessOptions;
using TestSupport::runProcess;

namespace {

struct Example {
    const char* folder;
    std::vector<std::string> args;  // before -m, as script arguments
    std::vector<std::string> rows;
};

TestSupport::ProcessResult runExample(const Example& example) {
    std::vector<std::string> argv{TestSupport::programPath()};
    argv.insert(argv.end(), example.args.begin(), example.args.end());
    argv.insert(argv.end(), {"--headless", "-m", TestSupport::sourceDir() + "/examples/" + example.folder});
    ProcessOptions options;
    options.env["SDL_AUDIO_DRIVER"] = "dummy";
    options.timeout = std::chrono::seconds(90);
    return runProcess(argv, options);
}

}  // namespace

TEST(Examples, RunHeadlessAndReportWhatTheyShow) {
    const std::string port = std::to_string(NetworkTest::freeUdpPort());
    const Example examples[] = {
        {"falling-boxes",
         {},
         {"info spawned a ground and 5 boxes", "info box 1 rests on the ground at x = -4, y = 4",
          "info box 3 rests on the ground at x = 0, y = 4", "info box 5 rests on the ground at x = 4, y = 4",
          "info all 5 boxes rest"}},
        {"messaging",
         {},
         {"info pong: ping 1 from board 3", "info ping: pong 1 came back", "info ping: pong 5 came back",
          "info host: the rally is over after 5 rounds"}},
        {"replication",
         {port},
         {"info server: runs crates 1001, 1002, 1003", "info client: connected",
          "info client: mirrors crate 1001 (owned here: false)", "info client: mirrors crate 1003 (owned here: false)",
          "info client: draws its mirror of crate 1001", "info client: draws its mirror of crate 1003",
          "info server: offers crate 1001", "info client: crate 1001 is offered", "info client: owns crate 1001",
          "info host: crate 1001 now belongs to the client"}},
        {"hello", {}, {"info host received pong 3 from board 2", "info child board destroyed; goodbye"}},
        {"crates",
         {},
         {"info world: 5 walls, 3 crates and 3 coins", "info crates: holding the right arrow",
          "info crates: picked up a coin, score 1 (2 left)",
          "info crates: the player reached x > 4: true; crates pushed right: 1", "info crates: restarted",
          "info crates: restarted with score 0, player at x = 0, y = 0"}},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.folder);
        const auto r = runExample(example);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(r.timedOut);
        for (const std::string& row : example.rows) EXPECT_TRUE(hasRow(r.out, row)) << "missing " << row << "\n" << r.out;
        for (const std::string& row : TestSupport::logRows(r.out)) EXPECT_NE(row.rfind("error", 0), 0u) << row;
    }
}

// With video started but no window to be had (SDL's dummy driver has no Vulkan windows),
// the hello example says so and quits; a script's quit ends the program with status 0.
TEST(Examples, HelloQuitsWithStatusZeroWhenItsWindowCannotOpen) {
    ProcessOptions options;
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    options.env["SDL_VIDEO_DRIVER"] = "dummy";
    options.env["SDL_AUDIO_DRIVER"] = "dummy";
    options.env["VELMORADIN_NO_ERROR_BOX"] = "1";
    // The Vulkan loader is started for the window and keeps allocations to the end.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
    options.timeout = std::chrono::seconds(90);
    const auto r = runProcess({TestSupport::programPath(), "-m", TestSupport::sourceDir() + "/examples/hello"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(r.timedOut);
    const auto rows = TestSupport::logRows(r.out);
    EXPECT_NE(std::find_if(rows.begin(), rows.end(),
                           [](const std::string& row) { return row.rfind("error the window cannot open: ", 0) == 0; }),
              rows.end())
        << r.out;
}

// The examples and tests/types/exports.js (every export in its documented forms) against
// the declarations; wrong forms that once passed must fail.
TEST(Examples, TypeCheckAgainstTheDeclarations) {
    VELMORADIN_TSC_OR_SKIP(tsc);
    ProcessOptions options;
    options.timeout = std::chrono::seconds(120);
    for (const std::string config : {"/types/tsconfig.json", "/tests/types/tsconfig.json"}) {
        const auto r = runProcess({tsc, "-p", TestSupport::sourceDir() + config}, options);
        EXPECT_EQ(r.status, 0) << config << "\n" << r.out << r.err;
    }

    // The check has teeth: each of these calls contradicts its declaration.
    const std::pair<const char*, const char*> wrong[] = {
        {"body.js", "Sim.spawn({ body: { type: 'wobbly' } });"},
        {"frame.js",  // a sprite frame without its origin throws when read
         "Sim.spawn({ renderable: { type: 'sprite', frames: [{ size: P, aabb: { min: P, max: P } }] } });"},
        {"box.js", "Sim.spawn({ renderable: { type: 'box', width: 2 } });"},
        {"consume.js", "Net.consumeMessages();"},
        {"pointer.js", "UI.setOnPress(1, 2, (e) => e.pointerIds[0].toFixed(1));"},
        {"key.js", "on('keyDown', (e) => e.text.length);"},
        {"refused.js", "on('entityOwnershipRefused', (e) => e.uid.length);"},
    };
    TestSupport::TempDir dir;
    const std::string imports =
        "import * as Sim from 'Velmoradin/Simulation';\nimport * as Net from 'Velmoradin/Network';\n"
        "import * as UI from 'Orvek/UserInterface';\nimport { on } from 'Orvek/Event';\nconst P = { x: 0, y: 0 };\n";
    std::string files;
    for (const auto& [name, line] : wrong) {
        dir.write(name, imports + line + "\n");
        files += std::string(", \"") + name + "\"";
    }
    dir.write("tsconfig.json", "{\"extends\": \"" + TestSupport::sourceDir() + "/types/tsconfig.json\", \"include\": [\"" +
                                   TestSupport::sourceDir() + "/types/*.d.ts\"" + files + "]}");
    const auto r = runProcess({tsc, "-p", dir.path() + "/tsconfig.json"}, options);
    EXPECT_NE(r.status, 0) << r.out;
    for (const auto& [name, line] : wrong) EXPECT_NE(r.out.find(std::string(name) + "("), std::string::npos) << line << "\n" << r.out;
}
