// The software renderer: draws every GPU primitive with the CPU into the guest VRAM array (the
// authoritative copy), into a hi-res buffer at the internal scale, and into the selected wide surface.
// Reached through the back-end table; the hardware renderers also call these directly to keep the CPU
// copy of VRAM current.
#pragma once

#include <cstdint>

#include "gpu/gpu_render.h"

extern const RenderBackendOps SW_BACKEND;

void sw_renderer_init(uint16_t* vram);
void sw_renderer_set_scale(int scale);
int sw_renderer_scale();
void sw_set_texture_filter(int on);
int sw_texture_filter();
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set, int check);
void sw_set_texture_window(uint32_t word);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
int sw_perspective_triangle_count();
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void sw_set_draw_offset(int x, int y);

void sw_fill_rect(int x, int y, int w, int h, uint16_t color);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t rgb0, int x1, int y1, int u1,
                                      int v1, uint32_t rgb1, int x2, int y2, int u2, int v2, uint32_t rgb2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t color);
void sw_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                           uint16_t page);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t color);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

int sw_render_display(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
int sw_render_display_hires(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
void sw_vram_write(int x, int y, uint16_t pixel);
uint16_t sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);

void sw_wide_configure(int wide_w, int offset);
uint16_t* sw_wide_set_target(int base_x);
void sw_wide_disable_target();
void sw_wide_clear(int base_x, int y, int h, uint16_t color);
void sw_wide_clear_margins(int base_x, int y, int h, uint16_t color, int flags);
int sw_render_wide_display(uint32_t* out, int stride_bytes, int base_x, int y, int h);
int sw_wide_dump_full(uint32_t* out, int capacity, int* w, int* h, int base_x);
int sw_wide_width();
void sw_wide_emit_tile(int window_y, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page,
                       uint32_t rgb, int semi, int semi_mode, int raw);

// Texel fetch used by every textured primitive (VRAM coordinates of the page and CLUT).
uint16_t texel_fetch(int u, int v, int page, int clut_x, int clut_y);
uint16_t texel_fetch_bilinear(float u, float v, int page, int clut_x, int clut_y);

// Hi-res buffer (null at scale 1) and its size, for presentation and tests.
const uint16_t* sw_hires_buffer();
int sw_hires_width();
int sw_hires_height();
// Current texture clamp of bilinear filtering: u min, v min, u max, v max.
void sw_get_uv_limits(int out[4]);

// One VRAM pixel as 0xFFRRGGBB, each 5-bit channel widened as (c << 3) | (c >> 2).
inline uint32_t sw_pixel_to_argb(uint16_t p) {
    uint32_t r = p & 0x1F, g = (p >> 5) & 0x1F, b = (p >> 10) & 0x1F;
    r = (r << 3) | (r >> 2);
    g = (g << 3) | (g >> 2);
    b = (b << 3) | (b >> 2);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}
