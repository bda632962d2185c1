// Software triangle rasteriser: a scanline walk with 32.32 fixed-point edges (top-left rule: the right
// edge and the bottom row are excluded); colours and texture coordinates interpolated in single precision.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "gpu/sw_internal.h"
#include "gpu/sw_renderer.h"

namespace sw {
namespace {

enum class Kind { Flat, Gouraud, Textured, ShadedTextured };

struct Vtx {
    int x, y;
    float u, v;
    int c[3];  // 5-bit channels
    float q;   // perspective weight
};

struct Edge {
    int64_t step;
    int xa, ya;
};

inline Edge make_edge(int xa, int ya, int xb, int yb) {
    const int64_t dy = yb - ya, dx = xb - xa;
    const int64_t bias = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
    return {(dx * (int64_t(1) << 32) + bias) / dy, xa, ya};
}

inline int edge_x(const Edge& e, int r) { return e.xa + int((e.step * (r - e.ya) + 0xFFFFF800LL) >> 32); }

inline float lerp(float a, float b, float t) { return a + (b - a) * t; }

// Parameters of one primitive that do not change between targets.
struct TriParams {
    uint16_t flat_color;
    bool semi;  // semi-transparency enabled for untextured kinds
    TexCtx tex;
    bool persp;
    bool raw;
    bool filter;
};

// Four lanes of the span parameters. Every lane computes exactly what the scalar expression would
// (IEEE single precision, division included), so the chunked loops below give the same pixels.
typedef float v4f __attribute__((vector_size(16)));
typedef int v4i __attribute__((vector_size(16)));
constexpr int kLanes = 4;
constexpr int kChunk = 64;  // pixels whose parameters are computed ahead of the writes

inline v4f splat(float v) { return v4f{v, v, v, v}; }
inline v4i splat_i(int v) { return v4i{v, v, v, v}; }
inline v4i trunc_i(v4f v) { return __builtin_convertvector(v, v4i); }
inline v4i clamp31(v4i v) {
    v = v < 0 ? splat_i(0) : v;
    return v > 31 ? splat_i(31) : v;
}

// Quotients k / d in single precision for the small denominators of a row's edge fractions and of its span,
// d = 1 .. kSmallDen and k = 0 .. d + kLanes - 1 (the lanes of a span's last four may lie past its end).
// Each entry is the correctly rounded quotient, which is what the division gives; small triangles, whose rows
// are short, would otherwise wait for the divider on every row.
constexpr int kSmallDen = 32;
struct Quotients {
    float q[kSmallDen + 1][kSmallDen + kLanes];
    constexpr Quotients() : q() {
        for (int d = 1; d <= kSmallDen; ++d)
            for (int k = 0; k < kSmallDen + kLanes; ++k) q[d][k] = float(k) / float(d);
    }
};
inline constexpr Quotients kQuotients{};

// k / d for 0 <= k < d.
inline float quotient(int k, int d) { return d <= kSmallDen ? kQuotients.q[d][k] : float(k) / float(d); }

// The span parameter t = (x - left) / (right - left) of one row, four pixels at a time.
struct SpanT {
    const float* table;  // the row's quotients, or null when its width is beyond the table
    int left;
    float den;
    SpanT(int l, int r) : table(r - l <= kSmallDen ? kQuotients.q[r - l] : nullptr), left(l), den(float(r - l)) {}
    // t of the four pixels from x + lane0.
    v4f at(int x, int lane0) const {
        const int k = x + lane0 - left;
        if (table) {
            v4f t;
            std::memcpy(&t, table + k, sizeof t);
            return t;
        }
        return (splat(float(k)) + v4f{0.0f, 1.0f, 2.0f, 3.0f}) / splat(den);
    }
};

// Writes a run of pixels with the write rule; the common opaque case without mask bits is a plain store.
template <class ColorAt>
inline bool write_run(uint16_t* row, int n, bool semi, ColorAt color_at) {
    if (!semi && !s_sw.mask_check && !s_sw.mask_set) {
        for (int i = 0; i < n; ++i) row[i] = color_at(i);
        return n > 0;
    }
    bool wrote = false;
    for (int i = 0; i < n; ++i) wrote |= put_pixel(row + i, color_at(i), semi);
    return wrote;
}

// Textured pixels of a chunk: texels from the per-pixel texture coordinates, modulated by mod(i).
template <int Mode, class ModAt>
inline bool write_texels(uint16_t* row, int n, const TexCtx& tex, const int* us, const int* vs, bool raw,
                         ModAt mod_at) {
    bool wrote = false;
    const bool plain = !s_sw.semi_enabled && !s_sw.mask_check && !s_sw.mask_set;
    for (int i = 0; i < n; ++i) {
        const uint16_t texel = fetch_mode<Mode>(tex, us[i], vs[i]);
        if (texel == 0) continue;
        uint16_t c;
        if (raw) {
            c = uint16_t(texel & 0x7FFF);
        } else {
            int mr, mg, mb;
            mod_at(i, mr, mg, mb);
            c = modulate(texel, mr, mg, mb);
        }
        if (plain) {
            row[i] = c;
            wrote = true;
        } else {
            wrote |= put_pixel(row + i, c, s_sw.semi_enabled && (texel & 0x8000));
        }
    }
    return wrote;
}

template <Kind K>
void raster(const RasterTarget& t, const Vtx in[3], const TriParams& p) {
    const Vtx* v[3] = {&in[0], &in[1], &in[2]};
    // Stable sort by y.
    if (v[1]->y < v[0]->y) std::swap(v[0], v[1]);
    if (v[2]->y < v[1]->y) std::swap(v[1], v[2]);
    if (v[1]->y < v[0]->y) std::swap(v[0], v[1]);
    const Vtx &T = *v[0], &M = *v[1], &B = *v[2];
    if (T.y == B.y) return;
    const Edge long_e = make_edge(T.x, T.y, B.x, B.y);
    const Edge up_e = M.y > T.y ? make_edge(T.x, T.y, M.x, M.y) : Edge{0, T.x, T.y};
    const Edge lo_e = B.y > M.y ? make_edge(M.x, M.y, B.x, B.y) : Edge{0, M.x, M.y};
    const int r0 = std::max({T.y, t.y1, 0});
    const int r1 = std::min({B.y - 1, t.y2, t.height - 1});
    const float filter_o = 0.5f / float(std::max(t.scale, 1)) - 0.015625f;
    const int mr = s_sw.mod_r, mg = s_sw.mod_g, mb = s_sw.mod_b;
    const bool fast_flat = !p.semi && !s_sw.mask_check && !s_sw.mask_set;
    // Flat modulation by 16 in every channel leaves texels unchanged.
    const bool raw = p.raw || (K == Kind::Textured && mr == 16 && mg == 16 && mb == 16);
    // Vertex attributes of the textured kinds: u, v, then r, g, b, then q, u*q, v*q (perspective). Only
    // the ones in use are interpolated.
    constexpr int kAttrs = 8;
    float aT[kAttrs] = {}, aM[kAttrs] = {}, aB[kAttrs] = {};
    const int n_attr = p.persp ? 8 : (K == Kind::ShadedTextured ? 5 : 2);
    if constexpr (K == Kind::Textured || K == Kind::ShadedTextured) {
        auto attrs = [](const Vtx& a, float out[kAttrs]) {
            out[0] = a.u;
            out[1] = a.v;
            out[2] = float(a.c[0]);
            out[3] = float(a.c[1]);
            out[4] = float(a.c[2]);
            out[5] = a.q;
            out[6] = a.u * a.q;
            out[7] = a.v * a.q;
        };
        attrs(T, aT);
        attrs(M, aM);
        attrs(B, aB);
    }
    // Gouraud: the vertex colours, the three channels as lanes, and their differences along the three
    // edges (long T-B, upper T-M, lower M-B).
    auto channels = [](const Vtx& a) { return v4i{a.c[0], a.c[1], a.c[2], 0}; };
    const v4i cT = channels(T), cM = channels(M), cB = channels(B);
    const v4f d_long = __builtin_convertvector(cB - cT, v4f), d_up = __builtin_convertvector(cM - cT, v4f),
              d_lo = __builtin_convertvector(cB - cM, v4f);

    const uint16_t* const end = t.px + size_t(t.width) * size_t(t.height);
    const int clip_l = std::max(t.x1, 0), clip_r = std::min(t.x2 + 1, t.width);
    // Row r, whose pixels start at row, between the long edge's x and the short edge's; upper_c tells
    // (as a type, so that each half is compiled with it fixed) whether the short edge is the upper one.
    auto draw_row = [&](int r, uint16_t* row, int xl, int xs, auto upper_c) __attribute__((always_inline)) {
        constexpr bool upper = decltype(upper_c)::value;
        const int left = std::min(xl, xs), right = std::max(xl, xs);
        const int px0 = std::max(left, clip_l);
        const int px1 = std::min(right, clip_r) - 1;
        if (px0 > px1) return;
        bool wrote = false;

        if constexpr (K == Kind::Flat) {
            if (fast_flat) {
                const int n = px1 - px0 + 1;
                if (n <= 16 && row + px0 + 16 <= end) fill_pixels16(row + px0, n, p.flat_color);
                else fill_pixels(row + px0, n, p.flat_color);
                wrote = true;
            } else {
                for (int x = px0; x <= px1; ++x) wrote |= put_pixel(row + x, p.flat_color, p.semi);
            }
        } else {
            const float tl = quotient(r - T.y, B.y - T.y);
            const float ts = upper ? quotient(r - T.y, M.y - T.y) : quotient(r - M.y, B.y - M.y);
            const bool long_left = xl < xs;
            const SpanT span(left, right);
            if constexpr (K == Kind::Gouraud) {
                // The edge colours: a + int(float(b - a) * t) in each channel.
                const v4i cl = cT + trunc_i(d_long * splat(tl));
                const v4i cs = upper ? cT + trunc_i(d_up * splat(ts)) : cM + trunc_i(d_lo * splat(ts));
                const v4i lc = long_left ? cl : cs, rc = long_left ? cs : cl;
                const v4f dc = __builtin_convertvector(rc - lc, v4f);
                const v4f dr = splat(dc[0]), dg = splat(dc[1]), db = splat(dc[2]);
                const v4i lr = splat_i(lc[0]), lg = splat_i(lc[1]), lb = splat_i(lc[2]);
                if (fast_flat) {
                    // Opaque without mask bits: the colours go straight into the row, four at a time.
                    // Every pixel of the span has 0 <= f < 1 and both end colours are 5-bit, so each
                    // channel lies between them and needs no clamp (the lanes past the span's end,
                    // whose f may exceed 1, are never stored).
                    uint16_t* out = row + px0;
                    const int n = px1 - px0 + 1;
                    auto colors = [&](int i) {
                        const v4f f = span.at(px0, i);
                        return (lr + trunc_i(dr * f)) | (lg + trunc_i(dg * f)) << 5 | (lb + trunc_i(db * f)) << 10;
                    };
                    // The four colours are 15-bit, so the signed narrowing keeps them as they are.
                    auto store4 = [&](int i, v4i c) {
                        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(__m128i(c), __m128i(c)));
                    };
                    if (n >= kLanes) {
                        // Each pixel's colour depends on its own x alone, so a run that is not a multiple of
                        // four ends with its last four, some of them stored twice with the same value.
                        for (int i = 0; i + kLanes <= n; i += kLanes) store4(i, colors(i));
                        if (n % kLanes) store4(n - kLanes, colors(n - kLanes));
                    } else {
                        const v4i c = colors(0);
                        for (int k = 0; k < n; ++k) out[k] = uint16_t(c[k]);
                    }
                    note_row(t, r);
                    return;
                }
                alignas(16) uint16_t colors[kChunk];
                for (int cx = px0; cx <= px1; cx += kChunk) {
                    const int n = std::min(kChunk, px1 - cx + 1);
                    for (int i = 0; i < n; i += kLanes) {
                        const v4f f = span.at(cx, i);
                        const v4i c = clamp31(lr + trunc_i(dr * f)) | clamp31(lg + trunc_i(dg * f)) << 5 |
                                      clamp31(lb + trunc_i(db * f)) << 10;
                        for (int k = 0; k < kLanes; ++k) colors[i + k] = uint16_t(c[k]);
                    }
                    wrote |= write_run(row + cx, n, p.semi, [&](int i) { return colors[i]; });
                }
            } else {
                constexpr bool kShaded = K == Kind::ShadedTextured;
                const float* a0 = upper ? aT : aM;
                const float* a1 = upper ? aM : aB;
                float el[kAttrs], es[kAttrs];
                for (int i = 0; i < n_attr; ++i) {
                    el[i] = lerp(aT[i], aB[i], tl);
                    es[i] = lerp(a0[i], a1[i], ts);
                }
                const float* L = long_left ? el : es;
                const float* R = long_left ? es : el;
                v4f base[kAttrs], delta[kAttrs];
                for (int i = 0; i < n_attr; ++i) {
                    base[i] = splat(L[i]);
                    delta[i] = splat(R[i] - L[i]);
                }
                alignas(16) int us[kChunk], vs[kChunk], cr[kChunk], cg[kChunk], cb[kChunk];
                alignas(16) float fu[kChunk], fv[kChunk];
                const v4f q_min = splat(1e-12f);
                for (int cx = px0; cx <= px1; cx += kChunk) {
                    const int n = std::min(kChunk, px1 - cx + 1);
                    for (int i = 0; i < n; i += kLanes) {
                        const v4f f = span.at(cx, i);
                        v4f u = base[0] + delta[0] * f, vv = base[1] + delta[1] * f;
                        if (p.persp) {
                            const v4f q = base[5] + delta[5] * f;
                            const auto ok = q > q_min;
                            u = ok ? (base[6] + delta[6] * f) / q : u;
                            vv = ok ? (base[7] + delta[7] * f) / q : vv;
                        }
                        if (p.filter) {
                            for (int k = 0; k < kLanes; ++k) {
                                fu[i + k] = u[k] + filter_o;
                                fv[i + k] = vv[k] + filter_o;
                            }
                        } else {
                            const v4i iu = trunc_i(u) & 0xFF, iv = trunc_i(vv) & 0xFF;
                            for (int k = 0; k < kLanes; ++k) {
                                us[i + k] = iu[k];
                                vs[i + k] = iv[k];
                            }
                        }
                        if constexpr (kShaded) {
                            const v4i r5 = clamp31(trunc_i(base[2] + delta[2] * f));
                            const v4i g5 = clamp31(trunc_i(base[3] + delta[3] * f));
                            const v4i b5 = clamp31(trunc_i(base[4] + delta[4] * f));
                            for (int k = 0; k < kLanes; ++k) {
                                cr[i + k] = r5[k];
                                cg[i + k] = g5[k];
                                cb[i + k] = b5[k];
                            }
                        }
                    }
                    auto mod_at = [&](int i, int& a, int& b, int& c) {
                        if constexpr (kShaded) {
                            a = cr[i];
                            b = cg[i];
                            c = cb[i];
                        } else {
                            a = mr;
                            b = mg;
                            c = mb;
                        }
                    };
                    uint16_t* out = row + cx;
                    if (p.filter) {
                        for (int i = 0; i < n; ++i) {
                            int a, b, c;
                            mod_at(i, a, b, c);
                            wrote |= put_texel(out + i, fetch_bilinear(p.tex, fu[i], fv[i]), raw, a, b, c);
                        }
                    } else if (p.tex.mode == 0) {
                        wrote |= write_texels<0>(out, n, p.tex, us, vs, raw, mod_at);
                    } else if (p.tex.mode == 1) {
                        wrote |= write_texels<1>(out, n, p.tex, us, vs, raw, mod_at);
                    } else {
                        wrote |= write_texels<2>(out, n, p.tex, us, vs, raw, mod_at);
                    }
                }
            }
        }
        if (wrote) note_row(t, r);
    };
    // The rows above the middle vertex run along the upper short edge, the others along the lower one.
    auto rows = [&](int ra, int rb, const Edge& short_e, auto upper_c) {
        if (ra > rb) return;
        uint16_t* row = t.px + size_t(ra) * size_t(t.width);
        for (int r = ra; r <= rb; ++r, row += t.width) draw_row(r, row, edge_x(long_e, r), edge_x(short_e, r), upper_c);
    };
    rows(r0, std::min(r1, M.y - 1), up_e, std::true_type{});
    rows(std::max(r0, M.y), r1, lo_e, std::false_type{});
}

// Texture clamp for filtering, from the integer vertices.
void compute_uv_limits(const Vtx v[3]) {
    int umin = int(std::min({v[0].u, v[1].u, v[2].u})), umax = int(std::max({v[0].u, v[1].u, v[2].u}));
    int vmin = int(std::min({v[0].v, v[1].v, v[2].v})), vmax = int(std::max({v[0].v, v[1].v, v[2].v}));
    const int64_t x0 = v[0].x, y0 = v[0].y, x1 = v[1].x, y1 = v[1].y, x2 = v[2].x, y2 = v[2].y;
    const int64_t cross = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    auto adjust = [&](int64_t a0, int64_t a1, int64_t a2, int& lo, int& hi) {
        const int64_t gx = a0 * (y1 - y2) + a1 * (y2 - y0) + a2 * (y0 - y1);
        const int64_t gy = a0 * (x2 - x1) + a1 * (x0 - x2) + a2 * (x1 - x0);
        if ((gx != 0) == (gy != 0) || lo >= hi) return;
        int64_t g = gx != 0 ? gx : gy;
        if (cross < 0) g = -g;
        if (g > 0) --hi;
        else if (g < 0) ++lo;
    };
    adjust(int64_t(v[0].u), int64_t(v[1].u), int64_t(v[2].u), umin, umax);
    adjust(int64_t(v[0].v), int64_t(v[1].v), int64_t(v[2].v), vmin, vmax);
    store_uv_range(umin, umax, vmin, vmax);
}

// Draws one triangle into every target: VRAM, hi-res, wide.
template <Kind K>
void draw(Vtx v[3], const TriParams& p) {
    constexpr bool kTextured = K == Kind::Textured || K == Kind::ShadedTextured;
    if (kTextured) {
        if (int64_t(v[2].y - v[0].y) * (v[1].x - v[0].x) == int64_t(v[1].y - v[0].y) * (v[2].x - v[0].x)) {
            s_sw.precise_valid = 0;
            s_sw.perspective_valid = 0;
            return;
        }
        if (s_sw.texture_filter) compute_uv_limits(v);
    }
    if (s_sw.vram) raster<K>(vram_target(), v, p);
    const int s = s_sw.scale;
    const bool precise = s_sw.precise_valid != 0;
    if (s_sw.hr) {
        Vtx h[3] = {v[0], v[1], v[2]};
        for (int i = 0; i < 3; ++i) {
            if (precise) {
                h[i].x = round_fixed16(int64_t(s) * s_sw.precise_x16[i]);
                h[i].y = round_fixed16(int64_t(s) * s_sw.precise_y16[i]);
            } else {
                h[i].x = s * v[i].x;
                h[i].y = s * v[i].y;
            }
        }
        raster<K>(hires_target(), h, p);
    }
    if (s_sw.wide_cur) {
        const WideMap m = wide_map(precise);
        Vtx w[3] = {v[0], v[1], v[2]};
        for (int i = 0; i < 3; ++i) {
            if (m.stretch) {
                w[i].x = s * (m.d + wide_stretch_x(m, v[i].x));
                w[i].y = s * v[i].y;
            } else if (precise) {
                w[i].x = round_fixed16(int64_t(s) * s_sw.precise_x16[i]) + s * m.d;
                w[i].y = round_fixed16(int64_t(s) * s_sw.precise_y16[i]);
            } else {
                w[i].x = s * (v[i].x + m.d);
                w[i].y = s * v[i].y;
            }
        }
        raster<K>(wide_target(), w, p);
    }
    s_sw.precise_valid = 0;
    s_sw.perspective_valid = 0;
}

inline void split555(uint16_t c, int out[3]) {
    out[0] = c & 0x1F;
    out[1] = (c >> 5) & 0x1F;
    out[2] = (c >> 10) & 0x1F;
}

TriParams textured_params(uint16_t clut_x, uint16_t clut_y, uint16_t page, bool raw) {
    TriParams p{};
    p.tex = tex_ctx(page, clut_x, clut_y);
    p.persp = s_sw.perspective_valid != 0;
    p.raw = raw;
    p.filter = s_sw.texture_filter != 0;
    return p;
}

}  // namespace
}  // namespace sw

