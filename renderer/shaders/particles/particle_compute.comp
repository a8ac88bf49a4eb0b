#version 450
// The particle step. One program, five pipelines chosen by PHASE: 0 builds the free list,
// 1 kills the particles of one emitter, 2 ages and moves every particle, 3 spawns (one work
// group per spawn command), 4 writes the two indirect draws. Slot i belongs to invocation
// i in phases 0 to 2 and to the invocation that popped it in phase 3; the counters change
// only atomically, and pushes and pops of the free stack never share a dispatch.
#extension GL_GOOGLE_include_directive : require

#include "particle_layout.glsl"
#include "particle_common.glsl"

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
layout(constant_id = 0) const uint PHASE = 0;

layout(std430, set = 0, binding = 0) buffer Particles { Particle particles[]; };
layout(std430, set = 0, binding = 1) buffer FreeList { uint freeIndices[]; };
layout(std430, set = 0, binding = 2) buffer WorldAlive { uint worldAlive[]; };
layout(std430, set = 0, binding = 3) buffer OverlayAlive { uint overlayAlive[]; };
layout(std430, set = 0, binding = 4) buffer Counters {
    uint freeCount;
    uint worldCount;
    uint overlayCount;
    uint padCounter;
};
layout(std430, set = 0, binding = 5) readonly buffer Commands { SpawnCommand commands[]; };
layout(std430, set = 0, binding = 6) buffer Indirect {
    uvec4 worldDraw;
    uvec4 overlayDraw;
};
layout(std430, set = 0, binding = 9) readonly buffer Profiles { ParticleProfile profiles[]; };

layout(push_constant) uniform Params {
    float dt;
    uint capacity;
    uint commandCount;
    uint clearLo;
    uint clearHi;
    float time;
    vec2 originDelta;
    vec2 worldOrigin;
} params;

void appendAlive(uint slot, uint channel) {
    if (channel == 0u) {
        uint index = atomicAdd(worldCount, 1u);
        worldAlive[index] = slot;
    } else {
        uint index = atomicAdd(overlayCount, 1u);
        overlayAlive[index] = slot;
    }
}

void recycle(uint slot) {
    uint index = atomicAdd(freeCount, 1u);
    freeIndices[index] = slot;
}

bool acquireSlot(out uint slot) {
    uint observed = freeCount;
    while (observed != 0u) {
        uint found = atomicCompSwap(freeCount, observed, observed - 1u);
        if (found == observed) {
            slot = freeIndices[observed - 1u];
            return true;
        }
        observed = found;
    }
    slot = 0u;
    return false;
}

void buildFreeList(uint i) {
    if (i >= params.capacity) return;
    particles[i].metadata.w = 0u;
    freeIndices[i] = i;
    if (i == 0u) freeCount = params.capacity;
}

void clearEmitter(uint i) {
    if (i >= params.capacity || particles[i].metadata.w == 0u) return;
    if (particles[i].metadata.x == params.clearLo && particles[i].metadata.y == params.clearHi) {
        particles[i].metadata.w = 0u;
        recycle(i);
    }
}

