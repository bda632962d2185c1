// Debug commands: the register-snapshot rings that tell how the guest reached a state. I/O port traces,
// which the I/O recorder fills while the debug server listens, and the core's rings of context saves and
// restores, interrupt entries and stack moves between memory areas, filled in every run. Per-PC probes,
// saved registers, thread events, exception-return escapes and the starvation ring are not recorded by this
// build: their commands say so.
#include <cctype>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/interrupts.h"
#include "core/fntrace.h"
#include "core/dispatch.h"
#include "core/scheduler.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/diag_trace.h"
#include "debug/freeze_exporters.h"
#include "debug/probes.h"
#include "debug/trace_ring.h"

namespace {

// probes_setup takes two of these slots, which leaves six for cmd_rtrace_arm.
constexpr u32 kMaxReadRanges = 8;
constexpr u32 kMmioEntries = 262144;

// One I/O access with the processor state around it. The field w is the width in bytes, although
// the trace functions receive it in bits.
struct MmioRecord {
    u64 seq;
    u32 addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    u8 w;
};

// A thread event; kind is a number that thread_kind_name turns into text. The freeze export writes
// only part of the fields: the s registers, the saved_ and task_ groups, current_ptr and the last
// two arguments are left out.
struct ThreadEventRecord {
    u64 seq;
    u32 kind, current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc, ra, sp,
        a[4], s[4], sr, epc, saved_a[4], saved_s[4], saved_sp, saved_ra, saved_pc, saved_sr, task_ptr, task_state,
        task_mode, task_submode, istat, imask, frame;
    u8 in_exc;
};

// Kinds here have their own numbering, read through restore_kind_name: 1 means something else than
// in ThreadEventRecord. The freeze export leaves out v0, v1, the argument registers, s0 and s1.
struct RestoreRecord {
    u64 seq;
    u32 kind, jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc, istat,
        imask, frame;
    u8 in_exc;
};

struct ProbeState {
    TraceRing<MmioRecord, kMmioEntries> mmio;
    // Holds copies of the reads that fall in read_ranges. As it has its own capacity, a watched
    // read can still be found here after other traffic has pushed it out of mmio.
    TraceRing<MmioRecord, kMmioEntries> rtrace;
    // Half-open ranges, lo included and hi excluded. Only the first read_range_count slots are in
    // use.
    DebugTraceRange read_ranges[kMaxReadRanges] = {};
    u32 read_range_count = 0;

