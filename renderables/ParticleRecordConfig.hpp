#pragma once
// The exported particle records (OrvekParticleConfig of the plug-in functions and scripts,
// PirnUiParticleConfig of interface elements) as the engine's particle configuration: the
// values a record starts from, and the copy of its emission and module fields.
//
// Threads: any; the functions touch only their arguments.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "renderables/ExportedRecords.hpp"
#include "renderer/ParticleEmitterConfig.hpp"

namespace Orvek::ParticleConfigC {

// The values a record holds before any key is read: those of a default engine configuration.
template <typename Record>
Record startingRecord() {
    Record r{};
    r.directionVector = {0.0f, -1.0f};
    r.lifetime = {1.0f, 1.0f};
    r.startSize = {1.0f, 1.0f};
    r.endSize = {1.0f, 1.0f};
    r.startColourMin = {1.0f, 1.0f, 1.0f, 1.0f};
    r.startColourMax = {1.0f, 1.0f, 1.0f, 1.0f};
    r.arcAngle = ParticleTwoPi;
    r.noiseOctaves = 1;
    r.noiseFrequency = 0.05f;
    return r;
}

namespace detail {

inline glm::vec2 vec(const PirnUiPoint& p) { return {p.x, p.y}; }
inline std::uint32_t keyCount(std::uint32_t n) { return std::clamp<std::uint32_t>(n, 1, 4); }

inline ParticleValue valueOf(const PirnUiParticleValue& v) {
    ParticleValue out;
    out.enabled = v.mode != 0 ? 1 : 0;
    for (std::size_t i = 0; i < 4; ++i) {
        out.minKeys[i] = {v.minKeys[i].time, v.minKeys[i].value};
        out.maxKeys[i] = {v.maxKeys[i].time, v.maxKeys[i].value};
    }
    out.minCount = keyCount(v.minCount);
    out.maxCount = keyCount(v.maxCount);
    return out;
}

inline ParticleGradient gradientOf(const PirnUiParticleGradient& g) {
    ParticleGradient out;
    out.enabled = g.mode != 0 ? 1 : 0;
    const auto colour = [](const PirnUiVec4& c) { return glm::vec4(c.x, c.y, c.z, c.w); };
    for (std::size_t i = 0; i < 4; ++i) {
        out.minKeys[i] = {g.minKeys[i].time, colour(g.minKeys[i].colour)};
        out.maxKeys[i] = {g.maxKeys[i].time, colour(g.maxKeys[i].colour)};
    }
    out.minCount = keyCount(g.minCount);
    out.maxCount = keyCount(g.maxCount);
    return out;
}

}  // namespace detail

template <typename Record>
void applyModules(ParticleEmitterConfig& c, const Record& r) {
    using detail::vec;
    c.shape.type = static_cast<std::uint32_t>(r.shapeType);
    c.shape.direction = static_cast<std::uint32_t>(r.direction);
    c.shape.offset = vec(r.offset);
    c.shape.size = vec(r.size);
    c.shape.innerRadius = r.innerRadius;
    c.shape.arcStart = r.arcStart;
    c.shape.arc = r.arcAngle;
    c.shape.positionJitter = vec(r.positionJitter);
    c.velocityJitterMin = vec(r.velocityJitterMin);
    c.velocityJitterMax = vec(r.velocityJitterMax);
    c.sizeOverLifetime = detail::valueOf(r.sizeOverLifetime);
    c.drag = detail::valueOf(r.drag);
    c.colourOverLifetime = detail::gradientOf(r.colourOverLifetime);
    c.noiseEnabled = r.noiseEnabled != 0;
    c.noiseSeed = r.noiseSeed;
    c.noiseOctaves = r.noiseOctaves;
    c.noiseStrength = vec(r.noiseStrength);
    c.noisePositionAmount = vec(r.noisePositionAmount);
    c.noiseFrequency = r.noiseFrequency;
    c.noiseScrollSpeed = r.noiseScrollSpeed;
    c.noiseRotationAmount = r.noiseRotationAmount;
    c.noiseSizeAmount = r.noiseSizeAmount;
    c.noiseStrengthOverLifetime = detail::valueOf(r.noiseStrengthOverLifetime);
}

// The engine configuration of a whole record: the emission fields and the channel a record
// names, then the modules.
template <typename Record>
ParticleEmitterConfig engineConfig(const Record& record) {
    ParticleEmitterConfig engine;
    engine.rate = record.rate;
    engine.seed = record.seed;
    engine.direction = {record.directionVector.x, record.directionVector.y};
    engine.coneAngle = record.coneAngle;
    engine.lifetime = {record.lifetime.min, record.lifetime.max};
    engine.speed = {record.speed.min, record.speed.max};
    engine.initialRotation = {record.initialRotation.min, record.initialRotation.max};
    engine.angularVelocity = {record.angularVelocity.min, record.angularVelocity.max};
    engine.acceleration = {record.acceleration.x, record.acceleration.y};
    // A record that names a channel gives it; the others stay on the world channel.
    if constexpr (requires { record.channel; })
        engine.channel = record.channel == 1 ? ParticleChannel::Overlay : ParticleChannel::World;
    applyModules(engine, record);
    return engine;
}

}  // namespace Orvek::ParticleConfigC
