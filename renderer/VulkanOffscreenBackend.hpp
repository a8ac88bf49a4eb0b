#pragma once
// Work outside the normal present path. Here: the swapchain capture, which copies the image
// the next frame presents into a host-visible buffer and hands the pixels out as RGBA once
// the GPU has finished that frame. One capture at a time; a swapchain whose pixels are not
// four bytes wide is refused rather than copied into a buffer sized for four.
//
// Threads: process thread only; no locks.
#include <cstdint>
#include <string>
#include <vector>
#include <vulkan/vulkan_core.h>

namespace Orvek {

struct VulkanOffscreenDispatch {
    PFN_vkCreateBuffer createBuffer = nullptr;
    PFN_vkDestroyBuffer destroyBuffer = nullptr;
    PFN_vkGetBufferMemoryRequirements getBufferMemoryRequirements = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties getPhysicalDeviceMemoryProperties = nullptr;
    PFN_vkAllocateMemory allocateMemory = nullptr;
    PFN_vkFreeMemory freeMemory = nullptr;
    PFN_vkBindBufferMemory bindBufferMemory = nullptr;
    PFN_vkMapMemory mapMemory = nullptr;
    PFN_vkUnmapMemory unmapMemory = nullptr;
    PFN_vkCmdPipelineBarrier cmdPipelineBarrier = nullptr;
    PFN_vkCmdCopyImageToBuffer cmdCopyImageToBuffer = nullptr;

    static VulkanOffscreenDispatch loader();
};

class VulkanOffscreenBackend {
public:
    explicit VulkanOffscreenBackend(const VulkanOffscreenDispatch& dispatch) : vk(dispatch) {}
    ~VulkanOffscreenBackend() { shutdown(VK_NULL_HANDLE); }
    VulkanOffscreenBackend(const VulkanOffscreenBackend&) = delete;
    VulkanOffscreenBackend& operator=(const VulkanOffscreenBackend&) = delete;

    bool requestCapture(bool enabled);
    bool recordCapture(VkDevice device, VkPhysicalDevice physicalDevice, VkCommandBuffer commandBuffer, VkImage image,
                       VkExtent2D extent, VkFormat format);
    void onFrameSubmitted(std::uint64_t value);
    void cancelUnsubmittedCapture(VkDevice device);
    void collectCapture(VkDevice device, std::uint64_t completed);
    bool takeCapture(std::vector<std::uint8_t>& out, int& outWidth, int& outHeight);
    std::string takeCaptureError();
    void releaseCaptureStorage(VkDevice device);
    bool findMemoryType(VkPhysicalDevice physicalDevice, std::uint32_t typeBits, VkMemoryPropertyFlags flags,
                        std::uint32_t& index) const;
    void shutdown(VkDevice device);

    // Bytes per pixel of a colour format the capture can read, 0 for any other.
    static std::uint32_t captureBytesPerPixel(VkFormat format);
    static constexpr const char* UnsupportedFormat = "Screenshot capture does not support the swapchain format";

    bool captureRequested = false;
    bool captureInFlight = false;
    bool captureReady = false;
    std::string captureError;
    bool captureSupported = false;

private:
    void fail(const char* message);

    VulkanOffscreenDispatch vk;
    std::vector<std::uint8_t> pixels;
    int width = 0;
    int height = 0;
    VkFormat format = VK_FORMAT_UNDEFINED;
    std::uint64_t captureBytes = 0;
    VkBuffer stagingBuffer = VK_NULL_HANDLE;
    VkDeviceMemory stagingMemory = VK_NULL_HANDLE;
    std::uint64_t submittedValue = 0;
    VkDevice device = VK_NULL_HANDLE;
};

}  // namespace Orvek