using namespace sw;

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
    Vtx v[3] = {{x0, y0, 0, 0, {}, 0}, {x1, y1, 0, 0, {}, 0}, {x2, y2, 0, 0, {}, 0}};
    TriParams p{};
    p.flat_color = color;
    p.semi = s_sw.semi_enabled != 0;
    draw<Kind::Flat>(v, p);
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2) {
    Vtx v[3] = {{x0, y0, 0, 0, {}, 0}, {x1, y1, 0, 0, {}, 0}, {x2, y2, 0, 0, {}, 0}};
    split555(c0, v[0].c);
    split555(c1, v[1].c);
    split555(c2, v[2].c);
    TriParams p{};
    p.semi = s_sw.semi_enabled != 0;
    draw<Kind::Gouraud>(v, p);
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    const float* q = s_sw.perspective_q;
    Vtx v[3] = {{x0, y0, float(u0), float(v0), {}, q[0]},
                {x1, y1, float(u1), float(v1), {}, q[1]},
                {x2, y2, float(u2), float(v2), {}, q[2]}};
    draw<Kind::Textured>(v, textured_params(clut_x, clut_y, page, s_sw.raw_texture != 0));
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t rgb0, int x1, int y1, int u1,
                                      int v1, uint32_t rgb1, int x2, int y2, int u2, int v2, uint32_t rgb2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw) {
    const float* q = s_sw.perspective_q;
    auto c5 = [](uint32_t c, int out[3]) {
        out[0] = int((c >> 3) & 0x1F);
        out[1] = int((c >> 11) & 0x1F);
        out[2] = int((c >> 19) & 0x1F);
    };
    Vtx v[3] = {{x0, y0, float(u0), float(v0), {}, q[0]},
                {x1, y1, float(u1), float(v1), {}, q[1]},
                {x2, y2, float(u2), float(v2), {}, q[2]}};
    c5(rgb0, v[0].c);
    c5(rgb1, v[1].c);
    c5(rgb2, v[2].c);
    draw<Kind::ShadedTextured>(v, textured_params(clut_x, clut_y, page, raw != 0));
}
