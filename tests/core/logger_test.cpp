/*
 * Checks the log queue and the text its rows turn into. The queue tests push rows through member
 * or static calls and take them back with logPop or drainBuffer. The output tests pass literal
 * level and text pairs through format, which fixes the clock so that whole lines can be compared.
 * Logger::instance is shared by the whole process, so the test that replaces it clears it again.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "app/LogOutput.hpp"
#include "core/Logger.hpp"

namespace {

// mktime reads the fields as local time, so the printed clock stays 14:03:07 in any time zone.
// tm_year counts from 1900, so 124 is 2024, and tm_isdst = -1 lets the library work out daylight
// saving.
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
    std::string out;
    Velmoradin::writeLogRows(out, rows, colour, at(14, 3, 7));
    return out;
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
    // Unlike the logDebug member, the static debug call does queue a row, hence four rows and four
    // callbacks below.
    Logger::debug("d");
    Logger::info("i");
    Logger::warn("w");
    Logger::error("e");
    const auto rows = Logger::instance->drainBuffer();
    // Must come before the ASSERT, which returns on failure: the callback holds a reference to the
    // local writes and must not outlive it.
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
    // The escape codes wrap the level word alone, so brackets and message keep the terminal's
    // default colour.
    EXPECT_EQ(format({{2, "ready"}}, true), "14:03:07 [ \033[32minfo\033[00m ] ready\n");
    EXPECT_EQ(format({{1, "x"}}, true), "14:03:07 [ \033[34mdebug\033[00m ] x\n");
    EXPECT_EQ(format({{3, "x"}}, true), "14:03:07 [ \033[33mwarn\033[00m ] x\n");
    EXPECT_EQ(format({{4, "x"}}, true), "14:03:07 [ \033[31merror\033[00m ] x\n");
    EXPECT_EQ(format({{9, "x"}}, true), "14:03:07 [ \033[00m ] x\n") << "the reset follows even without a word";
}
