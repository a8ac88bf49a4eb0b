#pragma once
// Prints queued log rows on the main thread.
#include <ctime>
#include <ostream>
#include <vector>

#include "core/Logger.hpp"

namespace Velmoradin {

// Writes rows as "HH:MM:SS [ word ] text"; the level word is coloured when `colour`.
// `now` is the time of printing (rows carry no time of their own).
void writeLogRows(std::ostream& out, const std::vector<Logger::LogRow>& rows, bool colour, std::time_t now);

}  // namespace Velmoradin

// Prints and removes every queued row of Logger::instance. Main thread only.
void flushLogsToConsole();
