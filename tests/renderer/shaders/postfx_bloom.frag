#version 450
// Test bloom: stage 0 keeps what is brighter than the threshold, 1 and 2 blur down and up
// the pyramid, 3 adds the result times the intensity to the image.
layout(set = 0, binding = 0) uniform sampler2D uInput;
layout(set = 0, binding = 1) uniform Params { vec4 slot[16]; } params;
layout(set = 0, binding = 2) uniform sampler2D uSecond;
layout(push_constant) uniform Push {
    vec2 size;
    vec2 texel;
    float time;
    float stage;
    float sampleScale;
    float fast;
} pc;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColour;

vec3 blurred(sampler2D source) {
    vec2 t = pc.texel;
    return 0.25 * (texture(source, uv + vec2(-t.x, -t.y)).rgb + texture(source, uv + vec2(t.x, -t.y)).rgb +
                   texture(source, uv + vec2(-t.x, t.y)).rgb + texture(source, uv + vec2(t.x, t.y)).rgb);
}

void main() {
    float intensity = params.slot[1].x;
    float threshold = params.slot[3].x;
    if (pc.stage < 0.5) {
        vec3 c = blurred(uInput);
        outColour = vec4(max(c.r, max(c.g, c.b)) > threshold ? c : vec3(0.0), 1.0);
    } else if (pc.stage < 1.5) {
        outColour = vec4(blurred(uInput), 1.0);
    } else if (pc.stage < 2.5) {
        outColour = vec4(blurred(uInput) + texture(uSecond, uv).rgb, 1.0);
    } else {
        outColour = vec4(texture(uInput, uv).rgb + texture(uSecond, uv).rgb * intensity, 1.0);
    }
}
