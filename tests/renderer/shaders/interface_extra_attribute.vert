#version 450
// Test vertex shader that reads an attribute (location 3) the 2-D vertex does not have.
layout(location = 0) in vec3 inPosition;
layout(location = 3) in vec2 inExtra;
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec2 fragTexCoord;

void main() {
    gl_Position = vec4(inPosition, 1.0);
    fragColor = vec4(1.0);
    fragTexCoord = inExtra;
}
