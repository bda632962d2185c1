#version 330 core
// Untextured primitives. Positions are native VRAM pixels; u_shift moves the GL sample point of each
// target pixel to 1/64 native pixel past the pixel's top-left corner, where the PS1 samples its edges
// and colours, without landing exactly on an edge through integer vertices. A Gouraud triangle at integer
// positions (alpha + 2) also carries its corners sorted by y and their 15-bit colours: the fragment stage
// walks its edges and spans in target pixels as the software rasteriser does, where the x transform is
// the plain one.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
layout(location = 2) in vec4 a_top_mid;
layout(location = 3) in vec2 a_bottom;
layout(location = 4) in vec3 a_corner_c15;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
uniform int u_scale;
noperspective out vec4 v_col;
flat out int v_walk;
flat out ivec2 v_top;
flat out ivec2 v_mid;
flat out ivec2 v_bottom;
flat out ivec3 v_c_top;
flat out ivec3 v_c_mid;
flat out ivec3 v_c_bottom;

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

ivec2 target_pixel(vec2 p) { return ivec2(round(vec2(p.x + u_xoff, p.y) * float(u_scale))); }

ivec3 channels(float c15) {
    int c = int(c15 + 0.5);
    return ivec3(c & 31, (c >> 5) & 31, (c >> 10) & 31);
}

void main() {
    float x = wide_x(a_pos.x);
    gl_Position = vec4((x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
    int flags = int(a_col.a + 0.5);
    v_col = vec4(a_col.rgb, float(flags & 1));
    v_walk = ((flags & 2) != 0 && u_xscale == 1.0) ? 1 : 0;
    v_top = target_pixel(a_top_mid.xy);
    v_mid = target_pixel(a_top_mid.zw);
    v_bottom = target_pixel(a_bottom);
    v_c_top = channels(a_corner_c15.x);
    v_c_mid = channels(a_corner_c15.y);
    v_c_bottom = channels(a_corner_c15.z);
}
