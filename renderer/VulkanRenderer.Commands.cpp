// The draw queue, the recording of a frame's command buffer (the queued draws are recorded
// by one loop for the window and for render to texture), the presentation overlay and the
// scissor stack.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <iostream>

#include "core/Debug.hpp"
#include "renderer/CoordinateTransform.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {
namespace {

// Vulkan takes scissor offsets as signed 32-bit values and requires offset plus extent to stay in
// that range, so far edges are capped here.
constexpr std::int64_t MaxCoordinate = INT32_MAX;

// Standard sRGB decoding of one channel: a straight line near black and a power curve above it. An
// input of 0.5 gives about 0.214.
float srgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

std::int64_t clampCoordinate(std::int64_t value) { return std::clamp<std::int64_t>(value, 0, MaxCoordinate); }

// The part of `clip` inside `bounds`, or the empty rectangle.
VkRect2D intersect(const VkRect2D& clip, const VkRect2D& bounds) {
    // The sums are made in 64 bits because a signed offset plus an unsigned extent can pass the
    // 32-bit range. A clip from 10 to 110 in bounds from 0 to 50 gives 10 to 50, a width of 40.
    const std::int64_t x0 = std::max<std::int64_t>(clip.offset.x, bounds.offset.x);
    const std::int64_t y0 = std::max<std::int64_t>(clip.offset.y, bounds.offset.y);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{clip.offset.x} + clip.extent.width,
                                                   std::int64_t{bounds.offset.x} + bounds.extent.width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{clip.offset.y} + clip.extent.height,
                                                   std::int64_t{bounds.offset.y} + bounds.extent.height);
    if (x1 <= x0 || y1 <= y0) return {};
    // Vulkan refuses negative scissor offsets, so the left and top edges are cut at zero while the
    // far edges stay where they are: -5 to 20 becomes 0 to 20.
    const std::int64_t cx0 = std::max<std::int64_t>(x0, 0);
    const std::int64_t cy0 = std::max<std::int64_t>(y0, 0);
    const std::int64_t cx1 = clampCoordinate(x1);
    const std::int64_t cy1 = clampCoordinate(y1);
    // A second test is needed after the cut: an overlap from -20 to -5 passes the first one but
    // collapses to 0 to 0 here.
    if (cx1 <= cx0 || cy1 <= cy0) return {};
    return {{static_cast<std::int32_t>(cx0), static_cast<std::int32_t>(cy0)},
            {static_cast<std::uint32_t>(cx1 - cx0), static_cast<std::uint32_t>(cy1 - cy0)}};
}

// The push block of one draw: its matrix, (time, the lit x, y and z), two user vectors and
// the lit vector.
struct DrawBlock {
    // The member order is the byte layout the shaders read, so a change here has to be matched
    // there and in the shorter block pushed by recordQueuedDraws.
    glm::mat4 transform;
    glm::vec4 time;
    glm::vec4 user0;
    glm::vec4 user1;
    glm::vec4 lit;
};
// 64 bytes of matrix and four vectors of 16. 128 bytes is the push constant size that every Vulkan
// device must offer, so the block has no room to grow.
static_assert(sizeof(DrawBlock) == 128);

bool sameRect(const VkRect2D& a, const VkRect2D& b) {
    return a.offset.x == b.offset.x && a.offset.y == b.offset.y && a.extent.width == b.extent.width &&
           a.extent.height == b.extent.height;
}

}  // namespace

void VulkanRenderer::queueDraw(const glm::mat4& transform, vkr::Model& model, vk::Texture& texture,
                               const vk::ShaderHandle* shader, const glm::vec4* user0, const glm::vec4* user1) {
    // The entry keeps plain pointers to the model and the texture, so both must outlive the
    // recording of the queue. The overloads taking a shared pointer add ownership of the model
    // afterwards.
    PendingDraw& draw = pendingDraws.emplace_back();
    draw.transform = transform;
    draw.model = &model;
    draw.texture = &texture;
    if (shader != nullptr) {
        draw.shader = *shader;
        draw.pipeline = shader->pipeline;
    } else {
        draw.pipeline = windowBackend->current.defaultPipeline;
    }
    // Mask depth and clip are copied from the stacks now. A later push or pop therefore does not
    // change a draw that is already queued.
    draw.maskDepth = maskStack.empty() ? 0 : maskStack.back();
    // The two vectors travel as a pair: user1 is read whenever user0 is given, so a caller passes
    // both or neither.
    if (user0 != nullptr) {
        draw.hasShaderParams = true;
        draw.user0 = *user0;
        draw.user1 = *user1;
    }
    // With an empty stack the draw stays unclipped and is recorded with the whole target as its
    // scissor.
    if (!scissorStack.empty()) {
        draw.clipEnabled = true;
        draw.clipRect = scissorStack.back();
    }
}

