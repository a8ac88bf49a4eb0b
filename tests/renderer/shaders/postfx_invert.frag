#version 450
// Test pass: inverts the colour it reads, opaque.
layout(set = 0, binding = 0) uniform sampler2D uInput;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 outColour;

void main() { outColour = vec4(vec3(1.0) - texture(uInput, uv).rgb, 1.0); }
