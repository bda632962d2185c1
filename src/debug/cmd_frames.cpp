// Debug commands: frame recording and snapshots. The recorder keeps a per-frame history of the machine, a
// fingerprint ring, the display ring and, for one armed frame, the guest's RAM reads inside a window.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/frame_record.h"
#include "debug/freeze_exporters.h"
#include "devices/pad.h"
#include "devices/sio.h"
#include "frontend/frame_counter.h"
#include "gpu/gpu.h"
#include "render/gl_renderer.h"

namespace {

constexpr u32 kHistoryFrames = 36000;
constexpr u32 kFingerprintSlots = 32768;
constexpr u32 kSnapshotSlots = 4;
constexpr u32 kSnapshotBytes = 128;
constexpr u32 kReadRecordEntries = 400000;
constexpr s32 kMaxFramesPerRequest = 200;
constexpr u32 kVramWidth = 1024, kVramHeight = 512;
constexpr size_t kDisplaySlotPixels = kDisplayRingMaxWidth * kDisplayRingMaxHeight;
constexpr char kNoTracking[] = "(no tracking)";
constexpr u8 kReadWatchKind = 4;

struct FrameRecord {
    u32 frame;
    s32 verify;  // -1 not verified, 0 failed
    s32 diff_count;
    u32 gpr[32];
    u32 hi, lo, sr, cause, epc;
    u32 i_stat, i_mask;
    u16 disp_x, disp_y, disp_w, disp_h;
    u8 disp_disabled;
    u16 pad_buttons, sio_stat, sio_ctrl;
    u32 dispatch_count;
    u64 total_dispatches;
    u8 reserved[32];
    char last_func[16];
    u32 snap_addr[kSnapshotSlots];
    u8 snap_data[kSnapshotSlots][kSnapshotBytes];
    u8 reserved_tail[128];
};

struct Fingerprint {
    u32 frame;
    u64 wr, pc, wc, mmio, mc, sp, sc, cyc;
};

struct ReadEntry {
    u8 kind;
    u32 addr, val, pc, ra;
    u64 cyc;
};

// The hashes and counts a fingerprint record carries; nothing feeds them yet, so they keep their start.
struct FingerprintValues {
    u64 wr_hash = 0, pc_hash = 0, write_count = 0, mmio_hash = 0, mmio_count = 0, sp_hash = 0, sp_count = 0;
};

struct FrameState {
    FrameRecord* history = nullptr;  // kHistoryFrames, allocated by the set-up
    u64 history_count = 0;
    u32 snap_addr[kSnapshotSlots] = {};
    bool snap_active[kSnapshotSlots] = {};

    Fingerprint fp[kFingerprintSlots] = {};
    u32 fp_head = 0;
    u64 fp_total = 0;
    FingerprintValues fp_values;

    DisplayRingSlot disp[kDisplayRingSlots] = {};
    u16* disp_px = nullptr;  // one block for every slot's pixels and VRAM copy

    ReadEntry rec[kReadRecordEntries] = {};
    u32 rec_count = 0;
    u32 rec_overflow = 0;
    s64 rec_frame = -1;  // the armed frame; -1 = unarmed
    u32 rwatch_lo = 0, rwatch_hi = 0;

