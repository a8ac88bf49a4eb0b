#pragma once
// `Orvek::ParticleEmitterConfig`: how one particle emitter spawns and animates its
// particles (rate and direction, birth shape, motion, lifetime, sizes, colours, rotation,
// curves over the lifetime and coherent noise), with its two curve types. A plain value
// record, copied whole; `validatedParticleConfig` forces every field into its
// valid set, so a stored configuration is always usable.
//
// Floats are 32-bit; a range is (minimum, maximum); angles are radians; times seconds;
// positions and sizes the emitter's local units. Y grows downwards: (0, −1) points up.
//
// Threads: plain data, copied between threads, never shared.
#include <array>
#include <cstdint>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace Orvek {

inline constexpr float ParticleTwoPi = 6.2831855f;
// Limits on counts that scripts give: a rate above this many particles per second, or a
// burst above this many particles, is refused where scripts hand it over and held to the
// limit here (no particle system holds more than a million at once).
inline constexpr float ParticleMaxRate = 1'000'000.0f;
inline constexpr std::uint32_t ParticleMaxBurst = 1u << 20;

struct ParticleCurveKey {
    float time = 0.0f;
    float value = 0.0f;
};

struct ParticleGradientKey {
    float time = 0.0f;
    glm::vec4 colour{1.0f};
};

// A scalar over the particle's lifetime with a random spread between two curves.
struct ParticleValue {
    static constexpr std::uint32_t MaxKeys = 4;

    std::int32_t enabled = 0;
    std::array<ParticleCurveKey, MaxKeys> minKeys{};
    std::array<ParticleCurveKey, MaxKeys> maxKeys{};
    std::uint32_t minCount = 0;
    std::uint32_t maxCount = 0;

    // The value at lifetime fraction t for a particle whose random factor is r.
    float evaluate(float t, float r) const;
};

// A colour over the particle's lifetime, between two gradients.
struct ParticleGradient {
    static constexpr std::uint32_t MaxKeys = 4;

    std::int32_t enabled = 0;
    std::array<ParticleGradientKey, MaxKeys> minKeys{};
    std::array<ParticleGradientKey, MaxKeys> maxKeys{};
    std::uint32_t minCount = 0;
    std::uint32_t maxCount = 0;

    glm::vec4 evaluate(float t, float r) const;
};

enum class ParticleChannel : std::int32_t { World = 0, Overlay = 1 };

struct ParticleShapeConfig {
    // 0 point, 1 line, 2 box, 3 box edge, 4 ellipse, 5 ellipse edge.
    std::uint32_t type = 0;
    // 0 the configuration's direction, 1 outward, 2 inward, 3 clockwise, 4 counter-clockwise.
    std::uint32_t direction = 0;
    glm::vec2 offset{0.0f};
    glm::vec2 size{0.0f};
    float innerRadius = 0.0f;
    float arcStart = 0.0f;
    float arc = ParticleTwoPi;
    glm::vec2 positionJitter{0.0f};
};

struct ParticleEmitterConfig {
    ParticleChannel channel = ParticleChannel::World;
    float rate = 0.0f;
    std::uint32_t seed = 0;
    glm::vec2 direction{0.0f, -1.0f};
    float coneAngle = 0.0f;
    glm::vec2 lifetime{1.0f, 1.0f};
    glm::vec2 speed{0.0f, 0.0f};
    glm::vec2 startSize{1.0f, 1.0f};
    glm::vec2 endSize{1.0f, 1.0f};
    glm::vec4 startColourMin{1.0f};
    glm::vec4 startColourMax{1.0f};
    glm::vec4 endColourMin{0.0f};
    glm::vec4 endColourMax{0.0f};
    glm::vec2 initialRotation{0.0f};
    glm::vec2 angularVelocity{0.0f};
    glm::vec2 acceleration{0.0f};
    ParticleShapeConfig shape;
    glm::vec2 velocityJitterMin{0.0f};
    glm::vec2 velocityJitterMax{0.0f};
    ParticleValue sizeOverLifetime = defaultCurve();
    ParticleGradient colourOverLifetime = defaultGradient();
    ParticleValue drag = defaultCurve();
    bool noiseEnabled = false;
    std::uint32_t noiseSeed = 0;
    glm::vec2 noiseStrength{0.0f};
    float noiseFrequency = 0.05f;
    float noiseScrollSpeed = 0.0f;
    std::uint32_t noiseOctaves = 1;
    ParticleValue noiseStrengthOverLifetime = defaultCurve();
    glm::vec2 noisePositionAmount{0.0f};
    float noiseRotationAmount = 0.0f;
    float noiseSizeAmount = 0.0f;

    // Not enabled; both curves (0, 0), (1, 0) with two keys counted.
    static ParticleValue defaultCurve();
    // Not enabled; both gradients (0, white), (1, white) with two keys counted.
    static ParticleGradient defaultGradient();
};

// `config` with every field forced into its valid set.
ParticleEmitterConfig validatedParticleConfig(ParticleEmitterConfig config);

}  // namespace Orvek
