#pragma once
// The fixed pipeline state every 2-D pipeline of the renderer shares: the 36-byte vertex
// layout, triangle lists without face culling, dynamic viewport, scissor and stencil
// reference, no depth, and the stencil test that keeps drawing inside the current mask.
//
// Threads: pure helpers.
#include <array>
#include <cstdint>
#include <vector>
#include <vulkan/vulkan_core.h>

#include "renderer/RendererTypes.hpp"

namespace Orvek {

VkShaderModule createShaderModule(VkDevice device, const std::uint32_t* code, std::size_t bytes);

// Whether `bytes` can be SPIR-V at all: whole 32-bit words, at least a header's worth, and
// the magic number first. Files from the virtual tree are checked before a driver sees them.
bool isSpirv(const std::vector<std::uint8_t>& bytes);

VkPipelineColorBlendAttachmentState blendAttachmentFor(vkr::BlendMode mode);

struct PipelineDescription {
    VkShaderModule vertex = VK_NULL_HANDLE;
    VkShaderModule fragment = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkSampleCountFlagBits samples = VK_SAMPLE_COUNT_1_BIT;
    VkExtent2D extent{1, 1};
    VkPipelineColorBlendAttachmentState blend{};
    VkStencilOpState stencil{};
    // A full-screen effect: no vertex input (three vertices from the index), no stencil test,
    // dynamic viewport and scissor only.
    bool fullScreenEffect = false;
    // A second vertex stream at binding 1: one float per vertex, the texture layer
    // (location 3).
    bool layered = false;
};

// A stencil test that passes where the value equals the reference and writes nothing.
VkStencilOpState stencilInsideMask();
VkPipeline createGraphicsPipeline(VkDevice device, const PipelineDescription& description);

}  // namespace Orvek
