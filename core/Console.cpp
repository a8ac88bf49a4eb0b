#include "core/Console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/Logger.hpp"
#include "core/StandardOutput.hpp"
#include "core/ThreadName.hpp"

namespace {

// Written by the signal handler on whichever thread takes the signal, read and cleared by
// the console thread: a lock-free atomic is both signal-safe and race-free.
std::atomic<int> g_sigint_received{0};
static_assert(std::atomic<int>::is_always_lock_free);

// The handler also writes a byte here (write is signal-safe), so that a console thread
// blocked on its input wakes at once instead of polling for the flag.
std::atomic<int> g_signalPipeRead{-1};
std::atomic<int> g_signalPipeWrite{-1};
std::once_flag signalPipeOpened;

void openSignalPipe() {
    std::call_once(signalPipeOpened, [] {
        int fds[2];
        if (pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
        g_signalPipeRead = fds[0];
        g_signalPipeWrite = fds[1];
    });
}

void drain(int fd) {
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// Replaced by each console; called on the console thread when an interrupt arrives.
std::mutex terminateMutex;
std::function<void()> applicationTerminateFunction;

// The hard stop: 0 seconds while it is not armed; the first signal's number once one came.
std::atomic<unsigned> g_hardStopSeconds{0};
std::atomic<int> g_firstSignal{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// Only async-signal-safe calls: writes of texts whose length is known, and _exit.
template <std::size_t Length>
[[noreturn]] void stopAtOnce(const char (&text)[Length]) {
    [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, text, Length - 1);
    written = ::write(STDERR_FILENO, "\n", 1);
    ::_exit(128 + g_firstSignal.load());
}

void deadlinePassed(int) { stopAtOnce(Console::HardStopDeadline); }

void sleepInterruptible(long nanos) {
    timespec request{0, nanos};
    timespec remaining{};
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
}

}  // namespace

Console::Console(std::function<void()> onInterrupt, std::function<void()> onLineCallback, int fd)
    : onLine(std::move(onLineCallback)), inputFd(fd) {
    // Checked before the pipes are made, which could otherwise take a closed input's number.
    inputOpen = fcntl(inputFd, F_GETFD) != -1;
    openSignalPipe();
    if (pipe2(wakePipe, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe[0] = wakePipe[1] = -1;
    {
        std::lock_guard lock(terminateMutex);
        applicationTerminateFunction = std::move(onInterrupt);
    }
    struct sigaction action {};
    action.sa_handler = &Console::CtrlHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    // A polite request to end (a session logging out, a service manager stopping us) gets
    // the same orderly shutdown as Ctrl-C: the scripts hear "closed" and may save first.
    sigaction(SIGTERM, &action, nullptr);
    running = true;
    listening = true;
    inputThread = std::thread([this] {
        Orvek::nameThisThread("console");
        inputLoop();
    });
}

Console::~Console() {
    terminate();
    for (const int fd : wakePipe) {
        if (fd >= 0) close(fd);
    }
    std::lock_guard lock(terminateMutex);
    applicationTerminateFunction = nullptr;
}

void Console::armHardStop(unsigned deadlineSeconds) {
    struct sigaction action {};
    action.sa_handler = &deadlinePassed;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    g_hardStopSeconds = deadlineSeconds;
}

void Console::CtrlHandler(int signal) {
    const int savedErrno = errno;  // the interrupted code may be about to read errno
    if (const unsigned deadline = g_hardStopSeconds.load(); deadline != 0) {
        int none = 0;
        if (g_firstSignal.compare_exchange_strong(none, signal)) {
            ::alarm(deadline);
        } else {
            stopAtOnce(HardStopSecondSignal);
        }
    }
    g_sigint_received.store(1);
    const int fd = g_signalPipeWrite.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);  // a full pipe wakes the thread already
    }
    errno = savedErrno;
}

void Console::terminate() {
    running = false;
    if (wakePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakePipe[1], &byte, 1);
    }
    if (inputThread.joinable()) inputThread.join();
}

std::optional<std::string> Console::listenRaw() {
    if (lines.empty()) return std::nullopt;
    auto line = lines.pop();
    if (!line || line->empty()) return std::nullopt;
    return line;
}

void Console::listen() {
    while (!lines.empty()) {
        auto line = lines.pop();
        if (!line || line->empty()) continue;
        const auto words = split(*line, " ");
        if (words.empty()) continue;  // a line of spaces names no command
        const auto found = commands.find(words.front());
        if (found != commands.end()) {
            found->second(words);
        } else {
            Orvek::StandardOutput::writeLines("Unknown Command\n");
        }
    }
}

void Console::command(const std::string& name, Command function) { commands[name] = std::move(function); }

std::vector<std::string> Console::split(const std::string& text, const std::string& delimiterSet) {
    std::vector<std::string> words;
    if (text.empty()) return words;
    if (delimiterSet.empty()) return {text};
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t begin = text.find_first_not_of(delimiterSet, position);
        if (begin == std::string::npos) break;
        std::size_t end = text.find_first_of(delimiterSet, begin);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(begin, end - begin));
        position = end;
    }
    return words;
}

