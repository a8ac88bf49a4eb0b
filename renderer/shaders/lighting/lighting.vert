#version 450
// Lit 2-D geometry: as the plain vertex shader, and the vertex position in the renderable's
// own space, where the renderer puts the light vectors.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec4 inColour;
layout(location = 2) in vec2 inTexCoord;

layout(push_constant) uniform PushConstants {
    mat4 mvp;
    vec4 timeSurface;
    vec4 light;
    vec4 lightColour;
    vec4 material;
} pc;

layout(location = 0) out vec4 fragColor;
layout(location = 1) out vec2 fragTexCoord;
layout(location = 2) out vec2 fragLocal;

void main() {
    gl_Position = pc.mvp * vec4(inPosition, 1.0);
    fragColor = vec4(pow(max(inColour.rgb, vec3(0.0)), vec3(2.2)), inColour.a);
    fragTexCoord = inTexCoord;
    fragLocal = inPosition.xy;
}
