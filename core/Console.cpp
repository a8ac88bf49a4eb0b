#include "core/Console.hpp"

#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <iostream>
#include <mutex>

namespace {

// Written by the signal handler on whichever thread takes the signal, read and cleared by
// the console thread: a lock-free atomic is both signal-safe and race-free.
std::atomic<int> g_sigint_received{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Replaced by each console; called on the console thread when an interrupt arrives.
std::mutex terminateMutex;
std::function<void()> applicationTerminateFunction;

void sleepInterruptible(long nanos) {
    timespec request{0, nanos};
    timespec remaining{};
    while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
}

}  // namespace

Console::Console(std::function<void()> onInterrupt, std::function<void()> onLineCallback, int fd)
    : onLine(std::move(onLineCallback)), inputFd(fd) {
    {
        std::lock_guard lock(terminateMutex);
        applicationTerminateFunction = std::move(onInterrupt);
    }
    struct sigaction action {};
    action.sa_handler = &Console::CtrlHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    running = true;
    listening = true;
    inputThread = std::thread([this] { inputLoop(); });
}

Console::~Console() {
    running = false;
    if (inputThread.joinable()) inputThread.join();
    std::lock_guard lock(terminateMutex);
    applicationTerminateFunction = nullptr;
}

void Console::CtrlHandler(int) {
    const int savedErrno = errno;  // the interrupted code may be about to read errno
    g_sigint_received.store(1);
    errno = savedErrno;
}

void Console::terminate() {
    running = false;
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
            std::cout << "Unknown Command" << std::endl;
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
        if (!partial.empty()) {
            lines.push(std::move(partial));
            partial.clear();
            if (onLine) onLine();
        }
        return false;
    }
    partial.append(buffer, static_cast<std::size_t>(count));
    std::size_t newline;
    while ((newline = partial.find('\n')) != std::string::npos) {
        lines.push(partial.substr(0, newline));
        partial.erase(0, newline + 1);
        if (onLine) onLine();
    }
    return true;
}

void Console::inputLoop() {
    bool stdinOpen = true;
    while (running) {
        if (g_sigint_received.exchange(0) != 0) {
            std::function<void()> callback;
            {
                std::lock_guard lock(terminateMutex);
                callback = applicationTerminateFunction;
            }
            if (callback) callback();
        }
        if (stdinOpen && listening) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(inputFd, &readable);
            timeval timeout{0, 100'000};
            const int ready = ::select(inputFd + 1, &readable, nullptr, nullptr, &timeout);
            if (ready == 0) continue;
            if (ready < 0) {
                stdinOpen = errno == EINTR;
                continue;
            }
            stdinOpen = readAvailable();
        } else {
            sleepInterruptible(100'000'000);
        }
    }
}
