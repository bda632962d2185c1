// Software display readout, wide surfaces and the software back-end table.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/sw_internal.h"
#include "gpu/sw_renderer.h"

namespace sw {
// Converts 15-bit framebuffer pixels to 32-bit ARGB for display, from 1x VRAM, the enlarged buffer
// or the wide surfaces, and looks after the wide surfaces. The functions share the s_sw state. A
// wide width must be configured before a target can be set; setting one finds or allocates the
// surface of a framebuffer base and makes it current for drawing, and the wide readout later finds
// it again by that base. The table at the end bundles these functions with the drawing calls as
// one back end.
void release_wide_surfaces();

namespace {
// The stride is in bytes, so the step is taken on a byte pointer; widening both factors first
// keeps the product from overflowing int.
inline uint32_t* out_row(uint32_t* out, int stride_bytes, int i) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(i) * size_t(stride_bytes));
}

// Converts n pixels to 0xFFRRGGBB, sixteen at a time.
void convert_row(const uint16_t* src, uint32_t* dst, int n) {
    typedef uint16_t v16h __attribute__((vector_size(32)));
    typedef uint32_t v16w __attribute__((vector_size(64)));
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        v16h in;
        std::memcpy(&in, src + j, sizeof in);
        const v16w p = __builtin_convertvector(in, v16w);
        const v16w r = p & 0x1F, g = (p >> 5) & 0x1F, b = (p >> 10) & 0x1F;
        // Red comes from the low five bits and goes to bits 16-23. Repeating a channel's top bits
        // below it stretches 0..31 to 0..255: 31 gives 248 | 7 = 255, 16 gives 128 | 4 = 132.
        const v16w out = 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | (b << 3) | (b >> 2);
        std::memcpy(dst + j, &out, sizeof out);
    }
    for (; j < n; ++j) dst[j] = sw_pixel_to_argb(src[j]);
}

// Surface of a framebuffer base; allocates a new zero-filled one when asked and a slot is free.
uint16_t* wide_surf_for(int base, bool allocate) {
    if (s_sw.wide_w <= 0) return nullptr;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_sw.wide_surf[i] && s_sw.wide_base[i] == base) return s_sw.wide_surf[i];
    if (!allocate) return nullptr;
    for (int i = 0; i < kWideSlots; ++i) {
        // Base -1 marks a free slot. Slots are given back together on release, so with four bases
        // in use a fifth gets null.
        if (s_sw.wide_base[i] != -1) continue;
        const int s = s_sw.scale;
        auto* surf = static_cast<uint16_t*>(std::calloc(size_t(s * s_sw.wide_w) * size_t(s * kVramH), sizeof(uint16_t)));
        if (!surf) return nullptr;
        s_sw.wide_surf[i] = surf;
        s_sw.wide_base[i] = base;
        return surf;
    }
    return nullptr;
}

// Bounds are surface pixels, x1 and y1 exclusive. Nothing is checked here, so callers clamp first;
// y0 >= y1 fills nothing.
void fill_surface_rows(uint16_t* surf, int y0, int y1, int x0, int x1, uint16_t color) {
    const int s = s_sw.scale;
    const int total = s * s_sw.wide_w;
    for (int y = y0; y < y1; ++y) std::fill(surf + size_t(y) * total + x0, surf + size_t(y) * total + x1, color);
}
}  // namespace
}  // namespace sw

using namespace sw;

int sw_render_display(uint32_t* out, int stride_bytes, int x, int y, int w, int h) {
    if (!out || !s_sw.vram || w <= 0 || h <= 0) return 0;
    for (int i = 0; i < h; ++i) {
        const uint16_t* row = s_sw.vram + ((y + i) & 0x1FF) * kVramW;
        uint32_t* dst = out_row(out, stride_bytes, i);
        const int x0 = x & 0x3FF;
        // A span inside the row can be converted as one run. Otherwise columns wrap: x = 1000 with
        // w = 100 reads 1000..1023, then 0..75.
        if (x0 + w <= kVramW) {
            convert_row(row + x0, dst, w);
        } else {
            for (int j = 0; j < w; ++j) dst[j] = sw_pixel_to_argb(row[(x + j) & 0x3FF]);
        }
    }
    return w * h;
}

