#version 450
// Premultiplied output: the atlas holds premultiplied texels and the pipeline blends with
// source factor one.
layout(set = 0, binding = 8) uniform sampler2DArray particleAtlas;

layout(location = 0) in vec4 colour;
layout(location = 1) in vec2 texCoord;
layout(location = 2) flat in uint atlasLayer;

layout(location = 0) out vec4 outColour;

void main() {
    vec4 s = texture(particleAtlas, vec3(texCoord, float(atlasLayer)));
    outColour = vec4(s.rgb * colour.rgb * colour.a, s.a * colour.a);
}
