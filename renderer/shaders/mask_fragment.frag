#version 450
// Mask shapes: fragments at or below the opacity threshold (user0.x) leave the stencil alone.
layout(set = 0, binding = 0) uniform sampler2D uTexture;

layout(push_constant) uniform PushConstants {
    mat4 mvp;
    vec4 time;
    vec4 user0;
    vec4 user1;
} pc;

layout(location = 0) in vec4 fragColor;
layout(location = 1) in vec2 fragTexCoord;
layout(location = 0) out vec4 outColour;

void main() {
    vec4 tex = texture(uTexture, fragTexCoord);
    float alpha = tex.a * fragColor.a;
    if (alpha <= pc.user0.x) discard;
    outColour = vec4(tex.rgb * fragColor.rgb * fragColor.a, alpha);
}
