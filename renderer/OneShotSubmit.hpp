#pragma once
// One piece of work recorded into a transient command buffer and submitted on its own
// (uploads, layout changes, one-time buffer fills). A buffer the GPU may still be using when
// the call returns is handed to the frame backend's retirements, freed once its value has
// completed.
//
// Threads: the frame backend's (the process thread).
#include <cstdint>
#include <functional>
#include <vulkan/vulkan_core.h>

namespace Orvek {

class VulkanFrameBackend;

enum class OneShotResult {
    NotSubmitted,  // nothing reached the queue
    Submitted,     // queued; not waited for, or not done within the time-out
    Completed,     // queued and finished
};

OneShotResult submitOneShot(VulkanFrameBackend& frames, VkDevice device, VkQueue queue,
                            const std::function<void(VkCommandBuffer)>& record, bool wait, std::uint64_t timeoutNs);

}  // namespace Orvek
