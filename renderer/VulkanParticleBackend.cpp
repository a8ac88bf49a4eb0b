// The particle back end's resources: buffers, descriptor sets, pipelines, start-up and
// shut-down. The atlas is in VulkanParticleAtlas.cpp, the per-frame work in
// VulkanParticleSimulation.cpp.
#include "renderer/VulkanParticleBackend.hpp"

#include <cstring>
#include <iostream>

#include "renderer/EmbeddedShaders.hpp"
#include "renderer/PipelineState.hpp"
#include "renderer/VulkanMemory.hpp"

namespace Orvek {

// Creates and destroys the Vulkan objects that simulate particles in compute shaders and draw them
// as blended triangles. initialize makes the buffers, then the atlas, then the descriptor sets
// that point at both, then the graphics pipelines; each step relies on handles from earlier ones.
// The compute pipelines and the free list on the GPU follow when ensureCompute is called, and only
// then is the back end marked initialized. A step that fails leaves its finished parts in the
// members, and shutdown frees whatever is not null and resets the state, so that initialize can
// run again.
VulkanParticleBackend::~VulkanParticleBackend() { shutdown(); }

// Stores the handles before any check, because shutdown needs the device to free what a failed
// start leaves behind. A true result means that the resources and the main draw pipelines exist;
// simulation still has to wait for ensureCompute.
bool VulkanParticleBackend::initialize(VkDevice newDevice, VkPhysicalDevice newPhysicalDevice, VkQueue newQueue,
                                       VulkanFrameBackend& frames, Assets* newAssets, std::uint32_t newCapacity,
                                       VkRenderPass renderPass, VkRenderPass sceneRenderPass,
                                       VkSampleCountFlagBits samples) {
    device = newDevice;
    physicalDevice = newPhysicalDevice;
    queue = newQueue;
    frameBackend = &frames;
    assets = newAssets;
    capacity = newCapacity;
    // Vulkan does not allow buffers of size zero, and the sizes below are multiples of the
    // capacity.
    if (capacity == 0 || device == VK_NULL_HANDLE) return false;
    if (capacity > MaxCapacity) {
        std::cerr << "[particles] Capacity " << capacity << " is above the limit of " << MaxCapacity << std::endl;
        return false;
    }
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physicalDevice, &properties);
    // The device's limit on work groups in the first dimension of one dispatch, held to at least
    // 1.
    maxSpawnGroups = std::max<std::uint32_t>(1, properties.limits.maxComputeWorkGroupCount[0]);

    // Widened to 64 bits so that the size products below do not wrap in 32-bit arithmetic.
    const VkDeviceSize n = capacity;
    constexpr VkMemoryPropertyFlags Device = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    constexpr VkMemoryPropertyFlags Host = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    constexpr VkBufferUsageFlags Storage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    // Filling a buffer by command needs the transfer destination usage. buildFreeList clears the
    // counter and indirect buffers that way.
    constexpr VkBufferUsageFlags Filled = Storage | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    // The chain stops at the first failure. The free list and the two alive lists have 4 bytes per
    // particle, so each has room for the full capacity. The tables and spawn commands are written
    // by the CPU and so use host memory, with one spawn buffer for each of the two descriptor
    // sets.
    const bool buffers =
        createBuffer(ParticleGpu::ParticleBytes * n, Storage, Device, particleBuffer) &&
        createBuffer(4 * n, Storage, Device, freeListBuffer) && createBuffer(4 * n, Storage, Device, worldAliveBuffer) &&
        createBuffer(4 * n, Storage, Device, overlayAliveBuffer) && createBuffer(16, Filled, Device, counterBuffer) &&
        createBuffer(32, Filled | VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT, Device, indirectBuffer) &&
        createBuffer(sizeof(ParticleGpu::FrameEntry) * ParticleGpu::FrameTableEntries, Storage, Host,
                     frameTableBuffer) &&
        createBuffer(sizeof(ParticleGpu::Profile) * ParticleGpu::ProfileSlots, Storage, Host, profileBuffer) &&
        createBuffer(sizeof(ParticleGpu::SpawnCommand) * n, Storage, Host, spawnBuffers[0]) &&
        createBuffer(sizeof(ParticleGpu::SpawnCommand) * n, Storage, Host, spawnBuffers[1]);
    if (!buffers) return false;
    // Profile slot 0 stands in for emitters beyond the table: keep it a drawable default.
    const ParticleGpu::Profile fallback = buildProfile(ParticleEmitterConfig{});
    std::memcpy(profileBuffer.mapped, &fallback, sizeof(fallback));
    // The compute pipelines wait for the first emitter (`ensureCompute`): the driver builds
    // them from source, which on a software device is most of a window's opening time, and
    // a game without particles never needs them.
    if (!createAtlas() || !createDescriptors()) return false;
    return recreateGraphicsPipelines(renderPass, sceneRenderPass, samples);
}

