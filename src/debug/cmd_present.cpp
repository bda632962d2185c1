// Debug commands: how frames reach the window. The front end's present ring, the OpenGL back end's present
// and coherence rings, its VRAM image against the in-memory VRAM, its interpolation state and two switches,
// its frame timings, and the Vulkan back end's per-frame timings.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "frontend/diag_rings.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"

namespace {

// Room for every record the ring holds (256 records of less than 512 bytes each).
constexpr size_t kVkPerfBytes = 256 * 512 + 64;

// Sequence number of the oldest of the last n records. The test keeps the unsigned subtraction
// from wrapping: total 1000 and n 300 give 700, while total 120 and n 300 give 0, so a young ring
// is listed from its start.
u64 first_of(u64 total, u64 n) { return n < total ? total - n : 0; }

// The bound must match the number of names. A kind of 4 or more gives "?" instead of reading past
// the table.
const char* present_kind_name(u8 kind) {
    static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
    return kind < 4 ? kNames[kind] : "?";
}

const char* gl_present_kind_name(u8 kind) {
    static const char* const kNames[] = {"vram", "wide", "cpu", "blank", "interp"};
    return kind < 5 ? kNames[kind] : "?";
}

// Kind 0 has a slot of its own that also reads "?", so real names start at 1. The bound comes from
// the table size and follows when a name is added.
const char* coherence_kind_name(u8 kind) {
    static const char* const kNames[] = {"?",    "flush",  "fill",    "copy_src", "copy", "draw",
                                         "pack", "ensure", "present", "upload",   "peek", "diff"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// Reinterprets the 64 bits as a double and does no numeric conversion: 0x404E000000000000 becomes
// 60.0. The memcpy avoids the aliasing violation a pointer cast would cause.
double from_bits(u64 bits) {
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

}  // namespace

void cmd_present_ring(int id, const char* request) {
    // The lower bound of 1 matters beyond the list length: with n at 0 the unsigned size sum for
    // stop would wrap to a huge value.
    const u64 n = static_cast<u64>(std::clamp(json_get_int(request, "n", 300), 1, static_cast<s32>(kPresentRingSize)));
    const u64 total = present_ring_total();
    // The loop tests the size before it adds a record, so one record may run past stop. The text
    // is 128 bytes larger than stop to hold that record and the closing brackets. For n = 1 this
    // is 80 against 208.
    const size_t stop = n * 112 - 32;
    DebugText t(n * 112 + 96);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"events\":[", id, total);
    bool first = true;
    for (u64 seq = first_of(total, n); seq < total && t.size() < stop; ++seq) {
        PresentRingEntry e{};
        // A record that can't be fetched is skipped, so the listed sequence numbers may have gaps.
        // That is why the comma hangs on a flag and not on seq.
        if (!present_ring_get(seq, &e)) continue;
        // Each record is a positional array without keys, so the order here is the format clients
        // read. Index 8 is a constant 0 that keeps frames_since_tag at index 9.
        t.add("%s[%" PRIu64 ",%u,\"%s\",%u,%u,%u,%u,%u,0,%d,%u,%u,%u]", first ? "" : ",", seq, e.frame,
              present_kind_name(e.kind), e.present_width, e.display_width, e.display_height, e.ws_2d_screen,
              e.ws_native_43, e.frames_since_tag, e.nw_extra, e.gte_prev_verts, e.ovh_prev);
        first = false;
    }
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.send();
}

void cmd_gl_present_ring(int id, const char* request) {
    const u64 n = static_cast<u64>(std::clamp(json_get_int(request, "n", 300), 1, 4096));
    const u64 total = gl_renderer_pres_total();
    // Milliseconds of the steady clock, which doesn't follow changes to the wall time. Its epoch
    // is unspecified, so only differences between two values mean anything.
    const u64 now_ms = static_cast<u64>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now().time_since_epoch())
                                            .count());
    const size_t stop = n * 112 - 64;
    DebugText t(n * 112 + 96);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"now_ms\":%" PRIu64 ",\"events\":[", id, total, now_ms);
    bool first = true;
    for (u64 seq = first_of(total, n); seq < total && t.size() < stop; ++seq) {
        GlPresentRecord r{};
        if (!gl_renderer_pres_get(seq, &r)) continue;
        // The last group mixes two things: three hires_rgb components, then hires_sampled as its
        // fourth element.
        t.add("%s[%" PRIu64 ",%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%d,[%u,%u,%u,%u]]", first ? "" : ",",
              seq, r.frame, gl_present_kind_name(r.kind), r.ms, r.src[0], r.src[1], r.src[2], r.src[3], r.dst[0],
              r.dst[1], r.dst[2], r.dst[3], r.window_rgb[0], r.window_rgb[1], r.window_rgb[2], r.gl_error,
              r.hires_rgb[0], r.hires_rgb[1], r.hires_rgb[2], r.hires_sampled);
        first = false;
    }
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.send();
}

