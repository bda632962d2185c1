// Software rectangles (sprites, scaled sprites) and lines.
#include <algorithm>
#include <cstdlib>

#include "gpu/sw_internal.h"
#include "gpu/sw_renderer.h"

namespace sw {
namespace {

// Draws flat and textured rectangles and lines into up to three targets: 1x VRAM, the enlarged
// buffer and the selected wide surface. The public calls take 1x coordinates, resolve the texture
// once, and run the same block routine per target with scaled coordinates and that target's clip.
// Pixels go through the shared mask and blending rules unless the current state makes those a
// plain store, and rows changed in VRAM are noted as dirty. With filtering on, the texture limits
// must be stored before drawing, since the bilinear fetch reads them from s_sw. The constant here
// is 0.5 - 1/64.
constexpr float kSpriteFilterOffset = 0.484375f;  // texel centre minus the filter bias at scale 1

// Flat fill of target columns X0..X1 and rows Y0..Y1 (inclusive), clipped to the target.
void flat_block(const RasterTarget& t, int X0, int X1, int Y0, int Y1, uint16_t color, bool semi) {
    X0 = std::max({X0, t.x1, 0});
    X1 = std::min({X1, t.x2, t.width - 1});
    Y0 = std::max({Y0, t.y1, 0});
    Y1 = std::min({Y1, t.y2, t.height - 1});
    // fill_pixels needs a positive length, so an empty column range must leave here; an empty row
    // range simply skips the loop.
    if (X0 > X1) return;
    // With no blending and no mask bits the write rule is a plain store, so whole runs can be
    // filled.
    const bool fast = !semi && !s_sw.mask_check && !s_sw.mask_set;
    for (int y = Y0; y <= Y1; ++y) {
        uint16_t* row = t.px + size_t(y) * size_t(t.width);
        bool wrote = false;
        if (fast) {
            fill_pixels(row + X0, X1 - X0 + 1, color);
            wrote = true;
        } else {
            for (int x = X0; x <= X1; ++x) wrote |= put_pixel(row + x, color, semi);
        }
        // A row whose pixels were all rejected by the mask check did not change and is not noted.
        if (wrote) note_row(t, y);
    }
}

// Unfiltered sprite rows: texel column u0 + m / s for target column m, stepped without division.
template <int Mode>
bool sprite_row(uint16_t* row, int X0, int X1, int m0, int s, int u0, int v, const TexCtx& tex, bool raw, int mr,
                int mg, int mb) {
    const bool plain = !s_sw.semi_enabled && !s_sw.mask_check && !s_sw.mask_set;
    // Needs m0 >= 0, which holds because X0 is never left of the block. At s = 3 and m0 = 4 this
    // starts at texel 1, sub-column 1, so the next step but one moves to texel 2.
    int uq = m0 / s, ur = m0 % s;
    bool wrote = false;
    for (int X = X0; X <= X1; ++X) {
        const uint16_t texel = fetch_mode<Mode>(tex, (u0 + uq) & 0xFF, v);
        // The step comes before the transparency test; otherwise a skipped texel would hold back
        // the columns after it.
        if (++ur == s) {
            ur = 0;
            ++uq;
        }
        if (texel == 0) continue;
        const uint16_t c = raw ? uint16_t(texel & 0x7FFF) : modulate(texel, mr, mg, mb);
        if (plain) {
            row[X] = c;
            wrote = true;
        } else {
            wrote |= put_pixel(row + X, c, s_sw.semi_enabled && (texel & 0x8000));
        }
    }
    return wrote;
}

// A sprite at scale s: target pixel (X, Y) of the block at (ox, oy) of s*w x s*h pixels takes the texel
// (u0 + (X - ox) / s, v0 + (Y - oy) / s). Columns outside [cx0, cx1] are skipped.
void sprite_block(const RasterTarget& t, int ox, int oy, int w, int h, int u0, int v0, const TexCtx& tex,
                  int cx0, int cx1) {
    const int s = t.scale;
    const int X0 = std::max({ox, t.x1, 0, cx0});
    const int X1 = std::min({ox + s * w - 1, t.x2, t.width - 1, cx1});
    const int Y0 = std::max({oy, t.y1, 0});
    const int Y1 = std::min({oy + s * h - 1, t.y2, t.height - 1});
    if (X0 > X1) return;
    const bool filter = s_sw.texture_filter != 0;
    // Sampling starts half a target pixel into the texel, less 1/64. At scale 2 that is 0.234375,
    // so the two columns of a texel sample at about 0.23 and 0.73, one on each side of its centre.
    // At scale 1 both forms give the same value.
    const float o = s == 1 ? kSpriteFilterOffset : 0.5f / float(s) - 0.015625f;
    const int mr = s_sw.mod_r, mg = s_sw.mod_g, mb = s_sw.mod_b;
    // A modulation of 16 is neutral, (16 * t) >> 4 = t, so the table lookups can be skipped
    // without changing a colour.
    const bool raw = s_sw.raw_texture != 0 || (mr == 16 && mg == 16 && mb == 16);
    for (int Y = Y0; Y <= Y1; ++Y) {
        uint16_t* row = t.px + size_t(Y) * size_t(t.width);
        const int k = Y - oy;
        // Repeats each texel row s times and wraps at 256, like the columns.
        const int v = (v0 + k / s) & 0xFF;
        bool wrote = false;
        if (filter) {
            const float fv = float(v0) + float(k) / float(s) + o;
            for (int X = X0; X <= X1; ++X) {
                const int m = X - ox;
                wrote |= put_texel(row + X, fetch_bilinear(tex, float(u0) + float(m) / float(s) + o, fv),
                                   s_sw.raw_texture != 0, mr, mg, mb);
            }
        } else if (tex.mode == 0) {
            wrote = sprite_row<0>(row, X0, X1, X0 - ox, s, u0, v, tex, raw, mr, mg, mb);
        } else if (tex.mode == 1) {
            wrote = sprite_row<1>(row, X0, X1, X0 - ox, s, u0, v, tex, raw, mr, mg, mb);
        } else {
            wrote = sprite_row<2>(row, X0, X1, X0 - ox, s, u0, v, tex, raw, mr, mg, mb);
        }
        if (wrote) note_row(t, Y);
    }
}

// A rectangle of w x h target pixels at (x, y) whose texture runs from (u0, v0) to (u1, v1).
void raster_textured_rect_scaled(const RasterTarget& t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 const TexCtx& tex) {
    const int X0 = std::max({x, t.x1, 0}), X1 = std::min({x + w - 1, t.x2, t.width - 1});
    const int Y0 = std::max({y, t.y1, 0}), Y1 = std::min({y + h - 1, t.y2, t.height - 1});
    // A stretched wide rectangle can round to zero width; leaving here also keeps the divisions by
    // w and h below valid.
    if (X0 > X1 || w < 1 || h < 1) return;
    const bool filter = s_sw.texture_filter != 0;
    const float o = 0.5f / float(std::max(t.scale, 1)) - 0.015625f;
    const bool raw = s_sw.raw_texture != 0;
    const int mr = s_sw.mod_r, mg = s_sw.mod_g, mb = s_sw.mod_b;
    for (int Y = Y0; Y <= Y1; ++Y) {
        const int i = Y - y;
        uint16_t* row = t.px + size_t(Y) * size_t(t.width);
        // The end coordinate is exclusive: 64 texels over h = 128 rows give row 127 the offset 127
        // * 64 / 128 = 63. With v1 < v0 the texture runs backwards.
        const int v = (v0 + i * (v1 - v0) / h) & 0xFF;
        const float fv = float(v0) + float(v1 - v0) * float(i) / float(h) + o;
        bool wrote = false;
        for (int X = X0; X <= X1; ++X) {
            const int j = X - x;
            const uint16_t texel = filter ? fetch_bilinear(tex, float(u0) + float(u1 - u0) * float(j) / float(w) + o, fv)
                                          : fetch(tex, (u0 + (u1 - u0) * j / w) & 0xFF, v);
            wrote |= put_texel(row + X, texel, raw, mr, mg, mb);
        }
        if (wrote) note_row(t, Y);
    }
}

// Turns a start and a size into the inclusive texel range that filtering may read: u0 = 16 with w
// = 32 gives 16..47. This keeps neighbouring images in the texture page from bleeding into the
// sprite's edge.
void sprite_uv_limits(int u0, int v0, int w, int h) {
    auto range = [](int a, int n, int& lo, int& hi) {
        lo = std::min(a, a + n);
        hi = std::max(a, a + n);
        if (n > 0) --hi;
        else ++lo;
    };
    int ul, uh, vl, vh;
    range(u0, w, ul, uh);
    range(v0, h, vl, vh);
    store_uv_range(ul, uh, vl, vh);
}

// Like the sprite version, but from two end coordinates of which the second is exclusive in either
// direction: 0 to 64 gives 0..63, and 64 to 0 gives 1..64. Equal ends keep their single texel.
void scaled_uv_limits(int u0, int v0, int u1, int v1) {
    auto range = [](int a, int b, int& lo, int& hi) {
        lo = std::min(a, b);
        hi = std::max(a, b);
        if (b - a >= 1 && lo < hi) --hi;
        if (b < a && lo < hi) ++lo;
    };
    int ul, uh, vl, vh;
    range(u0, u1, ul, uh);
    range(v0, v1, vl, vh);
    store_uv_range(ul, uh, vl, vh);
}

// Plots one line point into every target; colour by the write rule.
inline void line_point(int x, int y, uint16_t color, bool semi, const RasterTarget* hr, const RasterTarget* wd,
                       int wide_d) {
    const RasterTarget v = vram_target();
    if (s_sw.vram && x >= v.x1 && x <= v.x2 && y >= v.y1 && y <= v.y2 && x >= 0 && x < kVramW && y >= 0 &&
        y < kVramH) {
        if (put_pixel(v.px + y * kVramW + x, color, semi)) note_row(v, y);
    }
    if (hr) {
        // One line point becomes an s x s block, so lines keep their relative thickness: at scale
        // 2, x = 10 covers columns 20 and 21.
        const int s = hr->scale;
        flat_block(*hr, s * x, s * x + s - 1, s * y, s * y + s - 1, color, semi);
    }
    if (wd) {
        const int s = wd->scale;
        flat_block(*wd, s * (x + wide_d), s * (x + wide_d) + s - 1, s * y, s * y + s - 1, color, semi);
    }
}

// Walks from one end to the other, both included, and plots a point once per step, so blending is
// not applied twice along the line. color_at receives the step number, which reaches max(|x1 -
// x0|, |y1 - y0|) at the last point.
template <class ColorAt>
void bresenham(int x0, int y0, int x1, int y1, ColorAt color_at) {
    const bool semi = s_sw.semi_enabled != 0;
    RasterTarget hr{}, wd{};
    const RasterTarget* hrp = nullptr;
    const RasterTarget* wdp = nullptr;
    int d = 0;
    if (s_sw.hr) {
        hr = hires_target();
        hrp = &hr;
    }
    if (s_sw.wide_cur) {
        wd = wide_target();
        wdp = &wd;
        // Shifts framebuffer columns to wide columns: the base column lands just right of the left
        // margin.
        d = s_sw.wide_off - s_sw.wide_cur_base;
    }
    // dy is kept negative so that err = dx + dy holds both distances. From (0,0) to (3,1) err
    // starts at 2 and the points are (0,0), (1,0), (2,1), (3,1).
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    int x = x0, y = y0;
    for (int k = 0;; ++k) {
        line_point(x, y, color_at(k), semi, hrp, wdp, d);
        if (x == x1 && y == y1) break;
        // Both tests must use the error from before this step; when both pass, the move is
        // diagonal.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

}  // namespace
}  // namespace sw

using namespace sw;

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t color) {
    if (w < 1 || h < 1) return;
    const bool semi = s_sw.semi_enabled != 0;
    if (s_sw.vram) flat_block(vram_target(), x, x + w - 1, y, y + h - 1, color, semi);
    const int s = s_sw.scale;
    if (s_sw.hr) flat_block(hires_target(), s * x, s * (x + w) - 1, s * y, s * (y + h) - 1, color, semi);
    if (s_sw.wide_cur) {
        const WideMap m = wide_map(false);
        const RasterTarget t = wide_target();
        int X0, X1;
        // A rectangle over the full normal display width is widened to the whole surface, so that
        // full-screen fills also cover the margins.
        if (x <= s_sw.wide_cur_base && x + w - s_sw.wide_cur_base >= m.W && m.W >= 1) {
            X0 = 0;
            X1 = s * s_sw.wide_w - 1;
        } else if (m.stretch) {
            // Both edges are mapped and rounded on their own, so rectangles that share an edge
            // still meet after stretching, without gap or overlap.
            X0 = s * (m.d + wide_stretch_x(m, x));
            X1 = s * (m.d + wide_stretch_x(m, x + w)) - 1;
        } else {
            X0 = s * (x + m.d);
            X1 = s * (x + m.d) + s * w - 1;
        }
        X0 = std::max(X0, 0);
        X1 = std::min(X1, s * s_sw.wide_w - 1);
        flat_block(t, X0, X1, s * y, s * (y + h) - 1, color, semi);
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                           uint16_t page) {
    if (w < 1 || h < 1) return;
    // Must precede the blocks below, whose filtered fetches clamp to these limits.
    if (s_sw.texture_filter) sprite_uv_limits(u0, v0, w, h);
    const TexCtx tex = tex_ctx(page, clut_x, clut_y);
    const int s = s_sw.scale;
    if (s_sw.vram) sprite_block(vram_target(), x, y, w, h, u0, v0, tex, 0, kVramW - 1);
    if (s_sw.hr) sprite_block(hires_target(), s * x, s * y, w, h, u0, v0, tex, 0, s_sw.hr_w - 1);
    if (s_sw.wide_cur) {
        const WideMap m = wide_map(false);
        const RasterTarget t = wide_target();
        if (m.stretch) {
            const int xs = wide_stretch_x(m, x);
            // The width is the difference of the rounded edges, not a rounded w, so neighbouring
            // sprites stay joined.
            const int ws = wide_stretch_x(m, x + w) - xs;
            // Stretching breaks the whole-number texel repeat that sprite_block relies on, so the
            // general scaler takes over with u0 + w and v0 + h as exclusive ends.
            raster_textured_rect_scaled(t, s * (m.d + xs), s * y, s * ws, s * h, u0, v0, u0 + w, v0 + h, tex);
        } else {
            sprite_block(t, s * (x + m.d), s * y, w, h, u0, v0, tex, 0, s * s_sw.wide_w - 1);
        }
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page) {
    if (w < 1 || h < 1) return;
    if (s_sw.texture_filter) scaled_uv_limits(u0, v0, u1, v1);
    const TexCtx tex = tex_ctx(page, clut_x, clut_y);
    const int s = s_sw.scale;
    if (s_sw.vram) raster_textured_rect_scaled(vram_target(), x, y, w, h, u0, v0, u1, v1, tex);
    if (s_sw.hr) raster_textured_rect_scaled(hires_target(), s * x, s * y, s * w, s * h, u0, v0, u1, v1, tex);
    if (s_sw.wide_cur) {
        const WideMap m = wide_map(false);
        const RasterTarget t = wide_target();
        // With stretching only the horizontal extent changes; rows and texture coordinates are the
        // same in both branches.
        if (m.stretch) {
            const int xs = wide_stretch_x(m, x);
            const int ws = wide_stretch_x(m, x + w) - xs;
            raster_textured_rect_scaled(t, s * (m.d + xs), s * y, s * ws, s * h, u0, v0, u1, v1, tex);
        } else {
            raster_textured_rect_scaled(t, s * (x + m.d), s * y, s * w, s * h, u0, v0, u1, v1, tex);
        }
    }
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t color) {
    bresenham(x0, y0, x1, y1, [color](int) { return color; });
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    // n equals the number of steps the line takes, so the last point gets exactly c1. The floor of
    // 1 prevents a division by zero for a single point.
    const int n = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
    const int r0 = c0 & 0x1F, g0 = (c0 >> 5) & 0x1F, b0 = (c0 >> 10) & 0x1F;
    const int dr = (c1 & 0x1F) - r0, dg = ((c1 >> 5) & 0x1F) - g0, db = ((c1 >> 10) & 0x1F) - b0;
    bresenham(x0, y0, x1, y1, [=](int k) {
        // The differences may be negative, but the result stays between the two end values, so no
        // channel spills into its neighbour. Red going from 0 to 31 over 10 steps is 15 at k = 5.
        // Bit 15 of the inputs is dropped.
        return uint16_t((r0 + k * dr / n) | (g0 + k * dg / n) << 5 | (b0 + k * db / n) << 10);
    });
}
