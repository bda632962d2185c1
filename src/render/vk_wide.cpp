// Vulkan renderer: native-wide images, one per framebuffer base (at most four). Every batch drawn into VRAM
// is drawn a second time into the current one, shifted so that the 4:3 content sits between the margins.
#include <algorithm>
#include <cstring>

#include "render/vk_internal.h"
#include "render/vk_renderer.h"

namespace vkr {

namespace {

// The old and new layouts are equal, so this only orders memory: colour written by earlier passes
// becomes visible before later ones blend over it. The image must already be in the colour
// attachment layout, which is why callers run img_to first.
void color_attachment_barrier(VkCommandBuffer cb, VkImage img) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b.oldLayout = b.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkf.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                             VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// The same ordering for the mask bits kept in stencil. Stencil writes can land as late as the late
// fragment tests, and the next pass may read them as early as its early tests, so both stages
// wait.
void stencil_barrier(VkCommandBuffer cb, VkImage img) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b.oldLayout = b.newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img;
    b.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    vkf.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                             VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0,
                             0, nullptr, 0, nullptr, 1, &b);
}

// Copes with a half-built slot, since wide_surf_for calls it when creation fails part way. The
// framebuffer goes before the images whose views it was made from. The GPU must be done with the
// slot; wide_free_all waits for that.
void destroy_slot(WideSlot& w) {
    Objects& o = s_vk.o;
    if (w.fb) vkf.vkDestroyFramebuffer(o.device, w.fb, nullptr);
    destroy_image(&w.color);
    destroy_image(&w.ds);
    w = WideSlot{};
    w.base = -1;
}

// No clear values are passed, which Vulkan allows only when no attachment is loaded with a clear,
// so zeroing and row clears are recorded as separate commands. The caller ends the pass.
void begin_slot_pass(VkCommandBuffer cb, const WideSlot& w) {
    VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = s_vk.o.rpass;
    bi.framebuffer = w.fb;
    bi.renderArea = {{0, 0}, {uint32_t(s_vk.o.wide_w * s_vk.scale), uint32_t(kVramH * s_vk.scale)}};
    vkf.vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
}

// A slot counts only when it has both the base and an image, so an empty one is never returned.
int slot_of(int base) {
    for (int i = 0; i < kWideSlots; ++i)
        if (s_vk.o.wide[i].base == base && s_vk.o.wide[i].color.img) return i;
    return -1;
}

