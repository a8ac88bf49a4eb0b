#version 450
// Test fragment shader that samples set 0 binding 1, a binding the 2-D layout lacks.
layout(set = 0, binding = 1) uniform sampler2D uOther;
layout(location = 1) in vec2 fragTexCoord;
layout(location = 0) out vec4 outColour;

void main() { outColour = texture(uOther, fragTexCoord); }
