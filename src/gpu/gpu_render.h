// The renderer back-end table: every drawing, VRAM and presentation request of the GPU core goes through
// one table of operations, so that the software rasteriser and the hardware renderers are interchangeable.
// Callers use the gr_ wrappers only; each is one indirect call through the active table.
#pragma once

#include <cstdint>

// Coordinates are VRAM pixels with the drawing offset already added; a colour is a 16-bit VRAM pixel
// (red bits 0-4, green 5-9, blue 10-14, mask bit 15) unless said otherwise.
struct RenderBackendOps {
    // Printed when a hardware table is selected, so it must be a terminated string. Function
    // entries not marked optional must be non-null, because the wrappers call them untested. A
    // table that is filled by position must also keep this member order.
    const char* name;
    // Takes the VRAM pointer as 16-bit pixels, the same unit that the transfer entries use.
    void (*init)(uint16_t* vram);                                               // 1
    void (*set_scale)(int scale);                                               // 2
    int (*scale)();                                                             // 3
    void (*set_texture_filter)(int on);                                         // 4
    int (*texture_filter)();                                                    // 5
    // The draw entries have no arguments for blending, mask bits or texture window, so these
    // setters must be called before the primitive that they are meant for.
    void (*set_semi_transparency)(int enabled, int mode);                       // 6
    // Two independent switches, held in the GPU state as set_mask_bit and check_mask_bit. Both
    // concern bit 15 of a pixel.
    void (*set_mask_bits)(int set, int check);                                  // 7
    void (*set_texture_window)(uint32_t word);                                  // 8
    // draw_textured_triangle and the textured rectangles carry no colour, so theirs is set here.
    // draw_shaded_textured_triangle brings its own colours and its own raw flag.
    void (*set_color_modulation)(int r, int g, int b, int raw);                 // 9
    // Extra information only: the draw entries still carry their own integer coordinates, so a
    // table can do without this one.
    void (*set_precise_triangle)(int valid, int x0, int y0, int x1, int y1, int x2, int y2);  // 10, optional
    // One value per vertex, in the vertex order of the triangle.
    void (*set_perspective_triangle)(int valid, float q0, float q1, float q2);  // 11, optional
    // Has the same parameters as draw_flat_rect but is a separate operation: this one is a block
    // fill beside copy_rect, the other a drawing primitive.
    void (*fill_rect)(int x, int y, int w, int h, uint16_t color);              // 12
    // Source corner first, then destination corner; the one size serves both.
    void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);            // 13
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);  // 14
    // The colours are 16-bit VRAM pixels here, unlike the 24-bit words of the shaded textured
    // triangle, so a caller must convert before choosing between the two.
    void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                  uint16_t c2);  // 15
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                   int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                                   uint16_t page);  // 16
    // Colours are 24-bit 0xBBGGRR words.
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t rgb0, int x1, int y1,
                                          int u1, int v1, uint32_t rgb1, int x2, int y2, int u2, int v2,
                                          uint32_t rgb2, uint16_t clut_x, uint16_t clut_y, uint16_t page,
                                          int raw);  // 17
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t color);  // 18
    // Gives only a starting texel and no end texel, so a stretched picture has to go through
    // draw_textured_rect_scaled.
    void (*draw_textured_rect)(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                               uint16_t page);  // 19
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page);  // 20
    void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t color);                   // 21
    void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);  // 22
    // Pictures leave as 0xFFRRGGBB words; stride is in bytes; the result is the pixel count written.
    int (*render_display)(uint32_t* out, int stride_bytes, int x, int y, int w, int h);        // 23
    // The region is named in VRAM pixels as for render_display. Since out points to 32-bit words
    // but the stride counts bytes, tightly packed rows of 640 pixels need a stride of 2560.
    int (*render_display_hires)(uint32_t* out, int stride_bytes, int x, int y, int w, int h);  // 24
    void (*vram_write)(int x, int y, uint16_t pixel);                                          // 25
    uint16_t (*vram_read)(int x, int y);                                                       // 26
    // No stride is passed, so the rows lie w pixels apart. A block of 16 by 4 takes 64 pixels, or
    // 128 bytes, at src.
    void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* src);                 // 27
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* dst);                      // 28
    // Takes two corners, not a corner and a size. The snapshot code passes left, top, right and
    // bottom in this order.
    void (*set_draw_area)(int x1, int y1, int x2, int y2);                                     // 29
    void (*get_draw_area)(int* x1, int* y1, int* x2, int* y2);                                 // 30
    // Draw coordinates arrive with the offset already added, so a table must not add it a second
    // time.
    void (*set_draw_offset)(int x, int y);                                                     // 31
    void (*wide_configure)(int wide_w, int offset);                                            // 32, optional
    uint16_t* (*wide_set_target)(int base_x);                                                  // 33, optional
    void (*wide_disable_target)();                                                             // 34, optional
    void (*wide_clear)(int base_x, int y, int h, uint16_t color);                              // 35, optional
    void (*wide_clear_margins)(int base_x, int y, int h, uint16_t color, int flags);           // 36, optional
    // The entry that gr_wide_supported tests. It has no width argument, unlike render_display; the
    // width is given through wide_configure.
    int (*render_wide_display)(uint32_t* out, int stride_bytes, int base_x, int y, int h);     // 37, optional
    // w and h are results, and capacity is the limit for what goes to out.
    int (*wide_dump_full)(uint32_t* out, int capacity, int* w, int* h, int base_x);            // 38, optional
};

// Back-end numbers of gr_set_backend and gr_backend.
enum : int { kRendererSoftware = 0, kRendererOpenGl = 1, kRendererVulkan = 2 };

// 1 asks for OpenGL, 2 for Vulkan, anything else for software. Does not call the table's init.
void gr_set_backend(int requested);
// Differs from the requested number after a fall back, so comparing the two tells whether a
// hardware request succeeded.
int gr_backend();
// The pointer names the table active at the time of the call; a later gr_set_backend does not
// update it.
const RenderBackendOps* gr_active_table();
int gr_wide_supported();

// Needed again after gr_set_backend has picked another table.
void gr_init(uint16_t* vram);
void gr_set_scale(int scale);
int gr_scale();
void gr_set_texture_filter(int on);
int gr_texture_filter();
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set, int check);
void gr_set_texture_window(uint32_t word);
void gr_set_color_modulation(int r, int g, int b, int raw);
// Has no effect on a back end that lacks the entry; the same holds for gr_set_perspective_triangle
// and the void gr_wide_ calls.
void gr_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2);
void gr_fill_rect(int x, int y, int w, int h, uint16_t color);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t rgb0, int x1, int y1, int u1,
                                      int v1, uint32_t rgb1, int x2, int y2, int u2, int v2, uint32_t rgb2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t color);
void gr_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                           uint16_t page);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t color);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int gr_render_display(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int stride_bytes, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint16_t pixel);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst);
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void gr_set_draw_offset(int x, int y);
void gr_wide_configure(int wide_w, int offset);
// May return null, at the least when the active table has no wide targets.
uint16_t* gr_wide_set_target(int base_x);
void gr_wide_disable_target();
void gr_wide_clear(int base_x, int y, int h, uint16_t color);
void gr_wide_clear_margins(int base_x, int y, int h, uint16_t color, int flags);
// Returns 0 when the back end has no wide output, so a caller can go on to gr_render_display.
int gr_render_wide_display(uint32_t* out, int stride_bytes, int base_x, int y, int h);
int gr_wide_dump_full(uint32_t* out, int capacity, int* w, int* h, int base_x);
