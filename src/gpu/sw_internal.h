// Internal state and shared pixel rules of the software renderer (sw_*.cpp only).
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gpu/vram_dirty.h"

namespace sw {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;
constexpr int kMaxScale = 4;
constexpr int kWideSlots = 4;

struct SwState {
    uint16_t* vram = nullptr;
    int scale = 1;
    uint16_t* hr = nullptr;  // hi-res buffer, hr_w x hr_h, only while scale > 1
    int hr_w = kVramW, hr_h = kVramH;
    int clip_x1 = 0, clip_y1 = 0, clip_x2 = kVramW - 1, clip_y2 = kVramH - 1;
    int semi_enabled = 0, semi_mode = 0;
    int mask_set = 0, mask_check = 0;
    uint8_t tw_mask_x = 0, tw_mask_y = 0, tw_off_x = 0, tw_off_y = 0;
    uint8_t mod_r = 16, mod_g = 16, mod_b = 16;
    int raw_texture = 0;
    int texture_filter = 0;
    int precise_valid = 0;
    int precise_x16[3] = {}, precise_y16[3] = {};
    int perspective_valid = 0;
    float perspective_q[3] = {};
    int perspective_triangles = 0;
    int uv_lim[4] = {0, 0, 255, 255};
    // Wide targets: one surface per framebuffer base.
    int wide_w = 0, wide_off = 0;
    uint16_t* wide_surf[kWideSlots] = {};
    int wide_base[kWideSlots] = {-1, -1, -1, -1};
    uint16_t* wide_cur = nullptr;
    int wide_cur_base = 0;
};
extern SwState s_sw;

// A draw target: pixels, row length, height, scale and inclusive clip rectangle in target pixels.
struct RasterTarget {
    uint16_t* px;
    int width, height, scale;
    int x1, y1, x2, y2;
    bool is_vram;
};

RasterTarget vram_target();
RasterTarget hires_target();  // only while s_sw.hr exists
RasterTarget wide_target();   // only while s_sw.wide_cur exists

// Geometry of the selected wide surface: d = wide x origin relative to the base, W = 4:3 display width.
struct WideMap {
    int d, W;
    bool stretch;  // backdrop stretch applies to this primitive
    float k, c;
};
WideMap wide_map(bool precise_valid);
int wide_stretch_x(const WideMap& m, int x);  // round(c + (x - c) * k), without d and scale

// Rounds s * v16 / 65536 to the nearest integer, halves away from zero.
inline int round_fixed16(int64_t n) { return n >= 0 ? int((n + 0x8000) >> 16) : -int((0x8000 - n) >> 16); }

inline uint16_t blend(uint16_t back, uint16_t front, int mode) {
    int br = back & 0x1F, bg = (back >> 5) & 0x1F, bb = (back >> 10) & 0x1F;
    int fr = front & 0x1F, fg = (front >> 5) & 0x1F, fb = (front >> 10) & 0x1F;
    int r, g, b;
    switch (mode) {
        case 0: r = (br + fr) >> 1; g = (bg + fg) >> 1; b = (bb + fb) >> 1; break;
        case 1: r = std::min(br + fr, 31); g = std::min(bg + fg, 31); b = std::min(bb + fb, 31); break;
        case 2: r = std::max(br - fr, 0); g = std::max(bg - fg, 0); b = std::max(bb - fb, 0); break;
        default: r = std::min(br + (fr >> 2), 31); g = std::min(bg + (fg >> 2), 31); b = std::min(bb + (fb >> 2), 31); break;
    }
    return uint16_t(r | (g << 5) | (b << 10));
}

// Stores one colour into the n pixels from p, eight at a time; a run that is not a multiple of eight ends
// with a store of its last eight, which writes some of them twice with the same colour.
inline void fill_pixels(uint16_t* p, int n, uint16_t c) {
    if (n >= 8) {
        const __m128i v = _mm_set1_epi16(short(c));
        for (int i = 0; i + 8 <= n; i += 8) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
        if (n & 7) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 8), v);
    } else if (n >= 4) {
        const uint64_t v = uint64_t(c) * 0x0001000100010001ULL;
        std::memcpy(p, &v, sizeof v);
        std::memcpy(p + n - 4, &v, sizeof v);
    } else {
        for (int i = 0; i < n; ++i) p[i] = c;
    }
}

// Lane masks of the first n of sixteen pixels, n = 0..16.
struct SpanMasks {
    alignas(16) uint16_t m[17][16];
    constexpr SpanMasks() : m() {
        for (int n = 0; n <= 16; ++n)
            for (int i = 0; i < 16; ++i) m[n][i] = i < n ? 0xFFFF : 0;
    }
};
inline constexpr SpanMasks kSpanMasks{};

