// Debug commands: the interpreter for code written into RAM. Its counters and per-PC table, the last
// instruction it stopped at, its one-record block, flow and instruction logs (as replies or files), a
// one-shot break on an interpreted call target and a cycle watch between two interpreted targets.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/frame_counter.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/interp.h"
#include "debug/client_file.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/dirty_watch.h"
#include "debug/freeze_exporters.h"

namespace {

// Answers debug requests about code interpreted from RAM by reading counters and latest-record
// globals that the interpreter owns, and formatting them as JSON. The break and the cycle watch
// work the other way round: their commands set fields in the shared s_dw, and
// debug_server_dirty_break_maybe_pause tests call targets against those fields, latches what it
// finds, and leaves it for the state and dump commands to read. Both disarm themselves, the break
// after one match and the watch once its hit quota is full, while their results stay readable. The
// freeze exporter at the end writes the latest block record into a SafeText instead of a reply.
constexpr u32 kCycWatchRing = 1024;
constexpr u32 kCycWatchDefaultMax = 16;
// Marks "nothing seen yet" in the duplicate check. Cut to 32 bits it gives 0xFFFFFFFF for
// last_phys.
constexpr u64 kNoneSeen = ~u64{0};
constexpr size_t kStatsBytes = 32768;
// Tested before an entry is added, so the per-PC list can pass this mark by one entry. The rest of
// the 32768 bytes is left for the fields that follow the list.
constexpr size_t kPerPcStop = 30719;
// Tested after a word is added, so a list that starts beyond this mark still holds one word.
constexpr size_t kWordListStop = 32703;

// With an end address set, cycles is the time from anchor to end and pc is the end address.
// Without one, cycles is the absolute cycle count at the anchor. pc is the masked address in both
// cases.
struct CycWatchHit {
    u32 hit_index;
    u32 pc;
    u64 cycles;
};

// One instance serves both tools, and their fields are independent: arming or clearing the break
// leaves the cycle watch alone, and the reverse.
struct DirtyWatchState {
    bool break_active = false;
    u32 break_lo = 0, break_hi = 0;
    // Runs on across re-arming: neither break command resets it, so it counts matches since the
    // program started.
    u64 break_hits = 0;
    // Target, registers and frame latched at the last match. They stay readable after the break
    // disarms and are zeroed when a new range is armed.
    u32 b_target = 0, b_ra = 0, b_a0 = 0, b_a1 = 0, b_a2 = 0, b_a3 = 0, b_sp = 0, b_frame = 0;

    bool cyc_armed = false;
    // The raw forms are kept for replies, and matching uses the masked ones. An end_phys of 0
    // means that no end is set, so an end address that masks to 0 selects the single-address mode.
    u32 anchor_raw = 0, anchor_phys = 0, end_raw = 0, end_phys = 0;
    bool in_region = false;
    u64 region_start = 0;
    u32 max_hits = kCycWatchDefaultMax;
    // Next free ring index as well as the count. While the watch is armed, hits stays below
    // max_hits, which is at most the ring size, so the ring writes need no bounds check of their
    // own.
    u32 hits = 0;
    // The last target and cycle looked at, whether or not they matched, used to drop a repeated
    // report of the same call.
    u32 last_phys = static_cast<u32>(kNoneSeen);
    u64 last_cycle = kNoneSeen;
    CycWatchHit ring[kCycWatchRing] = {};
};
DirtyWatchState s_dw;


// An error reply that ends with a line feed of its own.
void reply_error_nl(int id, const char* message) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}\n", id, message);
}

// Half-open address filter for the logs: lo is inside, hi is not. The defaults pass everything
// except 0xFFFFFFFF itself.
struct LogWindow {
    u32 lo = 0, hi = 0xFFFFFFFF;
    bool holds(u32 a) const { return a >= lo && a < hi; }
};
// The results of the two reads are ignored because both bounds are optional; a missing key is
// meant to leave its default standing.
LogWindow log_window(const char* request, const char* lo_key, const char* hi_key) {
    LogWindow w;
    json_get_hex(request, lo_key, &w.lo);
    json_get_hex(request, hi_key, &w.hi);
    return w;
}

// Both forms carry the same fields. file_order only moves sp behind t0 to t2, so a reader that
// depends on key order sees a difference between file and reply.
void add_block(DebugText& t, const DirtyBlockLogRecord& r, bool file_order) {
    t.add("{\"seq\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":"
          "\"0x%08X\",\"a3\":\"0x%08X\",",
          r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3);
    if (file_order)
        t.add("\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}", r.t0, r.t1, r.t2,
              r.sp, r.frame);
    else
        t.add("\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u}", r.sp, r.t0, r.t1,
              r.t2, r.frame);
}