void VulkanRenderer::draw(const glm::mat4& t, vkr::Model& m, vk::Texture& tex) {
    queueDraw(t, m, tex, nullptr, nullptr, nullptr);
}
void VulkanRenderer::draw(const glm::mat4& t, vkr::Model& m, vk::Texture& tex, vk::ShaderHandle shader) {
    queueDraw(t, m, tex, &shader, nullptr, nullptr);
}
void VulkanRenderer::draw(const glm::mat4& t, vkr::Model& m, vk::Texture& tex, const glm::vec4& u0, const glm::vec4& u1) {
    queueDraw(t, m, tex, nullptr, &u0, &u1);
}
void VulkanRenderer::draw(const glm::mat4& t, vkr::Model& m, vk::Texture& tex, const glm::vec4& u0, const glm::vec4& u1,
                          vk::ShaderHandle shader) {
    queueDraw(t, m, tex, &shader, &u0, &u1);
}
void VulkanRenderer::draw(const glm::mat4& t, std::shared_ptr<vkr::Model> m, vk::Texture& tex) {
    // A null model queues nothing. The return also protects the last line, which would otherwise
    // attach ownership to an earlier draw, or to no draw at all.
    if (!m) return;
    draw(t, *m, tex);
    // The call above appended exactly one entry, so back() is this draw. The pointer is moved only
    // after the model was dereferenced, and from then on the entry keeps the model alive even if
    // the caller lets go.
    pendingDraws.back().modelKeepAlive = std::move(m);
}
void VulkanRenderer::draw(const glm::mat4& t, std::shared_ptr<vkr::Model> m, vk::Texture& tex,
                          vk::ShaderHandle shader) {
    if (!m) return;
    draw(t, *m, tex, shader);
    pendingDraws.back().modelKeepAlive = std::move(m);
}
void VulkanRenderer::draw(const glm::mat4& t, std::shared_ptr<vkr::Model> m, vk::Texture& tex,
                          const glm::vec4& u0, const glm::vec4& u1) {
    if (!m) return;
    draw(t, *m, tex, u0, u1);
    pendingDraws.back().modelKeepAlive = std::move(m);
}
void VulkanRenderer::draw(const glm::mat4& t, std::shared_ptr<vkr::Model> m, vk::Texture& tex,
                          const glm::vec4& u0, const glm::vec4& u1, vk::ShaderHandle shader) {
    if (!m) return;
    draw(t, *m, tex, u0, u1, shader);
    pendingDraws.back().modelKeepAlive = std::move(m);
}

glm::mat4 VulkanRenderer::getLogicalToNDCTransform() const {
    // The override replaces the whole matrix; the logical size is not consulted while it is on.
    if (logicalToNdcOverrideEnabled) return logicalToNdcOverride;
    return CoordinateTransform::createLogicalToNDCTransform(static_cast<float>(logicalWidth),
                                                            static_cast<float>(logicalHeight));
}

VkExtent2D VulkanRenderer::get_render_extent() const {
    // Scale and sizes below 1 count as 1, so the extent is never zero. A logical 800 by 600 at
    // scale 2 gives 1600 by 1200.
    const std::uint32_t scale = static_cast<std::uint32_t>(std::max(bufferScale, 1));
    return {scale * static_cast<std::uint32_t>(std::max(logicalWidth, 1)),
            scale * static_cast<std::uint32_t>(std::max(logicalHeight, 1))};
}

bool VulkanRenderer::uses_scaled_render_target() const {
    const VkExtent2D render = get_render_extent();
    const VkExtent2D& swap = windowBackend->current.extent;
    return render.width != swap.width || render.height != swap.height;
}

// Expects the pipeline, scissor, stencil reference and descriptor sets to be bound already. It
// adds the push block and the mesh buffers, and it leaves the renderer's record of bound state
// alone.
void VulkanRenderer::drawModelToCommandBuffer(VkCommandBuffer cmd, const PendingDraw& draw) {
    if (windowBackend->device == VK_NULL_HANDLE) {
        std::cerr << "Device is null in drawModelToCommandBuffer" << std::endl;
        return;
    }
    if (draw.model == nullptr || !meshUploadManager) return;
    // The passes of a lit renderable draw one model in a row: look its binding up once.
    MeshUploadManager::DrawBinding& binding = lastBinding.binding;
    const std::uint64_t epoch = meshUploadManager->bindingEpoch();
    // The cached binding is reused only while both the model and the manager's epoch match. A
    // changed epoch forces a new lookup even for the same pointer, and an invalid result is tried
    // again on the next draw.
    if (lastBinding.model != draw.model || lastBinding.epoch != epoch || !binding.valid) {
        lastBinding.model = draw.model;
        lastBinding.epoch = epoch;
        // The slot filled by this frame's upload pass is preferred; the manager is asked only when
        // the draw has none.
        if (const MeshUploadManager::SlotBinding* slot = uploadSlotOf(draw))
            binding = slot->binding;
        else if (!meshUploadManager->bindingFor(*draw.model, binding))
            binding.valid = false;
    }
    if (!binding.valid) {
        const vkr::Model& m = *draw.model;
        // An empty model is a normal case and is skipped silently. Only a model with geometry but
        // no binding leaves a trace, and it is not drawn either.
        if (m.vertices.empty() && m.indices.empty()) return;
        Debug::stream(Debug::UiTrace) << "[ui-trace:mesh-missing-binding] model=" << static_cast<const void*>(&m)
                                      << " vertices=" << m.vertices.size() << " indices=" << m.indices.size()
                                      << " cacheInvalid=" << m.cacheInvalid << " indexCacheInvalid=" << m.indexCacheInvalid
                                      << " cacheDestroy=" << m.cacheDestroy << std::endl;
        return;
    }
    // The lit x, y and z share a vector with the time, so the w of litParams1 is not sent. Draws
    // without their own vectors get the renderer's defaults.
    const DrawBlock block{draw.transform,
                          glm::vec4(shaderTime, draw.litParams1.x, draw.litParams1.y, draw.litParams1.z),
                          draw.hasShaderParams ? draw.user0 : defaultShaderParams[0],
                          draw.hasShaderParams ? draw.user1 : defaultShaderParams[1], draw.litParams0};
    const VulkanCommandDispatch& c = dispatch.commands;
    c.pushConstants(cmd, windowBackend->current.pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                    0, sizeof(block), &block);
    // The model's place in its buffers is given through the bind offsets, which is why the draw
    // itself starts at index 0 and vertex 0.
    const VkDeviceSize vertexOffset = binding.vertexOffset;
    c.bindVertexBuffers(cmd, 0, 1, &binding.vertexBuffer, &vertexOffset);
    c.bindIndexBuffer(cmd, binding.indexBuffer, binding.indexOffset, VK_INDEX_TYPE_UINT16);
    c.drawIndexed(cmd, binding.indexCount, 1, 0, 0, 0);
}

