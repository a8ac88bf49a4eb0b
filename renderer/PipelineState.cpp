/*
 * Turns shader bytes and a short pipeline description into Vulkan objects. Bytes of unknown origin
 * can first pass the SPIR-V check, then become shader modules. The blend and stencil helpers
 * return plain state that a caller puts into the description, from which the last function builds
 * the whole pipeline. The functions keep no state between calls, and both creating functions
 * report failure as a null handle, so a caller must test the result and owns what it gets.
 */
#include "renderer/PipelineState.hpp"

namespace Orvek {

VkShaderModule createShaderModule(VkDevice device, const std::uint32_t* code, std::size_t bytes) {
    // Vulkan takes the size in bytes but reads 32-bit words, so an empty or uneven size is refused
    // before the driver is called.
    if (bytes == 0 || bytes % 4 != 0) return VK_NULL_HANDLE;
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    info.codeSize = bytes;
    info.pCode = code;
    VkShaderModule module = VK_NULL_HANDLE;
    if (vkCreateShaderModule(device, &info, nullptr, &module) != VK_SUCCESS) return VK_NULL_HANDLE;
    return module;
}

bool isSpirv(const std::vector<std::uint8_t>& bytes) {
    constexpr std::uint32_t Magic = 0x07230203u;
    // Five header words: magic, version, generator, bound, schema.
    if (bytes.size() < 20 || bytes.size() % 4 != 0) return false;
    // The word is put together lowest byte first, whatever the machine's own byte order: 03 02 23
    // 07 gives 0x07230203. A module stored in the opposite order is therefore refused. Shifting
    // single bytes also needs no alignment of the vector's data.
    const std::uint32_t first = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return first == Magic;
}

VkPipelineColorBlendAttachmentState blendAttachmentFor(vkr::BlendMode mode) {
    VkPipelineColorBlendAttachmentState state{};
    state.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    state.colorBlendOp = VK_BLEND_OP_ADD;
    state.alphaBlendOp = VK_BLEND_OP_ADD;
    // The result is source times its factor plus destination times its factor. Opaque disables
    // blending, so its factors have no effect and are set only to hold defined values.
    switch (mode) {
        case vkr::BlendMode::Opaque:
            state.blendEnable = VK_FALSE;
            state.srcColorBlendFactor = state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
            state.dstColorBlendFactor = state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
            break;
        case vkr::BlendMode::Additive:
            state.blendEnable = VK_TRUE;
            state.srcColorBlendFactor = state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
            state.dstColorBlendFactor = state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
            break;
        // Colour is not yet multiplied by alpha, so the blend does it. Alpha itself keeps factor
        // one: 0.5 drawn over an empty target must leave 0.5, while the source-alpha factor would
        // square it to 0.25.
        case vkr::BlendMode::StraightAlpha:
            state.blendEnable = VK_TRUE;
            state.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
            state.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
            state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            break;
        // Every other mode expects colour already multiplied by its alpha. A half-transparent
        // white arrives as 0.5 in all four channels, and over black it leaves 0.5.
        default:
            state.blendEnable = VK_TRUE;
            state.srcColorBlendFactor = state.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
            state.dstColorBlendFactor = state.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
            break;
    }
    return state;
}

// The reference value stays zero here because pipelines that test the stencil take it from the
// command buffer. All eight bits take part in the comparison.
VkStencilOpState stencilInsideMask() {
    VkStencilOpState stencil{};
    stencil.failOp = stencil.passOp = stencil.depthFailOp = VK_STENCIL_OP_KEEP;
    stencil.compareOp = VK_COMPARE_OP_EQUAL;
    stencil.compareMask = 0xFF;
    stencil.writeMask = 0;
    return stencil;
}

VkPipeline createGraphicsPipeline(VkDevice device, const PipelineDescription& d) {
    std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
    stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = d.vertex;
    stages[0].pName = "main";
    stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = d.fragment;
    stages[1].pName = "main";

    // Binding 0 holds position (12 bytes), colour-sized four floats (16) and two floats (8), which
    // gives offsets 0, 12 and 28 and the stride 36. Stride, offsets and formats must change
    // together with the vertex data and the shader inputs.
    const std::array<VkVertexInputBindingDescription, 2> bindings{{
        {0, 36, VK_VERTEX_INPUT_RATE_VERTEX},
        {1, sizeof(float), VK_VERTEX_INPUT_RATE_VERTEX},
    }};
    const std::array<VkVertexInputAttributeDescription, 4> attributes{{
        {0, 0, VK_FORMAT_R32G32B32_SFLOAT, 0},
        {1, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 12},
        {2, 0, VK_FORMAT_R32G32_SFLOAT, 28},
        {3, 1, VK_FORMAT_R32_SFLOAT, 0},
    }};
    VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    // For a full-screen effect the counts stay zero, so no vertex buffer needs to be bound.
    // Otherwise the counts take the leading entries of both arrays, so the layer's binding and
    // attribute must stay last.
    if (!d.fullScreenEffect) {
        vertexInput.vertexBindingDescriptionCount = d.layered ? 2u : 1u;
        vertexInput.pVertexBindingDescriptions = bindings.data();
        vertexInput.vertexAttributeDescriptionCount = d.layered ? 4u : 3u;
        vertexInput.pVertexAttributeDescriptions = attributes.data();
    }

    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;

    // Both are dynamic in every pipeline built here, so these values are ignored and must be set
    // while recording. The counts of one still apply.
    const VkViewport viewport{0, 0, static_cast<float>(d.extent.width), static_cast<float>(d.extent.height), 0, 1};
    const VkRect2D scissor{{0, 0}, d.extent};
    VkPipelineViewportStateCreateInfo viewportState{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewportState.viewportCount = 1;
    viewportState.pViewports = &viewport;
    viewportState.scissorCount = 1;
    viewportState.pScissors = &scissor;

    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // 2-D geometry has no back: a mirrored quad (negative scale) or the folded segment of a
    // polyline winds the other way and must still be drawn.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
    raster.lineWidth = 1.0f;

    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = d.samples;

    VkPipelineDepthStencilStateCreateInfo depthStencil{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    // Depth testing and writing stay off through the zero initialisation.
    depthStencil.depthCompareOp = VK_COMPARE_OP_ALWAYS;
    depthStencil.stencilTestEnable = d.fullScreenEffect ? VK_FALSE : VK_TRUE;
    // Both faces get the same state, because mirrored geometry is drawn as back faces and must
    // obey the same mask.
    depthStencil.front = d.stencil;
    depthStencil.back = d.stencil;

    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = 1;
    blend.pAttachments = &d.blend;

    // The stencil reference must stay last: a full-screen effect counts only the first two
    // entries.
    const std::array<VkDynamicState, 3> dynamicStates{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                                      VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dynamic{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dynamic.dynamicStateCount = d.fullScreenEffect ? 2u : static_cast<std::uint32_t>(dynamicStates.size());
    dynamic.pDynamicStates = dynamicStates.data();

    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = static_cast<std::uint32_t>(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewportState;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depthStencil;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = d.layout;
    info.renderPass = d.renderPass;
    info.subpass = 0;
    VkPipeline pipeline = VK_NULL_HANDLE;
    // The structures above are read only during this call, so they may live on the stack. The
    // shader modules may be destroyed once it returns.
    if (vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    return pipeline;
}

}  // namespace Orvek
