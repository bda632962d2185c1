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

ivec3 channels(uint t) { return ivec3(int(t & 31u), int((t >> 5) & 31u), int((t >> 10) & 31u)); }

void main() {
    vec2 uv = v_persp != 0 ? v_uv_persp : v_uv_linear;
    ivec3 c;
    bool stp;
    if (pc.filter_on == 0) {
        uint t = texel(int(floor(uv.x)), int(floor(uv.y)));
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
    if (v_raw == 0) c = min((ivec3(clamp(v_color.rgb, 0.0, 31.0)) * c) >> 4, ivec3(31));
    // Eight steps per 5-bit value, so that the fixed-function blends and the pack truncate as the GPU does.
    out_color = vec4(vec3(c) * (8.0 / 255.0), (stp || pc.mask_set == 1) ? 1.0 : 0.0);
}
