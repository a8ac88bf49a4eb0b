#pragma once
// What a particle emitter hands the renderer's particle back end: a self-contained copy of
// its state for one simulation step, and the atlas frames it draws from.
//
// Threads: plain data, copied between threads, never shared.
#include <cstdint>
#include <glm/mat4x4.hpp>
#include <string>
#include <vector>

#include "renderer/ParticleEmitterConfig.hpp"

namespace Orvek {

// Minimum x and y, maximum x and y of one rectangle of the particle texture.
struct ParticleFrame {
    float minX = 0.0f;
    float minY = 0.0f;
    float maxX = 0.0f;
    float maxY = 0.0f;
};

// 0 no frame animation, 1 a random frame per particle, 2 the frames in order over a life.
enum class ParticleFrameMode : std::int32_t { None = 0, Random = 1, OverLifetime = 2 };

struct ParticleVisualConfig {
    std::string textureAsset;
    std::vector<ParticleFrame> frames;
    ParticleFrameMode frameMode = ParticleFrameMode::None;
    std::uint32_t frameRate = 0;
};

// A self-contained copy of an emitter's state for one simulation step of the back end.
struct ParticleEmitterSubmission {
    std::uint64_t emitterId = 0;
    glm::mat4 worldMatrix{1.0f};
    ParticleEmitterConfig config;
    std::string textureAsset;
    std::vector<ParticleFrame> frames;
    ParticleFrameMode frameMode = ParticleFrameMode::None;
    std::uint32_t frameRate = 0;
    bool running = false;
    std::uint64_t burstSerial = 0;
    std::uint32_t burstCount = 0;
    std::uint64_t clearSerial = 0;
};

// What the renderer's particle back end offers emitters: it keeps the latest submission
// per emitter id for its next simulation step.
class ParticleSubmissionSink {
public:
    virtual ~ParticleSubmissionSink() = default;
    virtual void submitParticleEmitter(ParticleEmitterSubmission submission) = 0;
};

}  // namespace Orvek