void simulate(uint i) {
    if (i >= params.capacity) return;
    Particle p = particles[i];
    if (p.metadata.w == 0u) return;
    uint channel = p.metadata.z;
    if (channel == 0u) p.positionAge.xy += params.originDelta;
    p.positionAge.z += params.dt;
    if (p.positionAge.z >= p.velocityLife.z) {
        particles[i].metadata.w = 0u;
        recycle(i);
        return;
    }
    float t = clamp(p.positionAge.z / p.velocityLife.z, 0.0, 1.0);
    ParticleProfile P = profiles[p.profile.x];
    float noiseAmount = profileValue(P.noiseMinimumTimes, P.noiseMinimum, P.noiseMaximumTimes, P.noiseMaximum, t,
                                     p.dynamics.w);
    vec2 n = vec2(0.0);
    if (P.metadata.z != 0u) {
        vec2 q = channel == 0u ? p.positionAge.xy + params.worldOrigin : p.positionAge.xy;
        vec2 f = q * P.noiseMotion.z + vec2(params.time * P.noiseMotion.w);
        n.x = fractalNoise(f + vec2(17.0, 3.0), P.metadata.x ^ p.profile.y, P.metadata.y);
        n.y = fractalNoise(f + vec2(5.0, 29.0), P.metadata.x ^ p.profile.z, P.metadata.y);
    }
    vec2 velocity = p.velocityLife.xy;
    velocity += (p.acceleration.xy + n * P.noiseMotion.xy * noiseAmount) * params.dt;
    float drag = max(0.0, profileValue(P.dragMinimumTimes, P.dragMinimum, P.dragMaximumTimes, P.dragMaximum, t,
                                       p.dynamics.z));
    velocity *= exp(-drag * params.dt);
    p.velocityLife.xy = velocity;
    p.positionAge.xy += velocity * params.dt;
    p.sizeRotation.z += p.sizeRotation.w * params.dt;
    p.noiseState = vec4(n.x * P.noiseAmounts.x * noiseAmount, n.y * P.noiseAmounts.y * noiseAmount,
                        n.x * P.noiseAmounts.z * noiseAmount, n.y * P.noiseAmounts.w * noiseAmount);
    particles[i] = p;
    appendAlive(i, channel);
}

vec2 rotated(vec2 v, float angle) {
    float c = cos(angle);
    float s = sin(angle);
    return vec2(v.x * c - v.y * s, v.x * s + v.y * c);
}

// The point at distance d along the rectangle's edge, clockwise from its top-left corner.
vec2 boxEdge(float d, float w, float h) {
    if (d < w) return vec2(-0.5 * w + d, -0.5 * h);
    d -= w;
    if (d < h) return vec2(0.5 * w, -0.5 * h + d);
    d -= h;
    if (d < w) return vec2(0.5 * w - d, 0.5 * h);
    d -= w;
    return vec2(-0.5 * w, 0.5 * h - min(d, h));
}

