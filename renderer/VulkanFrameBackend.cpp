/*
 * Numbers queue submissions on a timeline semaphore and holds back clean-up work until the
 * matching number has been reached. A frame slot is meant to go through `waitForCurrentFrame`,
 * `resetCurrentFrame` and then `submit` with the slot's fence; `currentFrame` is only set to 0
 * here, so moving it on is the caller's part. The value `submit` returns can be given to `wait` or
 * `retire`, and `drainCompleted` later compares it with the semaphore's counter. `completedValue`
 * caches the highest value known to be done, which spares `wait` a Vulkan call for older work.
 * `shutdown` undoes both full and half-finished initialisation.
 */
#include "renderer/VulkanFrameBackend.hpp"

#include <algorithm>
#include <limits>

namespace Orvek {

VulkanFrameDispatch VulkanFrameDispatch::loader() {
    // The table is filled by position, so this order must match the member order of
    // `VulkanFrameDispatch`.
    return {vkCreateSemaphore,    vkDestroySemaphore,     vkQueueSubmit,     vkWaitSemaphores,
            vkGetSemaphoreCounterValue, vkCreateCommandPool, vkDestroyCommandPool, vkAllocateCommandBuffers,
            vkFreeCommandBuffers, vkCreateFence,          vkDestroyFence,    vkWaitForFences,
            vkResetFences,        vkResetCommandBuffer};
}

VulkanFrameBackend::~VulkanFrameBackend() {
    shutdown();
    retirements.clear();
}

// Starts from an empty state by shutting down first, so a second call runs the pending retirements
// of the old device and restarts numbering at 1. Each failure ends in `shutdown`, which skips null
// handles and can therefore clear up whatever had been made so far.
VkResult VulkanFrameBackend::initialize(VkDevice newDevice, std::uint32_t queueFamily, std::uint64_t count) {
    shutdown();
    if (newDevice == VK_NULL_HANDLE || count == 0) return VK_ERROR_INITIALIZATION_FAILED;
    device = newDevice;

    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Without this flag the buffers could not be reset one by one, as `resetCurrentFrame` does;
    // the whole pool would have to be reset at once.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queueFamily;
    VkResult result = vk.createCommandPool(device, &poolInfo, nullptr, &commandPool);
    if (result != VK_SUCCESS) {
        commandPool = VK_NULL_HANDLE;
        shutdown();
        return result;
    }

    // Sized before the call because Vulkan writes `count` handles straight into the array. These
    // buffers are never freed singly: destroying the pool frees them.
    frameCommandBuffers.assign(count, VK_NULL_HANDLE);
    VkCommandBufferAllocateInfo allocInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocInfo.commandPool = commandPool;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = static_cast<std::uint32_t>(count);
    result = vk.allocateCommandBuffers(device, &allocInfo, frameCommandBuffers.data());
    if (result != VK_SUCCESS) {
        frameCommandBuffers.clear();
        shutdown();
        return result;
    }

    VkSemaphoreTypeCreateInfo typeInfo{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    typeInfo.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    // Must stay below the first value signalled, since a timeline may only rise; `resetCounters`
    // makes that first value 1.
    typeInfo.initialValue = 0;
    VkSemaphoreCreateInfo timelineInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    timelineInfo.pNext = &typeInfo;
    result = vk.createSemaphore(device, &timelineInfo, nullptr, &timelineSemaphore);
    if (result != VK_SUCCESS) {
        timelineSemaphore = VK_NULL_HANDLE;
        shutdown();
        return result;
    }

    acquireSemaphores.assign(count, VK_NULL_HANDLE);
    inFlightFences.assign(count, VK_NULL_HANDLE);
    VkSemaphoreCreateInfo binaryInfo{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // Fences start signalled so that the first wait on each slot returns at once, although nothing
    // has been submitted for it yet.
    fenceInfo.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    for (std::uint64_t i = 0; i < count; ++i) {
        result = vk.createSemaphore(device, &binaryInfo, nullptr, &acquireSemaphores[i]);
        if (result == VK_SUCCESS) result = vk.createFence(device, &fenceInfo, nullptr, &inFlightFences[i]);
        if (result != VK_SUCCESS) {
            shutdown();
            return result;
        }
    }
    currentFrame = 0;
    return VK_SUCCESS;
}

// Gives the timeline alone, without pool or frame slots. A device already held wins over the
// argument, and an existing timeline is kept, so repeated calls do no further work and return
// true.
bool VulkanFrameBackend::createTimeline(VkDevice newDevice) {
    if (device == VK_NULL_HANDLE) device = newDevice;
    if (timelineSemaphore != VK_NULL_HANDLE) return true;
    if (device == VK_NULL_HANDLE) return false;
    VkSemaphoreTypeCreateInfo typeInfo{VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO};
    typeInfo.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    info.pNext = &typeInfo;
    if (vk.createSemaphore(device, &info, nullptr, &timelineSemaphore) != VK_SUCCESS) timelineSemaphore = VK_NULL_HANDLE;
    return timelineSemaphore != VK_NULL_HANDLE;
}

VkResult VulkanFrameBackend::wait(VkDevice waitDevice, std::uint64_t value, std::uint64_t timeoutNs) {
    // Value 0 is what `submit` returns on failure and stands for no work, so it counts as done.
    // With `completedValue` at 9, a wait for 7 returns here even without a device.
    if (value == 0 || value <= completedValue) return VK_SUCCESS;
    if (waitDevice == VK_NULL_HANDLE || timelineSemaphore == VK_NULL_HANDLE) return VK_ERROR_INITIALIZATION_FAILED;
    VkSemaphoreWaitInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO};
    info.semaphoreCount = 1;
    info.pSemaphores = &timelineSemaphore;
    info.pValues = &value;
    const VkResult result = vk.waitSemaphores(waitDevice, &info, timeoutNs);
    // Only success moves the cache. A time-out comes back as `VK_TIMEOUT` with the cache
    // unchanged, so the work still counts as pending.
    if (result == VK_SUCCESS) completedValue = std::max(completedValue, value);
    return result;
}

// Refreshes the cache from the GPU counter. If the read fails or there is no timeline, the last
// known value is returned, which can lag behind but never claims unfinished work is done.
std::uint64_t VulkanFrameBackend::completed(VkDevice readDevice) {
    if (timelineSemaphore == VK_NULL_HANDLE || readDevice == VK_NULL_HANDLE) return completedValue;
    std::uint64_t counter = 0;
    if (vk.getSemaphoreCounterValue(readDevice, timelineSemaphore, &counter) == VK_SUCCESS)
        completedValue = std::max(completedValue, counter);
    return completedValue;
}

void VulkanFrameBackend::drainCompleted(VkDevice drainDevice, bool force) {
    if (retirements.empty()) return;
    // The limit is read once, so work that finishes during the loop waits for the next drain. A
    // forced drain skips the counter and releases everything, so the caller must know the GPU no
    // longer uses it.
    const std::uint64_t limit = force ? std::numeric_limits<std::uint64_t>::max() : completed(drainDevice);
    // Callbacks may retire more work; walk by index and keep what is not yet due.
    std::size_t i = 0;
    // Values need not be in order. With 3, 5, 4 queued and a limit of 4, 3 is erased at index 0, 5
    // is stepped over, and 4 is erased at index 1, leaving 5.
    while (i < retirements.size()) {
        if (retirements[i].value > limit) {
            ++i;
            continue;
        }
        // The callback is moved out and its entry erased before it runs, because a callback that
        // calls `retire` may reallocate the vector and leave a reference into it dangling.
        std::function<void()> release = std::move(retirements[i].release);
        retirements.erase(retirements.begin() + static_cast<std::ptrdiff_t>(i));
        if (release) release();
    }
}

// Only queues the callback; even one whose value has already completed waits for the next drain.
void VulkanFrameBackend::retire(std::uint64_t value, std::function<void()> release) {
    retirements.push_back({value, std::move(release)});
}

// Copies the caller's submission and appends the timeline semaphore to its signals. Returns the
// new value, or 0 with the reason in `result`.
std::uint64_t VulkanFrameBackend::submit(VkQueue queue, const VkSubmitInfo& info, VkFence fence, VkResult& result) {
    if (timelineSemaphore == VK_NULL_HANDLE) {
        result = VK_ERROR_INITIALIZATION_FAILED;
        return 0;
    }
    // A failed submission uses up its number. If 7 fails and 8 succeeds, the counter goes from 6
    // to 8, which still satisfies a later wait for 7.
    const std::uint64_t value = nextTimelineValue++;
    std::vector<VkSemaphore> signals(info.pSignalSemaphores, info.pSignalSemaphores + info.signalSemaphoreCount);
    signals.push_back(timelineSemaphore);
    // Vulkan wants one value per semaphore and ignores those of binary ones, hence the zeros. One
    // binary signal and timeline value 7 give the values 0, 7. The waits get zeros too, so a
    // timeline semaphore among them would not hold the work back.
    std::vector<std::uint64_t> signalValues(info.signalSemaphoreCount, 0);
    signalValues.push_back(value);
    std::vector<std::uint64_t> waitValues(info.waitSemaphoreCount, 0);

    VkTimelineSemaphoreSubmitInfo timelineInfo{VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO};
    // The caller's own chain is kept behind the timeline structure, so it must not already hold a
    // `VkTimelineSemaphoreSubmitInfo`.
    timelineInfo.pNext = info.pNext;
    timelineInfo.waitSemaphoreValueCount = static_cast<std::uint32_t>(waitValues.size());
    timelineInfo.pWaitSemaphoreValues = waitValues.empty() ? nullptr : waitValues.data();
    timelineInfo.signalSemaphoreValueCount = static_cast<std::uint32_t>(signalValues.size());
    timelineInfo.pSignalSemaphoreValues = signalValues.data();

    VkSubmitInfo extended = info;
    extended.pNext = &timelineInfo;
    extended.signalSemaphoreCount = static_cast<std::uint32_t>(signals.size());
    extended.pSignalSemaphores = signals.data();
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        result = vk.queueSubmit(queue, 1, &extended, fence);
    }
    if (result != VK_SUCCESS) return 0;
    lastSubmittedValue = value;
    return value;
}

VkResult VulkanFrameBackend::submitAndWait(VkDevice waitDevice, VkQueue queue, const VkSubmitInfo& info,
                                           std::uint64_t timeoutNs) {
    VkResult result = VK_SUCCESS;
    const std::uint64_t value = submit(queue, info, VK_NULL_HANDLE, result);
    // Must come before the wait: a failed submission has value 0, which `wait` would report as
    // success.
    if (result != VK_SUCCESS) return result;
    return wait(waitDevice, value, timeoutNs);
}

VkResult VulkanFrameBackend::waitForFence(VkFence fence, std::uint64_t timeoutNs) {
    if (device == VK_NULL_HANDLE || fence == VK_NULL_HANDLE) return VK_ERROR_INITIALIZATION_FAILED;
    return vk.waitForFences(device, 1, &fence, VK_TRUE, timeoutNs);
}

VkResult VulkanFrameBackend::waitForCurrentFrame(std::uint64_t timeoutNs) {
    // An index outside the slots becomes a null fence, which `waitForFence` turns into an error.
    return waitForFence(currentFrame < inFlightFences.size() ? inFlightFences[currentFrame] : VK_NULL_HANDLE, timeoutNs);
}

// Call after the slot's fence has been waited for, since a command buffer still in use by the GPU
// may not be reset.
VkResult VulkanFrameBackend::resetCurrentFrame() {
    if (device == VK_NULL_HANDLE || currentFrame >= inFlightFences.size() || currentFrame >= frameCommandBuffers.size())
        return VK_ERROR_INITIALIZATION_FAILED;
    VkFence fence = inFlightFences[currentFrame];
    VkCommandBuffer commandBuffer = frameCommandBuffers[currentFrame];
    if (fence == VK_NULL_HANDLE || commandBuffer == VK_NULL_HANDLE) return VK_ERROR_INITIALIZATION_FAILED;
    // The command buffer goes first: if its reset fails, the fence stays signalled and the next
    // wait on this slot does not hang.
    const VkResult result = vk.resetCommandBuffer(commandBuffer, 0);
    if (result != VK_SUCCESS) return result;
    return vk.resetFences(device, 1, &fence);
}

// Takes a buffer from the same pool as the frame buffers. It belongs to the caller until
// `freeTransientCommandBuffer`, which must wait until the GPU has finished with it; `shutdown`
// frees any left over along with the pool.
VkResult VulkanFrameBackend::allocateTransientCommandBuffer(VkCommandBuffer& commandBuffer) {
    commandBuffer = VK_NULL_HANDLE;
    if (device == VK_NULL_HANDLE || commandPool == VK_NULL_HANDLE) return VK_ERROR_INITIALIZATION_FAILED;
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    info.commandPool = commandPool;
    info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    info.commandBufferCount = 1;
    const VkResult result = vk.allocateCommandBuffers(device, &info, &commandBuffer);
    if (result != VK_SUCCESS) commandBuffer = VK_NULL_HANDLE;
    return result;
}

void VulkanFrameBackend::freeTransientCommandBuffer(VkCommandBuffer commandBuffer) {
    if (device == VK_NULL_HANDLE || commandPool == VK_NULL_HANDLE || commandBuffer == VK_NULL_HANDLE) return;
    vk.freeCommandBuffers(device, commandPool, 1, &commandBuffer);
}

// The fence belongs to the caller and is not tracked here. Destroy it before `shutdown`, after
// which `destroyCompletionFence` has no device and returns without doing anything.
VkResult VulkanFrameBackend::createCompletionFence(VkFence& fence, bool signalled) {
    fence = VK_NULL_HANDLE;
    if (device == VK_NULL_HANDLE) return VK_ERROR_INITIALIZATION_FAILED;
    VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    if (signalled) info.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    const VkResult result = vk.createFence(device, &info, nullptr, &fence);
    if (result != VK_SUCCESS) fence = VK_NULL_HANDLE;
    return result;
}

void VulkanFrameBackend::destroyCompletionFence(VkFence fence) {
    if (device == VK_NULL_HANDLE || fence == VK_NULL_HANDLE) return;
    vk.destroyFence(device, fence, nullptr);
}

VkFence VulkanFrameBackend::replaceCurrentFence() {
    if (device == VK_NULL_HANDLE || currentFrame >= inFlightFences.size()) return VK_NULL_HANDLE;
    VkFence old = inFlightFences[currentFrame];
    VkFence fresh = VK_NULL_HANDLE;
    // The new fence is made before the old one goes, so a failure leaves the slot as it was. The
    // null returned then is also what a slot without an old fence gives.
    if (createCompletionFence(fresh, true) != VK_SUCCESS) return VK_NULL_HANDLE;
    if (old != VK_NULL_HANDLE) vk.destroyFence(device, old, nullptr);
    inFlightFences[currentFrame] = fresh;
    return old;
}

void VulkanFrameBackend::resetCounters() {
    nextTimelineValue = 1;
    lastSubmittedValue = 0;
    completedValue = 0;
}

void VulkanFrameBackend::destroyTimeline(VkDevice destroyDevice) {
    // Callbacks run while the semaphore and the device still exist, and before the counters return
    // to their start.
    drainCompleted(destroyDevice, true);
    if (timelineSemaphore != VK_NULL_HANDLE && destroyDevice != VK_NULL_HANDLE)
        vk.destroySemaphore(destroyDevice, timelineSemaphore, nullptr);
    timelineSemaphore = VK_NULL_HANDLE;
    resetCounters();
}

// Does not wait for the GPU, so submitted work must have finished beforehand. May be called
// repeatedly.
void VulkanFrameBackend::shutdown() {
    if (device != VK_NULL_HANDLE) {
        for (VkSemaphore semaphore : acquireSemaphores)
            if (semaphore != VK_NULL_HANDLE) vk.destroySemaphore(device, semaphore, nullptr);
        for (VkFence fence : inFlightFences)
            if (fence != VK_NULL_HANDLE) vk.destroyFence(device, fence, nullptr);
        // Comes before the pool is destroyed, so retirement callbacks can still free transient
        // command buffers.
        destroyTimeline(device);
        if (commandPool != VK_NULL_HANDLE) vk.destroyCommandPool(device, commandPool, nullptr);
    } else {
        // With no device held, the queued callbacks are dropped without being run.
        retirements.clear();
        timelineSemaphore = VK_NULL_HANDLE;
        resetCounters();
    }
    commandPool = VK_NULL_HANDLE;
    frameCommandBuffers.clear();
    acquireSemaphores.clear();
    inFlightFences.clear();
    currentFrame = 0;
    device = VK_NULL_HANDLE;
}

}  // namespace Orvek
