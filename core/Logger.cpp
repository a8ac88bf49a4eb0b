#include "core/Logger.hpp"

#include <string_view>

#include "core/StandardOutput.hpp"
#include "core/TermColor.hpp"

namespace {

struct LevelStyle {
    const char* word;
    const char* colour;
};

LevelStyle styleOf(Logger::Level level) {
    namespace tc = Utility::TermColor;
    switch (level) {
        case Logger::None: return {"     ", nullptr};
        case Logger::Debug: return {"debug", tc::Blue};
        case Logger::Info: return {"info", tc::Green};
        case Logger::Warn: return {"warn", tc::Yellow};
        case Logger::Error: return {"error", tc::Red};
        default: return {"", nullptr};
    }
}

constexpr std::size_t KeptLineBytes = 64 * 1024;

// The time stamp of a second, kept by each thread: rows logged in the same second format
// the local time once.
struct Stamp {
    std::time_t second = -1;
    char text[100] = {};
    std::size_t length = 0;
};

std::string_view stampOf(std::time_t now, Stamp& stamp) {
    if (now != stamp.second) {
        std::tm local{};
        stamp.length = localtime_r(&now, &local) ? std::strftime(stamp.text, sizeof stamp.text, "%H:%M:%S", &local) : 0;
        stamp.second = now;
    }
    return {stamp.text, stamp.length};
}

}  // namespace

std::shared_ptr<Logger> Logger::instance;

Logger::Logger(std::function<void()> onWrite) : onWrite(std::move(onWrite)) {}

std::shared_ptr<Logger> Logger::printing(bool colour) {
    auto logger = std::make_shared<Logger>();
    logger->prints = true;
    logger->colour = colour;
    return logger;
}

void Logger::appendRow(std::string& line, Level level, const std::string& text, bool colour, std::time_t now) {
    thread_local Stamp stamp;
    const std::string_view time = stampOf(now, stamp);
    if (time.empty()) return;  // nothing to print a row under
    const LevelStyle style = styleOf(level);
    line.append(time);
    line.append(" [ ");
    if (colour && style.colour) line.append(style.colour);
    line.append(style.word);
    if (colour) line.append(Utility::TermColor::Reset);
    line.append(" ] ");
    line.append(text);
    line.push_back('\n');
}

// The line is built in a buffer each thread keeps, so a row costs no allocation once the
// buffer has grown to the longest row the thread logs.
void Logger::print(Level level, const std::string& text) const {
    thread_local std::string line;
    line.clear();
    appendRow(line, level, text, colour, std::time(nullptr));
    if (!line.empty()) Orvek::StandardOutput::writeLines(line);
    if (line.capacity() > KeptLineBytes) line = std::string();  // one huge row keeps no memory
}

void Logger::writeLog(const Level& level, const std::string& text) {
    if (prints) {
        print(level, text);
        return;
    }
    {
        std::lock_guard lock(mutex);
        rows.push_back(LogRow{level, text});
    }
    if (onWrite) onWrite();
}

Logger::LogRow Logger::logPop() {
    std::lock_guard lock(mutex);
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