    TraceRing<ThreadEventRecord, 65536> thread;
    TraceRing<RestoreRecord, 65536> restore;
};
ProbeState s_pr;


// Address filter and frame bounds of the I/O trace windows.
void io_trace_dump(int id, const char* request, const TraceRing<MmioRecord, kMmioEntries>& r, const char* missing) {
    if (!r.ready()) return debug_reply_error(id, missing);
    u32 addr = 0;
    // The address must match the recorded one exactly. Unlike the bounds in cmd_rtrace_arm, it
    // isn't masked, so it has to be given in the form the dump prints.
    const bool by_addr = json_get_hex(request, "addr", &addr);
    const s32 frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
    const s32 raw_count = json_get_int(request, "count", 65536);
    const s32 c = std::clamp(raw_count, 1, static_cast<s32>(kMmioEntries));
    const bool newest = json_get_int(request, "newest", 0) != 0;
    // The raw count is tested because c is already clamped. A full dump at 512 bytes per entry
    // would be 262144 * 512 = 134217728 bytes; the constant is 256 less, so that the text
    // allocated below comes to exactly that size.
    const size_t stop = raw_count >= static_cast<s32>(kMmioEntries) ? 134217472 : static_cast<size_t>(c) * 512;
    const u64 n = r.available();
    // Until the ring has filled, the oldest record is in slot 0. After that it is in the slot at
    // head, the next one to be overwritten.
    const u64 first = r.total < kMmioEntries ? 0 : r.head;
    DebugText t(stop + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, r.total, n);
    s32 out = 0;
    // Only matching entries count towards c, so a filtered dump searches the whole ring and not
    // just its last c records.
    for (u64 i = 0; i < n && out < c && t.size() < stop; ++i) {
        // Adding the capacity before subtracting keeps the unsigned value from wrapping. With head
        // 5 the newest-first walk takes slots 4, 3, 2, 1, 0 and then 262143.
        const u64 slot = newest ? (r.head + kMmioEntries - 1 - i) % kMmioEntries : (first + i) % kMmioEntries;
        const MmioRecord& e = r.slots[slot];
        if ((by_addr && e.addr != addr) || (frame_lo >= 0 && e.frame < static_cast<u32>(frame_lo)) ||
            (frame_hi >= 0 && e.frame > static_cast<u32>(frame_hi)))
            continue;
        // The comma test uses the old value of out, which is 0 for the first entry written, so
        // skipped entries never leave a stray comma.
        t.add("%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
              "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":"
              "\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":"
              "\"0x%08X\",\"frame\":%u,\"w\":%u}",
              out++ ? "," : "", e.seq, e.addr, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1, e.a2, e.a3, e.sr,
              e.epc, e.i_stat, e.i_mask, e.frame, e.w);
    }
    t.add("],\"emitted\":%d}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

// Takes the snapshot at the moment of the call. The fields func and pc come from the debug
// tracking globals, while cpu_pc comes from the CPU state, so the two addresses can differ.
MmioRecord io_record(u64 seq, u32 addr, u32 value, u32 width_bits) {
    MmioRecord r{};
    r.seq = seq;
    r.addr = addr;
    r.val = value;
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
    // Without a CPU pointer the register fields stay 0 from the initialisation. The indexes follow
    // the MIPS convention: 31 is ra, 29 is sp and 4 to 7 are a0 to a3.
    if (const CPUState* c = debug_cpu_ptr) {
        r.cpu_pc = c->pc;
        r.ra = c->gpr[31];
        r.sp = c->gpr[29];
        r.a0 = c->gpr[4];
        r.a1 = c->gpr[5];
        r.a2 = c->gpr[6];
        r.a3 = c->gpr[7];
        r.sr = c->cop0[kCop0Sr];
        r.epc = c->cop0[kCop0Epc];
    }
    // Read outside the CPU test, so the interrupt state and the frame are recorded even without a
    // CPU pointer.
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    r.frame = psx_frame_number();
    r.w = static_cast<u8>(width_bits / 8);
    return r;
}

// Appends count records of one access, seq numbers running on; a ring keeps only its capacity's worth.
void append_io(TraceRing<MmioRecord, kMmioEntries>& ring, u32 addr, u32 value, u32 width_bits, u64 count) {
    // Records that would be overwritten within this same call are counted but not written. For a
    // count of 300000 the total and head move on by 37856 first, then 262144 records fill every
    // slot, and the numbering ends as if all had been stored.
    const u64 skipped = count > kMmioEntries ? count - kMmioEntries : 0;
    ring.total += skipped;
    ring.head = static_cast<u32>((ring.head + skipped) % kMmioEntries);
    // One snapshot serves the whole batch, so its records differ only in their sequence number.
    MmioRecord r = io_record(0, addr, value, width_bits);
    for (u64 i = skipped; i < count; ++i) {
        // The number is taken before append() is called, so numbering starts at 0 and the newest
        // record has total - 1, which cmd_rtrace_stats relies on.
        r.seq = ring.total;
        ring.append() = r;
    }
}

// The stored bounds are physical addresses, so addr must be one too. For the first default range
// 0x1F801803 matches and 0x1F801804 doesn't; a range whose hi isn't above lo matches nothing.
bool in_read_ranges(u32 addr) {
    for (u32 i = 0; i < s_pr.read_range_count; ++i)
        if (addr >= s_pr.read_ranges[i].lo && addr < s_pr.read_ranges[i].hi) return true;
    return false;
}

// Every access goes to the mmio ring, and a read in a watched range also goes to rtrace. Each ring
// numbers its own records, so the same read usually has different sequence numbers in the two
// dumps.
void record_io(u32 addr, u32 value, u32 width_bits, u64 count, bool read) {
    if (!s_pr.mmio.ready()) return;
    append_io(s_pr.mmio, addr, value, width_bits, count);
    if (read && in_read_ranges(addr)) append_io(s_pr.rtrace, addr, value, width_bits, count);
}

// The numbering has gaps, for example between 13 and 20, which is why this is a switch and not a
// table. An unlisted kind is reported as "unknown".
const char* thread_kind_name(u32 kind) {
    switch (kind) {
        case 1: return "save";
        case 2: return "restore";
        case 3: return "change_enter";
        case 4: return "invalid";
        case 5: return "same";
        case 6: return "inactive_current";
        case 7: return "target_missing";
        case 8: return "switch_to";
        case 9: return "switch_back";
        case 10: return "fiber_entry";
        case 11: return "fiber_done";
        case 12: return "fiber_return_restore";
        case 13: return "fiber_dispatch_exit";
        case 20: return "syscall3_enter";
        case 24: return "syscall3_enter_in_exc";
        case 26: return "fiber_dispatch_exit_in_exc";
        case 30: return "inexc_switch_escape";
        case 31: return "inexc_switch_defer";
        case 32: return "deferred_switch_escape";
        case 33: return "deferred_switch_stale";
        default: return "unknown";
    }
}

const char* restore_kind_name(u32 kind) {
    switch (kind) {
        case 1: return "restore_escape";
        case 2: return "rfe_escape";
        case 3: return "restore_resume";
        case 4: return "rfe_resume";
        default: return "unknown";
    }
}

}  // namespace

// Must run before anything is recorded, since record_io drops accesses while the mmio ring isn't
// ready. Running it again puts the range count back to 2, which discards the ranges armed by
// command.
void probes_setup() {
    s_pr.mmio.setup();
    s_pr.rtrace.setup();
    s_pr.read_ranges[0] = {0x1F801800, 0x1F801804};
    s_pr.read_ranges[1] = {0x1F801070, 0x1F801078};
    s_pr.read_range_count = 2;
    // Armed after both I/O rings and the default ranges are in place, so the first traced read
    // already finds its range table complete.
    host_arm(kHostArmedMmioTrace, true);
    s_pr.thread.setup();
    s_pr.restore.setup();
}

void debug_server_trace_mmio_read(u32 addr, u32 value, u32 width) { record_io(addr, value, width, 1, true); }
// Takes a run of identical reads in one call and stores it as count separate records, so the
// totals agree with the number of reads.
void debug_server_trace_mmio_reads_credited(u32 addr, u32 value, u32 width, u64 count) {
    record_io(addr, value, width, count, true);
}
// Passes false for read, so a write never reaches rtrace, even at a watched address.
void debug_server_trace_mmio_write(u32 addr, u32 value, u32 width) { record_io(addr, value, width, 1, false); }

void cmd_mmio_dump(int id, const char* request) { io_trace_dump(id, request, s_pr.mmio, "mmio trace not initialized"); }

void cmd_mmio_clear(int id, const char*) {
    s_pr.mmio.reset();
    debug_reply_ok(id);
}

// Adds a range to the watched ones. It applies to later reads only; nothing already in the mmio
// ring is copied over. No command here removes a range again.
void cmd_rtrace_arm(int id, const char* request) {
    if (s_pr.read_range_count >= kMaxReadRanges) return debug_reply_error(id, "max ranges reached");
    u32 lo = 0, hi = 0;
    if (!json_get_hex(request, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!json_get_hex(request, "hi", &hi)) return debug_reply_error(id, "missing hi");
    // The slot is claimed only after both bounds have been parsed, so a faulty request doesn't use
    // one up.
    const u32 slot = s_pr.read_range_count++;
    s_pr.read_ranges[slot] = {lo & kPhysMask, hi & kPhysMask};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_pr.read_ranges[slot].lo, s_pr.read_ranges[slot].hi);
}

void cmd_rtrace_dump(int id, const char* request) { io_trace_dump(id, request, s_pr.rtrace, "rtrace not initialized"); }

// Empties the records only. The watched ranges stay armed and go on filling the ring.
void cmd_rtrace_clear(int id, const char*) {
    s_pr.rtrace.reset();
    debug_reply_ok(id);
}

// The reply goes out in several pieces, so nothing else may be sent on the connection until the
// closing brackets are out.
void cmd_rtrace_ranges(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, s_pr.read_range_count);
    for (u32 i = 0; i < s_pr.read_range_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_pr.read_ranges[i].lo,
                              s_pr.read_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

// With a total of 300000 the oldest kept record is 37856 and the newest 299999. An empty ring
// reports 0 for both, the same as a ring with one record, so total has to be read first.
void cmd_rtrace_stats(int id, const char*) {
    const u64 total = s_pr.rtrace.total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"capacity\":%u,\"oldest_seq\":%" PRIu64
                          ",\"newest_seq\":%" PRIu64 ",\"ranges\":%u}",
                          id, total, kMmioEntries, total > kMmioEntries ? total - kMmioEntries : 0,
                          total ? total - 1 : 0, s_pr.read_range_count);
}

void cmd_thread_ctx_ring(int id, const char* request) {
    u64 total = 0;
    const ThreadCtxRingEntry* ring = psx_thread_ctx_ring(&total);
    // Here a count of 0 is allowed: it returns the totals with an empty list.
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 64), 0, 256));
    const u64 available = total < kThreadCtxRingEntries ? total : kThreadCtxRingEntries;
    const u64 n = available < count ? available : count;
    // An entry stays below 240 characters even with its largest values, so all n of them fit and
    // the loop needs no size test.
    DebugText t(n * 240 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, total, available);
    // The subtraction can't wrap, because n is at most the available count, which is at most
    // total.
    for (u64 seq = total - n; seq < total; ++seq) {
        const ThreadCtxRingEntry& e = ring[seq % kThreadCtxRingEntries];
        t.add("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
              "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
              seq + n == total ? "" : ",", e.seq, e.frame, e.op == 0 ? "save" : "restore", e.tcb, e.resume_pc, e.sp,
              e.ra, e.sr, e.epc);
    }
    t.add_raw("]}\n");
    t.send();
}