void cmd_gl_coh_ring(int id, const char* request) {
    const u64 n = static_cast<u64>(std::clamp(json_get_int(request, "n", 200), 1, 8192));
    // With no frame_min, or a negative one, the frame filter is off.
    const s32 frame_min = json_get_int(request, "frame_min", -1);
    const u64 total = gl_renderer_coh_total();
    const size_t size = (n + 1) * 64;
    DebugText t(size);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"events\":[", id, total);
    bool first = true;
    for (u64 seq = first_of(total, n); seq < total && t.size() + 128 < size; ++seq) {
        GlCoherenceRecord r{};
        // The filter works inside the last n records and doesn't reach further back: with total
        // 1000 and n 200 only 800 to 999 are looked at, even if older records match. The sign test
        // comes before the cast, since -1 as unsigned would reject nearly every frame.
        if (!gl_renderer_coh_get(seq, &r) || (frame_min >= 0 && r.frame < static_cast<u32>(frame_min))) continue;
        t.add("%s[%" PRIu64 ",%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", seq, r.frame, coherence_kind_name(r.kind), r.x0,
              r.y0, r.x1, r.y1);
        first = false;
    }
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.send();
}

void cmd_gl_vram_diff(int id, const char*) {
    u32 mismatches = 0;
    s32 box[4] = {};
    s32 samples[16] = {};
    u32 values[8] = {};
    // Zero means no comparison took place. Otherwise the result is the number of samples plus one,
    // so 1 is a valid answer with an empty sample list.
    const int got = gl_renderer_vram_diff(&mismatches, box, samples, values);
    if (!got) return debug_reply_error(id, "GL pipeline inactive");
    int dirty = 0;
    s32 uploads[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, uploads, pack);
    DebugText t(1024);
    t.add("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,\"samples_xy_fbo_cpu\":[", id,
          mismatches, box[0], box[1], box[2], box[3], dirty);
    // The cap of 8 matches both arrays: 16 coordinates form 8 x,y pairs, with one packed value per
    // pair. The low half of a value is the framebuffer word and the high half the CPU word, so
    // 0x7FFF0000 prints as "0x0000","0x7FFF".
    for (int i = 0; i < std::min(got - 1, 8); ++i)
        t.add("%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", samples[2 * i], samples[2 * i + 1], values[i] & 0xFFFF,
              values[i] >> 16);
    t.add_raw("]}");
    t.send();
}

void cmd_gl_fbo_peek(int id, const char* request) {
    const int x = json_get_int(request, "x", 0), y = json_get_int(request, "y", 0);
    // Width and height size the buffer, so they are clamped here, to at most 128 x 128 = 16384
    // words. The position is passed on as given, and the renderer's refusal becomes the error
    // reply.
    const int w = std::clamp(json_get_int(request, "w", 8), 1, 128), h = std::clamp(json_get_int(request, "h", 1), 1, 128);
    std::vector<u16> words(static_cast<size_t>(w) * h);
    if (!gl_renderer_fbo_peek(x, y, w, h, words.data()))
        return debug_reply_error(id, "GL pipeline inactive or rect out of range");
    int dirty = 0;
    s32 uploads[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, uploads, pack);
    // Four hex digits per word, plus room for the fields before them.
    DebugText t(static_cast<size_t>(w) * h * 4 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,%d],"
          "\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
          id, x, y, w, h, dirty, uploads[0], uploads[1], uploads[2], uploads[3], uploads[4], pack[0], pack[1], pack[2],
          pack[3], pack[4]);
    // The padding to four digits lets a client split the string by position: 0x1F is written as
    // 001f.
    for (u16 word : words) t.add("%04x", word);
    t.add_raw("\"}");
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.send();
}

