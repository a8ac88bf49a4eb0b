#pragma once
// Presents a window's frames on a thread of its own. On a software driver the present copies
// the whole image into the window system's socket; on the process thread that copy was a
// large share of every frame. The renderer hands over one present after its frame's
// submission and takes its result back (`finish`) before anything else touches the swapchain
// or what the present reads: the next acquire, a recreation, a present wait, a suspension, a
// device loss or shutdown. So at most one present is ever outstanding, and the swapchain, its
// images and the render-finished semaphore are never used from two threads at once.
//
// The queue is shared with the process thread's submissions: the present runs under
// `queueLock` (the frame back end's, which every submission takes), since a present submits
// to the queue too (the driver's own copy and the present-wait layer's fence).
//
// Threads: owned by the process thread, which alone calls its functions; the worker runs
// only the handed-over present. `mutex` guards the job, its result and the stop flag.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vulkan/vulkan_core.h>

namespace Orvek {

class PresentThread {
public:
    // One present of one image, with its present id; `wait` is signalled by the frame's
    // submission.
    struct Job {
        PFN_vkQueuePresentKHR present = nullptr;
        VkQueue queue = VK_NULL_HANDLE;
        std::mutex* queueLock = nullptr;
        VkSwapchainKHR swapchain = VK_NULL_HANDLE;
        std::uint32_t imageIndex = 0;
        VkSemaphore wait = VK_NULL_HANDLE;
        std::uint64_t presentId = 0;
    };

    PresentThread() = default;
    ~PresentThread();
    PresentThread(const PresentThread&) = delete;
    PresentThread& operator=(const PresentThread&) = delete;

    // Hands a present over; the one before must have been taken back. The thread starts with
    // the first present.
    void present(const Job& job);
    // Waits until the handed-over present has returned and gives its result, once; nothing
    // when no present is outstanding.
    std::optional<VkResult> finish();
    // Whether a present was handed over and its result not yet taken back.
    bool outstanding() const { return handedOver; }

private:
    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    std::optional<Job> job;
    std::optional<VkResult> result;
    bool stopping = false;
    // Process thread only.
    bool handedOver = false;
    std::thread worker;
};

}  // namespace Orvek
