// Debug commands: the GPU and what it shows. Display and drawing state, GP0 opcode counts, the GP0 command
// ring, the upload and read-back histories, the shaded-quad capture, VRAM, the dispatch
// tail, and screenshots of the display area written as PNG files.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fntrace.h"
#include "debug/client_file.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/png_write.h"
#include "debug/trace_ring.h"
#include "gpu/gpu.h"
#include "gpu/gpu_history.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"

namespace {

// VRAM extent in 16-bit pixels. cmd_vram_peek compares each coordinate with it before calling
// gpu_vram_peek.
constexpr int kVramWidth = 1024, kVramHeight = 512;
// Caps on the native size of the two plain screenshots. A larger display is cropped to its
// top-left part, not scaled down, and the upscaled shot multiplies the capped size by its scale.
// The wide commands do not use these caps.
constexpr int kShotMaxWidth = 640, kShotMaxHeight = 512;
// Counts pixels, not bytes: at four bytes each the buffer takes 16 MiB. A 2048x2048 surface fills
// it exactly.
constexpr int kWideFullPixels = 4194304;

// Encodes the RGB rows as PNG and writes the file through a temporary and a rename. Answers the empty text
// or the failure.
std::string write_png(const DebugFile& file, const std::vector<u8>& rgb, int width, int height) {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* mem = open_memstream(&data, &size);
    if (!mem) return "alloc failed";
    const int encoded = png_write_rgb(mem, rgb.data(), width, height);
    // The stream must be closed before data and size are read, since only a flush or close brings
    // both up to date.
    std::fclose(mem);
    // The length is passed explicitly because PNG data holds zero bytes, at which a plain C string
    // would end.
    const std::string bytes(data ? data : "", data ? size : 0);
    // open_memstream leaves the buffer to the caller. It is released before the encoder's result
    // is tested, so both outcomes free it.
    std::free(data);
    if (!encoded) return "png encode failed";
    std::string error;
    // An empty answer means success to the callers, so a failed write that brings no text of its
    // own still gets one here.
    if (!debug_file_write(file, bytes, &error)) return error.empty() ? "cannot write the file" : error;
    return {};
}

// 0xRRGGBB pixels as RGB bytes.
std::vector<u8> rgb_of(const std::vector<u32>& pixels) {
    // Three bytes per pixel, red first: 0x00112233 becomes 0x11, 0x22, 0x33. The top byte of the
    // pixel is dropped.
    std::vector<u8> rgb(pixels.size() * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgb[3 * i] = static_cast<u8>(pixels[i] >> 16);
        rgb[3 * i + 1] = static_cast<u8>(pixels[i] >> 8);
        rgb[3 * i + 2] = static_cast<u8>(pixels[i]);
    }
    return rgb;
}


// Sends the success reply of the screenshot commands. A scale of 0 leaves the scale key out, while
// a positive one is reported. The path is escaped first, because a quote or backslash in it would
// break the JSON.
void reply_shot(int id, const char* path, int width, int height, int scale) {
    char echoed[kJsonEscapeCapacity];
    json_escape_string(echoed, path);
    if (scale > 0)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id,
                              echoed, width, height, scale);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id, echoed, width,
                              height);
}

// An enabled display with no width or no height also counts as not shown, so a caller that passes
// this test has at least one pixel to write.
bool display_shown(const GpuDisplayInfo& d) { return !d.disabled && d.width > 0 && d.height > 0; }

}  // namespace


