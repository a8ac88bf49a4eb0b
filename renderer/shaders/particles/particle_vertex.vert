#version 450
// Draws one living particle of the CHANNEL's alive list per instance as a rotated quad of
// six vertices, sized and coloured by its emitter's profile at its age.
#extension GL_GOOGLE_include_directive : require

#include "particle_layout.glsl"
#include "particle_common.glsl"

layout(constant_id = 0) const uint CHANNEL = 0;

layout(std430, set = 0, binding = 0) readonly buffer Particles { Particle particles[]; };
layout(std430, set = 0, binding = 2) readonly buffer WorldAlive { uint worldAlive[]; };
layout(std430, set = 0, binding = 3) readonly buffer OverlayAlive { uint overlayAlive[]; };
layout(std430, set = 0, binding = 7) readonly buffer ParticleFrames { ParticleFrame frames[]; };
layout(std430, set = 0, binding = 9) readonly buffer Profiles { ParticleProfile profiles[]; };

layout(push_constant) uniform Params {
    mat4 mvp;
} params;

layout(location = 0) out vec4 colour;
layout(location = 1) out vec2 texCoord;
layout(location = 2) flat out uint atlasLayer;

const vec2 corners[6] = vec2[](vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(0.5, 0.5), vec2(-0.5, -0.5), vec2(0.5, 0.5),
                               vec2(-0.5, 0.5));
const vec2 uvs[6] = vec2[](vec2(0.0, 0.0), vec2(1.0, 0.0), vec2(1.0, 1.0), vec2(0.0, 0.0), vec2(1.0, 1.0),
                           vec2(0.0, 1.0));

vec4 sampleGradient(vec4 times, vec4 keys[4], float t) {
    vec4 result = keys[3];
    for (int k = 1; k < 4; ++k) {
        if (t <= times[k]) {
            float u = clamp((t - times[k - 1]) / max(times[k] - times[k - 1], 1e-6), 0.0, 1.0);
            result = mix(keys[k - 1], keys[k], u);
            break;
        }
    }
    return result;
}

void main() {
    uint slot = CHANNEL == 0u ? worldAlive[gl_InstanceIndex] : overlayAlive[gl_InstanceIndex];
    Particle p = particles[slot];
    ParticleProfile P = profiles[p.profile.x];
    float t = clamp(p.positionAge.z / p.velocityLife.z, 0.0, 1.0);
    float size = mix(curve(P.sizeMinimumTimes, P.sizeMinimum, t), curve(P.sizeMaximumTimes, P.sizeMaximum, t),
                     p.dynamics.x) + p.noiseState.w;
    uint v = uint(gl_VertexIndex) % 6u;
    vec2 c = corners[v] * size;
    float phi = p.sizeRotation.z + p.noiseState.z;
    float cs = cos(phi);
    float sn = sin(phi);
    vec2 corner = vec2(c.x * cs - c.y * sn, c.x * sn + c.y * cs);
    gl_Position = params.mvp * vec4(p.positionAge.xy + p.noiseState.xy + corner, 0.0, 1.0);

    // Gradient colours are gamma-encoded with straight alpha, as every vertex colour is
    // (vertex.vert): decoded here, so one colour value gives one pixel on every kind.
    vec4 encoded = mix(sampleGradient(P.colourMinimumTimes, P.colourMinimum, t),
                       sampleGradient(P.colourMaximumTimes, P.colourMaximum, t), p.dynamics.y);
    colour = vec4(pow(max(encoded.rgb, vec3(0.0)), vec3(2.2)), encoded.a);
    uint offset = p.visual.w;
    if (p.visual.z == 2u && p.visual.y > 0u) offset = min(uint(t * float(p.visual.y)), p.visual.y - 1u);
    ParticleFrame frame = frames[p.visual.x + offset];
    texCoord = mix(frame.uvRect.xy, frame.uvRect.zw, uvs[v]);
    atlasLayer = frame.metadata.x;
}
