/*
 * Sends each gr_ call to the operation table of the renderer in use. One pointer and one back-end
 * number hold the choice; gr_set_backend sets both together, and they start on the software table,
 * so calls made before any choice reach the software rasteriser. Required entries are called
 * without a test, while optional ones are tested for null and turn into no action, a null pointer
 * or 0. A switch only replaces the pointer: init is not run, and scale, draw area, mask bits and
 * other settings given to the previous table are not passed on.
 */
#include "gpu/gpu_render.h"

#include <cstdio>

#include "gpu/sw_renderer.h"
#include "core/host_hooks.h"

namespace {
// The two members change as a pair. The pointer is never null, because it starts at the software
// table and is replaced only after a null test; B() relies on that and dereferences it directly.
struct GpuRenderState {
    const RenderBackendOps* b = &SW_BACKEND;  // the active table
    // Holds what was obtained, not what was asked for: after a Vulkan request that fails it is
    // kRendererSoftware.
    int effective = kRendererSoftware;
};
GpuRenderState s_gpu_render;

// The hot wrappers read the table pointer directly.
inline const RenderBackendOps& B() { return *s_gpu_render.b; }
}  // namespace

// The table is kept by pointer, not copied, so a table handed out by the host must stay valid for
// as long as it is selected.
void gr_set_backend(int requested) {
    if (requested == kRendererOpenGl || requested == kRendererVulkan) {
        const bool gl = requested == kRendererOpenGl;
        // Hardware tables come through host hooks, which leaves the software table as the only one
        // this code refers to directly.
        const RenderBackendOps* t = gl ? g_host.gl_backend_get() : g_host.vk_backend_get();
        // A null table means that the renderer is unavailable. Nothing has been stored at this
        // point, so the fall back needs no undo.
        if (t) {
            s_gpu_render.b = t;
            s_gpu_render.effective = requested;
            // Both format strings take exactly one string argument, so the table's name must be
            // set.
            std::printf(gl ? "tessaly: renderer = opengl (%s)\n" : "tessaly: renderer = vulkan (%s)\n", t->name);
            return;
        }
        // There is no return here: after the message, control runs on into the software selection
        // below.
        std::printf(gl ? "tessaly: renderer = opengl requested but unavailable \u2014 falling back to software\n"
                       : "tessaly: renderer = vulkan requested but unavailable \u2014 falling back to software\n");
    }
    // Reached by software requests, unknown numbers and failed hardware requests. A request of 7
    // gets here without a message, and one of 2 with no Vulkan table gets here after it; both end
    // with back end 0.
    s_gpu_render.b = &SW_BACKEND;
    s_gpu_render.effective = kRendererSoftware;
}

int gr_backend() { return s_gpu_render.effective; }
const RenderBackendOps* gr_active_table() { return s_gpu_render.b; }
// Only the presentation entry is tested. The other wide entries may still be null, which is why
// their wrappers test them one by one.
int gr_wide_supported() { return B().render_wide_display ? 1 : 0; }

// Reaches only the table that is active now, so it belongs after gr_set_backend.
void gr_init(uint16_t* vram) { B().init(vram); }
void gr_set_scale(int scale) { B().set_scale(scale); }
int gr_scale() { return B().scale(); }
void gr_set_texture_filter(int on) { B().set_texture_filter(on); }
int gr_texture_filter() { return B().texture_filter(); }
void gr_set_semi_transparency(int enabled, int mode) { B().set_semi_transparency(enabled, mode); }
void gr_set_mask_bits(int set, int check) { B().set_mask_bits(set, check); }
void gr_set_texture_window(uint32_t word) { B().set_texture_window(word); }
void gr_set_color_modulation(int r, int g, int b, int raw) { B().set_color_modulation(r, g, b, raw); }
void gr_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    // Without this entry the call is dropped, and the void result gives the caller no sign of it.
    if (B().set_precise_triangle) B().set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    if (B().set_perspective_triangle) B().set_perspective_triangle(valid, q0, q1, q2);
}
void gr_fill_rect(int x, int y, int w, int h, uint16_t color) { B().fill_rect(x, y, w, h, color); }
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) { B().copy_rect(sx, sy, dx, dy, w, h); }
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
    B().draw_flat_triangle(x0, y0, x1, y1, x2, y2, color);
}
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                              uint16_t c2) {
    B().draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    B().draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
}
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t rgb0, int x1, int y1, int u1,
                                      int v1, uint32_t rgb1, int x2, int y2, int u2, int v2, uint32_t rgb2,
                                      uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw) {
    B().draw_shaded_textured_triangle(x0, y0, u0, v0, rgb0, x1, y1, u1, v1, rgb1, x2, y2, u2, v2, rgb2, clut_x,
                                      clut_y, page, raw);
}
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t color) { B().draw_flat_rect(x, y, w, h, color); }
void gr_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                           uint16_t page) {
    B().draw_textured_rect(x, y, w, h, u0, v0, clut_x, clut_y, page);
}
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t page) {
    B().draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t color) { B().draw_line(x0, y0, x1, y1, color); }
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    B().draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
int gr_render_display(uint32_t* out, int stride_bytes, int x, int y, int w, int h) {
    return B().render_display(out, stride_bytes, x, y, w, h);
}
int gr_render_display_hires(uint32_t* out, int stride_bytes, int x, int y, int w, int h) {
    return B().render_display_hires(out, stride_bytes, x, y, w, h);
}
void gr_vram_write(int x, int y, uint16_t pixel) { B().vram_write(x, y, pixel); }
uint16_t gr_vram_read(int x, int y) { return B().vram_read(x, y); }
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) { B().vram_transfer_in(x, y, w, h, src); }
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) { B().vram_transfer_out(x, y, w, h, dst); }
void gr_set_draw_area(int x1, int y1, int x2, int y2) { B().set_draw_area(x1, y1, x2, y2); }
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2) { B().get_draw_area(x1, y1, x2, y2); }
void gr_set_draw_offset(int x, int y) { B().set_draw_offset(x, y); }
void gr_wide_configure(int wide_w, int offset) {
    if (B().wide_configure) B().wide_configure(wide_w, offset);
}
// A null result also stands for a table without wide targets, so the caller must test it before
// writing through it.
uint16_t* gr_wide_set_target(int base_x) { return B().wide_set_target ? B().wide_set_target(base_x) : nullptr; }
void gr_wide_disable_target() {
    if (B().wide_disable_target) B().wide_disable_target();
}
void gr_wide_clear(int base_x, int y, int h, uint16_t color) {
    if (B().wide_clear) B().wide_clear(base_x, y, h, color);
}
void gr_wide_clear_margins(int base_x, int y, int h, uint16_t color, int flags) {
    if (B().wide_clear_margins) B().wide_clear_margins(base_x, y, h, color, flags);
}
int gr_render_wide_display(uint32_t* out, int stride_bytes, int base_x, int y, int h) {
    // 0 fits the table's rule that the result counts written pixels: a missing entry looks like an
    // empty picture.
    return B().render_wide_display ? B().render_wide_display(out, stride_bytes, base_x, y, h) : 0;
}
int gr_wide_dump_full(uint32_t* out, int capacity, int* w, int* h, int base_x) {
    // When the entry is missing, *w and *h are left untouched, so the result must be checked
    // before they are read.
    return B().wide_dump_full ? B().wide_dump_full(out, capacity, w, h, base_x) : 0;
}
