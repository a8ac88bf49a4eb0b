#pragma once
// Wakes a board's engine loop when a datagram arrives for its ENet host, so that packets
// are handled as they come rather than at the loop's next step, while an idle loop still
// sleeps until its deadline.
//
// Threads: a thread of its own blocks in poll() on the host's socket and an eventfd. Once
// the socket is readable it calls the wake function and stops watching the socket until
// the engine thread has serviced the host and calls `rearm`: a flood costs one wake per
// service, a quiet socket nothing. `rearm` (engine thread) and the destructor (owner)
// signal the thread through the eventfd. The wake function is fixed at construction and
// must stay callable until the destructor has returned.
#include <atomic>
#include <functional>
#include <thread>

namespace Velmoradin {

class PacketArrivalWatcher {
public:
    // Throws std::system_error when the eventfd or the thread cannot be made.
    PacketArrivalWatcher(int socket, std::function<void()> wake);
    ~PacketArrivalWatcher();
    PacketArrivalWatcher(const PacketArrivalWatcher&) = delete;
    PacketArrivalWatcher& operator=(const PacketArrivalWatcher&) = delete;

    // The host has been serviced: watch the socket again. Costs a system call only after
    // an arrival woke the loop.
    void rearm();

private:
    void run();
    void signal();

    const int socket;
    int event = -1;
    std::atomic<bool> waiting{false};  // woke the loop; waits for `rearm`
    std::atomic<bool> stopping{false};
    std::function<void()> wake;
    std::thread thread;
};

}  // namespace Velmoradin
