// The particle back end between frames: submissions become cursors, profiles and frame
// runs; each frame's step turns them into spawn commands and records the five compute
// phases before the render pass; the draws read the indirect arguments the step wrote.
#include "renderer/VulkanParticleBackend.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Orvek {
namespace {

using ParticleGpu::uvec4;

// Curves of up to four keys expanded to exactly four: key i is the source key
// min(i, count - 1), so a short curve repeats its last key (and for gradients, whose count
// is taken as it stands, a count of 0 reads the four keys in order).
void expandCurve(const std::array<ParticleCurveKey, 4>& keys, std::uint32_t count, glm::vec4& times,
                 glm::vec4& values) {
    // A count of 0 becomes 1, so `count - 1` cannot wrap. Two keys at times 0 and 1 expand to
    // times 0, 1, 1, 1.
    count = std::clamp<std::uint32_t>(count, 1, 4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        times[i] = keys[std::min(i, count - 1)].time;
        values[i] = keys[std::min(i, count - 1)].value;
    }
}

void expandGradient(const std::array<ParticleGradientKey, 4>& keys, std::uint32_t count, glm::vec4& times,
                    glm::vec4* colours) {
    for (std::uint32_t i = 0; i < 4; ++i) {
        // With a count of 0 the unsigned `count - 1` wraps to the largest value, so the inner
        // minimum is simply i.
        const ParticleGradientKey& key = keys[std::min(std::min(i, count - 1), 3u)];
        times[i] = key.time;
        colours[i] = key.colour;
    }
}

void expandValue(const ParticleValue& v, glm::vec4& loTimes, glm::vec4& lo, glm::vec4& hiTimes, glm::vec4& hi) {
    expandCurve(v.minKeys, v.minCount, loTimes, lo);
    expandCurve(v.maxKeys, v.maxCount, hiTimes, hi);
}

// A straight run from `from` at time 0 to `to` at time 1, padded with its last key as
// `expandCurve` pads a two-key curve.
void line(glm::vec4& times, glm::vec4& values, float from, float to) {
    times = glm::vec4(0.0f, 1.0f, 1.0f, 1.0f);
    values = glm::vec4(from, to, to, to);
}

std::uint32_t low(std::uint64_t v) { return static_cast<std::uint32_t>(v); }
std::uint32_t high(std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); }

}  // namespace

// Every curve is written in the same four-key form whether or not its over-lifetime option is
// enabled: a disabled one is replaced by a line between the start and end values, or by a constant
// 1 for the noise strength.
ParticleGpu::Profile VulkanParticleBackend::buildProfile(const ParticleEmitterConfig& c, float sizeScale) {
    ParticleGpu::Profile p{};
    if (c.sizeOverLifetime.enabled != 0) {
        expandValue(c.sizeOverLifetime, p.sizeMinimumTimes, p.sizeMinimum, p.sizeMaximumTimes, p.sizeMaximum);
    } else {
        // The x of a size range is its minimum and the y its maximum, so each bound gets its own
        // line from start to end.
        line(p.sizeMinimumTimes, p.sizeMinimum, c.startSize.x, c.endSize.x);
        line(p.sizeMaximumTimes, p.sizeMaximum, c.startSize.y, c.endSize.y);
    }
    expandValue(c.drag, p.dragMinimumTimes, p.dragMinimum, p.dragMaximumTimes, p.dragMaximum);
    if (c.noiseStrengthOverLifetime.enabled != 0) {
        expandValue(c.noiseStrengthOverLifetime, p.noiseMinimumTimes, p.noiseMinimum, p.noiseMaximumTimes,
                    p.noiseMaximum);
    } else {
        line(p.noiseMinimumTimes, p.noiseMinimum, 1.0f, 1.0f);
        line(p.noiseMaximumTimes, p.noiseMaximum, 1.0f, 1.0f);
    }
    if (c.colourOverLifetime.enabled != 0) {
        const ParticleGradient& g = c.colourOverLifetime;
        expandGradient(g.minKeys, g.minCount, p.colourMinimumTimes, p.colourMinimum);
        expandGradient(g.maxKeys, g.maxCount, p.colourMaximumTimes, p.colourMaximum);
    } else {
        p.colourMinimumTimes = p.colourMaximumTimes = glm::vec4(0.0f, 1.0f, 1.0f, 1.0f);
        p.colourMinimum[0] = c.startColourMin;
        p.colourMaximum[0] = c.startColourMax;
        for (int i = 1; i < 4; ++i) {
            p.colourMinimum[i] = c.endColourMin;
            p.colourMaximum[i] = c.endColourMax;
        }
    }
    p.noiseMotion = glm::vec4(c.noiseStrength, c.noiseFrequency, c.noiseScrollSpeed);
    p.noiseAmounts = glm::vec4(c.noisePositionAmount, c.noiseRotationAmount, c.noiseSizeAmount * sizeScale);
    // Scaled after the branch above, so authored curves and start-to-end lines both grow with the
    // emitter.
    p.sizeMinimum *= sizeScale;
    p.sizeMaximum *= sizeScale;
    p.metadata = uvec4(c.noiseSeed, c.noiseOctaves, c.noiseEnabled ? 1u : 0u, 0u);
    return p;
}