// Uploads, particle simulation and layer copies are recorded first, because Vulkan allows neither
// transfers nor dispatches inside a render pass. A false return can leave the command buffer begun
// but not ended, so it must not be submitted.
bool VulkanRenderer::record_command_buffer(VkCommandBuffer cmd, std::uint32_t imageIndex) {
    const VulkanCommandDispatch& c = dispatch.commands;
    VulkanWindowBackend& wb = *windowBackend;
    SwapchainGeneration& generation = wb.current;
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    if (c.beginCommandBuffer(cmd, &begin) != VK_SUCCESS) {
        std::cerr << "Failed to begin recording command buffer!" << std::endl;
        return false;
    }
    // Asked before the uploads because the answer decides two things: whether the composite model
    // joins them, and which branch records the frame.
    const bool postFx = postFxBackend->prepareRecording(*this, uses_scaled_render_target());
    if (meshUploadManager) {
        uploadRequests.clear();
        uploadRequests.reserve(pendingDraws.size() + 1);
        // The passes of a lit renderable queue one model in a row; one request covers them.
        // Each draw keeps its request's place, where the upload pass leaves its binding.
        const vkr::Model* previous = nullptr;
        for (PendingDraw& draw : pendingDraws) {
            // A draw without a model gets no request and does not end a run: A, none, A still
            // makes one request.
            if (draw.model == nullptr) continue;
            if (draw.model != previous) {
                previous = draw.model;
                // The request points at the draw's own modelKeepAlive. The queue must not grow or
                // shrink until recordUploads returns, or that address would dangle.
                uploadRequests.push_back({draw.model, &draw.modelKeepAlive, static_cast<bool>(draw.modelKeepAlive)});
            }
            // Models A, A, B, A make the requests A, B, A and the slots 0, 0, 1, 2. Only
            // neighbours are merged; a model that returns later gets a second request.
            draw.uploadSlot = static_cast<std::uint32_t>(uploadRequests.size() - 1);
        }
        // Appended after the queue's requests, so the slots handed out above keep their meaning.
        if (presentationOverlayModel)
            uploadRequests.push_back({presentationOverlayModel.get(), &presentationOverlayModel, true});
        if (vkr::Model* composite = postFx ? postFxBackend->compositeModel() : nullptr)
            uploadRequests.push_back({composite, nullptr, false});
        const bool uploaded = meshUploadManager->recordUploads(uploadRequests, cmd);
        // The requests hold raw addresses into the queue, which is emptied later in this frame, so
        // none are kept.
        uploadRequests.clear();
        if (!uploaded) {
            std::cerr << "Failed to record mesh uploads!" << std::endl;
            return false;
        }
    }
    if (particleBackend && !particleBackend->recordSimulation(cmd, frameBackend->currentFrame, shaderTime)) {
        std::cerr << "Failed to record particle simulation" << std::endl;
        return false;
    }
    // Has to follow the uploads: its batching test reads vertex and index counts from the slots
    // that the upload pass has filled.
    prepareTextureLayers(cmd);
    if (singleLevelSets) singleLevelSets->sweep();
    // Other recordings (render to texture) run before this frame's copies: no layers there.
    struct LayersScope {
        // A destructor resets the flag on each way out, including the early return when the back
        // end fails to record.
        bool& prepared;
        ~LayersScope() { prepared = false; }
    } layersScope{layersPrepared};

    // Batches stream their vertices only in the frame's own command buffer: its slot was
    // waited for before recording began, and nothing else reads the slot's stream.
    struct StreamScope {
        VertexStream* stream;
        ~StreamScope() {
            if (stream != nullptr) stream->end();
        }
    } streamScope{vertexStream.get()};
    // Opened with the index of the current frame. recordQueuedDraws batches only while the stream
    // is open, so recordings outside this scope draw one model at a time.
    if (vertexStream) vertexStream->begin(static_cast<std::uint32_t>(frameBackend->currentFrame));

    const VkExtent2D extent = generation.extent;
    if (postFx) {
        if (!postFxBackend->recordFrame(*this, cmd, imageIndex)) return false;
    } else {
        const glm::vec4 linear(srgbToLinear(clearColor.r), srgbToLinear(clearColor.g), srgbToLinear(clearColor.b),
                               clearColor.a);
        VkClearValue clears[3]{};
        clears[0].color = {{linear.r, linear.g, linear.b, linear.a}};
        // With one sample the depth and stencil attachment is number 1. With multisampling it is
        // number 2, attachment 1 keeps its zeroed value, and three clears are passed. Stencil
        // starts at 0 to match the mask depth at which recording begins.
        std::uint32_t clearCount = 2;
        if (generation.sampleCount == VK_SAMPLE_COUNT_1_BIT) {
            clears[1].depthStencil = {1.0f, 0};
        } else {
            clears[2].depthStencil = {1.0f, 0};
            clearCount = 3;
        }
        VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
        pass.renderPass = generation.renderPass;
        pass.framebuffer = generation.framebuffers[imageIndex];
        pass.renderArea = {{0, 0}, extent};
        pass.clearValueCount = clearCount;
        pass.pClearValues = clears;
        c.beginRenderPass(cmd, &pass, VK_SUBPASS_CONTENTS_INLINE);
        const glm::mat4 logicalToNdc = getLogicalToNDCTransform();
        recordQueuedDraws(cmd, {{0, 0}, extent}, logicalToNdc, true);
        // Only now may the queue go, since batching and drawing read it up to the last draw. The
        // overlay below has its own model and matrix, so it does not depend on the queue.
        clearQueuedFrame();
        record_presentation_overlay(cmd);
        c.endRenderPass(cmd);
    }
    // Placed after both branches, so the commands that draw the image come first in the buffer,
    // and before the buffer is ended.
    offscreenBackend->recordCapture(wb.device, wb.physicalDevice, cmd, generation.images[imageIndex], extent,
                                    generation.colourFormat);
    if (c.endCommandBuffer(cmd) != VK_SUCCESS) {
        std::cerr << "Failed to record command buffer!" << std::endl;
        return false;
    }
    return true;
}