// Stores one colour into the n <= 16 pixels from p without a branch on n: the sixteen pixels from p are
// read and written back, those past the run unchanged, so p + 16 must lie inside the surface.
inline void fill_pixels16(uint16_t* p, int n, uint16_t c) {
    const __m128i v = _mm_set1_epi16(short(c));
    const __m128i* m = reinterpret_cast<const __m128i*>(kSpanMasks.m[n]);
    __m128i* q = reinterpret_cast<__m128i*>(p);
    const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
    _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(m[0], v), _mm_andnot_si128(m[0], a)));
    _mm_storeu_si128(q + 1, _mm_or_si128(_mm_and_si128(m[1], v), _mm_andnot_si128(m[1], b)));
}

// The per-pixel write rule: mask check, semi-transparency (when semi), mask set. Returns whether written.
inline bool put_pixel(uint16_t* p, uint16_t c, bool semi) {
    const uint16_t back = *p;
    if (s_sw.mask_check && (back & 0x8000)) return false;
    uint16_t out = semi ? blend(back, c, s_sw.semi_mode) : c;
    if (s_sw.mask_set) out |= 0x8000;
    *p = out;
    return true;
}

// Texture modulation of one 5-bit channel: min((m * t) >> 4, 31), indexed by m << 5 | t. Every 8-bit m has
// a row, since the modulation setter stores any int shifted down by 3 as a byte.
struct ModulationTable {
    uint8_t v[256 * 32];
    constexpr ModulationTable() : v() {
        for (int m = 0; m < 256; ++m)
            for (int t = 0; t < 32; ++t) v[m << 5 | t] = uint8_t(std::min((m * t) >> 4, 31));
    }
};
inline constexpr ModulationTable kModulation{};

inline uint16_t modulate(uint16_t t, int mr, int mg, int mb) {
    const uint8_t* m = kModulation.v;
    return uint16_t(m[mr << 5 | (t & 0x1F)] | m[mg << 5 | ((t >> 5) & 0x1F)] << 5 | m[mb << 5 | ((t >> 10) & 0x1F)] << 10);
}

// Writes one textured pixel: a zero texel is transparent; bit 15 of the texel selects blending.
inline bool put_texel(uint16_t* p, uint16_t texel, bool raw, int mr, int mg, int mb) {
    if (texel == 0) return false;
    const uint16_t c = raw ? uint16_t(texel & 0x7FFF) : modulate(texel, mr, mg, mb);
    return put_pixel(p, c, s_sw.semi_enabled && (texel & 0x8000));
}

inline void note_row(const RasterTarget& t, int row) {
    if (t.is_vram) gpu_vram_dirty_note_row(row);
}

// Texture source of one primitive, resolved once.
struct TexCtx {
    const uint16_t* vram;
    int base_x, base_y, mode, clut_x, clut_y;
    bool window;
    int wmx, wox, wmy, woy;
};
TexCtx tex_ctx(int page, int clut_x, int clut_y);

// One texel of a given colour mode (0 4-bit CLUT, 1 8-bit CLUT, 2 15-bit direct).
template <int Mode>
inline uint16_t fetch_mode(const TexCtx& t, int u, int v) {
    if (t.window) {
        u = (u & ~t.wmx) | t.wox;
        v = (v & ~t.wmy) | t.woy;
    }
    const uint16_t* r = t.vram + ((t.base_y + v) & 0x1FF) * kVramW;
    if constexpr (Mode == 0) {
        const uint16_t w = r[(t.base_x + (u >> 2)) & 0x3FF];  // u is never negative
        return t.vram[(t.clut_y & 0x1FF) * kVramW + ((t.clut_x + ((w >> ((u & 3) * 4)) & 0xF)) & 0x3FF)];
    } else if constexpr (Mode == 1) {
        const uint16_t w = r[(t.base_x + (u >> 1)) & 0x3FF];
        return t.vram[(t.clut_y & 0x1FF) * kVramW + ((t.clut_x + ((w >> ((u & 1) * 8)) & 0xFF)) & 0x3FF)];
    } else {
        return r[(t.base_x + u) & 0x3FF];
    }
}

inline uint16_t fetch(const TexCtx& t, int u, int v) {
    switch (t.mode) {
        case 0: return fetch_mode<0>(t, u, v);
        case 1: return fetch_mode<1>(t, u, v);
        default: return fetch_mode<2>(t, u, v);
    }
}
uint16_t fetch_bilinear(const TexCtx& t, float u, float v);

// Texture clamp for filtering from a range; the 0..255 rule for ranges crossing bit 8.
void store_uv_range(int umin, int umax, int vmin, int vmax);

}  // namespace sw
