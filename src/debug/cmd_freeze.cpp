// Debug commands: single-purpose probes of the guest core. The instruction-log freeze (stops the armed
// function trace after the nth dispatch of a chosen native-overlay entry), the call-return watch of
// interpreted calls, the interpreter/compiled crossing probe, the stack-depth profile, and four watches
// whose settings are kept here for a later recorder (register load, s3 overwrite, freeze snapshot and the
// instruction gate). Also the call-entry profile, a constant report in this program.
#include <cinttypes>
#include <cstdio>
#include <vector>

#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/freeze_exporters.h"
#include "frontend/diag_rings.h"

namespace {

constexpr size_t kRegsReplyBytes = 2048;
constexpr size_t kXprobeBytes = 56000;
constexpr size_t kStackProfileBytes = 24576;
constexpr size_t kCeProfileBytes = 49152;
// Room for the list of watched targets. The first entry takes 12 characters and the others 13, so
// with the bracket the text is 13 characters per entry; the loop passes 743 after 58 entries, at
// 754, and the closing bracket still fits.
constexpr size_t kWatchingBytes = 768;
constexpr size_t kWatchingStop = 743;

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

struct WatchState {
    // Freeze snapshot.
    u32 freeze_on_target = 0;
    u32 snap_valid = 0, snap_pc = 0, snap_insn = 0, snap_tcb = 0;
    u32 snap_gpr[32] = {};
    // Register-load watch.
    u32 ra_load_watch = 0;
    u32 ra_valid = 0, ra_pc = 0, ra_insn = 0, ra_before = 0, ra_src = 0;
    u32 ra_gpr[32] = {};
    // s3 overwrite watch.
    u32 s3_lo = 0, s3_hi = 0, s3_excl = 0;
    u32 s3_valid = 0, s3_pc = 0, s3_insn = 0, s3_old = 0, s3_new = 0, s3_tgt = 0, s3_frame = 0;
    // Instruction gate.
    u32 gate_lo = 0, gate_hi = 0;
};
WatchState s_watch;


// An exporter's JSON object placed under key; built in a buffer of its size.
void reply_object(int id, const char* key, int (*exporter)(char*, size_t), size_t size) {
    // Zero-filled, so an exporter that writes nothing leaves an empty string, and the reply then
    // carries {} and remains valid JSON.
    std::vector<char> text(size, 0);
    exporter(text.data(), text.size());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, text[0] ? text.data() : "{}");
}

int xprobe_export(char* buffer, size_t size) { return dirty_ram_xprobe_json(buffer, size); }
int stack_profile_export(char* buffer, size_t size) { return stack_profile_json(buffer, size); }

}  // namespace

// Returns the length the whole text needs, as snprintf does, which can be more than size when the
// buffer was too small. An encoding error counts as 0.
int ce_profile_json(char* buffer, size_t size) {
    const int n = std::snprintf(buffer, size,
                                "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,"
                                "\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
    return n < 0 ? 0 : n;
}

// Sets the trigger and starts a new count. Without addr the earlier address stays in force, but
// nth goes back to 1 unless it is given again.
void cmd_insn_freeze(int id, const char* request) {
    // Stored in masked form, so the reply may show a different address from the one sent.
    if (u32 addr = 0; json_get_hex(request, "addr", &addr)) g_insn_freeze_addr = addr & kPhysMask;
    g_insn_freeze_nth = static_cast<u32>(json_get_int(request, "nth", 1));
    // The count and the frozen flag are cleared together: an old count would make the trigger fire
    // too early, and an old flag would leave the log stopped.
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

void cmd_insn_freeze_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%" PRIu64 "}\n",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          g_dirty_ram_insn_log_seq);
}

void cmd_insn_freeze_target(int id, const char* request) {
    if (u32 target = 0; json_get_hex(request, "target", &target)) s_watch.freeze_on_target = target;
    // This is the same flag that cmd_insn_freeze clears and its status command reports, so even a
    // call without a target releases a frozen log.
    g_insn_log_frozen = 0;
    s_watch.snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, s_watch.freeze_on_target);
}

void cmd_s3_smear_watch(int id, const char* request) {
    // Only a request with lo changes the watch; without it the command just reports the current
    // state.
    if (u32 lo = 0; json_get_hex(request, "lo", &lo)) {
        s_watch.s3_lo = lo;
        // hi and excl are reset before they are read, so bounds from an earlier watch cannot
        // combine with the new lo. Passing lo alone therefore leaves hi at 0 and the reply says
        // armed is false.
        s_watch.s3_hi = 0;
        s_watch.s3_excl = 0;
        json_get_hex(request, "hi", &s_watch.s3_hi);
        json_get_hex(request, "excl", &s_watch.s3_excl);
        s_watch.s3_valid = 0;
    }
    const WatchState& w = s_watch;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%u,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":"
                          "\"0x%08X\",\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                          id, json_bool(w.s3_lo < w.s3_hi), w.s3_lo, w.s3_hi, w.s3_excl, w.s3_valid, w.s3_pc, w.s3_insn,
                          w.s3_old, w.s3_new, w.s3_tgt, w.s3_frame);
}

