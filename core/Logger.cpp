/*
 * Queues log rows in order under a mutex for a reader to take later, one at a time or all
 * together; the static functions forward to the shared `instance` if it is set.
 */
#include "core/Logger.hpp"

std::shared_ptr<Logger> Logger::instance;

Logger::Logger(std::function<void()> onWrite) : onWrite(std::move(onWrite)) {}

void Logger::writeLog(const Level& level, const std::string& text) {
    {
        std::lock_guard lock(mutex);
        rows.push_back(LogRow{level, text});
    }
    // Called unlocked, so the callback may use this logger without deadlocking.
    if (onWrite) onWrite();
}

Logger::LogRow Logger::logPop() {
    std::lock_guard lock(mutex);
    // An empty queue gives a row of level None.
    if (rows.empty()) return {};
    LogRow row = std::move(rows.front());
    rows.pop_front();
    return row;
}

std::size_t Logger::logSize() {
    std::lock_guard lock(mutex);
    return rows.size();
}

std::vector<Logger::LogRow> Logger::drainBuffer() {
    std::deque<LogRow> taken;
    {
        std::lock_guard lock(mutex);
        // Swapping keeps the lock short; the rows are moved out after it is released.
        taken.swap(rows);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

std::vector<Logger::LogRow> Logger::getBuffer() {
    std::lock_guard lock(mutex);
    return {rows.begin(), rows.end()};
}

void Logger::debug(const std::string& text) { if (auto log = instance) log->writeLog(Debug, text); }
void Logger::info(const std::string& text) { if (auto log = instance) log->writeLog(Info, text); }
void Logger::warn(const std::string& text) { if (auto log = instance) log->writeLog(Warn, text); }
void Logger::error(const std::string& text) { if (auto log = instance) log->writeLog(Error, text); }
