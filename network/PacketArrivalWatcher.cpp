/*
 * Runs a thread that sleeps in poll and reports socket activity through a callback, once per
 * arming. The atomic flags carry the state between threads, and the eventfd ends the sleep so that
 * a changed flag is seen.
 */
#include "network/PacketArrivalWatcher.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "core/ThreadName.hpp"
namespace Velmoradin {

PacketArrivalWatcher::PacketArrivalWatcher(int socketFd, std::function<void()> wakeFn)
    : socket(socketFd), wake(std::move(wakeFn)) {
    event = eventfd(0, EFD_CLOEXEC);
    if (event < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    try {
        thread = std::thread([this] {
            Orvek::nameThisThread("packet watch");
            run();
        });
    } catch (...) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        close(event);
        throw;
    }
}

PacketArrivalWatcher::~PacketArrivalWatcher() {
    // Set before the signal: a thread woken earlier would read false, sleep again and leave the
    // join hanging.
    stopping.store(true);
    signal();
    thread.join();
    close(event);
}

void PacketArrivalWatcher::rearm() {
    if (waiting.exchange(false)) signal();
}

void PacketArrivalWatcher::signal() {
    const std::uint64_t one = 1;
    while (write(event, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void PacketArrivalWatcher::run() {
    pollfd fds[2] = {{event, POLLIN, 0}, {socket, POLLIN, 0}};
    for (;;) {
        const nfds_t count = waiting.load() ? 1 : 2;
        if (::poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            return;  // the loop falls back to its own deadline
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t value = 0;
            while (read(event, &value, sizeof value) < 0 && errno == EINTR) {
            }
            if (stopping.load()) return;
            continue;
        }
        // With count 1, poll leaves the socket's revents from an earlier round untouched.
        if (count == 2 && fds[1].revents != 0) {
            // Set before the wake, or a quick rearm would find false and its signal would be lost.
            waiting.store(true);
            wake();
        }
    }
}

}  // namespace Velmoradin
