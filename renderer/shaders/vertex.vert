#version 450
// Textured, vertex-coloured 2-D geometry. Vertex colours are gamma-encoded with straight
// alpha; they are decoded here so blending happens in linear light.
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

void main() {
    gl_Position = pc.mvp * vec4(inPosition, 1.0);
    fragColor = vec4(pow(max(inColour.rgb, vec3(0.0)), vec3(2.2)), inColour.a);
    fragTexCoord = inTexCoord;
}
