/*
 * Collects small stateless helpers for Vulkan memory, images, barriers and render passes. Several
 * only fill a structure for the caller to adjust or pass on, while the others create, record or
 * destroy objects directly. `createBoundBuffer` relies on `lowestMemoryType` to place its
 * allocation, and `imageBarrier` wraps `imageMemoryBarrier` for the plain colour case. Ownership
 * of created handles goes to the caller, and a failed creation leaves them null.
 */
#include "renderer/VulkanMemory.hpp"

namespace Orvek {

// Finds the first type that the resource allows and that has at least the wanted flags; extra
// flags do not matter. With `typeBits` 0b0110, type 0 is skipped whatever its flags, then 1 and 2
// are tested in turn. Flags of 0 accept the first allowed type.
std::optional<std::uint32_t> lowestMemoryType(const VkPhysicalDeviceMemoryProperties& properties,
                                              std::uint32_t typeBits, VkMemoryPropertyFlags flags) {
    // The bound of 32 keeps the shift below within the width of the mask; shifting by 32 or more
    // would be undefined.
    for (std::uint32_t i = 0; i < properties.memoryTypeCount && i < 32; ++i)
        if ((typeBits & (1u << i)) != 0 && (properties.memoryTypes[i].propertyFlags & flags) == flags) return i;
    return std::nullopt;
}

std::optional<std::uint32_t> lowestMemoryType(VkPhysicalDevice physicalDevice, std::uint32_t typeBits,
                                              VkMemoryPropertyFlags flags) {
    VkPhysicalDeviceMemoryProperties properties;
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &properties);
    return lowestMemoryType(properties, typeBits, flags);
}

VkImageMemoryBarrier imageMemoryBarrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                                        VkAccessFlags dstAccess, const VkImageSubresourceRange& range) {
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.oldLayout = from;
    barrier.newLayout = to;
    barrier.srcAccessMask = srcAccess;
    barrier.dstAccessMask = dstAccess;
    // Both set to ignored means no queue family ownership transfer; the barrier only orders access
    // and changes the layout.
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = range;
    return barrier;
}

// Covers mip level 0 and layer 0 of the colour aspect only. Images with more levels, or with depth
// or stencil, need `imageMemoryBarrier` with their own range. Passing `VK_IMAGE_LAYOUT_UNDEFINED`
// as `from` lets the driver discard the old contents.
void imageBarrier(PFN_vkCmdPipelineBarrier barrierFn, VkCommandBuffer cmd, VkImage image, VkImageLayout from,
                  VkImageLayout to, VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                  VkPipelineStageFlags dstStage) {
    const VkImageMemoryBarrier barrier =
        imageMemoryBarrier(image, from, to, srcAccess, dstAccess, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1});
    barrierFn(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}

// Gives the buffer an allocation of its own, bound at offset 0, which meets any alignment. On
// success the caller must destroy the buffer and free the memory; on failure both handles are
// null.
bool createBoundBuffer(VkDevice device, VkPhysicalDevice physicalDevice, VkDeviceSize bytes, VkBufferUsageFlags usage,
                       VkMemoryPropertyFlags flags, VkBuffer& buffer, VkDeviceMemory& memory) {
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = bytes;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &info, nullptr, &buffer) != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    const std::optional<std::uint32_t> type = lowestMemoryType(physicalDevice, requirements.memoryTypeBits, flags);
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // The required size can be larger than `bytes`, so allocating `bytes` alone could be too
    // little for the bind.
    alloc.allocationSize = requirements.size;
    // The 0 is never used for an allocation: with no matching type, the test below stops before
    // `vkAllocateMemory`.
    alloc.memoryTypeIndex = type.value_or(0);
    if (!type || vkAllocateMemory(device, &alloc, nullptr, &memory) != VK_SUCCESS) {
        memory = VK_NULL_HANDLE;
    } else if (vkBindBufferMemory(device, buffer, memory, 0) == VK_SUCCESS) {
        return true;
    }
    // Reached by three failures: no matching type, a failed allocation and a failed bind. Only the
    // last leaves memory to free, while the buffer exists in all of them.
    if (memory != VK_NULL_HANDLE) vkFreeMemory(device, memory, nullptr);
    vkDestroyBuffer(device, buffer, nullptr);
    buffer = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
    return false;
}

