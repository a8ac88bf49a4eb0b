#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <sstream>

#include "app/LogOutput.hpp"
#include "core/Logger.hpp"

namespace {

std::time_t at(int h, int m, int s) {
    std::tm local{};
    local.tm_year = 124;
    local.tm_mon = 0;
    local.tm_mday = 1;
    local.tm_hour = h;
    local.tm_min = m;
    local.tm_sec = s;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

std::string format(const std::vector<Logger::LogRow>& rows, bool colour) {
    std::ostringstream out;
    Velmoradin::writeLogRows(out, rows, colour, at(14, 3, 7));
    return out.str();
}

}  // namespace

TEST(Logger, QueueOperations) {
    Logger logger;
    EXPECT_EQ(logger.logPop().level, 0) << "an empty logger pops the empty row";
    EXPECT_EQ(logger.logSize(), 0u);
    logger.logInfo("a");
    logger.logWarn("b");
    logger.logError("c");
    logger.logDebug("not queued");
    EXPECT_EQ(logger.getBuffer().size(), 3u);
    EXPECT_EQ(logger.logSize(), 3u) << "getBuffer leaves the queue as it was";
    const auto first = logger.logPop();
    EXPECT_EQ(first.level, Logger::Info);
    EXPECT_EQ(first.text, "a");
    const auto rest = logger.drainBuffer();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].level, Logger::Warn);
    EXPECT_EQ(rest[1].text, "c");
    EXPECT_EQ(logger.logSize(), 0u);
}

TEST(Logger, StaticCallsBeforeInstanceAreIgnoredAndOnWriteRuns) {
    Logger::instance.reset();
    Logger::info("lost");  // must not crash
    int writes = 0;
    Logger::instance = std::make_shared<Logger>([&] { ++writes; });
    Logger::debug("d");
    Logger::info("i");
    Logger::warn("w");
    Logger::error("e");
    const auto rows = Logger::instance->drainBuffer();
    Logger::instance.reset();
    ASSERT_EQ(rows.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i].level, i + 1);
    EXPECT_EQ(writes, 4);
}

TEST(LogOutput, LineFormatWithoutTerminal) {
    EXPECT_EQ(format({{2, "ready"}}, false), "14:03:07 [ info ] ready\n");
    EXPECT_EQ(format({{1, "d"}, {3, "w"}, {4, "e"}}, false),
              "14:03:07 [ debug ] d\n14:03:07 [ warn ] w\n14:03:07 [ error ] e\n");
    EXPECT_EQ(format({{0, "x"}}, false), "14:03:07 [       ] x\n") << "level 0 prints five spaces";
    EXPECT_EQ(format({{9, "x"}}, false), "14:03:07 [  ] x\n") << "unknown levels print no word";
    EXPECT_EQ(format({{2, "two\nlines"}}, false), "14:03:07 [ info ] two\nlines\n") << "one prefix only";
}

TEST(LogOutput, LineFormatOnTerminal) {
    EXPECT_EQ(format({{2, "ready"}}, true), "14:03:07 [ \033[32minfo\033[00m ] ready\n");
    EXPECT_EQ(format({{1, "x"}}, true), "14:03:07 [ \033[34mdebug\033[00m ] x\n");
    EXPECT_EQ(format({{3, "x"}}, true), "14:03:07 [ \033[33mwarn\033[00m ] x\n");
    EXPECT_EQ(format({{4, "x"}}, true), "14:03:07 [ \033[31merror\033[00m ] x\n");
    EXPECT_EQ(format({{9, "x"}}, true), "14:03:07 [ \033[00m ] x\n") << "the reset follows even without a word";
}

// A row reaches standard output (a pipe here, as under a test harness) while the thread
// that wrote it is busy with something else, with no flush of its own: a program whose
// main thread hangs, or that is killed, has shown every row it logged.
TEST(LogPrinter, PrintsEachRowAsItComesWhateverTheWriterDoes) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::cout.flush();
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    dup2(fds[1], STDOUT_FILENO);
    const auto previous = Logger::instance;
    const auto printer = std::make_shared<Velmoradin::LogPrinter>();
    Logger::instance = std::make_shared<Logger>([printer] { printer->wake(); });

    std::string seen;
    // Reads the pipe until `text` has come, for at most half a minute.
    const auto readUntil = [&](const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd wait{fds[0], POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    };
    Logger::info("first row");
    const bool first = readUntil("] first row\n");
    Logger::warn("second row");
    const bool second = readUntil("] second row\n");

    printer->stop();
    Logger::instance = previous;
    std::cout.flush();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fds[0]);
    close(fds[1]);
    EXPECT_TRUE(first) << seen;
    EXPECT_TRUE(second) << seen;
    EXPECT_NE(seen.find("[ info ] first row"), std::string::npos) << seen;
    EXPECT_NE(seen.find("[ warn ] second row"), std::string::npos) << seen;
}
