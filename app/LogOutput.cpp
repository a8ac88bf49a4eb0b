#include "app/LogOutput.hpp"

#include <cstdio>
#include <iostream>

#include "core/TermColor.hpp"

namespace {

struct LevelStyle {
    const char* word;
    const char* colour;
};

LevelStyle styleOf(Logger::Level level) {
    namespace tc = Utility::TermColor;
    switch (level) {
        case 0: return {"     ", nullptr};
        case 1: return {"debug", tc::Blue};
        case 2: return {"info", tc::Green};
        case 3: return {"warn", tc::Yellow};
        case 4: return {"error", tc::Red};
        default: return {"", nullptr};
    }
}

}  // namespace

namespace Velmoradin {

void writeLogRows(std::ostream& out, const std::vector<Logger::LogRow>& rows, bool colour, std::time_t now) {
    if (rows.empty()) return;
    std::tm local{};
    char stamp[100];
    const std::size_t stampLength = localtime_r(&now, &local) ? std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local) : 0;
    if (stampLength == 0) return;  // nothing to print a row under
    for (const auto& row : rows) {
        const LevelStyle style = styleOf(row.level);
        out.write(stamp, static_cast<std::streamsize>(stampLength));
        out << " [ ";
        if (colour && style.colour) out << style.colour;
        out << style.word;
        if (colour) out << Utility::TermColor::Reset;
        out << " ] " << row.text << '\n';
    }
}

LogPrinter::LogPrinter() : thread([this] { run(); }) {}

LogPrinter::~LogPrinter() { stop(); }

void LogPrinter::wake() {
    {
        std::lock_guard lock(mutex);
        rowsWaiting = true;
    }
    wakeUp.notify_one();
}

void LogPrinter::stop() {
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        stopping = true;
    }
    wakeUp.notify_one();
    if (thread.joinable()) thread.join();
}

void LogPrinter::run() {
    std::unique_lock lock(mutex);
    while (true) {
        wakeUp.wait(lock, [this] { return rowsWaiting || stopping; });
        if (stopping) return;
        rowsWaiting = false;
        lock.unlock();
        flushLogsToConsole();
        lock.lock();
    }
}

}  // namespace Velmoradin

void flushLogsToConsole() {
    auto logger = Logger::instance;
    if (!logger) return;
    // Held from taking the rows to writing them: two printers must not swap batches.
    static std::mutex printing;
    std::lock_guard lock(printing);
    const auto rows = logger->drainBuffer();
    if (rows.empty()) return;
    Velmoradin::writeLogRows(std::cout, rows, Utility::TermColor::isTerminal(stdout), std::time(nullptr));
    // One flush per batch, so that a reader on a pipe sees rows as they are printed.
    std::cout.flush();
}