// The file form leaves out at, k0, k1 and the TCB and task fields, which appear only in replies.
void add_insn(DebugText& t, const DirtyInsnLogRecord& r, bool file_form) {
    t.add("{\"seq\":%" PRIu64 ",\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
          "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":"
          "\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":"
          "\"0x%08X\",\"t2\":\"0x%08X\"",
          r.seq, r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0, r.v1, r.a0, r.a1, r.a2,
          r.a3, r.t0, r.t1, r.t2);
    if (!file_form)
        t.add(",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
              "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\"",
              r.at, r.k0, r.k1, r.current_tcb, r.task_ptr, r.task_mode, r.task_submode);
    t.add(",\"frame\":%u,\"transferred\":%u}", r.frame, r.transferred);
}

// The log files: "[", the latest record when there is one, "]" and a line break.
void dump_file(int id, const char* request, const char* default_path, bool insn) {
    DebugFile file;
    // The request helper is given the id, and on failure nothing further is sent from here.
    if (!debug_file_from_request(id, request, "path", default_path, &file)) return;
    const bool has = insn ? g_dirty_ram_insn_log_seq > 0 : g_dirty_ram_block_log_seq > 0;
    DebugText t(1024);
    t.add_raw("[");
    if (has) {
        t.add_raw("\n");
        if (insn) add_insn(t, g_dirty_ram_insn_log, true);
        else add_block(t, g_dirty_ram_block_log, true);
        t.add_raw("\n");
    }
    t.add_raw("]\n");
    std::string error;
    if (!debug_file_write(file, std::string_view(t.c_str(), t.size()), &error)) return reply_error_nl(id, error.c_str());
    char echoed[kJsonEscapeCapacity];
    // The path is escaped before it goes into the reply, since it may hold characters such as
    // backslashes or quotes that would break the JSON string.
    json_escape_string(echoed, file.shown.c_str());
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, echoed, has ? 1 : 0);
}

// Takes the word getter as a parameter so that three bitmaps share one loop. All of them use the
// word count of the dirty bitmap. A list cut short by the size limit is still closed properly, but
// nothing in the reply marks the cut.
void add_word_list(DebugText& t, const char* key, u32 (*word)(u32)) {
    t.add(",\"%s\":[", key);
    const u32 n = dirty_ram_get_bitmap_word_count();
    for (u32 i = 0; i < n; ++i) {
        t.add("%s\"0x%08X\"", i ? "," : "", word(i));
        if (t.size() > kWordListStop) break;
    }
    t.add_raw("]");
}

}  // namespace

// Feeds the cycle watch first, whatever the break's state, then tests the break. Returns 1 on the
// call that hits the armed range and 0 otherwise; it does not pause anything itself, so acting on
// the 1 is up to the caller. A null cpu is allowed and latches zeros for the registers.
int debug_server_dirty_break_maybe_pause(u32 target, const CPUState* cpu) {
    if (s_dw.cyc_armed) {
        const u32 phys = target & kPhysMask;
        const u64 cycle = psx_get_cycle_count();
        // The same address at the same cycle is one call reported twice and must count once. A
        // difference in either value makes it a new sighting.
        if (phys != s_dw.last_phys || cycle != s_dw.last_cycle) {
            s_dw.last_phys = phys;
            s_dw.last_cycle = cycle;
            if (s_dw.end_phys != 0) {
                // Opening is tested before closing, so equal anchor and end addresses pair up
                // alternate sightings: at cycles 100, 250, 400 and 700 the ring gets 150 and 300,
                // and the gap from 250 to 400 is not recorded. An anchor seen again inside an open
                // region is ignored, so the time runs from the first one.
                if (!s_dw.in_region && phys == s_dw.anchor_phys) {
                    s_dw.region_start = cycle;
                    s_dw.in_region = true;
                } else if (s_dw.in_region && phys == s_dw.end_phys) {
                    s_dw.ring[s_dw.hits] = {s_dw.hits, phys, cycle - s_dw.region_start};
                    ++s_dw.hits;
                    s_dw.in_region = false;
                    // Disarming at the quota keeps the next write inside the ring: with max_hits
                    // 1024 the last index used is 1023.
                    if (s_dw.hits >= s_dw.max_hits) s_dw.cyc_armed = false;
                }
            } else if (phys == s_dw.anchor_phys) {
                if (s_dw.hits < s_dw.max_hits) {
                    s_dw.ring[s_dw.hits] = {s_dw.hits, phys, cycle};
                    ++s_dw.hits;
                    if (s_dw.hits >= s_dw.max_hits) s_dw.cyc_armed = false;
                } else {
                    s_dw.cyc_armed = false;
                }
            }
        }
    }
    // Compares the unmasked target, unlike the cycle watch, so the range must be given in the same
    // address segment as the calls. A range at 0x80010000 does not match a call to 0x00010000.
    if (!s_dw.break_active || target < s_dw.break_lo || target >= s_dw.break_hi) return 0;
    ++s_dw.break_hits;
    // One shot: later calls in the range pass until dirty_break_range arms it again, which also
    // protects the latched values from being overwritten.
    s_dw.break_active = false;
    s_dw.b_target = target;
    // MIPS register numbers: 31 is ra, 4 to 7 are a0 to a3, and 29 is sp.
    s_dw.b_ra = cpu ? cpu->gpr[31] : 0;
    s_dw.b_a0 = cpu ? cpu->gpr[4] : 0;
    s_dw.b_a1 = cpu ? cpu->gpr[5] : 0;
    s_dw.b_a2 = cpu ? cpu->gpr[6] : 0;
    s_dw.b_a3 = cpu ? cpu->gpr[7] : 0;
    s_dw.b_sp = cpu ? cpu->gpr[29] : 0;
    s_dw.b_frame = static_cast<u32>(psx_frame_count());
    return 1;
}

