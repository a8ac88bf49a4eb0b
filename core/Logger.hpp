#pragma once
// Process-wide log: the program's logger prints each row at once as one whole line on
// standard output (`printing`); a logger made with the plain constructor queues its rows
// instead, for whoever drains them (tests read what was logged this way).
//
// Threads: any thread logs. A printing logger formats a row in the calling thread's own
// buffer and hands it to Orvek::StandardOutput, which writes it whole: rows never run into
// each other or into debug-channel lines, and a row is out before the call returns. In a
// queueing logger `mutex` guards `rows` and is held only while rows are copied or moved,
// never in `onWrite`.
#include <cstdint>
#include <ctime>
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

    // Queues rows; `onWrite` runs on the writing thread after each row, outside the lock.
    explicit Logger(std::function<void()> onWrite = {});
    // Prints each row at once on standard output, the level word coloured when `colour`.
    static std::shared_ptr<Logger> printing(bool colour);

    // Appends "HH:MM:SS [ word ] text" and a newline to `line`, the word coloured when
    // `colour`; `now` is the time shown. Appends nothing when the time cannot be formatted.
    static void appendRow(std::string& line, Level level, const std::string& text, bool colour, std::time_t now);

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
    void print(Level level, const std::string& text) const;

    bool prints = false;  // fixed at construction
    bool colour = false;
    std::deque<LogRow> rows;
    std::mutex mutex;
    std::function<void()> onWrite;
};
