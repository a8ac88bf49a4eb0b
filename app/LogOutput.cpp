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

}  // namespace Velmoradin

void flushLogsToConsole() {
    auto logger = Logger::instance;
    if (!logger) return;
    const auto rows = logger->drainBuffer();
    if (rows.empty()) return;
    Velmoradin::writeLogRows(std::cout, rows, Utility::TermColor::isTerminal(stdout), std::time(nullptr));
    // One flush per batch, so that a reader on a pipe sees rows as they are printed.
    std::cout.flush();
}