// Makes the simulation ready on first use and is cheap to call again. Success is remembered in
// initialized, which buildFreeList sets, and failure in computeRefused, so a refused device is
// neither tried nor reported again until shutdown clears the flag.
bool VulkanParticleBackend::ensureCompute() {
    if (initialized) return true;
    if (computeRefused) return false;
    // The pipelines have to come first, since buildFreeList dispatches one of them.
    if (createComputePipelines() && buildFreeList()) return true;
    computeRefused = true;
    std::cerr << "[particles] Failed to create particle compute pipelines; particles are not drawn" << std::endl;
    return false;
}

bool VulkanParticleBackend::buildFreeList() {
    // Built once here, waited for, rather than in the first frame: a first frame that is
    // abandoned before its submission would otherwise leave the counters as the memory
    // came (device memory is not zeroed) while the step believed the list built.
    ParticleGpu::ComputePush push;
    push.capacity = capacity;
    // Rounds up so that a last, partly filled group is still dispatched. With a group size of 64,
    // for instance, a capacity of 100 would give (100 + 63) / 64 = 2 groups, where plain division
    // would leave 36 particles out.
    const std::uint32_t groups = (capacity + ParticleGpu::WorkGroupSize - 1) / ParticleGpu::WorkGroupSize;
    const bool built = submitOneShot([&](VkCommandBuffer cmd) {
        commands.fillBuffer(cmd, counterBuffer.buffer, 0, VK_WHOLE_SIZE, 0);
        commands.fillBuffer(cmd, indirectBuffer.buffer, 0, VK_WHOLE_SIZE, 0);
        // Without this barrier the dispatch could read or change the counters before the zeros
        // have arrived, or have its own writes overwritten by them.
        memoryBarrier(cmd, VK_PIPELINE_STAGE_2_CLEAR_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT,
                      VK_ACCESS_2_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                      VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT);
        // Either set would serve: the two differ only in the spawn buffer they name.
        commands.bindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, computeLayout, 0, 1, &descriptorSets[0], 0,
                                    nullptr);
        dispatchPhase(cmd, 0, push, groups);
    });
    // Set only when the GPU has reported completion, so a submission that failed or timed out does
    // not pass for a finished list.
    initialized = built;
    return built;
}

// Destroys the objects directly, without waiting, so the GPU must have finished with them before
// the call. The null device check makes a second call do nothing, which covers the destructor
// running after an explicit shutdown.
void VulkanParticleBackend::shutdown() {
    if (device == VK_NULL_HANDLE) return;
    for (VkPipeline& pipeline : computePipelines) {
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
        pipeline = VK_NULL_HANDLE;
    }
    destroyGraphicsPipelines();
    if (computeLayout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, computeLayout, nullptr);
    if (graphicsLayout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, graphicsLayout, nullptr);
    if (descriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, descriptorPool, nullptr);
    if (descriptorSetLayout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device, descriptorSetLayout, nullptr);
    computeLayout = graphicsLayout = VK_NULL_HANDLE;
    descriptorPool = VK_NULL_HANDLE;
    descriptorSetLayout = VK_NULL_HANDLE;
    // Destroying the pool has already freed the sets, so their handles only need clearing.
    descriptorSets = {};
    // The atlas and the buffers are destroyed through the device member, so both must go before it
    // is cleared below.
    destroyAtlas();
    for (Buffer* b : {&particleBuffer, &freeListBuffer, &worldAliveBuffer, &overlayAliveBuffer, &counterBuffer,
                      &indirectBuffer, &frameTableBuffer, &profileBuffer, &spawnBuffers[0], &spawnBuffers[1]})
        destroyBuffer(*b);
    submissions.clear();
    cursors.clear();
    device = VK_NULL_HANDLE;
    physicalDevice = VK_NULL_HANDLE;
    queue = VK_NULL_HANDLE;
    frameBackend = nullptr;
    assets = nullptr;
    // The clocks, origins and flags return to their idle values. Left over, they would describe
    // particles that the next set of buffers does not hold.
    latestExpiry = -1.0;
    simulatedTime = 0.0;
    simulatedExpiry = -1.0;
    idle = true;
    lastSimulationTime = -1.0;
    origin = previousOrigin = glm::dvec2(0.0);
    initialized = false;
    computeRefused = false;
    keepAnimating = false;
    profileCount = 0;
}