VkDescriptorSet VulkanRenderer::textureSetOr(const vk::Texture* texture, VkDescriptorSet fallback) const {
    // A texture the pool no longer owns may be freed already: its set is never read.
    if (texture != nullptr && texturePool && texturePool->is_active_texture(texture) &&
        texture->descriptorSet != VK_NULL_HANDLE && texture->readyToSample())
        return texture->descriptorSet;
    return fallback;
}

void VulkanRenderer::recordParticleChannel(VkCommandBuffer cmd, const VkRect2D& full, ParticleChannel channel,
                                           const glm::mat4& matrix, bool scenePipelines) {
    // Particles cover the whole target: the clip of the draw recorded before them must not cut
    // them.
    dispatch.commands.setScissor(cmd, 0, 1, &full);
    particleBackend->recordDraw(cmd, channel, matrix, scenePipelines);
    // The particle pipelines bind their own state: nothing bound before can be assumed.
    bound = BoundState{};
    bound.scissorValid = true;
    bound.scissor = full;
}

void VulkanRenderer::recordQueuedDraws(VkCommandBuffer cmd, const VkRect2D& full, const glm::mat4& passMatrix,
                                       bool withParticles) {
    DrawPass pass;
    // Both channels follow one switch here; the other settings of the pass keep their defaults, so
    // the whole queue is recorded.
    pass.worldParticles = pass.overlayParticles = withParticles;
    recordQueuedDraws(cmd, full, passMatrix, pass);
}

