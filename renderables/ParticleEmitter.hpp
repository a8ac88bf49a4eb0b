#pragma once
// `Orvek::ParticleEmitter`: the renderable that stands for one GPU particle emitter. It
// holds no particles, only the emitter's state: its configuration, texture and atlas
// frames, whether it runs, and one-shot burst and clear requests carried as serial numbers
// (the consumer compares each with the last one it saw, so requests are never lost or
// repeated). Each time it is drawn it hands a consistent snapshot of that state with its
// world matrix to a `ParticleSubmissionSink`, the renderer's particle back end.
//
// Threads: parsers configure emitters on script threads while exported functions and the
// drawing run on the process thread, so every member but `emitterId` is guarded by
// `mutex`. The world matrix is built outside the lock; the lock is held only to copy.
#include <atomic>
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <mutex>
#include <string>
#include <vector>

#include "renderables/Renderable.hpp"
#include "renderer/ParticleEmitterConfig.hpp"
#include "renderer/ParticleSubmission.hpp"

namespace Orvek {

class ParticleEmitter : public Renderable {
public:
    struct Birth {
        glm::vec2 position{0.0f};
        glm::vec2 direction{0.0f};
    };

    explicit ParticleEmitter(ParticleChannel channel);

    const std::uint64_t emitterId;

    void start();
    void stop();
    bool isRunning() const;
    void burst(unsigned count);
    void clear();
    void setTextureAsset(std::string path);
    void clearTextureAsset();
    // Frames with a value that is not finite become zero rectangles.
    void setFrames(std::vector<ParticleFrame> frames, ParticleFrameMode mode, unsigned rate);
    ParticleVisualConfig getVisualConfig() const;
    void setConfig(const ParticleEmitterConfig& config);
    ParticleEmitterConfig getConfig() const;
    static ParticleEmitterConfig validateConfig(ParticleEmitterConfig config) {
        return validatedParticleConfig(std::move(config));
    }

    std::uint64_t getContentVersion() const override;
    void animate(const double& time) override;
    ParticleEmitterSubmission snapshot(const glm::mat4& world) const;
    // Hands the renderer's particle back end a snapshot at parent × transform × animation
    // transform; nothing when disabled.
    using Renderable::render;
    void render(VulkanRenderer& renderer, glm::mat4 parent, glm::mat4 projection) override;
    // When enabled: hands the sink a snapshot at parent × transform × animation transform.
    void submitTo(ParticleSubmissionSink& sink, const glm::mat4& parent) const;

    // The birth rule for one particle with three random numbers (each clamped to 0..1).
    static Birth sampleShape(const ParticleShapeConfig& shape, const glm::vec2& fallbackDirection, float u1, float u2,
                             float u3);

private:
    static std::atomic<std::uint64_t> nextEmitterId;

    mutable std::mutex mutex;
    ParticleEmitterConfig config;
    std::string textureAsset;
    std::vector<ParticleFrame> frames;
    ParticleFrameMode frameMode = ParticleFrameMode::None;
    std::uint32_t frameRate = 0;
    bool running = false;
    std::uint64_t burstSerial = 0;
    std::uint32_t burstCount = 0;
    std::uint64_t clearSerial = 0;
    std::uint64_t emitterVersion = 1;
    double lastRunningTime = -1.0;
    double currentTime = 0.0;
};

}  // namespace Orvek