// Creates a buffer with its own memory. On failure the parts already made stay in the output,
// where destroyBuffer can free them; a handle whose creation failed is set back to null.
bool VulkanParticleBackend::createBuffer(VkDeviceSize size, VkBufferUsageFlags usage, VkMemoryPropertyFlags properties,
                                         Buffer& out) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (vkCreateBuffer(device, &info, nullptr, &out.buffer) != VK_SUCCESS) {
        out.buffer = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, out.buffer, &requirements);
    const std::optional<std::uint32_t> type = lowestMemoryType(physicalDevice, requirements.memoryTypeBits, properties);
    if (!type) return false;
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = *type;
    if (vkAllocateMemory(device, &allocate, nullptr, &out.memory) != VK_SUCCESS) {
        out.memory = VK_NULL_HANDLE;
        return false;
    }
    if (vkBindBufferMemory(device, out.buffer, out.memory, 0) != VK_SUCCESS) return false;
    // Kept because createDescriptors uses it as the range of the binding. It is the requested
    // size, not the possibly larger allocation.
    out.size = size;
    // Memory that was not requested as host visible ends here, unmapped and with undefined
    // contents. That is why the counters are cleared by the GPU.
    if ((properties & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0) return true;
    // Mapped once and left so until destroyBuffer, which lets later code write through the pointer
    // without mapping again.
    if (vkMapMemory(device, out.memory, 0, size, 0, &out.mapped) != VK_SUCCESS) {
        out.mapped = nullptr;
        return false;
    }
    // New memory has no defined contents, so table slots that have not been filled yet read as
    // zeros.
    std::memset(out.mapped, 0, static_cast<std::size_t>(size));
    return true;
}

// Accepts a buffer at any stage of creation, since each part is checked on its own. Resetting the
// structure at the end makes a second call harmless and leaves no stale pointer to mapped memory.
void VulkanParticleBackend::destroyBuffer(Buffer& b) {
    if (device == VK_NULL_HANDLE) return;
    if (b.mapped != nullptr) vkUnmapMemory(device, b.memory);
    if (b.buffer != VK_NULL_HANDLE) vkDestroyBuffer(device, b.buffer, nullptr);
    if (b.memory != VK_NULL_HANDLE) vkFreeMemory(device, b.memory, nullptr);
    b = Buffer{};
}