void cmd_gpu_state(int id, const char*) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    u32 x1 = 0, x2 = 0, y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    // One array carries two things: entries 0 to 3 are printed as draw_area, entries 4 and 5 as
    // draw_offset.
    s32 area[6] = {};
    gpu_get_draw_area(area);
    u64 nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    int split = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split, &left_age, &right_age);
    WsDebugInfo w{};
    gpu_ws_get_debug(&w);
    DebugText t(4096);
    // The three add calls build one object between them. This one ends with a comma, the next
    // opens "ws" and leaves it open, and the last closes "terrain_angle", "ws" and the whole
    // reply. A field moved from one call to another has to keep these commas and braces in
    // balance.
    t.add("{\"id\":%d,\"ok\":true,\"display_x\":%u,\"display_y\":%u,\"width\":%u,\"height\":%u,\"depth\":%d,\"depth24\":%u,"
          "\"disabled\":%u,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,\"gpustat\":\"0x%08X\","
          "\"gp0_writes\":%" PRIu64 ",\"gp0_nop\":%" PRIu64 ",\"gp0_fill\":%" PRIu64 ",\"gp0_draw\":%" PRIu64
          ",\"gp0_env\":%" PRIu64 ",\"gp0_copy\":%" PRIu64 ",\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
          "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
          id, d.display_x, d.display_y, d.width, d.height, d.depth24 ? 24 : 15, d.depth24, d.disabled, x1, x2, y1, y2,
          hres1, hres2, gpu_read_gpustat(), gpu_get_gp0_count(), nop, fill, draw, env, copy, area[0], area[1], area[2],
          area[3], area[4], area[5], split, left_age, right_age);
    t.add("\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
          "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"cur_frame\":%" PRIu64
          ",\"last_tag_frame\":%d,\"last_3d_frame\":%d,\"gte_verts\":%d,\"last_world3d_frame\":%d,\"ovh_prims\":%d,"
          "\"last_ovh_frame\":%d,\"auto_ui\":{\"configured\":%d,\"dense\":%d,\"ot_rank\":%" PRId64 ",\"candidates\":%" PRIu64
          ",\"transforms\":%" PRIu64 "},",
          w.squash_active, w.squash_now, w.gate_match, w.present_native_43, w.x_margin, w.activation_margin, w.xnum,
          w.xden, w.mode, w.nw_extra, w.frame, w.last_tag_stamp, w.last_3d_stamp, w.gte_prev_verts,
          w.sust_world3d_stamp, w.ovh_prev, w.sust_ovh_stamp, w.auto_ui_squash, w.auto_ui_dense, w.ui_prepass_rank,
          w.ui_candidate_count, w.ui_transform_count);
    // The first two queue marks share one 64-bit value, low half first: 0x0000000500000003 prints
    // as 3, 5, followed by the separate third mark.
    t.add("\"aspect_cone\":{\"calls\":%" PRIu64 ",\"identity_43\":%" PRIu64 ",\"vanilla_keep\":%" PRIu64
          ",\"visible_keep\":%" PRIu64 ",\"guard_keep\":%" PRIu64 ",\"hysteresis_keep\":%" PRIu64 ",\"outside_reject\":%" PRIu64
          ",\"queue_reject\":%" PRIu64 ",\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%" PRIu64
          ",\"identity_43\":%" PRIu64 ",\"max_vanilla\":%d,\"max_widened\":%d}}}",
          w.cone_calls, w.cone_43_identity, w.cone_vanilla_keep, w.cone_visible_keep, w.cone_guard_keep,
          w.cone_hysteresis_keep, w.cone_outside_reject, w.cone_queue_reject,
          static_cast<u32>(w.cone_queue_highwater01 & 0xFFFFFFFF), static_cast<u32>(w.cone_queue_highwater01 >> 32),
          w.cone_queue_highwater2, w.angle_calls, w.angle_43_identity, w.angle_max_vanilla, w.angle_max_widened);
    t.send();
}

void cmd_gpu_opcodes(int id, const char*) {
    DebugText t(4096);
    t.add("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    // The comma depends on this flag and not on op, because opcodes with a zero count are skipped
    // and the first one printed need not be 0x00.
    bool first = true;
    for (u32 op = 0; op < 256; ++op) {
        const u32 n = gpu_get_opcode_count(op);
        if (!n) continue;
        t.add("%s\"0x%02X\":%u", first ? "" : ",", op, n);
        first = false;
    }
    t.add_raw("}}");
    t.send();
}

void cmd_gpu_ring_stats(int id, const char*) {
    u32 oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"capacity\":%d,\"max_words\":%d,"
                          "\"oldest_frame\":%u,\"newest_frame\":%u}",
                          id, gpu_gp0_ring_total(), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest, newest);
}

