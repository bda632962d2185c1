// Vulkan renderer: presenting the VRAM area, a wide image, a CPU frame or black through the swapchain,
// scaled into the 4:3 (or widened) box with black bars, with the on-screen-display images copied over it;
// and the ring of per-present counter records.
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "render/present_host.h"
#include "render/vk_internal.h"
#include "render/vk_renderer.h"

namespace vkr {

namespace {

// One acquired swapchain image and the command buffer recorded for it. slot (0 or 1) picks the
// fence, semaphores and command buffer; index is the swapchain's own image number and need not
// match slot.
struct Frame {
    VkCommandBuffer cb;
    VkImage image;
    uint32_t index;
    uint32_t slot;
};

// A destination rectangle in swapchain pixels with x1 and y1 exclusive, unlike Rect, whose far
// edges are inclusive.
struct Box {
    int x0, y0, x1, y1;
};

// The largest centred 4:3 box. 1920x1080 is too low for its full width (h43 = 1440), so a = 1440
// and the box is (240, 0)-(1680, 1080); 800x900 gives (0, 150)-(800, 750). The far edge is counted
// from the near one, so an odd remainder moves the box but never resizes it.
Box box_43(int W, int H) {
    const int h43 = W * 3 / 4;
    if (H < h43) {
        const int a = 4 * H / 3;
        return {(W - a) / 2, 0, (W - a) / 2 + a, H};
    }
    return {0, (H - h43) / 2, W, (H - h43) / 2 + h43};
}

// Waits for the device first, since submitted frames may still use the old images. No result is
// returned: callers must test o.swapchain afterwards.
void recreate_swapchain() {
    Objects& o = s_vk.o;
    vkf.vkDeviceWaitIdle(o.device);
    destroy_swapchain();
    if (create_swapchain())
        std::printf("Tessaly: vulkan: swapchain rebuilt at %ux%u\n", o.swap_extent.width, o.swap_extent.height);
}

// On true the command buffer is recording and the slot's fence is reset, so the caller must go on
// to finish_present, whose submission signals that fence. On false nothing was recorded and the
// frame is dropped.
bool acquire_present(Frame* f) {
    Objects& o = s_vk.o;
    // Without a swapchain, as after a failed rebuild, each present tries again to make one.
    if (!o.swapchain) {
        recreate_swapchain();
        if (!o.swapchain) return false;
    }
    // frame_idx advances only in finish_present, so a dropped frame leaves its slot to the next
    // one.
    f->slot = o.frame_idx & 1;
    // The slot's command buffer may be reset only once its previous submission has finished.
    vkf.vkWaitForFences(o.device, 1, &o.fence[f->slot], VK_TRUE, UINT64_MAX);
    // A window whose size changed makes the swapchain out of date even where the driver does not say so: it
    // is rebuilt once, at the extent the surface then reports (which is what the window shows, even where it
    // differs from SDL's idea of the window), and the frame presented on it.
    int dw = 0, dh = 0;
    SDL_Vulkan_GetDrawableSize(s_vk.window, &dw, &dh);
    // A zero width or height does not count as a change, so no rebuild is tried for a window
    // without a drawable area.
    if (dw > 0 && dh > 0 && (dw != o.swap_drawable_w || dh != o.swap_drawable_h)) {
        recreate_swapchain();
        if (!o.swapchain) return false;
    }
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const VkResult r = vkf.vkAcquireNextImageKHR(o.device, o.swapchain, UINT64_MAX, o.image_available[f->slot],
                                                 VK_NULL_HANDLE, &f->index);
    s_vk.cur.acquire_us += uint32_t(perf_counter_us_since(t0));
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        recreate_swapchain();
        return false;
    }
    // A suboptimal swapchain has still delivered an image and will signal the semaphore, so the
    // frame goes on.
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) return false;
    // The reset must come after the last early return. A fence reset without a submission to
    // follow would stay unsignalled, and the next wait on this slot, which has no timeout, would
    // never end.
    vkf.vkResetFences(o.device, 1, &o.fence[f->slot]);
    f->cb = o.present_cb[f->slot];
    vkf.vkResetCommandBuffer(f->cb, 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkf.vkBeginCommandBuffer(f->cb, &bi);
    f->image = o.swap_images[std::min<uint32_t>(f->index, o.swap_count - 1)];
    return true;
}

// Covers the single mip level and layer of a colour image. It updates no tracked layout, so images
// whose layout is kept in an Image go through img_to instead. With equal layouts it only orders
// memory accesses.
void barrier(VkCommandBuffer cb, VkImage img, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
             VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkf.vkCmdPipelineBarrier(cb, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Must come first in a frame: it brings the image into TRANSFER_DST_OPTIMAL, which the blit, the
// overlays and finish_present all expect. Starting from UNDEFINED discards the old contents, which
// the clear overwrites in full anyway. The bars are whatever part of this clear stays uncovered.
void clear_black(const Frame& f) {
    barrier(f.cb, f.image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkf.vkCmdClearColorImage(f.cb, f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
}

// The source rectangle is in pixels of src, render scale included, with exclusive far edges; src
// must already be in TRANSFER_SRC_OPTIMAL. An empty or inverted rectangle on either side draws
// nothing and leaves the frame black.
void blit_to(const Frame& f, VkImage src, int sx0, int sy0, int sx1, int sy1, const Box& box, int filter) {
    if (sx1 <= sx0 || sy1 <= sy0 || box.x1 <= box.x0 || box.y1 <= box.y0) return;
    // The clear and the blit both write the swapchain image.
    barrier(f.cb, f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkImageBlit b{};
    b.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    b.srcOffsets[0] = {sx0, sy0, 0};
    b.srcOffsets[1] = {sx1, sy1, 1};
    b.dstSubresource = b.srcSubresource;
    b.dstOffsets[0] = {box.x0, box.y0, 0};
    b.dstOffsets[1] = {box.x1, box.y1, 1};
    vkf.vkCmdBlitImage(f.cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                       1, &b, filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

// A tightly packed image of 32-bit pixels and its top left corner in the window. The corner may
// lie so that part of the image falls outside; draw_overlays clips it.
struct Overlay {
    const uint32_t* px;
    int w, h;
    int x, y;
};

// Replaces a staging buffer kept from frame to frame by one of size bytes, once the queue is done with the
// old one; false, with none kept, when it cannot be made.
bool replace_kept_staging(Staging* kept, uint64_t* kept_bytes, uint64_t size) {
    // An earlier frame may still be reading the old buffer.
    vkf.vkQueueWaitIdle(s_vk.o.queue);
    staging_destroy(kept->buf, kept->mem);
    *kept = Staging{};
    *kept_bytes = 0;
    // The kept size stays 0 on failure, so the next frame that needs the buffer tries again.
    if (!make_staging(size, kept)) return false;
    *kept_bytes = size;
    return true;
}

// The order in which the sources are asked is the stacking order, later ones on top. Pixels are
// copied, not blended, so an overlay replaces what lies under its whole rectangle. The four array
// places match the four sources.
void draw_overlays(const Frame& f) {
    Objects& o = s_vk.o;
    const int W = int(o.swap_extent.width), H = int(o.swap_extent.height);
    Overlay ov[4]{};
    int n = 0;
    // Each source is asked first; its outputs are read only after the call has filled them.
    const RenderPresentHost& host = render_present_host();
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    // Appends an overlay only when the source reported an image with pixels and a positive size;
    // on true the caller places it through ov[n - 1].
    auto take = [&](bool got) {
        const bool ok = got && px && w > 0 && h > 0;
        if (ok) ov[n++] = {px, w, h, 0, 0};
        return ok;
    };
    // The menu first: it is opaque, and the notices it raises must stay readable over it.
    if (take(host.menu_image(&px, &w, &h) != 0)) {
        // An image larger than the window starts at 0 and loses its right or bottom part instead
        // of being centred.
        ov[n - 1].x = w < W ? (W - w) / 2 : 0;
        ov[n - 1].y = h < H ? (H - h) / 2 : 0;
    }
    if (take(host.osd_image(&px, &w, &h))) {
        ov[n - 1].x = 8;
        ov[n - 1].y = 8;
    }
    if (take(host.osd_volume_image(&px, &w, &h))) {
        // Eight pixels from the right edge: an image 40 wide in a 1280 window starts at 1232. One
        // that leaves no room for that margin starts at 8.
        ov[n - 1].x = w + 8 < W ? W - w - 8 : 8;
        ov[n - 1].y = h < H ? (H - h) / 2 : 8;
    }
    if (take(host.rewind_image(&px, &w, &h) != 0)) {
        ov[n - 1].x = w < W ? (W - w) / 2 : 0;
        // The slide moves the image up from below the bottom edge: at 0 its top is at H, just out
        // of sight, and at 1 it is fully in. With H = 720, h = 100 and a slide of 0.25, y is 695.
        ov[n - 1].y = H - int(std::lround(double(h) * host.rewind_slide()));
    }
    const bool bgra = o.swap_format == VK_FORMAT_B8G8R8A8_UNORM || o.swap_format == VK_FORMAT_B8G8R8A8_SRGB;
    // A buffer copy does not convert the channel order, so overlays are drawn only on BGRA
    // swapchains.
    if (n == 0 || !bgra) return;
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) total += uint64_t(ov[i].w) * ov[i].h * 4;
    // This buffer only grows, so overlays that come and go do not reallocate it each time. If it
    // cannot grow, the frame is shown without overlays.
    if (o.osd_cap < total && !replace_kept_staging(&o.osd_buf, &o.osd_cap, total)) return;
    barrier(f.cb, f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    uint64_t off = 0;
    for (int i = 0; i < n; ++i) {
        const Overlay& v = ov[i];
        // Overlays may overlap: each copy lands after the one before it.
        if (i > 0)
            barrier(f.cb, f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                    VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                    VK_PIPELINE_STAGE_TRANSFER_BIT);
        const size_t bytes = size_t(v.w) * v.h * 4;
        std::memcpy(static_cast<uint8_t*>(o.osd_buf.map) + off, v.px, bytes);
        // Clip to the swapchain image; rows and columns cut off on the left or top are skipped in the buffer.
        const int cx0 = std::max(v.x, 0), cy0 = std::max(v.y, 0);
        const int cx1 = std::min(v.x + v.w, W), cy1 = std::min(v.y + v.h, H);
        if (cx1 - cx0 >= 1 && cy1 - cy0 >= 1) {
            VkBufferImageCopy r{};
            // For an image 100 wide placed at y = -80, cy0 is 0 and the copy starts 80 * 100 * 4 =
            // 32000 bytes into its pixels. The row length stays the full width, so cut columns do
            // not shift the rows.
            r.bufferOffset = off + (uint64_t(cy0 - v.y) * v.w + uint64_t(cx0 - v.x)) * 4;
            r.bufferRowLength = uint32_t(v.w);
            r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            r.imageOffset = {cx0, cy0, 0};
            r.imageExtent = {uint32_t(cx1 - cx0), uint32_t(cy1 - cy0), 1};
            vkf.vkCmdCopyBufferToImage(f.cb, o.osd_buf.buf, f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
        }
        // Advances for a wholly clipped overlay too, as its pixels were placed in the buffer all
        // the same.
        off += bytes;
    }
}

// The picture the window is about to show, kept in a buffer for tests and scripted screenshots.
bool record_capture(const Frame& f) {
    Objects& o = s_vk.o;
    if (!s_vk.capture || !o.swap_transfer_src) return false;
    const uint64_t size = uint64_t(o.swap_extent.width) * o.swap_extent.height * 4;
    // Replaced on any change of size, not only on growth, so the buffer holds exactly one picture
    // of the current extent.
    if (o.cap_size != size && !replace_kept_staging(&o.cap_buf, &o.cap_size, size)) return false;
    barrier(f.cb, f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
            VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {o.swap_extent.width, o.swap_extent.height, 1};
    vkf.vkCmdCopyImageToBuffer(f.cb, f.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, o.cap_buf.buf, 1, &r);
    // Back to the layout finish_present expects, so that its last transition is the same with or
    // without a capture.
    barrier(f.cb, f.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
            VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
            VK_PIPELINE_STAGE_TRANSFER_BIT);
    return true;
}

// Call only after submitting a frame for which record_capture returned true: the wait then covers
// the copy into the buffer. A new size frees the old pixel array, so pointers handed out earlier
// end there.
void finish_capture() {
    Objects& o = s_vk.o;
    const int w = int(o.swap_extent.width), h = int(o.swap_extent.height);
    vkf.vkQueueWaitIdle(o.queue);
    if (s_vk.cap_w != w || s_vk.cap_h != h) {
        delete[] s_vk.cap_pixels;
        s_vk.cap_pixels = new uint32_t[size_t(w) * h];
        s_vk.cap_w = w;
        s_vk.cap_h = h;
    }
    const uint8_t* p = static_cast<const uint8_t*>(o.cap_buf.map);
    const bool bgra = o.swap_format == VK_FORMAT_B8G8R8A8_UNORM || o.swap_format == VK_FORMAT_B8G8R8A8_SRGB;
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint32_t c0 = p[4 * i], c1 = p[4 * i + 1], c2 = p[4 * i + 2];
        // Both orders become 0xAARRGGBB with full alpha: BGRA bytes 10 20 30 (hex) and RGBA bytes
        // 30 20 10 both give 0xFF302010.
        s_vk.cap_pixels[i] = bgra ? 0xFF000000u | c2 << 16 | c1 << 8 | c0 : 0xFF000000u | c0 << 16 | c1 << 8 | c2;
    }
}

// Closes the counters gathered since the last record. Dropped frames never get here, so their
// counts go into the next record. perf_head counts all records ever written; the 301st (head 300)
// overwrites entry 44.
void push_frame_record() {
    s_vk.cur.f = s_vk.present_idx++;
    s_vk.cur.qpc = SDL_GetPerformanceCounter();
    s_vk.ring[s_vk.perf_head % kPerfRing] = s_vk.cur;
    ++s_vk.perf_head;
    s_vk.cur = FrameCounters{};
}

// Overlays come before the capture so that the captured picture contains them, and the capture
// before the move to PRESENT_SRC_KHR, as it needs the image in a transfer layout.
void finish_present(const Frame& f) {
    Objects& o = s_vk.o;
    draw_overlays(f);
    render_present_host().osd_present_done();
    const bool captured = record_capture(f);
    barrier(f.cb, f.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
            VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    vkf.vkEndCommandBuffer(f.cb);
    const VkPipelineStageFlags wait_stage =
        VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &o.image_available[f.slot];
    si.pWaitDstStageMask = &wait_stage;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &f.cb;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &o.render_finished[f.slot];
    // The fence signals when this frame's commands are done; acquire_present waits for it when the
    // slot comes round again.
    vkf.vkQueueSubmit(o.queue, 1, &si, o.fence[f.slot]);
    if (captured) finish_capture();
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &o.render_finished[f.slot];
    pi.swapchainCount = 1;
    pi.pSwapchains = &o.swapchain;
    pi.pImageIndices = &f.index;
    // The latency ring's swap marks frame the present, as they frame the other presenters' swaps.
    render_present_host().latency_mark(2);
    const uint64_t t0 = SDL_GetPerformanceCounter();
    vkf.vkQueuePresentKHR(o.queue, &pi);
    s_vk.cur.present_us += uint32_t(perf_counter_us_since(t0));
    render_present_host().latency_mark(3);
    // Only here does the other slot get its turn.
    ++o.frame_idx;
}

// Also clears up a half-made pair after a failed allocation. The zero size matches no real frame,
// so the next CPU frame makes buffer and image anew.
void free_cpu_frame() {
    Objects& o = s_vk.o;
    if (o.cpres_buf.buf) staging_release(o.cpres_buf.buf, o.cpres_buf.mem);
    o.cpres_buf = Staging{};
    destroy_image(&o.cpres);
    o.cpres_w = o.cpres_h = 0;
}

// Pending work is dealt with before the frame's own command buffer begins. CPU and blank frames
// show nothing from VRAM, so they pass false and do not ask for the queued upload.
void sync_for_present(bool upload) {
    if (upload) flush_cpu_upload();
    flush_batches();
    vk_gpu_sync_internal();
}

}  // namespace

// Handles and sizes are cleared together: a size left behind would make a later present take the
// buffer for still usable.
void present_free_all() {
    Objects& o = s_vk.o;
    if (!o.device) return;
    free_cpu_frame();
    staging_destroy(o.osd_buf.buf, o.osd_buf.mem);
    o.osd_buf = Staging{};
    o.osd_cap = 0;
    staging_destroy(o.cap_buf.buf, o.cap_buf.mem);
    o.cap_buf = Staging{};
    o.cap_size = 0;
}

}  // namespace vkr

using namespace vkr;

// Returns 0 only without a context; a frame dropped for want of a swapchain image still counts as
// 1. The area is in unscaled VRAM pixels and must lie within 1024x512, because a blit may not read
// outside its source.
int vk_renderer_present_vram(int x, int y, int w, int h, int filter) {
    Objects& o = s_vk.o;
    if (!o.ctx_ok) return 0;
    depth24_check_leave();
    sync_for_present(true);
    Frame f{};
    if (!acquire_present(&f)) return 1;
    clear_black(f);
    const int s = s_vk.scale;
    const Box box = box_43(int(o.swap_extent.width), int(o.swap_extent.height));
    // At scale 2 the area (0, 240) of 320x240 reads (0, 480)-(640, 960). The layout is not changed
    // here, so the VRAM image must already be in TRANSFER_SRC_OPTIMAL.
    blit_to(f, o.vram.img, x * s, y * s, (x + w) * s, (y + h) * s, box, filter);
    finish_present(f);
    push_frame_record();
    return 1;
}

// Returns 0 before doing any work when no wide image exists for base, and 1 otherwise, even if the
// frame is then dropped.
int vk_renderer_present_wide(int base, int y, int h, int filter) {
    Objects& o = s_vk.o;
    if (!o.ctx_ok || !o.ready || o.wide_w <= 0) return 0;
    int slot = -1;
    for (int i = 0; i < kWideSlots; ++i)
        if (o.wide[i].base == base && o.wide[i].color.img) slot = i;
    if (slot < 0) return 0;
    depth24_check_leave();
    sync_for_present(true);
    Frame f{};
    if (!acquire_present(&f)) return 1;
    clear_black(f);
    WideSlot& w = o.wide[slot];
    img_to(f.cb, w.color.img, &w.color.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    const int W = int(o.swap_extent.width), H = int(o.swap_extent.height);
    // The part between the two side margins is what gets 4:3 proportions; the margins widen the
    // picture beyond it. Margins that take up the whole width leave the full image to be shown as
    // 4:3.
    int content = o.wide_w - 2 * o.wide_offset;
    if (content <= 0) content = o.wide_w;
    // The height at full window width. With wide_w 428, offset 54 and W = 1920, content is 320 and
    // B is 1076, so a 1080-line window shows (0, 2)-(1920, 1078). At H = 720 the width V is 1284
    // instead, from x = 318. The products are 64-bit to keep them from overflowing.
    const int B = int(int64_t(3) * content * W / (int64_t(4) * o.wide_w));
    Box box;
    if (H < B) {
        const int V = int(int64_t(4) * o.wide_w * H / (int64_t(3) * content));
        box = {(W - V) / 2, 0, (W - V) / 2 + V, H};
    } else {
        box = {0, (H - B) / 2, W, (H - B) / 2 + B};
    }
    const int s = s_vk.scale;
    // The rows are clamped to the image, which is 512 lines high before scaling; the columns
    // always span its full width.
    blit_to(f, w.color.img, 0, std::max(y * s, 0), o.wide_w * s, std::min(kVramH * s, (y + h) * s), box, filter);
    // Undoes the transition above, so the image is again a colour attachment for later drawing.
    img_to(f.cb, w.color.img, &w.color.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    finish_present(f);
    push_frame_record();
    return 1;
}

// The pixels go through a mapped buffer into an image of their own size, which the blit then
// scales. Both are kept while the size stays the same. Null pixels or an empty size show black.
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int filter) {
    Objects& o = s_vk.o;
    if (!o.ctx_ok) return;
    if (!pixels || w <= 0 || h <= 0) {
        vk_renderer_present_blank();
        return;
    }
    sync_for_present(false);
    if (w != o.cpres_w || h != o.cpres_h) {
        // The old buffer and image may only be freed once no submitted frame uses them.
        vkf.vkQueueWaitIdle(o.queue);
        free_cpu_frame();
        const bool ok =
            make_staging(uint64_t(w) * h * 4, &o.cpres_buf) &&
            make_image(VK_FORMAT_B8G8R8A8_UNORM, w, h, VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                       VK_IMAGE_ASPECT_COLOR_BIT, &o.cpres, false);
        if (!ok) {
            free_cpu_frame();
            vk_renderer_present_blank();
            return;
        }
        o.cpres_w = w;
        o.cpres_h = h;
    }
    // Written before the acquire; the queue wait at the end of the previous call ensures that no
    // copy is still reading the buffer.
    std::memcpy(o.cpres_buf.map, pixels, size_t(w) * h * 4);
    Frame f{};
    if (!acquire_present(&f)) return;
    img_to(f.cb, o.cpres.img, &o.cpres.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkBufferImageCopy r{};
    r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.imageExtent = {uint32_t(w), uint32_t(h), 1};
    vkf.vkCmdCopyBufferToImage(f.cb, o.cpres_buf.buf, o.cpres.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r);
    img_to(f.cb, o.cpres.img, &o.cpres.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    clear_black(f);
    Box box = box_43(int(o.swap_extent.width), int(o.swap_extent.height));
    if (h < 240) {
        // Frames of fewer than 240 lines keep the proportions of a 240-line frame.
        const int D = box.y1 - box.y0;
        // With a box 1080 high, a frame of 224 lines gets e = 1008 and is centred with 36 lines
        // above and below. The minimum of 1 keeps the box from being empty.
        const int e = std::max(1, h * D / 240);
        box.y0 += (D - e) / 2;
        box.y1 = box.y0 + e;
    }
    blit_to(f, o.cpres.img, 0, 0, w, h, box, filter);
    finish_present(f);
    // Lets the next call overwrite the buffer, which every CPU frame shares regardless of its
    // slot.
    vkf.vkQueueWaitIdle(o.queue);
    push_frame_record();
}

// The overlays are still drawn by finish_present, so a menu shows over the black.
void vk_renderer_present_blank() {
    Objects& o = s_vk.o;
    if (!o.ctx_ok) return;
    sync_for_present(false);
    Frame f{};
    if (!acquire_present(&f)) return;
    clear_black(f);
    finish_present(f);
    push_frame_record();
}

// Returns the text length without the terminator. wanted receives how many records were asked for
// and exist, listed how many fitted. The buffer needs at least 3 bytes to hold both brackets and
// the terminator.
int vk_perf_json(char* buffer, size_t size, int max, int* listed, int* wanted) {
    if (listed) *listed = 0;
    if (wanted) *wanted = 0;
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    const uint64_t n = std::min<uint64_t>({s_vk.perf_head, uint64_t(std::max(max, 0)), uint64_t(kPerfRing)});
    if (wanted) *wanted = int(n);
    auto record = [](const FrameCounters& c, bool first, char* rec, size_t cap) {
        // snprintf returns the length the full text would have had, so it is cut to what rec
        // really holds.
        const int k = std::snprintf(rec, cap,
                                    "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,"
                                    "\"alloc\":%u,\"alloc_kb\":%u,\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,"
                                    "\"blit\":%u,\"upload\":%u,\"copy\":%u,\"geo\":%u,\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
                                    first ? "" : ",", c.f, static_cast<unsigned long long>(c.qpc), c.wait_us,
                                    c.acquire_us, c.present_us, c.alloc, c.alloc_kb, c.oneshot, c.submit, c.sync,
                                    c.pack, c.blit, c.upload, c.copy, c.geo, c.tex, c.wide, c.wclr);
        return k > 0 ? std::min(size_t(k), cap - 1) : size_t(0);
    };
    // Index 0 is the oldest of the n records. With perf_head 300 and n = 10 they are entries 34 to
    // 43. n never exceeds perf_head, so the subtraction cannot wrap.
    auto at = [&](uint64_t i) -> const FrameCounters& { return s_vk.ring[(s_vk.perf_head - n + i) % kPerfRing]; };
    // The newest records that fit between the brackets: a buffer too small for all drops the oldest.
    char rec[512];
    uint64_t first = n;
    // Starts with the two brackets; the >= test below keeps a byte for the terminator.
    size_t need = 2;
    // Walks from the newest record back and stops at the first that does not fit, so the list has
    // no gaps. Three records of 200 bytes and a size of 500 reach 202, then 402, then would reach
    // 602: two are listed. Each is measured with its comma, so the real text is never longer than
    // need.
    while (first > 0) {
        const size_t len = record(at(first - 1), false, rec, sizeof rec);
        if (need + len >= size) break;
        need += len;
        --first;
    }
    size_t len = 0;
    // Appends a piece whole or not at all, and terminates the text each time.
    auto put = [&](const char* text, size_t k) {
        if (len + k >= size) return;
        std::memcpy(buffer + len, text, k);
        len += k;
        buffer[len] = '\0';
    };
    put("[", 1);
    // The record is formatted into rec while the arguments are evaluated, before put copies it.
    for (uint64_t i = first; i < n; ++i) put(rec, record(at(i), i == first, rec, sizeof rec));
    put("]", 1);
    if (listed) *listed = int(n - first);
    return int(len);
}

// Takes effect from the next present, and only if the swapchain images can be copied out. Turning
// it off keeps the last picture.
void vk_renderer_set_capture(int on) { s_vk.capture = on != 0; }

// Null with size 0x0 until a first capture. The renderer keeps ownership: a later capture
// overwrites the pixels, or frees them when the size has changed, so callers must copy what they
// want to keep.
const uint32_t* vk_renderer_captured_frame(int* w, int* h) {
    if (w) *w = s_vk.cap_w;
    if (h) *h = s_vk.cap_h;
    return s_vk.cap_pixels;
}
