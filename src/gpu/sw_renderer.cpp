// Software renderer: module state, setters, draw targets, texel fetch and the VRAM operations.
#include "gpu/sw_renderer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/sw_internal.h"
#include "gpu/widescreen.h"

namespace sw {

// Holds the renderer's state and implements its setters, the descriptions of the draw targets,
// texel fetching and the VRAM fill, copy and transfer operations. Setters only store values in
// s_sw, which later drawing calls read, so they must run before the primitive they concern. Above
// scale 1 a second, enlarged buffer mirrors VRAM: operations that write VRAM repeat the write
// there as blocks of scale x scale pixels, while reads and texture fetches use the 1x copy.
// Initialisation supplies the VRAM pointer, without which the VRAM operations do nothing.
SwState s_sw;

RasterTarget vram_target() {
    return {s_sw.vram, kVramW, kVramH, 1, s_sw.clip_x1, s_sw.clip_y1, s_sw.clip_x2, s_sw.clip_y2, true};
}

// The clip is inclusive, so the last column must cover the whole enlarged pixel: clip_x2 = 319 at
// scale 2 gives 639, not 638.
RasterTarget hires_target() {
    const int s = s_sw.scale;
    return {s_sw.hr, s_sw.hr_w, s_sw.hr_h, s,
            s * s_sw.clip_x1, s * s_sw.clip_y1, s * s_sw.clip_x2 + s - 1, s * s_sw.clip_y2 + s - 1, false};
}

// The horizontal draw area is left out on purpose of the margins: drawing may reach the full
// width, while the rows still follow the clip.
RasterTarget wide_target() {
    const int s = s_sw.scale;
    return {s_sw.wide_cur, s * s_sw.wide_w, s * kVramH, s,
            0, s * s_sw.clip_y1, s * s_sw.wide_w - 1, s * (s_sw.clip_y2 + 1) - 1, false};
}

// W is what remains of the wide width without its two margins: 428 with offset 54 gives 320.
// Precise vertices switch the stretch off. k and c are filled in only when stretch is set.
WideMap wide_map(bool precise_valid) {
    WideMap m{};
    m.d = s_sw.wide_off - s_sw.wide_cur_base;
    m.W = s_sw.wide_w - 2 * s_sw.wide_off;
    m.stretch = g_ws_bd_stretch_on && s_sw.wide_w > 0 && psx_ws_prim_in_backdrop() != 0 && m.W > 0 &&
                !precise_valid;
    if (m.stretch) {
        // A positive percentage fixes the factor; otherwise the normal width is stretched to fill
        // the surface, 428 / 320 = 1.3375.
        m.k = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(s_sw.wide_w) / float(m.W);
        m.c = float(s_sw.wide_cur_base) + float(m.W) * 0.5f;
    }
    return m;
}

// Stretches about the display centre. With c = 160 and k = 1.3375, x = 0 maps to -54 and x = 320
// to 374; adding d = 54 gives 0 and 428, the surface edges. Halves round away from zero, which a
// plain cast would not do.
int wide_stretch_x(const WideMap& m, int x) {
    const float v = m.c + (float(x) - m.c) * m.k;
    return int(v < 0 ? v - 0.5f : v + 0.5f);
}

// Unpacks the page word: 0x9A gives column 10 * 64 = 640, row 256 and mode 1. Mode 3 is treated as
// 15-bit direct, like 2.
TexCtx tex_ctx(int page, int clut_x, int clut_y) {
    TexCtx t{};
    t.vram = s_sw.vram;
    t.base_x = (page & 0xF) * 64;
    t.base_y = ((page >> 4) & 1) * 256;
    const int mode = (page >> 7) & 3;
    t.mode = mode >= 2 ? 2 : mode;
    t.clut_x = clut_x;
    t.clut_y = clut_y;
    // Only the masks decide: with both at zero the window formula would return u and v unchanged.
    t.window = s_sw.tw_mask_x != 0 || s_sw.tw_mask_y != 0;
    t.wmx = s_sw.tw_mask_x * 8;
    // Window fields count in steps of 8 texels, and offset bits outside the mask are dropped. Mask
    // 4 and offset 4 give 32 and 32, so u = 10 reads texel 42.
    t.wox = (s_sw.tw_off_x & s_sw.tw_mask_x) * 8;
    t.wmy = s_sw.tw_mask_y * 8;
    t.woy = (s_sw.tw_off_y & s_sw.tw_mask_y) * 8;
    return t;
}

// Mixes the texel under (u, v) with the neighbours on the nearer side in each direction. Zero
// texels are transparent and get no weight, so they do not darken the edges of a cut-out.
uint16_t fetch_bilinear(const TexCtx& t, float u, float v) {
    const int iu = int(std::floor(u)), iv = int(std::floor(v));
    const int fu = int((u - float(iu)) * 256.0f), fv = int((v - float(iv)) * 256.0f);
    int nu, wx, nv, wy;
    // Position 128 is the texel centre. fu = 192 takes the right neighbour with weight 64 of 256,
    // fu = 64 the left one with the same weight.
    if (fu >= 128) { nu = iu + 1; wx = fu - 128; } else { nu = iu - 1; wx = 128 - fu; }
    if (fv >= 128) { nv = iv + 1; wy = fv - 128; } else { nv = iv - 1; wy = 128 - fv; }
    int u0 = iu & 0xFF, u1 = nu & 0xFF, v0 = iv & 0xFF, v1 = nv & 0xFF;
    // The clamp keeps neighbours inside the primitive's own texture range. With a texture window
    // active it is skipped, as the window already folds the coordinates.
    if (!t.window) {
        const int* L = s_sw.uv_lim;
        u0 = std::clamp(u0, L[0], L[2]);
        u1 = std::clamp(u1, L[0], L[2]);
        v0 = std::clamp(v0, L[1], L[3]);
        v1 = std::clamp(v1, L[1], L[3]);
    }
    const uint16_t t00 = fetch(t, u0, v0);
    // The texel under the sample alone decides transparency, so filtering does not grow the shape.
    if (t00 == 0) return 0;
    const uint16_t t10 = fetch(t, u1, v0), t01 = fetch(t, u0, v1), t11 = fetch(t, u1, v1);
    int w00 = (256 - wx) * (256 - wy), w10 = wx * (256 - wy), w01 = (256 - wx) * wy, w11 = wx * wy;
    if (t10 == 0) w10 = 0;
    if (t01 == 0) w01 = 0;
    if (t11 == 0) w11 = 0;
    // Dividing by the remaining weight restores full brightness after dropped neighbours. n cannot
    // be zero: wx and wy are at most 128, so w00 is at least 128 * 128.
    const int n = w00 + w10 + w01 + w11;
    int r = 0, g = 0, b = 0, m = 0;
    const uint16_t tx[4] = {t00, t10, t01, t11};
    const int wt[4] = {w00, w10, w01, w11};
    for (int i = 0; i < 4; ++i) {
        r += wt[i] * (tx[i] & 0x1F);
        g += wt[i] * ((tx[i] >> 5) & 0x1F);
        b += wt[i] * ((tx[i] >> 10) & 0x1F);
        if (tx[i] & 0x8000) m += wt[i];
    }
    uint16_t out = uint16_t((r / n) | ((g / n) << 5) | ((b / n) << 10));
    // Bit 15, which selects blending, follows the texels holding at least half of the weight.
    if (2 * m >= n) out |= 0x8000;
    return out;
}

// A range crossing a multiple of 256 wraps in the page and has no single low and high end, so it
// opens to 0..255: 250..265 does so, while 256..300 becomes 0..44.
void store_uv_range(int umin, int umax, int vmin, int vmax) {
    int* L = s_sw.uv_lim;
    if ((umin >> 8) != (umax >> 8)) { L[0] = 0; L[2] = 255; } else { L[0] = umin & 0xFF; L[2] = umax & 0xFF; }
    if ((vmin >> 8) != (vmax >> 8)) { L[1] = 0; L[3] = 255; } else { L[1] = vmin & 0xFF; L[3] = vmax & 0xFF; }
}

namespace {
// Clearing wide_cur matters as much as the frees, since it points into one of these surfaces. The
// width and offset stay, so surfaces can be allocated again on demand.
void free_wide_surfaces() {
    for (int i = 0; i < kWideSlots; ++i) {
        std::free(s_sw.wide_surf[i]);
        s_sw.wide_surf[i] = nullptr;
        s_sw.wide_base[i] = -1;
    }
    s_sw.wide_cur = nullptr;
}

// Paints one VRAM pixel as its s x s block; the caller makes sure that s_sw.hr exists.
inline void hr_fill_block(int x, int y, uint16_t c) {
    const int s = s_sw.scale;
    for (int k = 0; k < s; ++k) {
        uint16_t* row = s_sw.hr + size_t((s * y + k) % s_sw.hr_h) * s_sw.hr_w;
        for (int m = 0; m < s; ++m) row[(s * x + m) % s_sw.hr_w] = c;
    }
}
}  // namespace

// Gives the display code access to the helper above, which is local to this source.
void release_wide_surfaces() { free_wide_surfaces(); }

}  // namespace sw