void VulkanRenderer::recordQueuedDraws(VkCommandBuffer cmd, const VkRect2D& full, const glm::mat4& passMatrix,
                                       const DrawPass& pass) {
    const VulkanCommandDispatch& c = dispatch.commands;
    const SwapchainGeneration& generation = windowBackend->current;
    // A pass that brings its own standard pipeline also supplies its mask pipelines. The two
    // sources are not mixed, because a pipeline must be compatible with the render pass it is used
    // in.
    const VkPipeline standard = pass.standard != VK_NULL_HANDLE ? pass.standard : generation.defaultPipeline;
    const VkPipeline maskIncrement = pass.standard != VK_NULL_HANDLE ? pass.maskIncrement : generation.maskIncrementPipeline;
    const VkPipeline maskDecrement = pass.standard != VK_NULL_HANDLE ? pass.maskDecrement : generation.maskDecrementPipeline;
    const VkViewport viewport{0, 0, static_cast<float>(full.extent.width), static_cast<float>(full.extent.height), 0, 1};
    c.setViewport(cmd, 0, 1, &viewport);
    c.setScissor(cmd, 0, 1, &full);
    // Recording starts from one full-size clip and mask depth 0. The queued draws are unaffected,
    // as each carries the clip and depth copied when it was queued.
    scissorStack.assign(1, full);
    maskStack.assign(1, 0);
    // `bound` mirrors what this command buffer holds and lets later steps skip repeated binds. It
    // must start empty, since state from another command buffer does not carry over.
    bound = BoundState{};
    bound.scissorValid = true;
    bound.scissor = full;

    if (standard != VK_NULL_HANDLE) c.bindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, standard);
    bound.pipeline = standard;
    // The same leading layout as DrawBlock without its lit vector: 64 + 3 * 16 = 112 bytes. Each
    // draw or batch later pushes its own full block over it.
    struct {
        glm::mat4 matrix;
        glm::vec4 time;
        glm::vec4 user0;
        glm::vec4 user1;
    } perPass{passMatrix, glm::vec4(shaderTime, 0, 0, 0), defaultShaderParams[0], defaultShaderParams[1]};
    static_assert(sizeof(perPass) == 112);
    c.pushConstants(cmd, generation.pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                    sizeof(perPass), &perPass);

    const bool world = pass.worldParticles && particleBackend;
    bool worldRecorded = false;
    // With the boundary at 3 and five draws queued, the order is draws 0 to 2, world particles,
    // draws 3 and 4, overlay particles. An unset boundary is the largest 32-bit value, so the
    // world channel then comes after the loop.
    const std::size_t boundary = postFxBackend->uiBoundary;
    const vk::Texture* lastTexture = nullptr;
    VkDescriptorSet lastSet = VK_NULL_HANDLE;
    // A separate flag is needed because null is a possible texture: without it, a first draw with
    // no texture would look as if it had been resolved already.
    bool lastTextureValid = false;
    bool lastChained = false;  // sampled through the pool, with a mip chain
    VkDescriptorSet lastSingleLevel = VK_NULL_HANDLE;  // looked up once per run of the texture
    bool lastSingleLevelValid = false;
    // A default pair replaced from the file tree may sample anywhere, at any level.
    const bool singleLevel = singleLevelSampling && !builtInShaderFiles().replacesDefaultPair();
    std::array<const vk::Texture*, 4> lastLit{};
    std::array<VkDescriptorSet, 4> lastLitSet{};
    // The pass may name an end past the queue; it is cut to the draws that exist.
    const std::size_t end = std::min(pass.end, pendingDraws.size());
    bool streaming = vertexStream && vertexStream->isOpen();
    // Layered batches draw with the window pass's own pipelines only.
    const VkPipeline layered =
        layersPrepared && pass.standard == VK_NULL_HANDLE ? generation.layeredPipeline : VK_NULL_HANDLE;
    // Binds what differs from what is bound.
    const auto use = [&](VkPipeline pipeline, std::uint32_t stencil, VkDescriptorSet set0) {
        // A null pipeline or set leaves the current binding in place.
        if (pipeline != VK_NULL_HANDLE && pipeline != bound.pipeline) {
            c.bindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
            bound.pipeline = pipeline;
        }
        // Zero is a real stencil reference, so a flag, not the value, tells whether one has been
        // set yet.
        if (!bound.stencilValid || bound.stencil != stencil) {
            c.setStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, stencil);
            bound.stencil = stencil;
            bound.stencilValid = true;
        }
        if (set0 != VK_NULL_HANDLE && set0 != bound.sets[0]) {
            c.bindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, generation.pipelineLayout, 0, 1, &set0, 0, nullptr);
            bound.sets[0] = set0;
        }
    };
    for (std::size_t i = pass.first; i < end; ++i) {
        const PendingDraw& draw = pendingDraws[i];
        if (world && i == boundary) {
            recordParticleChannel(cmd, full, ParticleChannel::World, passMatrix, pass.sceneParticlePipelines);
            worldRecorded = true;
        }
        // A clip wholly outside the target gives a scissor of zero area: the draw is still
        // recorded but touches no pixel.
        const VkRect2D scissor = draw.clipEnabled ? intersect(draw.clipRect, full) : full;
        if (!bound.scissorValid || !sameRect(bound.scissor, scissor)) {
            c.setScissor(cmd, 0, 1, &scissor);
            bound.scissor = scissor;
            bound.scissorValid = true;
        }
        // A batch must not cross the boundary, because the jump over its draws would skip the
        // index where the world particles are recorded. With the boundary at 3, a run starting at
        // 1 ends before 3; from 3 onwards runs may reach the end.
        const std::size_t runEnd = world && boundary > i ? std::min(end, boundary) : end;
        if (streaming && layered != VK_NULL_HANDLE) {
            const std::size_t run = layeredRun(i, runEnd, scissor, full);
            if (run > 1) {
                // Not null here: a run longer than one means that layeredRun has found a place for
                // this texture.
                const TextureLayers::Place* place = textureLayers->find(draw.texture);
                use(layered, draw.maskDepth,
                    singleLevel && unminified(i, run, full) ? place->singleLevelSet : place->set);
                if (drawBatch(cmd, i, run, true)) {
                    // The loop adds the last step: a run of three from draw 2 sets i to 4, and the
                    // next draw is 5.
                    i += run - 1;
                    continue;
                }
                // A full stream stays full for this pass: the rest is drawn one by one.
                streaming = false;
            }
        }
        // A shader handle is resolved now: the pipeline it was queued with may belong to an
        // earlier render pass or device. One that cannot be built draws with the default.
        VkPipeline pipeline = VK_NULL_HANDLE;
        if (draw.shader.key != 0 && shaderPool) pipeline = shaderPool->resolve(draw.shader);
        // Swaps the resolved pipeline for the one this pass needs. A null result is treated like a
        // shader that could not be resolved.
        if (pipeline != VK_NULL_HANDLE && pass.customPipeline != nullptr) pipeline = (*pass.customPipeline)(pipeline);
        // A lit pass drawn with the default pipeline would paint its albedo once more.
        if (pipeline == VK_NULL_HANDLE && draw.litTextures[0] != nullptr) continue;
        if (pipeline == VK_NULL_HANDLE) pipeline = standard;
        // The mask kinds override a custom shader as well, since these pipelines are what changes
        // the stencil.
        if (draw.kind == MaskIncrement) pipeline = maskIncrement;
        if (draw.kind == MaskDecrement) pipeline = maskDecrement;
        // Runs of draws share a texture; nothing is unloaded while the queue records.
        if (!lastTextureValid || draw.texture != lastTexture) {
            lastSet = textureSetOr(draw.texture, defaultDescriptorSet);
            lastTexture = draw.texture;
            lastTextureValid = true;
            lastSingleLevelValid = false;
            // Only a texture the pool still owns is read (its own set came back), never the
            // default texture standing in for one that cannot be sampled.
            lastChained = lastSet != defaultDescriptorSet && lastTexture->mipLevels > 1;
        }
        // Measured before the set is chosen, because one set serves the whole batch: the
        // single-level set is usable only if no draw in the run shrinks its texture.
        const std::size_t run = streaming ? batchRun(i, runEnd, scissor, full) : 1;
        VkDescriptorSet set = lastSet;
        if (singleLevel && singleLevelSets && lastChained && unminified(i, run, full)) {
            if (!lastSingleLevelValid) {
                lastSingleLevel = singleLevelSets->find(*lastTexture);
                lastSingleLevelValid = true;
            }
            if (lastSingleLevel != VK_NULL_HANDLE) set = lastSingleLevel;
        }
        use(pipeline, draw.maskDepth, set);
        // The lit textures use descriptor sets 1 to 4, as set 0 holds the main texture. An empty
        // slot keeps whatever was bound there.
        for (std::uint32_t slot = 0; slot < 4; ++slot) {
            const vk::Texture* lit = draw.litTextures[slot];
            if (lit == nullptr) continue;
            // Null entries were skipped above, so the initial null in the cache cannot be mistaken
            // for a texture already looked up.
            if (lit != lastLit[slot]) {
                lastLit[slot] = lit;
                lastLitSet[slot] = textureSetOr(lit, litFallbackSet(slot));
            }
            const VkDescriptorSet set = lastLitSet[slot];
            if (set == VK_NULL_HANDLE || set == bound.sets[slot + 1]) continue;
            c.bindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, generation.pipelineLayout, slot + 1, 1, &set, 0,
                                 nullptr);
            bound.sets[slot + 1] = set;
        }
        if (streaming) {
            if (run > 1 && drawBatch(cmd, i, run)) {
                i += run - 1;
                continue;
            }
            // A full stream stays full for this pass: the rest is drawn one by one.
            if (run > 1) streaming = false;
        }
        if (draw.model != nullptr) drawModelToCommandBuffer(cmd, draw);
    }
    // Reached when the boundary is unset or lies outside the recorded range; the world particles
    // are then drawn over the queued draws instead of being lost.
    if (world && !worldRecorded)
        recordParticleChannel(cmd, full, ParticleChannel::World, passMatrix, pass.sceneParticlePipelines);
    if (pass.overlayParticles && particleBackend)
        recordParticleChannel(cmd, full, ParticleChannel::Overlay, passMatrix, false);
}

