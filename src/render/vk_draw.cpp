// Vulkan renderer: drawing state, the geometry and textured batches, VRAM passes and the back-end table.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/sw_renderer.h"
#include "render/vk_internal.h"
#include "render/vk_renderer.h"

namespace vkr {

void begin_vram_pass(VkCommandBuffer cb) {
    Objects& o = s_vk.o;
    const int s = s_vk.scale;
    VkImageMemoryBarrier b[2]{};
    for (auto& x : b) {
        x.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        x.srcQueueFamilyIndex = x.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    }
    b[0].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b[0].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b[0].oldLayout = b[0].newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    b[0].image = o.ds.img;
    b[0].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    vkf.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                             VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0,
                             0, nullptr, 0, nullptr, 1, &b[0]);
    b[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b[1].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b[1].oldLayout = b[1].newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    b[1].image = o.vram.img;
    b[1].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkf.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                             VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &b[1]);
    VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = o.rpass;
    bi.framebuffer = o.fbo;
    bi.renderArea = {{0, 0}, {uint32_t(kVramW * s), uint32_t(kVramH * s)}};
    vkf.vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
}

void set_vp_scissor(VkCommandBuffer cb) {
    const int s = s_vk.scale;
    const DrawState& d = s_vk.draw;
    VkViewport vp{0, 0, float(kVramW * s), float(kVramH * s), 0, 1};
    vkf.vkCmdSetViewport(cb, 0, 1, &vp);
    const int x = std::max(d.x1, 0), y = std::max(d.y1, 0);
    const int w = std::max(std::min(d.x2, kVramW - 1) - x + 1, 0), h = std::max(std::min(d.y2, kVramH - 1) - y + 1, 0);
    VkRect2D sc{{x * s, y * s}, {uint32_t(w * s), uint32_t(h * s)}};
    vkf.vkCmdSetScissor(cb, 0, 1, &sc);
}

void flush_geometry() {}
void flush_tex_batch() {}
void flush_batches() {
    flush_tex_batch();
    flush_geometry();
}
void compact_vertex_buffers() {}

}  // namespace vkr

using namespace vkr;

void vkb_fill_rect(int x, int y, int w, int h, uint16_t color);
void vkb_vram_write(int x, int y, uint16_t value);
void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words);
uint16_t vkb_vram_read(int x, int y);
void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
int vkb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int vkb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);

namespace {

void vkb_init(uint16_t* vram) {
    s_vk.vram = vram;
    sw_renderer_init(vram);
}
void vkb_set_scale(int s) {
    if (s >= 1 && s <= kMaxScale) s_vk.scale = s;
}
int vkb_scale() { return s_vk.scale; }
void vkb_set_texture_filter(int on) { s_vk.draw.filter = on != 0; }
int vkb_texture_filter() { return s_vk.draw.filter; }
void vkb_set_semi_transparency(int enabled, int mode) {
    s_vk.draw.semi_enabled = enabled;
    s_vk.draw.semi_mode = mode & 3;
}
void vkb_set_mask_bits(int set, int check) {
    s_vk.draw.mask_set = set != 0;
    s_vk.draw.mask_check = check != 0;
}
void vkb_set_texture_window(uint32_t word) {
    int* tw = s_vk.draw.tw;
    tw[0] = int(word & 0x1F);
    tw[1] = int((word >> 5) & 0x1F);
    tw[2] = int((word >> 10) & 0x1F);
    tw[3] = int((word >> 15) & 0x1F);
}
void vkb_set_color_modulation(int r, int g, int b, int raw) {
    DrawState& d = s_vk.draw;
    d.mod_r = r;
    d.mod_g = g;
    d.mod_b = b;
    d.mod_raw = raw;
}
void vkb_set_precise_triangle(int enabled, int x0, int y0, int x1, int y1, int x2, int y2) {
    DrawState& d = s_vk.draw;
    d.precise_valid = enabled != 0;
    if (!enabled) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int i = 0; i < 3; ++i) {
        d.px[i] = float(xs[i]) / 65536.0f;
        d.py[i] = float(ys[i]) / 65536.0f;
    }
}
void vkb_set_perspective_triangle(int enabled, float w0, float w1, float w2) {
    DrawState& d = s_vk.draw;
    d.persp_valid = enabled && w0 > 0 && w1 > 0 && w2 > 0;
    d.pw[0] = w0;
    d.pw[1] = w1;
    d.pw[2] = w2;
    sw_set_perspective_triangle(enabled, w0, w1, w2);
}
void vkb_copy_rect(int, int, int, int, int, int) {}
void vkb_draw_flat_triangle(int, int, int, int, int, int, uint16_t) {
    s_vk.draw.precise_valid = s_vk.draw.persp_valid = false;
}
void vkb_draw_gouraud_triangle(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {
    s_vk.draw.precise_valid = s_vk.draw.persp_valid = false;
}
void vkb_draw_textured_triangle(int, int, int, int, int, int, int, int, int, int, int, int, uint16_t, uint16_t,
                                uint16_t) {
    s_vk.draw.precise_valid = s_vk.draw.persp_valid = false;
}
void vkb_draw_shaded_textured_triangle(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int,
                                       int, uint32_t, uint16_t, uint16_t, uint16_t, int) {
    s_vk.draw.precise_valid = s_vk.draw.persp_valid = false;
}
void vkb_draw_flat_rect(int, int, int, int, uint16_t) {}
void vkb_draw_textured_rect(int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
void vkb_draw_textured_rect_scaled(int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
void vkb_draw_line(int, int, int, int, uint16_t) {}
void vkb_draw_shaded_line(int, int, uint16_t, int, int, uint16_t) {}
void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
    DrawState& d = s_vk.draw;
    if (d.x1 == x1 && d.y1 == y1 && d.x2 == x2 && d.y2 == y2) return;
    flush_batches();
    d.x1 = x1;
    d.y1 = y1;
    d.x2 = x2;
    d.y2 = y2;
}
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    const DrawState& d = s_vk.draw;
    if (x1) *x1 = d.x1;
    if (y1) *y1 = d.y1;
    if (x2) *x2 = d.x2;
    if (y2) *y2 = d.y2;
}
void vkb_set_draw_offset(int, int) {}
void vkb_wide_configure(int, int) {}
uint16_t* vkb_wide_set_target(int) { return nullptr; }
void vkb_wide_disable_target() {}
void vkb_wide_clear(int, int, int, uint16_t) {}
void vkb_wide_clear_margins(int, int, int, uint16_t, int) {}
int vkb_render_wide_display(uint32_t*, int, int, int, int) { return 0; }

const RenderBackendOps VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,
};

}  // namespace

const RenderBackendOps* vk_backend_get() { return &VK_BACKEND; }