using namespace sw;

// Stores the caller's buffer without taking ownership. The scale, the enlarged buffer and the wide
// surfaces are not touched. A modulation of 16 is neutral.
void sw_renderer_init(uint16_t* vram) {
    s_sw.vram = vram;
    s_sw.clip_x1 = 0;
    s_sw.clip_y1 = 0;
    s_sw.clip_x2 = kVramW - 1;
    s_sw.clip_y2 = kVramH - 1;
    s_sw.semi_enabled = s_sw.semi_mode = 0;
    s_sw.mask_set = s_sw.mask_check = 0;
    s_sw.tw_mask_x = s_sw.tw_mask_y = s_sw.tw_off_x = s_sw.tw_off_y = 0;
    s_sw.mod_r = s_sw.mod_g = s_sw.mod_b = 16;
    s_sw.raw_texture = 0;
    s_sw.texture_filter = 0;
}

// Frees the enlarged buffer and the wide surfaces, as their sizes depend on the scale; pointers
// obtained earlier become invalid. The new buffer starts zeroed and is not filled from VRAM.
void sw_renderer_set_scale(int scale) {
    std::free(s_sw.hr);
    s_sw.hr = nullptr;
    free_wide_surfaces();
    const int s = std::clamp(scale, 1, kMaxScale);
    s_sw.scale = s;
    s_sw.hr_w = kVramW;
    s_sw.hr_h = kVramH;
    if (s > 1) {
        // Scale 4 needs 4096 x 2048 pixels of two bytes, 16 MiB.
        s_sw.hr = static_cast<uint16_t*>(std::calloc(size_t(kVramW * s) * size_t(kVramH * s), sizeof(uint16_t)));
        if (s_sw.hr) {
            s_sw.hr_w = kVramW * s;
            s_sw.hr_h = kVramH * s;
        } else {
            // Falling back to scale 1 keeps the rule that a scale above 1 means the enlarged
            // buffer exists.
            s_sw.scale = 1;
        }
    }
}