// Builds one set layout shared by compute and drawing, and two sets that are alike except for the
// spawn buffer. The CPU can then fill one spawn buffer while the GPU reads the other.
bool VulkanParticleBackend::createDescriptors() {
    constexpr VkShaderStageFlags VertexCompute = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_COMPUTE_BIT;
    constexpr VkShaderStageFlags Compute = VK_SHADER_STAGE_COMPUTE_BIT;
    // Indexed by binding number, in the same order as the sources further down. An entry moved in
    // one list must move in the other and in the shaders, or a stage would reach a buffer it has
    // not been given.
    const std::array<VkShaderStageFlags, 10> stages{VertexCompute, Compute, VertexCompute, VertexCompute,
                                                    Compute,       Compute, Compute,       VK_SHADER_STAGE_VERTEX_BIT,
                                                    VK_SHADER_STAGE_FRAGMENT_BIT, VertexCompute};
    std::array<VkDescriptorSetLayoutBinding, 10> bindings{};
    for (std::uint32_t i = 0; i < bindings.size(); ++i) {
        bindings[i].binding = i;
        // Binding 8 is the atlas; the other nine are storage buffers.
        bindings[i].descriptorType =
            i == 8 ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = stages[i];
    }
    VkDescriptorSetLayoutCreateInfo layoutInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layoutInfo.bindingCount = static_cast<std::uint32_t>(bindings.size());
    layoutInfo.pBindings = bindings.data();
    if (vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &descriptorSetLayout) != VK_SUCCESS) return false;

    // Totals for both sets: 2 * 9 = 18 storage buffers and 2 * 1 = 2 image samplers. Another
    // binding or another set needs these counts raised as well.
    const std::array<VkDescriptorPoolSize, 2> sizes{{{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 18},
                                                     {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2}}};
    VkDescriptorPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    poolInfo.maxSets = 2;
    poolInfo.poolSizeCount = static_cast<std::uint32_t>(sizes.size());
    poolInfo.pPoolSizes = sizes.data();
    if (vkCreateDescriptorPool(device, &poolInfo, nullptr, &descriptorPool) != VK_SUCCESS) return false;
    // An allocation takes one layout per set, so the same layout is listed twice.
    const std::array<VkDescriptorSetLayout, 2> layouts{descriptorSetLayout, descriptorSetLayout};
    VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate.descriptorPool = descriptorPool;
    allocate.descriptorSetCount = 2;
    allocate.pSetLayouts = layouts.data();
    if (vkAllocateDescriptorSets(device, &allocate, descriptorSets.data()) != VK_SUCCESS) return false;

    for (std::uint32_t set = 0; set < 2; ++set) {
        const std::array<const Buffer*, 10> sources{&particleBuffer,    &freeListBuffer,   &worldAliveBuffer,
                                                    &overlayAliveBuffer, &counterBuffer,    &spawnBuffers[set],
                                                    &indirectBuffer,    &frameTableBuffer, nullptr,
                                                    &profileBuffer};
        // The writes point into this array and at the image structure below, so both must live
        // until vkUpdateDescriptorSets has read them.
        std::array<VkDescriptorBufferInfo, 10> infos{};
        std::array<VkWriteDescriptorSet, 10> writes{};
        const VkDescriptorImageInfo image{atlasSampler, atlasView, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        for (std::uint32_t i = 0; i < writes.size(); ++i) {
            writes[i] = {VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
            writes[i].dstSet = descriptorSets[set];
            writes[i].dstBinding = i;
            writes[i].descriptorCount = 1;
            writes[i].descriptorType = bindings[i].descriptorType;
            // A null source marks the atlas binding, which takes the image structure instead of a
            // buffer range.
            if (sources[i] == nullptr) {
                writes[i].pImageInfo = &image;
                continue;
            }
            infos[i] = {sources[i]->buffer, 0, sources[i]->size};
            writes[i].pBufferInfo = &infos[i];
        }
        vkUpdateDescriptorSets(device, static_cast<std::uint32_t>(writes.size()), writes.data(), 0, nullptr);
    }

    // Compute steps receive their parameters, and the vertex shader its matrix, as push constants,
    // so values can change between commands without touching a buffer the GPU may be reading.
    const VkPushConstantRange computeRange{VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(ParticleGpu::ComputePush)};
    const VkPushConstantRange graphicsRange{VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(glm::mat4)};
    VkPipelineLayoutCreateInfo pipelineLayout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pipelineLayout.setLayoutCount = 1;
    pipelineLayout.pSetLayouts = &descriptorSetLayout;
    pipelineLayout.pushConstantRangeCount = 1;
    pipelineLayout.pPushConstantRanges = &computeRange;
    if (vkCreatePipelineLayout(device, &pipelineLayout, nullptr, &computeLayout) != VK_SUCCESS) return false;
    // The second layout differs only in its push constants. Since the set layout is the same, one
    // descriptor set can be bound for either kind of pipeline.
    pipelineLayout.pPushConstantRanges = &graphicsRange;
    return vkCreatePipelineLayout(device, &pipelineLayout, nullptr, &graphicsLayout) == VK_SUCCESS;
}

namespace {

VkShaderModule createShader(VkDevice device, const EmbeddedShaders::Module& module) {
    return createShaderModule(device, module.words, module.bytes);
}

}  // namespace

// Builds every phase from one shader module, with the phase number given as a specialization
// constant. The loop stops at the first failure; pipelines made before it stay in the array for
// shutdown to destroy.
bool VulkanParticleBackend::createComputePipelines() {
    VkShaderModule shader = createShader(device, EmbeddedShaders::particleCompute());
    if (shader == VK_NULL_HANDLE) return false;
    bool ok = true;
    for (std::uint32_t phase = 0; phase < computePipelines.size() && ok; ++phase) {
        // Constant 0 takes its four bytes from the loop variable. The pointer only has to be valid
        // during the creation call.
        const VkSpecializationMapEntry entry{0, 0, sizeof(std::uint32_t)};
        const VkSpecializationInfo specialization{1, &entry, sizeof(phase), &phase};
        VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
        info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        info.stage.module = shader;
        info.stage.pName = "main";
        info.stage.pSpecializationInfo = &specialization;
        info.layout = computeLayout;
        ok = vkCreateComputePipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &computePipelines[phase]) == VK_SUCCESS;
        // Cleared so that shutdown does not try to destroy a pipeline that was not made.
        if (!ok) computePipelines[phase] = VK_NULL_HANDLE;
    }
    // A pipeline does not need its module once it has been created, so the module goes whether or
    // not the loop succeeded.
    vkDestroyShaderModule(device, shader, nullptr);
    return ok;
}

