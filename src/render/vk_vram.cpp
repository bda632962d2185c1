// Vulkan renderer: keeping the CPU copy of VRAM, the hi-res VRAM image and the 16-bit raw mirror coherent.
// CPU writes reach the GPU through a queue of merged rectangles; GPU drawing reaches the raw mirror through
// the pack pass; the CPU copy catches up by a whole-VRAM read-back when a CPU reader needs it.
#include <algorithm>
#include <cstring>

#include "core/host_hooks.h"
#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "gpu/vram_dirty.h"
#include "render/vk_internal.h"
#include "render/vk_renderer.h"
#include "render/vram_areas.h"

namespace vkr {

namespace {

// A 16-bit VRAM word as R8G8B8A8: the 5-bit channels shifted up (no replication), alpha = the mask bit.
inline uint32_t word_to_rgba(uint16_t v) {
    const uint32_t r = uint32_t(v & 31) << 3, g = uint32_t((v >> 5) & 31) << 3, b = uint32_t((v >> 10) & 31) << 3;
    const uint32_t a = (v & 0x8000) ? 255u : 0u;
    // Red lands in the lowest byte and alpha in the highest: the word 0x801F (red 31, mask bit
    // set) becomes 0xFF0000F8.
    return r | g << 8 | b << 16 | a << 24;
}

// Draws the rectangles from the native-size upload image into the scaled VRAM image. The upload
// image must already hold their pixels, so flush_cpu_upload calls this after recording its buffer
// copies.
void upload_blits(const UploadRect* rects, int n) {
    Objects& o = s_vk.o;
    const int s = s_vk.scale;
    VkDescriptorSet set = next_blit_set(o.up.view);
    VkCommandBuffer cb = work_cb();
    img_to(cb, o.up.img, &o.up.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, o.vram.img, &o.vram.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_vram_pass(cb);
    VkViewport vp{0, 0, float(kVramW * s), float(kVramH * s), 0, 1};
    vkf.vkCmdSetViewport(cb, 0, 1, &vp);
    vkf.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, o.pl_blit, 0, 1, &set, 0, nullptr);
    VkPipeline pipe = get_pipeline(kPipeBlit, 0, 0, 0);
    // With no pipeline the loop draws nothing, but the render pass that was begun above is still
    // ended below.
    for (int i = 0; i < n && pipe; ++i) {
        const UploadRect& r = rects[i];
        // Corners are inclusive, hence the + 1. At scale 4, columns 16 to 31 give a scissor
        // starting at 64 and 64 pixels wide.
        VkRect2D sc{{r.x0 * s, r.y0 * s}, {uint32_t((r.x1 - r.x0 + 1) * s), uint32_t((r.y1 - r.y0 + 1) * s)}};
        vkf.vkCmdSetScissor(cb, 0, 1, &sc);
        ++s_vk.cur.blit;
        struct {
            float bias;
            // dst is in unscaled VRAM pixels and, unlike the queue records, its far corner is
            // exclusive. The field order and the 48-byte size form the layout handed to the
            // shaders, so a change here needs the same change there.
            int32_t pass, mask_set, divisor, src_off[2], unused[2], dst[4];
        } push{vkr::bias(), 1, 0, s, {0, 0}, {0, 0}, {r.x0, r.y0, r.x1 + 1, r.y1 + 1}};
        static_assert(sizeof push == 48);
        vkf.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        // Pixels without the mask bit leave stencil 0, those with it stencil 1.
        for (int pass = 1; pass <= 2; ++pass) {
            push.pass = pass;
            vkf.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, uint32_t(pass - 1));
            vkf.vkCmdPushConstants(cb, o.pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                   sizeof push, &push);
            vkf.vkCmdDraw(cb, 6, 1, 0, 0);
        }
    }
    vkf.vkCmdEndRenderPass(cb);
    img_to(cb, o.vram.img, &o.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    o.work_pending = true;
    // Uploads count as GPU changes too, so the next CPU read after one goes through a full
    // read-back.
    o.gpu_dirty = true;
}

// Read-back of the whole raw mirror into the CPU copy; rows that change are marked dirty so that
// incremental snapshots pick them up.
void readback() {
    Objects& o = s_vk.o;
    // With netplay active the flag is dropped without copying anything, so the CPU copy keeps its
    // present contents and the reader goes on without waiting for the GPU.
    if (g_host.psx_netplay_active()) {  // the machine's hook, which the front end points at netplay
        o.gpu_dirty = false;
        return;
    }
    // Queued CPU writes go up first. Otherwise the mirror would still hold the older pixels there,
    // and the copy below would put them back over the newer CPU data. Batched drawing follows so
    // that it is part of the result as well.
    flush_cpu_upload();
    flush_batches();
    // The pending pack area is widened to all of VRAM, so the mirror is rebuilt completely before
    // it is copied out.
    o.pack_dirty = Rect{true, 0, 0, kVramW - 1, kVramH - 1};
    pack_flush();
    Staging st{};
    // On failure gpu_dirty stays set, so the next CPU reader tries again.
    if (!make_staging(kReadbackBytes, &st)) return;
    VkCommandBuffer cb = work_cb();
    img_to(cb, o.raw.img, &o.raw.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {uint32_t(kVramW), uint32_t(kVramH), 1};
    vkf.vkCmdCopyImageToBuffer(cb, o.raw.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, st.buf, 1, &region);
    img_to(cb, o.raw.img, &o.raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    o.work_pending = true;
    // The mapped memory holds the pixels once the GPU has executed the copy, so the recorded work
    // has to finish before the rows are compared. This buffer is not on the pending list and is
    // released by hand at the end.
    vk_gpu_sync_internal();
    const uint16_t* src = static_cast<const uint16_t*>(st.map);
    for (int row = 0; row < kVramH; ++row) {
        uint16_t* dst = s_vk.vram + size_t(row) * kVramW;
        // Unchanged rows are neither written nor marked, which keeps the incremental snapshots
        // small.
        if (std::memcmp(dst, src + size_t(row) * kVramW, kVramW * 2) != 0) {
            std::memcpy(dst, src + size_t(row) * kVramW, kVramW * 2);
            gpu_vram_dirty_note_row(row);
        }
    }
    staging_release(st.buf, st.mem);
    o.gpu_dirty = false;
}

void upload_queue_clear() { s_vk.o.up_nrects = 0; }

// The 24-bit display is over: what movie frames left stale on the GPU side is uploaded from the CPU copy.
void depth24_leave() {
    Objects& o = s_vk.o;
    upload_queue_clear();
    gpu_depth24_upload_span_reset();
    o.depth24_skip_up = false;
    if (o.depth24_band.valid) {
        // The band is taken out and reset before it is queued, so the next 24-bit period starts
        // with an empty one.
        const Rect b = o.depth24_band;
        o.depth24_band = Rect{};
        up_add(b.x0, b.y0, b.x1, b.y1);
    }
}

// Corners are inclusive. The far corner is clamped here but the near one is not, so callers must
// pass a start inside VRAM.
void band_add(int x0, int y0, int x1, int y1) {
    rect_grow(s_vk.o.depth24_band, x0, y0, std::min(x1, kVramW - 1), std::min(y1, kVramH - 1));
}

// A transfer into the displayed area of a 24-bit display that looks like a movie frame.
bool is_movie_frame(int x, int y, int w, int h) {
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    const vram_areas::Area scanned = vram_areas::depth24_scanned(di);
    if (!vram_areas::depth24_movie_frame(scanned, x, y, w, h)) return false;
    band_add(scanned.x, scanned.y, scanned.x + scanned.w - 1, scanned.y + scanned.h - 1);
    // Coordinates wrap at the VRAM size, so x = 1030 starts at column 6.
    const int tx = x & 1023, ty = y & 511;
    band_add(tx, ty, tx + std::min(w, kVramW) - 1, ty + std::min(h, kVramH) - 1);
    return true;
}

}  // namespace

// Queues an inclusive rectangle for upload. Just the coordinates are stored; the pixels are read
// from the CPU copy at flush time, so a later CPU write inside a queued rectangle goes up with it.
void up_add(int x0, int y0, int x1, int y1) {
    Objects& o = s_vk.o;
    x1 = std::min(x1, kVramW - 1);
    y1 = std::min(y1, kVramH - 1);
    if (x1 < x0 || y1 < y0) return;
    if (vram_areas::absorb_into_queue(o.up_rects, o.up_nrects, x0, y0, x1, y1)) return;
    // The flush empties the queue unless the renderer is not ready or there is no CPU copy. The
    // second test catches that early return and keeps the append below inside the array.
    if (o.up_nrects >= kUploadQueueMax) flush_cpu_upload();
    if (o.up_nrects >= kUploadQueueMax) {
        // The flush could not run: one record for the whole of VRAM stands for all of them.
        o.up_rects[0] = {1, 0, 0, kVramW - 1, kVramH - 1};
        o.up_nrects = 1;
        return;
    }
    o.up_rects[o.up_nrects++] = {1, x0, y0, x1, y1};
}

// Splits a transfer that crosses the VRAM edges. With x = 1000 and w = 50 on 1024 columns, it
// covers columns 1000 to 1023 and 0 to 25; crossing both edges gives up to four pieces.
void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    vram_areas::Box pieces[4];
    const int n = vram_areas::area_pieces(vram_areas::wrapped(x, y, w, h), pieces);
    for (int i = 0; i < n; ++i) up_add(pieces[i].x0, pieces[i].y0, pieces[i].x1, pieces[i].y1);
}

void flush_cpu_upload() {
    Objects& o = s_vk.o;
    // Returning here leaves the queue intact, so the rectangles wait for a later flush.
    if (o.up_nrects == 0 || !o.ready || !s_vk.vram) return;
    UploadRect rects[kUploadQueueMax];
    const int n = o.up_nrects;
    // The queue is copied and emptied before anything else is flushed, so a nested call would find
    // it empty and return.
    std::copy(o.up_rects, o.up_rects + n, rects);
    o.up_nrects = 0;
    // Drawing batched before this upload is recorded ahead of it, or it would land on top of newer
    // CPU pixels.
    flush_tex_batch();
    flush_geometry();
    ++s_vk.cur.upload;
    uint64_t total = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t px = uint64_t(rects[i].x1 - rects[i].x0 + 1) * uint64_t(rects[i].y1 - rects[i].y0 + 1);
        // Each rectangle takes an even number of pixels, which keeps the 16-bit copy offsets
        // multiples of 4 bytes. A 3x1 rectangle takes 4 slots, so the next one starts at byte 8 in
        // the raw buffer and byte 16 in the RGBA one.
        total += (px + 1) & ~uint64_t(1);
    }
    if (total == 0) return;
    Staging a{}, b{};
    // Two buffers hold the same pixels: 2 bytes each as raw words for the mirror, 4 bytes each as
    // RGBA for the image that is drawn into hi-res VRAM.
    if (!make_staging(total * 2, &a)) return;
    if (!make_staging(total * 4, &b)) {
        pending_release(a.buf, a.mem);
        return;
    }
    VkBufferImageCopy raw_regions[kUploadQueueMax]{}, rgba_regions[kUploadQueueMax]{};
    uint64_t off = 0;
    for (int i = 0; i < n; ++i) {
        const UploadRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        // off counts pixels, not bytes; the typed pointers scale it here, and the bufferOffset
        // values below multiply it by 2 and 4.
        uint16_t* a16 = static_cast<uint16_t*>(a.map) + off;
        uint32_t* b32 = static_cast<uint32_t*>(b.map) + off;
        for (int row = 0; row < h; ++row) {
            const uint16_t* src = s_vk.vram + size_t(r.y0 + row) * kVramW + r.x0;
            std::memcpy(a16 + size_t(row) * w, src, size_t(w) * 2);
            for (int c = 0; c < w; ++c) b32[size_t(row) * w + c] = word_to_rgba(src[c]);
        }
        VkBufferImageCopy reg{};
        reg.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        reg.imageOffset = {r.x0, r.y0, 0};
        reg.imageExtent = {uint32_t(w), uint32_t(h), 1};
        reg.bufferOffset = off * 2;
        raw_regions[i] = reg;
        reg.bufferOffset = off * 4;
        rgba_regions[i] = reg;
        // This rounding must match the one used for total, or the last rectangles would run past
        // the end of the buffers.
        off += (uint64_t(w) * h + 1) & ~uint64_t(1);
    }
    VkCommandBuffer cb = work_cb();
    img_to(cb, o.raw.img, &o.raw.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkf.vkCmdCopyBufferToImage(cb, a.buf, o.raw.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n), raw_regions);
    img_to(cb, o.raw.img, &o.raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, o.up.img, &o.up.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkf.vkCmdCopyBufferToImage(cb, b.buf, o.up.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n), rgba_regions);
    o.work_pending = true;
    // The GPU has yet to read these buffers, so they go on the pending list instead of being
    // released at once.
    pending_release(a.buf, a.mem);
    pending_release(b.buf, b.mem);
    upload_blits(rects, n);
}

void pack_dirty_add(int x0, int y0, int x1, int y1) { rect_grow(s_vk.o.pack_dirty, x0, y0, x1, y1); }

// Converts the dirty part of the hi-res image back to 16-bit words in the raw mirror with a
// compute pass. It records commands without waiting for them.
void pack_flush() {
    Objects& o = s_vk.o;
    if (!o.pack_dirty.valid) return;
    const Rect r = o.pack_dirty;
    o.pack_dirty.valid = false;
    ++s_vk.cur.pack;
    VkCommandBuffer cb = work_cb();
    // The pass reads the VRAM image and writes the mirror as a storage image, which needs the
    // GENERAL layout. Both are moved to other layouts afterwards.
    img_to(cb, o.vram.img, &o.vram.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, o.raw.img, &o.raw.layout, VK_IMAGE_LAYOUT_GENERAL);
    vkf.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, o.pack_pipe);
    vkf.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, o.pl_pack, 0, 1, &o.ds_pack, 0, nullptr);
    const int32_t push[3] = {s_vk.scale, r.x0, r.y0};
    vkf.vkCmdPushConstants(cb, o.pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof push, push);
    // One group per started 8 pixels, rounded up from inclusive corners: columns 10 to 17 give 15
    // / 8 = 1 group, columns 10 to 18 give 2.
    vkf.vkCmdDispatch(cb, uint32_t((r.x1 - r.x0 + 8) / 8), uint32_t((r.y1 - r.y0 + 8) / 8), 1);
    img_to(cb, o.raw.img, &o.raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, o.vram.img, &o.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    o.work_pending = true;
}

