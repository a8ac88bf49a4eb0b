#pragma once
// Swaps in a fresh process-wide logger for the life of a test scope and gives back the
// error (or warning) rows written meanwhile.
#include <memory>
#include <string>
#include <vector>

#include "core/Logger.hpp"

namespace TestSupport {

struct CapturedLog {
    CapturedLog() : previous(Logger::instance) { Logger::instance = std::make_shared<Logger>(); }
    ~CapturedLog() { Logger::instance = previous; }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> errors() { return rows(Logger::Error); }
    std::vector<std::string> warnings() { return rows(Logger::Warn); }

    std::vector<std::string> rows(Logger::Level level) {
        std::vector<std::string> out;
        for (const Logger::LogRow& row : Logger::instance->drainBuffer())
            if (row.level == level) out.push_back(row.text);
        return out;
    }

    std::shared_ptr<Logger> previous;
};

}  // namespace TestSupport