namespace {
// Larger models are drawn from their resident copy: streaming them would cost more than the
// draw it saves.
constexpr std::size_t MaxBatchedIndices = 1536;
constexpr std::size_t MaxBatchedVertices = 1536;
// Vertices in one batch at most, so 16-bit indices reach them all.
constexpr std::size_t MaxBatchVertices = 65536;
// A batch's first vertex stands in for indices past a model's vertices: their triangles
// collapse onto it.
constexpr std::size_t StandInVertices = 1;
}  // namespace

// The slot's counts come first because they describe what was uploaded. Without a slot the model
// is read, so the caller must have checked that it is not null.
std::pair<std::size_t, std::size_t> VulkanRenderer::meshCounts(const PendingDraw& draw) const {
    if (const MeshUploadManager::SlotBinding* slot = uploadSlotOf(draw))
        return {slot->vertexCount, slot->binding.indexCount};
    return {draw.model->vertices.size(), draw.model->indices.size()};
}

// A batch has one push block and moves its vertices on the CPU, so draws with their own shader,
// vectors or lit textures are excluded. The matrix must have 0, 0, 0, 1 as its last row: w then
// stays 1 and can be dropped. A perspective matrix fails this test.
bool VulkanRenderer::batchable(const PendingDraw& draw) const {
    const glm::mat4& m = draw.transform;
    if (draw.model == nullptr || draw.kind != Normal || draw.shader.key != 0 || draw.hasShaderParams ||
        draw.litTextures[0] != nullptr || m[0][3] != 0.0f || m[1][3] != 0.0f || m[2][3] != 0.0f || m[3][3] != 1.0f)
        return false;
    const auto [vertices, indices] = meshCounts(draw);
    return indices != 0 && indices <= MaxBatchedIndices && vertices <= MaxBatchedVertices;
}

// Returns how many draws from `first` can share one draw call. The answer is at least 1, which
// means the draw goes alone.
std::size_t VulkanRenderer::batchRun(std::size_t first, std::size_t end, const VkRect2D& scissor,
                                     const VkRect2D& full) const {
    const PendingDraw& head = pendingDraws[first];
    if (!batchable(head)) return 1;
    std::size_t vertices = StandInVertices + meshCounts(head).first;
    std::size_t next = first + 1;
    for (; next < end; ++next) {
        const PendingDraw& draw = pendingDraws[next];
        if (!batchable(draw) || draw.texture != head.texture || draw.maskDepth != head.maskDepth ||
            draw.clipEnabled != head.clipEnabled)
            break;
        // Clips are compared after cutting to the target, so two different queued rectangles with
        // the same visible part still share a batch.
        if (draw.clipEnabled && !sameRect(intersect(draw.clipRect, full), scissor)) break;
        const std::size_t count = meshCounts(draw).first;
        if (vertices + count > MaxBatchVertices) break;
        vertices += count;
    }
    return next - first;
}

bool VulkanRenderer::layerable(const vk::Texture* texture) const {
    // The pool is asked about the pointer before the texture is read, as the queue may still name
    // one that has been freed.
    return texture != nullptr && texturePool && texturePool->is_active_texture(texture) &&
           texture->descriptorSet != VK_NULL_HANDLE && TextureLayers::fits(*texture);
}

void VulkanRenderer::prepareTextureLayers(VkCommandBuffer cmd) {
    // Cleared first, so each early return leaves layered drawing off for this frame.
    layersPrepared = false;
    if (!textureLayers || !vertexStream || windowBackend->current.layeredPipeline == VK_NULL_HANDLE) return;
    layersWanted.clear();
    const vk::Texture* previous = nullptr;
    for (const PendingDraw& draw : pendingDraws) {
        if (!batchable(draw) || !layerable(draw.texture)) {
            // A draw that cannot be batched would split the run anyway, so textures on either side
            // of it are not counted as neighbours.
            previous = nullptr;
            continue;
        }
        // Only a change of texture between neighbours makes layers worthwhile. A, A, B asks for A
        // and B; a run of A alone asks for nothing. A texture can be listed more than once, as in
        // A, B, A.
        if (previous != nullptr && previous != draw.texture) {
            layersWanted.push_back(previous);
            layersWanted.push_back(draw.texture);
        }
        previous = draw.texture;
    }
    if (layersWanted.empty()) return;
    textureLayers->prepare(cmd, layersWanted);
    layersPrepared = true;
}

// Works like batchRun but lets the texture change within one layer set. It may be called only
// while layers are prepared, since it uses textureLayers without a test.
std::size_t VulkanRenderer::layeredRun(std::size_t first, std::size_t end, const VkRect2D& scissor,
                                       const VkRect2D& full) const {
    const PendingDraw& head = pendingDraws[first];
    if (!batchable(head)) return 1;
    const TextureLayers::Place* place = textureLayers->find(head.texture);
    if (place == nullptr) return 1;
    std::size_t vertices = StandInVertices + meshCounts(head).first;
    bool mixed = false;
    std::size_t next = first + 1;
    for (; next < end; ++next) {
        const PendingDraw& draw = pendingDraws[next];
        if (!batchable(draw) || draw.maskDepth != head.maskDepth || draw.clipEnabled != head.clipEnabled) break;
        if (draw.clipEnabled && !sameRect(intersect(draw.clipRect, full), scissor)) break;
        if (draw.texture != head.texture) {
            const TextureLayers::Place* other = textureLayers->find(draw.texture);
            // A texture in another set would need a new bind in the middle of the draw call, so
            // the run stops there.
            if (other == nullptr || other->set != place->set) break;
            mixed = true;
        }
        const std::size_t count = meshCounts(draw).first;
        if (vertices + count > MaxBatchVertices) break;
        vertices += count;
    }
    // A run of one texture batches as well without layers.
    return mixed ? next - first : 1;
}

