#pragma once
// Swaps in a fresh process-wide logger for the life of a test scope and gives back the
// error rows written meanwhile.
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

    std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (const Logger::LogRow& row : Logger::instance->drainBuffer())
            if (row.level == Logger::Error) out.push_back(row.text);
        return out;
    }

    std::shared_ptr<Logger> previous;
};

}  // namespace TestSupport
