/*
 * Passes jobs from submitting threads to one reader thread through a locked queue, and runs a job
 * that cannot be queued on its submitter's thread.
 */
#include "assets/BackgroundReads.hpp"

#include <system_error>
#include <utility>

#include "core/ThreadName.hpp"
namespace Orvek {

BackgroundReads::~BackgroundReads() {
    {
        std::lock_guard lock(mutex);
        closing = true;
        // Running jobs poll this without the mutex, so it is atomic, unlike `closing`.
        stop = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

void BackgroundReads::submit(Job job) {
    {
        std::lock_guard lock(mutex);
        if (!closing) {
            try {
                if (!thread.joinable()) thread = std::thread([this] {
                    Orvek::nameThisThread("asset reads");
                    run();
                });
                jobs.push_back(std::move(job));
                // Empty now means queued; if starting the thread throws, `job` is still set and
                // runs below, after the lock is released.
                job = nullptr;
            } catch (const std::system_error&) {
            }
        }
    }
    if (!job) {
        wake.notify_one();
        return;
    }
    const std::function<bool()> closed = [] { return true; };
    job(closed);
}

void BackgroundReads::run() {
    const std::function<bool()> closingCheck = [this] { return stop.load(std::memory_order_relaxed); };
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [&] { return closing || !jobs.empty(); });
            // An empty queue here means closing, so the thread ends only after draining it.
            if (jobs.empty()) return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        // A job reports its own failures; nothing it throws may end the thread.
        try {
            job(closingCheck);
        } catch (...) {
        }
    }
}

}  // namespace Orvek
