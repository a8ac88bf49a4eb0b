#version 450
// The default vertex program for batches of draws whose textures are layers of one array
// texture: the same as vertex.vert, and the layer of each vertex's texture passed on.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec4 inColour;
layout(location = 2) in vec2 inTexCoord;
layout(location = 3) in float inLayer;

layout(push_constant) uniform PushConstants {
    mat4 mvp;
    vec4 time;
    vec4 user0;
    vec4 user1;
} pc;

layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec2 fragTexCoord;
layout(location = 2) flat out float fragLayer;

void main() {
    gl_Position = pc.mvp * vec4(inPosition, 1.0);
    fragColor = vec4(pow(max(inColour.rgb, vec3(0.0)), vec3(2.2)), inColour.a);
    fragTexCoord = inTexCoord;
    fragLayer = inLayer;
}