// Clears rows of a wide image: colour and mask bit from a 15-bit value, stencil = the mask bit.
void clear_rows(int base, int y, int h, uint16_t color, bool margins, int sides) {
    Objects& o = s_vk.o;
    if (!o.ready || o.wide_w <= 0) return;
    if (margins && o.wide_offset <= 0) return;
    // Draws queued before the clear must be recorded first, or they would land on top of it.
    flush_batches();
    const int i = wide_surf_for(base);
    if (i < 0) return;
    ++s_vk.cur.wclr;
    const int s = s_vk.scale;
    // Rows are scaled and then cut to the image: at scale 2, y = -2 and h = 10 give y0 = 0 and y1
    // = 16.
    const int y0 = std::max(y * s, 0), y1 = std::min((y + h) * s, kVramH * s);
    if (y0 >= y1) return;
    const int m = o.wide_offset * s, W = o.wide_w * s;
    // Margins that meet or overlap leave no content between them. With a width of 400, an offset
    // of 40 and scale 2, m is 80 and W is 800, so the columns cleared are 0 to 79 and 720 to 799.
    if (margins && 2 * m >= W) return;
    WideSlot& w = o.wide[i];
    VkCommandBuffer cb = work_cb();
    img_to(cb, w.color.img, &w.color.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    color_attachment_barrier(cb, w.color.img);
    begin_slot_pass(cb, w);
    VkClearAttachment att[2]{};
    att[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    att[0].colorAttachment = 0;
    // Red sits in the low five bits, then green, then blue, with the mask bit on top. 0x83E0 gives
    // full green, alpha 1 and, below, stencil 1.
    att[0].clearValue.color = {{unorm_of_5bit(color), unorm_of_5bit(color >> 5), unorm_of_5bit(color >> 10), (color & 0x8000) ? 1.0f : 0.0f}};
    att[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    att[1].clearValue.depthStencil = {0.0f, (color & 0x8000) ? 1u : 0u};
    VkClearRect rects[2]{};
    uint32_t n = 0;
    if (!margins) {
        rects[n++] = {{{0, y0}, {uint32_t(W), uint32_t(y1 - y0)}}, 0, 1};
    } else {
        // Bit 0 of sides picks the left margin and bit 1 the right. With neither set n stays 0 and
        // the clear is skipped, as Vulkan requires at least one rectangle.
        if (sides & 1) rects[n++] = {{{0, y0}, {uint32_t(m), uint32_t(y1 - y0)}}, 0, 1};
        if (sides & 2) rects[n++] = {{{W - m, y0}, {uint32_t(m), uint32_t(y1 - y0)}}, 0, 1};
    }
    if (n) vkf.vkCmdClearAttachments(cb, 2, att, n, rects);
    vkf.vkCmdEndRenderPass(cb);
    o.work_pending = true;
}

}  // namespace

// Finds the base's slot or builds one in the first empty slot. Nothing is evicted: once all slots
// are taken, a new base gets -1 until wide_free_all empties them. Callers must handle -1.
int wide_surf_for(int base) {
    Objects& o = s_vk.o;
    if (o.wide_w <= 0 || !o.ready) return -1;
    const int found = slot_of(base);
    if (found >= 0) return found;
    int i = -1;
    for (int k = 0; k < kWideSlots && i < 0; ++k)
        if (!o.wide[k].color.img) i = k;
    if (i < 0) return -1;
    WideSlot& w = o.wide[i];
    const int s = s_vk.scale;
    const int W = o.wide_w * s, H = kVramH * s;
    // The chain stops at the first failure, and destroy_slot then removes whatever was made.
    bool ok = make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H,
                         VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
                         VK_IMAGE_ASPECT_COLOR_BIT, &w.color, true) &&
              make_ds_image(W, H, &w.ds) && make_framebuffer(w.color.view, w.ds.view, W, H, &w.fb);
    if (!ok) {
        destroy_slot(w);
        return -1;
    }
    // A new Vulkan image has undefined contents, so colour and stencil are cleared before any
    // batch can blend with them or test against them.
    VkCommandBuffer cb = work_cb();
    clear_color_to_zero(cb, &w.color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    clear_ds_image(cb, w.ds.img);
    o.work_pending = true;
    w.base = base;
    return i;
}

// Needs wide_cur to be a valid slot, as it is used unchecked as an index. The pass is left open
// for the caller to draw in and end.
void wide_pass_begin(VkCommandBuffer cb) {
    Objects& o = s_vk.o;
    WideSlot& w = o.wide[o.wide_cur];
    const int s = s_vk.scale;
    const DrawState& d = s_vk.draw;
    ++s_vk.cur.wide;
    img_to(cb, w.color.img, &w.color.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    stencil_barrier(cb, w.ds.img);
    color_attachment_barrier(cb, w.color.img);
    begin_slot_pass(cb, w);
    VkViewport vp{0, 0, float(o.wide_w * s), float(kVramH * s), 0, 1};
    vkf.vkCmdSetViewport(cb, 0, 1, &vp);
    // The drawing area limits rows only; the scissor spans the full width so that drawing reaches
    // the margins. y2 is inclusive: 16 to 255 gives 240 rows, and y2 above y1 gives an empty
    // scissor.
    const int y = std::max(d.y1, 0);
    const int h = std::max(std::min(d.y2, kVramH - 1) - y + 1, 0);
    VkRect2D sc{{0, y * s}, {uint32_t(o.wide_w * s), uint32_t(h * s)}};
    vkf.vkCmdSetScissor(cb, 0, 1, &sc);
}

void wide_free_all() {
    Objects& o = s_vk.o;
    bool any = false;
    for (const WideSlot& w : o.wide) any = any || w.color.img || w.ds.img || w.fb;
    // Vulkan forbids destroying objects that submitted work still uses.
    if (any && o.queue) vkf.vkQueueWaitIdle(o.queue);
    for (WideSlot& w : o.wide) {
        if (w.color.img || w.ds.img || w.fb) destroy_slot(w);
        w.base = -1;
    }
    o.wide_cur = -1;
}

}  // namespace vkr

using namespace vkr;

void vkb_wide_configure(int width, int offset) {
    Objects& o = s_vk.o;
    if (!o.ready || (width == o.wide_w && offset == o.wide_offset)) return;
    // Queued batches belong to the old width and offset, so they are drawn before either changes.
    flush_batches();
    if (width <= 0) {
        wide_free_all();
        o.wide_w = 0;
        o.wide_offset = 0;
        return;
    }
    // Image size depends on the width alone, so a new offset keeps the images.
    if (width != o.wide_w) wide_free_all();
    o.wide_w = width;
    o.wide_offset = offset;
}

// The table's slot hands back a pointer for the software renderer's wide surface; there is none here.
uint16_t* vkb_wide_set_target(int base) {
    Objects& o = s_vk.o;
    if (!o.ready) {
        o.wide_cur = -1;
        return nullptr;
    }
    if (o.wide_cur < 0 || o.wide[o.wide_cur].base != base) {
        // Batches queued so far belong to the previous target and must reach it before the switch.
        // If no slot can be had, wide_cur becomes -1 and the next call tries again.
        flush_batches();
        o.wide_cur = wide_surf_for(base);
    }
    o.wide_cur_base = base;
    return nullptr;
}

void vkb_wide_disable_target() {
    Objects& o = s_vk.o;
    if (o.wide_cur < 0) return;
    flush_batches();
    o.wide_cur = -1;
}

void vkb_wide_clear(int base, int y, int h, uint16_t color) { clear_rows(base, y, h, color, false, 0); }

void vkb_wide_clear_margins(int base, int y, int h, uint16_t color, int sides) {
    clear_rows(base, y, h, color, true, sides);
}

// Reads rows back as 0xFFRRGGBB pixels and returns how many were written, or 0. It looks the base
// up with slot_of, so asking for an undrawn base creates no image.
int vkb_render_wide_display(uint32_t* out, int pitch, int base, int y, int h) {
    Objects& o = s_vk.o;
    if (!o.ready || o.wide_w <= 0) return 0;
    const int i = slot_of(base);
    if (i < 0) return 0;
    flush_cpu_upload();
    flush_batches();
    const int s = s_vk.scale;
    const int y0 = std::max(y * s, 0);
    const int n = std::min(h * s, kVramH * s - y0);
    if (n <= 0 || !out) return 0;
    const int W = o.wide_w * s;
    Staging st{};
    if (!make_staging(uint64_t(n) * W * 4, &st)) return 0;
    WideSlot& w = o.wide[i];
    VkCommandBuffer cb = work_cb();
    img_to(cb, w.color.img, &w.color.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageOffset = {0, y0, 0};
    region.imageExtent = {uint32_t(W), uint32_t(n), 1};
    vkf.vkCmdCopyImageToBuffer(cb, w.color.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, st.buf, 1, &region);
    img_to(cb, w.color.img, &w.color.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    o.work_pending = true;
    // The mapped memory holds the pixels only once the copy has run, so this must precede the
    // reads below.
    vk_gpu_sync_internal();
    // Each output row takes at most the pitch's worth of pixels: a caller's row narrower than the wide image
    // is never overrun.
    const int per_row = std::min(W, std::max(pitch, 0) / 4);
    const uint8_t* src = static_cast<const uint8_t*>(st.map);
    for (int row = 0; row < n; ++row) {
        // The pitch is in bytes, hence the byte arithmetic; source rows are packed at W * 4 bytes.
        uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(row) * size_t(pitch));
        const uint8_t* p = src + size_t(row) * W * 4;
        // Channels hold a 5-bit value times 8; they come out widened to 8 bits as the display table does.
        auto ch = [](uint8_t v) { return uint32_t((v & 0xF8) | (v >> 5)); };
        // The widening copies the top three bits into the low ones: 0xF8 becomes 0xFF and 0x80
        // becomes 0x84.
        for (int x = 0; x < per_row; ++x)
            dst[x] = 0xFF000000u | ch(p[4 * x]) << 16 | ch(p[4 * x + 1]) << 8 | ch(p[4 * x + 2]);
    }
    staging_release(st.buf, st.mem);
    return n * per_row;
}

int vk_renderer_wide_current_slot() { return s_vk.o.wide_cur; }
