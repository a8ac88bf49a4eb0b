// The renderer tests' own X server goes away however a test ends. A child copy of this
// program runs a disabled test that starts the display and crashes on purpose; the parent
// checks that the child's output pipe reaches its end (nothing else holds it, as ctest
// would wait for) and that the child's Xvfb is gone.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "renderer/support/VulkanTestEnvironment.hpp"

namespace {

constexpr const char* PidFileVariable = "VELMORADIN_HARNESS_PID_FILE";
constexpr int PipeWaitMs = 60000;
constexpr int ReapAttempts = 600;

// Run only as the child of the test below.
TEST(RendererHarness, DISABLED_CrashesWhileItsDisplayRuns) {
    const char* pidFile = std::getenv(PidFileVariable);
    ASSERT_NE(pidFile, nullptr);
    std::string error;
    ASSERT_TRUE(VulkanTest::ensureDisplay(error)) << error;
    {
        std::ofstream out(pidFile);
        out << VulkanTest::displayServerPid() << std::endl;
    }
    std::abort();
}

// Reaps `pid` once it has ended (it is our child or, through the subreaper flag, our orphan).
bool reaped(pid_t pid) {
    for (int attempt = 0; attempt < ReapAttempts; ++attempt) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD && kill(pid, 0) != 0)) return true;
        usleep(50'000);
    }
    return false;
}

TEST(RendererHarness, ACrashingTestLeavesNoXvfbAndNoOutputHolderBehind) {
    char pidTemplate[] = "/tmp/velmoradin-harness-XXXXXX";
    const int pidFd = mkstemp(pidTemplate);
    ASSERT_GE(pidFd, 0);
    close(pidFd);
    // Orphans of the crashed child become ours, so their end can be observed and reaped.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(output[1], 1);
        dup2(output[1], 2);
        close(output[0]);
        close(output[1]);
        setenv(PidFileVariable, pidTemplate, 1);
        execl("/proc/self/exe", "velmoradin_tests", "--gtest_also_run_disabled_tests",
              "--gtest_filter=RendererHarness.DISABLED_CrashesWhileItsDisplayRuns", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(output[1]);
    std::string text;
    bool ended = false;
    pollfd readable{output[0], POLLIN, 0};
    while (poll(&readable, 1, PipeWaitMs) > 0) {
        char buffer[4096];
        const ssize_t n = read(output[0], buffer, sizeof(buffer));
        if (n <= 0) {
            ended = n == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "the child crashed on purpose:\n" << text;
    EXPECT_TRUE(ended) << "nothing but the child held its output pipe";

    pid_t server = -1;
    std::ifstream(pidTemplate) >> server;
    std::remove(pidTemplate);
    ASSERT_GT(server, 0) << "the child started its display:\n" << text;
    const bool gone = reaped(server);
    if (!gone) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_TRUE(gone) << "the crashed child's Xvfb (pid " << server << ") still ran";
}

}  // namespace
