#pragma once
// Frames in flight on one queue: a command pool, per frame a command buffer, an
// image-acquired semaphore and a fence, and one timeline semaphore that every submission
// signals with a fresh value. Finished work is found by one counter read; deferred work
// (retirements) runs once its timeline value has completed.
//
// The fourteen Vulkan entry points come from the owner as a table, so tests can stand in
// for the device.
//
// Threads: process thread only (the renderer's thread), but for `queueLock`: every
// submission holds it, and so does the renderer's present thread around each present, since
// Vulkan wants one use of a queue at a time. Retirement callbacks run on the thread that
// drains, shuts down or initialises.
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>
#include <vulkan/vulkan_core.h>

namespace Orvek {

struct VulkanFrameDispatch {
    PFN_vkCreateSemaphore createSemaphore = nullptr;
    PFN_vkDestroySemaphore destroySemaphore = nullptr;
    PFN_vkQueueSubmit queueSubmit = nullptr;
    PFN_vkWaitSemaphores waitSemaphores = nullptr;
    PFN_vkGetSemaphoreCounterValue getSemaphoreCounterValue = nullptr;
    PFN_vkCreateCommandPool createCommandPool = nullptr;
    PFN_vkDestroyCommandPool destroyCommandPool = nullptr;
    PFN_vkAllocateCommandBuffers allocateCommandBuffers = nullptr;
    PFN_vkFreeCommandBuffers freeCommandBuffers = nullptr;
    PFN_vkCreateFence createFence = nullptr;
    PFN_vkDestroyFence destroyFence = nullptr;
    PFN_vkWaitForFences waitForFences = nullptr;
    PFN_vkResetFences resetFences = nullptr;
    PFN_vkResetCommandBuffer resetCommandBuffer = nullptr;

    static VulkanFrameDispatch loader();
};

class VulkanFrameBackend {
public:
    struct Retirement {
        std::uint64_t value = 0;
        std::function<void()> release;
    };

    explicit VulkanFrameBackend(const VulkanFrameDispatch& dispatch) : vk(dispatch) {}
    ~VulkanFrameBackend();
    VulkanFrameBackend(const VulkanFrameBackend&) = delete;
    VulkanFrameBackend& operator=(const VulkanFrameBackend&) = delete;

    VkResult initialize(VkDevice device, std::uint32_t queueFamily, std::uint64_t frameCount);
    bool createTimeline(VkDevice device);
    VkResult wait(VkDevice device, std::uint64_t value, std::uint64_t timeoutNs);
    std::uint64_t completed(VkDevice device);
    void drainCompleted(VkDevice device, bool force);
    void retire(std::uint64_t value, std::function<void()> release);
    std::uint64_t submit(VkQueue queue, const VkSubmitInfo& info, VkFence fence, VkResult& result);
    VkResult submitAndWait(VkDevice device, VkQueue queue, const VkSubmitInfo& info, std::uint64_t timeoutNs);
    VkResult waitForFence(VkFence fence, std::uint64_t timeoutNs);
    VkResult waitForCurrentFrame(std::uint64_t timeoutNs);
    VkResult resetCurrentFrame();
    VkResult allocateTransientCommandBuffer(VkCommandBuffer& commandBuffer);
    void freeTransientCommandBuffer(VkCommandBuffer commandBuffer);
    VkResult createCompletionFence(VkFence& fence, bool signalled);
    void destroyCompletionFence(VkFence fence);
    void destroyTimeline(VkDevice device);
    // Replaces the current frame's fence by a new signalled one after a frame whose work never
    // reached the queue, so the next wait on the slot does not run into its time-out. Returns
    // the fence it replaced (already destroyed) so callers can forget references to it.
    VkFence replaceCurrentFence();
    void shutdown();

    std::uint64_t frameCount() const { return frameCommandBuffers.size(); }
    VkDevice getDevice() const { return device; }
    // Held around every use of the queue that submissions go to (a present, a wait for idle).
    std::mutex& queueLock() { return queueMutex; }

    VkCommandPool commandPool = VK_NULL_HANDLE;
    std::vector<VkCommandBuffer> frameCommandBuffers;
    std::vector<VkSemaphore> acquireSemaphores;
    std::vector<VkFence> inFlightFences;
    std::uint64_t currentFrame = 0;
    VkSemaphore timelineSemaphore = VK_NULL_HANDLE;
    std::uint64_t nextTimelineValue = 1;
    std::uint64_t lastSubmittedValue = 0;
    std::uint64_t completedValue = 0;
    std::vector<Retirement> retirements;

private:
    void resetCounters();

    VulkanFrameDispatch vk;
    VkDevice device = VK_NULL_HANDLE;
    std::mutex queueMutex;
};

}  // namespace Orvek