    s64 capture_freeze_frame = 0;
};
FrameState s_fr;

u64 frame_count() { return psx_frame_count(); }

bool retained(u64 n) {
    const u64 count = s_fr.history_count;
    const u64 oldest = count > kHistoryFrames ? count - kHistoryFrames : 0;
    return s_fr.history && n >= oldest && n < count;
}

// The slot of frame n when the history holds exactly that frame.
const FrameRecord* frame_slot(u64 n) {
    if (!retained(n)) return nullptr;
    const FrameRecord& r = s_fr.history[n % kHistoryFrames];
    return r.frame == static_cast<u32>(n) ? &r : nullptr;
}

bool display_ring_on() {
    static const bool on = [] {
        const char* v = std::getenv("PSX_DISPLAY_RING");
        return !(v && v[0] == '0');
    }();
    return on;
}

bool display_ring_allocate() {
    if (s_fr.disp_px) return true;
    constexpr size_t kSlotWords = kDisplaySlotPixels + kVramWords;
    s_fr.disp_px = static_cast<u16*>(std::calloc(kDisplayRingSlots * kSlotWords, sizeof(u16)));
    if (!s_fr.disp_px) return false;
    for (u32 i = 0; i < kDisplayRingSlots; ++i) {
        s_fr.disp[i].pixels = s_fr.disp_px + i * kSlotWords;
        s_fr.disp[i].vram = s_fr.disp[i].pixels + kDisplaySlotPixels;
    }
    return true;
}

void record_display(u64 f) {
    if (!display_ring_on() || !display_ring_allocate()) return;
    DisplayRingSlot& slot = s_fr.disp[f % kDisplayRingSlots];
    slot.frame = static_cast<u32>(f);
    slot.valid = 0;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) return;
    const u32 w = info.width < kDisplayRingMaxWidth ? info.width : kDisplayRingMaxWidth;
    const u32 h = info.height < kDisplayRingMaxHeight ? info.height : kDisplayRingMaxHeight;
    slot.width = static_cast<u16>(w);
    slot.height = static_cast<u16>(h);
    slot.depth24 = info.depth24 ? 1 : 0;
    const bool inside = info.display_x + w <= kVramWidth && info.display_y + h <= kVramHeight;
    if (!inside || !gl_renderer_fbo_peek(static_cast<int>(info.display_x), static_cast<int>(info.display_y),
                                         static_cast<int>(w), static_cast<int>(h), slot.pixels)) {
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x)
                slot.pixels[y * w + x] = gpu_vram_peek(static_cast<int>((info.display_x + x) % kVramWidth),
                                                       static_cast<int>((info.display_y + y) % kVramHeight));
    }
    if (!gl_renderer_fbo_peek(0, 0, kVramWidth, kVramHeight, slot.vram)) {
        const u16* vram = gpu_get_vram();
        if (vram) std::memcpy(slot.vram, vram, kVramWords * sizeof(u16));
    }
    slot.valid = 1;
}

void fill_record(FrameRecord& r, u64 f, const CPUState& cpu) {
    r = FrameRecord{};
    r.frame = static_cast<u32>(f);
    r.verify = -1;
    std::memcpy(r.gpr, cpu.gpr, sizeof r.gpr);
    r.hi = cpu.hi;
    r.lo = cpu.lo;
    r.sr = cpu.cop0[kCop0Sr];
    r.cause = cpu.cop0[kCop0Cause];
    r.epc = cpu.cop0[kCop0Epc];
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    r.disp_x = static_cast<u16>(info.display_x);
    r.disp_y = static_cast<u16>(info.display_y);
    r.disp_w = static_cast<u16>(info.width);
    r.disp_h = static_cast<u16>(info.height);
    r.disp_disabled = info.disabled ? 1 : 0;
    r.pad_buttons = sio_get_pad_buttons();
    r.sio_stat = sio_peek_stat();
    r.sio_ctrl = sio_peek_ctrl();
    r.total_dispatches = f;
    std::snprintf(r.last_func, sizeof r.last_func, "%s", kNoTracking);
    for (u32 i = 0; i < kSnapshotSlots; ++i) {
        r.snap_addr[i] = s_fr.snap_addr[i];
        if (!s_fr.snap_active[i] || s_fr.snap_addr[i] == 0) continue;
        for (u32 b = 0; b < kSnapshotBytes; ++b)
            r.snap_data[i][b] = static_cast<u8>(psx_read_byte(s_fr.snap_addr[i] + b));
    }
}

void hex_bytes(DebugText& t, const u8* bytes, s32 len) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex(static_cast<size_t>(len) * 2, '0');
    for (s32 i = 0; i < len; ++i) {
        hex[2 * static_cast<size_t>(i)] = kDigits[bytes[i] >> 4];
        hex[2 * static_cast<size_t>(i) + 1] = kDigits[bytes[i] & 15];
    }
    t.add_raw(hex.c_str());
}


const char* read_kind_name(u8 kind) {
    static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// frame_range and frame_timeseries: the frames start..end, each printed by one of the two forms.
void frame_list(int id, const char* request, const char* key, bool timeseries) {
    if (!json_has_key(request, "start") || !json_has_key(request, "end"))
        return debug_reply_error(id, "missing start/end");
    const s32 start = json_get_int(request, "start", 0), end = json_get_int(request, "end", 0);
    // start and end both count: 10 to 209 is 200 frames, one more than a request may ask for.
    if (static_cast<s64>(end) - start + 1 >= kMaxFramesPerRequest)
        return debug_reply_error(id, "max 200 frames per request");
    DebugText t(16384);
    t.add("{\"id\":%d,\"ok\":true,\"%s\":[", id, key);
    for (s64 n = start; n <= end; ++n) {
        const FrameRecord* r = n >= 0 ? frame_slot(static_cast<u64>(n)) : nullptr;
        if (n > start) t.add_raw(",");
        if (!r) {
            if (timeseries) t.add_raw("null");
            else t.add("{\"frame\":%" PRId64 ",\"available\":false}", n);
        } else if (timeseries) {
            t.add("{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\","
                  "\"dc\":%u}",
                  r->frame, r->verify, r->sr, r->i_stat, r->i_mask, r->pad_buttons, r->dispatch_count);
        } else {
            t.add("{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", r->frame,
                  r->verify, r->sr, r->i_stat, r->pad_buttons);
        }
    }
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.send();
}

}  // namespace

