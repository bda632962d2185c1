#version 450
#extension GL_GOOGLE_include_directive : require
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
layout(location = 9) flat in int v_walk;
layout(location = 10) flat in ivec2 v_top;
layout(location = 11) flat in ivec2 v_mid;
layout(location = 12) flat in ivec2 v_bottom;
layout(location = 13) flat in vec4 v_a_top[2];
layout(location = 15) flat in vec4 v_a_mid[2];
layout(location = 17) flat in vec4 v_a_bottom[2];
layout(location = 0) out vec4 out_color;

layout(push_constant) uniform Push {
    layout(offset = 0) float bias;
    layout(offset = 4) float x_offset;
    layout(offset = 8) float half_width;
    layout(offset = 12) int pass;
    layout(offset = 16) int mask_set;
    layout(offset = 20) int filter_on;
    layout(offset = 24) int scale;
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

#include "vk_walk.glsl"

// The software rasteriser's texture coordinates and shading colour of this pixel: each attribute along
// both edges to the row, then along the span, in single precision without fused steps, and truncated.
void walked(out vec2 uv, out ivec3 shade) {
    const Walk w = walk_at(v_top, v_mid, v_bottom, int(gl_FragCoord.x), int(gl_FragCoord.y));
    const vec4 s00 = w.upper ? v_a_top[0] : v_a_mid[0], s01 = w.upper ? v_a_top[1] : v_a_mid[1];
    const vec4 s10 = w.upper ? v_a_mid[0] : v_a_bottom[0], s11 = w.upper ? v_a_mid[1] : v_a_bottom[1];
    precise vec4 el0 = v_a_top[0] + (v_a_bottom[0] - v_a_top[0]) * w.tl;
    precise vec4 el1 = v_a_top[1] + (v_a_bottom[1] - v_a_top[1]) * w.tl;
    precise vec4 es0 = s00 + (s10 - s00) * w.ts;
    precise vec4 es1 = s01 + (s11 - s01) * w.ts;
    const vec4 l0 = w.long_left ? el0 : es0, l1 = w.long_left ? el1 : es1;
    const vec4 r0 = w.long_left ? es0 : el0, r1 = w.long_left ? es1 : el1;
    precise vec4 d0 = r0 - l0;
    precise vec4 d1 = r1 - l1;
    precise vec4 at0 = l0 + d0 * w.f;
    precise vec4 at1 = l1 + d1 * w.f;
    uv = at0.xy;
    if (v_persp != 0 && at1.y > 1e-12) uv = at1.zw / at1.y;
    shade = clamp(ivec3(int(at0.z), int(at0.w), int(at1.x)), ivec3(0), ivec3(31));
}

ivec3 channels(uint t) { return ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u)); }

void main() {
    vec2 uv = v_persp != 0 ? v_uv_persp : v_uv_linear;
    ivec3 shade = ivec3(clamp(v_color.rgb, 0.0, 31.0));
    const bool walk = v_walk != 0 && v_bottom.y > v_top.y;
    if (walk) walked(uv, shade);
    ivec3 c;
    bool stp;
    if (pc.filter_on == 0) {
        // A walked coordinate is truncated as the software rasteriser does; the GPU's own is floored.
        uint t = walk ? texel(int(uv.x), int(uv.y)) : texel(int(floor(uv.x)), int(floor(uv.y)));
        if (t == 0u) discard;
        c = channels(t);
        stp = (t & 0x8000u) != 0u;
    } else {
        // The base texel and the three nearer neighbours, weighted in 1/256 steps; transparent
        // neighbours drop out of the sum, and the sum is divided as integers.
        vec2 p = uv + pc.bias;
        ivec2 i = ivec2(floor(p));
        ivec2 f = ivec2((p - vec2(i)) * 256.0);
        ivec2 n = ivec2(f.x >= 128 ? i.x + 1 : i.x - 1, f.y >= 128 ? i.y + 1 : i.y - 1);
        ivec2 w = ivec2(f.x >= 128 ? f.x - 128 : 128 - f.x, f.y >= 128 ? f.y - 128 : 128 - f.y);
        uint t00 = texel(i.x, i.y);
        if (t00 == 0u) discard;
        uint t10 = texel(n.x, i.y), t01 = texel(i.x, n.y), t11 = texel(n.x, n.y);
        int w00 = (256 - w.x) * (256 - w.y);
        int w10 = t10 == 0u ? 0 : w.x * (256 - w.y);
        int w01 = t01 == 0u ? 0 : (256 - w.x) * w.y;
        int w11 = t11 == 0u ? 0 : w.x * w.y;
        int total = w00 + w10 + w01 + w11;
        ivec3 sum = channels(t00) * w00 + channels(t10) * w10 + channels(t01) * w01 + channels(t11) * w11;
        int m = ((t00 & 0x8000u) != 0u ? w00 : 0) + ((t10 & 0x8000u) != 0u ? w10 : 0) +
                ((t01 & 0x8000u) != 0u ? w01 : 0) + ((t11 & 0x8000u) != 0u ? w11 : 0);
        c = sum / total;
        stp = 2 * m >= total;
    }
    if (pc.pass == 1 && stp) discard;
    if (pc.pass == 2 && !stp) discard;
    // The GPU's modulation: each 5-bit channel times the colour's top five bits, over 16, saturated.
    if (v_raw == 0) c = min((shade * c) >> 4, ivec3(31));
    // Eight steps per 5-bit value, so that the fixed-function blends and the pack truncate as the GPU does.
    out_color = vec4(vec3(c) * (8.0 / 255.0), (stp || pc.mask_set == 1) ? 1.0 : 0.0);
}