// Builds the draw pipeline of one channel for one render pass. It gives null for a null pass or
// when any step fails, and both shader modules are released on each path that created them.
VkPipeline VulkanParticleBackend::createGraphicsPipeline(VkRenderPass renderPass, std::uint32_t channel,
                                                         VkSampleCountFlagBits samples) {
    if (renderPass == VK_NULL_HANDLE) return VK_NULL_HANDLE;
    VkShaderModule vertex = createShader(device, EmbeddedShaders::particleVertex());
    VkShaderModule fragment = createShader(device, EmbeddedShaders::particleFragment());
    VkPipeline pipeline = VK_NULL_HANDLE;
    if (vertex != VK_NULL_HANDLE && fragment != VK_NULL_HANDLE) {
        const VkSpecializationMapEntry entry{0, 0, sizeof(std::uint32_t)};
        const VkSpecializationInfo specialization{1, &entry, sizeof(channel), &channel};
        std::array<VkPipelineShaderStageCreateInfo, 2> stages{};
        stages[0] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
        stages[0].module = vertex;
        stages[0].pName = "main";
        // Only the vertex stage is told the channel; the fragment stage is the same for both.
        stages[0].pSpecializationInfo = &specialization;
        stages[1] = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
        stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[1].module = fragment;
        stages[1].pName = "main";
        // Left empty on purpose: there are no vertex buffers, and the vertex shader fetches
        // particle data from the storage buffers it can see.
        VkPipelineVertexInputStateCreateInfo vertexInput{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
        VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
        assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        // Only the counts are fixed here. The rectangles are dynamic state and must be set while
        // recording, so a change of size does not need a new pipeline.
        VkPipelineViewportStateCreateInfo viewport{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
        viewport.viewportCount = 1;
        viewport.scissorCount = 1;
        VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
        raster.polygonMode = VK_POLYGON_MODE_FILL;
        // Without culling, a particle that is turned over or mirrored is still drawn.
        raster.cullMode = VK_CULL_MODE_NONE;
        raster.frontFace = VK_FRONT_FACE_CLOCKWISE;
        raster.lineWidth = 1.0f;
        VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
        multisample.rasterizationSamples = samples;
        // Zeroed, so depth is neither tested nor written. The structure is supplied all the same
        // because a render pass with a depth attachment requires one.
        VkPipelineDepthStencilStateCreateInfo depth{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
        VkPipelineColorBlendAttachmentState blend{};
        blend.blendEnable = VK_TRUE;
        // Blending for premultiplied colour: the source is added as it is and the destination is
        // scaled by 1 - alpha. White at alpha 0.5 arrives as 0.5, and over 0.2 gives 0.5 + 0.2 *
        // 0.5 = 0.6. A source alpha factor here would apply alpha twice and darken the edges of
        // the atlas images.
        blend.srcColorBlendFactor = blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        blend.dstColorBlendFactor = blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blend.colorBlendOp = blend.alphaBlendOp = VK_BLEND_OP_ADD;
        blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                               VK_COLOR_COMPONENT_A_BIT;
        VkPipelineColorBlendStateCreateInfo blending{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
        blending.attachmentCount = 1;
        blending.pAttachments = &blend;
        const std::array<VkDynamicState, 2> dynamic{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
        VkPipelineDynamicStateCreateInfo dynamicState{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
        dynamicState.dynamicStateCount = static_cast<std::uint32_t>(dynamic.size());
        dynamicState.pDynamicStates = dynamic.data();
        VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
        info.stageCount = static_cast<std::uint32_t>(stages.size());
        info.pStages = stages.data();
        info.pVertexInputState = &vertexInput;
        info.pInputAssemblyState = &assembly;
        info.pViewportState = &viewport;
        info.pRasterizationState = &raster;
        info.pMultisampleState = &multisample;
        info.pDepthStencilState = &depth;
        info.pColorBlendState = &blending;
        info.pDynamicState = &dynamicState;
        info.layout = graphicsLayout;
        // Ties the pipeline to this render pass and those compatible with it. A pass with another
        // format or sample count needs its own pipeline, hence the separate scene list.
        info.renderPass = renderPass;
        info.subpass = 0;
        if (vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline) != VK_SUCCESS)
            pipeline = VK_NULL_HANDLE;
    }
    if (vertex != VK_NULL_HANDLE) vkDestroyShaderModule(device, vertex, nullptr);
    if (fragment != VK_NULL_HANDLE) vkDestroyShaderModule(device, fragment, nullptr);
    return pipeline;
}

// Destroys both lists at once, so no submitted command buffer may still be using them.
void VulkanParticleBackend::destroyGraphicsPipelines() {
    for (auto* list : {&drawPipelines, &sceneDrawPipelines})
        for (VkPipeline& pipeline : *list) {
            if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
            pipeline = VK_NULL_HANDLE;
        }
}

// Replaces the pipelines when the render passes or the sample count change. The main pipelines are
// required and a missing one returns false; the scene pass is optional, and a null pass leaves its
// entries null.
bool VulkanParticleBackend::recreateGraphicsPipelines(VkRenderPass renderPass, VkRenderPass sceneRenderPass,
                                                      VkSampleCountFlagBits samples) {
    destroyGraphicsPipelines();
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        drawPipelines[channel] = createGraphicsPipeline(renderPass, channel, samples);
        if (drawPipelines[channel] == VK_NULL_HANDLE) return false;
        if (sceneRenderPass != VK_NULL_HANDLE)
            sceneDrawPipelines[channel] = createGraphicsPipeline(sceneRenderPass, channel, samples);
    }
    return true;
}

// Removes only the scene pipelines, leaving the main ones ready to draw.
void VulkanParticleBackend::destroySceneGraphicsPipelines() {
    for (VkPipeline& pipeline : sceneDrawPipelines) {
        if (pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, pipeline, nullptr);
        pipeline = VK_NULL_HANDLE;
    }
}

// Adds the scene pipelines later, for a scene pass that did not exist at start-up. Existing ones
// are kept without comparing the pass or the sample count, so after a change of either the old
// ones must be destroyed first.
bool VulkanParticleBackend::createSceneGraphicsPipelines(VkRenderPass sceneRenderPass, VkSampleCountFlagBits samples) {
    if (sceneRenderPass == VK_NULL_HANDLE || device == VK_NULL_HANDLE) return false;
    if (sceneDrawPipelines[0] != VK_NULL_HANDLE || sceneDrawPipelines[1] != VK_NULL_HANDLE) return true;
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        sceneDrawPipelines[channel] = createGraphicsPipeline(sceneRenderPass, channel, samples);
        if (sceneDrawPipelines[channel] != VK_NULL_HANDLE) continue;
        // Removes the first channel if the second fails, so this call leaves either both pipelines
        // or neither, and a later call starts afresh.
        destroySceneGraphicsPipelines();
        return false;
    }
    return true;
}

}  // namespace Orvek