// An emitter takes the next free slot on its first call and keeps it in its cursor; later calls
// overwrite the same slot, so a changed configuration needs no new one. Once all slots are taken,
// a new emitter's cursor stays at `NoProfile` and nothing is written for it.
std::uint32_t VulkanParticleBackend::resolveProfile(const ParticleEmitterConfig& config, float sizeScale,
                                                    EmitterCursor& cursor) {
    if (cursor.profileSlot == NoProfile) {
        if (profileCount >= ParticleGpu::ProfileSlots) return 0;
        cursor.profileSlot = profileCount++;
    }
    const ParticleGpu::Profile profile = buildProfile(config, sizeScale);
    if (profileBuffer.mapped != nullptr)
        std::memcpy(static_cast<char*>(profileBuffer.mapped) + std::size_t{cursor.profileSlot} * sizeof(profile),
                    &profile, sizeof(profile));
    return cursor.profileSlot;
}

// Resolves frames and profile at once but only stores the submission; the next `recordSimulation`
// turns it into commands. A second submission for the same emitter before that step replaces the
// first, while the cursor, with its carry and serials, persists between steps.
void VulkanParticleBackend::submit(const ParticleEmitterSubmission& submission) {
    if (device == VK_NULL_HANDLE) return;
    const ParticleVisualConfig visual{submission.textureAsset, submission.frames, submission.frameMode,
                                      submission.frameRate};
    const FrameSet frames = resolveFrames(visual);
    EmitterCursor& cursor = cursors[submission.emitterId];
    cursor.visual = uvec4(frames.start, frames.count, static_cast<std::uint32_t>(submission.frameMode),
                          submission.frameRate);
    // An emitter drawn scaled (an interface's scale, a scaled entity) scales its particles'
    // sizes as its shape: the square root of the area its matrix gives a unit square.
    const glm::mat4& m = submission.worldMatrix;
    // The absolute determinant ignores rotation and mirroring: a scale of 2 by 8 has area 16 and
    // gives 4.
    const float scale = std::sqrt(std::fabs(m[0][0] * m[1][1] - m[0][1] * m[1][0]));
    // A NaN or infinite scale would spread into every size key of the profile, so it falls back to
    // 1.
    resolveProfile(submission.config, std::isfinite(scale) ? scale : 1.0f, cursor);
    submissions.insert_or_assign(submission.emitterId, submission);
}

// At 10 per second and a dt of 0.25, the first call yields 2.5: it returns 2 and keeps 0.5. The
// second reaches 3.0 and returns 3, so no fraction is lost between frames.
std::uint64_t VulkanParticleBackend::accumulateRate(double rate, double dt, double& carry) {
    // These inputs leave `carry` as it was. The finite tests are needed because a NaN passes both
    // comparisons.
    if (!std::isfinite(rate) || !std::isfinite(dt) || rate <= 0.0 || dt <= 0.0) return 0;
    // Beyond one step's worth of 32-bit counts the surplus can never be spawned; capping
    // here also keeps the conversion defined.
    constexpr double Most = 4294967295.0;
    const double v = std::min(rate * dt + carry, Most);
    const double n = std::floor(v);
    carry = v - n;
    return static_cast<std::uint64_t>(n);
}

// Three reasons to draw another frame: submissions still waiting for a step, an emitter that was
// running in the last step, or a spawned particle whose life, measured on the caller's clock, has
// not ended.
bool VulkanParticleBackend::needsFrame(double time) {
    if (!submissions.empty() || keepAnimating) return true;
    return time <= latestExpiry;
}

