#version 450
// fragment.frag for batches whose textures are layers of one array texture: the layer
// holds a copy of the draw's own texture (every mip level), sampled alike.
layout(set = 0, binding = 0) uniform sampler2DArray uTexture;
layout(location = 0) in vec4 fragColor;
layout(location = 1) in vec2 fragTexCoord;
layout(location = 2) flat in float fragLayer;
layout(location = 0) out vec4 outColour;

void main() {
    vec4 tex = texture(uTexture, vec3(fragTexCoord, fragLayer));
    outColour = vec4(tex.rgb * fragColor.rgb * fragColor.a, tex.a * fragColor.a);
}
