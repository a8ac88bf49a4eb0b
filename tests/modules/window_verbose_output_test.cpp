// The compositor's verbose lines reach a reader on a pipe as they are printed, even when no
// log row follows to flush the output: tests and tools wait on them.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "modules/WindowScriptSupport.hpp"

using namespace WindowScript;

namespace {

// The script opens a window and then prints nothing, so only the verbose lines can say
// that frames are presented; the run ends by SIGINT once they do (or at the time limit).
TEST(WindowVerboseOutput, RendererStateLinesArriveWithoutLaterLogRows) {
    std::string error;
    ASSERT_TRUE(VulkanTest::ensureDisplay(error)) << error;
    VulkanTest::configureLoader(true, false);
    ProcessOptions options;
    options.keepStdinOpen = true;
    options.timeout = std::chrono::milliseconds(90'000);  // as the other window runs: a loaded machine is slow
    options.env["ASAN_OPTIONS"] = WindowedAsan;
    options.env["VELMORADIN_NO_ERROR_BOX"] = "1";
    bool interrupted = false;
    options.onOutput = [&interrupted](int pid, const std::string& out) {
        if (!interrupted && out.find("VulkanRenderer window 1 transitioned to success at presentation") != std::string::npos) {
            interrupted = true;
            kill(pid, SIGINT);
        }
        return false;
    };
    const auto r = runProgram({{"index.js", script(R"(
        export default function () {
            on('ready', () => { W.window({ width: 160, height: 120, title: 'V' }); });
        })")}},
                              {"--verbose", "compositor,renderer"}, options);
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_TRUE(interrupted) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