bool VulkanParticleBackend::drawsNothing() const {
    if (device == VK_NULL_HANDLE || computeRefused) return true;
    // Before the first emitter the compute side is not even built: nothing can be alive.
    if (!initialized) return submissions.empty();
    return idle && submissions.empty() && simulatedTime > simulatedExpiry;
}

// A global memory barrier names no buffer, so one call covers every buffer the phases share.
void VulkanParticleBackend::memoryBarrier(VkCommandBuffer cmd, VkPipelineStageFlags2 srcStage,
                                          VkAccessFlags2 srcAccess, VkPipelineStageFlags2 dstStage,
                                          VkAccessFlags2 dstAccess) {
    VkMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER_2};
    barrier.srcStageMask = srcStage;
    barrier.srcAccessMask = srcAccess;
    barrier.dstStageMask = dstStage;
    barrier.dstAccessMask = dstAccess;
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &barrier;
    commands.pipelineBarrier2(cmd, &dependency);
}

// Needed between dispatches that touch the same buffers: without it the next phase could start
// before the previous one's writes are finished and visible.
void VulkanParticleBackend::computeBarrier(VkCommandBuffer cmd) {
    memoryBarrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_WRITE_BIT,
                  VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT);
}

// `phase` indexes `computePipelines`. The descriptor set must already be bound; it stays valid
// across the pipeline switches because they share `computeLayout`.
void VulkanParticleBackend::dispatchPhase(VkCommandBuffer cmd, std::uint32_t phase, const ParticleGpu::ComputePush& push,
                                          std::uint32_t groups) {
    commands.bindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, computePipelines[phase]);
    commands.pushConstants(cmd, computeLayout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(push), &push);
    commands.dispatch(cmd, groups, 1, 1);
}

