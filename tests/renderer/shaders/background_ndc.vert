#version 450
// Test scene background: the quad's corners are placed as given, in device space.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec4 inColour;
layout(location = 2) in vec2 inTexCoord;
layout(push_constant) uniform PushConstants {
    mat4 mvp;
    vec4 time;
    vec4 user0;
    vec4 user1;
} pc;
layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec2 fragTexCoord;
layout(location = 2) out vec4 params;

void main() {
    gl_Position = vec4(inPosition.xy, 0.0, 1.0);
    fragColor = inColour;
    fragTexCoord = inTexCoord;
    params = pc.user1;
}