int sw_renderer_scale() { return s_sw.scale; }
void sw_set_texture_filter(int on) { s_sw.texture_filter = on ? 1 : 0; }
int sw_texture_filter() { return s_sw.texture_filter; }
void sw_set_semi_transparency(int enabled, int mode) {
    s_sw.semi_enabled = enabled;
    s_sw.semi_mode = mode & 3;
}
void sw_set_mask_bits(int set, int check) {
    s_sw.mask_set = set;
    s_sw.mask_check = check;
}
void sw_set_texture_window(uint32_t word) {
    s_sw.tw_mask_x = word & 0x1F;
    s_sw.tw_mask_y = (word >> 5) & 0x1F;
    s_sw.tw_off_x = (word >> 10) & 0x1F;
    s_sw.tw_off_y = (word >> 15) & 0x1F;
}
// Channels arrive as 8-bit values and are kept in steps of 8, so 128 becomes the neutral 16 and
// 255 becomes 31, just under double brightness.
void sw_set_color_modulation(int r, int g, int b, int raw) {
    s_sw.mod_r = uint8_t(r >> 3);
    s_sw.mod_g = uint8_t(g >> 3);
    s_sw.mod_b = uint8_t(b >> 3);
    s_sw.raw_texture = raw;
}
void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    s_sw.precise_valid = valid ? 1 : 0;
    s_sw.precise_x16[0] = x0;
    s_sw.precise_y16[0] = y0;
    s_sw.precise_x16[1] = x1;
    s_sw.precise_y16[1] = y1;
    s_sw.precise_x16[2] = x2;
    s_sw.precise_y16[2] = y2;
}
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    // Perspective needs three positive q values; zero, negative or NaN turns it off for this
    // triangle. The counter counts accepted triangles, though the values are stored either way.
    if (valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) {
        ++s_sw.perspective_triangles;
        s_sw.perspective_valid = 1;
    } else {
        s_sw.perspective_valid = 0;
    }
    s_sw.perspective_q[0] = q0;
    s_sw.perspective_q[1] = q1;
    s_sw.perspective_q[2] = q2;
}
int sw_perspective_triangle_count() { return s_sw.perspective_triangles; }
// Both corners are inclusive and clamped to VRAM. They are not swapped: x1 > x2 leaves an empty
// area in which rectangles and lines draw nothing.
void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    s_sw.clip_x1 = std::clamp(x1, 0, kVramW - 1);
    s_sw.clip_y1 = std::clamp(y1, 0, kVramH - 1);
    s_sw.clip_x2 = std::clamp(x2, 0, kVramW - 1);
    s_sw.clip_y2 = std::clamp(y2, 0, kVramH - 1);
}
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = s_sw.clip_x1;
    if (y1) *y1 = s_sw.clip_y1;
    if (x2) *x2 = s_sw.clip_x2;
    if (y2) *y2 = s_sw.clip_y2;
}
// Does nothing: drawing calls use their coordinates as given. It fills its place in the back-end
// table.
void sw_set_draw_offset(int, int) {}

