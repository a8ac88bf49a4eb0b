// Recording a frame through the post-processing path: the scene pass into target 0, the
// scene-only passes, the interface drawn over their result, the remaining passes, and the
// composite of the current target into the swapchain image.
#include <cmath>
#include <iostream>

#include "renderer/GpuPostFxBackend.hpp"
#include "renderer/ShaderPool.hpp"
#include "renderer/VulkanMemory.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {

// Draws the queued models into an offscreen target, passes the picture back and forth between two
// colour targets, one effect at a time, and stretches the last result over the swapchain image.
// recordFrame drives it all in one command buffer, so the order of its calls is the order of the
// layers. groupPasses sorts the effects, recordScene draws a range of the queue, and
// recordEffectPasses returns the index of the target now holding the newest picture. That index
// must be carried into the following step, or an outdated picture is used. Pipelines made for the
// window are swapped for scene-pass counterparts by sceneVariant.
float srgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

// Orders the depth/stencil writes of one pass before the next pass that clears them, and
// colour written so far before the fragment shaders that sample it.
void passBarrier(VkCommandBuffer cmd) {
    // A global memory barrier changes no image layout. Images must already be in the layout the
    // next step expects, or be moved by a render pass or an image barrier.
    VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
    barrier.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT |
                            VK_ACCESS_SHADER_READ_BIT;
    // Depth and stencil can be accessed both before and after the fragment shader runs, so both
    // test stages are named on each side.
    const VkPipelineStageFlags tests = VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    vkCmdPipelineBarrier(cmd, tests | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                         tests | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
}

// Push constants for one effect draw. The member order is the layout the shaders read, and
// recordEffectDraw fills it by position, so members cannot be reordered here alone. The sizes are
// those of the image being sampled, not of the one being written.
struct EffectPush {
    float width;
    float height;
    float inverseWidth;
    float inverseHeight;
    float time;
    float stage;
    float sampleScale;
    float fast;
};
static_assert(sizeof(EffectPush) == 32);

// A bloom pass uses one pipeline for all its steps, and this value tells the shader which step is
// running. StagePass serves both an ordinary effect and bloom's first draw out of the full-size
// target.
constexpr float StagePass = 0.0f;
constexpr float StageDown = 1.0f;
constexpr float StageUp = 2.0f;
constexpr float StageComposite = 3.0f;

}  // namespace

// The indices returned are valid in both config.passes and passGpu, because the loop stops at the
// shorter list. Order is kept within a group but not between them: with passes 0 and 2 for the
// scene and 1 for the interface too, the run order is 0, 2, 1.
renderer_detail::PostFxPassGroups GpuPostFxBackend::groupPasses() const {
    renderer_detail::PostFxPassGroups groups;
    // A switched-off chain still records frames for scaled presentation, without passes.
    if (!config.enabled) return groups;
    for (std::size_t i = 0; i < config.passes.size() && i < passGpu.size(); ++i) {
        if (!config.passes[i].enabled || passGpu[i].pipeline == VK_NULL_HANDLE) continue;
        (config.passes[i].appliesToUi ? groups.afterUi : groups.sceneOnly).push_back(i);
    }
    return groups;
}

// A pipeline may only be used in a render pass compatible with the one it was built for, so a
// custom window pipeline needs a twin for the scene pass. Whatever goes wrong, the caller gets
// scenePipeline and the model is drawn with the default look.
VkPipeline GpuPostFxBackend::sceneVariant(VulkanRenderer& renderer, VkPipeline pipeline) {
    // One flag serves both messages below: after either has been printed, neither appears again.
    static bool warned = false;
    if (pipeline == renderer.windowBackend->current.defaultPipeline) return scenePipeline;
    if (const auto found = customPipelineVariants.find(pipeline); found != customPipelineVariants.end())
        return found->second;
    vk::ShaderPool* pool = renderer.getShaderPool();
    if (pool == nullptr || !sceneShaderPool) return scenePipeline;
    std::string vert;
    std::string frag;
    vkr::BlendMode mode{};
    if (!pool->getInfoForPipeline(pipeline, vert, frag, mode)) {
        if (!warned)
            std::cerr << "[postfx] Could not resolve shader paths for custom pipeline in postfx scene pass; using "
                         "default pipeline"
                      << std::endl;
        warned = true;
        return scenePipeline;
    }
    try {
        const VkPipeline variant = sceneShaderPool->load(vert, frag, mode).pipeline;
        // The fallback is not cached, so the next lookup asks the pool again and picks up the
        // variant once it is ready.
        if (variant == VK_NULL_HANDLE) return scenePipeline;  // its files are still being read
        customPipelineVariants.emplace(pipeline, variant);
        return variant;
    } catch (const std::exception&) {
        if (!warned)
            std::cerr << "[postfx] Failed to build postfx-scene variant for custom shader pipeline; using default "
                         "pipeline"
                      << std::endl;
        warned = true;
        return scenePipeline;
    }
}