void cmd_irqctx_ring(int id, const char* request) {
    u64 total = 0;
    const IrqCtxEntry* ring = psx_irqctx_ring(&total);
    const s32 frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 128), 1, 4096));
    u64 n = total < kIrqCtxRingEntries ? total : kIrqCtxRingEntries;
    if (count < n) n = count;
    const size_t stop = static_cast<size_t>(n) * 410;
    DebugText t(stop + 512);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    int out = 0;
    for (u64 seq = total - n; seq < total && t.size() < stop; ++seq) {
        const IrqCtxEntry& e = ring[seq % kIrqCtxRingEntries];
        // The frame bounds work within the last n entries only. To find an older frame the request
        // must also raise count, unlike in io_trace_dump, which searches its whole ring.
        if ((frame_lo >= 0 && e.frame < static_cast<u32>(frame_lo)) ||
            (frame_hi >= 0 && e.frame > static_cast<u32>(frame_hi)))
            continue;
        // Several JSON keys differ from the fields they print: take_pc is resume_candidate,
        // real_epc is epc, exit_pc is pc_after, redirects is restore_escapes and d44 is
        // word_79d44. The arguments must stay in the order of the keys.
        t.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\","
              "\"cdrom_active\":%u,\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
              "\"take_pc\":\"0x%08X\",\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,"
              "\"same_thread\":%u,\"restored\":%u,\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":"
              "\"0x%08X\",\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,"
              "\"entry_sp\":\"0x%08X\",\"pump_site\":%u}",
              out++ ? "," : "", e.seq, e.cycle, e.frame, e.vblank_pending, e.word_79d44, e.cd_dma,
              static_cast<s32>(e.dma_depth), e.sr, e.istat, e.imask, e.resume_candidate, e.epc, e.pc_after, e.reason,
              e.same_thread, e.restored, e.v0_after, e.v0_saved, e.v1_after, e.v1_saved, e.ra_after, e.ra_saved,
              e.restore_escapes, e.sp_entry, e.pump_site);
    }
    t.add("],\"emitted\":%d}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_sp_ring(int id, const char* request) {
    const u64 total = g_spdom_seq;
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 64), 1, 512));
    u64 n = total < kSpDomainEntries ? total : kSpDomainEntries;
    if (count < n) n = count;
    const size_t stop = static_cast<size_t>(n) * 200;
    DebugText t(stop + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    for (u64 seq = total - n; seq < total && t.size() < stop; ++seq) {
        const SpDomainRecord& e = g_spdom_ring[seq % kSpDomainEntries];
        // The comma test on seq works because this loop skips no entry: seq + n equals total only
        // for the first. If a filter is added, it needs a counter as in cmd_irqctx_ring.
        t.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
              "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
              seq + n == total ? "" : ",", e.seq, e.cycle, e.frame, e.prev_sp, e.new_sp, e.target, e.ra, e.word_108);
    }
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void debug_server_freeze_dump_thread_trace_json(SafeText& out, u32 max) {
    const auto& r = s_pr.thread;
    out.put("[");
    // Before setup the result is an empty array, so the surrounding text still gets a value.
    if (r.ready()) {
        const u64 n = r.available() < max ? r.available() : max;
        for (u64 seq = r.total - n; seq < r.total; ++seq) {
            const ThreadEventRecord& e = r.at(seq);
            SafePiece p;
            // The separating comma is part of the record's own piece, so the two are added
            // together.
            p.s(seq + n == r.total ? "{" : ",{").s("\"seq\":").u(e.seq).s(",\"kind\":").u(e.kind);
            p.s(",\"name\":\"").s(thread_kind_name(e.kind)).s("\",\"current_tcb\":\"").x8(e.current_tcb);
            p.s("\",\"target_tcb\":\"").x8(e.target_tcb).s("\",\"current_state\":\"").x8(e.current_state);
            p.s("\",\"target_state\":\"").x8(e.target_state).s("\",\"target_pc\":\"").x8(e.target_pc);
            p.s("\",\"func\":\"").x8(e.func).s("\",\"store_pc\":\"").x8(e.store_pc);
            p.s("\",\"ra\":\"").x8(e.ra).s("\",\"sp\":\"").x8(e.sp).s("\",\"a0\":\"").x8(e.a[0]);
            p.s("\",\"a1\":\"").x8(e.a[1]).s("\",\"sr\":\"").x8(e.sr).s("\",\"epc\":\"").x8(e.epc);
            p.s("\",\"istat\":\"").x8(e.istat).s("\",\"imask\":\"").x8(e.imask);
            p.s("\",\"frame\":").u(e.frame).s(",\"in_exc\":").u(e.in_exc).c('}');
            // The first piece the output refuses ends the list. As the walk runs from old to new,
            // the newest records are the ones lost then.
            if (!out.put(p)) break;
        }
    }
    out.put("]");
}

