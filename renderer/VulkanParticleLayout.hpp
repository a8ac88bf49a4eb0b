/*
 * Fixes the memory layout the CPU and the particle shaders share, so that whole records can be
 * copied into mapped buffers or push constants without converting a field. The records hold
 * 16-byte vectors, apart from the push block, whose scalars come first so that its two-component
 * vectors start on multiples of 8. The asserts stop the build when an edit moves a checked offset
 * or changes a size.
 */
#pragma once
// The records the CPU writes for the particle programs (renderer/shaders/particles/
// particle_layout.glsl), byte for byte: spawn commands, lifetime profiles, frame-table
// entries and the compute push constants, plus the sizes of the GPU-only records.
//
// Threads: plain data.
#include <cstddef>
#include <cstdint>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

namespace Orvek::ParticleGpu {

using uvec4 = glm::u32vec4;

inline constexpr std::size_t ParticleBytes = 176;
// A step divides the capacity by this, rounding up: 1000 particles take 4 groups.
inline constexpr std::uint32_t WorkGroupSize = 256;
inline constexpr std::uint32_t FrameTableEntries = 4096;
inline constexpr std::uint32_t ProfileSlots = 2048;
inline constexpr std::uint32_t AtlasSize = 1024;
inline constexpr std::uint32_t AtlasLayers = 8;

struct SpawnCommand {
    uvec4 emitterCountChannel;
    uvec4 seedSequence;
    glm::vec4 originDirection;
    glm::vec4 coneSpeed;
    glm::vec4 lifetimeStartSize;
    glm::vec4 endSizeRotation;
    glm::vec4 angularAcceleration;
    glm::vec4 startColourMin;
    glm::vec4 startColourMax;
    glm::vec4 endColourMin;
    glm::vec4 endColourMax;
    uvec4 visual;
    uvec4 shapeProfile;
    glm::vec4 shapeAxisX;
    glm::vec4 shapeAxisY;
    glm::vec4 shapeParams;
    glm::vec4 shapeMore;
    glm::vec4 velocityJitter;
};
// Eighteen vectors of 16 bytes; eleven of them precede `visual`, hence 176.
static_assert(sizeof(SpawnCommand) == 288);
static_assert(offsetof(SpawnCommand, visual) == 176 && offsetof(SpawnCommand, velocityJitter) == 272);

// A curve takes two vectors, its four key times and its four values, once for the minimum and once
// for the maximum.
struct Profile {
    glm::vec4 sizeMinimumTimes, sizeMinimum, sizeMaximumTimes, sizeMaximum;
    glm::vec4 dragMinimumTimes, dragMinimum, dragMaximumTimes, dragMaximum;
    glm::vec4 noiseMinimumTimes, noiseMinimum, noiseMaximumTimes, noiseMaximum;
    glm::vec4 colourMinimumTimes;
    glm::vec4 colourMaximumTimes;
    glm::vec4 colourMinimum[4];
    glm::vec4 colourMaximum[4];
    glm::vec4 noiseMotion;
    glm::vec4 noiseAmounts;
    uvec4 metadata;
};
static_assert(sizeof(Profile) == 400);
static_assert(offsetof(Profile, colourMinimum) == 224 && offsetof(Profile, colourMaximum) == 288 &&
              offsetof(Profile, noiseMotion) == 352 && offsetof(Profile, metadata) == 384);

struct FrameEntry {
    glm::vec4 uvRect;
    uvec4 metadata;
};
static_assert(sizeof(FrameEntry) == 32);

struct ComputePush {
    float dt = 0.0f;
    std::uint32_t capacity = 0;
    std::uint32_t commandCount = 0;
    // The two halves of the emitter id to clear; they stay 0 in the pushes of the other phases.
    std::uint32_t clearLo = 0;
    std::uint32_t clearHi = 0;
    float time = 0.0f;
    glm::vec2 originDelta{0.0f};
    glm::vec2 worldOrigin{0.0f};
};
static_assert(sizeof(ComputePush) == 40 && offsetof(ComputePush, originDelta) == 24);

}  // namespace Orvek::ParticleGpu
