// Every line of standard output leaves whole, whichever thread writes it and however:
// log rows queued by many threads and printed by the one that drains them, debug-channel
// lines built over several statements with flushes in the middle, and lines longer than a
// pipe takes in one write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/LogOutput.hpp"
#include "core/Debug.hpp"
#include "core/Logger.hpp"
#include "core/StandardOutput.hpp"

namespace {

// Points standard output at a pipe drained by a thread of its own for as long as it lives.
class CapturedStandardOutput {
public:
    CapturedStandardOutput() {
        std::cout.flush();
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        saved = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        reader = std::thread([this] {
            char buffer[4096];
            ssize_t count;
            while ((count = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
        });
    }
    // Gives standard output back and returns everything written meanwhile.
    std::string finish() {
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(fds[1]);  // the reader sees the end once the last writer's copy is gone
        reader.join();
        close(fds[0]);
        return text;
    }
    bool ok() const { return saved >= 0; }

private:
    int fds[2] = {-1, -1};
    int saved = -1;
    std::thread reader;
    std::string text;
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

TEST(StandardOutput, ConcurrentWritersNeverTearALine) {
    constexpr int Threads = 8;
    constexpr int Lines = 300;
    const std::string longTail(20000, 'z');  // more than a pipe takes in one write
    std::string error;
    ASSERT_TRUE(Orvek::Debug::configure_verbose("general", error)) << error;
    const auto previous = Logger::instance;
    Logger::instance = std::make_shared<Logger>();
    CapturedStandardOutput captured;
    ASSERT_TRUE(captured.ok());
    std::vector<std::thread> writers;
    for (int t = 0; t < Threads; ++t) {
        writers.emplace_back([t, &longTail] {
            for (int i = 0; i < Lines; ++i) {
                Logger::info("row t" + std::to_string(t) + " n" + std::to_string(i));
                std::ostream& out = Orvek::Debug::stream(Orvek::Debug::General);
                out << "[general] t" << t << " n" << i;
                out << std::flush;  // a flush in the middle of a line must not let it out
                out << " end\n";
                if (i % 50 == 0) Orvek::StandardOutput::writeLines("long t" + std::to_string(t) + " " + longTail + "\n");
            }
            Orvek::Debug::stream(Orvek::Debug::General) << "[general] unfinished t" << t;
        });
    }
    // The main thread's part: print queued rows while the writers run, and what is left after.
    std::atomic<bool> writing{true};
    std::thread printer([&writing] {
        while (writing.load()) {
            flushLogsToConsole();
            std::this_thread::yield();
        }
    });
    for (std::thread& writer : writers) writer.join();
    writing = false;
    printer.join();
    flushLogsToConsole();
    const std::string out = captured.finish();
    Logger::instance = previous;
    ASSERT_TRUE(Orvek::Debug::configure_verbose("", error));

    // Per thread, the next number expected of each kind of line.
    std::map<std::string, int> next;
    int torn = 0;
    std::string firstTorn;
    for (const std::string& line : linesOf(out)) {
        std::string kind;
        std::string rest;
        const std::size_t rowAt = line.find(" [ info ] row t");
        if (line.size() > 8 && line[2] == ':' && rowAt == 8) {
            kind = "row";
            rest = line.substr(rowAt + 15);
        } else if (line.rfind("[general] unfinished t", 0) == 0) {
            kind = "unfinished";
            rest = line.substr(22) + " n0";
        } else if (line.rfind("[general] t", 0) == 0 && line.size() > 4 && line.compare(line.size() - 4, 4, " end") == 0) {
            kind = "debug";
            rest = line.substr(11, line.size() - 15);
        } else if (line.rfind("long t", 0) == 0 && line.size() > longTail.size() &&
                   line.compare(line.size() - longTail.size() - 1, longTail.size() + 1, " " + longTail) == 0) {
            kind = "long";
            rest = line.substr(6, line.size() - 7 - longTail.size()) + " n0";
        }
        const std::size_t space = rest.find(" n");
        bool whole = !kind.empty() && space != std::string::npos;
        if (whole) {
            const std::string key = kind + rest.substr(0, space);
            const int number = std::stoi(rest.substr(space + 2));
            int& expected = next[key];
            if (kind == "long") {
                ++expected;
            } else {
                whole = number == expected;
                expected = number + 1;
            }
        }
        if (!whole && torn++ == 0) firstTorn = line.substr(0, 200);
    }
    EXPECT_EQ(torn, 0) << "first line that is not whole or out of order: " << firstTorn;
    for (int t = 0; t < Threads; ++t) {
        const std::string thread = std::to_string(t);
        EXPECT_EQ(next["row" + thread], Lines) << "rows of thread " << t;
        EXPECT_EQ(next["debug" + thread], Lines) << "debug lines of thread " << t;
        EXPECT_EQ(next["long" + thread], Lines / 50) << "long lines of thread " << t;
        EXPECT_EQ(next["unfinished" + thread], 1) << "the line a thread left unfinished is written when it ends";
    }
}
