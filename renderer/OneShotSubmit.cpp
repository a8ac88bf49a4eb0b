/*
 * Records a caller's commands into a transient buffer and submits them, then either frees the
 * buffer at once or leaves it to a retirement keyed by the submission's value, depending on
 * whether a wait saw that value complete.
 */
#include "renderer/OneShotSubmit.hpp"

#include "renderer/VulkanFrameBackend.hpp"

namespace Orvek {

OneShotResult submitOneShot(VulkanFrameBackend& frames, VkDevice device, VkQueue queue,
                            const std::function<void(VkCommandBuffer)>& record, bool wait, std::uint64_t timeoutNs) {
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    if (frames.allocateTransientCommandBuffer(cmd) != VK_SUCCESS) return OneShotResult::NotSubmitted;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cmd, &begin);
    record(cmd);
    vkEndCommandBuffer(cmd);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    VkResult result = VK_SUCCESS;
    const std::uint64_t value = frames.submit(queue, submit, VK_NULL_HANDLE, result);
    // A refused submission leaves nothing for the GPU to finish, so the buffer goes back now and
    // `value` is ignored.
    if (result != VK_SUCCESS) {
        frames.freeTransientCommandBuffer(cmd);
        return OneShotResult::NotSubmitted;
    }
    // With `wait` false the short circuit skips the wait; a time-out and any other wait failure
    // end here alike.
    if (!wait || frames.wait(device, value, timeoutNs) != VK_SUCCESS) {
        // Still owned by the GPU: freed once its value completes.
        VulkanFrameBackend* owner = &frames;
        frames.retire(value, [owner, cmd] { owner->freeTransientCommandBuffer(cmd); });
        return OneShotResult::Submitted;
    }
    frames.freeTransientCommandBuffer(cmd);
    return OneShotResult::Completed;
}

}  // namespace Orvek