// True only if every draw in the range passes. Whatever cannot be decided answers false, which
// keeps the full mip chain in use.
bool VulkanRenderer::unminified(std::size_t first, std::size_t count, const VkRect2D& full) const {
    const glm::vec2 viewport(static_cast<float>(full.extent.width), static_cast<float>(full.extent.height));
    for (std::size_t k = first; k < first + count; ++k) {
        const PendingDraw& draw = pendingDraws[k];
        const glm::mat4& m = draw.transform;
        // Another shader may sample anywhere, at any level.
        if (draw.model == nullptr || draw.texture == nullptr || draw.kind != Normal || draw.shader.key != 0 ||
            draw.litTextures[0] != nullptr || m[0][3] != 0.0f || m[1][3] != 0.0f || m[2][3] != 0.0f || m[3][3] != 1.0f)
            return false;
        const MeshUploadManager::SlotBinding* slot = uploadSlotOf(draw);
        // Without a slot, its state and a nonzero content number there is nothing to tie a cached
        // texture map to.
        if (slot == nullptr || slot->state == nullptr || slot->content == 0) return false;
        MeshUploadManager::ModelState& state = *slot->state;
        // The map is derived from the model again only when its content number changes. A model
        // that merely moves each frame reuses it and pays only for the test below.
        if (state.textureMapContent != slot->content) {
            state.textureMap = textureMapOf(*draw.model);
            state.textureMapContent = slot->content;
        }
        const glm::vec2 texels(static_cast<float>(draw.texture->width), static_cast<float>(draw.texture->height));
        // The qualified name is needed: inside this method the plain name finds the member, not
        // the free function.
        if (!Orvek::unminified(state.textureMap, m, viewport, texels)) return false;
    }
    return true;
}

// Returns false when the stream lacks room. No command has been recorded by then, so the caller
// can draw the same models one by one.
bool VulkanRenderer::drawBatch(VkCommandBuffer cmd, std::size_t first, std::size_t count, bool layered) {
    std::size_t vertexCount = StandInVertices;
    std::size_t indexCount = 0;
    for (std::size_t k = first; k < first + count; ++k) {
        const auto [vertices, indices] = meshCounts(pendingDraws[k]);
        vertexCount += vertices;
        indexCount += indices;
    }
    VertexStream::Span vertexSpan;
    VertexStream::Span indexSpan;
    VertexStream::Span layerSpan;
    if (!vertexStream->take(vertexCount * sizeof(vkr::Vertex), vertexSpan) ||
        !vertexStream->take(indexCount * sizeof(std::uint16_t), indexSpan) ||
        (layered && !vertexStream->take(vertexCount * sizeof(float), layerSpan)))
        return false;
    auto* layerOut = static_cast<float*>(layerSpan.bytes);
    if (layered) *layerOut++ = 0.0f;
    // Each draw's vertices moved by its matrix as the vertex shader would have moved them,
    // and its indices raised to where its vertices sit in the batch; the batch then draws
    // with the identity. What the slot still holds from its last recording is not written.
    auto* vertexOut = static_cast<vkr::Vertex*>(vertexSpan.bytes);
    auto* indexOut = static_cast<std::uint16_t*>(indexSpan.bytes);
    *vertexOut++ = vkr::Vertex{glm::vec3(0.0f), glm::vec4(0.0f), glm::vec2(0.0f)};
    VertexStream::Placement placement;
    placement.base = StandInVertices;
    placement.vertexOffset = vertexSpan.offset + StandInVertices * sizeof(vkr::Vertex);
    placement.indexOffset = indexSpan.offset;
    // A steady batch places what its slot placed last time: the models themselves are read
    // only for what must be written again.
    for (std::size_t k = first; k < first + count; ++k) {
        const PendingDraw& draw = pendingDraws[k];
        const MeshUploadManager::SlotBinding* slot = uploadSlotOf(draw);
        const std::size_t vertexTotal = slot != nullptr ? slot->vertexCount : draw.model->vertices.size();
        const std::size_t indexTotal = slot != nullptr ? slot->binding.indexCount : draw.model->indices.size();
        placement.source = draw.model;
        placement.content = slot != nullptr ? slot->content
                            : meshUploadManager ? meshUploadManager->contentSerial(*draw.model)
                                                : 0;
        placement.transform = draw.transform;
        const VertexStream::Held held = vertexStream->place(placement);
        // The states are graded: with everything held nothing is written, and with nothing held
        // both vertices and indices are. In between, only the vertices are written again and the
        // indices stay.
        if (held != VertexStream::Held::Everything) {
            const vkr::Vertex* vertices = draw.model->vertices.data();
            const glm::mat4& m = draw.transform;
            for (std::size_t v = 0; v < vertexTotal; ++v)
                vertexOut[v] = vkr::Vertex{glm::vec3(m * glm::vec4(vertices[v].position, 1.0f)), vertices[v].colour,
                                           vertices[v].texCoord};
        }
        if (held == VertexStream::Held::Nothing) {
            const std::uint16_t* indices = draw.model->indices.data();
            const auto base = static_cast<std::uint16_t>(placement.base);
            for (std::size_t j = 0; j < indexTotal; ++j)
                indexOut[j] = indices[j] < vertexTotal ? static_cast<std::uint16_t>(base + indices[j]) : std::uint16_t{0};
        }
        if (layered) {
            // Written on every recording, whatever the slot still holds, because the placement
            // does not include the layer. The lookup succeeds since layeredRun accepted only
            // textures with a place.
            const auto layer = static_cast<float>(textureLayers->find(draw.texture)->layer);
            layerOut = std::fill_n(layerOut, vertexTotal, layer);
        }
        // The pointers advance even if nothing was written, so that each later model lands in the
        // range counted for it.
        vertexOut += vertexTotal;
        indexOut += indexTotal;
        placement.base += static_cast<std::uint32_t>(vertexTotal);
        placement.vertexOffset += vertexTotal * sizeof(vkr::Vertex);
        placement.indexOffset += indexTotal * sizeof(std::uint16_t);
    }
    const DrawBlock block{glm::mat4(1.0f), glm::vec4(shaderTime, 0.0f, 0.0f, 0.0f), defaultShaderParams[0],
                          defaultShaderParams[1], glm::vec4(0.0f)};
    const VulkanCommandDispatch& c = dispatch.commands;
    c.pushConstants(cmd, windowBackend->current.pipelineLayout, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT,
                    0, sizeof(block), &block);
    // The second entry is meaningful only for layered batches; otherwise one buffer is bound and
    // the empty span is ignored.
    const VkBuffer buffers[2] = {vertexSpan.buffer, layerSpan.buffer};
    const VkDeviceSize offsets[2] = {vertexSpan.offset, layerSpan.offset};
    c.bindVertexBuffers(cmd, 0, layered ? 2 : 1, buffers, offsets);
    c.bindIndexBuffer(cmd, indexSpan.buffer, indexSpan.offset, VK_INDEX_TYPE_UINT16);
    c.drawBatched(cmd, static_cast<std::uint32_t>(indexCount), 1, 0, 0, 0);
    return true;
}

