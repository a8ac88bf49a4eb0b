#version 450
// Test scene background: opaque red everywhere.
layout(location = 0) out vec4 outColour;

void main() { outColour = vec4(1.0, 0.0, 0.0, 1.0); }
