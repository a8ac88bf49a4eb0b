#pragma once
// Process-wide queue of log rows.
//
// Threads: any thread appends rows; only the main thread prints them (flushLogsToConsole,
// which writes each line whole through Orvek::StandardOutput), so logging never waits on
// the terminal. `mutex` guards `rows` and is held only while rows are copied or moved,
// never while printing or in `onWrite`.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Logger {
public:
    using Level = std::int32_t;
    static constexpr Level None = 0;
    static constexpr Level Debug = 1;
    static constexpr Level Info = 2;
    static constexpr Level Warn = 3;
    static constexpr Level Error = 4;

    struct LogRow {
        Level level = None;
        std::string text;
    };

    // `onWrite` runs on the writing thread after each row, outside the lock.
    explicit Logger(std::function<void()> onWrite = {});

    void writeLog(const Level& level, const std::string& text);
    void logInfo(const std::string& text) { writeLog(Info, text); }
    void logWarn(const std::string& text) { writeLog(Warn, text); }
    void logError(const std::string& text) { writeLog(Error, text); }
    // Kept for interface parity; debug rows go through the static Logger::debug.
    void logDebug(const std::string&) {}

    LogRow logPop();
    std::size_t logSize();
    std::vector<LogRow> drainBuffer();
    std::vector<LogRow> getBuffer();

    // The usual way to log, from any thread; silently dropped before `instance` exists.
    static void debug(const std::string& text);
    static void info(const std::string& text);
    static void warn(const std::string& text);
    static void error(const std::string& text);

    // Set once by main before other threads start; read without a lock afterwards.
    static std::shared_ptr<Logger> instance;

private:
    std::deque<LogRow> rows;
    std::mutex mutex;
    std::function<void()> onWrite;
};
