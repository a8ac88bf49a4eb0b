// Pixels out of the ordinary frame: the queued draws rendered into a texture in a submission
// of their own, the set-aside that keeps the frame's queue apart meanwhile, a synchronous
// texture readback and the swapchain capture wrappers.
#include <cstring>
#include <iostream>
#include <utility>

#include "renderer/VulkanMemory.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {
// Five seconds in nanoseconds: the limit for each wait on a submission in this file. It bounds how
// long a hung GPU can block the calling thread.
constexpr std::uint64_t SubmissionWaitNs = 5'000'000'000ull;
}  // namespace

// The frame's queue, scissors and masks move into this object and come back in the destructor, so
// drawing apart is a matter of scope. The matrix is read while the old override still applies,
// because the body then pins that very result as the new override.
VulkanRenderer::FrameSetAside::FrameSetAside(VulkanRenderer& r)
    : renderer(r),
      draws(std::move(r.pendingDraws)),
      scissors(std::move(r.scissorStack)),
      masks(std::move(r.maskStack)),
      overrideEnabled(r.logicalToNdcOverrideEnabled),
      overrideMatrix(r.logicalToNdcOverride),
      matrix(r.getLogicalToNDCTransform()) {
    r.pendingDraws.clear();
    r.scissorStack.clear();
    // A mask stack keeps a bottom entry of 0, so the empty state is one element rather than none.
    // The explicit clears above give the moved-from vectors a known state before new draws are
    // queued in them.
    r.maskStack.assign(1, 0);
    // What is drawn apart lands in the texture where it would land in the frame.
    r.logicalToNdcOverride = matrix;
    r.logicalToNdcOverrideEnabled = true;
}

// Whatever was queued, clipped or masked while the frame was set aside is replaced here, not
// merged. A stack that came in empty gets its bottom 0 back, so the rule of at least one entry
// also holds after the restore.
VulkanRenderer::FrameSetAside::~FrameSetAside() {
    renderer.logicalToNdcOverrideEnabled = overrideEnabled;
    renderer.logicalToNdcOverride = overrideMatrix;
    renderer.pendingDraws = std::move(draws);
    renderer.scissorStack = std::move(scissors);
    renderer.maskStack = std::move(masks);
    if (renderer.maskStack.empty()) renderer.maskStack.push_back(0);
}

