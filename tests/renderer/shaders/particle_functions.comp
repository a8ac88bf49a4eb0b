#version 450
// Runs the particle programs' shared functions on a table of inputs, one invocation per row,
// so a test can compare them with its CPU reference.
#extension GL_GOOGLE_include_directive : require

#include "../../../renderer/shaders/particles/particle_common.glsl"

layout(local_size_x = 64) in;

struct Input {
    uvec4 words;  // x hash input, y seed, z sequence, w lane
    vec4 times;
    vec4 values;
    vec4 point;   // x t, y r, zw noise point
    uvec4 noise;  // x seed, y octaves
};
struct Output {
    uvec4 words;  // x hash
    vec4 values;  // x random01, y curve, z profileValue, w fractalNoise
    vec4 more;    // x valueNoise, y noiseGrid at the point's cell
};

layout(std430, set = 0, binding = 0) readonly buffer Inputs { Input inputs[]; };
layout(std430, set = 0, binding = 1) writeonly buffer Outputs { Output outputs[]; };
layout(push_constant) uniform Params { uint count; } params;

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= params.count) return;
    Input row = inputs[i];
    Output o;
    o.words = uvec4(particleHash(row.words.x), 0u, 0u, 0u);
    o.values.x = random01(row.words.y, row.words.z, row.words.w);
    o.values.y = curve(row.times, row.values, row.point.x);
    o.values.z = profileValue(row.times, row.values, vec4(0.0, 1.0, 1.0, 1.0), vec4(5.0), row.point.x, row.point.y);
    o.values.w = fractalNoise(row.point.zw, row.noise.x, row.noise.y);
    o.more = vec4(valueNoise(row.point.zw, row.noise.x), noiseGrid(ivec2(floor(row.point.zw)), row.noise.x), 0.0, 0.0);
    outputs[i] = o;
}