// Builds the whole reply in one buffer and sends it only if the text is intact; otherwise an "oom"
// error goes out instead of broken JSON.
void cmd_dirty_ram_stats(int id, const char*) {
    DebugText t(kStatsBytes);
    t.add("{\"id\":%d,\"ok\":true,\"blocks_run\":%" PRIu64 ",\"insns_run\":%" PRIu64 ",\"aborts\":%" PRIu64
          ",\"guard_yields\":%" PRIu64 ",\"native_handoffs\":%" PRIu64 ",\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
          id, g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts, g_dirty_ram_guard_yields,
          g_dirty_ram_native_handoffs, dirty_ram_get_bitmap());
    bool first = true;
    // A slot with offset 0 or no entries is skipped, both in the list and when deciding whether
    // anything was cut off.
    const auto listed = [](const DirtyEntrySlot& s) { return s.offset != 0 && s.entries != 0; };
    // Declared outside the loop because the truncation check below continues from where it
    // stopped.
    u32 i = 0;
    for (; i < kDirtyEntryTableSlots && t.size() <= kPerPcStop; ++i) {
        const DirtyEntrySlot& s = g_dirty_ram_pc_table[i];
        if (!listed(s)) continue;
        // The JSON names differ from the field names: "hits" is the slot's entries, and "entries"
        // is its fresh_entries.
        t.add("%s{\"pc\":\"0x%08X\",\"hits\":%" PRIu64 ",\"insns\":%" PRIu64 ",\"entries\":%" PRIu64 "}",
              first ? "" : ",", s.offset, s.entries, s.insns, s.fresh_entries);
        first = false;
    }
    // The reply's room ran out before the table did: say whether it left entries out.
    const bool cut = std::any_of(g_dirty_ram_pc_table + i, g_dirty_ram_pc_table + kDirtyEntryTableSlots, listed);
    t.add("],\"per_pc_truncated\":%s", json_bool(cut));
    add_word_list(t, "dirty_bitmap_words", dirty_ram_get_bitmap_word);
    u64 mismatches = 0;
    // Filled in the order the reply prints it: range, length, mismatch address, live value,
    // reference value.
    u32 last[5] = {};
    dirty_ram_text_exact_mismatch_stats(&mismatches, last);
    t.add(",\"text_native_blocked\":%" PRIu64 ",\"text_diverged_pages\":%u,\"text_exact_mismatches\":%" PRIu64
          ",\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
          "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u",
          dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(), mismatches, last[0], last[1], last[2],
          last[3], last[4]);
    add_word_list(t, "text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word);
    add_word_list(t, "text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word);
    t.add_raw("}\n");
    if (!t.ok()) return reply_error_nl(id, "oom");
    t.send();
}

void cmd_dirty_ram_unsupported(int id, const char*) {
    const DirtyRunLatch& u = g_dirty_last_stop;
    char reason[kJsonEscapeCapacity];
    json_escape_string(reason, u.reason);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%" PRIu64 ",\"midblock\":%" PRIu64 ",\"entry\":\"0x%08X\","
                          "\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%" PRIu64 ",\"last_pc\":"
                          "\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}\n",
                          id, g_dirty_ram_aborts, g_dirty_ram_unsupported_midblock, u.entry, u.ra, u.sp, u.insns, u.pc,
                          u.word, reason);
}

// Only the latest record exists, so "total" may be 500 while "available" is 1. The window filters
// that single record: if its target falls outside, "emitted" is 0 even if earlier blocks were
// inside.
void cmd_dirty_block_log(int id, const char* request) {
    const LogWindow w = log_window(request, "target_lo", "target_hi");
    const u64 total = g_dirty_ram_block_log_seq;
    DebugText t(4096);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":"
          "\"0x%08X\",\"entries\":[",
          id, total, total ? 1 : 0, w.lo, w.hi);
    const bool emit = total > 0 && w.holds(g_dirty_ram_block_log.target) && t.size() <= 4194048;
    if (emit) add_block(t, g_dirty_ram_block_log, false);
    t.add("],\"emitted\":%d}\n", emit ? 1 : 0);
    t.send();
}