// Copies the ring records of one frame into a local array, then formats them within a text budget.
// The count in the reply is the number copied, so it can exceed the number of entries listed when
// the budget runs out first.
void cmd_gpu_frame_dump(int id, const char* request) {
    // A request without a frame and one with a negative frame take the same error path.
    const s32 frame = json_get_int(request, "frame", -1);
    if (frame < 0) return debug_reply_error(id, "missing frame");
    // A count of 0 becomes 1 and 100000 becomes 65536. The result sizes the array and is also the
    // limit given to the dump call, so the two must stay equal.
    const int count = std::clamp(json_get_int(request, "count", 8192), 1, 65536);
    std::vector<Gp0RingRecord> records;
    // The client chooses the size, so a failed allocation is answered as an error instead of
    // leaving the handler as an exception.
    try {
        records.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        return debug_reply_error(id, "alloc failed");
    }
    const int copied = gpu_gp0_ring_dump_frame(static_cast<u32>(frame), records.data(), count);
    // The budget is 400 characters per record, shared by all of them: 10 records stop at 4000, in
    // a text made for 4256. A long record may use what shorter ones left over. With nothing copied
    // the budget is 0 and the loop does not run.
    const size_t stop = static_cast<size_t>(copied) * 400;
    DebugText t(stop + 256);
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%d,\"max_words\":%d,\"entries\":[", id, frame, copied,
          kGp0RingMaxWords);
    for (int i = 0; i < copied && t.size() < stop; ++i) {
        const Gp0RingRecord& r = records[static_cast<size_t>(i)];
        t.add("%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
              "\"ra\":\"0x%08X\",\"w\":[",
              i ? "," : "", r.seq, r.opcode, r.word_count, r.source_addr, r.ot_rank, r.last_store_pc, r.current_func,
              r.return_addr);
        // The record's count may be larger than the number of words it stores. The "n" field keeps
        // the full count, while "w" lists no more than kGp0RingMaxWords, which keeps the index
        // inside the array.
        const int words = std::min<int>(r.word_count, kGp0RingMaxWords);
        // A record that begins just under the budget may run past it, up to stop + 224. From there
        // on its word list is cut short.
        for (int k = 0; k < words && t.size() < stop + 224; ++k) t.add("%s\"0x%08X\"", k ? "," : "", r.words[k]);
        t.add_raw("]");
        // Opcode 0x80, the VRAM-to-VRAM copy, also gets its stack pointer and the return addresses
        // kept from the stack. That list ends at the first zero entry or at the array's end.
        if (r.opcode == 0x80) {
            t.add(",\"csp\":\"0x%08X\",\"bld\":[", r.sp);
            for (int k = 0; k < kGp0RingStackReturns && r.stack_returns[k]; ++k)
                t.add("%s\"0x%08X\"", k ? "," : "", r.stack_returns[k]);
            t.add_raw("]");
        }
        t.add_raw("}");
    }
    t.add_raw("]}");
    // A text that could not be built in full is answered with an error, so the client does not
    // receive broken JSON.
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.send();
}

void cmd_a0_history(int id, const char*) {
    // An entry begins only while the text has at most 65035 characters, which leaves 501 of the
    // 65536 for it and the closing brackets. The count in the reply is that of the history, so the
    // list can be shorter.
    constexpr size_t kStop = 65035;
    const int count = gpu_get_a0_count();
    DebugText t(65536);
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    for (int i = 0; i < count && t.size() <= kStop; ++i) {
        u16 x = 0, y = 0, w = 0, h = 0;
        u32 fw0 = 0, fw1 = 0, words = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0;
        u32 stack[kA0StackWords] = {};
        // Three getters fill one entry between them. They must be given the same index, or the
        // entry would mix fields of different uploads.
        gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words);
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stack);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        t.add("%s{\"i\":%d,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%u,"
              "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"a0\":"
              "\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":",
              i ? "," : "", i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame);
        t.add_words(stack, kA0StackWords);
        t.add_raw("}");
    }
    t.add_raw("]}");
    t.send();
}