void readback_if_dirty() {
    Objects& o = s_vk.o;
    if (!o.ready || !s_vk.vram) return;
    // A batch not drawn yet is GPU work the CPU copy lacks just the same.
    if (o.geo.count > 0 || o.texb.count > 0) o.gpu_dirty = true;
    if (o.gpu_dirty) readback();
}

// ---- Staging buffers ----

bool make_staging(uint64_t size, Staging* out) {
    // Picks the smallest free cached buffer that is large enough. With 64 KB, 256 KB and 1 MB
    // free, a 100 KB request takes the 256 KB one. The buffer belongs to the caller until it is
    // released.
    Objects& o = s_vk.o;
    int best = -1;
    for (int i = 0; i < kStagingCacheEntries; ++i) {
        const StagingEntry& e = o.staging_cache[i];
        if (e.buf && !e.in_use && e.size >= size && (best < 0 || e.size < o.staging_cache[best].size)) best = i;
    }
    if (best >= 0) {
        StagingEntry& e = o.staging_cache[best];
        e.in_use = 1;
        *out = {e.buf, e.mem, e.map};
        return true;
    }
    VkBufferCreateInfo ci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    ci.size = size;
    ci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer buf = VK_NULL_HANDLE;
    if (size == 0 || vkf.vkCreateBuffer(o.device, &ci, nullptr, &buf) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkf.vkGetBufferMemoryRequirements(o.device, buf, &req);
    // Host-coherent memory lets the CPU and GPU see each other's data without explicit flush or
    // invalidate calls, and none are made here.
    const int type =
        find_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* map = nullptr;
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    // The clamp just keeps the cast in range; with a negative type the test below fails before any
    // allocation is tried.
    ai.memoryTypeIndex = uint32_t(std::max(type, 0));
    if (type < 0 || vkf.vkAllocateMemory(o.device, &ai, nullptr, &mem) != VK_SUCCESS) {
        vkf.vkDestroyBuffer(o.device, buf, nullptr);
        return false;
    }
    if (vkf.vkBindBufferMemory(o.device, buf, mem, 0) != VK_SUCCESS ||
        vkf.vkMapMemory(o.device, mem, 0, VK_WHOLE_SIZE, 0, &map) != VK_SUCCESS) {
        vkf.vkDestroyBuffer(o.device, buf, nullptr);
        vkf.vkFreeMemory(o.device, mem, nullptr);
        return false;
    }
    ++s_vk.cur.alloc;
    s_vk.cur.alloc_kb += uint32_t(size >> 10);
    // A new buffer takes the first empty slot, already marked in use. With no empty slot it stays
    // uncached, and staging_release destroys it instead of keeping it.
    for (StagingEntry& e : o.staging_cache) {
        if (!e.buf) {
            e = {buf, mem, size, map, 1};
            break;
        }
    }
    *out = {buf, mem, map};
    return true;
}

namespace {

// The GPU must be finished with the buffer, because it is destroyed immediately.
void free_staging(VkBuffer buf, VkDeviceMemory mem) {
    const VkDevice device = s_vk.o.device;
    vkf.vkUnmapMemory(device, mem);
    vkf.vkDestroyBuffer(device, buf, nullptr);
    vkf.vkFreeMemory(device, mem, nullptr);
}

}  // namespace

void staging_release(VkBuffer buf, VkDeviceMemory mem) {
    Objects& o = s_vk.o;
    if (!buf) return;
    for (StagingEntry& e : o.staging_cache) {
        if (e.buf == buf) {
            // A cached buffer stays allocated and mapped; clearing the mark lets make_staging hand
            // it out again, so no GPU work may still use it.
            e.in_use = 0;
            return;
        }
    }
    free_staging(buf, mem);
}

void staging_destroy(VkBuffer buf, VkDeviceMemory mem) {
    Objects& o = s_vk.o;
    if (!buf) return;
    for (StagingEntry& e : o.staging_cache) {
        if (e.buf == buf) {
            free_staging(e.buf, e.mem);
            // Clearing the slot makes it available for a new buffer and keeps the destroyed
            // handles from being found again.
            e = StagingEntry{};
            return;
        }
    }
    free_staging(buf, mem);
}

void pending_release(VkBuffer buf, VkDeviceMemory mem) {
    Objects& o = s_vk.o;
    // A full list forces a GPU sync first. The store below relies on that sync having drained the
    // list.
    if (o.pending_n >= kPendingReleaseMax) vk_gpu_sync_internal();
    o.pending_buf[o.pending_n] = buf;
    o.pending_mem[o.pending_n] = mem;
    ++o.pending_n;
}

// Call this once the GPU has finished the work that uses these buffers, since cached ones may be
// handed out again straight away.
void release_pending() {
    Objects& o = s_vk.o;
    for (int i = 0; i < o.pending_n; ++i) staging_release(o.pending_buf[i], o.pending_mem[i]);
    o.pending_n = 0;
}

void staging_destroy_all() {
    Objects& o = s_vk.o;
    if (!o.device) return;
    // Pending buffers go first: uncached ones are destroyed at this step, as the loop below
    // reaches just the cache slots.
    release_pending();
    for (StagingEntry& e : o.staging_cache)
        if (e.buf) staging_destroy(e.buf, e.mem);
}

void depth24_check_leave() {
    if (s_vk.o.depth24_skip_up && !gpu_display_is_depth24()) depth24_leave();
}

}  // namespace vkr