// Filters on the target of the transfer, not on the pc it came from.
void cmd_dirty_flow_log(int id, const char* request) {
    const LogWindow w = log_window(request, "target_lo", "target_hi");
    const u64 total = g_dirty_ram_flow_log_seq;
    const DirtyFlowLogRecord& r = g_dirty_ram_flow_log;
    DebugText t(4096);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":"
          "\"0x%08X\",\"entries\":[",
          id, total, total ? 1 : 0, w.lo, w.hi);
    const bool emit = total > 0 && w.holds(r.target) && t.size() <= 2096896;
    if (emit)
        t.add("{\"seq\":%" PRIu64 ",\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":"
              "\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
              r.seq, r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
    t.add("],\"emitted\":%d}\n", emit ? 1 : 0);
    t.send();
}

void cmd_dirty_insn_log(int id, const char* request) {
    const LogWindow w = log_window(request, "pc_lo", "pc_hi");
    // Here "changed" refers to s0 alone: a record with equal before_s0 and after_s0 is held back,
    // whatever the instruction did to other registers or memory.
    const int changed_only = json_get_int(request, "changed_only", 0) != 0 ? 1 : 0;
    const u64 total = g_dirty_ram_insn_log_seq;
    const DirtyInsnLogRecord& r = g_dirty_ram_insn_log;
    DebugText t(4096);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%d,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
          "\"changed_only\":%d,\"entries\":[",
          id, total, total ? 1 : 0, w.lo, w.hi, changed_only);
    const bool emit =
        total > 0 && w.holds(r.pc) && (!changed_only || r.before_s0 != r.after_s0) && t.size() <= 16776448;
    if (emit) add_insn(t, r, false);
    t.add("],\"emitted\":%d}\n", emit ? 1 : 0);
    t.send();
}

void cmd_dirty_insn_dump_file(int id, const char* request) { dump_file(id, request, "dirty_insn_log.json", true); }
void cmd_dirty_block_dump_file(int id, const char* request) { dump_file(id, request, "dirty_block_log.json", false); }