// Writes s*w by s*h pixels, so the caller must size out and the stride for the current scale; x,
// y, w and h stay in 1x units.
int sw_render_display_hires(uint32_t* out, int stride_bytes, int x, int y, int w, int h) {
    const int s = s_sw.scale;
    if (!s_sw.hr || s <= 1) return sw_render_display(out, stride_bytes, x, y, w, h);
    if (!out || w <= 0 || h <= 0) return 0;
    for (int k = 0; k < s * h; ++k) {
        // The second modulo brings negative positions into range: at scale 2, x = -3 gives -6,
        // then 2042 of 2048 columns.
        const uint16_t* row = s_sw.hr + size_t(((s * y + k) % s_sw.hr_h + s_sw.hr_h) % s_sw.hr_h) * s_sw.hr_w;
        uint32_t* dst = out_row(out, stride_bytes, k);
        const int c0 = ((s * x) % s_sw.hr_w + s_sw.hr_w) % s_sw.hr_w;
        if (c0 + s * w <= s_sw.hr_w) {
            convert_row(row + c0, dst, s * w);
        } else {
            for (int m = 0; m < s * w; ++m) dst[m] = sw_pixel_to_argb(row[(c0 + m) % s_sw.hr_w]);
        }
    }
    return s * w * s * h;
}

void sw_wide_configure(int wide_w, int offset) {
    if (wide_w <= 0) {
        release_wide_surfaces();
        s_sw.wide_w = 0;
        s_sw.wide_off = 0;
        return;
    }
    // Surfaces are sized by the width, so a new width drops them and the current target, which
    // must then be set again. A change of offset alone keeps both.
    if (wide_w != s_sw.wide_w) {
        release_wide_surfaces();
        s_sw.wide_w = wide_w;
    }
    s_sw.wide_off = offset;
}

// Returns null when no width is configured, the slots are full or memory runs out; the rectangle,
// line and tile code then skips the wide surface.
uint16_t* sw_wide_set_target(int base_x) {
    s_sw.wide_cur = wide_surf_for(base_x, true);
    s_sw.wide_cur_base = base_x;
    return s_sw.wide_cur;
}

void sw_wide_disable_target() { s_sw.wide_cur = nullptr; }

void sw_wide_clear(int base_x, int y, int h, uint16_t color) {
    uint16_t* surf = wide_surf_for(base_x, true);
    if (!surf) return;
    const int s = s_sw.scale;
    // Rows are clamped because a negative y would index before the surface.
    fill_surface_rows(surf, std::max(0, s * y), std::min(s * (y + h), s * kVramH), 0, s * s_sw.wide_w, color);
}

void sw_wide_clear_margins(int base_x, int y, int h, uint16_t color, int flags) {
    uint16_t* surf = wide_surf_for(base_x, true);
    if (!surf) return;
    const int s = s_sw.scale;
    const int m = s * s_sw.wide_off, total = s * s_sw.wide_w;
    // Without margins, or with margins that would meet, there is nothing to clear. Width 428,
    // offset 54 and scale 2 give m = 108 of 856: columns 0..107 and 748..855.
    if (m <= 0 || 2 * m >= total) return;
    const int y0 = std::max(0, s * y), y1 = std::min(s * (y + h), s * kVramH);
    if (flags & 1) fill_surface_rows(surf, y0, y1, 0, m, color);
    if (flags & 2) fill_surface_rows(surf, y0, y1, total - m, total, color);
}

int sw_render_wide_display(uint32_t* out, int stride_bytes, int base_x, int y, int h) {
    const uint16_t* surf = wide_surf_for(base_x, false);
    if (!out || !surf || s_sw.wide_w <= 0 || h <= 0 || stride_bytes < 4) return 0;
    const int s = s_sw.scale, total = s * s_sw.wide_w;
    // The caller's row is the pitch: a wide target wider than it is cut, never written past it.
    const int n = std::min(total, stride_bytes / 4);
    for (int i = 0; i < s * h; ++i) {
        // Rows outside the surface repeat its first or last row instead of wrapping as the VRAM
        // readout does.
        const int row = std::clamp(s * y + i, 0, s * kVramH - 1);
        convert_row(surf + size_t(row) * total, out_row(out, stride_bytes, i), n);
    }
    return s * h * n;
}

