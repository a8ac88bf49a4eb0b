#include "app/LogOutput.hpp"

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

constexpr std::size_t KeptBatchBytes = 64 * 1024;

}  // namespace

namespace Velmoradin {

void writeLogRows(std::string& out, const std::vector<Logger::LogRow>& rows, bool colour, std::time_t now) {
    if (rows.empty()) return;
    std::tm local{};
    char stamp[100];
    const std::size_t stampLength = localtime_r(&now, &local) ? std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local) : 0;
    if (stampLength == 0) return;  // nothing to print a row under
    for (const auto& row : rows) {
        const LevelStyle style = styleOf(row.level);
        out.append(stamp, stampLength);
        out.append(" [ ");
        if (colour && style.colour) out.append(style.colour);
        out.append(style.word);
        if (colour) out.append(Utility::TermColor::Reset);
        out.append(" ] ");
        out.append(row.text);
        out.push_back('\n');
    }
}

}  // namespace Velmoradin

// The batch is built in a buffer kept between calls (no allocation per print once it has
// grown) and handed over in one piece: its lines leave whole, with no stream buffer left
// holding any of them, and no debug-channel line comes between them.
void flushLogsToConsole() {
    auto logger = Logger::instance;
    if (!logger) return;
    const auto rows = logger->drainBuffer();
    if (rows.empty()) return;
    static std::string batch;
    batch.clear();
    Velmoradin::writeLogRows(batch, rows, Utility::TermColor::isTerminal(stdout), std::time(nullptr));
    Orvek::StandardOutput::writeLines(batch);
    if (batch.capacity() > KeptBatchBytes) batch = std::string();  // one huge batch keeps no memory
}
