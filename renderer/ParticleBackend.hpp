#pragma once
// The renderer's GPU particle back end: it takes each emitter's submission for its next
// simulation step, records that step into the frame, and draws one channel of particles
// where the frame's recording asks. Its pipelines belong to one render pass, so a
// recreation that changes the render pass makes a new back end. The renderer talks to it
// only through this interface.
//
// `RecordingParticleBackend` keeps the submission rule (the latest submission per emitter
// id, discarded by the next simulation step) and records every call in `calls`, with an
// optional observer so a test can interleave them with the frame's own commands. It records
// no GPU work.
//
// Threads: process thread only (the renderer's); no locks.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>
#include <glm/mat4x4.hpp>
#include <vulkan/vulkan_core.h>

#include "renderer/ParticleSubmission.hpp"

namespace Orvek {

class Assets;
class VulkanFrameBackend;

// The commands the particle step and the particle draws record into the frame's command
// buffer, taken from a table like the renderer's per-draw commands: every command of a
// frame's recording goes through a table, so none is handed a benchmark's stand-in buffer.
struct ParticleCommandDispatch {
    PFN_vkCmdPipelineBarrier2 pipelineBarrier2 = nullptr;
    PFN_vkCmdBindPipeline bindPipeline = nullptr;
    PFN_vkCmdBindDescriptorSets bindDescriptorSets = nullptr;
    PFN_vkCmdPushConstants pushConstants = nullptr;
    PFN_vkCmdFillBuffer fillBuffer = nullptr;
    PFN_vkCmdDispatch dispatch = nullptr;
    PFN_vkCmdDrawIndirect drawIndirect = nullptr;

    static ParticleCommandDispatch loader() {
        return {vkCmdPipelineBarrier2, vkCmdBindPipeline, vkCmdBindDescriptorSets, vkCmdPushConstants,
                vkCmdFillBuffer,       vkCmdDispatch,     vkCmdDrawIndirect};
    }
};

class ParticleBackend {
public:
    virtual ~ParticleBackend() = default;

    virtual bool initialize(VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue,
                            VulkanFrameBackend& frameBackend, Assets* assets, std::uint32_t capacity,
                            VkRenderPass sceneRenderPass, VkRenderPass secondRenderPass,
                            VkSampleCountFlagBits sampleCount) = 0;
    virtual void shutdown() = 0;
    virtual bool recordSimulation(VkCommandBuffer commandBuffer, std::uint64_t frameIndex, float time) = 0;
    virtual void recordDraw(VkCommandBuffer commandBuffer, ParticleChannel channel, const glm::mat4& matrix,
                            bool flag) = 0;
    virtual bool needsFrame(double time) = 0;
    // Nothing alive and nothing submitted: the next step would record nothing and draw no
    // particle, as the last one did.
    virtual bool drawsNothing() const = 0;
    virtual void submit(const ParticleEmitterSubmission& submission) = 0;
    // Makes the draw pipelines for a scene pass drawn into another render pass (the
    // post-processing scene target); `recordDraw` with its flag set uses them. Kept until
    // the back end goes; a back end that records no GPU work needs none.
    virtual bool createSceneGraphicsPipelines(VkRenderPass, VkSampleCountFlagBits) { return true; }
    // Drops them before that render pass goes (the GPU no longer uses them).
    virtual void destroySceneGraphicsPipelines() {}
    // The table the step and the draws record through; the renderer swaps it together with
    // its own (`VulkanRenderer::setCommandDispatch`). A back end that records no GPU work
    // has none.
    virtual void useCommands(const ParticleCommandDispatch&) {}

    glm::mat4 worldToNdc{1.0f};
    double cameraX = 0.0;
    double cameraY = 0.0;
};

class RecordingParticleBackend final : public ParticleBackend {
public:
    enum class Kind { Initialize, Shutdown, Simulate, Draw, Submit, ScenePipelines };
    struct Call {
        Kind kind;
        ParticleChannel channel = ParticleChannel::World;
        glm::mat4 matrix{1.0f};
        std::uint64_t emitterId = 0;
    };

    bool initialize(VkDevice device, VkPhysicalDevice physicalDevice, VkQueue queue, VulkanFrameBackend& frameBackend,
                    Assets* assets, std::uint32_t capacity, VkRenderPass sceneRenderPass,
                    VkRenderPass secondRenderPass, VkSampleCountFlagBits sampleCount) override;
    void shutdown() override;
    bool recordSimulation(VkCommandBuffer commandBuffer, std::uint64_t frameIndex, float time) override;
    void recordDraw(VkCommandBuffer commandBuffer, ParticleChannel channel, const glm::mat4& matrix, bool flag) override;
    bool needsFrame(double time) override;
    // A recorder is there to see every step and draw: it never lets a frame be skipped.
    bool drawsNothing() const override { return false; }
    void submit(const ParticleEmitterSubmission& submission) override;
    bool createSceneGraphicsPipelines(VkRenderPass, VkSampleCountFlagBits) override;

    // What `initialize` answers; a test makes a rebuild fail with false.
    bool initializeResult = true;
    // What `createSceneGraphicsPipelines` answers.
    bool scenePipelinesResult = true;
    std::uint32_t capacity = 0;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    VkSampleCountFlagBits sampleCount = VK_SAMPLE_COUNT_1_BIT;
    bool initialized = false;
    // The submissions waiting for the next simulation step, by emitter id, and the ones the
    // last step took.
    std::unordered_map<std::uint64_t, ParticleEmitterSubmission> pending;
    std::vector<ParticleEmitterSubmission> lastStep;
    std::vector<Call> calls;
    std::function<void(const Call&)> observer;

private:
    void note(Call call);
};

}  // namespace Orvek
