#pragma once
// Prints queued log rows on the main thread.
#include <ctime>
#include <string>
#include <vector>

#include "core/Logger.hpp"

namespace Velmoradin {

// Appends rows as "HH:MM:SS [ word ] text" lines to `out`; the level word is coloured when
// `colour`. `now` is the time of printing (rows carry no time of their own).
void writeLogRows(std::string& out, const std::vector<Logger::LogRow>& rows, bool colour, std::time_t now);

}  // namespace Velmoradin

// Prints and removes every queued row of Logger::instance, each line whole and written at
// once through Orvek::StandardOutput (so rows never run into debug-channel lines, and a row
// is out the moment it is printed). Main thread only.
void flushLogsToConsole();