bool GpuPostFxBackend::sceneParticlesReady(VulkanRenderer& renderer, VkRenderPass pass) {
    // The particle back end's pipelines belong to the window's render pass: the scene
    // target's pass needs its own (made once, on the first frame that draws it). A refusal
    // would come again on every frame, so it is remembered until the pass is rebuilt.
    if (!renderer.particleBackend || sceneParticlesRefused) return false;
    if (renderer.particleBackend->createSceneGraphicsPipelines(pass, samples)) return true;
    sceneParticlesRefused = true;
    std::cerr << "[particles] Failed to create post-FX particle pipelines" << std::endl;
    return false;
}

// Draws the half-open range [first, end) of the queue. The scene and the interface both come
// through here with the same pipelines, so the two render passes must stay compatible with each
// other.
void GpuPostFxBackend::recordScene(VulkanRenderer& renderer, VkCommandBuffer cmd, VkRenderPass pass,
                                   VkFramebuffer framebuffer, std::size_t first, std::size_t end, bool particles) {
    const glm::vec4& c = renderer.clearColor;
    VkClearValue clears[3]{};
    // The colour channels are converted from sRGB to linear, so 0.5 becomes about 0.214. Alpha is
    // passed on unchanged.
    clears[0].color = {{srgbToLinear(c.r), srgbToLinear(c.g), srgbToLinear(c.b), c.a}};
    const bool multisampled = samples != VK_SAMPLE_COUNT_1_BIT;
    // Clear values are matched to attachments by index: depth/stencil is attachment 1 when
    // single-sampled and 2 when multisampled.
    clears[multisampled ? 2 : 1].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    begin.renderPass = pass;
    begin.framebuffer = framebuffer;
    begin.renderArea = {{0, 0}, targetExtent};
    begin.clearValueCount = multisampled ? 3 : 2;
    begin.pClearValues = clears;
    // When particles are not ready the other draws are still recorded. With `particles` false,
    // their pipelines are not even requested.
    const bool particlesDrawn = particles && sceneParticlesReady(renderer, pass);
    vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
    VulkanRenderer::DrawPass draws;
    draws.first = first;
    draws.end = end;
    draws.worldParticles = particlesDrawn;
    draws.sceneParticlePipelines = true;
    draws.standard = scenePipeline;
    draws.maskIncrement = sceneMaskIncrementPipeline;
    draws.maskDecrement = sceneMaskDecrementPipeline;
    // Built once and kept as a member, so the pointer handed to the draws stays valid. It captures
    // the renderer by reference, which ties this object to the first renderer it records for.
    if (!variantLookup)
        variantLookup = [this, &renderer](VkPipeline pipeline) { return sceneVariant(renderer, pipeline); };
    draws.customPipeline = &variantLookup;
    renderer.recordQueuedDraws(cmd, {{0, 0}, targetExtent}, renderer.getLogicalToNDCTransform(), draws);
    vkCmdEndRenderPass(cmd);
}

// Records one full-screen draw in a render pass of its own, so no other render pass may be open.
// `destination` sets the area written, while `source` only informs the shader; its sides must not
// be zero, as they are divided by.
void GpuPostFxBackend::recordEffectDraw(VulkanRenderer& renderer, VkCommandBuffer cmd, VkPipeline pipeline,
                                        VkDescriptorSet set, VkFramebuffer framebuffer, VkExtent2D destination,
                                        VkExtent2D source, float stage, const PassGpu& record) {
    // No clear values are supplied, so effectRenderPass must not have an attachment that is
    // cleared on load.
    VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    begin.renderPass = effectRenderPass;
    begin.framebuffer = framebuffer;
    begin.renderArea = {{0, 0}, destination};
    vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{0, 0, static_cast<float>(destination.width), static_cast<float>(destination.height), 0, 1};
    const VkRect2D scissor{{0, 0}, destination};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, effectPipelineLayout, 0, 1, &set, 0, nullptr);
    const float w = static_cast<float>(source.width);
    const float h = static_cast<float>(source.height);
    const EffectPush push{w,     h,     1.0f / w, 1.0f / h, renderer.shaderTime, stage, record.sampleScale,
                          record.fastMode ? 1.0f : 0.0f};
    vkCmdPushConstants(cmd, effectPipelineLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                       sizeof push, &push);
    // No vertex buffer is bound: the vertex shader has to derive the three corners from the vertex
    // index.
    vkCmdDraw(cmd, 3, 1, 0, 0);
    vkCmdEndRenderPass(cmd);
}