// Validates everything before touching s_dw, so a bad request leaves an armed break as it was. The
// range is half-open, hence lo equal to hi is refused as empty; to catch one address, pass hi as
// lo + 1.
void cmd_dirty_break_range(int id, const char* request) {
    u32 lo = 0, hi = 0;
    if (!json_get_hex(request, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!json_get_hex(request, "hi", &hi)) return debug_reply_error(id, "missing hi");
    if (lo >= hi) return debug_reply_error(id, "invalid range");
    s_dw.break_lo = lo;
    s_dw.break_hi = hi;
    s_dw.b_target = s_dw.b_ra = s_dw.b_a0 = s_dw.b_a1 = s_dw.b_a2 = s_dw.b_a3 = s_dw.b_sp = s_dw.b_frame = 0;
    s_dw.break_active = true;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Disarms only. The range, hit count and latched registers stay available to dirty_break_state.
void cmd_dirty_break_clear(int id, const char*) {
    s_dw.break_active = false;
    debug_reply_ok(id);
}

void cmd_dirty_break_state(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%" PRIu64
                          ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":"
                          "\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false}",
                          id, s_dw.break_active ? "true" : "false", s_dw.break_lo, s_dw.break_hi, s_dw.break_hits,
                          s_dw.b_target, s_dw.b_ra, s_dw.b_a0, s_dw.b_a1, s_dw.b_a2, s_dw.b_a3, s_dw.b_sp,
                          s_dw.b_frame);
}

// Starts a fresh watch and discards the earlier hits. A request without pc is refused before
// anything changes, so a running watch survives it. After that the watch is off while its fields
// are rewritten and is armed as the last step.
void cmd_cyc_watch(int id, const char* request) {
    char pc_text[64];
    if (!json_get_str(request, "pc", pc_text, sizeof pc_text)) return debug_reply_error(id, "cyc_watch requires pc");
    s_dw.cyc_armed = false;
    s_dw.anchor_raw = static_cast<u32>(debug_parse_unsigned(pc_text, 16, UINT32_MAX, "pc"));
    s_dw.anchor_phys = s_dw.anchor_raw & kPhysMask;
    char end_text[64];
    s_dw.end_raw = json_get_str(request, "end", end_text, sizeof end_text)
                       ? static_cast<u32>(debug_parse_unsigned(end_text, 16, UINT32_MAX, "end"))
                       : 0;
    s_dw.end_phys = s_dw.end_raw & kPhysMask;
    s_dw.in_region = false;
    s_dw.region_start = 0;
    // The clamp keeps the ring index in bounds and the quota non-zero: n of 0 becomes 1, and 5000
    // becomes 1024.
    s_dw.max_hits = static_cast<u32>(std::clamp(json_get_int(request, "n", 16), 1, static_cast<s32>(kCycWatchRing)));
    s_dw.hits = 0;
    // Resetting the duplicate check lets the first call after arming count even if it repeats the
    // last one seen by the previous watch.
    s_dw.last_phys = static_cast<u32>(kNoneSeen);
    s_dw.last_cycle = kNoneSeen;
    std::memset(s_dw.ring, 0, sizeof s_dw.ring);
    s_dw.cyc_armed = true;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                          id, s_dw.anchor_raw, s_dw.anchor_phys, s_dw.end_raw, s_dw.end_phys, s_dw.end_phys ? 1 : 0,
                          s_dw.max_hits);
}

// Reading does not consume or stop anything, so it can be repeated while the watch is running. The
// reply goes out in pieces: the head, one send per hit, then the closing brackets with the line
// end.
void cmd_cyc_watch_dump(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                          id, s_dw.anchor_raw, s_dw.anchor_phys, s_dw.end_raw, s_dw.end_phys, s_dw.end_phys ? 1 : 0,
                          s_dw.cyc_armed ? 1 : 0, s_dw.max_hits, s_dw.hits);
    for (u32 i = 0; i < s_dw.hits && i < kCycWatchRing; ++i)
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%" PRIu64 "}", i ? "," : "",
                              s_dw.ring[i].hit_index, s_dw.ring[i].pc, s_dw.ring[i].cycles);
    debug_server_send_line("]}");
}

// Unlike running into the quota, this also drops the recorded hits. max_hits and the duplicate
// check keep their old values, which is harmless because cyc_watch sets them again before arming.
void cmd_cyc_watch_clear(int id, const char*) {
    s_dw.cyc_armed = false;
    s_dw.anchor_raw = s_dw.anchor_phys = s_dw.end_raw = s_dw.end_phys = 0;
    s_dw.in_region = false;
    s_dw.region_start = 0;
    s_dw.hits = 0;
    std::memset(s_dw.ring, 0, sizeof s_dw.ring);
    debug_reply_ok(id);
}

// Of max, only zero matters, as there is at most one record to write. The fields follow the file
// order but leave out t2.
void debug_server_freeze_dump_dirty_block_json(SafeText& out, u32 max) {
    const DirtyBlockLogRecord& r = g_dirty_ram_block_log;
    // The record is used only if it is the newest one counted: with the counter at 8 its seq must
    // be 7. Anything else gives an empty array.
    if (max == 0 || g_dirty_ram_block_log_seq == 0 || r.seq + 1 != g_dirty_ram_block_log_seq) {
        out.put("[]");
        return;
    }
    SafePiece p;
    p.s("[{\"seq\":").u(r.seq).s(",\"target\":\"").x8(r.target).s("\",\"ra\":\"").x8(r.ra);
    p.s("\",\"a0\":\"").x8(r.a0).s("\",\"a1\":\"").x8(r.a1).s("\",\"a2\":\"").x8(r.a2);
    p.s("\",\"a3\":\"").x8(r.a3).s("\",\"t0\":\"").x8(r.t0).s("\",\"t1\":\"").x8(r.t1);
    p.s("\",\"sp\":\"").x8(r.sp).s("\",\"frame\":").u(r.frame).s("}]");
    // The record is composed in full and handed over in a single put. If that is refused, "[]"
    // takes its place so that the surrounding JSON still gets a value here.
    if (!out.put(p)) out.put("[]");
}
