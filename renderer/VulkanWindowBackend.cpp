/*
 * Destroys and moves the Vulkan objects of a window, working through stored function pointers
 * rather than direct calls. A generation carries its own table and device handle, so it can tear
 * itself down without the backend. Moves and teardown both rest on an empty state, a null device
 * with null handles, on which `reset` does nothing. The backend works from the inside out:
 * generation, then device, then surface.
 */
#include "renderer/VulkanWindowBackend.hpp"

#include <utility>

namespace Orvek {

VulkanGenerationDispatch VulkanGenerationDispatch::loader() {
    // Positional, so the order must match the struct's fields. Where Vulkan handles are plain
    // 64-bit integers, two swapped entries would still compile.
    return {vkDestroyFramebuffer,   vkDestroyImageView,  vkDestroyImage,     vkFreeMemory,         vkDestroyPipeline,
            vkDestroyPipelineLayout, vkDestroyRenderPass, vkDestroySemaphore, vkDestroySwapchainKHR};
}

SwapchainGeneration::SwapchainGeneration(SwapchainGeneration&& other) noexcept : dispatch(other.dispatch) {
    // The members hold their empty defaults here, so the swap leaves `other` empty and its
    // destructor destroys nothing.
    swapOwnedState(other);
}

SwapchainGeneration& SwapchainGeneration::operator=(SwapchainGeneration&& other) noexcept {
    // Without this, a self-move would destroy the very objects it should keep.
    if (this == &other) return *this;
    // Must come before the table is replaced: the old objects go through the calls they came with,
    // and `other` receives an empty state.
    reset();
    dispatch = other.dispatch;
    swapOwnedState(other);
    return *this;
}

// Exchanges every field but `dispatch`. A new field must be added here and in `reset`, or a move
// would leave it behind.
void SwapchainGeneration::swapOwnedState(SwapchainGeneration& other) noexcept {
    using std::swap;
    swap(device, other.device);
    swap(swapchain, other.swapchain);
    swap(renderPass, other.renderPass);
    swap(pipelineLayout, other.pipelineLayout);
    swap(defaultPipeline, other.defaultPipeline);
    swap(maskIncrementPipeline, other.maskIncrementPipeline);
    swap(maskDecrementPipeline, other.maskDecrementPipeline);
    swap(layeredPipeline, other.layeredPipeline);
    swap(images, other.images);
    swap(imageViews, other.imageViews);
    swap(framebuffers, other.framebuffers);
    swap(msaaImage, other.msaaImage);
    swap(msaaMemory, other.msaaMemory);
    swap(msaaView, other.msaaView);
    swap(depthImage, other.depthImage);
    swap(depthMemory, other.depthMemory);
    swap(depthView, other.depthView);
    swap(depthStencilFormat, other.depthStencilFormat);
    swap(sampleCount, other.sampleCount);
    swap(colourFormat, other.colourFormat);
    swap(extent, other.extent);
    swap(renderFinishedSemaphores, other.renderFinishedSemaphores);
    swap(imagesInFlight, other.imagesInFlight);
    swap(lastPresentId, other.lastPresentId);
}

// Does not wait for the GPU: work using these objects must have finished. A second call is
// harmless.
void SwapchainGeneration::reset() {
    // With a null device the handles are forgotten, not destroyed, so `device` must be set on a
    // generation that owns anything.
    if (device != VK_NULL_HANDLE) {
        const VulkanGenerationDispatch& vk = dispatch;
        for (VkSemaphore semaphore : renderFinishedSemaphores)
            if (semaphore != VK_NULL_HANDLE) vk.destroySemaphore(device, semaphore, nullptr);
        for (VkFramebuffer framebuffer : framebuffers)
            if (framebuffer != VK_NULL_HANDLE) vk.destroyFramebuffer(device, framebuffer, nullptr);
        for (VkPipeline pipeline : {defaultPipeline, maskIncrementPipeline, maskDecrementPipeline, layeredPipeline})
            if (pipeline != VK_NULL_HANDLE) vk.destroyPipeline(device, pipeline, nullptr);
        if (pipelineLayout != VK_NULL_HANDLE) vk.destroyPipelineLayout(device, pipelineLayout, nullptr);
        if (renderPass != VK_NULL_HANDLE) vk.destroyRenderPass(device, renderPass, nullptr);
        // Only the views are destroyed: `images` belong to the swapchain and go with it below.
        for (VkImageView view : imageViews)
            if (view != VK_NULL_HANDLE) vk.destroyImageView(device, view, nullptr);
        if (depthView != VK_NULL_HANDLE) vk.destroyImageView(device, depthView, nullptr);
        if (depthImage != VK_NULL_HANDLE) vk.destroyImage(device, depthImage, nullptr);
        if (depthMemory != VK_NULL_HANDLE) vk.freeMemory(device, depthMemory, nullptr);
        if (msaaView != VK_NULL_HANDLE) vk.destroyImageView(device, msaaView, nullptr);
        if (msaaImage != VK_NULL_HANDLE) vk.destroyImage(device, msaaImage, nullptr);
        if (msaaMemory != VK_NULL_HANDLE) vk.freeMemory(device, msaaMemory, nullptr);
        if (swapchain != VK_NULL_HANDLE) vk.destroySwapchain(device, swapchain, nullptr);
    }
    device = VK_NULL_HANDLE;
    swapchain = VK_NULL_HANDLE;
    renderPass = VK_NULL_HANDLE;
    pipelineLayout = VK_NULL_HANDLE;
    defaultPipeline = maskIncrementPipeline = maskDecrementPipeline = layeredPipeline = VK_NULL_HANDLE;
    images.clear();
    imageViews.clear();
    framebuffers.clear();
    msaaImage = VK_NULL_HANDLE;
    msaaMemory = VK_NULL_HANDLE;
    msaaView = VK_NULL_HANDLE;
    depthImage = VK_NULL_HANDLE;
    depthMemory = VK_NULL_HANDLE;
    depthView = VK_NULL_HANDLE;
    depthStencilFormat = VK_FORMAT_D24_UNORM_S8_UINT;
    sampleCount = VK_SAMPLE_COUNT_1_BIT;
    colourFormat = VK_FORMAT_UNDEFINED;
    extent = {0, 0};
    renderFinishedSemaphores.clear();
    // The fences are borrowed: their handles are dropped here without being destroyed.
    imagesInFlight.clear();
    lastPresentId = 0;
}

VulkanWindowBackend::~VulkanWindowBackend() {
    destroyDevice();
    destroySurface();
}

VkResult VulkanWindowBackend::waitForLastPresent(std::uint64_t timeoutNs) {
    // Tested before the entry point, so with no present recorded the result is success even where
    // present-wait is missing.
    if (current.lastPresentId == 0 || current.swapchain == VK_NULL_HANDLE) return VK_SUCCESS;
    if (waitForPresent == nullptr) return VK_ERROR_EXTENSION_NOT_PRESENT;
    return waitForPresent(device, current.swapchain, current.lastPresentId, timeoutNs);
}

void VulkanWindowBackend::destroyDevice() {
    // The generation's objects are children of the device and must go first.
    current.reset();
    if (device != VK_NULL_HANDLE) vkDestroyDeviceFn(device, nullptr);
    physicalDevice = VK_NULL_HANDLE;
    device = VK_NULL_HANDLE;
    queue = VK_NULL_HANDLE;
    queueFamilyIndex = 0xFFFFFFFFu;
    waitForPresent = nullptr;
}

void VulkanWindowBackend::destroySurface() {
    // A surface must outlive its swapchain, so `destroyDevice` comes first, and the borrowed
    // instance must still be alive.
    if (surface != VK_NULL_HANDLE && instance != VK_NULL_HANDLE) vkDestroySurfaceFn(instance, surface, nullptr);
    surface = VK_NULL_HANDLE;
}

void VulkanWindowBackend::discardFailedGeneration(SwapchainGeneration&& generation, bool alsoCurrent) {
    // The rvalue reference moves nothing by itself; this empties the caller's object at once.
    // Device and surface stay, so another generation can be committed later.
    generation.reset();
    if (alsoCurrent) current.reset();
}

}  // namespace Orvek
