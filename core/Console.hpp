#pragma once
// Standard-input console: reads lines on its own thread and queues them for the main
// thread; owns the process's SIGINT and SIGTERM handling (either calls the application's
// terminate function on the console thread instead of ending the process). Once the program
// arms the hard stop, the signal that starts the orderly stop also starts a deadline, and a
// second signal or the deadline ends the process at once, whatever its threads are doing.
//
// Threads: the console thread reads standard input and pushes to `lines`; the main
// thread pops through listenRaw/listen. `running` and the SIGINT flag are atomics, and so
// is the hard stop's state, which the signal handlers read and write.
// `wakePipe` is made by the constructor and closed by the destructor after the join.
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ThreadedQueue.hpp"

class Console {
public:
    using Command = std::function<void(const std::vector<std::string>&)>;

    // `inputFd` is standard input unless a test hands another descriptor.
    Console(std::function<void()> onInterrupt, std::function<void()> onLine, int inputFd = 0);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // The longest line kept, newline excluded: a longer one is dropped whole (one error row)
    // and reading goes on with the line after it.
    static constexpr std::size_t MaxLineBytes = 1024 * 1024;
    static constexpr const char* LineTooLong = "Console input line longer than 1048576 bytes was dropped";

    std::optional<std::string> listenRaw();
    void listen();
    void command(const std::string& name, Command function);
    void terminate();

    static std::vector<std::string> split(const std::string& text, const std::string& delimiterSet);
    static void CtrlHandler(int);

    // From now on, after a first SIGINT or SIGTERM, a second one, or `deadlineSeconds` passing
    // without the process having ended, ends it at once with `_exit(128 + the first signal's
    // number)` and one line on standard error (HardStopSecondSignal or HardStopDeadline).
    // Process-wide: uses the real-time alarm (SIGALRM), which nothing else in the program uses.
    static void armHardStop(unsigned deadlineSeconds);
    static constexpr char HardStopSecondSignal[] = "Stopped at once: a second signal arrived";
    static constexpr char HardStopDeadline[] = "Stopped at once: the orderly stop did not end in time";

private:
    void inputLoop();
    // Reads what is available; returns false at end of input or on a read failure.
    bool readAvailable();
    // Takes `count` new bytes: each newline among them ends a line.
    void takeBytes(const char* bytes, std::size_t count);
    void endLine();

    std::map<std::string, Command> commands;
    std::thread inputThread;
    threaded::queue<std::string> lines;
    std::atomic<bool> running{false};
    std::atomic<bool> listening{false};
    std::function<void()> onLine;
    int inputFd;
    bool inputOpen = false;  // whether `inputFd` was open when the console was made
    std::string partial;      // bytes of a line whose newline has not arrived yet
    bool droppingLine = false;  // the current line passed MaxLineBytes: skip to its newline
    int wakePipe[2] = {-1, -1};  // terminate writes here to end the thread's wait
};