void frame_record_setup() {
    if (!s_fr.history) s_fr.history = static_cast<FrameRecord*>(std::calloc(kHistoryFrames, sizeof(FrameRecord)));
    s_fr.history_count = 0;
    for (u32 i = 0; i < kSnapshotSlots; ++i) {
        s_fr.snap_addr[i] = 0;
        s_fr.snap_active[i] = false;
    }
    if (const char* v = std::getenv("PSX_RECORD_FRAME"); v && *v) {
        s_fr.rec_frame = static_cast<s64>(std::strtoll(v, nullptr, 0));
        s_fr.rec_count = s_fr.rec_overflow = 0;
    }
    if (const char* v = std::getenv("PSX_READ_WATCH"); v && *v) {
        char text[64];
        std::snprintf(text, sizeof text, "%s", v);
        char* end = nullptr;
        const u32 lo = static_cast<u32>(std::strtoul(text, &end, 0));
        if (end && *end == ',') {
            const u32 hi = static_cast<u32>(std::strtoul(end + 1, nullptr, 0));
            s_fr.rwatch_lo = lo;
            s_fr.rwatch_hi = hi;
            if (lo < hi) g_ram_read_watch_active = 1;
        }
    }
}

u32 debug_server_record_frame() {
    const u64 f = frame_count();
    if (debug_server_fmv_quiet()) {
        s_fr.history_count = f + 1;
        psx_frame_count_advance();
        return static_cast<u32>(f + 1);
    }
    const CPUState* cpu = debug_cpu_ptr;
    if (!s_fr.history || !cpu) return 0;
    fill_record(s_fr.history[f % kHistoryFrames], f, *cpu);
    record_display(f);
    const FingerprintValues& v = s_fr.fp_values;
    s_fr.fp[s_fr.fp_head] = {static_cast<u32>(f + 1), v.wr_hash,   v.pc_hash,  v.write_count,        v.mmio_hash,
                             v.mmio_count,            v.sp_hash,   v.sp_count, psx_get_cycle_count()};
    ++s_fr.fp_total;
    psx_frame_count_advance();
    s_fr.history_count = f + 1;
    s_fr.fp_head = (s_fr.fp_head + 1) % kFingerprintSlots;
    return s_fr.fp_head;
}

void debug_server_trace_ram_read_watch(u32 addr, u32 value) {
    if (addr < s_fr.rwatch_lo || addr >= s_fr.rwatch_hi) return;
    if (s_fr.rec_frame < 0 || static_cast<u64>(s_fr.rec_frame) != frame_count()) return;
    if (s_fr.rec_count >= kReadRecordEntries) {
        ++s_fr.rec_overflow;
        return;
    }
    s_fr.rec[s_fr.rec_count++] = {kReadWatchKind, addr, value, 0, 0, psx_get_cycle_count()};
}

const DisplayRingSlot* debug_display_ring() { return s_fr.disp_px ? s_fr.disp : nullptr; }

void cmd_history(int id, const char*) {
    const u64 count = s_fr.history_count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%" PRIu64 ",\"oldest\":%" PRIu64 ",\"newest\":%" PRIu64 "}",
                          id, count, count > kHistoryFrames ? count - kHistoryFrames : 0, count ? count - 1 : 0);
}

void cmd_get_frame(int id, const char* request) {
    if (!json_has_key(request, "frame")) return debug_reply_error(id, "missing frame");
    const s32 n = json_get_int(request, "frame", -1);
    if (n < 0 || !retained(static_cast<u64>(n))) return debug_reply_error(id, "frame not in buffer");
    const FrameRecord& r = s_fr.history[static_cast<u32>(n) % kHistoryFrames];
    if (r.frame != static_cast<u32>(n)) return debug_reply_error(id, "frame record mismatch");
    DebugText t(2048);
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
          "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
          "\"display\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"disabled\":%u},\"pad_buttons\":\"0x%04X\","
          "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%" PRIu64
          ",\"last_func\":\"%s\",\"gpr\":",
          id, r.frame, r.verify, r.diff_count, r.sr, r.cause, r.epc, r.i_stat, r.i_mask, r.disp_x, r.disp_y, r.disp_w,
          r.disp_h, r.disp_disabled, r.pad_buttons, r.sio_stat, r.sio_ctrl, r.dispatch_count, r.total_dispatches,
          r.last_func);
    t.add_words(r.gpr, 32);
    t.add_raw("}");
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.send();
}