const uint16_t* sw_hires_buffer() { return s_sw.hr; }
int sw_hires_width() { return s_sw.hr_w; }
int sw_hires_height() { return s_sw.hr_h; }
void sw_get_uv_limits(int out[4]) { std::memcpy(out, s_sw.uv_lim, sizeof s_sw.uv_lim); }

uint16_t texel_fetch(int u, int v, int page, int clut_x, int clut_y) {
    return fetch(tex_ctx(page, clut_x, clut_y), u & 0xFF, v & 0xFF);
}

uint16_t texel_fetch_bilinear(float u, float v, int page, int clut_x, int clut_y) {
    return fetch_bilinear(tex_ctx(page, clut_x, clut_y), u, v);
}

// Ignores the draw area, the mask bits and blending, unlike the rectangle draws. The start is
// wrapped into VRAM, and columns and rows running past an edge continue at the opposite one.
void sw_fill_rect(int x, int y, int w, int h, uint16_t color) {
    if (!s_sw.vram || w <= 0 || h <= 0) return;
    x &= 0x3FF;
    y &= 0x1FF;
    for (int i = 0; i < h; ++i) {
        uint16_t* row = s_sw.vram + ((y + i) & 0x1FF) * kVramW;
        if (x + w <= kVramW) {
            fill_pixels(row + x, w, color);
        } else {
            for (int j = 0; j < w; ++j) row[(x + j) & 0x3FF] = color;
        }
    }
    gpu_vram_dirty_mark_rect(x, y, w, h);
    if (s_sw.hr) {
        const int s = s_sw.scale;
        const int c0 = s * x, c1 = s * (x + w);  // c0 < hr_w; c1 may run past the right edge
        for (int r = s * y; r < s * (y + h); ++r) {
            uint16_t* row = s_sw.hr + size_t(r % s_sw.hr_h) * s_sw.hr_w;
            if (c1 <= s_sw.hr_w) {
                fill_pixels(row + c0, c1 - c0, color);
            } else {
                for (int c = c0; c < c1; ++c) row[c % s_sw.hr_w] = color;
            }
        }
    }
}

