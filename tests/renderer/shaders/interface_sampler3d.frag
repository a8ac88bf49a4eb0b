#version 450
// Test fragment shader that reads set 0 binding 0 (a 2-D texture) as a 3-D one.
layout(set = 0, binding = 0) uniform sampler3D uVolume;
layout(location = 1) in vec2 fragTexCoord;
layout(location = 0) out vec4 outColour;

void main() { outColour = texture(uVolume, vec3(fragTexCoord, 0.5)); }