void cmd_gl_interp(int id, const char*) {
    int enabled = 0, suspended = 0, history = 0;
    u64 host = 0, target = 0, swaps = 0;
    // The two rates come back as the bit patterns of doubles in u64 variables, so they must pass
    // through from_bits before they are printed.
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &host, &target, &swaps);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%" PRIu64 "}",
                          id, enabled, suspended, history, from_bits(host), from_bits(target), swaps);
}

void cmd_gl_wide_fast(int id, const char* request) {
    // Without "on", or with a negative value, the command only queries. The reply reads the switch
    // back from the renderer and doesn't echo the request.
    if (const s32 on = json_get_int(request, "on", -1); on >= 0) gl_renderer_set_wide_fast(on);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, gl_renderer_get_wide_fast());
}

void cmd_gl_ws_ablate(int id, const char* request) {
    // Mode 0 is a real setting, so a negative value stands for "leave it as it is".
    if (const s32 mode = json_get_int(request, "mode", -1); mode >= 0) gl_renderer_set_ws_ablate(mode);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gl_renderer_get_ws_ablate());
}

void cmd_frame_perf(int id, const char*) {
    GlPerfAggregate all{}, wide{}, narrow{};
    // The first argument selects the frames: -1 takes all of them, 1 the wide ones and 0 the rest.
    // The total is fetched first because without samples there is nothing to report.
    gl_renderer_perf_aggregate(-1, &all);
    if (all.samples == 0)
        return debug_reply_error(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    gl_renderer_perf_aggregate(1, &wide);
    gl_renderer_perf_aggregate(0, &narrow);
    double tex = 0;
    gl_renderer_perf_prim_split(&tex);
    u64 batches[8] = {};
    gl_renderer_batch_diag(batches);
    // The aggregate keeps frame totals only: the finer timings are reported as 0.
    DebugText t(2048);
    t.add("{\"id\":%d,\"ok\":true,\"samples\":%u,\"wide_frames\":%u,\"frames_4_3\":%u,\"tex_frac\":%.3f,\"ws_ablate\":%d,"
          "\"batch_diag\":[",
          id, all.samples, wide.samples, narrow.samples, tex, gl_renderer_get_ws_ablate());
    for (int i = 0; i < 8; ++i) t.add("%s%" PRIu64, i ? "," : "", batches[i]);
    t.add("],\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f},\"wide_16_9\":{\"n\":%u,\"total_ms_avg\":%.3f},"
          "\"a4_3\":{\"n\":%u,\"total_ms_avg\":%.3f}}",
          all.mean_ms, all.max_ms, wide.samples, wide.mean_ms, narrow.samples, narrow.mean_ms);
    t.send();
}

void cmd_vk_perf(int id, const char* request) {
    // Static because 131136 bytes are a lot for a stack frame. The buffer is shared by all calls,
    // so the command must not run twice at the same time.
    static char s_text[kVkPerfBytes];
    // The buffer still holds the previous reply. Clearing its first byte makes the test below send
    // "[]" if nothing gets written, instead of repeating old data.
    s_text[0] = 0;
    int listed = 0, wanted = 0;
    vk_perf_json(s_text, sizeof s_text, json_get_int(request, "count", 60), &listed, &wanted);
    // Truncated compares what was listed with what was wanted: 50 of 60 gives true, 60 of 60
    // false.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"listed\":%d,\"truncated\":%s,\"vk_perf\":%s}", id, listed,
                          json_bool(listed < wanted), s_text[0] ? s_text : "[]");
}