// Reads straight from the descriptor rather than through a blocking getline, so a
// partial line without its newline never keeps the thread from seeing `running` drop.
bool Console::readAvailable() {
    char buffer[4096];
    const ssize_t count = ::read(inputFd, buffer, sizeof buffer);
    if (count < 0) return errno == EINTR;
    if (count == 0) {
        // End of input: a final line without a newline is still a line.
        if (!partial.empty() || droppingLine) endLine();
        return false;
    }
    takeBytes(buffer, static_cast<std::size_t>(count));
    return true;
}

// Only the new bytes are searched, so a long line costs time in proportion to its length.
void Console::takeBytes(const char* bytes, std::size_t count) {
    const char* const end = bytes + count;
    while (bytes < end) {
        const char* newline = static_cast<const char*>(std::memchr(bytes, '\n', static_cast<std::size_t>(end - bytes)));
        const char* stop = newline ? newline : end;
        const std::size_t length = static_cast<std::size_t>(stop - bytes);
        if (!droppingLine && partial.size() + length > MaxLineBytes) {
            droppingLine = true;
            partial = std::string();  // give the memory back, not just the length
            Logger::error(LineTooLong);
        }
        if (!droppingLine) partial.append(bytes, length);
        if (!newline) return;
        endLine();
        bytes = newline + 1;
    }
}

void Console::endLine() {
    if (droppingLine) {
        droppingLine = false;
        return;
    }
    lines.push(std::move(partial));
    partial.clear();
    if (onLine) onLine();
}

// Blocks until input, an interrupt or terminate arrives: an idle console costs no
// wake-ups. Without its wake pipes (pipe creation failed) it checks ten times a second.
void Console::inputLoop() {
    bool stdinOpen = inputOpen;
    const int signalRead = g_signalPipeRead.load();
    while (running) {
        if (g_sigint_received.exchange(0) != 0) {
            std::function<void()> callback;
            {
                std::lock_guard lock(terminateMutex);
                callback = applicationTerminateFunction;
            }
            if (callback) callback();
        }
        const bool readInput = stdinOpen && listening;
        pollfd watched[3];
        nfds_t count = 0;
        if (readInput) watched[count++] = {inputFd, POLLIN, 0};
        const nfds_t firstPipe = count;
        if (signalRead >= 0) watched[count++] = {signalRead, POLLIN, 0};
        if (wakePipe[0] >= 0) watched[count++] = {wakePipe[0], POLLIN, 0};
        const int timeoutMs = signalRead >= 0 && wakePipe[0] >= 0 ? -1 : 100;
        const int ready = ::poll(watched, count, timeoutMs);
        if (ready < 0) {
            if (errno != EINTR) sleepInterruptible(100'000'000);
            continue;
        }
        for (nfds_t i = firstPipe; i < count; ++i) {
            if (watched[i].revents != 0) drain(watched[i].fd);
        }
        if (readInput && watched[0].revents != 0) stdinOpen = readAvailable();
    }
}
