/*
 * Drives the console through a pipe in place of standard input. The console reads in the
 * background and reports complete lines through a callback, so the tests poll a counter before
 * they take lines out with listenRaw or run them as commands with listen. Closing the pipe's write
 * end stands for end of input. Signals, termination and over-long lines are checked the same way,
 * with time limits instead of exact timing.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/Console.hpp"
#include "core/Logger.hpp"

namespace {

// Polls `condition` for up to two seconds.
template <typename F>
bool eventually(F condition) {
    // 200 tries of 10 ms make the two seconds; the check after the loop covers the last sleep.
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// Tests declare the pipe before the console, so the console is destroyed first and does not read
// from a closed descriptor.
struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        close(fds[0]);
        if (fds[1] >= 0) close(fds[1]);
    }
    // A short write counts as a failure. Text larger than the pipe's capacity blocks here until
    // the console has read some of it.
    void write(const std::string& text) { ASSERT_EQ(::write(fds[1], text.data(), text.size()), (ssize_t)text.size()); }
    void closeWriter() {
        close(fds[1]);
        // Marks the end as closed, so the destructor does not close a number that may have been
        // reused.
        fds[1] = -1;
    }
};

}  // namespace

TEST(Console, Split) {
    EXPECT_EQ(Console::split("  a  b ", " "), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Console::split("", " ").empty());
    EXPECT_TRUE(Console::split("   ", " ").empty());
    EXPECT_EQ(Console::split("a,b;;c", ",;"), (std::vector<std::string>{"a", "b", "c"}));
    // With no separators the whole text is one piece.
    EXPECT_EQ(Console::split("a b", ""), (std::vector<std::string>{"a b"}));
}

TEST(Console, LinesAreHandedOutOneAtATimeAndEmptyOnesDropped) {
    Pipe input;
    std::atomic<int> lineCalls{0};
    Console console(nullptr, [&] { ++lineCalls; }, input.fds[0]);
    // Three newlines mean three callbacks, the empty line included; the text after the last
    // newline is held back.
    input.write("first\n\nsecond\nthird");
    ASSERT_TRUE(eventually([&] { return lineCalls == 3; }));
    EXPECT_EQ(console.listenRaw(), "first");
    // An empty result therefore does not prove that no lines are left.
    EXPECT_EQ(console.listenRaw(), std::nullopt) << "the empty line is consumed and yields nothing";
    EXPECT_EQ(console.listenRaw(), "second");
    EXPECT_EQ(console.listenRaw(), std::nullopt) << "a line without its newline is not complete yet";
    input.closeWriter();
    ASSERT_TRUE(eventually([&] { return lineCalls == 4; })) << "end of input completes the last line";
    EXPECT_EQ(console.listenRaw(), "third");
}

TEST(Console, TerminateDoesNotWaitForAPartialLine) {
    Pipe input;
    Console console(nullptr, nullptr, input.fds[0]);
    input.write("no newline yet");
    // Gives the reader time to take in the partial line. The write end stays open, so end of input
    // cannot be what lets terminate return.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    console.terminate();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(Console, InterruptCallsTerminateFunctionEvenAfterEndOfInput) {
    Pipe input;
    input.closeWriter();
    std::atomic<int> interrupts{0};
    Console console([&] { ++interrupts; }, nullptr, input.fds[0]);
    ASSERT_EQ(raise(SIGINT), 0) << "the console's handler keeps SIGINT from ending the process";
    // Waiting for the first interrupt before raising the second keeps the two from merging into
    // one.
    ASSERT_TRUE(eventually([&] { return interrupts == 1; }));
    ASSERT_EQ(raise(SIGINT), 0);
    ASSERT_TRUE(eventually([&] { return interrupts == 2; }));
}

TEST(Console, ListenDispatchesCommands) {
    Pipe input;
    std::atomic<int> lineCalls{0};
    Console console(nullptr, [&] { ++lineCalls; }, input.fds[0]);
    std::vector<std::vector<std::string>> calls;
    console.command("echo", [&](const std::vector<std::string>& words) { calls.push_back(words); });
    // All three lines count as complete, and the single listen() call below handles them all. The
    // command's own name is passed as the first word.
    input.write("echo  a b\n   \nnope\n");
    ASSERT_TRUE(eventually([&] { return lineCalls == 3; }));
    testing::internal::CaptureStdout();
    console.listen();
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"echo", "a", "b"}));
    EXPECT_EQ(out, "Unknown Command\n") << "a line of spaces is skipped, an unknown word is reported";
}

TEST(Console, AnOverLongLineIsDroppedWholeAndReadingGoesOn) {
    const auto logger = std::make_shared<Logger>();
    // Installed before the console starts, so that its error rows land in this buffer.
    Logger::instance = logger;
    Pipe input;
    std::atomic<int> lineCalls{0};
    Console console(nullptr, [&] { ++lineCalls; }, input.fds[0]);
    const std::string longest(Console::MaxLineBytes, 'a');
    // Written in one go: the reader takes it in pieces of its own size, so the newline of
    // the long line arrives long after its first bytes.
    input.write(longest + "\n" + std::string(Console::MaxLineBytes + 1, 'b') + "\nnext\n" +
                std::string(3 * Console::MaxLineBytes, 'c'));
    input.closeWriter();
    ASSERT_TRUE(eventually([&] { return logger->getBuffer().size() == 2; }))
        << "one error row for each dropped line, the unfinished one at end of input included";
    // The second error row comes at end of input, after both kept lines, so the count is final
    // here. Dropped lines do not reach the callback.
    EXPECT_EQ(lineCalls.load(), 2);
    EXPECT_EQ(console.listenRaw(), longest) << "a line of exactly the limit is kept";
    EXPECT_EQ(console.listenRaw(), "next") << "the over-long line is dropped whole, not cut";
    EXPECT_EQ(console.listenRaw(), std::nullopt);
    for (const auto& row : logger->getBuffer()) EXPECT_EQ(row.text, Console::LineTooLong);
    // Lets go of the shared logger so that later tests do not write to it.
    Logger::instance.reset();
}
