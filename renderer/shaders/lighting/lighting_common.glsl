// Shared by the lighting fragment shaders. Push block: the matrix; (shader time, surface
// mode, metallic, emissive strength); the pass's light vector; its colour (gamma-encoded
// like vertex colours) and intensity; the renderable's material parameters. Textures: the
// albedo (premultiplied), the normal map (stored unchanged), then surface, emissive and
// auxiliary maps for custom shaders. Normals and light vectors are in the renderable's own
// space, +z facing the viewer.
layout(set = 0, binding = 0) uniform sampler2D uAlbedo;
layout(set = 1, binding = 0) uniform sampler2D uNormal;

layout(push_constant) uniform PushConstants {
    mat4 mvp;
    vec4 timeSurface;
    vec4 light;
    vec4 lightColour;
    vec4 material;
} pc;

layout(location = 0) in vec4 fragColor;
layout(location = 1) in vec2 fragTexCoord;
layout(location = 2) in vec2 fragLocal;
layout(location = 0) out vec4 outColour;

// Premultiplied albedo times the vertex colour.
vec4 albedo() {
    vec4 tex = texture(uAlbedo, fragTexCoord);
    return vec4(tex.rgb * fragColor.rgb * fragColor.a, tex.a * fragColor.a);
}

vec3 surfaceNormal() {
    vec3 n = texture(uNormal, fragTexCoord).xyz * 2.0 - 1.0;
    float len = length(n);
    return len > 1e-4 ? n / len : vec3(0.0, 0.0, 1.0);
}

vec3 lightColour() { return pow(max(pc.lightColour.rgb, vec3(0.0)), vec3(2.2)) * max(pc.lightColour.a, 0.0); }
