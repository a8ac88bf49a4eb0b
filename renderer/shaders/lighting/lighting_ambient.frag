#version 450
#extension GL_GOOGLE_include_directive : require
// Base pass: the albedo in the ambient light (colour rgb, intensity a of the light vector),
// blended as premultiplied alpha.
#include "lighting_common.glsl"

void main() {
    vec4 base = albedo();
    vec3 ambient = pow(max(pc.light.rgb, vec3(0.0)), vec3(2.2)) * max(pc.light.a, 0.0);
    outColour = vec4(base.rgb * ambient, base.a);
}
