#pragma once
// Small Vulkan allocation helpers shared by the renderer's parts: the memory-type choice,
// the description of a plain 2-D image, and the release of a sampled image.
//
// Threads: pure; callable on any thread.
#include <cstdint>
#include <optional>
#include <vulkan/vulkan_core.h>

namespace Orvek {

// The lowest memory type allowed by `typeBits` whose flags hold every bit of `flags`; none
// when no type fits (callers decide whether that throws or fails).
std::optional<std::uint32_t> lowestMemoryType(const VkPhysicalDeviceMemoryProperties& properties,
                                              std::uint32_t typeBits, VkMemoryPropertyFlags flags);
// The same, asking the physical device for its memory properties.
std::optional<std::uint32_t> lowestMemoryType(VkPhysicalDevice physicalDevice, std::uint32_t typeBits,
                                              VkMemoryPropertyFlags flags);

// An exclusive buffer bound to fresh memory of the lowest fitting type. False, with both
// handles null and nothing left behind, when the buffer, a fitting type or the memory
// cannot be had.
bool createBoundBuffer(VkDevice device, VkPhysicalDevice physicalDevice, VkDeviceSize bytes, VkBufferUsageFlags usage,
                       VkMemoryPropertyFlags flags, VkBuffer& buffer, VkDeviceMemory& memory);

// A render pass of one graphics subpass over [colour, depth/stencil] or, with three
// attachments, [multisampled colour, resolve, depth/stencil], whose external dependency orders
// its attachment writes after earlier ones. The handle is null when creation fails.
// The depth/stencil attachment of those passes: only the stencil is cleared and used.
// The barrier of `range` of an image from one layout to another, across queue families ignored.
VkImageMemoryBarrier imageMemoryBarrier(VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                                        VkAccessFlags dstAccess, const VkImageSubresourceRange& range);
// One barrier on mip 0, layer 0 of a colour image, through `barrierFn` (vkCmdPipelineBarrier
// or a stand-in).
void imageBarrier(PFN_vkCmdPipelineBarrier barrierFn, VkCommandBuffer cmd, VkImage image, VkImageLayout from,
                  VkImageLayout to, VkAccessFlags srcAccess, VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                  VkPipelineStageFlags dstStage);

VkAttachmentDescription stencilAttachment(VkFormat format, VkSampleCountFlagBits samples);
// The aspects of a view over a depth/stencil image of `format`: the stencil alone for a
// stencil-only format, depth and stencil otherwise.
VkImageAspectFlags stencilAspects(VkFormat format);
VkResult createColourDepthRenderPass(PFN_vkCreateRenderPass create, VkDevice device,
                                     const VkAttachmentDescription* attachments, std::uint32_t count,
                                     VkRenderPass& renderPass);

// A 2-D, single-layer, optimally tiled, exclusive image starting in the undefined layout.
VkImageCreateInfo image2DCreateInfo(VkFormat format, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t mipLevels, VkSampleCountFlagBits samples, VkImageUsageFlags usage);

// A 2-D view of the first layer of an image, over `mipLevels` levels from level 0.
VkImageViewCreateInfo image2DViewCreateInfo(VkImage image, VkFormat format, VkImageAspectFlags aspect,
                                            std::uint32_t mipLevels);

// The sampler of every uploaded texture: linear, clamped to the edge, trilinear over
// `mipLevels` levels (level 0 alone when 1).
VkSamplerCreateInfo textureSamplerCreateInfo(std::uint32_t mipLevels);

// Destroys the handles of a sampled image that are set (sampler, view, image, then its
// memory) and nulls all four.
void destroySampledImage(VkDevice device, VkSampler& sampler, VkImageView& view, VkImage& image,
                         VkDeviceMemory& memory);

}  // namespace Orvek
