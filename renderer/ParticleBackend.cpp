// The recording particle back end.
#include "renderer/ParticleBackend.hpp"

namespace Orvek {

// The observer runs after the call is stored and gets a reference into `calls`, which a later push
// may invalidate, so it must copy what it wants to keep.
void RecordingParticleBackend::note(Call call) {
    calls.push_back(call);
    if (observer) observer(calls.back());
}

bool RecordingParticleBackend::initialize(VkDevice, VkPhysicalDevice, VkQueue, VulkanFrameBackend&, Assets*,
                                          std::uint32_t newCapacity, VkRenderPass sceneRenderPass, VkRenderPass,
                                          VkSampleCountFlagBits samples) {
    note({Kind::Initialize});
    capacity = newCapacity;
    renderPass = sceneRenderPass;
    sampleCount = samples;
    // The arguments above are kept even when the answer is false, so a failed rebuild still shows
    // what was asked for.
    initialized = initializeResult;
    return initializeResult;
}

void RecordingParticleBackend::shutdown() {
    note({Kind::Shutdown});
    // `calls` and `lastStep` stay readable after a shutdown.
    initialized = false;
    pending.clear();
}

bool RecordingParticleBackend::recordSimulation(VkCommandBuffer, std::uint64_t, float) {
    note({Kind::Simulate});
    // A submission serves one step only: an emitter that is not drawn again spawns nothing.
    lastStep.clear();
    lastStep.reserve(pending.size());
    // Taken in the map's iteration order, which is unspecified, so `lastStep` need not follow the
    // order of submission.
    for (auto& [id, submission] : pending) lastStep.push_back(std::move(submission));
    pending.clear();
    return true;
}

void RecordingParticleBackend::recordDraw(VkCommandBuffer, ParticleChannel channel, const glm::mat4& matrix, bool) {
    note({Kind::Draw, channel, matrix});
}

bool RecordingParticleBackend::needsFrame(double) { return !pending.empty(); }

void RecordingParticleBackend::submit(const ParticleEmitterSubmission& submission) {
    // The channel and the identity matrix only fill the places before `emitterId` in the
    // aggregate.
    note({Kind::Submit, ParticleChannel::World, glm::mat4(1.0f), submission.emitterId});
    // A plain insert would keep the older submission of the same emitter.
    pending.insert_or_assign(submission.emitterId, submission);
}

bool RecordingParticleBackend::createSceneGraphicsPipelines(VkRenderPass, VkSampleCountFlagBits) {
    note({Kind::ScenePipelines});
    return scenePipelinesResult;
}

}  // namespace Orvek
