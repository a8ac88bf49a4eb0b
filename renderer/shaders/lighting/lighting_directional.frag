#version 450
#extension GL_GOOGLE_include_directive : require
// Added light of the directional light; the light vector points from the surface towards
// the light. Alpha 0 leaves the target's coverage as the base pass left it.
#include "lighting_common.glsl"

void main() {
    vec3 towardsLight = pc.light.xyz;
    float len = length(towardsLight);
    float diffuse = len > 1e-4 ? max(dot(surfaceNormal(), towardsLight / len), 0.0) : 1.0;
    outColour = vec4(albedo().rgb * lightColour() * diffuse, 0.0);
}
