#pragma once
// The two layers of a window's Vulkan objects. `SwapchainGeneration` holds everything that
// depends on one swapchain (images, views, multisample and depth/stencil targets, render
// pass, pipeline layout and pipelines, framebuffers, per-image semaphores and fences, the id
// of its last present); a new one is built beside the current one and only then committed,
// so a failed rebuild never leaves half a swapchain. `VulkanWindowBackend` holds what lives
// as long as the logical device: instance (borrowed), physical device, device, its one
// queue, the surface (owned), the present-wait entry point and the present-id counter.
//
// Threads: process thread only; no locks.
#include <cstdint>
#include <vector>
#include <vulkan/vulkan_core.h>

namespace Orvek {

struct VulkanGenerationDispatch {
    PFN_vkDestroyFramebuffer destroyFramebuffer = nullptr;
    PFN_vkDestroyImageView destroyImageView = nullptr;
    PFN_vkDestroyImage destroyImage = nullptr;
    PFN_vkFreeMemory freeMemory = nullptr;
    PFN_vkDestroyPipeline destroyPipeline = nullptr;
    PFN_vkDestroyPipelineLayout destroyPipelineLayout = nullptr;
    PFN_vkDestroyRenderPass destroyRenderPass = nullptr;
    PFN_vkDestroySemaphore destroySemaphore = nullptr;
    PFN_vkDestroySwapchainKHR destroySwapchain = nullptr;

    static VulkanGenerationDispatch loader();
};

class SwapchainGeneration {
public:
    explicit SwapchainGeneration(const VulkanGenerationDispatch& dispatch) : dispatch(dispatch) {}
    SwapchainGeneration(SwapchainGeneration&& other) noexcept;
    SwapchainGeneration& operator=(SwapchainGeneration&& other) noexcept;
    SwapchainGeneration(const SwapchainGeneration&) = delete;
    SwapchainGeneration& operator=(const SwapchainGeneration&) = delete;
    ~SwapchainGeneration() { reset(); }

    void swapOwnedState(SwapchainGeneration& other) noexcept;
    void reset();

    VulkanGenerationDispatch dispatch;
    VkDevice device = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline defaultPipeline = VK_NULL_HANDLE;
    VkPipeline maskIncrementPipeline = VK_NULL_HANDLE;
    VkPipeline maskDecrementPipeline = VK_NULL_HANDLE;
    // The default pipeline for batches whose textures are layers of one array texture;
    // none when the default shaders are replaced from the file tree.
    VkPipeline layeredPipeline = VK_NULL_HANDLE;
    std::vector<VkImage> images;
    std::vector<VkImageView> imageViews;
    std::vector<VkFramebuffer> framebuffers;
    VkImage msaaImage = VK_NULL_HANDLE;
    VkDeviceMemory msaaMemory = VK_NULL_HANDLE;
    VkImageView msaaView = VK_NULL_HANDLE;
    VkImage depthImage = VK_NULL_HANDLE;
    VkDeviceMemory depthMemory = VK_NULL_HANDLE;
    VkImageView depthView = VK_NULL_HANDLE;
    VkFormat depthStencilFormat = VK_FORMAT_D24_UNORM_S8_UINT;
    VkSampleCountFlagBits sampleCount = VK_SAMPLE_COUNT_1_BIT;
    VkFormat colourFormat = VK_FORMAT_UNDEFINED;
    VkExtent2D extent{0, 0};
    std::vector<VkSemaphore> renderFinishedSemaphores;
    std::vector<VkFence> imagesInFlight;
    std::uint64_t lastPresentId = 0;
};

class VulkanWindowBackend {
public:
    VulkanWindowBackend(const VulkanGenerationDispatch& dispatch, PFN_vkDestroyDevice destroyDevice,
                        PFN_vkDestroySurfaceKHR destroySurface)
        : current(dispatch), vkDestroyDeviceFn(destroyDevice), vkDestroySurfaceFn(destroySurface) {}
    ~VulkanWindowBackend();
    VulkanWindowBackend(const VulkanWindowBackend&) = delete;
    VulkanWindowBackend& operator=(const VulkanWindowBackend&) = delete;

    VkResult waitForLastPresent(std::uint64_t timeoutNs);
    void destroyDevice();
    void destroySurface();
    void commitGeneration(SwapchainGeneration&& generation) { current = std::move(generation); }
    void discardFailedGeneration(SwapchainGeneration&& generation, bool alsoCurrent);
    const VulkanGenerationDispatch& generationDispatch() const { return current.dispatch; }

    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    SwapchainGeneration current;
    std::uint32_t queueFamilyIndex = 0xFFFFFFFFu;
    PFN_vkWaitForPresentKHR waitForPresent = nullptr;
    std::uint64_t nextPresentId = 1;

private:
    PFN_vkDestroyDevice vkDestroyDeviceFn;
    PFN_vkDestroySurfaceKHR vkDestroySurfaceFn;
};

}  // namespace Orvek
