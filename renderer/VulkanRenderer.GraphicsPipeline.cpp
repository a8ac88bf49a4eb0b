// The pipelines of every generation (default, mask increment, mask decrement, and the
// default one for batches of layered textures), its pipeline layout, and the renderer-wide
// texture descriptor-set layout.
#include <cstring>
#include <iostream>
#include <vector>

#include "assets/Assets.hpp"
#include "renderer/EmbeddedShaders.hpp"
#include "renderer/PipelineState.hpp"
#include "renderer/SpirvCheck.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {

struct ShaderSource {
    const char* path;
    EmbeddedShaders::Module (*builtIn)();
    const char* error;
    ShaderStage stage;
};

constexpr ShaderSource Sources[3] = {
    {"/rom/shaders/vertex.spv", EmbeddedShaders::vertex, "Failed to create vertex shader module", ShaderStage::Vertex},
    {"/rom/shaders/fragment.spv", EmbeddedShaders::fragment, "Failed to create fragment shader module", ShaderStage::Fragment},
    {"/rom/shaders/mask_fragment.spv", EmbeddedShaders::maskFragment, "Failed to create mask fragment shader module", ShaderStage::Fragment},
};

// The default pipeline for batches of layered textures, when the default pair is the
// built-in one; none otherwise.
void createLayeredPipeline(const Assets* assets, SwapchainGeneration& generation, PipelineDescription description) {
    // Batches of layered textures stand in for draws of the default pair: with either of
    // them replaced from the file tree they would look otherwise, so there are none.
    if (assets != nullptr && (assets->exists(Sources[0].path) || assets->exists(Sources[1].path))) return;
    const EmbeddedShaders::Module vertex = EmbeddedShaders::layeredVertex();
    const EmbeddedShaders::Module fragment = EmbeddedShaders::layeredFragment();
    description.vertex = createShaderModule(generation.device, vertex.words, vertex.bytes);
    description.fragment = createShaderModule(generation.device, fragment.words, fragment.bytes);
    description.blend = blendAttachmentFor(vkr::BlendMode::PremultipliedAlpha);
    description.stencil = stencilInsideMask();
    description.layered = true;
    // Without it batches keep to one texture: nothing fails.
    if (description.vertex != VK_NULL_HANDLE && description.fragment != VK_NULL_HANDLE)
        generation.layeredPipeline = createGraphicsPipeline(generation.device, description);
    for (VkShaderModule module : {description.vertex, description.fragment})
        if (module != VK_NULL_HANDLE) vkDestroyShaderModule(generation.device, module, nullptr);
}

}  // namespace

bool VulkanRenderer::create_graphics_pipeline(SwapchainGeneration& generation) {
    const VkDevice device = generation.device;
    VkShaderModule modules[3] = {VK_NULL_HANDLE, VK_NULL_HANDLE, VK_NULL_HANDLE};
    const auto destroyModules = [&] {
        for (VkShaderModule& module : modules) {
            if (module != VK_NULL_HANDLE) vkDestroyShaderModule(device, module, nullptr);
            module = VK_NULL_HANDLE;
        }
    };
    for (int i = 0; i < 3; ++i) {
        const EmbeddedShaders::Module builtIn = Sources[i].builtIn();
        modules[i] = createShaderModuleOrBuiltIn(device, assets, Sources[i].path, Sources[i].stage, builtIn.words,
                                                 builtIn.bytes);
        if (modules[i] == VK_NULL_HANDLE) {
            std::cerr << Sources[i].error << std::endl;
            destroyModules();
            return false;
        }
    }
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
    const VkDescriptorSetLayout setLayouts[5] = {defaultDescriptorSetLayout, defaultDescriptorSetLayout,
                                                 defaultDescriptorSetLayout, defaultDescriptorSetLayout,
                                                 defaultDescriptorSetLayout};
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
    const char* failure = generation.defaultPipeline == VK_NULL_HANDLE ? "Failed to create graphics pipeline!" : nullptr;

    if (failure == nullptr) {
        description.fragment = modules[2];
        description.blend = blendAttachmentFor(vkr::BlendMode::Opaque);
        description.blend.colorWriteMask = 0;
        description.stencil.writeMask = 0xFF;
        description.stencil.passOp = VK_STENCIL_OP_INCREMENT_AND_CLAMP;
        generation.maskIncrementPipeline = createGraphicsPipeline(device, description);
        if (generation.maskIncrementPipeline == VK_NULL_HANDLE) failure = "Failed to create mask increment pipeline!";
    }
    if (failure == nullptr) {
        description.stencil.passOp = VK_STENCIL_OP_DECREMENT_AND_CLAMP;
        generation.maskDecrementPipeline = createGraphicsPipeline(device, description);
        if (generation.maskDecrementPipeline == VK_NULL_HANDLE) failure = "Failed to create mask decrement pipeline!";
    }
    destroyModules();
    if (failure == nullptr) createLayeredPipeline(assets, generation, description);
    if (failure != nullptr) {
        std::cerr << failure << std::endl;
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
