// The pipelines of every generation (default, mask increment, mask decrement, and the
// default one for batches of layered textures), its pipeline layout, and the renderer-wide
// texture descriptor-set layout.
#include <cstring>
#include <iostream>
#include <vector>

#include "renderer/EmbeddedShaders.hpp"
#include "renderer/PipelineState.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {

// Indexed by the same number that create_graphics_pipeline casts to a BuiltInShaderFiles::Shader,
// so the order has to stay vertex, fragment, mask fragment, as in its modules array.
constexpr const char* ModuleFailures[BuiltInShaderFiles::Count] = {"Failed to create vertex shader module",
                                                                   "Failed to create fragment shader module",
                                                                   "Failed to create mask fragment shader module"};

// The default pipeline for batches of layered textures, when the default pair is the
// built-in one; none otherwise.
void createLayeredPipeline(BuiltInShaderFiles& files, SwapchainGeneration& generation, PipelineDescription description) {
    // Batches of layered textures stand in for draws of the default pair: with either of
    // them replaced from the file tree they would look otherwise, so there are none.
    if (files.replacesDefaultPair()) return;
    const EmbeddedShaders::Module vertex = EmbeddedShaders::layeredVertex();
    const EmbeddedShaders::Module fragment = EmbeddedShaders::layeredFragment();
    // The description arrives by value as the mask decrement pipeline left it, with module handles
    // the caller has already destroyed. Both are overwritten here before anything reads them.
    description.vertex = createShaderModule(generation.device, vertex.words, vertex.bytes);
    description.fragment = createShaderModule(generation.device, fragment.words, fragment.bytes);
    // Blend and stencil still hold the mask settings (no colour writes, decrement on pass), so
    // they are set back to those of the default pipeline. Layout, render pass, sample count and
    // extent are kept as they came.
    description.blend = blendAttachmentFor(vkr::BlendMode::PremultipliedAlpha);
    description.stencil = stencilInsideMask();
    description.layered = true;
    // Without it batches keep to one texture: nothing fails.
    if (description.vertex != VK_NULL_HANDLE && description.fragment != VK_NULL_HANDLE)
        generation.layeredPipeline = createGraphicsPipeline(generation.device, description);
    // A pipeline does not need its modules once it is made. The null check covers the case where
    // just one of the two could be created.
    for (VkShaderModule module : {description.vertex, description.fragment})
        if (module != VK_NULL_HANDLE) vkDestroyShaderModule(generation.device, module, nullptr);
}

}  // namespace

BuiltInShaderFiles& VulkanRenderer::builtInShaderFiles() {
    if (!builtInShaders) builtInShaders = std::make_unique<BuiltInShaderFiles>(assets);
    return *builtInShaders;
}

// Called by render() between frames. Returns nothing when there is nothing to take, and otherwise
// the result of the rebuild, which render() passes on as its own. The pipelines belong to the
// swapchain generation, so new shaders get in by building a new one; the rebuild is requested
// first because an unchanged extent could otherwise be skipped.
std::optional<RendererResult> VulkanRenderer::takeBuiltInShaders() {
    if (!builtInShaders || !builtInShaders->collect()) return std::nullopt;
    builtInShadersArrived = true;
    swapchainRebuildRequested = true;
    return recreate_swapchain();
}