void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!s_sw.vram || w <= 0 || h <= 0) return;
    // The row buffer below holds 1024 pixels, so the width may not exceed that.
    w = std::min(w, kVramW);
    const int s = s_sw.scale;
    sx &= 0x3FF;
    dx &= 0x3FF;
    // Mask bits need a decision per pixel and wrapped rows are not contiguous; either one rules
    // out moving whole rows.
    if (!s_sw.mask_check && !s_sw.mask_set && sx + w <= kVramW && dx + w <= kVramW) {
        // Rows that do not wrap: each row (and each of its hi-res rows) is read whole before it is written,
        // which a move of the row does.
        for (int n = 0; n < h; ++n) {
            // Rows go from top to bottom on both paths, so when source and destination overlap
            // vertically, later rows read what earlier ones wrote.
            const int srow = (sy + n) & 0x1FF, drow = (dy + n) & 0x1FF;
            std::memmove(s_sw.vram + drow * kVramW + dx, s_sw.vram + srow * kVramW + sx, size_t(w) * 2);
            if (s_sw.hr && s > 1)
                for (int k = 0; k < s; ++k)
                    std::memmove(s_sw.hr + size_t(s * drow + k) * s_sw.hr_w + size_t(s * dx),
                                 s_sw.hr + size_t(s * srow + k) * s_sw.hr_w + size_t(s * sx), size_t(s * w) * 2);
            gpu_vram_dirty_note_row(drow);
        }
        return;
    }
    std::vector<uint16_t> block;
    bool hr = s_sw.hr != nullptr && s > 1;
    if (hr) {
        try {
            block.resize(size_t(s) * s * w);
        } catch (...) {
            // Without scratch memory the copy goes on in 1x VRAM alone.
            hr = false;
        }
    }
    uint16_t line[kVramW];
    for (int n = 0; n < h; ++n) {
        const uint16_t* src = s_sw.vram + ((sy + n) & 0x1FF) * kVramW;
        // The source row is buffered whole before writing, so an overlap within the row cannot
        // feed copied pixels back in.
        for (int j = 0; j < w; ++j) line[j] = src[(sx + j) & 0x3FF];
        if (hr) {
            for (int j = 0; j < w; ++j)
                for (int k = 0; k < s; ++k)
                    for (int m = 0; m < s; ++m)
                        block[(size_t(j) * s + k) * s + m] =
                            s_sw.hr[size_t((s * ((sy + n) & 0x1FF) + k) % s_sw.hr_h) * s_sw.hr_w +
                                    (s * ((sx + j) & 0x3FF) + m) % s_sw.hr_w];
        }
        const int drow = (dy + n) & 0x1FF;
        uint16_t* dst = s_sw.vram + drow * kVramW;
        for (int j = 0; j < w; ++j) {
            const int dcol = (dx + j) & 0x3FF;
            // The mask test looks at the 1x pixel alone, and its enlarged block is kept or
            // replaced as a whole.
            if (s_sw.mask_check && (dst[dcol] & 0x8000)) continue;
            const uint16_t set = s_sw.mask_set ? 0x8000 : 0;
            dst[dcol] = line[j] | set;
            if (hr) {
                for (int k = 0; k < s; ++k)
                    for (int m = 0; m < s; ++m)
                        s_sw.hr[size_t((s * drow + k) % s_sw.hr_h) * s_sw.hr_w + (s * dcol + m) % s_sw.hr_w] =
                            block[(size_t(j) * s + k) * s + m] | set;
            }
        }
        gpu_vram_dirty_note_row(drow);
    }
}

void sw_vram_write(int x, int y, uint16_t pixel) {
    if (!s_sw.vram) return;
    x &= 0x3FF;
    y &= 0x1FF;
    s_sw.vram[y * kVramW + x] = pixel;
    gpu_vram_dirty_note_row(y);
    if (s_sw.hr) hr_fill_block(x, y, pixel);
}

