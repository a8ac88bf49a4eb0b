#pragma once
// Decodes image files on a thread of its own, so that a large or slow file never holds up the
// thread that presents the windows. Jobs are decoded in submission order; their results wait
// until the owner collects them. The thread starts with the first job and is joined by the
// destructor, which drops the jobs not yet started and waits for the one being decoded.
//
// Threads: `submit`, `cancel` and `takeFinished` on the owner's thread; decoding on the
// queue's thread. `mutex` guards `queued`, `finished` and `stopping`.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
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
    };

    ImageDecodeQueue() = default;
    ~ImageDecodeQueue();
    ImageDecodeQueue(const ImageDecodeQueue&) = delete;
    ImageDecodeQueue& operator=(const ImageDecodeQueue&) = delete;

    // Returns the job's number, never 0.
    std::uint64_t submit(std::vector<std::uint8_t> file);
    // Forgets a job: not decoded if it has not started, its result dropped otherwise.
    void cancel(std::uint64_t job);
    std::vector<Result> takeFinished();

private:
    struct Job {
        std::uint64_t number;
        std::vector<std::uint8_t> file;
    };
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queued;
    std::vector<Result> finished;
    std::vector<std::uint64_t> cancelled;  // started jobs whose results are to be dropped
    std::uint64_t running = 0;
    bool stopping = false;
    std::uint64_t nextJob = 1;
    std::thread worker;
};

}  // namespace Orvek
