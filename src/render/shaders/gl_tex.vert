#version 330 core
// Textured primitives: per-vertex texture page, CLUT, depth, raw flag, sampling limits and
// semi-transparency, so that primitives of different pages share one draw call. A triangle at integer
// positions (alpha 2) also carries its corners sorted by y with their coordinates, 5-bit colours and
// perspective weights: the fragment stage walks its edges and spans in target pixels as the software
// rasteriser does, where the x transform is the plain one.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in vec4 a_top_mid;      // top x, y, middle x, y
layout(location = 11) in vec4 a_bottom_top;   // bottom x, y, top b, q
layout(location = 12) in vec4 a_top_uvrg;
layout(location = 13) in vec4 a_mid_uvrg;
layout(location = 14) in vec4 a_bottom_uvrg;
layout(location = 15) in vec4 a_mid_bottom;   // middle b, q, bottom b, q
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
uniform int u_scale;
noperspective out vec2 v_uv;
out vec2 v_uv_p;
noperspective out vec3 v_col5;
flat out ivec4 v_page_clut;
flat out ivec4 v_limits;
flat out ivec4 v_mode;  // depth, raw, semi, perspective
flat out ivec4 v_top_mid;       // the walked triangle's corners in target pixels
flat out ivec4 v_bottom_walk;   // bottom x, y, 1 when walked
// Per corner: (u, v, r, g) and (b, q, u q, v q).
flat out vec4 v_t0;
flat out vec4 v_t1;
flat out vec4 v_m0;
flat out vec4 v_m1;
flat out vec4 v_b0;
flat out vec4 v_b1;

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

void main() {
    float x = wide_x(a_pos.x);
    vec4 p = vec4((x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
    // A perspective weight q gives the vertex w = 1/q: the picture is unchanged, v_uv_p is interpolated
    // hyperbolically.
    if (a_q > 0.0) p *= 1.0 / a_q;
    gl_Position = p;
    v_uv = a_uv;
    v_uv_p = a_uv;
    // Modulation works on the colour's top five bits, as the GPU's does.
    v_col5 = floor(floor(a_col.rgb * 255.0 + 0.5) / 8.0);
    v_page_clut = ivec4(a_tpage + 0.5, a_clut + 0.5);
    v_limits = ivec4(a_limits + 0.5);
    v_mode = ivec4(int(a_depth + 0.5), int(a_raw + 0.5), int(a_semi + 0.5), a_q > 0.0 ? 1 : 0);
    bool walk = a_col.a > 1.5 && u_xscale == 1.0;
    v_top_mid = ivec4(target_pixel(a_top_mid.xy), target_pixel(a_top_mid.zw));
    v_bottom_walk = ivec4(target_pixel(a_bottom_top.xy), walk ? 1 : 0, 0);
    v_t0 = a_top_uvrg;
    v_t1 = vec4(a_bottom_top.z, a_bottom_top.w, a_top_uvrg.x * a_bottom_top.w, a_top_uvrg.y * a_bottom_top.w);
    v_m0 = a_mid_uvrg;
    v_m1 = vec4(a_mid_bottom.x, a_mid_bottom.y, a_mid_uvrg.x * a_mid_bottom.y, a_mid_uvrg.y * a_mid_bottom.y);
    v_b0 = a_bottom_uvrg;
    v_b1 = vec4(a_mid_bottom.z, a_mid_bottom.w, a_bottom_uvrg.x * a_mid_bottom.w, a_bottom_uvrg.y * a_mid_bottom.w);
}
