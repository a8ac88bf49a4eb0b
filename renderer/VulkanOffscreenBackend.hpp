#pragma once
// Work outside the normal present path. The swapchain capture copies the image the next frame
// presents into a host-visible buffer and hands the pixels out as RGBA once the GPU has
// finished that frame. One capture at a time; a swapchain whose pixels are not four bytes
// wide is refused rather than copied into a buffer sized for four.
//
// The pass cache keeps one render pass, framebuffer and set of attachments for drawing into
// a texture, keyed by size, formats and sample count: an equal key reuses it, another target
// texture with an equal key replaces only the view and framebuffer, any other key rebuilds
// everything. Offscreen submissions are tracked by timeline value so that their command
// buffers are freed once done and nothing of the cache is destroyed while one still runs.
//
// Threads: process thread only; no locks.
#include <cstdint>
#include <string>
#include <vector>
#include <vulkan/vulkan_core.h>

namespace vk {
class Texture;
}

namespace Orvek {

class VulkanFrameBackend;
class VulkanRenderer;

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
    PFN_vkCreateRenderPass createRenderPass = nullptr;
    PFN_vkDestroyRenderPass destroyRenderPass = nullptr;
    PFN_vkCreateFramebuffer createFramebuffer = nullptr;
    PFN_vkDestroyFramebuffer destroyFramebuffer = nullptr;
    PFN_vkCreateImage createImage = nullptr;
    PFN_vkDestroyImage destroyImage = nullptr;
    PFN_vkGetImageMemoryRequirements getImageMemoryRequirements = nullptr;
    PFN_vkBindImageMemory bindImageMemory = nullptr;
    PFN_vkCreateImageView createImageView = nullptr;
    PFN_vkDestroyImageView destroyImageView = nullptr;

    static VulkanOffscreenDispatch loader();
};

class VulkanOffscreenBackend {
public:
    explicit VulkanOffscreenBackend(const VulkanOffscreenDispatch& dispatch) : vk(dispatch) {}
    ~VulkanOffscreenBackend() { shutdown(VK_NULL_HANDLE); }
    VulkanOffscreenBackend(const VulkanOffscreenBackend&) = delete;
    VulkanOffscreenBackend& operator=(const VulkanOffscreenBackend&) = delete;

    bool requestCapture(bool enabled);
    // A capture waits for its frame or for that frame to complete.
    bool captureBusy() const { return captureRequested || captureInFlight; }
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

    // Pass cache. After true the render pass and framebuffer draw into mip 0 of `texture`,
    // which the pass expects and leaves in COLOR_ATTACHMENT_OPTIMAL.
    bool ensurePassCache(VulkanRenderer& renderer, vk::Texture& texture, int width, int height, VkFormat colorFormat,
                         VkFormat depthStencilFormat, VkSampleCountFlagBits samples);
    void releasePassCache(VkDevice device);
    void destroyPassCache(VulkanRenderer& renderer);

    // Offscreen submissions still on the GPU; a tracked command buffer belongs to this object.
    struct Submission {
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        std::uint64_t timelineValue = 0;
    };
    void trackSubmission(VkCommandBuffer commandBuffer, std::uint64_t value);
    void collectSubmissions(VulkanFrameBackend& frameBackend, VkDevice device);
    void discardSubmissions(VulkanFrameBackend& frameBackend);
    bool waitForSubmissions(VulkanFrameBackend& frameBackend, VkDevice device, std::uint64_t timeoutNs);

    int passWidth = 0;
    int passHeight = 0;
    VkFormat colorFormat = VK_FORMAT_UNDEFINED;
    VkFormat depthStencilFormat = VK_FORMAT_UNDEFINED;
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
    VkImage targetImage = VK_NULL_HANDLE;
    VkImageView targetView = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkImage msaaColorImage = VK_NULL_HANDLE;
    VkDeviceMemory msaaColorMemory = VK_NULL_HANDLE;
    VkImageView msaaColorView = VK_NULL_HANDLE;
    VkImage depthStencilImage = VK_NULL_HANDLE;
    VkDeviceMemory depthStencilMemory = VK_NULL_HANDLE;
    VkImageView depthStencilView = VK_NULL_HANDLE;
    std::vector<Submission> submissions;

    bool captureRequested = false;
    bool captureInFlight = false;
    bool captureReady = false;
    std::string captureError;
    bool captureSupported = false;

private:
    void fail(const char* message);
    bool createPassRenderPass();
    bool createPassImage(VulkanRenderer& renderer, VkFormat format, VkImageUsageFlags usage, VkImageAspectFlags aspect,
                         VkImage& image, VkDeviceMemory& memory, VkImageView& view, const char* const messages[4]);
    bool passFailure(const char* message);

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