// Must run before the frame's `recordDraw` calls, which take `frameSlot` and `idle` from it. It
// empties `submissions`, so an emitter has to be submitted again for each step in which it should
// spawn.
bool VulkanParticleBackend::recordSimulation(VkCommandBuffer cmd, std::uint64_t frameIndex, float time) {
    if (device == VK_NULL_HANDLE) return true;
    // Frames alternate between two spawn buffers and descriptor sets, so writing this frame's
    // commands leaves the previous frame's untouched.
    frameSlot = static_cast<std::uint32_t>(frameIndex & 1);
    origin = glm::dvec2(cameraX, cameraY);
    double emissionStep = 0.0;
    float dt = 0.0f;
    if (lastSimulationTime >= 0.0) {
        const double d = static_cast<double>(time) - lastSimulationTime;
        if (d > 0.0) {
            // Emission uses the whole gap but ageing at most 0.1 s: after a 0.5 s stall, a rate of
            // 100 yields 50 particles while living ones age by 0.1. The first step and a clock
            // that goes backwards leave both at 0.
            emissionStep = d;
            dt = static_cast<float>(std::min(d, 0.1));
        }
    }
    keepAnimating = false;
    lastSimulationTime = time;
    // Walking every slot of the capacity to find none alive costs the driver's threads a
    // full compute pass a frame.
    idle = submissions.empty() && (!initialized || simulatedTime > simulatedExpiry);
    if (!idle && !ensureCompute()) {
        // Dropped because nothing can spawn them, and a map left full would make `needsFrame` ask
        // for frames without end.
        submissions.clear();
        idle = true;
    }
    if (idle) {
        // Kept current while idle, so the first active step shifts by one frame's camera movement
        // and not by all of it since the pause.
        previousOrigin = origin;
        return true;
    }
    // Advanced before the loop below, so the expiries noted there count from this step's time.
    simulatedTime += dt;

    // Besides the CPU's writes, this waits for all earlier commands, so the previous frame's draws
    // have finished reading before compute overwrites the particles.
    memoryBarrier(cmd, VK_PIPELINE_STAGE_2_HOST_BIT | VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
                  VK_ACCESS_2_HOST_WRITE_BIT | VK_ACCESS_2_MEMORY_READ_BIT | VK_ACCESS_2_MEMORY_WRITE_BIT,
                  VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
                  VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT);

    pendingCommands.clear();
    pendingClears.clear();
    for (const auto& [id, s] : submissions) {
        EmitterCursor& cursor = cursors[id];
        // A running emitter keeps frames coming even when its rate gives no whole particle in this
        // step.
        keepAnimating = keepAnimating || s.running;
        // A serial that differs from the cursor's asks for one clear, however many were requested
        // since the last step.
        if (s.clearSerial != cursor.clearSerial) {
            cursor.clearSerial = s.clearSerial;
            pendingClears.push_back(id);
        }
        // A stopped emitter adds nothing from its rate and keeps its carry, but a new burst below
        // still fires.
        std::uint64_t count = s.running ? accumulateRate(s.config.rate, emissionStep, cursor.emissionCarry) : 0;
        if (s.burstSerial != cursor.burstSerial) {
            cursor.burstSerial = s.burstSerial;
            count += s.burstCount;
        }
        if (count == 0) continue;
        latestExpiry = std::max(latestExpiry, static_cast<double>(time) + s.config.lifetime.y);
        noteSpawnLifetime(s.config.lifetime);
        // The rate alone can reach the 32-bit limit, so adding a burst could pass it and wrap in
        // the command.
        count = std::min<std::uint64_t>(count, 0xFFFFFFFFu);
        const ParticleEmitterConfig& c = s.config;
        const glm::vec2 c0(s.worldMatrix[0]);
        const glm::vec2 c1(s.worldMatrix[1]);
        const glm::vec2 c3(s.worldMatrix[3]);
        glm::vec2 direction = c0 * c.direction.x + c1 * c.direction.y;
        const float length2 = glm::dot(direction, direction);
        // A matrix that flattens the direction to nearly zero would cause a division by almost 0;
        // the untransformed direction is used instead.
        direction = length2 > 1e-12f ? direction / std::sqrt(length2) : c.direction;
        ParticleGpu::SpawnCommand& command = pendingCommands.emplace_back();
        command.emitterCountChannel = uvec4(low(id), high(id), static_cast<std::uint32_t>(count),
                                            static_cast<std::uint32_t>(c.channel));
        // Carries the total before this batch, so numbering continues across steps: after a batch
        // of 10 from 0, the next starts at 10. The total is therefore raised only once the command
        // is filled.
        command.seedSequence = uvec4(c.seed, low(cursor.spawnedTotal), high(cursor.spawnedTotal), 0);
        // The offset is a point and takes the translation; the direction does not.
        command.originDirection = glm::vec4(c0 * c.shape.offset.x + c1 * c.shape.offset.y + c3, direction);
        command.coneSpeed = glm::vec4(c.coneAngle, c.speed, 0.0f);
        command.lifetimeStartSize = glm::vec4(c.lifetime, c.startSize);
        command.endSizeRotation = glm::vec4(c.endSize, c.initialRotation);
        command.angularAcceleration = glm::vec4(c.angularVelocity, c.acceleration);
        command.startColourMin = c.startColourMin;
        command.startColourMax = c.startColourMax;
        command.endColourMin = c.endColourMin;
        command.endColourMax = c.endColourMax;
        command.visual = cursor.visual;
        command.shapeProfile = uvec4(c.shape.type, c.shape.direction,
                                     cursor.profileSlot == NoProfile ? 0u : cursor.profileSlot, 0u);
        command.shapeAxisX = glm::vec4(c0, 0.0f, 0.0f);
        command.shapeAxisY = glm::vec4(c1, 0.0f, 0.0f);
        command.shapeParams = glm::vec4(c.shape.size, c.shape.innerRadius, c.shape.arcStart);
        command.shapeMore = glm::vec4(c.shape.arc, c.shape.positionJitter, 0.0f);
        command.velocityJitter = glm::vec4(c.velocityJitterMin, c.velocityJitterMax);
        cursor.spawnedTotal += count;
    }
    submissions.clear();
    // One command takes one work group, so the group limit bounds the count as well as the
    // capacity. Commands past it are not copied, and since the map has no set order, which ones
    // those are is not fixed.
    const std::size_t kept = std::min<std::size_t>(pendingCommands.size(), std::min(maxSpawnGroups, capacity));
    if (kept > 0)
        std::memcpy(spawnBuffers[frameSlot].mapped, pendingCommands.data(), kept * sizeof(ParticleGpu::SpawnCommand));

    commands.bindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, computeLayout, 0, 1, &descriptorSets[frameSlot], 0,
                                nullptr);
    ParticleGpu::ComputePush push;
    push.dt = dt;
    push.capacity = capacity;
    push.commandCount = static_cast<std::uint32_t>(kept);
    push.time = time;
    // Subtracted in double precision before narrowing, which keeps small movements exact far from
    // the world's zero. A camera going from 100 to 103 gives -3.
    push.originDelta = glm::vec2(previousOrigin - origin);
    push.worldOrigin = glm::vec2(origin);
    previousOrigin = origin;
    const std::uint32_t groups = (capacity + ParticleGpu::WorkGroupSize - 1) / ParticleGpu::WorkGroupSize;

    // Clears come before spawning, so an emitter cleared and burst in the same step keeps its new
    // particles.
    for (const std::uint64_t id : pendingClears) {
        ParticleGpu::ComputePush clear = push;
        clear.clearLo = low(id);
        clear.clearHi = high(id);
        dispatchPhase(cmd, 1, clear, groups);
        computeBarrier(cmd);
    }
    // The counters were last written by compute work (this step's or the previous frame's).
    memoryBarrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT,
                  VK_PIPELINE_STAGE_2_CLEAR_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT);
    // Starts at byte 4: the first 32-bit counter keeps its value from step to step, and the three
    // after it restart at 0.
    commands.fillBuffer(cmd, counterBuffer.buffer, 4, 12, 0);
    commands.fillBuffer(cmd, indirectBuffer.buffer, 0, VK_WHOLE_SIZE, 0);
    memoryBarrier(cmd, VK_PIPELINE_STAGE_2_CLEAR_BIT | VK_PIPELINE_STAGE_2_TRANSFER_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
                  VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT);

    // Runs before the spawn phase, so it does not age the particles born in this step.
    dispatchPhase(cmd, 2, push, groups);
    computeBarrier(cmd);
    if (kept > 0) dispatchPhase(cmd, 3, push, static_cast<std::uint32_t>(kept));
    computeBarrier(cmd);
    // One group is enough, as it handles two draws and not the particles. It comes last because
    // the spawn phase has to be finished first.
    dispatchPhase(cmd, 4, push, 1);
    // Without this the draws could read the zeros filled in above, or particles still being
    // written.
    memoryBarrier(cmd, VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT, VK_ACCESS_2_SHADER_WRITE_BIT,
                  VK_PIPELINE_STAGE_2_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_2_VERTEX_SHADER_BIT,
                  VK_ACCESS_2_INDIRECT_COMMAND_READ_BIT | VK_ACCESS_2_SHADER_READ_BIT);
    return true;
}

