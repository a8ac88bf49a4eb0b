/*
 * Passes one present at a time to a worker thread and brings its result back. The caller's side
 * stores the job and wakes the worker, which presents and stores the result for `finish` to
 * collect. Each `present` must be followed by `finish` before the next, since a new job overwrites
 * the job and result slots.
 */
#include "renderer/PresentThread.hpp"

#include <utility>

#include "core/ThreadName.hpp"

namespace Orvek {

// Finishing comes first because the worker checks the stop flag before the job and would drop a
// waiting present.
PresentThread::~PresentThread() {
    (void)finish();
    if (!worker.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_one();
    worker.join();
}

void PresentThread::present(const Job& handed) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        job = handed;
        result.reset();
    }
    handedOver = true;
    if (!worker.joinable()) worker = std::thread([this] { run(); });
    wake.notify_one();
}

std::optional<VkResult> PresentThread::finish() {
    if (!handedOver) return std::nullopt;
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [this] { return result.has_value(); });
    handedOver = false;
    return std::exchange(result, std::nullopt);
}

void PresentThread::run() {
    nameThisThread("present");
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        wake.wait(lock, [this] { return stopping || job.has_value(); });
        if (stopping) return;
        // The copy keeps alive the fields that the present structures point to while the mutex is
        // released.
        const Job current = *job;
        job.reset();
        lock.unlock();

        VkPresentIdKHR id{VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
        id.swapchainCount = 1;
        id.pPresentIds = &current.presentId;
        VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        info.pNext = &id;
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &current.wait;
        info.swapchainCount = 1;
        info.pSwapchains = &current.swapchain;
        info.pImageIndices = &current.imageIndex;
        VkResult presented;
        {
            // Held only around the queue call, and never together with `mutex`.
            std::lock_guard<std::mutex> queue(*current.queueLock);
            presented = current.present(current.queue, &info);
        }

        lock.lock();
        result = presented;
        done.notify_one();
    }
}

}  // namespace Orvek
