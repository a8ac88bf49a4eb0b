#pragma once
// Reads and decodes image files, and reads other asset files (shaders, with their checks), on a
// thread of its own, so that a large, slow or highly compressed file never holds up the thread
// that presents the windows. Jobs run in submission
// order; their results wait until the owner collects them. The thread starts with the first job
// and is joined by the destructor, which drops the jobs not yet started and stops the read of
// the one running (a decode already under way is waited for).
//
// Threads: `submit`, `cancel` and `takeFinished` on the owner's thread; reading, decoding and
// preparing on the queue's thread. `mutex` guards `queued`, `finished`, `cancelled`, `running`
// and `stopping`; `stopRead` is what a running read polls.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "renderer/ImageDecode.hpp"

namespace Orvek {

class ImageDecodeQueue {
public:
    struct Result {
        std::uint64_t job = 0;
        DecodeStatus status = DecodeStatus::Corrupt;
        DecodedImage image;
        std::string readError;  // why the file could not be read; the status is then Corrupt
        std::vector<std::vector<std::uint8_t>> files;  // what a task read
    };
    // Fills `file` with the whole file, polling `stopped` between pieces; false and `error`
    // when it cannot.
    using Reader =
        std::function<bool(std::vector<std::uint8_t>& file, const std::function<bool()>& stopped, std::string& error)>;
    // Runs on the queue's thread on the pixels of a successful decode (for example to prepare
    // them for upload), so that the owner's thread need not.
    using Finish = std::function<void(DecodedImage& image)>;
    // A job that decodes nothing: it fills `files` (or `readError`) of its result, polling `stopped`.
    using Task = std::function<void(Result& result, const std::function<bool()>& stopped)>;

    ImageDecodeQueue() = default;
    ~ImageDecodeQueue();
    ImageDecodeQueue(const ImageDecodeQueue&) = delete;
    ImageDecodeQueue& operator=(const ImageDecodeQueue&) = delete;

    // Returns the job's number, never 0.
    std::uint64_t submit(std::vector<std::uint8_t> file, Finish finish = {});
    // The file is read on the queue's thread first.
    std::uint64_t submit(Reader read, Finish finish = {});
    std::uint64_t submit(Task task);
    // Forgets a job: not decoded if it has not started, its result dropped otherwise.
    void cancel(std::uint64_t job);
    std::vector<Result> takeFinished();

private:
    struct Job {
        std::uint64_t number;
        std::vector<std::uint8_t> file;
        Reader read;  // set: `file` is read first
        Finish finish;
        Task task;  // set: the job is this, nothing is decoded
    };
    std::uint64_t queue(Job job);
    void run();
    Result work(Job& job);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queued;
    std::vector<Result> finished;
    std::vector<std::uint64_t> cancelled;  // started jobs whose results are to be dropped
    std::uint64_t running = 0;
    std::atomic<bool> stopRead{false};  // the running job was cancelled, or the queue is closing
    bool stopping = false;
    std::uint64_t nextJob = 1;
    std::thread worker;
};

}  // namespace Orvek
