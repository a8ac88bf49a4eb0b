/*
 * Jobs pass from the owner's thread to one worker and back. The `submit` overloads wrap their
 * arguments in a `Job`, `queue` numbers and appends it, `run` takes the oldest and lets `work`
 * execute it with the mutex released, and the result waits in `finished` until `takeFinished`
 * empties that list. `cancel` has to look in each of these places, since the job may have reached
 * any of them. The two atomics are shared by all queues of the process.
 */
#include "renderer/ImageDecodeQueue.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "core/ThreadName.hpp"
#include "renderer/ImageDecodeGate.hpp"

namespace Orvek {
namespace {
std::atomic<bool> resultsHeld{false};
std::atomic<std::uint64_t> readyCount{0};
}  // namespace

void ImageDecodeGate::hold(bool held) {
    resultsHeld = held;
    if (!held) ++readyCount;  // what was held back can be taken now
}

std::uint64_t ImageDecodeGate::resultsReady() { return readyCount.load(); }

ImageDecodeQueue::~ImageDecodeQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        queued.clear();
        // Set under the mutex: `run` resets this flag only under the same lock and after seeing
        // `stopping` false, so the request cannot be overwritten by a job that is just starting.
        stopRead = true;
    }
    wake.notify_all();
    if (worker.joinable()) worker.join();
}

std::uint64_t ImageDecodeQueue::submit(std::vector<std::uint8_t> file, Finish finish) {
    return queue({0, std::move(file), {}, std::move(finish), {}});
}

std::uint64_t ImageDecodeQueue::submit(Reader read, Finish finish) {
    return queue({0, {}, std::move(read), std::move(finish), {}});
}

std::uint64_t ImageDecodeQueue::submit(Task task) { return queue({0, {}, {}, {}, std::move(task)}); }

std::uint64_t ImageDecodeQueue::queue(Job job) {
    std::uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        number = job.number = nextJob++;
        queued.push_back(std::move(job));
        if (!worker.joinable()) worker = std::thread([this] {
            Orvek::nameThisThread("decoder");
            run();
        });
    }
    wake.notify_one();
    return number;
}

void ImageDecodeQueue::cancel(std::uint64_t job) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto queuedJob = std::find_if(queued.begin(), queued.end(), [job](const Job& j) { return j.number == job; });
    if (queuedJob != queued.end()) {
        queued.erase(queuedJob);
        return;
    }
    if (running == job) {
        // The worker is using the job without the lock, so it can only be marked here; `run` finds
        // the number afterwards and drops the result.
        cancelled.push_back(job);
        stopRead = true;
    }
    std::erase_if(finished, [job](const Result& r) { return r.job == job; });
}

std::vector<ImageDecodeQueue::Result> ImageDecodeQueue::takeFinished() {
    if (resultsHeld) return {};
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(finished, {});
}

void ImageDecodeQueue::run() {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
        wake.wait(lock, [this] { return stopping || !queued.empty(); });
        if (stopping) return;
        Job job = std::move(queued.front());
        queued.pop_front();
        running = job.number;
        stopRead = false;
        lock.unlock();
        Result result = work(job);
        const std::uint64_t number = job.number;
        // Frees the file bytes and whatever the callbacks captured while the mutex is not held, so
        // slow destructors do not block the owner's thread.
        job = {};
        lock.lock();
        running = 0;
        const auto dropped = std::find(cancelled.begin(), cancelled.end(), number);
        if (dropped != cancelled.end()) {
            cancelled.erase(dropped);
        } else {
            finished.push_back(std::move(result));
            // Counted after the push and under the lock, so whoever sees the new count finds the
            // result in `finished`.
            ++readyCount;
        }
    }
}

ImageDecodeQueue::Result ImageDecodeQueue::work(Job& job) {
    Result result;
    result.job = job.number;
    try {
        if (job.task) {
            // `status` keeps its default, Corrupt, unless the task sets it, so for tasks
            // `readError` and `files` carry the outcome.
            job.task(result, [this] { return stopRead.load(); });
            return result;
        }
        if (job.read && !job.read(job.file, [this] { return stopRead.load(); }, result.readError)) {
            if (result.readError.empty()) result.readError = "the file could not be read";
            return result;
        }
        result.status = decodeImageRgba(job.file, result.image);
        job.file = {};  // the file is not held alongside the pixels any longer than needed
        if (result.status == DecodeStatus::Ok && job.finish) job.finish(result.image);
    } catch (const std::exception& e) {  // out of memory for the file or the pixels
        // `finish` runs inside the `try` too, so an exception from it also turns a successful
        // decode into Corrupt with no pixels.
        result.status = DecodeStatus::Corrupt;
        result.image = {};
        result.files.clear();
        if (job.task) result.readError = e.what();
    }
    return result;
}

}  // namespace Orvek