void cmd_frame_range(int id, const char* request) { frame_list(id, request, "frames", false); }
void cmd_frame_timeseries(int id, const char* request) { frame_list(id, request, "ts", true); }

void cmd_first_failure(int id, const char*) {
    const u64 count = s_fr.history_count;
    for (u64 n = count > kHistoryFrames ? count - kHistoryFrames : 0; s_fr.history && n < count; ++n) {
        const FrameRecord& r = s_fr.history[n % kHistoryFrames];
        if (r.frame == static_cast<u32>(n) && r.verify == 0)
            return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r.frame,
                                         r.diff_count);
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void cmd_set_snapshot(int id, const char* request) {
    const s32 slot = json_get_int(request, "slot", -1);
    if (slot < 0 || slot >= static_cast<s32>(kSnapshotSlots)) return debug_reply_error(id, "invalid slot (0-3)");
    u32 addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return debug_reply_error(id, "missing addr");
    s_fr.snap_addr[slot] = addr;
    s_fr.snap_active[slot] = addr != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void cmd_get_snapshots(int id, const char*) {
    DebugText t(512);
    t.add("{\"id\":%d,\"ok\":true,\"snapshots\":[", id);
    for (u32 i = 0; i < kSnapshotSlots; ++i)
        t.add("%s{\"slot\":%u,\"addr\":\"0x%08X\",\"active\":%d}", i ? "," : "", i, s_fr.snap_addr[i],
              s_fr.snap_active[i] ? 1 : 0);
    t.add_raw("]}");
    t.send();
}

void cmd_read_frame_ram(int id, const char* request) {
    if (!json_has_key(request, "frame")) return debug_reply_error(id, "missing frame");
    if (!s_fr.history) return debug_reply_error(id, "ring buffer not allocated");
    u32 addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return debug_reply_error(id, "missing addr");
    const s32 n = json_get_int(request, "frame", -1);
    const s32 len = std::clamp(json_get_int(request, "len", 1), 1, static_cast<s32>(kSnapshotBytes));
    const FrameRecord* r = n >= 0 ? frame_slot(static_cast<u64>(n)) : nullptr;
    if (!r) return debug_reply_error(id, "frame not in buffer");
    for (u32 i = 0; i < kSnapshotSlots; ++i) {
        const u64 a = r->snap_addr[i];
        if (a == 0 || a > addr || static_cast<u64>(addr) + static_cast<u64>(len) > a + kSnapshotBytes) continue;
        DebugText t(512);
        t.add("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, n, addr, len);
        hex_bytes(t, r->snap_data[i] + (addr - a), len);
        t.add_raw("\"}");
        return t.send();
    }
    debug_reply_error(id, "address not in any snapshot region for this frame");
}

void cmd_frame_fingerprint(int id, const char* request) {
    const s32 count = std::clamp(json_get_int(request, "count", 1024), 1, static_cast<s32>(kFingerprintSlots));
    const s32 frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
    const u64 total = s_fr.fp_total;
    const u64 available = total < kFingerprintSlots ? total : kFingerprintSlots;
    const u32 first = total < kFingerprintSlots ? 0 : s_fr.fp_head;
    DebugText t(static_cast<size_t>(count) * 200 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, total,
          available);
    s32 out = 0;
    for (u64 i = 0; i < available && out < count; ++i) {
        const Fingerprint& e = s_fr.fp[(first + i) % kFingerprintSlots];
        if (frame_lo >= 0 && e.frame < static_cast<u32>(frame_lo)) continue;
        if (frame_hi >= 0 && e.frame > static_cast<u32>(frame_hi)) continue;
        t.add("%s{\"frame\":%u,\"wr\":\"0x%016" PRIx64 "\",\"pc\":\"0x%016" PRIx64 "\",\"wc\":%" PRIu64
              ",\"mmio\":\"0x%016" PRIx64 "\",\"mc\":%" PRIu64 ",\"sp\":\"0x%016" PRIx64 "\",\"sc\":%" PRIu64
              ",\"cyc\":%" PRIu64 "}",
              out ? "," : "", e.frame, e.wr, e.pc, e.wc, e.mmio, e.mc, e.sp, e.sc, e.cyc);
        ++out;
    }
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_record_frame(int id, const char* request) {
    const s32 frame = json_get_int(request, "frame", -1);
    s_fr.rec_frame = frame < 0 ? -1 : frame;
    s_fr.rec_count = s_fr.rec_overflow = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%" PRId64 ",\"cur_frame\":%" PRIu64 "}", id,
                          s_fr.rec_frame, frame_count());
}

void cmd_record_frame_dump(int id, const char* request) {
    const s32 offset = std::clamp(json_get_int(request, "offset", 0), 0, INT32_MAX);
    const s32 count = std::clamp(json_get_int(request, "count", 1500), 1, 4000);
    const s32 kind = json_get_int(request, "kind", -1);
    DebugText t(static_cast<size_t>(count) * 160 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%" PRId64 ",\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
          s_fr.rec_frame, s_fr.rec_count, s_fr.rec_overflow, offset);
    s32 out = 0;
    for (u32 i = static_cast<u32>(offset); i < s_fr.rec_count && out < count; ++i) {
        const ReadEntry& e = s_fr.rec[i];
        if (kind >= 0 && e.kind != kind) continue;
        t.add("%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
              "\"cyc\":%" PRIu64 "}",
              out ? "," : "", i, read_kind_name(e.kind), e.addr, e.val, e.pc, e.ra, e.cyc);
        ++out;
    }
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_record_reads_dump(int id, const char* request) {
    constexpr u8 kMmioRead = 3;
    const s32 offset = json_get_int(request, "offset", 0);
    const s32 count = std::clamp(json_get_int(request, "count", 1500), 1, 4000);
    DebugText t(static_cast<size_t>(count) * 96 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%" PRId64 ",\"total\":%u,\"offset\":%d,\"entries\":[", id, s_fr.rec_frame,
          s_fr.rec_count, offset);
    s32 skipped = 0, out = 0;
    for (u32 i = 0; i < s_fr.rec_count && out < count; ++i) {
        const ReadEntry& e = s_fr.rec[i];
        if (e.kind != kMmioRead || skipped++ < offset) continue;
        t.add("%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", out ? "," : "", i, e.addr, e.val,
              e.pc);
        ++out;
    }
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_capture_freeze(int id, const char* request) {
    if (const s32 frame = json_get_int(request, "frame", -1); frame >= 0) s_fr.capture_freeze_frame = frame;
    const u64 now = frame_count();
    const s64 stored = s_fr.capture_freeze_frame;
    const int frozen = stored != 0 && static_cast<s64>(now) >= stored ? 1 : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%" PRId64 ",\"cur_frame\":%" PRIu64
                          ",\"frozen\":%d}",
                          id, stored, now, frozen);
}

void debug_server_freeze_dump_frame_history_json(SafeText& out, u32 max) {
    out.put("[");
    if (s_fr.history) {
        const u64 count = s_fr.history_count;
        const u64 held = count < kHistoryFrames ? count : kHistoryFrames;
        const u64 n = held < max ? held : max;
        bool first = true;
        for (u64 f = count - n; f < count; ++f) {
            const FrameRecord& r = s_fr.history[f % kHistoryFrames];
            if (r.frame != static_cast<u32>(f)) continue;
            SafePiece p;
            p.s(first ? "{" : ",{").s("\"frame\":").u(r.frame).s(",\"verify\":").i(r.verify);
            p.s(",\"sr\":\"").x8(r.sr).s("\",\"cause\":\"").x8(r.cause).s("\",\"epc\":\"").x8(r.epc);
            p.s("\",\"i_stat\":\"").x8(r.i_stat).s("\",\"i_mask\":\"").x8(r.i_mask);
            p.s("\",\"pad\":\"").x4(r.pad_buttons).s("\",\"sio_stat\":\"").x4(r.sio_stat);
            p.s("\",\"sio_ctrl\":\"").x4(r.sio_ctrl).s("\",\"dispatch_count\":").u(r.dispatch_count);
            p.s(",\"total_dispatches\":").u(r.total_dispatches).s(",\"disp\":{\"x\":").u(r.disp_x);
            p.s(",\"y\":").u(r.disp_y).s(",\"w\":").u(r.disp_w).s(",\"h\":").u(r.disp_h);
            p.s(",\"off\":").u(r.disp_disabled).s("},\"last_func\":").q(r.last_func).c('}');
            if (!out.put(p)) break;
            first = false;
        }
    }
    out.put("]");
}