void spawnOne(SpawnCommand c, uint n, uint slot) {
    uint sequence = c.seedSequence.y + n;
    uint sequenceHigh = sequence < c.seedSequence.y ? c.seedSequence.z + 1u : c.seedSequence.z;
    uint seed = c.seedSequence.x ^ particleHash(sequenceHigh);

    float cone = c.coneSpeed.x;
    float angle = ranged(-0.5 * cone, 0.5 * cone, seed, sequence, 0u);
    vec2 dir = rotated(c.originDirection.zw, angle);
    float speed = ranged(c.coneSpeed.y, c.coneSpeed.z, seed, sequence, 1u);

    float a = random01(seed, sequence, 16u);
    float b = random01(seed, sequence, 17u);
    vec2 p = vec2(0.0);
    vec2 r = vec2(0.0);
    vec2 size = c.shapeParams.xy;
    uint kind = c.shapeProfile.x;
    if (kind == 1u) {
        p = size * (a - 0.5);
    } else if (kind == 2u) {
        p = (vec2(a, b) - 0.5) * size;
    } else if (kind == 3u) {
        float w = max(size.x, 1e-6);
        float h = max(size.y, 1e-6);
        p = boxEdge(a * 2.0 * (w + h), w, h);
    } else if (kind == 4u || kind == 5u) {
        float theta = c.shapeParams.w + a * c.shapeMore.x;
        float inner = c.shapeParams.z;
        float radius = kind == 5u ? 1.0 : sqrt(mix(inner * inner, 1.0, b));
        r = vec2(cos(theta), sin(theta));
        p = r * size * radius;
    }
    vec2 jitter = vec2(random01(seed, sequence, 18u), random01(seed, sequence, 19u)) * 2.0 - 1.0;
    p += jitter * c.shapeMore.yz;
    vec2 position = c.originDirection.xy + c.shapeAxisX.xy * p.x + c.shapeAxisY.xy * p.y;

    if (dot(r, r) < 1e-6 && dot(p, p) > 1e-6) r = normalize(p);
    uint mode = c.shapeProfile.y;
    if (mode != 0u && dot(r, r) > 1e-6) {
        vec2 s = safeNormalize(c.shapeAxisX.xy * r.x + c.shapeAxisY.xy * r.y, dir);
        if (mode == 2u) s = -s;
        else if (mode == 3u) s = vec2(s.y, -s.x);
        else if (mode == 4u) s = vec2(-s.y, s.x);
        dir = rotated(s, angle);
    }
    vec2 ax = safeNormalize(c.shapeAxisX.xy, vec2(1.0, 0.0));
    vec2 ay = safeNormalize(c.shapeAxisY.xy, vec2(0.0, 1.0));
    vec2 j = vec2(ranged(c.velocityJitter.x, c.velocityJitter.z, seed, sequence, 20u),
                  ranged(c.velocityJitter.y, c.velocityJitter.w, seed, sequence, 21u));

    Particle q;
    q.positionAge = vec4(position, 0.0, 0.0);
    q.velocityLife = vec4(dir * speed + ax * j.x + ay * j.y,
                          ranged(c.lifetimeStartSize.x, c.lifetimeStartSize.y, seed, sequence, 2u), 0.0);
    q.sizeRotation = vec4(ranged(c.lifetimeStartSize.z, c.lifetimeStartSize.w, seed, sequence, 3u),
                          ranged(c.endSizeRotation.x, c.endSizeRotation.y, seed, sequence, 4u),
                          ranged(c.endSizeRotation.z, c.endSizeRotation.w, seed, sequence, 5u),
                          ranged(c.angularAcceleration.x, c.angularAcceleration.y, seed, sequence, 6u));
    q.acceleration = vec4(c.angularAcceleration.zw, 0.0, 0.0);
    vec4 startMix = vec4(random01(seed, sequence, 7u), random01(seed, sequence, 8u), random01(seed, sequence, 9u),
                         random01(seed, sequence, 10u));
    vec4 endMix = vec4(random01(seed, sequence, 11u), random01(seed, sequence, 12u), random01(seed, sequence, 13u),
                       random01(seed, sequence, 14u));
    q.startColour = mix(c.startColourMin, c.startColourMax, startMix);
    q.endColour = mix(c.endColourMin, c.endColourMax, endMix);
    uint channel = c.emitterCountChannel.w;
    q.metadata = uvec4(c.emitterCountChannel.x, c.emitterCountChannel.y, channel, 1u);
    uint frameCount = c.visual.y;
    uint frame = min(c.visual.w, max(frameCount, 1u) - 1u);
    if (c.visual.z == 1u && frameCount > 0u)
        frame = min(uint(random01(seed, sequence, 15u) * float(frameCount)), frameCount - 1u);
    q.visual = uvec4(c.visual.x, c.visual.y, c.visual.z, frame);
    q.dynamics = vec4(random01(seed, sequence, 22u), random01(seed, sequence, 23u), random01(seed, sequence, 24u),
                      random01(seed, sequence, 25u));
    q.profile = uvec4(c.shapeProfile.z, sequence, sequenceHigh, 0u);
    q.noiseState = vec4(0.0);
    particles[slot] = q;
    appendAlive(slot, channel);
}

void spawn(uint group, uint lane) {
    if (group >= params.commandCount) return;
    SpawnCommand c = commands[group];
    uint count = c.emitterCountChannel.z;
    // Counting in steps of 256 cannot wrap: once the free list is empty every invocation stops.
    for (uint n = lane; n < count; n += 256u) {
        uint slot;
        if (!acquireSlot(slot) || slot >= params.capacity) return;
        spawnOne(c, n, slot);
        if (n > 0xFFFFFFFFu - 256u) return;
    }
}

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (PHASE == 0u) {
        buildFreeList(i);
    } else if (PHASE == 1u) {
        clearEmitter(i);
    } else if (PHASE == 2u) {
        simulate(i);
    } else if (PHASE == 3u) {
        spawn(gl_WorkGroupID.x, gl_LocalInvocationID.x);
    } else if (i == 0u) {
        worldDraw = uvec4(6u, worldCount, 0u, 0u);
        overlayDraw = uvec4(6u, overlayCount, 0u, 0u);
    }
}
