#pragma once
// A host name resolved on a helper thread, so that connecting never blocks a board's
// engine thread (or the main thread) on the system's name service.
//
// Threads: `start` runs on the owner's thread and starts a detached helper, which writes
// the address and then publishes `state` (release); the owner reads `ready()` (acquire)
// and only then the address. The helper holds its own reference, so a lookup the owner
// has dropped still finishes harmlessly.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Velmoradin {

class HostLookup {
public:
    // A lookup that cannot start (no thread to run it) is ready and failed at once.
    static std::shared_ptr<HostLookup> start(std::string host);

    bool ready() const { return state.load(std::memory_order_acquire) != Pending; }
    bool succeeded() const { return state.load(std::memory_order_acquire) == Resolved; }
    // The IPv4 address in network byte order, as ENet keeps it; valid once succeeded.
    std::uint32_t address() const { return resolved; }

private:
    enum State : int { Pending, Resolved, Failed };
    void run(const std::string& host);

    std::atomic<int> state{Pending};
    std::uint32_t resolved = 0;
};

}  // namespace Velmoradin