uint16_t sw_vram_read(int x, int y) {
    if (!s_sw.vram) return 0;
    return s_sw.vram[(y & 0x1FF) * kVramW + (x & 0x3FF)];
}

void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    if (!src || !s_sw.vram || w <= 0 || h <= 0) return;
    x &= 0x3FF;
    y &= 0x1FF;
    const int s = s_sw.scale;
    // A full upload replaces everything, so one copy and a single dirty mark suffice.
    if (x == 0 && y == 0 && w == kVramW && h == kVramH) {
        std::memcpy(s_sw.vram, src, size_t(kVramW) * kVramH * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
        if (s_sw.hr && s > 1) {
            std::vector<uint16_t> tmp;
            try {
                tmp.resize(s_sw.hr_w);
            } catch (...) {
            }
            for (int vy = 0; vy < kVramH; ++vy) {
                const uint16_t* vr = s_sw.vram + vy * kVramW;
                uint16_t* first = s_sw.hr + size_t(vy * s) * s_sw.hr_w;
                // A row is enlarged once and then copied to its s rows. If the scratch row could
                // not be allocated, it is built in the first target row and copying starts at the
                // second.
                uint16_t* row = tmp.empty() ? first : tmp.data();
                for (int X = 0; X < s_sw.hr_w; ++X) row[X] = vr[X / s];
                for (int k = tmp.empty() ? 1 : 0; k < s; ++k)
                    std::memcpy(first + size_t(k) * s_sw.hr_w, row, size_t(s_sw.hr_w) * sizeof(uint16_t));
            }
        }
        return;
    }
    // This shortcut writes 1x VRAM only, so it must not be taken while an enlarged buffer exists.
    if (!s_sw.hr && x + w <= kVramW && y + h <= kVramH) {
        for (int i = 0; i < h; ++i)
            std::memcpy(s_sw.vram + (y + i) * kVramW + x, src + size_t(i) * w, size_t(w) * sizeof(uint16_t));
        gpu_vram_dirty_mark_rect(x, y, w, h);
        return;
    }
    for (int i = 0; i < h; ++i) {
        const int row = (y + i) & 0x1FF;
        const uint16_t* line = src + size_t(i) * w;
        if (s_sw.hr && x + w <= kVramW) {
            // The row does not wrap: its enlarged copy is one run in each of its hi-res rows.
            std::memcpy(s_sw.vram + row * kVramW + x, line, size_t(w) * sizeof(uint16_t));
            uint16_t* first = s_sw.hr + size_t(s * row) * s_sw.hr_w + size_t(s * x);
            for (int j = 0; j < w; ++j)
                for (int m = 0; m < s; ++m) first[j * s + m] = line[j];
            for (int k = 1; k < s; ++k)
                std::memcpy(first + size_t(k) * s_sw.hr_w, first, size_t(s * w) * sizeof(uint16_t));
        } else {
            for (int j = 0; j < w; ++j) {
                const int col = (x + j) & 0x3FF;
                s_sw.vram[row * kVramW + col] = line[j];
                if (s_sw.hr) hr_fill_block(col, row, line[j]);
            }
        }
        gpu_vram_dirty_note_row(row);
    }
}

// Reads the 1x copy at any scale, so the caller gets w * h tightly packed pixels. The first two
// paths are shortcuts for areas that do not wrap; the final loop wraps both axes.
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    if (!dst || !s_sw.vram || w <= 0 || h <= 0) return;
    x &= 0x3FF;
    y &= 0x1FF;
    if (x == 0 && y == 0 && w == kVramW && h == kVramH) {
        std::memcpy(dst, s_sw.vram, size_t(kVramW) * kVramH * sizeof(uint16_t));
        return;
    }
    if (x + w <= kVramW && y + h <= kVramH) {
        for (int i = 0; i < h; ++i)
            std::memcpy(dst + size_t(i) * w, s_sw.vram + (y + i) * kVramW + x, size_t(w) * sizeof(uint16_t));
        return;
    }
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j)
            dst[size_t(i) * w + j] = s_sw.vram[((y + i) & 0x1FF) * kVramW + ((x + j) & 0x3FF)];
}
