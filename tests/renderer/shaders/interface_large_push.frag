#version 450
// Test fragment shader whose push-constant block (144 bytes) is larger than the layout's 128.
layout(push_constant) uniform PushConstants {
    mat4 mvp;
    vec4 time;
    vec4 user0;
    vec4 user1;
    vec4 beyond;
    vec4 further;
} pc;
layout(location = 0) out vec4 outColour;

void main() { outColour = pc.further; }
