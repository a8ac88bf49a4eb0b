// The post-processing back end's shared objects (render passes, layouts, pools, sampler, the
// scene pipelines), its two full-size targets, and the per-frame preparation that builds,
// replaces and tears them down.
#include "renderer/GpuPostFxBackend.hpp"

#include <cstring>
#include <iostream>

#include "assets/Assets.hpp"
#include "core/Debug.hpp"
#include "renderer/PipelineState.hpp"
#include "renderer/ShaderPool.hpp"
#include "renderer/VulkanMemory.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {

// Five seconds in nanoseconds, the longest that waitForGpu blocks. When it runs out, the callers
// here return without destroying anything, since the GPU may still be using the objects.
constexpr std::uint64_t GpuWaitNs = 5'000'000'000ull;
// Every pass holds per frame in flight at most 2 + 2 + 2 x 16 sets.
constexpr std::uint32_t EffectSetBudget = 8192;

VkAttachmentDescription attachment(VkFormat format, VkSampleCountFlagBits samples, VkAttachmentLoadOp load,
                                   VkAttachmentStoreOp store, VkImageLayout initial, VkImageLayout final) {
    VkAttachmentDescription a{};
    a.format = format;
    a.samples = samples;
    a.loadOp = load;
    a.storeOp = store;
    // The callers below pass colour formats only, which have no stencil part; the depth/stencil
    // descriptions come from stencilAttachment instead.
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a.initialLayout = initial;
    a.finalLayout = final;
    return a;
}