using namespace vkr;

// ---- Table slots ----

void vkb_fill_rect(int x, int y, int w, int h, uint16_t color) {
    // The CPU copy is updated before the area is queued, because the upload takes its pixels from
    // there.
    sw_fill_rect(x, y, w, h, color);
    // The software fill wraps at the VRAM edges; every wrapped segment is queued too.
    if (s_vk.o.ctx_ok) up_add_transfer(x, y, w, h);
}

void vkb_vram_write(int x, int y, uint16_t value) {
    sw_vram_write(x, y, value);
    Objects& o = s_vk.o;
    if (!o.ctx_ok) return;
    const bool d = gpu_display_is_depth24() != 0;
    if (d && !o.depth24_skip_up) {
        // The first write seen after the switch to 24-bit display drops the queued rectangles and
        // sets the flag, so later writes do not clear the queue again.
        upload_queue_clear();
        o.depth24_skip_up = true;
    } else if (!d && o.depth24_skip_up) {
        // This has to come before up_add below, because depth24_leave empties the queue and would
        // drop the new pixel with it.
        depth24_leave();
    }
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words) {
    sw_vram_transfer_in(x, y, w, h, words);
    Objects& o = s_vk.o;
    if (!o.ctx_ok || !words) return;
    if (gpu_display_is_depth24()) {
        if (!o.depth24_skip_up) upload_queue_clear();
        o.depth24_skip_up = true;
        if (w > 0 && h > 0 && is_movie_frame(x, y, w, h)) {
            // A movie frame as large as the whole of VRAM is queued right away. Smaller ones just
            // extend the band and go up when the 24-bit display ends.
            if (w >= kVramW && h >= kVramH) up_add_transfer(x, y, w, h);
            return;
        }
    } else if (o.depth24_skip_up) {
        depth24_leave();
    }
    up_add_transfer(x, y, w, h);
}