// Shared ownership keeps the model alive until another call replaces it. A null model turns the
// overlay off.
void VulkanRenderer::set_presentation_overlay(std::shared_ptr<vkr::Model> model, const glm::mat4& matrix) {
    presentationOverlayModel = std::move(model);
    presentationOverlayTransform = matrix;
}

void VulkanRenderer::record_presentation_overlay(VkCommandBuffer cmd) {
    if (!presentationOverlayModel) return;
    const VulkanCommandDispatch& c = dispatch.commands;
    const VkExtent2D extent = windowBackend->current.extent;
    const VkRect2D full{{0, 0}, extent};
    // The last queued draw leaves its own clip, pipeline, mask depth and texture behind, so all
    // four are set again. `bound` is not updated, which is fine only because recordQueuedDraws
    // starts it afresh.
    c.setScissor(cmd, 0, 1, &full);
    c.bindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, windowBackend->current.defaultPipeline);
    c.setStencilReference(cmd, VK_STENCIL_FACE_FRONT_AND_BACK, 0);
    if (defaultDescriptorSet != VK_NULL_HANDLE)
        c.bindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, windowBackend->current.pipelineLayout, 0, 1,
                             &defaultDescriptorSet, 0, nullptr);
    PendingDraw overlay;
    // The overlay is laid out in pixels of the window image, not in logical units, and ignores the
    // logical override.
    overlay.transform = CoordinateTransform::createLogicalToNDCTransform(static_cast<float>(extent.width),
                                                                         static_cast<float>(extent.height)) *
                        presentationOverlayTransform;
    overlay.model = presentationOverlayModel.get();
    drawModelToCommandBuffer(cmd, overlay);
}

void VulkanRenderer::push_scissor(const AABB& box, const glm::mat4& m) {
    const float xs[4] = {box.min.x, box.max.x, box.max.x, box.min.x};
    const float ys[4] = {box.min.y, box.min.y, box.max.y, box.max.y};
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    // All four corners are moved because a rotation can make any of them the extreme one. The
    // result is the upright box around the turned rectangle, which may be larger than it. Corners
    // are taken at z 0.
    for (int i = 0; i < 4; ++i) {
        const float x = m[0][0] * xs[i] + m[1][0] * ys[i] + m[3][0];
        const float y = m[0][1] * xs[i] + m[1][1] * ys[i] + m[3][1];
        if (i == 0 || x < minX) minX = x;
        if (i == 0 || x > maxX) maxX = x;
        if (i == 0 || y < minY) minY = y;
        if (i == 0 || y > maxY) maxY = y;
    }
    const Point low(minX, minY);
    const Point high(maxX, maxY);
    const double s = static_cast<double>(std::max(1, bufferScale));
    const double sx0 = low.x * s, sy0 = low.y * s, sx1 = high.x * s, sy1 = high.y * s;
    VkRect2D rect{};
    // A box that is not finite or has no area leaves the zero rectangle, which hides what is drawn
    // under it.
    if (std::isfinite(sx0) && std::isfinite(sy0) && std::isfinite(sx1) && std::isfinite(sy1) && sx0 < sx1 && sy0 < sy1) {
        // The clamp comes before the conversion, because turning a double outside the integer's
        // range into an integer is undefined.
        const auto clampDouble = [](double v) {
            return static_cast<std::int64_t>(std::clamp(v, 0.0, static_cast<double>(MaxCoordinate)));
        };
        // Edges are rounded outwards so that partly covered pixels stay visible. At scale 2, 10.2
        // to 20.5 becomes 20.4 to 41, then 20 to 41, a width of 21.
        const std::int64_t x0 = clampDouble(std::floor(sx0));
        const std::int64_t y0 = clampDouble(std::floor(sy0));
        const std::int64_t x1 = clampDouble(std::ceil(sx1));
        const std::int64_t y1 = clampDouble(std::ceil(sy1));
        if (x0 < x1 && y0 < y1)
            rect = {{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0)},
                    {static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)}};
    }
    // A nested clip can only shrink the one around it. An empty rectangle needs no cut.
    if (!scissorStack.empty() && (rect.extent.width != 0 && rect.extent.height != 0)) rect = intersect(rect, scissorStack.back());
    // Pushed even when empty, so that each push can be matched by one pop.
    scissorStack.push_back(rect);
}

void VulkanRenderer::pop_scissor() {
    // A pop on an empty stack does nothing.
    if (!scissorStack.empty()) scissorStack.pop_back();
}

}  // namespace Orvek
