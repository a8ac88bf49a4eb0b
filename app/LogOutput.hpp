#pragma once
// Prints queued log rows: as they come, on a printer thread of its own, and on the main
// thread where it wants every row out before it goes on (start-up failures, the end).
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <ostream>
#include <thread>
#include <vector>

#include "core/Logger.hpp"

namespace Velmoradin {

// Writes rows as "HH:MM:SS [ word ] text"; the level word is coloured when `colour`.
// `now` is the time of printing (rows carry no time of their own).
void writeLogRows(std::ostream& out, const std::vector<Logger::LogRow>& rows, bool colour, std::time_t now);

// Prints the rows of Logger::instance soon after they are written, each batch flushed, so
// a reader on a pipe has every row the moment it is printed: a process that hangs, or is
// killed, has shown how far it got, whatever its main thread is doing. Writers only queue
// and wake it, so logging never waits on the terminal.
//
// Threads: `wake` from any thread; `stop` once, by the owner (main), which then prints
// what is left itself.
class LogPrinter {
public:
    LogPrinter();
    ~LogPrinter();
    LogPrinter(const LogPrinter&) = delete;
    LogPrinter& operator=(const LogPrinter&) = delete;

    void wake();
    void stop();

private:
    void run();

    std::mutex mutex;
    std::condition_variable wakeUp;
    bool rowsWaiting = false;
    bool stopping = false;
    std::thread thread;
};

}  // namespace Velmoradin

// Prints and removes every queued row of Logger::instance. Any thread; one printer at a
// time, so rows keep their order.
void flushLogsToConsole();
