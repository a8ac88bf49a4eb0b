// The stop that always stops: the real program with its script thread inside one long builtin
// call, which no interrupt of the script engine reaches. The orderly stop an interrupt starts
// cannot finish; a second signal, or the deadline after the first, ends the process at once
// with the interrupted status.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/Console.hpp"
#include "support/Process.hpp"

namespace {

// Whether `signal` is still pending for the process (not yet taken by its handler).
bool pending(int pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
            if ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1u) return true;
        }
    }
    return false;
}

}  // namespace

TEST(HardStop, ASecondSignalOrTheDeadlineEndsAProcessStuckInALongBuiltin) {
    // A naive substring search: some 10^14 character comparisons in one native call, in a few
    // dozen megabytes.
    const std::string index = R"(
        import { info } from 'Orvek/Log';
        import { on } from 'Orvek/Event';
        export default function () {
            on('closed', () => info('closed'));
            on('ready', () => {
                const haystack = 'a'.repeat(1 << 24);
                const needle = 'a'.repeat(1 << 23) + 'b';
                info('stuck');
                info('found ' + haystack.indexOf(needle));
            });
        })";
    struct Case {
        int first;
        int second;  // 0: none, the deadline ends it
        const char* line;
        int status;
    };
    const Case cases[] = {
        {SIGINT, 0, Console::HardStopDeadline, 128 + SIGINT},
        {SIGTERM, SIGTERM, Console::HardStopSecondSignal, 128 + SIGTERM},
        {SIGINT, SIGTERM, Console::HardStopSecondSignal, 128 + SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        TestSupport::ProcessOptions options;
        options.timeout = std::chrono::seconds(60);
        options.onOutput = [&c](int pid, const std::string& out) {
            if (!TestSupport::hasRow(out, "info stuck")) return false;
            kill(pid, c.first);
            if (c.second != 0) {
                // Two signals of one kind pending at once are one: the second is sent once
                // the first has been taken.
                for (int i = 0; i < 10000 && pending(pid, c.first); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                kill(pid, c.second);
            }
            return true;
        };
        const auto r = TestSupport::runScript({{"index.js", index}}, {}, options);
        EXPECT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string(c.line) + "\n"), std::string::npos) << r.err;
        EXPECT_FALSE(TestSupport::hasRow(r.out, "info closed")) << "the script thread never got to it";
    }
}