// Fills in the generation's pipeline layout and pipelines, using its device, render pass, sample
// count and extent, which must be set before the call. One description is altered from pipeline to
// pipeline, so the order of the steps matters. On failure the generation's layout and pipelines
// are destroyed and nulled again.
bool VulkanRenderer::create_graphics_pipeline(SwapchainGeneration& generation) {
    const VkDevice device = generation.device;
    VkShaderModule modules[3] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE};
    const auto destroyModules = [&] {
        for (VkShaderModule& module : modules) {
            if (module != VK_NULL_HANDLE) vkDestroyShaderModule(device, module, nullptr);
            module = VK_NULL_HANDLE;
        }
    };
    // A failure part way destroys the modules already made: if index 2 fails, those at 0 and 1 go.
    for (std::size_t i = 0; i < BuiltInShaderFiles::Count; ++i) {
        modules[i] = builtInShaderFiles().createModule(device, static_cast<BuiltInShaderFiles::Shader>(i));
        if (modules[i] == VK_NULL_HANDLE) {
            std::cerr << ModuleFailures[i] << std::endl;
            destroyModules();
            return false;
        }
    }
    // Remembers whether this call made the shared set layout, so that a failed pipeline layout
    // takes down just its own and leaves one from an earlier call alone.
    bool createdLayout = false;
    if (defaultDescriptorSetLayout == VK_NULL_HANDLE) {
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = 0;
        binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        binding.descriptorCount = 1;
        binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
        VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
        info.bindingCount = 1;
        info.pBindings = &binding;
        if (vkCreateDescriptorSetLayout(device, &info, nullptr, &defaultDescriptorSetLayout) != VK_SUCCESS) {
            defaultDescriptorSetLayout = VK_NULL_HANDLE;
            std::cerr << "Failed to create descriptor set layout!" << std::endl;
            destroyModules();
            return false;
        }
        createdLayout = true;
    }
    // Five sets of one texture each, as many as drawLit queues for a draw: one in texture and four
    // in litTextures.
    const VkDescriptorSetLayout setLayouts[5] = {defaultDescriptorSetLayout, defaultDescriptorSetLayout,
                                                 defaultDescriptorSetLayout, defaultDescriptorSetLayout,
                                                 defaultDescriptorSetLayout};
    // Vulkan requires every device to offer at least 128 bytes of push constants. As the range
    // names both stages, a push into it must name both too.
    const VkPushConstantRange range{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 128};
    VkPipelineLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layoutInfo.setLayoutCount = 5;
    layoutInfo.pSetLayouts = setLayouts;
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &range;
    if (vkCreatePipelineLayout(device, &layoutInfo, nullptr, &generation.pipelineLayout) != VK_SUCCESS) {
        generation.pipelineLayout = VK_NULL_HANDLE;
        std::cerr << "Failed to create pipeline layout!" << std::endl;
        destroyModules();
        if (createdLayout) {
            vkDestroyDescriptorSetLayout(device, defaultDescriptorSetLayout, nullptr);
            defaultDescriptorSetLayout = VK_NULL_HANDLE;
        }
        return false;
    }

    PipelineDescription description;
    description.vertex = modules[0];
    description.fragment = modules[1];
    description.layout = generation.pipelineLayout;
    description.renderPass = generation.renderPass;
    description.samples = generation.sampleCount;
    description.extent = generation.extent;
    description.blend = blendAttachmentFor(vkr::BlendMode::PremultipliedAlpha);
    description.stencil = stencilInsideMask();
    generation.defaultPipeline = createGraphicsPipeline(device, description);
    // The first failure is kept and the steps after it are skipped, so the message printed below
    // names the pipeline that failed.
    const char* failure = generation.defaultPipeline == VK_NULL_HANDLE ? "Failed to create graphics pipeline!" : nullptr;

    if (failure == nullptr) {
        description.fragment = modules[2];
        description.blend = blendAttachmentFor(vkr::BlendMode::Opaque);
        // Mask draws may change the stencil alone; with colour writes on, the mask shape itself
        // would be painted.
        description.blend.colorWriteMask = 0;
        description.stencil.writeMask = 0xFF;
        // A covered pixel that passes the stencil test goes from depth d to d + 1, for example 0
        // to 1 for an outer scope and 1 to 2 for one nested in it. All eight bits are writable so
        // the whole count is stored.
        description.stencil.passOp = VK_STENCIL_OP_INCREMENT_AND_CLAMP;
        generation.maskIncrementPipeline = createGraphicsPipeline(device, description);
        if (generation.maskIncrementPipeline == VK_NULL_HANDLE) failure = "Failed to create mask increment pipeline!";
    }
    if (failure == nullptr) {
        // The pass operation is the single change from the increment pipeline; fragment shader,
        // colour mask and write mask carry over.
        description.stencil.passOp = VK_STENCIL_OP_DECREMENT_AND_CLAMP;
        generation.maskDecrementPipeline = createGraphicsPipeline(device, description);
        if (generation.maskDecrementPipeline == VK_NULL_HANDLE) failure = "Failed to create mask decrement pipeline!";
    }
    destroyModules();
    // Reached only when the three required pipelines exist. Its own failure is not reported, so
    // the generation stays usable without it.
    if (failure == nullptr) createLayeredPipeline(builtInShaderFiles(), generation, description);
    if (failure != nullptr) {
        std::cerr << failure << std::endl;
        // The decrement pipeline is missing from this list because it is the last that can set
        // failure, and it is null when it does.
        for (VkPipeline* pipeline : {&generation.maskIncrementPipeline, &generation.defaultPipeline}) {
            if (*pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, *pipeline, nullptr);
            *pipeline = VK_NULL_HANDLE;
        }
        vkDestroyPipelineLayout(device, generation.pipelineLayout, nullptr);
        generation.pipelineLayout = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

}  // namespace Orvek
