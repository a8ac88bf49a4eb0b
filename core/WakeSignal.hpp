#pragma once
// Lets one thread sleep until a deadline or until another thread has queued work for it.
//
// Threads: any thread may call `notify`; one thread at a time calls `waitUntil`.
// `pending` records a notification the waiter has not consumed yet; `sleeping` is true
// while the waiter may be blocked. A notifier takes `mutex` only when it raised
// `pending` and the waiter may be asleep, so a burst of notifications to a thread that
// is awake costs one atomic exchange each and no system call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Orvek {

class WakeSignal {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    void notify() {
        if (pending.exchange(true)) return;  // the waiter has not consumed the last one yet
        if (!sleeping.load()) return;
        // Taking the mutex orders this notify after the waiter's last check of `pending`.
        std::lock_guard lock(mutex);
        wake.notify_one();
    }

    // Returns at the deadline, or at once when notified since the last wait returned.
    // Consumes the notification: whatever was queued before it is the caller's to see.
    void waitUntil(TimePoint deadline) {
        std::unique_lock lock(mutex);
        sleeping.store(true);
        while (!pending.load()) {
            if (wake.wait_until(lock, deadline) == std::cv_status::timeout) break;
        }
        sleeping.store(false);
        pending.store(false);
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> pending{false};
    std::atomic<bool> sleeping{false};
};

}  // namespace Orvek
