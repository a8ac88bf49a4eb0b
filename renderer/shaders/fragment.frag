#version 450
// Premultiplied output: the texture is stored premultiplied, the vertex colour is not.
layout(set = 0, binding = 0) uniform sampler2D uTexture;
layout(location = 0) in vec4 fragColor;
layout(location = 1) in vec2 fragTexCoord;
layout(location = 0) out vec4 outColour;

void main() {
    vec4 tex = texture(uTexture, fragTexCoord);
    outColour = vec4(tex.rgb * fragColor.rgb * fragColor.a, tex.a * fragColor.a);
}
