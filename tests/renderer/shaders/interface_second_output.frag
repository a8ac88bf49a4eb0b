#version 450
// Test fragment shader that writes a second colour output, which no render pass has.
layout(location = 0) in vec4 fragColor;
layout(location = 0) out vec4 outColour;
layout(location = 1) out vec4 outGlow;

void main() {
    outColour = fragColor;
    outGlow = fragColor;
}
