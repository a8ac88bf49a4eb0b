#version 450
// Test pass: the input multiplied by parameter slot 0 (its "tint").
layout(set = 0, binding = 0) uniform sampler2D uInput;
layout(set = 0, binding = 1) uniform Params { vec4 slot[16]; } params;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColour;

void main() { outColour = vec4(texture(uInput, uv).rgb * params.slot[0].rgb, 1.0); }
