// The examples under examples/ run headless through the built program and say what they
// show, and they type-check against the declarations under types/ with Debian's tsc.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "network/NetworkTestSupport.hpp"
#include "support/Process.hpp"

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
          "info server: offers crate 1001", "info client: crate 1001 is offered", "info client: owns crate 1001",
          "info host: crate 1001 now belongs to the client"}},
        {"hello", {}, {"info host received pong 3 from board 2", "info child board destroyed; goodbye"}},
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

// Skipped only where Debian's TypeScript compiler is not installed; CI sets
// VELMORADIN_REQUIRE_TSC, so there a missing compiler fails instead.
TEST(Examples, TypeCheckAgainstTheDeclarations) {
    const char* candidates[] = {"/usr/bin/tsc", "/usr/local/bin/tsc"};
    std::string tsc;
    for (const char* path : candidates) {
        if (std::filesystem::exists(path)) tsc = path;
    }
    if (tsc.empty()) {
        if (std::getenv("VELMORADIN_REQUIRE_TSC")) FAIL() << "tsc is required here: install node-typescript";
        GTEST_SKIP() << "tsc not found: install Debian's node-typescript to type-check the examples";
    }
    const std::string config = TestSupport::sourceDir() + "/types/tsconfig.json";
    ProcessOptions options;
    options.timeout = std::chrono::seconds(120);
    const auto r = runProcess({tsc, "-p", config}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // The check has teeth: a call that does not match its declaration is an error.
    TestSupport::TempDir dir;
    dir.write("tsconfig.json", "{\"extends\": \"" + config + "\", \"include\": [\"" + TestSupport::sourceDir() +
                                   "/types/*.d.ts\", \"wrong.js\"]}");
    dir.write("wrong.js", "import * as Sim from 'Velmoradin/Simulation';\nSim.spawn({ body: { type: 'wobbly' } });\n");
    const auto wrong = runProcess({tsc, "-p", dir.path() + "/tsconfig.json"}, options);
    EXPECT_NE(wrong.status, 0) << wrong.out;
    EXPECT_NE(wrong.out.find("wrong.js"), std::string::npos) << wrong.out;
}
