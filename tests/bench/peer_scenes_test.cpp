// The script scenes of bench/peers.sh, run small: each must still run on the current
// program and print the rows the runner parses, with the counts it asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Process.hpp"

namespace {

// The first argument must be the scene=... one: the test uses args.front() both as the label in
// failure messages and to build the end row it looks for.
struct SceneCase {
    std::vector<std::string> args;
    std::vector<std::string> rows;  // each must start some log row
};

}  // namespace

TEST(PeerScenes, EachSceneReportsWhatTheRunnerParses) {
    const std::vector<SceneCase> cases = {
        {{"scene=idle", "boards=2"}, {"info peers idle mark=ready boards=2"}},
        {{"scene=idle", "boards=2", "net=connect"}, {"info peers idle mark=ready boards=2"}},
        {{"scene=spawn", "count=25"},
         {"info peers spawn mode=await count=25 ms=", "info peers spawn mode=all count=25 ms="}},
        {{"scene=spawn", "count=25", "modes=all", "marks=1"},
         {"info peers spawn mark=begin mode=all", "info peers spawn mark=end mode=all",
          "info peers spawn mode=all count=25 ms="}},
        {{"scene=async", "count=50"}, {"info peers async export=isActive count=50 ms="}},
        {{"scene=step", "count=30", "steps=4"},
         {"info peers step bodies=31", "info peers step window=busy_begin", "info peers step window=busy_end steps=",
          "info peers step update_solve_ms=", " tick_ms=", " ticks_per_step="}},
        {{"scene=messages", "count=40"},
         {"info peers messages post_ms=", "bytes=64 refused=0", "info peers messages count=40 ms="}},
        {{"scene=netrate", "count=300", "window=50"}, {"info peers netrate count=300 ms="}},
        {{"scene=netslow", "seconds=2", "window=50"},
         {"info peers netslow mark=1 received=", "info peers netslow mark=2 received=", "info peers netslow mark=end sent="}},
        {{"scene=boards", "count=2"},
         {"info peers boards mark=before", "info peers boards mark=created count=2 create_ms=",
          "info peers boards mark=started count=2"}},
    };
    TestSupport::ProcessOptions options;
    // Replies to the rows at which the runner samples (three at most, and the end row);
    // the scenes keep those typed ahead.
    options.stdinText = "peersNext()\npeersNext()\npeersNext()\npeersNext()\n";
    options.keepStdinOpen = true;
    options.timeout = std::chrono::seconds(60);
    const std::string scenes = TestSupport::sourceDir() + "/bench/scripts/peers";
    for (const SceneCase& scene : cases) {
        std::vector<std::string> argv = {TestSupport::programPath()};
        // The scene's arguments go ahead of --headless and -m, so the full command for the first
        // case is the program, scene=idle, boards=2, --headless, -m and the scenes directory.
        argv.insert(argv.end(), scene.args.begin(), scene.args.end());
        argv.insert(argv.end(), {"--headless", "-m", scenes});
        const TestSupport::ProcessResult result = TestSupport::runProcess(argv, options);
        const std::string& name = scene.args.front();
        // An assertion here ends the whole test, so a scene that hangs keeps the later ones from
        // each waiting out the 60 seconds. The checks after it are expectations: one failing scene
        // still lets the others run and report.
        ASSERT_FALSE(result.timedOut) << name << " did not end:\n" << result.out;
        EXPECT_EQ(result.status, 0) << name << "\n" << result.out << result.err;
        const std::vector<std::string> rows = TestSupport::logRows(result.out);
        for (const std::string& expected : scene.rows) {
            bool found = false;
            // The text may stand anywhere in the row, which lets a case list fragments from the
            // middle of one, such as " tick_ms=" or "bytes=64 refused=0". Measured values are left
            // out of the expected text because they differ from run to run; counts the case asked
            // for, such as count=25, are kept in.
            for (const std::string& row : rows) found = found || row.find(expected) != std::string::npos;
            EXPECT_TRUE(found) << name << ": no row with \"" << expected << "\" in\n" << result.out;
        }
        for (const std::string& row : rows) EXPECT_EQ(row.find("error="), std::string::npos) << name << ": " << row;
        // The end row carries the scene argument as it was passed, for example "info peers end
        // scene=idle".
        EXPECT_TRUE(TestSupport::hasRow(result.out, "info peers end " + name)) << name << "\n" << result.out;
    }
}