int sw_wide_dump_full(uint32_t* out, int capacity, int* w, int* h, int base_x) {
    const uint16_t* surf = wide_surf_for(base_x, false);
    if (!out || !surf || s_sw.wide_w <= 0) return 0;
    const int W = s_sw.scale * s_sw.wide_w, H = s_sw.scale * kVramH;
    if (capacity < W * H) return 0;
    // Surface rows lie back to back, so the whole image converts as one run. The capacity counts
    // pixels, and w and h are left alone on failure.
    convert_row(surf, out, W * H);
    if (w) *w = W;
    if (h) *h = H;
    return W * H;
}

int sw_wide_width() { return s_sw.wide_w; }

void sw_wide_emit_tile(int window_y, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page,
                       uint32_t rgb, int semi, int semi_mode, int raw) {
    // These settings are stored even when no wide target is selected, and stay in force for later
    // draws. A channel of 0x80 becomes 16, which leaves texels unchanged.
    s_sw.mod_r = uint8_t((rgb & 0xFF) >> 3);
    s_sw.mod_g = uint8_t(((rgb >> 8) & 0xFF) >> 3);
    s_sw.mod_b = uint8_t(((rgb >> 16) & 0xFF) >> 3);
    s_sw.raw_texture = raw;
    s_sw.semi_enabled = semi;
    s_sw.semi_mode = semi_mode & 3;
    if (!s_sw.wide_cur) return;
    const int s = s_sw.scale;
    const int d = s_sw.wide_off - s_sw.wide_cur_base;
    const TexCtx tex = tex_ctx(page, clut_x, clut_y);
    const int total = s * s_sw.wide_w;
    // The 16-row tile is cut to the 240 lines from window_y; the draw area plays no part here.
    const int Y0 = std::max(s * y, s * window_y), Y1 = std::min(s * (y + 16), s * (window_y + 240));
    for (int Y = std::max(Y0, 0); Y < std::min(Y1, s * kVramH); ++Y) {
        uint16_t* row = s_sw.wide_cur + size_t(Y) * total;
        for (int m = 0; m < 16 * s; ++m) {
            const int X = s * (x + d) + m;
            if (X < 0 || X >= total) continue;
            put_texel(row + X, fetch(tex, (u + m / s) & 0xFF, (v + (Y - s * y) / s) & 0xFF), raw != 0, s_sw.mod_r,
                      s_sw.mod_g, s_sw.mod_b);
        }
    }
}

// Entries are matched by position, so their order must follow the fields of RenderBackendOps;
// swapping two functions of the same signature would still compile.
const RenderBackendOps SW_BACKEND = {
    "software",
    sw_renderer_init,
    sw_renderer_set_scale,
    sw_renderer_scale,
    sw_set_texture_filter,
    sw_texture_filter,
    sw_set_semi_transparency,
    sw_set_mask_bits,
    sw_set_texture_window,
    sw_set_color_modulation,
    sw_set_precise_triangle,
    sw_set_perspective_triangle,
    sw_fill_rect,
    sw_copy_rect,
    sw_draw_flat_triangle,
    sw_draw_gouraud_triangle,
    sw_draw_textured_triangle,
    sw_draw_shaded_textured_triangle,
    sw_draw_flat_rect,
    sw_draw_textured_rect,
    sw_draw_textured_rect_scaled,
    sw_draw_line,
    sw_draw_shaded_line,
    sw_render_display,
    sw_render_display_hires,
    sw_vram_write,
    sw_vram_read,
    sw_vram_transfer_in,
    sw_vram_transfer_out,
    sw_set_draw_area,
    sw_get_draw_area,
    sw_set_draw_offset,
    sw_wide_configure,
    sw_wide_set_target,
    sw_wide_disable_target,
    sw_wide_clear,
    sw_wide_clear_margins,
    sw_render_wide_display,
    sw_wide_dump_full,
};