// With three levels the draws are: target to down 0, down 0 to down 1, down 1 to down 2, then up 1
// and up 0. The result is left in the level images; the caller's composite draw brings it into the
// other target.
void GpuPostFxBackend::recordBloom(VulkanRenderer& renderer, VkCommandBuffer cmd, const PassGpu& record,
                                   const FrameSets& sets, std::size_t target) {
    if (record.levels.empty()) return;
    // The layout stays the same; the barrier is there so that a level's colour writes are finished
    // and visible before the next draw samples them.
    const auto settle = [&](const Image& image) {
        imageBarrier(vkCmdPipelineBarrier, cmd, image.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT,
                        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT);
    };
    const auto size = [](const BloomLevel& level) { return VkExtent2D{level.width, level.height}; };
    for (std::size_t k = 0; k < record.levels.size(); ++k) {
        const BloomLevel& level = record.levels[k];
        // Level 0 reads whichever target is current, so its set is chosen by `target`. Deeper
        // levels read the level above, so their sets depend on k alone.
        if (k == 0)
            recordEffectDraw(renderer, cmd, record.pipeline, sets.prefilter[target], level.down.framebuffer, size(level),
                             targetExtent, StagePass, record);
        else
            recordEffectDraw(renderer, cmd, record.pipeline, sets.down[k], level.down.framebuffer, size(level),
                             size(record.levels[k - 1]), StageDown, record);
        settle(level.down);
    }
    // The test comes before the decrement, so the body runs from the second-smallest level to 0: 1
    // then 0 for three levels, and not at all for one. The early return for an empty list keeps
    // the unsigned subtraction from wrapping.
    for (std::size_t k = record.levels.size() - 1; k-- > 0;) {
        const BloomLevel& level = record.levels[k];
        recordEffectDraw(renderer, cmd, record.pipeline, sets.up[k], level.up.framebuffer, size(level),
                         size(record.levels[k + 1]), StageUp, record);
        settle(level.up);
    }
}

// Each pass that runs flips the current target: starting from 0, two passes end on 0 and three on
// 1. Skipped passes do not flip it, so the returned index still names the newest picture.
std::size_t GpuPostFxBackend::recordEffectPasses(VulkanRenderer& renderer, VkCommandBuffer cmd, std::size_t t,
                                                 const std::vector<std::size_t>& passes) {
    const std::size_t frameIndex = renderer.frameBackend->currentFrame;
    for (const std::size_t p : passes) {
        if (p >= passGpu.size() || passGpu[p].pipeline == VK_NULL_HANDLE || passGpu[p].frames.empty()) continue;
        const PassGpu& record = passGpu[p];
        // Sets and uniforms are picked by frame index, so that updating them for this frame leaves
        // those of another frame in flight alone.
        const std::size_t slot = frameIndex % record.frames.size();
        updateUniforms(p, slot);
        const FrameSets& sets = record.frames[slot];
        float stage = StagePass;
        if (!record.levels.empty()) {
            recordBloom(renderer, cmd, record, sets, t);
            stage = StageComposite;
        }
        // Reading target t and writing the other keeps an image from being sampled while it is
        // drawn to.
        recordEffectDraw(renderer, cmd, record.pipeline, sets.input[t], targets[1 - t].colour.framebuffer, targetExtent,
                         targetExtent, stage, record);
        t = 1 - t;
    }
    return t;
}