uint16_t vkb_vram_read(int x, int y) {
    readback_if_dirty();
    if (!s_vk.vram) return 0;
    // Coordinates wrap here, so x = 1025 reads column 1, whereas vkb_vram_transfer_out clips.
    return s_vk.vram[(y & 511) * kVramW + (x & 1023)];
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    readback_if_dirty();
    if (w <= 0 || h <= 0 || !out) return;
    if (!s_vk.vram) {
        std::memset(out, 0, size_t(w) * size_t(h) * 2);
        return;
    }
    // The rows are read without wrapping: clip to VRAM so that no read leaves the array.
    for (int i = 0; i < h; ++i) {
        uint16_t* dst = out + size_t(i) * w;
        const int row = y + i;
        // A row outside VRAM, or a start column outside it, yields zeros for the full width.
        if (row < 0 || row >= kVramH || x < 0 || x >= kVramW) {
            std::memset(dst, 0, size_t(w) * 2);
            continue;
        }
        // With x = 1000 and w = 50, 24 words are copied and the other 26 are zeroed.
        const int n = std::min(w, kVramW - x);
        std::memcpy(dst, s_vk.vram + size_t(row) * kVramW + x, size_t(n) * 2);
        if (n < w) std::memset(dst + n, 0, size_t(w - n) * 2);
    }
}

