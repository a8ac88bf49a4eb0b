#version 450
// Test scene background: black with a white square of 40 x 40 pixels in the middle of the
// window (its size arrives in the second parameter vector).
layout(location = 2) in vec4 params;
layout(location = 0) out vec4 outColour;

void main() {
    vec2 centre = params.xy * 0.5;
    vec2 d = abs(gl_FragCoord.xy - centre);
    outColour = (d.x < 20.0 && d.y < 20.0) ? vec4(1.0) : vec4(0.0, 0.0, 0.0, 1.0);
}