void debug_server_freeze_dump_restore_trace_json(SafeText& out, u32 max) {
    const auto& r = s_pr.restore;
    out.put("[");
    if (r.ready()) {
        // The caller's max limits the list to the newest records; a larger max gives all that the
        // ring holds.
        const u64 n = r.available() < max ? r.available() : max;
        for (u64 seq = r.total - n; seq < r.total; ++seq) {
            const RestoreRecord& e = r.at(seq);
            SafePiece p;
            p.s(seq + n == r.total ? "{" : ",{").s("\"seq\":").u(e.seq).s(",\"kind\":").u(e.kind);
            // jmp and byte_seq are written as decimal numbers, while addresses and register values
            // are hex strings.
            p.s(",\"name\":\"").s(restore_kind_name(e.kind)).s("\",\"jmp\":").u(e.jmp);
            p.s(",\"target\":\"").x8(e.target).s("\",\"cpu_pc\":\"").x8(e.cpu_pc);
            p.s("\",\"func\":\"").x8(e.func).s("\",\"store_pc\":\"").x8(e.store_pc);
            p.s("\",\"byte_seq\":").u(e.byte_seq).s(",\"ra\":\"").x8(e.ra).s("\",\"sp\":\"").x8(e.sp);
            p.s("\",\"sr\":\"").x8(e.sr).s("\",\"epc\":\"").x8(e.epc).s("\",\"istat\":\"").x8(e.istat);
            p.s("\",\"imask\":\"").x8(e.imask).s("\",\"frame\":").u(e.frame).s(",\"in_exc\":").u(e.in_exc);
            p.c('}');
            if (!out.put(p)) break;
        }
    }
    out.put("]");
}
