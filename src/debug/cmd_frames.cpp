// Debug commands: the record of the guest's RAM reads inside a window during one armed frame. Nothing in
// this build records the machine per frame, so the commands over a per-frame history, its RAM windows and
// the fingerprint ring answer that this build does not record them.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/frame_counter.h"
#include "core/clock.h"
#include "core/memory.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/frame_record.h"
#include "debug/freeze_exporters.h"

namespace {

// Once this many reads are stored, later ones are only counted in overflow; the earliest reads of
// the frame are the ones kept.
constexpr u32 kReadRecordEntries = 400000;
// Index of "ramr" in the table of read_kind_name, so the number and the table order must change
// together.
constexpr u8 kReadWatchKind = 4;

struct ReadEntry {
    u8 kind;
    u32 addr, val, pc, ra;
    u64 cyc;
};

struct ReadRecord {
    ReadEntry rec[kReadRecordEntries] = {};
    u32 count = 0;
    u32 overflow = 0;
    s64 frame = -1;  // the armed frame; -1 = unarmed
    // Half-open window: watch_lo is included, watch_hi is not. While the two are equal, as at the
    // start, no address passes.
    u32 watch_lo = 0, watch_hi = 0;
};
ReadRecord s_rr;

const char* read_kind_name(u8 kind) {
    static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

}  // namespace

void frame_record_setup() {
    if (const char* v = std::getenv("PSX_RECORD_FRAME"); v && *v) {
        s_rr.frame = static_cast<s64>(std::strtoll(v, nullptr, 0));
        s_rr.count = s_rr.overflow = 0;
    }
    if (const char* v = std::getenv("PSX_READ_WATCH"); v && *v) {
        // A bounded copy: at most 63 characters of the variable are parsed.
        char text[64];
        std::snprintf(text, sizeof text, "%s", v);
        char* end = nullptr;
        const u32 lo = static_cast<u32>(std::strtoul(text, &end, 0));
        // Expects "lo,hi" with the comma right after the first number; otherwise the window stays
        // as it was.
        if (end && *end == ',') {
            const u32 hi = static_cast<u32>(std::strtoul(end + 1, nullptr, 0));
            s_rr.watch_lo = lo;
            s_rr.watch_hi = hi;
            // The watch is switched on only for a window that can match something.
            if (lo < hi) g_ram_read_watch_active = 1;
        }
    }
}

void debug_server_trace_ram_read_watch(u32 addr, u32 value) {
    if (addr < s_rr.watch_lo || addr >= s_rr.watch_hi) return;
    // The sign is tested first because the cast would turn -1 into the largest u64 instead of
    // "unarmed".
    if (s_rr.frame < 0 || static_cast<u64>(s_rr.frame) != psx_frame_count()) return;
    if (s_rr.count >= kReadRecordEntries) {
        ++s_rr.overflow;
        return;
    }
    // pc and ra are stored as 0, so the dump shows 0 for both.
    s_rr.rec[s_rr.count++] = {kReadWatchKind, addr, value, 0, 0, psx_get_cycle_count()};
}

// Arms one frame and discards the previous record; a negative or missing frame disarms. The
// address window is left alone.
void cmd_record_frame(int id, const char* request) {
    const s32 frame = json_get_int(request, "frame", -1);
    s_rr.frame = frame < 0 ? -1 : frame;
    s_rr.count = s_rr.overflow = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%" PRId64 ",\"cur_frame\":%" PRIu64 "}", id,
                          s_rr.frame, psx_frame_count());
}

// offset counts stored records before the kind filter, and each row prints its index as i. To page
// through, pass the last i plus one: after a final row with i 37, ask for offset 38.
void cmd_record_frame_dump(int id, const char* request) {
    const s32 offset = std::clamp(json_get_int(request, "offset", 0), 0, INT32_MAX);
    const s32 count = std::clamp(json_get_int(request, "count", 1500), 1, 4000);
    const s32 kind = json_get_int(request, "kind", -1);
    DebugText t(static_cast<size_t>(count) * 160 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"frame\":%" PRId64 ",\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
          s_rr.frame, s_rr.count, s_rr.overflow, offset);
    s32 out = 0;
    for (u32 i = static_cast<u32>(offset); i < s_rr.count && out < count; ++i) {
        const ReadEntry& e = s_rr.rec[i];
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

// The freeze report keeps its section of the per-frame history, empty since nothing records one.
void debug_server_freeze_dump_frame_history_json(SafeText& out, u32) { out.put("[]"); }