void cmd_c0_history(int id, const char*) {
    // Works like the stop mark in cmd_a0_history, with 301 of the 8192 characters kept for the
    // last entry and the closing brackets.
    constexpr size_t kStop = 7891;
    const int count = gpu_get_c0_count();
    DebugText t(8192);
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"reads\":[", id, count);
    for (int i = 0; i < count && t.size() <= kStop; ++i) {
        u16 x = 0, y = 0, w = 0, h = 0;
        u32 func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
        gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads);
        t.add("%s{\"i\":%d,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"s1\":\"0x%08X\","
              "\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%u}",
              i ? "," : "", i, x, y, w, h, func, sp, s1, fw0, fw1, reads);
    }
    t.add_raw("]}");
    t.send();
}

// Only arms the capture and answers at once. The quads themselves are fetched by a later
// cmd_get_quads.
void cmd_capture_quads(int id, const char*) {
    gpu_arm_shaded_quad_capture();
    debug_reply_ok(id);
}

void cmd_get_quads(int id, const char*) {
    // Leaves 257 of the 8192 characters for the last quad and the closing brackets.
    constexpr size_t kStop = 7935;
    // The getter points this at an array that the command reads but does not free. If it stays
    // null the loop is skipped and the list is empty, whatever the count says.
    const GpuShadedQuad* quads = nullptr;
    const int count = gpu_get_shaded_quad_capture(&quads);
    DebugText t(8192);
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
    for (int i = 0; quads && i < count && t.size() <= kStop; ++i) {
        const GpuShadedQuad& q = quads[i];
        t.add("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", i ? "," : "",
              q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.rgb[0], q.rgb[1], q.rgb[2], q.rgb[3]);
    }
    t.add_raw("]}");
    t.send();
}

void cmd_vram_peek(int id, const char* request) {
    const int x = json_get_int(request, "x", 0), y = json_get_int(request, "y", 0);
    // Both sides are held to 1 to 128, so the largest answer is 128 x 128 pixels of four digits,
    // 65536 characters.
    const int w = std::clamp(json_get_int(request, "w", 8), 1, 128), h = std::clamp(json_get_int(request, "h", 1), 1, 128);
    // Pixels follow each other row by row with no separator, so column col of row row begins at
    // character (row * w + col) * 4. With w = 8, column 2 of row 1 begins at 40.
    std::string hex;
    char word[5];
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) {
            // Outside VRAM reads as 0, however far outside the client asked.
            const s64 px = static_cast<s64>(x) + col, py = static_cast<s64>(y) + row;
            // The sums are 64-bit because an x near 2147483647 plus col would overflow an int.
            // They are narrowed again only after passing this test.
            const bool inside = px >= 0 && px < kVramWidth && py >= 0 && py < kVramHeight;
            std::snprintf(word, sizeof word, "%04x", inside ? gpu_vram_peek(static_cast<int>(px), static_cast<int>(py)) : 0);
            hex += word;
        }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, x, y, w, h,
                          hex.c_str());
}