VkImageCreateInfo image2DCreateInfo(VkFormat format, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t mipLevels, VkSampleCountFlagBits samples, VkImageUsageFlags usage) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {width, height, 1};
    info.mipLevels = mipLevels;
    info.arrayLayers = 1;
    info.samples = samples;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The image has no defined contents or layout at first, so it needs a transition, by barrier
    // or render pass, before use. Optimal tiling also means pixels arrive by copy or rendering,
    // not by writing mapped memory in rows.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    return info;
}

// Describes an attachment used for its stencil part within a single pass: stencil is cleared at
// the start, depth starts undefined, and neither is kept afterwards. Because of the clear, the
// pass needs a clear value at this attachment's index.
VkAttachmentDescription stencilAttachment(VkFormat format, VkSampleCountFlagBits samples) {
    VkAttachmentDescription depth{};
    depth.format = format;
    depth.samples = samples;
    depth.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    depth.storeOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    depth.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    depth.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Allowed because nothing from an earlier pass is read, and it spares callers a barrier before
    // each pass.
    depth.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    depth.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    return depth;
}

// Treats each format other than `VK_FORMAT_S8_UINT` as combined depth and stencil, so a depth-only
// format must not be passed: it would be given an aspect it lacks.
VkImageAspectFlags stencilAspects(VkFormat format) {
    if (format == VK_FORMAT_S8_UINT) return VK_IMAGE_ASPECT_STENCIL_BIT;
    return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
}

VkResult createColourDepthRenderPass(PFN_vkCreateRenderPass create, VkDevice device,
                                     const VkAttachmentDescription* attachments, std::uint32_t count,
                                     VkRenderPass& renderPass) {
    // The count alone decides the attachment order. Two means colour 0 and depth 1; three means
    // multisampled colour 0, resolve target 1 and depth 2. Other counts do not fit: with one,
    // colour and depth would share index 0.
    const bool multisampled = count == 3;
    const VkAttachmentReference colourRef{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference resolveRef{1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference depthRef{count - 1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colourRef;
    subpass.pResolveAttachments = multisampled ? &resolveRef : nullptr;
    subpass.pDepthStencilAttachment = &depthRef;
    VkSubpassDependency dependency{};
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    // Makes the pass, including its opening layout transitions, wait for earlier colour output and
    // early depth tests. The implicit dependency Vulkan would otherwise add starts at the top of
    // the pipe and waits for neither.
    dependency.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    dependency.dstStageMask = dependency.srcStageMask;
    dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = count;
    info.pAttachments = attachments;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 1;
    info.pDependencies = &dependency;
    const VkResult result = create(device, &info, nullptr, &renderPass);
    if (result != VK_SUCCESS) renderPass = VK_NULL_HANDLE;
    return result;
}

VkImageViewCreateInfo image2DViewCreateInfo(VkImage image, VkFormat format, VkImageAspectFlags aspect,
                                            std::uint32_t mipLevels) {
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = format;
    // Starts at level 0 and covers `mipLevels` levels of the first layer, so the count may not
    // exceed that of the image.
    info.subresourceRange = {aspect, 0, mipLevels, 0, 1};
    return info;
}

VkSamplerCreateInfo textureSamplerCreateInfo(std::uint32_t mipLevels) {
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.magFilter = info.minFilter = VK_FILTER_LINEAR;
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    // Has no effect while all three axes clamp to the edge; it matters only if an address mode is
    // changed to a border one.
    info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    info.mipmapMode = mipLevels > 1 ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.minLod = 0.0f;
    // The highest level is one less than the count: 5 levels give 4.0. The test also keeps a count
    // of 0 from wrapping round in the unsigned subtraction.
    info.maxLod = mipLevels > 1 ? static_cast<float>(mipLevels - 1) : 0.0f;
    return info;
}

// The GPU must have finished with all four objects. Null handles are skipped and the rest set to
// null afterwards, so partly built images are accepted and a second call does nothing.
void destroySampledImage(VkDevice device, VkSampler& sampler, VkImageView& view, VkImage& image,
                         VkDeviceMemory& memory) {
    if (sampler != VK_NULL_HANDLE) vkDestroySampler(device, sampler, nullptr);
    // The view goes before the image it refers to, and the image before the memory it is bound to.
    if (view != VK_NULL_HANDLE) vkDestroyImageView(device, view, nullptr);
    if (image != VK_NULL_HANDLE) vkDestroyImage(device, image, nullptr);
    if (memory != VK_NULL_HANDLE) vkFreeMemory(device, memory, nullptr);
    sampler = VK_NULL_HANDLE;
    view = VK_NULL_HANDLE;
    image = VK_NULL_HANDLE;
    memory = VK_NULL_HANDLE;
}

}  // namespace Orvek
