// One frame: wait for the frame slot, acquire an image, record the queued draws, submit on
// the timeline and hand the present (with a present id) to the present thread; its result is
// met by the next frame, before that frame's acquire. Also the recovery paths the frame drives.
//
// A frame whose image-fence wait, reset, recording or submission fails is abandoned cleanly: the acquire semaphore
// is consumed and the frame's fence signalled again by an empty submission (or the fence is
// replaced when even that fails), mesh uploads and captures of the frame are undone, and the
// swapchain is rebuilt so the image that was acquired but never presented is released.
#include <iostream>
#include <utility>

#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {
constexpr std::uint64_t FenceWaitNs = 5'000'000'000ull;
constexpr std::uint64_t AcquireWaitNs = 1'000'000'000ull;
}  // namespace

RendererResult VulkanRenderer::abandonFrame(std::uint32_t imageIndex, RendererResult result, FrameFence state) {
    VulkanWindowBackend& wb = *windowBackend;
    offscreenBackend->cancelUnsubmittedCapture(wb.device);
    if (meshUploadManager) meshUploadManager->abortFrame(frameBackend->lastSubmittedValue);
    const std::uint64_t slot = frameBackend->currentFrame;
    // Only a reset fence may be submitted; a signalled one keeps its state and the empty
    // submission goes without it.
    VkFence fence = VK_NULL_HANDLE;
    if (state == FrameFence::Reset && slot < frameBackend->inFlightFences.size())
        fence = frameBackend->inFlightFences[slot];
    VkSemaphore acquired = slot < frameBackend->acquireSemaphores.size() ? frameBackend->acquireSemaphores[slot]
                                                                         : VK_NULL_HANDLE;
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
    VkSubmitInfo empty{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    empty.waitSemaphoreCount = acquired != VK_NULL_HANDLE ? 1 : 0;
    empty.pWaitSemaphores = &acquired;
    empty.pWaitDstStageMask = &waitStage;
    VkResult submitted = VK_SUCCESS;
    frameBackend->submit(wb.queue, empty, fence, submitted);
    if (state == FrameFence::Unknown || (state == FrameFence::Reset && submitted != VK_SUCCESS)) {
        // A fence that will not be signalled (or whose reset failed half-way) is replaced by
        // a signalled one, so the next wait on the slot returns at once.
        VkFence old = frameBackend->replaceCurrentFence();
        for (VkFence& entry : wb.current.imagesInFlight)
            if (entry == old) entry = VK_NULL_HANDLE;
    } else if (fence != VK_NULL_HANDLE && imageIndex < wb.current.imagesInFlight.size()) {
        wb.current.imagesInFlight[imageIndex] = fence;
    }
    // The acquired image can only be handed back by presenting it; a new swapchain releases it.
    presentationState = 1;
    return result;
}

// A lost surface: give up the swapchain and the surface, then make both again at once.
RendererResult VulkanRenderer::recoverLostSurface() {
    RendererResult suspended = suspend_presentation();
    if (suspended.kind == RendererResultKind::Success || suspended.kind == RendererResultKind::Deferred)
        return resume_presentation(surfaceWidth, surfaceHeight);
    return suspended;
}

// A swapchain that can no longer be presented to is rebuilt even at an unchanged extent;
// skipping it would meet the same result at every later frame.
RendererResult VulkanRenderer::recreateOutOfDate() {
    swapchainRebuildRequested = true;
    return recreate_swapchain();
}

// Nothing is drawn: no queued draw, overlay, post-processing pass or particle, and no capture
// is under way (its frames keep waiting for the GPU, so it arrives). Its pixels are the clear
// colour alone.
bool VulkanRenderer::frameIsBlank() const {
    return pendingDraws.empty() && !presentationOverlayModel && !offscreenBackend->captureBusy() &&
           (!particleBackend || particleBackend->drawsNothing()) && !postFxBackend->hasActivePass() &&
           !uses_scaled_render_target();
}

// The window shows a blank frame of the current clear colour, from the current swapchain.
bool VulkanRenderer::blankFrameShown() const {
    const PresentedBlank& shown = presentedBlank;
    const SwapchainGeneration& generation = windowBackend->current;
    return shown.valid && shown.clearColor == clearColor && shown.swapchain == generation.swapchain &&
           shown.extent.width == generation.extent.width && shown.extent.height == generation.extent.height;
}

void VulkanRenderer::clearQueuedFrame() {
    pendingDraws.clear();
    postFxBackend->uiBoundary = VulkanPostFxBackend::UnsetBoundary;
    scissorStack.clear();
    maskStack.assign(1, 0);
}

void VulkanRenderer::finishPresent() {
    const std::optional<VkResult> result = presentThread.finish();
    if (!result || *result == VK_SUCCESS) return;
    // An image that was not presented may not be waited for; a suboptimal one was presented.
    if (*result != VK_SUBOPTIMAL_KHR) windowBackend->current.lastPresentId = presentIdBefore;
    presentedBlank.valid = false;
    failedPresent = result;
}

RendererResult VulkanRenderer::render() {
    VulkanWindowBackend& wb = *windowBackend;
    // Draws queued for a frame that is never shown are dropped, so a minimised window that keeps
    // queueing does not grow the queue frame after frame.
    if (presentationSuspended) {
        pendingDraws.clear();
        postFxBackend->uiBoundary = VulkanPostFxBackend::UnsetBoundary;
        // A resume whose factory gave no surface is tried again each frame.
        if (wb.instance != VK_NULL_HANDLE && surfaceFactory) return resume_presentation(surfaceWidth, surfaceHeight);
        return {RendererResultKind::Deferred, RendererStage::Surface, VK_SUCCESS, "presentation is suspended"};
    }
    if (zeroExtentHeld) {
        pendingDraws.clear();
        postFxBackend->uiBoundary = VulkanPostFxBackend::UnsetBoundary;
        // Without a device or surface the rebuild below is the way back; with them, one
        // capability query per frame until the surface has pixels again, and no other work.
        if (wb.device != VK_NULL_HANDLE && wb.surface != VK_NULL_HANDLE) return recreate_swapchain();
        zeroExtentHeld = false;
    }
    if (wb.surface == VK_NULL_HANDLE && wb.instance != VK_NULL_HANDLE && surfaceFactory)
        return resume_presentation(surfaceWidth, surfaceHeight);
    if (presentationState == 1 && wb.device != VK_NULL_HANDLE) return recreate_swapchain();
    if (wb.device == VK_NULL_HANDLE || wb.current.swapchain == VK_NULL_HANDLE || presentationState == 1) {
        if (wb.instance != VK_NULL_HANDLE && wb.surface != VK_NULL_HANDLE && surfaceWidth > 0 && surfaceHeight > 0)
            return build_device_stack();
        return {RendererResultKind::Deferred, RendererStage::Swapchain, VK_SUCCESS,
                "renderer is waiting for a usable surface"};
    }

    // The swapchain is the present thread's until the frame before's present has returned.
    finishPresent();
    if (failedPresent) {
        const VkResult presented = *std::exchange(failedPresent, std::nullopt);
        if (presented == VK_ERROR_DEVICE_LOST) return handle_device_lost();
        if (presented == VK_ERROR_SURFACE_LOST_KHR) return recoverLostSurface();
        if (presented == VK_SUBOPTIMAL_KHR) return recreate_swapchain();
        if (presented != VK_ERROR_OUT_OF_DATE_KHR) std::cerr << "Failed to present swapchain image!" << std::endl;
        return recreateOutOfDate();
    }

    VkResult result = frameBackend->waitForCurrentFrame(FenceWaitNs);
    if (result == VK_ERROR_DEVICE_LOST) return handle_device_lost();
    if (result == VK_TIMEOUT) {
        std::cerr << "Fence wait timed out; probing for device loss" << std::endl;
        return {RendererResultKind::RetryableFailure, RendererStage::Frames, VK_TIMEOUT, "frame completion wait timed out"};
    }
    frameBackend->drainCompleted(wb.device, false);
    postFxBackend->prepareResources(*this, uses_scaled_render_target());
    const std::uint64_t completed = frameBackend->completed(wb.device);
    if (meshBufferAllocator) meshBufferAllocator->beginFrame(completed);
    if (meshUploadManager) meshUploadManager->beginFrame(static_cast<std::uint32_t>(frameBackend->currentFrame), completed);
    offscreenBackend->collectCapture(wb.device, completed);
    offscreenBackend->collectSubmissions(*frameBackend, wb.device);
    if (texturePool) texturePool->tick_cleanup();

    // A blank frame like the one the window shows already costs no recording, no rasterizing
    // and no present.
    const bool blank = frameIsBlank();
    if (blank && blankFrameShown() && presentedBlank.times >= windowBackend->current.images.size()) {
        // Meshes let go meanwhile were last read by the last frame submitted.
        if (meshUploadManager) {
            meshUploadManager->passWithoutRecording();
            meshUploadManager->endFrame(frameBackend->lastSubmittedValue);
        }
        clearQueuedFrame();
        if (std::optional<RendererResult> rebuilt = takeBuiltInShaders()) return *rebuilt;
        return {RendererResultKind::Success, RendererStage::Presentation, VK_SUCCESS, {}};
    }
    // Whatever fails from here leaves the window's pixels in doubt.
    const PresentedBlank shown = presentedBlank;
    presentedBlank.valid = false;

    const std::uint64_t slot = frameBackend->currentFrame;
    std::uint32_t imageIndex = 0;
    result = dispatch.acquireNextImage(wb.device, wb.current.swapchain, AcquireWaitNs,
                                       frameBackend->acquireSemaphores[slot], VK_NULL_HANDLE, &imageIndex);
    bool suboptimal = false;
    if (result == VK_ERROR_DEVICE_LOST) return handle_device_lost();
    if (result == VK_ERROR_SURFACE_LOST_KHR) return recoverLostSurface();
    if (result == VK_ERROR_OUT_OF_DATE_KHR) return recreateOutOfDate();
    if (result == VK_SUBOPTIMAL_KHR) {
        suboptimal = true;
    } else if (result != VK_SUCCESS) {
        std::cerr << "Failed to acquire swapchain image! VkResult=" << result << std::endl;
        return {RendererResultKind::RetryableFailure, RendererStage::Swapchain, result, "failed to acquire a swapchain image"};
    }

    VkFence& imageFence = wb.current.imagesInFlight[imageIndex];
    if (imageFence != VK_NULL_HANDLE) {
        result = frameBackend->waitForFence(imageFence, FenceWaitNs);
        if (result == VK_ERROR_DEVICE_LOST) return handle_device_lost();
        // Any other failure leaves the image acquired and its semaphore signalled: the frame
        // is abandoned like a failed recording, so the next acquire starts clean.
        if (result != VK_SUCCESS) {
            std::cerr << "Image fence wait timed out" << std::endl;
            return abandonFrame(imageIndex,
                                {RendererResultKind::RetryableFailure, RendererStage::Frames, result,
                                 "swapchain image completion wait timed out"},
                                FrameFence::Signalled);
        }
    }
    result = frameBackend->resetCurrentFrame();
    if (result == VK_ERROR_DEVICE_LOST) return handle_device_lost();
    if (result != VK_SUCCESS) {
        std::cerr << "Failed to reset frame resources! VkResult=" << result << std::endl;
        return abandonFrame(imageIndex,
                            {RendererResultKind::RetryableFailure, RendererStage::Frames, result,
                             "failed to reset the current frame"},
                            FrameFence::Unknown);
    }
    VkCommandBuffer commandBuffer = frameBackend->frameCommandBuffers[slot];
    if (!record_command_buffer(commandBuffer, imageIndex))
        return abandonFrame(imageIndex,
                            {RendererResultKind::RetryableFailure, RendererStage::Submission,
                             VK_ERROR_INITIALIZATION_FAILED, "failed to record the frame command buffer"},
                            FrameFence::Reset);
    VkFence frameFence = frameBackend->inFlightFences[slot];
    imageFence = frameFence;

    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSemaphore acquired = frameBackend->acquireSemaphores[slot];
    VkSemaphore finished = wb.current.renderFinishedSemaphores[imageIndex];
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &waitStage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &finished;
    VkResult submitted = VK_SUCCESS;
    const std::uint64_t value = frameBackend->submit(wb.queue, submit, frameFence, submitted);
    if (submitted == VK_SUCCESS && meshUploadManager) meshUploadManager->endFrame(value);
    if (submitted != VK_SUCCESS) {
        if (submitted == VK_ERROR_DEVICE_LOST) return handle_device_lost();
        std::cerr << "Failed to submit draw command buffer! VkResult=" << submitted << std::endl;
        imageFence = VK_NULL_HANDLE;
        return abandonFrame(imageIndex,
                            {RendererResultKind::RetryableFailure, RendererStage::Submission, submitted,
                             "failed to submit the frame command buffer"},
                            FrameFence::Reset);
    }
    offscreenBackend->onFrameSubmitted(value);

    // The id counts as presented from here: every wait for it takes the present back first,
    // and a failed present puts the id before back.
    const std::uint64_t presentId = wb.nextPresentId++;
    presentIdBefore = wb.current.lastPresentId;
    wb.current.lastPresentId = presentId;
    presentThread.present({dispatch.queuePresent, wb.queue, &frameBackend->queueLock(), wb.current.swapchain,
                           imageIndex, finished, presentId});
    if (suboptimal) return recreate_swapchain();
    if (blank) {
        presentedBlank = shown;
        const std::uint32_t times = blankFrameShown() ? presentedBlank.times + 1 : 1;
        presentedBlank = {true, times, clearColor, wb.current.swapchain, wb.current.extent};
    }
    const std::uint64_t frames = frameBackend->frameCount();
    if (frames != 0) frameBackend->currentFrame = (frameBackend->currentFrame + 1) % frames;
    // Between frames, with nothing queued that names the pipelines being replaced.
    if (std::optional<RendererResult> rebuilt = takeBuiltInShaders()) return *rebuilt;
    return {RendererResultKind::Success, RendererStage::Presentation, VK_SUCCESS, {}};
}

}  // namespace Orvek
