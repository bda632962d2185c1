#version 330 core
#extension GL_ARB_gpu_shader5 : enable
#ifdef GL_ARB_gpu_shader5
#define EXACT precise
#else
#define EXACT
#endif
// The PS1 texture fetch from the raw VRAM mirror (4-bit and 8-bit CLUT, 15-bit direct), texture window or
// sampling limits, the filter, modulation and the semi-transparency passes. The second output is the
// destination factor of the single-pass (dual-source) blend. TEX_FILTER (defined by the program's builder)
// 0: nearest; 1: bilinear.
uniform usampler2D u_vram;
uniform int u_semipass;  // 0 all texels, 1 texels without bit 15, 2 texels with bit 15
uniform int u_semimode;  // 4: single-pass dual-source blend
uniform ivec4 u_twin;    // mask x, mask y, offset x, offset y (units of 8 texels)
uniform int u_maskset;
uniform float u_shift;
noperspective in vec2 v_uv;
in vec2 v_uv_p;
noperspective in vec3 v_col5;
flat in ivec4 v_page_clut;
flat in ivec4 v_limits;
flat in ivec4 v_mode;
flat in ivec4 v_top_mid;
flat in ivec4 v_bottom_walk;
flat in vec4 v_t0;
flat in vec4 v_t1;
flat in vec4 v_m0;
flat in vec4 v_m1;
flat in vec4 v_b0;
flat in vec4 v_b1;
out vec4 frag;
out vec4 blend_factor;

int vram_at(int x, int y) { return int(texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r); }

int texel_at(int u, int v) {
    u &= 255;
    v &= 255;
    if (u_twin.x != 0 || u_twin.y != 0) {
        u = (u & ~(u_twin.x * 8)) | ((u_twin.z & u_twin.x) * 8);
        v = (v & ~(u_twin.y * 8)) | ((u_twin.w & u_twin.y) * 8);
    } else {
        u = clamp(u, v_limits.x, v_limits.z);
        v = clamp(v, v_limits.y, v_limits.w);
    }
    // Depth d (0 4-bit, 1 8-bit, 2 15-bit): a word holds 4 >> d texels of 4 << d bits; a CLUT depth's
    // texel is the index into its CLUT row. One formula for the three depths, as a software GL fetches
    // every arm of a choice.
    int d = v_mode.x, shift = 2 - d, bits = 4 << d;
    int word = vram_at(v_page_clut.x + (u >> shift), v_page_clut.y + v);
    int index = (word >> ((u & ((1 << shift) - 1)) * bits)) & ((1 << bits) - 1);
    return d == 2 ? word : vram_at(v_page_clut.z + index, v_page_clut.w);
}

ivec3 channels(int t) { return ivec3(t & 31, (t >> 5) & 31, (t >> 10) & 31); }

// n / d rounded down, for 0 <= n < 2^23 and d > 0, without an integer division (which a software GL does
// lane by lane, for every fragment, as it runs both sides of a branch): the single-precision quotient is
// within three of the exact one, and three steps either way make it exact. A walked edge's product stays
// below 2^23: a primitive is at most 1023 x 511 pixels, times the internal scale of at most 4 each way.
int exact_div(int n, int d) {
    int q = int(float(n) / float(d));
    for (int i = 0; i < 3; ++i) q -= int(q * d > n);
    for (int i = 0; i < 3; ++i) q += int((q + 1) * d <= n);
    return q;
}

// Column of the edge from a to b on row r: a.x + ceil((r - a.y)(b.x - a.x) / (b.y - a.y)), the top-left
// rule's fixed-point walk in exact integers; a flat edge stays at a.x. The ceiling of a negative quotient
// is minus the floor of its negation: one division serves both signs (a software GL computes both arms of
// a choice).
int edge_x(ivec2 a, ivec2 b, int r) {
    int dy = b.y - a.y;
    if (dy <= 0) return a.x;
    int p = (r - a.y) * (b.x - a.x);
    int q = exact_div(p >= 0 ? p + dy - 1 : -p, dy);
    return p >= 0 ? a.x + q : a.x - q;
}