void cmd_disp_ring(int id, const char* request) {
    // Read once, so that the count, the loop bounds and the reported total agree with each other.
    const u64 total = g_disp_tail_seq;
    // The number of entries is the smallest of what was ever recorded, what the ring holds and
    // what the client asked for. With nothing recorded it is 0 and the list is empty.
    const u64 n = std::min<u64>({total, kDispTailEntries,
                                 static_cast<u64>(std::clamp(json_get_int(request, "count", 64), 1, 128))});
    DebugText t(n * 130 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    // Runs from oldest to newest. With total 100 and n 64 it lists 36 to 99. Sequence numbers keep
    // growing, and the remainder by kDispTailEntries finds the slot.
    for (u64 seq = total - n; seq < total; ++seq) {
        const DispTailRecord& r = g_disp_tail[seq % kDispTailEntries];
        t.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
              seq + n == total ? "" : ",", seq, r.cycle, r.target, r.ra, r.sp);
    }
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

// Reads the display pixel by pixel through gpu_display_pixel_rgb, at native size and in either
// colour depth. The 24-bit case, which cmd_screenshot_hires refuses, is handled here.
void cmd_screenshot_file(int id, const char* request) {
    DebugFile file;
    // The helper is given the id, and when it returns false the command ends without a reply of
    // its own. The other file-writing commands follow the same pattern.
    if (!debug_file_from_request(id, request, "path", "psx_screenshot.png", &file)) return;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (!display_shown(d)) return debug_reply_error(id, "display disabled");
    // For a 15-bit display both renderers are synced before the pixel loop, since a later sync
    // could not change bytes already read. A 24-bit display skips this step.
    if (!d.depth24) {
        gl_renderer_sync_cpu();
        vk_renderer_sync_cpu();
    }
    const int w = std::min<int>(static_cast<int>(d.width), kShotMaxWidth);
    const int h = std::min<int>(static_cast<int>(d.height), kShotMaxHeight);
    std::vector<u8> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are packed with no padding, three bytes a pixel. With w = 320, pixel (5, 2)
            // begins at (2 * 320 + 5) * 3 = 1935.
            u8* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            gpu_display_pixel_rgb(&d, x, y, &p[0], &p[1], &p[2]);
        }
    if (const std::string failed = write_png(file, rgb, w, h); !failed.empty()) return debug_reply_error(id, failed.c_str());
    reply_shot(id, file.shown.c_str(), w, h, 0);
}

// Asks the renderer for the display at its internal scale, and falls back to a native-size render
// when that fails. The scale in the reply tells the client which of the two it got.
void cmd_screenshot_hires(int id, const char* request) {
    DebugFile file;
    if (!debug_file_from_request(id, request, "path", "psx_screenshot_hires.png", &file)) return;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (!display_shown(d)) return debug_reply_error(id, "display disabled");
    if (d.depth24) return debug_reply_error(id, "24bpp scanout (unsupported)");
    // A scale of zero or less counts as 1, since it multiplies the buffer size and the row pitch.
    int scale = gr_scale() > 0 ? gr_scale() : 1;
    const int w = std::min<int>(static_cast<int>(d.width), kShotMaxWidth);
    const int h = std::min<int>(static_cast<int>(d.height), kShotMaxHeight);
    const int x = static_cast<int>(d.display_x), y = static_cast<int>(d.display_y);
    // A 320x240 display at scale 4 needs 1280 x 960 = 1228800 pixels. The leading cast makes the
    // whole product a size_t.
    std::vector<u32> pixels(static_cast<size_t>(w) * scale * h * scale);
    // The second argument is the row pitch in bytes, hence the factor 4 for 32-bit pixels.
    if (!gr_render_display_hires(pixels.data(), w * scale * 4, x, y, w, h)) {
        // The scale must drop to 1 together with the buffer, because the PNG size and the reply
        // are both computed from it below. The assign also clears whatever the failed attempt left
        // behind.
        scale = 1;
        pixels.assign(static_cast<size_t>(w) * h, 0);
        if (!gr_render_display(pixels.data(), w * 4, x, y, w, h)) return debug_reply_error(id, "no display surface");
    }
    if (const std::string failed = write_png(file, rgb_of(pixels), w * scale, h * scale); !failed.empty()) return debug_reply_error(id, failed.c_str());
    reply_shot(id, file.shown.c_str(), w * scale, h * scale, scale);
}