// One subpass: colour 0, then an optional resolve and an optional depth/stencil attachment.
VkRenderPass createPass(VkDevice device, const std::vector<VkAttachmentDescription>& attachments, bool resolve,
                        bool depth, bool effect) {
    const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference resolveRef{1, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    // The depth attachment comes last: index 2 behind colour and resolve, index 1 when there is no
    // resolve. The attachment lists passed in and the view lists given to createFramebuffer must
    // keep this same order.
    const VkAttachmentReference depthRef{resolve ? 2u : 1u, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour;
    subpass.pResolveAttachments = resolve ? &resolveRef : nullptr;
    subpass.pDepthStencilAttachment = depth ? &depthRef : nullptr;
    VkSubpassDependency dependencies[2] = {};
    VkSubpassDependency& dependency = dependencies[0];
    dependency.srcSubpass = VK_SUBPASS_EXTERNAL;
    dependency.dstSubpass = 0;
    if (effect) {
        dependency.srcStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependency.srcAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        // The pass reads what the pass before it wrote, and overwrites what an earlier one read.
        dependency.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        dependency.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    } else {
        // Both targets share one depth image, so the depth writes of an earlier pass must end
        // before this pass clears or tests it. The fragment stage on the source side does the same
        // for an earlier pass that still samples the colour target about to be overwritten.
        const VkPipelineStageFlags stages = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                            VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                            VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
        dependency.srcStageMask = stages | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
        dependency.srcAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                   VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        dependency.dstStageMask = stages;
        dependency.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
                                   VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                                   VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    }
    // What the pass wrote (and its final layout transition) comes before the fragment shaders
    // of later passes that sample it.
    VkSubpassDependency& after = dependencies[1];
    after.srcSubpass = 0;
    after.dstSubpass = VK_SUBPASS_EXTERNAL;
    after.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    after.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    // Besides sampling, a later pass may load or overwrite the same attachments, so its colour
    // output and its early depth tests wait as well.
    after.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                         VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT;
    after.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT |
                          VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = static_cast<std::uint32_t>(attachments.size());
    info.pAttachments = attachments.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    info.dependencyCount = 2;
    info.pDependencies = dependencies;
    VkRenderPass pass = VK_NULL_HANDLE;
    // Vulkan reads the create info during the call, so the pointers to locals and to the caller's
    // temporary vector need not live any longer.
    if (vkCreateRenderPass(device, &info, nullptr, &pass) != VK_SUCCESS) return VK_NULL_HANDLE;
    return pass;
}

// Logs and returns false, so that a creation step can report and leave in one statement. It
// releases nothing: objects made before the failure stay in the members until prepareResources
// calls releaseSharedResources.
bool fail(const char* line) {
    std::cerr << line << std::endl;
    return false;
}

}  // namespace

// Two triangles that share the diagonal from corner 0 to corner 2 and span -1 to 1 on both axes.
// Each texture coordinate is (position + 1) / 2, so x = -1 samples at 0 and x = 1 at 1, and one
// draw maps the whole source onto the whole viewport.
void renderer_detail::fillFullScreenQuad(vkr::Model& quad) {
    const glm::vec4 white(1.0f);
    quad.vertices = {{glm::vec3(-1.0f, -1.0f, 0.0f), white, glm::vec2(0.0f, 0.0f)},
                     {glm::vec3(1.0f, -1.0f, 0.0f), white, glm::vec2(1.0f, 0.0f)},
                     {glm::vec3(1.0f, 1.0f, 0.0f), white, glm::vec2(1.0f, 1.0f)},
                     {glm::vec3(-1.0f, 1.0f, 0.0f), white, glm::vec2(0.0f, 1.0f)}};
    quad.indices = {0, 1, 2, 2, 3, 0};
}

GpuPostFxBackend::~GpuPostFxBackend() {
    // The renderer shuts the back end down before its device goes; this only covers a back
    // end dropped while its objects still exist.
    cleanupSharedResources();
}

// The particle back end's pipelines for the scene pass go with the pass.
void GpuPostFxBackend::releaseSharedResources(VulkanRenderer& renderer) {
    // Must come first: the cleanup below destroys the scene render pass and clears the device.
    // Nothing in this method waits for the GPU, so objects that submitted work may still use need
    // a successful waitForGpu before the call.
    if (renderer.particleBackend) renderer.particleBackend->destroySceneGraphicsPipelines();
    cleanupSharedResources();
    sceneParticlesRefused = false;  // a new scene render pass may be given them
}

// Waits until the GPU has finished the last submission known to the frame back end. It uses the
// renderer's current device and not the member, which may be unset or belong to a replaced device.
// Without a device there is nothing to wait for, which counts as success; a timeout or an error
// gives false, and then the caller must keep its objects.
bool GpuPostFxBackend::waitForGpu(VulkanRenderer& renderer) {
    const VkDevice wanted = renderer.windowBackend->device;
    if (wanted == VK_NULL_HANDLE) return true;
    return renderer.frameBackend->wait(wanted, renderer.frameBackend->lastSubmittedValue, GpuWaitNs) == VK_SUCCESS;
}

// Brings the objects in line with what the frame needs, in a fixed order: release what is unwanted
// or stale, create the shared objects, then the targets, then the passes, each of which depends on
// the step before. An early return leaves the flags of the unfinished steps set, so the next call
// tries again.
void GpuPostFxBackend::prepareResources(VulkanRenderer& renderer, bool scaled) {
    dirtyUniformPasses.clear();
    const bool active = hasActivePass();
    // Objects of another device (a rebuilt device stack) are never touched again.
    if (device != VK_NULL_HANDLE && device != renderer.windowBackend->device) sharedResourcesDirty = true;
    // With no active pass and no scaling, everything is given back.
    if (!active && !scaled) {
        if (sharedInitialized) {
            if (!waitForGpu(renderer)) return;
            releaseSharedResources(renderer);
        }
        // Clearing the flags loses nothing: if a pass becomes active later, the shared objects are
        // created because sharedInitialized is false, and prepareRecording sees that the targets
        // have no image and creates them.
        renderTargetsDirty = sharedResourcesDirty = pipelinesDirty = false;
        return;
    }
    if (sharedResourcesDirty && sharedInitialized) {
        if (!waitForGpu(renderer)) return;
        releaseSharedResources(renderer);
    }
    // A failure can leave some objects created. Releasing them here puts the members back to null,
    // so the next call starts from nothing and does not overwrite live handles.
    if (!sharedInitialized && !initializeSharedResources(renderer, active)) {
        releaseSharedResources(renderer);
        return;
    }
    sharedResourcesDirty = false;
    if (renderTargetsDirty || pipelinesDirty) {
        // The targets come before the passes, whose descriptor sets point at the targets' views.
        // When the size is unchanged this returns true at once, so a change of pipelines alone
        // does not allocate images again.
        if (!ensureRenderTargets(renderer)) return;
        renderTargetsDirty = false;
        rebuildPasses(renderer);
    }
    collectPassReads(renderer);
}

// Last check before a frame is recorded: true only when the shared objects belong to the current
// device, the targets have the render size and there is something to use them for. It never
// creates the shared objects; that is left to prepareResources.
bool GpuPostFxBackend::prepareRecording(VulkanRenderer& renderer, bool scaled) {
    const bool active = hasActivePass();
    if (!active && !scaled) return false;
    if (!sharedInitialized || device != renderer.windowBackend->device) return false;
    // Extent changes reach the targets here at the latest; a pass set built on the replaced
    // targets would sample destroyed views, so the passes are rebuilt with them.
    const VkExtent2D extent = renderer.get_render_extent();
    if (extent.width != targetExtent.width || extent.height != targetExtent.height ||
        targets[0].colour.image == VK_NULL_HANDLE) {
        if (!ensureRenderTargets(renderer)) return false;
        rebuildPasses(renderer);
    }
    // Scaled presentation needs only the targets, so it goes ahead even with no pass built.
    // Without scaling, an empty passGpu means that there is no effect to run.
    if (scaled) return true;
    return !passGpu.empty();
}

// Drops the targets and, through cleanupRenderTargets, the passes built on them. The flag makes
// the next prepareResources rebuild both while something still needs them. There is no wait here,
// so no submitted work may be using the targets.
void GpuPostFxBackend::releaseRenderTargets() {
    cleanupRenderTargets();
    renderTargetsDirty = true;
}

// Needs the device to be alive still and the GPU to be done with these objects, because it does
// not wait. Afterwards the device member is null, so the cleanup in the destructor returns at
// once.
void GpuPostFxBackend::shutdown(VulkanRenderer& renderer) {
    releaseSharedResources(renderer);
    uiBoundary = UnsetBoundary;
    forceRebuild();
}

// Creates everything that does not depend on the target size. The order follows the dependencies:
// formats, render passes, set layout, pipeline layout, pools and sets, and last the pipelines. It
// may return false at any step with earlier objects still held, and sharedInitialized is set only
// at the very end.
bool GpuPostFxBackend::initializeSharedResources(VulkanRenderer& renderer, bool active) {
    if (sharedInitialized) return true;
    const SwapchainGeneration& generation = renderer.windowBackend->current;
    // Stored before anything is created, since the cleanup methods destroy nothing while this
    // member is null.
    device = renderer.windowBackend->device;
    if (device == VK_NULL_HANDLE || generation.pipelineLayout == VK_NULL_HANDLE ||
        renderer.defaultDescriptorSetLayout == VK_NULL_HANDLE)
        return false;
    samples = generation.sampleCount;
    depthFormat = generation.depthStencilFormat;
    // Kept at one or more, even if the frame back end reports no frames.
    frameSlots = std::max<std::size_t>(1, renderer.frameBackend->frameCount());
    // The format chosen here is built into the render passes, pipelines and images. Later calls
    // return early, so a change of `active` has no effect on it until the shared objects are
    // released and created again.
    if (active) {
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(renderer.windowBackend->physicalDevice, VK_FORMAT_R16G16B16A16_SFLOAT,
                                            &properties);
        // The scene pipelines blend into the target and the passes sample it afterwards, so all
        // three features are required together. A format that can be sampled and rendered to but
        // not blended, for instance, falls back to the swapchain's.
        const VkFormatFeatureFlags needed = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                            VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
        if ((properties.optimalTilingFeatures & needed) == needed) {
            targetFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
            Debug::stream(Debug::Vulkan) << "[postfx] Using R16G16B16A16_SFLOAT for HDR render targets" << std::endl;
        } else {
            targetFormat = generation.colourFormat;
            Debug::stream(Debug::Vulkan) << "[postfx] R16G16B16A16_SFLOAT unavailable, falling back to swapchain format"
                                         << std::endl;
        }
    } else {
        targetFormat = generation.colourFormat;
        Debug::stream(Debug::Vulkan) << "[render] Using swapchain format for scaled presentation target" << std::endl;
    }

    // The old contents are discarded (undefined layout, no load), so an effect has to cover the
    // whole target: pixels it leaves out are undefined. The final layout lets the next pass sample
    // the result without a separate barrier.
    effectRenderPass = createPass(device,
                                  {attachment(targetFormat, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                              VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_UNDEFINED,
                                              VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL)},
                                  false, false, true);
    if (effectRenderPass == VK_NULL_HANDLE) return fail("[postfx] Failed to create effect render pass");
    const bool multisampled = samples != VK_SAMPLE_COUNT_1_BIT;
    if (multisampled) {
        // The samples are cleared, resolved into attachment 1 at the end of the subpass and then
        // dropped; only the resolved image is stored and left ready for sampling.
        sceneRenderPass = createPass(
            device,
            {attachment(targetFormat, samples, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                        VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL),
             attachment(targetFormat, VK_SAMPLE_COUNT_1_BIT, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                        VK_ATTACHMENT_STORE_OP_STORE, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL),
             stencilAttachment(depthFormat, samples)},
            true, true, false);
    } else {
        // With one sample per pixel the target itself is the colour attachment, so this pass has
        // to store it.
        sceneRenderPass = createPass(
            device,
            {attachment(targetFormat, samples, VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
                        VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL),
             stencilAttachment(depthFormat, samples)},
            false, true, false);
    }
    if (sceneRenderPass == VK_NULL_HANDLE) return fail("[postfx] Failed to create scene render pass");
    // Draws on top of a finished image, so it loads the colour and does not clear it. It expects
    // the target in the colour attachment layout, while the scene and effect passes leave it in
    // the shader read layout: a transition has to come before it. With multisampling the handle
    // stays null, as the samples were not stored and cannot be loaded.
    if (!multisampled) {
        uiOverlayRenderPass = createPass(
            device,
            {attachment(targetFormat, samples, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
                        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL),
             stencilAttachment(depthFormat, samples)},
            false, true, false);
        if (uiOverlayRenderPass == VK_NULL_HANDLE) return fail("[postfx] Failed to create UI overlay render pass");
    }

    VkSamplerCreateInfo sampler{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    sampler.magFilter = sampler.minFilter = VK_FILTER_LINEAR;
    sampler.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    // Clamping keeps the linear filter from mixing in the opposite edge at the border of a target,
    // which repeating would do.
    sampler.addressModeU = sampler.addressModeV = sampler.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sampler.maxLod = 1.0f;
    if (vkCreateSampler(device, &sampler, nullptr, &targetSampler) != VK_SUCCESS) {
        targetSampler = VK_NULL_HANDLE;
        return fail("[postfx] Failed to create RT sampler");
    }

    // One layout serves all effects: two images and one uniform buffer, visible to the fragment
    // stage only. The pool sizes below count descriptors by this list, so a binding added here
    // needs room there too.
    const VkDescriptorSetLayoutBinding bindings[3] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
        {2, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
    };
    VkDescriptorSetLayoutCreateInfo layout{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    layout.bindingCount = 3;
    layout.pBindings = bindings;
    if (vkCreateDescriptorSetLayout(device, &layout, nullptr, &effectSetLayout) != VK_SUCCESS) {
        effectSetLayout = VK_NULL_HANDLE;
        return fail("[postfx] Failed to create effect descriptor set layout");
    }
    // 32 bytes, room for eight floats, well within the 128 that Vulkan guarantees. The range names
    // both stages, so each vkCmdPushConstants call that uses this layout must name both as well.
    const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 32};
    VkPipelineLayoutCreateInfo pipelineLayout{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    pipelineLayout.setLayoutCount = 1;
    pipelineLayout.pSetLayouts = &effectSetLayout;
    pipelineLayout.pushConstantRangeCount = 1;
    pipelineLayout.pPushConstantRanges = &push;
    if (vkCreatePipelineLayout(device, &pipelineLayout, nullptr, &effectPipelineLayout) != VK_SUCCESS) {
        effectPipelineLayout = VK_NULL_HANDLE;
        return fail("[postfx] Failed to create effect pipeline layout");
    }
    // Each set takes two image descriptors and one buffer, so 8192 sets need 16384 and 8192. In
    // these proportions the pool cannot run out of descriptors before it runs out of sets.
    const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2 * EffectSetBudget},
                                           {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, EffectSetBudget}};
    VkDescriptorPoolCreateInfo pool{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Lets single sets go back to the pool, so one pass can give up its sets while the others keep
    // theirs.
    pool.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
    pool.maxSets = EffectSetBudget;
    pool.poolSizeCount = 2;
    pool.pPoolSizes = sizes;
    if (vkCreateDescriptorPool(device, &pool, nullptr, &effectDescriptorPool) != VK_SUCCESS) {
        effectDescriptorPool = VK_NULL_HANDLE;
        return fail("[postfx] Failed to create effect descriptor pool");
    }
    // The composite sets are bound at set 0 of the renderer's pipeline layout: they come from
    // a pool of their own with the renderer's texture set layout.
    const VkDescriptorPoolSize compositeSize{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 2};
    // The create info is used a second time, so each field that differs is set again. Without the
    // free flag these two sets live until the pool is destroyed.
    pool.flags = 0;
    pool.maxSets = 2;
    pool.poolSizeCount = 1;
    pool.pPoolSizes = &compositeSize;
    if (vkCreateDescriptorPool(device, &pool, nullptr, &compositePool) != VK_SUCCESS) {
        compositePool = VK_NULL_HANDLE;
        return fail("[postfx] Failed to create effect descriptor pool");
    }
    // The sets are allocated once and hold no image yet. ensureRenderTargets writes the view into
    // them whenever it creates the targets, so a resize needs no new allocation.
    for (std::size_t t = 0; t < 2; ++t) {
        VkDescriptorSetAllocateInfo allocate{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        allocate.descriptorPool = compositePool;
        allocate.descriptorSetCount = 1;
        allocate.pSetLayouts = &renderer.defaultDescriptorSetLayout;
        if (vkAllocateDescriptorSets(device, &allocate, &targets[t].compositeSet) != VK_SUCCESS) {
            targets[t].compositeSet = VK_NULL_HANDLE;
            std::cerr << "[postfx] Failed to allocate main desc set for RT " << t << std::endl;
            return false;
        }
    }
    renderer_detail::fillFullScreenQuad(quadModel);
    // Comes last because it needs the scene render pass and the sample count set above.
    if (!createScenePipelines(renderer)) return false;
    sharedInitialized = true;
    return true;
}

// Builds the scene pass's own set of the basic pipelines. A Vulkan pipeline works only with render
// passes compatible in format and sample count, and the target format can differ from the
// swapchain's. The result is all three pipelines or none.
bool GpuPostFxBackend::createScenePipelines(VulkanRenderer& renderer) {
    const SwapchainGeneration& generation = renderer.windowBackend->current;
    if (device == VK_NULL_HANDLE || generation.pipelineLayout == VK_NULL_HANDLE || sceneRenderPass == VK_NULL_HANDLE)
        return false;
    // Also sets the three handles to null, which the check at the end relies on: a handle left
    // from an earlier call would look like success.
    cleanupScenePipelines();
    if (renderer.assets != nullptr)
        sceneShaderPool = std::make_unique<vk::ShaderPool>(*renderer.assets, device, sceneRenderPass,
                                                           generation.pipelineLayout, samples);
    // The array has three slots, so BuiltInShaderFiles::Count must not exceed three. Starting from
    // null lets destroyModules run after a partial load.
    VkShaderModule modules[3] = {};
    const auto destroyModules = [&] {
        for (VkShaderModule& module : modules)
            if (module != VK_NULL_HANDLE) vkDestroyShaderModule(device, module, nullptr);
    };
    for (std::size_t i = 0; i < BuiltInShaderFiles::Count; ++i) {
        modules[i] = renderer.builtInShaderFiles().createModule(device, static_cast<BuiltInShaderFiles::Shader>(i));
        if (modules[i] == VK_NULL_HANDLE) {
            destroyModules();
            return false;
        }
    }
    PipelineDescription description;
    description.vertex = modules[0];
    description.fragment = modules[1];
    description.layout = generation.pipelineLayout;
    description.renderPass = sceneRenderPass;
    description.samples = samples;
    description.extent = generation.extent;
    description.blend = blendAttachmentFor(vkr::BlendMode::PremultipliedAlpha);
    description.stencil = stencilInsideMask();
    scenePipeline = createGraphicsPipeline(device, description);
    // The two mask pipelines reuse the description. With a colour write mask of 0 they change no
    // pixel colour, only the stencil, where the value acts as the mask depth: an increment takes 1
    // to 2 for a nested mask, and the decrement takes it back to 1. Clamping holds the value at
    // 255 or 0, where wrapping would jump to the other end.
    description.fragment = modules[2];
    description.blend = blendAttachmentFor(vkr::BlendMode::Opaque);
    description.blend.colorWriteMask = 0;
    description.stencil.writeMask = 0xFF;
    description.stencil.passOp = VK_STENCIL_OP_INCREMENT_AND_CLAMP;
    // Each pipeline is tried only if the one before it succeeded, so testing the last handle is
    // enough to know that all three exist.
    if (scenePipeline != VK_NULL_HANDLE) sceneMaskIncrementPipeline = createGraphicsPipeline(device, description);
    description.stencil.passOp = VK_STENCIL_OP_DECREMENT_AND_CLAMP;
    if (sceneMaskIncrementPipeline != VK_NULL_HANDLE)
        sceneMaskDecrementPipeline = createGraphicsPipeline(device, description);
    // Modules are needed only while pipelines are being created, so they go on success and on
    // failure alike.
    destroyModules();
    if (sceneMaskDecrementPipeline == VK_NULL_HANDLE) {
        cleanupScenePipelines();
        return false;
    }
    return true;
}

// Can be called repeatedly, and is, before each creation and on teardown: destroyed handles become
// null and are skipped the next time. The shader pool was built for the scene render pass and the
// device, so it has to go before either of them.
void GpuPostFxBackend::cleanupScenePipelines() {
    sceneShaderPool.reset();
    customPipelineVariants.clear();
    if (device == VK_NULL_HANDLE) return;
    for (VkPipeline* pipeline : {&scenePipeline, &sceneMaskIncrementPipeline, &sceneMaskDecrementPipeline}) {
        if (*pipeline != VK_NULL_HANDLE) vkDestroyPipeline(device, *pipeline, nullptr);
        *pipeline = VK_NULL_HANDLE;
    }
}

// Destroys whatever exists, including the remains of a failed initialization, since each handle is
// tested first. Users go before what they use: pass records and targets first, then pools, layouts
// and sampler, and the render passes last. The GPU must be done with all of it.
void GpuPostFxBackend::cleanupSharedResources() {
    if (device == VK_NULL_HANDLE) {
        sharedInitialized = false;
        return;
    }
    for (PassGpu& record : passGpu) cleanupPassGpu(record);
    passGpu.clear();
    cleanupScenePipelines();
    cleanupRenderTargets();
    if (effectDescriptorPool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, effectDescriptorPool, nullptr);
    if (compositePool != VK_NULL_HANDLE) vkDestroyDescriptorPool(device, compositePool, nullptr);
    effectDescriptorPool = compositePool = VK_NULL_HANDLE;
    // Destroying the pool has already freed these sets; only the stale handles are left to clear.
    for (Target& target : targets) target.compositeSet = VK_NULL_HANDLE;
    if (effectPipelineLayout != VK_NULL_HANDLE) vkDestroyPipelineLayout(device, effectPipelineLayout, nullptr);
    if (effectSetLayout != VK_NULL_HANDLE) vkDestroyDescriptorSetLayout(device, effectSetLayout, nullptr);
    if (targetSampler != VK_NULL_HANDLE) vkDestroySampler(device, targetSampler, nullptr);
    effectPipelineLayout = VK_NULL_HANDLE;
    effectSetLayout = VK_NULL_HANDLE;
    targetSampler = VK_NULL_HANDLE;
    for (VkRenderPass* pass : {&sceneRenderPass, &uiOverlayRenderPass, &effectRenderPass}) {
        if (*pass != VK_NULL_HANDLE) vkDestroyRenderPass(device, *pass, nullptr);
        *pass = VK_NULL_HANDLE;
    }
    sharedInitialized = false;
    // Must stay the last step, because destroyImage, cleanupScenePipelines and
    // cleanupRenderTargets skip their destroy calls when the device is null. From here on a
    // repeated cleanup does nothing.
    device = VK_NULL_HANDLE;
}

// Creates an image, its device-local memory and its view. On failure `out` keeps the parts made so
// far, and the caller has to pass it to destroyImage; a handle whose creation failed is set to
// null, so that it is not destroyed by mistake.
bool GpuPostFxBackend::createImage(VulkanRenderer& renderer, std::uint32_t width, std::uint32_t height,
                                   VkImageUsageFlags usage, VkFormat format, VkSampleCountFlagBits count,
                                   VkImageAspectFlags aspect, Image& out) {
    const VkImageCreateInfo info = image2DCreateInfo(format, width, height, 1, count, usage);
    if (vkCreateImage(device, &info, nullptr, &out.image) != VK_SUCCESS) {
        out.image = VK_NULL_HANDLE;
        return false;
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device, out.image, &requirements);
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate.allocationSize = requirements.size;
    // An exception from the memory type search becomes an ordinary false, so that callers have a
    // single failure path.
    try {
        allocate.memoryTypeIndex =
            renderer.find_memory_type(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    } catch (const std::exception&) {
        return false;
    }
    if (vkAllocateMemory(device, &allocate, nullptr, &out.memory) != VK_SUCCESS) {
        out.memory = VK_NULL_HANDLE;
        return false;
    }
    // The memory has to be bound before the view is created, which Vulkan requires.
    if (vkBindImageMemory(device, out.image, out.memory, 0) != VK_SUCCESS) return false;
    const VkImageViewCreateInfo view = image2DViewCreateInfo(out.image, format, aspect, 1);
    if (vkCreateImageView(device, &view, nullptr, &out.view) != VK_SUCCESS) {
        out.view = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Takes things down in the reverse order of creation, the memory after the image bound to it. Null
// parts are skipped and the record is reset, so half-built images and repeated calls are both
// fine.
void GpuPostFxBackend::destroyImage(Image& image) {
    if (device == VK_NULL_HANDLE) return;
    if (image.framebuffer != VK_NULL_HANDLE) vkDestroyFramebuffer(device, image.framebuffer, nullptr);
    if (image.view != VK_NULL_HANDLE) vkDestroyImageView(device, image.view, nullptr);
    if (image.image != VK_NULL_HANDLE) vkDestroyImage(device, image.image, nullptr);
    if (image.memory != VK_NULL_HANDLE) vkFreeMemory(device, image.memory, nullptr);
    image = Image{};
}

// The views must be in the order of the pass's attachments and at least as large as the extent.
// The framebuffer refers to the views without keeping them alive, so it has to be replaced
// whenever they are. Returns null on failure.
VkFramebuffer GpuPostFxBackend::createFramebuffer(VkRenderPass pass, const std::vector<VkImageView>& views,
                                                  VkExtent2D extent) {
    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    info.renderPass = pass;
    info.attachmentCount = static_cast<std::uint32_t>(views.size());
    info.pAttachments = views.data();
    info.width = extent.width;
    info.height = extent.height;
    info.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    if (vkCreateFramebuffer(device, &info, nullptr, &framebuffer) != VK_SUCCESS) return VK_NULL_HANDLE;
    return framebuffer;
}

// Points one binding of a set at a view. The layout named here is the one in which the scene and
// effect passes leave a target. A set must not be rewritten while submitted work uses it, which is
// why ensureRenderTargets waits for the GPU first.
void GpuPostFxBackend::writeImage(VkDescriptorSet set, std::uint32_t binding, VkImageView view) {
    const VkDescriptorImageInfo image{targetSampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

// Makes the targets match the render extent. True means that they are complete and of the right
// size. A replacement also drops the passes built on the old targets, so the callers run
// rebuildPasses afterwards.
bool GpuPostFxBackend::ensureRenderTargets(VulkanRenderer& renderer) {
    const VkExtent2D extent = renderer.get_render_extent();
    // Vulkan has no images of zero width or height, so an empty render area yields no targets and
    // leaves any existing ones alone.
    if (extent.width < 1 || extent.height < 1 || !sharedInitialized) return false;
    if (extent.width == targetExtent.width && extent.height == targetExtent.height &&
        targets[0].colour.image != VK_NULL_HANDLE)
        return true;
    const VkExtent2D swap = renderer.windowBackend->current.extent;
    Debug::stream(Debug::Vulkan) << "[render] Allocating scene target " << extent.width << "x" << extent.height
                                 << " for surface " << swap.width << "x" << swap.height << std::endl;
    // Frames already submitted may still use the old targets, so the wait comes before the
    // cleanup. If it fails, the old targets stay whole and keep their old extent, and the next
    // call sees the mismatch again.
    if (!waitForGpu(renderer)) return false;
    cleanupRenderTargets();
    const auto failed = [&] {
        cleanupRenderTargets();
        return false;
    };
    const bool multisampled = samples != VK_SAMPLE_COUNT_1_BIT;
    // One multisampled colour image serves both targets, because its samples are resolved within
    // the pass and never stored. That is also what allows the transient usage, with which some
    // GPUs can avoid backing the image with real memory.
    if (multisampled &&
        !createImage(renderer, extent.width, extent.height,
                     VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT, targetFormat, samples,
                     VK_IMAGE_ASPECT_COLOR_BIT, msaaColour))
        return failed();
    if (!createImage(renderer, extent.width, extent.height, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, depthFormat,
                     samples, stencilAspects(depthFormat), depthStencil))
        return failed();
    // Each target gets two framebuffers over the same colour image, one for the effect pass and
    // one for the scene pass, so either target can receive the scene or the output of an effect.
    for (Target& target : targets) {
        if (!createImage(renderer, extent.width, extent.height,
                         VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                         targetFormat, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_ASPECT_COLOR_BIT, target.colour))
            return failed();
        target.colour.framebuffer = createFramebuffer(effectRenderPass, {target.colour.view}, extent);
        // The view order repeats the attachment order of the scene pass: samples, resolve target,
        // depth with multisampling; target, depth without it.
        target.sceneFramebuffer =
            multisampled
                ? createFramebuffer(sceneRenderPass, {msaaColour.view, target.colour.view, depthStencil.view}, extent)
                : createFramebuffer(sceneRenderPass, {target.colour.view, depthStencil.view}, extent);
        if (target.colour.framebuffer == VK_NULL_HANDLE || target.sceneFramebuffer == VK_NULL_HANDLE) return failed();
        writeImage(target.compositeSet, 0, target.colour.view);
    }
    // Recorded only once everything exists. A failure on the way goes through
    // cleanupRenderTargets, which leaves an extent of 0 x 0.
    targetExtent = extent;
    return true;
}

void GpuPostFxBackend::cleanupRenderTargets() {
    if (device == VK_NULL_HANDLE) return;
    // Pass sets point at the targets' views: they go with them, and the next preparation
    // builds them again on the new targets.
    for (PassGpu& record : passGpu) cleanupPassGpu(record);
    passGpu.clear();
    destroyImage(msaaColour);
    destroyImage(depthStencil);
    for (Target& target : targets) {
        if (target.sceneFramebuffer != VK_NULL_HANDLE) vkDestroyFramebuffer(device, target.sceneFramebuffer, nullptr);
        target.sceneFramebuffer = VK_NULL_HANDLE;
        destroyImage(target.colour);
    }
    // No usable render extent equals 0 x 0, so the next ensureRenderTargets cannot mistake the
    // missing targets for current ones.
    targetExtent = {0, 0};
}

}  // namespace Orvek
