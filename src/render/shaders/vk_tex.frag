#version 450
// Texel lookups read the 16-bit VRAM mirror only; a texel of 0 is fully transparent.
layout(set = 0, binding = 0) uniform usampler2D raw_vram;

layout(location = 0) noperspective in vec2 v_uv_linear;
layout(location = 1) smooth in vec2 v_uv_persp;
layout(location = 2) noperspective in vec4 v_color;
layout(location = 3) flat in int v_persp;
layout(location = 4) flat in ivec2 v_page;
layout(location = 5) flat in ivec2 v_clut;
layout(location = 6) flat in int v_depth;
layout(location = 7) flat in int v_raw;
layout(location = 8) flat in ivec4 v_clamp;
layout(location = 0) out vec4 out_color;

layout(push_constant) uniform Push {
    layout(offset = 0) float bias;
    layout(offset = 4) float x_offset;
    layout(offset = 8) float half_width;
    layout(offset = 12) int pass;
    layout(offset = 16) int mask_set;
    layout(offset = 20) int filter_on;
    layout(offset = 32) ivec4 window;
} pc;

uint raw_at(int x, int y) { return texelFetch(raw_vram, ivec2(x & 1023, y & 511), 0).r; }

uint texel(int u, int v) {
    u &= 255;
    v &= 255;
    if (pc.window.x != 0 || pc.window.y != 0) {
        u = (u & ~(pc.window.x * 8)) | ((pc.window.z & pc.window.x) * 8);
        v = (v & ~(pc.window.y * 8)) | ((pc.window.w & pc.window.y) * 8);
    } else {
        u = clamp(u, v_clamp.x, v_clamp.z);
        v = clamp(v, v_clamp.y, v_clamp.w);
    }
    if (v_depth == 0) {
        uint word = raw_at(v_page.x + u / 4, v_page.y + v);
        uint index = (word >> uint((u % 4) * 4)) & 15u;
        return raw_at(v_clut.x + int(index), v_clut.y);
    }
    if (v_depth == 1) {
        uint word = raw_at(v_page.x + u / 2, v_page.y + v);
        uint index = (word >> uint((u % 2) * 8)) & 255u;
        return raw_at(v_clut.x + int(index), v_clut.y);
    }
    return raw_at(v_page.x + u, v_page.y + v);
}

vec3 rgb_of(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)) / 31.0; }

void main() {
    vec2 uv = v_persp != 0 ? v_uv_persp : v_uv_linear;
    vec3 color;
    bool stp;
    if (pc.filter_on == 0) {
        uint t = texel(int(floor(uv.x)), int(floor(uv.y)));
        if (t == 0u) discard;
        color = rgb_of(t);
        stp = (t & 0x8000u) != 0u;
    } else {
        vec2 p = uv + pc.bias;
        ivec2 ij = ivec2(floor(p));
        vec2 f = fract(p) - 0.5;
        int sx = f.x < 0.0 ? -1 : 1;
        int sy = f.y < 0.0 ? -1 : 1;
        float ax = abs(f.x), ay = abs(f.y);
        uint t00 = texel(ij.x, ij.y);
        if (t00 == 0u) discard;
        uint t10 = texel(ij.x + sx, ij.y);
        uint t01 = texel(ij.x, ij.y + sy);
        uint t11 = texel(ij.x + sx, ij.y + sy);
        float w00 = (1.0 - ax) * (1.0 - ay);
        float w10 = t10 == 0u ? 0.0 : ax * (1.0 - ay);
        float w01 = t01 == 0u ? 0.0 : (1.0 - ax) * ay;
        float w11 = t11 == 0u ? 0.0 : ax * ay;
        float n = w00 + w10 + w01 + w11;
        color = (rgb_of(t00) * w00 + rgb_of(t10) * w10 + rgb_of(t01) * w01 + rgb_of(t11) * w11) / n;
        float m = (float(t00 >> 15) * w00 + float(t10 >> 15) * w10 + float(t01 >> 15) * w01 +
                   float(t11 >> 15) * w11) / n;
        stp = m >= 0.5;
    }
    if (pc.pass == 1 && stp) discard;
    if (pc.pass == 2 && !stp) discard;
    if (v_raw == 0) color = clamp(color * v_color.rgb * 2.0, 0.0, 1.0);
    out_color = vec4(color, (stp || pc.mask_set == 1) ? 1.0 : 0.0);
}
