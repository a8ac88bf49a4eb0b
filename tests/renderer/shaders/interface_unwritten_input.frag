#version 450
// Test fragment shader that reads a location (3) no vertex shader of the renderer writes.
layout(location = 3) in vec4 extra;
layout(location = 0) out vec4 outColour;

void main() { outColour = extra; }