void cmd_wide_shot(int id, const char* request) {
    DebugFile file;
    if (!debug_file_from_request(id, request, "path", "psx_wide.png", &file)) return;
    gl_renderer_sync_cpu();
    if (!gr_wide_supported()) return debug_reply_error(id, "active backend has no wide compositor");
    // The number of extra native columns that widen the picture. Zero or less means there is no
    // wide picture, which is reported apart from a backend that lacks the feature.
    const int extra = ws_nw_extra();
    if (extra <= 0) return debug_reply_error(id, "native-wide not engaged (extra=0; need a wide game frame)");
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (!display_shown(d)) return debug_reply_error(id, "display disabled");
    const int scale = gr_scale() > 0 ? gr_scale() : 1;
    // The extra columns are scaled along with the display width. With extra = 106, a 320x240
    // display and scale 2, the image is 852x480.
    const int w = scale * (extra + static_cast<int>(d.width)), h = scale * static_cast<int>(d.height);
    std::vector<u32> pixels(static_cast<size_t>(w) * h);
    if (!gr_render_wide_display(pixels.data(), w * 4, static_cast<int>(d.display_x), static_cast<int>(d.display_y),
                                static_cast<int>(d.height)))
        return debug_reply_error(id, "no wide surface for displayed buffer");
    if (const std::string failed = write_png(file, rgb_of(pixels), w, h); !failed.empty()) return debug_reply_error(id, failed.c_str());
    // The image is scaled, but the reply has no scale key. The width and height given are those of
    // the file.
    reply_shot(id, file.shown.c_str(), w, h, 0);
}

void cmd_wide_full(int id, const char* request) {
    DebugFile file;
    if (!debug_file_from_request(id, request, "path", "psx_wide_full.png", &file)) return;
    const int base_x = json_get_int(request, "base_x", 0);
    gl_renderer_sync_cpu();
    std::vector<u32> pixels;
    try {
        // The surface size is known only after the dump, so the largest accepted size is allocated
        // beforehand.
        pixels.resize(kWideFullPixels);
    } catch (const std::bad_alloc&) {
        return debug_reply_error(id, "alloc failed");
    }
    int w = 0, h = 0;
    // The reported size is checked before use: both sides must be positive and their product,
    // taken in 64 bits, must fit the buffer. The resize that follows can therefore only shrink the
    // vector and keeps its leading pixels.
    if (!gr_wide_dump_full(pixels.data(), kWideFullPixels, &w, &h, base_x) || w <= 0 || h <= 0 ||
        static_cast<s64>(w) * h > kWideFullPixels)
        return debug_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
    pixels.resize(static_cast<size_t>(w) * h);
    if (const std::string failed = write_png(file, rgb_of(pixels), w, h); !failed.empty()) return debug_reply_error(id, failed.c_str());
    reply_shot(id, file.shown.c_str(), w, h, 0);
}

// Writes a fixed 512x240 window of VRAM that starts at column 0 and the requested row, whether or
// not it is the area on display.
void cmd_dump_buffer(int id, const char* request) {
    constexpr int kWidth = 512, kHeight = 240;
    DebugFile file;
    if (!debug_file_from_request(id, request, "path", "psx_buffer.png", &file)) return;
    const int y = json_get_int(request, "y", 0);
    gl_renderer_sync_cpu();
    vk_renderer_sync_cpu();
    // A made-up display description steers the pixel reader to the chosen window. The fields not
    // set below stay zero, so the window is read as 15-bit and as enabled.
    GpuDisplayInfo d{};
    d.display_x = 0;
    d.display_y = static_cast<u32>(y);
    d.width = kWidth;
    d.height = kHeight;
    std::vector<u8> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int row = 0; row < kHeight; ++row)
        for (int x = 0; x < kWidth; ++x) {
            u8* p = &rgb[(static_cast<size_t>(row) * kWidth + x) * 3];
            gpu_display_pixel_rgb(&d, x, row, &p[0], &p[1], &p[2]);
        }
    if (const std::string failed = write_png(file, rgb, kWidth, kHeight); !failed.empty()) return debug_reply_error(id, failed.c_str());
    // Builds its own reply instead of using reply_shot, because it reports the starting row and
    // not the size.
    char echoed[kJsonEscapeCapacity];
    json_escape_string(echoed, file.shown.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, echoed, y);
}

// Takes the wide picture when the backend supports it and there are extra columns, otherwise the
// plain one. The choice is made once: an error inside cmd_wide_shot does not lead back to the
// plain shot. Without a path in the request, the default file name differs between the two.
void cmd_screenshot(int id, const char* request) {
    if (gr_wide_supported() && ws_nw_extra() > 0) return cmd_wide_shot(id, request);
    cmd_screenshot_file(id, request);
}