int vkb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    // The software renderer draws the display from the CPU copy, so GPU drawing has to be brought
    // back first.
    readback_if_dirty();
    return sw_render_display(out, pitch, x, y, w, h);
}

int vkb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    readback_if_dirty();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

void vk_renderer_sync_cpu() {
    if (s_vk.o.ctx_ok) readback_if_dirty();
}

void vk_renderer_restage_vram_after_savestate() {
    Objects& o = s_vk.o;
    if (!o.ctx_ok || !s_vk.vram) return;
    // The queue and the band describe VRAM before the load, so both are dropped and one full-size
    // rectangle replaces them.
    o.up_nrects = 0;
    o.depth24_skip_up = false;
    o.depth24_band = Rect{};
    up_add(0, 0, kVramW - 1, kVramH - 1);
    flush_cpu_upload();
    // Set after the flush, so that the next write during a 24-bit display is not taken for the
    // start of one and does not clear the queue.
    if (gpu_display_is_depth24()) o.depth24_skip_up = true;
}

// Reports queue entry i with inclusive corners. For an index out of range it returns 0 and leaves
// the outputs untouched.
int vk_renderer_upload_rect(int i, int* x0, int* y0, int* x1, int* y1) {
    const Objects& o = s_vk.o;
    if (i < 0 || i >= o.up_nrects) return 0;
    *x0 = o.up_rects[i].x0;
    *y0 = o.up_rects[i].y0;
    *x1 = o.up_rects[i].x1;
    *y1 = o.up_rects[i].y1;
    return 1;
}

// Returns the cache slot used, -1 for an uncached buffer, or -2 when there is no device or the
// allocation fails.
int vk_renderer_test_staging_roundtrip(uint64_t size, int keep) {
    Objects& o = s_vk.o;
    if (!o.device) return -2;
    Staging st{};
    if (!make_staging(size, &st)) return -2;
    int entry = -1;
    // The slot is looked up before the release, which would destroy an uncached buffer.
    for (int i = 0; i < kStagingCacheEntries; ++i)
        if (o.staging_cache[i].buf == st.buf) entry = i;
    if (keep) {
        // A kept buffer stays marked in use until the pending list is released, so a second
        // request meanwhile gets a different one.
        pending_release(st.buf, st.mem);
    } else {
        staging_release(st.buf, st.mem);
    }
    return entry;
}

void vk_renderer_test_staging_release_kept() { release_pending(); }