void VulkanParticleBackend::noteSpawnLifetime(const glm::vec2& lifetime) {
    // The GPU sums ages in single precision: the margin covers its rounding over long lives.
    const double longest = std::max(lifetime.x, lifetime.y);
    // An infinite life makes the expiry infinite, so the idle test can no longer pass on time
    // alone.
    if (!std::isfinite(longest)) {
        simulatedExpiry = std::numeric_limits<double>::infinity();
        return;
    }
    // A 10 s life spawned at 5 gives 5 + 10.1 + 0.1 = 15.2. The maximum keeps an earlier,
    // longer-lived batch from being cut short.
    simulatedExpiry = std::max(simulatedExpiry, simulatedTime + longest * 1.01 + 0.1);
}

void VulkanParticleBackend::recordDraw(VkCommandBuffer cmd, ParticleChannel channel, const glm::mat4& matrix,
                                       bool useScenePipelines) {
    if (idle) return;
    const auto index = static_cast<std::size_t>(channel == ParticleChannel::Overlay ? 1 : 0);
    const VkPipeline pipeline = useScenePipelines ? sceneDrawPipelines[index] : drawPipelines[index];
    if (pipeline == VK_NULL_HANDLE) return;
    commands.bindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
    commands.bindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, graphicsLayout, 0, 1, &descriptorSets[frameSlot],
                                0, nullptr);
    // The world channel ignores `matrix` and uses the back end's own `worldToNdc`; only the
    // overlay is drawn with the caller's.
    const glm::mat4& mvp = index == 0 ? worldToNdc : matrix;
    commands.pushConstants(cmd, graphicsLayout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(glm::mat4), &mvp);
    // An indirect draw record is four 32-bit values, so the world's is at byte 0 and the overlay's
    // at byte 16.
    commands.drawIndirect(cmd, indirectBuffer.buffer, index * 16, 1, 16);
}

}  // namespace Orvek
