#version 330 core
// Untextured primitives. Positions are native VRAM pixels; u_shift moves the GL sample point of each
// target pixel to 1/64 native pixel past the pixel's top-left corner, where the PS1 samples its edges
// and colours, without landing exactly on an edge through integer vertices.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
noperspective out vec4 v_col;

// Widescreen x transform: a negative scale stretches only beyond half the wide width around the centre.
float wide_x(float x) {
    if (u_xscale < 0.0) {
        float s = -u_xscale;
        float h = u_xhalf / s;
        float l = u_xcenter - h, r = u_xcenter + h;
        if (x < l) return l + (x - l) * s;
        if (x > r) return r + (x - r) * s;
        return x;
    }
    return (x - u_xcenter) * u_xscale + u_xcenter;
}

void main() {
    float x = wide_x(a_pos.x);
    gl_Position = vec4((x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
    v_col = a_col;
}
