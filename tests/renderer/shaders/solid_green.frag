#version 450
// Test fragment shader: every covered pixel becomes opaque green, whatever the texture.
layout(location = 0) in vec4 fragColor;
layout(location = 1) in vec2 fragTexCoord;
layout(location = 0) out vec4 outColour;

void main() { outColour = vec4(0.0, 1.0, 0.0, 1.0); }