// The software rasteriser's texture coordinates and shading colour of this pixel: each attribute along
// both edges to the row, then along the span, in single precision without fused steps, and truncated.
void walked(out vec2 uv, out ivec3 shade) {
    ivec2 T = v_top_mid.xy, M = v_top_mid.zw, B = v_bottom_walk.xy;
    int x = int(gl_FragCoord.x), r = int(gl_FragCoord.y);
    bool upper = r < M.y;
    // The short edge of the row: top to middle above the middle corner, middle to bottom from it on.
    ivec2 sa = upper ? T : M, sb = upper ? M : B;
    int xl = edge_x(T, B, r);
    int xs = edge_x(sa, sb, r);
    int left = min(xl, xs), right = max(xl, xs);
    bool long_left = xl < xs;
    float tl = float(r - T.y) / float(B.y - T.y);
    float ts = upper || sb.y > sa.y ? float(r - sa.y) / float(sb.y - sa.y) : 0.0;
    float f = right > left ? float(x - left) / float(right - left) : 0.0;
    vec4 s00 = upper ? v_t0 : v_m0, s01 = upper ? v_t1 : v_m1;
    vec4 s10 = upper ? v_m0 : v_b0, s11 = upper ? v_m1 : v_b1;
    EXACT vec4 el0 = v_t0 + (v_b0 - v_t0) * tl;
    EXACT vec4 el1 = v_t1 + (v_b1 - v_t1) * tl;
    EXACT vec4 es0 = s00 + (s10 - s00) * ts;
    EXACT vec4 es1 = s01 + (s11 - s01) * ts;
    vec4 l0 = long_left ? el0 : es0, l1 = long_left ? el1 : es1;
    vec4 r0 = long_left ? es0 : el0, r1 = long_left ? es1 : el1;
    EXACT vec4 d0 = r0 - l0;
    EXACT vec4 d1 = r1 - l1;
    EXACT vec4 at0 = l0 + d0 * f;
    EXACT vec4 at1 = l1 + d1 * f;
    uv = at0.xy;
    if (v_mode.w != 0 && at1.y > 1e-12) uv = at1.zw / at1.y;
    shade = clamp(ivec3(int(at0.z), int(at0.w), int(at1.x)), ivec3(0), ivec3(31));
}

void main() {
    vec2 uv = v_mode.w != 0 ? v_uv_p : v_uv;
    ivec3 shade = ivec3(v_col5 + 1.0 / 64.0);
    bool walk = v_bottom_walk.z != 0 && v_bottom_walk.y > v_top_mid.y;
    if (walk) walked(uv, shade);
    ivec3 c;
    bool stp;
#if TEX_FILTER == 0
    // A walked coordinate is truncated as the software rasteriser does; GL's own is floored.
    int t = walk ? texel_at(int(uv.x), int(uv.y)) : texel_at(int(floor(uv.x)), int(floor(uv.y)));
    if (t == 0) discard;
    c = channels(t);
    stp = (t & 0x8000) != 0;
#else
    // The base texel and the three nearer neighbours, weighted in 1/256 steps; transparent
    // neighbours drop out of the sum.
    vec2 s = uv + u_shift;
    ivec2 i = ivec2(floor(s));
    ivec2 f = ivec2((s - vec2(i)) * 256.0);
    ivec2 n = ivec2(f.x >= 128 ? i.x + 1 : i.x - 1, f.y >= 128 ? i.y + 1 : i.y - 1);
    ivec2 w = ivec2(f.x >= 128 ? f.x - 128 : 128 - f.x, f.y >= 128 ? f.y - 128 : 128 - f.y);
    int t00 = texel_at(i.x, i.y);
    if (t00 == 0) discard;
    int t10 = texel_at(n.x, i.y), t01 = texel_at(i.x, n.y), t11 = texel_at(n.x, n.y);
    int w00 = (256 - w.x) * (256 - w.y);
    int w10 = t10 == 0 ? 0 : w.x * (256 - w.y);
    int w01 = t01 == 0 ? 0 : (256 - w.x) * w.y;
    int w11 = t11 == 0 ? 0 : w.x * w.y;
    int total = w00 + w10 + w01 + w11;
    ivec3 sum = channels(t00) * w00 + channels(t10) * w10 + channels(t01) * w01 + channels(t11) * w11;
    int m = ((t00 & 0x8000) != 0 ? w00 : 0) + ((t10 & 0x8000) != 0 ? w10 : 0) +
            ((t01 & 0x8000) != 0 ? w01 : 0) + ((t11 & 0x8000) != 0 ? w11 : 0);
    c = sum / total;
    stp = 2 * m >= total;
#endif
    if (u_semipass == 1 && stp) discard;
    if (u_semipass == 2 && !stp) discard;
    // The vertex colour's 5-bit channels, interpolated and truncated as the GPU's are, modulate the texel.
    if (v_mode.y == 0) c = min((shade * c) >> 4, ivec3(31));
    vec3 colour = vec3(c) * (8.0 / 255.0);
    float factor = 0.0;
    int semi = v_mode.z;
    if (u_semimode == 4 && semi != 0 && stp) {
        factor = semi == 1 ? 0.5 : 1.0;
        if (semi == 1) colour *= 0.5;
        else if (semi == 4) colour *= 0.25;
    }
    frag = vec4(colour, (stp || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, factor);
}