void cmd_dirty_insn_gate(int id, const char* request) {
    json_get_hex(request, "lo", &s_watch.gate_lo);
    json_get_hex(request, "hi", &s_watch.gate_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id,
                          s_watch.gate_lo, s_watch.gate_hi);
}

// Four cases tested in order: disarm, arm with both bounds, refuse lo without hi, and otherwise
// report the window with the recorded calls. A request with only hi falls into the last case and
// changes nothing.
void cmd_callret_watch(int id, const char* request) {
    const bool disarm = json_get_int(request, "disarm", 0) != 0;
    u32 lo = 0, hi = 0;
    const bool has_lo = json_get_hex(request, "lo", &lo);
    const bool has_hi = json_get_hex(request, "hi", &hi);
    // lo=0 without hi is still accepted as an older spelling of disarm, so it must be caught
    // before the check that refuses a lone lo.
    if (disarm || (has_lo && !has_hi && lo == 0)) {
        callret_set_range(0, 0);
        // Restarting the sequence also empties the dump, since the number of records shown is
        // derived from it.
        g_callret_seq = 0;
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"%s}\n", id,
            disarm ? "" : ",\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"");
    }
    // An empty window is stored too, but the reply reports it as not armed and adds a note, so the
    // client does not wait for records.
    if (has_lo && has_hi) {
        callret_set_range(lo, hi);
        g_callret_seq = 0;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id,
                                     lo, hi, json_bool(lo < hi),
                                     lo < hi ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
    }
    u32 cur_lo = 0, cur_hi = 0;
    callret_get_range(&cur_lo, &cur_hi);
    // Neither the window nor the sequence has been touched at this point, so a running watch goes
    // on, and the reply repeats its bounds.
    if (has_lo)
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
            "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}\n",
            id, json_bool(callret_armed()), cur_lo, cur_hi);
    const u64 total = g_callret_seq;
    const u64 n = total < kCallRetRingEntries ? total : kCallRetRingEntries;
    const size_t room = static_cast<size_t>(n + 1) * 512;
    DebugText t(room);
    t.add("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%" PRIu64 ",\"entries\":[",
          id, json_bool(callret_armed()), cur_lo, cur_hi, total);
    // Runs from the oldest record held to the newest. The 600-byte margin leaves room for a whole
    // record and the closing text; if it is reached, the newest records are the ones left out.
    for (u64 seq = total - n; seq < total && t.size() + 600 < room; ++seq) {
        const CallRetRecord& r = g_callret_ring[seq % kCallRetRingEntries];
        // seq + n == total is true only for the first record: with total 10 and n 4 that is 6. It
        // decides where the comma goes.
        t.add("%s{\"cyc\":%" PRIu64 ",\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
              "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
              "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
              "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
              seq + n == total ? "" : ",", r.cycle, r.frame, r.pc, r.target, r.path, r.sp_b, r.ra_b, r.s0_b, r.s3_b,
              r.pc_a, r.ra_a, r.sp_a, r.s0_a, r.s3_a, r.v0_a, r.bail, r.rfe, r.esc, r.in_exc, r.d_static, r.d_blocks,
              r.d_exc, r.last_func);
    }
    t.add_raw("]}\n");
    t.send();
}

void cmd_xprobe(int id, const char*) { reply_object(id, "xprobe", xprobe_export, kXprobeBytes); }

// Arguments left out are passed on as 0, not as their previous settings, so a client has to send
// all three each time.
void cmd_xprobe_arm(int id, const char* request) {
    const int frame_trip = json_get_int(request, "frame_trip", 0);
    const int stk_kb = json_get_int(request, "stk_kb", 0);
    const int warmup = json_get_int(request, "warmup", 0);
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip,
                          stk_kb, warmup);
}

// Replaces the watch list only when targets is present; either way it then reads the list back
// from the core and reports that.
void cmd_xprobe_watch(int id, const char* request) {
    char targets[512];
    if (json_get_str(request, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    const int count = static_cast<int>(dirty_ram_xprobe_watch_count());
    DebugText watching(kWatchingBytes);
    watching.add_raw("[");
    // count covers the whole list while this loop may stop for lack of room, so the reply can show
    // a count larger than the number of addresses listed.
    for (int i = 0; i < count && watching.size() <= kWatchingStop; ++i) {
        u32 target = 0;
        // The comma depends on the text so far, not on i: if the first lookup fails, the next
        // address is still the first in the list.
        if (dirty_ram_xprobe_watch_get(static_cast<u32>(i), &target))
            watching.add("%s\"0x%08X\"", watching.size() > 1 ? "," : "", target);
    }
    watching.add_raw("]");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":%s%s}", id, count, watching.c_str(),
                          count ? ""
                                : ",\"note\":\"no targets watched - the xprobe watched dump will be empty regardless "
                                  "of what the game calls; pass targets=0x... to watch\"");
}

void cmd_stack_profile(int id, const char*) { reply_object(id, "sp", stack_profile_export, kStackProfileBytes); }
