#version 450
#extension GL_GOOGLE_include_directive : require
// Added light of one point light: position xy, height z and radius w of the light vector,
// all in the renderable's own units. The light fades to nothing at its radius; a light at
// height 0 or below lies in the plane and lights without regard to the normal map.
#include "lighting_common.glsl"

void main() {
    float radius = pc.light.w;
    if (!(radius > 0.0)) discard;
    vec2 toLight = pc.light.xy - fragLocal;
    float reach = clamp(1.0 - length(toLight) / radius, 0.0, 1.0);
    float height = pc.light.z;
    float diffuse = height > 0.0 ? max(dot(surfaceNormal(), normalize(vec3(toLight, height))), 0.0) : 1.0;
    outColour = vec4(albedo().rgb * lightColour() * diffuse * reach * reach, 0.0);
}