bool GpuPostFxBackend::recordFrame(VulkanRenderer& renderer, VkCommandBuffer cmd, std::uint32_t imageIndex) {
    const std::size_t count = renderer.pendingDraws.size();
    const renderer_detail::PostFxPassGroups groups = groupPasses();
    // Without a split the whole queue goes into the scene pass, and the scene-only effects then
    // touch the interface as well. With 10 draws and a boundary of 7, a split draws 0 to 6 before
    // those effects and 7 to 9 after. A boundary equal to the count leaves nothing for the second
    // pass.
    const bool split = !groups.sceneOnly.empty() && uiBoundary != UnsetBoundary && uiBoundary <= count &&
                       samples == VK_SAMPLE_COUNT_1_BIT && uiOverlayRenderPass != VK_NULL_HANDLE;
    const std::size_t sceneEnd = split ? uiBoundary : count;
    recordScene(renderer, cmd, sceneRenderPass, targets[0].sceneFramebuffer, 0, sceneEnd, true);
    std::size_t t = 0;
    if (!groups.sceneOnly.empty()) t = recordEffectPasses(renderer, cmd, 0, groups.sceneOnly);
    if (split && uiBoundary < count) {
        // The effects leave the target ready for sampling. It must become a colour attachment
        // again, with read access too, because blending the interface reads what is already there.
        imageBarrier(vkCmdPipelineBarrier, cmd, targets[t].colour.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
        passBarrier(cmd);
        // World particles were drawn with the scene, so they are turned off here to avoid drawing
        // them twice.
        recordScene(renderer, cmd, uiOverlayRenderPass, targets[t].sceneFramebuffer, uiBoundary, count, false);
    }
    if (!groups.afterUi.empty()) t = recordEffectPasses(renderer, cmd, t, groups.afterUi);

    // The composite: the current target scaled over the swapchain image.
    passBarrier(cmd);
    const SwapchainGeneration& generation = renderer.windowBackend->current;
    // Cleared transparent: the premultiplied quad then leaves exactly the target's pixels,
    // alpha included, as the direct path would have drawn them.
    VkClearValue clears[3]{};
    clears[0].color = {{0.0f, 0.0f, 0.0f, 0.0f}};
    // This is the window's sample count, which is separate from the offscreen targets' `samples`.
    const bool multisampled = generation.sampleCount != VK_SAMPLE_COUNT_1_BIT;
    clears[multisampled ? 2 : 1].depthStencil = {1.0f, 0};
    VkRenderPassBeginInfo begin{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    begin.renderPass = generation.renderPass;
    begin.framebuffer = generation.framebuffers[imageIndex];
    begin.renderArea = {{0, 0}, generation.extent};
    begin.clearValueCount = multisampled ? 3 : 2;
    begin.pClearValues = clears;
    vkCmdBeginRenderPass(cmd, &begin, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport viewport{0, 0, static_cast<float>(generation.extent.width),
                              static_cast<float>(generation.extent.height), 0, 1};
    const VkRect2D scissor{{0, 0}, generation.extent};
    vkCmdSetViewport(cmd, 0, 1, &viewport);
    vkCmdSetScissor(cmd, 0, 1, &scissor);
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, generation.defaultPipeline);
    // The stencil reference persists across render passes in a command buffer, so one left by the
    // queued draws would carry over. Zero matches the cleared stencil.
    vkCmdSetStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    // The block takes 64 + 3 x 16 = 112 bytes, within the 128 that Vulkan guarantees for push
    // constants. The identity matrix leaves the quad's own coordinates as they are.
    const struct {
        glm::mat4 matrix;
        glm::vec4 time;
        glm::vec4 user0;
        glm::vec4 user1;
    } block{glm::mat4(1.0f), glm::vec4(renderer.shaderTime, 0, 0, 0), glm::vec4(0.0f), glm::vec4(0.0f)};
    vkCmdPushConstants(cmd, generation.pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                       sizeof block, &block);
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, generation.pipelineLayout, 0, 1,
                            &targets[t].compositeSet, 0, nullptr);
    VulkanRenderer::PendingDraw quad;
    quad.model = &quadModel;
    quad.pipeline = generation.defaultPipeline;
    renderer.drawModelToCommandBuffer(cmd, quad);
    // Overlay particles and the presentation overlay are drawn straight into the window's pass,
    // after the quad, so they lie on top and no effect alters them.
    if (renderer.particleBackend)
        renderer.particleBackend->recordDraw(cmd, ParticleChannel::Overlay, renderer.getLogicalToNDCTransform(), false);
    renderer.record_presentation_overlay(cmd);
    vkCmdEndRenderPass(cmd);

    renderer.clearQueuedFrame();  // this backend's boundary with it
    return true;
}

}  // namespace Orvek
