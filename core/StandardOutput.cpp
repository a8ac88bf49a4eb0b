#include "core/StandardOutput.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace Orvek::StandardOutput {
namespace {

std::mutex writing;  // held across the whole of one call's write, so calls never mix

}  // namespace

void writeLines(std::string_view lines) {
    std::lock_guard lock(writing);
    const char* next = lines.data();
    std::size_t left = lines.size();
    // A pipe may take a long piece in parts, and a signal may cut a write short: the loop
    // ends only when every byte is out, and the mutex keeps other lines from between parts.
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, next, left);
        if (written > 0) {
            next += written;
            left -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // An output another process made non-blocking: wait until it takes more.
            pollfd ready{STDOUT_FILENO, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return;
        } else {
            return;
        }
    }
}

}  // namespace Orvek::StandardOutput
