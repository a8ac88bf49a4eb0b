// The renderer's side of post-processing and GPU particles: the interface boundary, the
// particle hand-offs, the capacity fixed before the device exists, and the particle back end
// that is built for each render pass.
#include <iostream>

#include "renderer/VulkanParticleBackend.hpp"
#include "renderer/VulkanRenderer.hpp"

namespace Orvek {

void VulkanRenderer::mark_post_fx_ui_boundary() {
    postFxBackend->uiBoundary = static_cast<std::uint32_t>(pendingDraws.size());
}

void VulkanRenderer::submitParticleEmitter(const ParticleEmitterSubmission& submission) {
    if (particleBackend) particleBackend->submit(submission);
}

void VulkanRenderer::setParticleWorldToNdc(const glm::mat4& worldToNdc, const Point& camera) {
    if (!particleBackend) return;
    particleBackend->worldToNdc = worldToNdc;
    particleBackend->cameraX = static_cast<double>(camera.x);
    particleBackend->cameraY = static_cast<double>(camera.y);
}

bool VulkanRenderer::particlesNeedFrame(double time) { return particleBackend && particleBackend->needsFrame(time); }

void VulkanRenderer::set_particle_system_config(const ParticleSystemConfig& config) {
    // Device selection checked the storage limits against the capacity it was given.
    if (windowBackend->device == VK_NULL_HANDLE) particleCapacity = config.capacity;
}

bool VulkanRenderer::buildParticleBackend() {
    shutdownParticleBackend();
    VulkanWindowBackend& wb = *windowBackend;
    std::unique_ptr<ParticleBackend> made;
    if (particleBackendFactory)
        made = particleBackendFactory();
    else
        made = std::make_unique<VulkanParticleBackend>();
    if (!made) return false;
    if (!made->initialize(wb.device, wb.physicalDevice, wb.queue, *frameBackend, assets, particleCapacity,
                          wb.current.renderPass, VK_NULL_HANDLE, wb.current.sampleCount)) {
        made->shutdown();
        return false;
    }
    made->useCommands(particleCommands);
    particleBackend = std::move(made);
    return true;
}

void VulkanRenderer::setCommandDispatch(const VulkanCommandDispatch& commands,
                                        const ParticleCommandDispatch& particles) {
    dispatch.commands = commands;
    particleCommands = particles;
    if (particleBackend) particleBackend->useCommands(particles);
}

void VulkanRenderer::shutdownParticleBackend() {
    if (particleBackend) particleBackend->shutdown();
    particleBackend.reset();
}

}  // namespace Orvek