// Turns the draws in pendingDraws into one submission that ends with the target ready to sample.
// False means that the target's contentVersion did not move. The early returns leave the scissor
// and mask stacks as they were, whereas every exit after recording resets them.
bool VulkanRenderer::render_element_to_texture(vk::Texture& target, int width, int height, const glm::vec4& clear,
                                               const glm::mat4& transform) {
    VulkanWindowBackend& wb = *windowBackend;
    if (wb.device == VK_NULL_HANDLE) return false;
    // The framebuffer is made over the target's image: it may not be larger.
    if (width > target.width || height > target.height) {
        std::cerr << "Render to texture larger than its target (" << width << "x" << height << " into " << target.width
                  << "x" << target.height << ")" << std::endl;
        return false;
    }
    const VkFormat depthStencil = findDepthStencilFormat();
    if (depthStencil == VK_FORMAT_UNDEFINED) {
        std::cerr << "Failed to find depth/stencil format for offscreen pass" << std::endl;
        return false;
    }
    const SwapchainGeneration& generation = wb.current;
    // The queued draws use the window's pipelines, made for its colour format and sample count.
    if (generation.renderPass == VK_NULL_HANDLE || generation.defaultPipeline == VK_NULL_HANDLE) return false;
    // The pass takes the window's colour format and sample count along with the same depth/stencil
    // choice as the swapchain. Vulkan demands that compatibility, since the queued draws bind
    // pipelines built against the window's render pass.
    if (!offscreenBackend->ensurePassCache(*this, target, width, height, generation.colourFormat, depthStencil,
                                           generation.sampleCount))
        return false;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    if (frameBackend->allocateTransientCommandBuffer(cmd) != VK_SUCCESS) return false;
    const VulkanCommandDispatch& c = dispatch.commands;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (c.beginCommandBuffer(cmd, &begin) != VK_SUCCESS) {
        frameBackend->freeTransientCommandBuffer(cmd);
        return false;
    }
    // Mesh copies have to be recorded before the render pass begins, as transfer commands are not
    // allowed inside one. Each draw with a model remembers its index in the request list: with
    // draws A (model), B (none) and C (model), A gets slot 0 and C gets slot 1.
    if (meshUploadManager) {
        uploadRequests.clear();
        uploadRequests.reserve(pendingDraws.size());
        for (PendingDraw& draw : pendingDraws)
            if (draw.model != nullptr) {
                draw.uploadSlot = static_cast<std::uint32_t>(uploadRequests.size());
                uploadRequests.push_back({draw.model, &draw.modelKeepAlive, static_cast<bool>(draw.modelKeepAlive)});
            }
        const bool uploaded = meshUploadManager->recordUploads(uploadRequests, cmd);
        uploadRequests.clear();
        if (!uploaded) {
            frameBackend->freeTransientCommandBuffer(cmd);
            return false;
        }
    }
    const PFN_vkCmdPipelineBarrier barrier = dispatch.offscreen.cmdPipelineBarrier;
    // An old layout of UNDEFINED lets the driver discard the former pixels, which costs nothing
    // because the pass clears the target. It also means that a target in whatever layout can be
    // passed in.
    imageBarrier(barrier, cmd, target.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, 0,
                 VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    VkClearValue clears[3]{};
    clears[0].color = {{clear.r, clear.g, clear.b, clear.a}};
    // Clear values are matched to attachments by index. Single-sampled, depth/stencil is
    // attachment 1 and two values suffice. Multisampled, the resolve image sits at index 1, so
    // depth/stencil moves to 2 and the count becomes 3, with entry 1 left as zeroes.
    std::uint32_t clearCount = 2;
    if (offscreenBackend->samples == VK_SAMPLE_COUNT_1_BIT) {
        clears[1].depthStencil = {1.0f, 0};
    } else {
        clears[2].depthStencil = {1.0f, 0};
        clearCount = 3;
    }
    const VkRect2D full{{0, 0}, {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}};
    VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    pass.renderPass = offscreenBackend->renderPass;
    pass.framebuffer = offscreenBackend->framebuffer;
    pass.renderArea = full;
    pass.clearValueCount = clearCount;
    pass.pClearValues = clears;
    c.beginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
    recordQueuedDraws(cmd, full, transform, false);
    c.endRenderPass(cmd);
    // The layout becomes the one samplers expect, and fragment shaders in later submissions on
    // this queue wait for the colour writes. read_texture_rgba names this same layout as its
    // starting point.
    imageBarrier(barrier, cmd, target.image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                 VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);

    const auto resetStacks = [this] {
        scissorStack.clear();
        maskStack.assign(1, 0);
    };
    VkResult result = c.endCommandBuffer(cmd);
    std::uint64_t value = 0;
    if (result == VK_SUCCESS) {
        VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &cmd;
        // The submission yields a timeline value to wait on, while its VkResult comes back through
        // the last argument. That result must be checked before the value is used.
        value = frameBackend->submit(wb.queue, submit, VK_NULL_HANDLE, result);
    }
    if (result != VK_SUCCESS) {
        frameBackend->freeTransientCommandBuffer(cmd);
        resetStacks();
        // The staged copies never ran: nothing may wait for this submission.
        if (meshUploadManager) meshUploadManager->finalizeImmediate();
        return false;
    }
    // From here on the command buffer is tied to the submission's value and this function no
    // longer frees it, not even when the wait below times out.
    offscreenBackend->trackSubmission(cmd, value);
    if (meshUploadManager) {
        // The flag is read before endFrame, so the decision to wait does not depend on what that
        // call does to the manager's state. Without recorded copies the function returns without
        // waiting for the GPU.
        const bool copied = meshUploadManager->uploadsRecorded;
        meshUploadManager->endFrame(value);
        // Staging bytes written for this submission live in the frame's arena, which the
        // frame fences alone do not protect.
        if (copied && !offscreenBackend->waitForSubmissions(*frameBackend, wb.device, SubmissionWaitNs)) {
            resetStacks();
            return false;
        }
    }
    resetStacks();
    // Raised on the success path alone, so a holder of the old number can tell that the pixels
    // were replaced.
    ++target.contentVersion;
    return true;
}

// Copies the top left width x height pixels of mip 0 into a host buffer and blocks until they have
// arrived. The out vector is resized only after the copy has finished, so a failure leaves its
// former contents in place.
bool VulkanRenderer::read_texture_rgba(const vk::Texture& texture, int width, int height,
                                       std::vector<std::uint8_t>& out) {
    VulkanWindowBackend& wb = *windowBackend;
    const VulkanOffscreenDispatch& vk = dispatch.offscreen;
    const VkDevice device = wb.device;
    // The copy reads inside the image only, from the layout the barrier below names.
    if (device == VK_NULL_HANDLE || texture.image == VK_NULL_HANDLE || width < 1 || height < 1 ||
        width > texture.width || height > texture.height || !texture.readyToSample())
        return false;
    // Four bytes a pixel, widened before multiplying so that large sizes do not overflow an int:
    // 1920 x 1080 gives 8294400 bytes.
    const VkDeviceSize bytes = static_cast<VkDeviceSize>(width) * static_cast<VkDeviceSize>(height) * 4;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    VulkanFrameBackend* frames = frameBackend.get();
    // Everything is captured by value because a timed-out readback runs this after the function
    // has returned. Null handles are skipped, so it serves at whatever point creation stopped. The
    // buffer goes before the memory it is bound to.
    const auto release = [vk, device, frames](VkBuffer b, VkDeviceMemory m, VkCommandBuffer commands) {
        if (commands != VK_NULL_HANDLE) frames->freeTransientCommandBuffer(commands);
        if (b != VK_NULL_HANDLE) vk.destroyBuffer(device, b, nullptr);
        if (m != VK_NULL_HANDLE) vk.freeMemory(device, m, nullptr);
    };
    // Captures by reference, unlike release, so that it sees the handles as they stand at the
    // moment of failure.
    const auto fail = [&] {
        release(buffer, memory, cmd);
        return false;
    };

    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = bytes;
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vk.createBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements;
    vk.getBufferMemoryRequirements(device, buffer, &requirements);
    // Coherent memory is required because the mapped bytes are read below without a
    // vkInvalidateMappedMemoryRanges call.
    std::uint32_t type = 0;
    if (!offscreenBackend->findMemoryType(wb.physicalDevice, requirements.memoryTypeBits,
                                          VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                          type))
        return fail();
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = requirements.size;
    alloc.memoryTypeIndex = type;
    if (vk.allocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
        return fail();
    }
    if (vk.bindBufferMemory(device, buffer, memory, 0) != VK_SUCCESS) return fail();
    if (frames->allocateTransientCommandBuffer(cmd) != VK_SUCCESS) return fail();
    const VulkanCommandDispatch& c = dispatch.commands;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (c.beginCommandBuffer(cmd, &begin) != VK_SUCCESS) return fail();
    imageBarrier(vk.cmdPipelineBarrier, cmd, texture.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                 VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    // A zero row length and image height mean tightly packed rows, so pixel (x, y) lands at byte
    // (y * width + x) * 4 of the output.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 1};
    vk.cmdCopyImageToBuffer(cmd, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    // The texture goes back to the layout it came in, so later draws can sample it as before.
    imageBarrier(vk.cmdPipelineBarrier, cmd, texture.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                 VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_SHADER_READ_BIT,
                 VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    // The copy's writes must reach the host that maps the buffer.
    VkBufferMemoryBarrier hostRead{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
    hostRead.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    hostRead.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    hostRead.srcQueueFamilyIndex = hostRead.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    hostRead.buffer = buffer;
    hostRead.size = VK_WHOLE_SIZE;
    vk.cmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 0, nullptr, 1, &hostRead,
                          0, nullptr);
    if (c.endCommandBuffer(cmd) != VK_SUCCESS) return fail();
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &cmd;
    VkResult result = VK_SUCCESS;
    const std::uint64_t value = frames->submit(wb.queue, submit, VK_NULL_HANDLE, result);
    if (result != VK_SUCCESS) return fail();
    if (frames->wait(device, value, SubmissionWaitNs) != VK_SUCCESS) {
        // Still in use by the GPU: released once it has passed the submission.
        frames->retire(value, [release, buffer, memory, cmd] { release(buffer, memory, cmd); });
        return false;
    }
    void* mapped = nullptr;
    if (vk.mapMemory(device, memory, 0, bytes, 0, &mapped) != VK_SUCCESS || mapped == nullptr) return fail();
    out.resize(static_cast<std::size_t>(bytes));
    std::memcpy(out.data(), mapped, out.size());
    vk.unmapMemory(device, memory);
    // Callers get red first whatever the image's byte order. A BGRA pixel 10, 20, 30, 255 becomes
    // 30, 20, 10, 255; green and alpha stay put.
    if (texture.format == VK_FORMAT_B8G8R8A8_UNORM || texture.format == VK_FORMAT_B8G8R8A8_SRGB)
        for (std::size_t i = 0; i + 3 < out.size(); i += 4) std::swap(out[i], out[i + 2]);
    release(buffer, memory, cmd);
    return true;
}

// Results of finished submissions are gathered before the new request is made, so an earlier
// capture is brought up to date first. The argument tells the backend whether there is a device
// and a swapchain to capture from.
bool VulkanRenderer::request_swapchain_capture() {
    VulkanWindowBackend& wb = *windowBackend;
    offscreenBackend->collectCapture(wb.device, frameBackend->completed(wb.device));
    return offscreenBackend->requestCapture(wb.device != VK_NULL_HANDLE && wb.current.swapchain != VK_NULL_HANDLE);
}

// Does not wait: it compares against the value the GPU has already completed, so a capture still
// in flight has to be polled for again.
bool VulkanRenderer::poll_swapchain_capture(std::vector<std::uint8_t>& pixels, int& width, int& height) {
    VulkanWindowBackend& wb = *windowBackend;
    offscreenBackend->collectCapture(wb.device, frameBackend->completed(wb.device));
    return offscreenBackend->takeCapture(pixels, width, height);
}

}  // namespace Orvek
