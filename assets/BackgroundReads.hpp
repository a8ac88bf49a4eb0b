#pragma once
// The virtual file tree's reader thread: reads that may take long (a large file, an archive
// member that expands a millionfold) run here, one after another in the order given, rather than
// on an engine loop that must keep its frames. The thread starts with the first job.
//
// Threads: `submit` from any thread; jobs run on the reader thread. `mutex` guards `jobs`,
// `closing` and the start of `thread`. Destruction asks the running job to stop (its stop check
// answers true from then on), runs the jobs still queued with that check already true so each
// can report, and joins.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Orvek {

class BackgroundReads {
public:
    // Gets the check a long read polls; true once the reads are closing.
    using Job = std::function<void(const std::function<bool()>& closing)>;

    BackgroundReads() = default;
    ~BackgroundReads();
    BackgroundReads(const BackgroundReads&) = delete;
    BackgroundReads& operator=(const BackgroundReads&) = delete;

    // Queues `job`; when the thread cannot be started, or the reads are closing, it runs at
    // once on the caller's thread with its check answering true.
    void submit(Job job);

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool closing = false;
    std::atomic<bool> stop{false};
    std::thread thread;
};

}  // namespace Orvek
