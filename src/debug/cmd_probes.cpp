// Debug commands: the register-snapshot rings that tell how the guest reached a state. Per-PC probes, I/O
// port traces, saved registers, thread switches and context saves, exception-return escapes, interrupt
// entries, stack moves between memory areas and the starvation ring. The core fills the interrupt,
// stack-area and thread-context rings in every run, and the I/O recorder the I/O traces while the debug
// server listens; the others have no recorder in this program.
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

constexpr u32 kProbeSlots = 16;
constexpr u32 kProbeSamples = 64;
constexpr u32 kProbeEnvSampleMax = 48;
constexpr u32 kMaxReadRanges = 8;
constexpr u32 kMmioEntries = 262144;

struct MmioRecord {
    u64 seq;
    u32 addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    u8 w;
};

struct ProbeSlot {
    u32 pc;
    u64 count;
    u32 t0_zero, t0_nonzero, last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
};

struct ProbeSample {
    u32 pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};

struct ProbeTraceRecord {
    u64 seq;
    u32 pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame;
    u8 in_exc;
};

struct SregRecord {
    u64 seq;
    u32 tcb, func, ra, sp, s[8], prev_s[4], a[4], stk10, stk14, stk18, stk1c, stk20, stk28, stk40, task_ptr,
        task_state, task_mode, task_submode, frame;
    u8 reason;
};

struct ThreadEventRecord {
    u64 seq;
    u32 kind, current_tcb, target_tcb, current_state, target_state, current_ptr, target_pc, func, store_pc, ra, sp,
        a[4], s[4], sr, epc, saved_a[4], saved_s[4], saved_sp, saved_ra, saved_pc, saved_sr, task_ptr, task_state,
        task_mode, task_submode, istat, imask, frame;
    u8 in_exc;
};

struct RestoreRecord {
    u64 seq;
    u32 kind, jmp, target, cpu_pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, s0, s1, sr, epc, istat,
        imask, frame;
    u8 in_exc;
};

// What starvation_ring_get copies out.
struct StarvationRecord {
    u64 seq, cyc, us;
    u32 func, store_pc;
    u8 kind, in_exc;
};

const u32 kPreset1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                        0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
const u32 kPreset2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                        0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
const u32 kPreset3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                        0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
const u32 kPreset4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                        0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
const u32 kPreset5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                        0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};
struct Preset {
    const u32* pcs;
    u32 count;
};
const Preset kPresets[] = {{kPreset1, 9}, {kPreset2, 8}, {kPreset3, 8}, {kPreset4, 9}, {kPreset5, 8}};

const u32 kYieldFunctions[] = {0x800223E0, 0x800171D4, 0x8005B40C};

struct ProbeState {
    TraceRing<MmioRecord, kMmioEntries> mmio;
    TraceRing<MmioRecord, kMmioEntries> rtrace;
    DebugTraceRange read_ranges[kMaxReadRanges] = {};
    u32 read_range_count = 0;

    ProbeSlot slots[kProbeSlots] = {};
    u32 slot_count = 0;
    bool armed = false;
    ProbeSample samples[kProbeSamples] = {};
    u32 sample_count = 0;
    u32 sample_max = 32;

    TraceRing<ProbeTraceRecord, 65536> probe;
    TraceRing<SregRecord, 262144> sreg;
    u64 sreg_last[160] = {};
    TraceRing<ThreadEventRecord, 65536> thread;
    TraceRing<RestoreRecord, 65536> restore;
};
ProbeState s_pr;


void probe_clear() {
    s_pr.armed = false;
    s_pr.slot_count = 0;
    s_pr.sample_count = 0;
    std::memset(s_pr.slots, 0, sizeof s_pr.slots);
    std::memset(s_pr.samples, 0, sizeof s_pr.samples);
}

void probe_add(u32 pc) {
    pc &= kPhysMask;
    if (pc == 0 || s_pr.slot_count >= kProbeSlots) return;
    for (u32 i = 0; i < s_pr.slot_count; ++i)
        if (s_pr.slots[i].pc == pc) return;
    s_pr.slots[s_pr.slot_count++].pc = pc;
}

void probe_add_preset(u32 number) {
    const Preset& p = kPresets[(number >= 2 && number <= 5 ? number : 1) - 1];
    for (u32 i = 0; i < p.count; ++i) probe_add(p.pcs[i]);
}

// Numbers split at commas, blanks, tabs and line feeds, each with base detection.
void probe_add_list(const char* text) {
    for (const char* p = text; p && *p;) {
        while (*p == ',' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (!*p) break;
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 0);
        if (end == p) {
            while (*p && *p != ',' && *p != ' ' && *p != '\t' && *p != '\n') ++p;
            continue;
        }
        probe_add(static_cast<u32>(v));
        p = end;
    }
}

// Address filter and frame bounds of the I/O trace windows.
void io_trace_dump(int id, const char* request, const TraceRing<MmioRecord, kMmioEntries>& r, const char* missing) {
    if (!r.ready()) return debug_reply_error(id, missing);
    u32 addr = 0;
    const bool by_addr = json_get_hex(request, "addr", &addr);
    const s32 frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
    const s32 raw_count = json_get_int(request, "count", 65536);
    const s32 c = std::clamp(raw_count, 1, static_cast<s32>(kMmioEntries));
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const size_t stop = raw_count >= static_cast<s32>(kMmioEntries) ? 134217472 : static_cast<size_t>(c) * 512;
    const u64 n = r.available();
    const u64 first = r.total < kMmioEntries ? 0 : r.head;
    DebugText t(stop + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, r.total, n);
    s32 out = 0;
    for (u64 i = 0; i < n && out < c && t.size() < stop; ++i) {
        const u64 slot = newest ? (r.head + kMmioEntries - 1 - i) % kMmioEntries : (first + i) % kMmioEntries;
        const MmioRecord& e = r.slots[slot];
        if ((by_addr && e.addr != addr) || (frame_lo >= 0 && e.frame < static_cast<u32>(frame_lo)) ||
            (frame_hi >= 0 && e.frame > static_cast<u32>(frame_hi)))
            continue;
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

MmioRecord io_record(u64 seq, u32 addr, u32 value, u32 width_bits) {
    MmioRecord r{};
    r.seq = seq;
    r.addr = addr;
    r.val = value;
    r.func = g_debug_current_func_addr;
    r.pc = g_debug_last_store_pc;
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
    r.i_stat = i_stat;
    r.i_mask = i_mask;
    r.frame = psx_frame_number();
    r.w = static_cast<u8>(width_bits / 8);
    return r;
}

// Appends count records of one access, seq numbers running on; a ring keeps only its capacity's worth.
void append_io(TraceRing<MmioRecord, kMmioEntries>& ring, u32 addr, u32 value, u32 width_bits, u64 count) {
    const u64 skipped = count > kMmioEntries ? count - kMmioEntries : 0;
    ring.total += skipped;
    ring.head = static_cast<u32>((ring.head + skipped) % kMmioEntries);
    MmioRecord r = io_record(0, addr, value, width_bits);
    for (u64 i = skipped; i < count; ++i) {
        r.seq = ring.total;
        ring.append() = r;
    }
}

bool in_read_ranges(u32 addr) {
    for (u32 i = 0; i < s_pr.read_range_count; ++i)
        if (addr >= s_pr.read_ranges[i].lo && addr < s_pr.read_ranges[i].hi) return true;
    return false;
}

void record_io(u32 addr, u32 value, u32 width_bits, u64 count, bool read) {
    if (!s_pr.mmio.ready()) return;
    append_io(s_pr.mmio, addr, value, width_bits, count);
    if (read && in_read_ranges(addr)) append_io(s_pr.rtrace, addr, value, width_bits, count);
}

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

void add_restore(DebugText& t, const RestoreRecord& e, bool first) {
    t.add("%s{\"seq\":%" PRIu64 ",\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
          "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":"
          "\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":"
          "\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
          "\"frame\":%u,\"in_exc\":%u}",
          first ? "" : ",", e.seq, e.kind, restore_kind_name(e.kind), e.jmp, e.target, e.cpu_pc, e.func, e.store_pc,
          e.byte_seq, e.ra, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.s0, e.s1, e.sr, e.epc, e.istat, e.imask,
          e.frame, e.in_exc);
}

void add_sreg(DebugText& t, const SregRecord& e, bool first) {
    t.add("%s{\"seq\":%" PRIu64 ",\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"",
          first ? "" : ",", e.seq, e.tcb, e.func, e.ra, e.sp);
    for (int i = 0; i < 8; ++i) t.add(",\"s%d\":\"0x%08X\"", i, e.s[i]);
    for (int i = 0; i < 4; ++i) t.add(",\"prev_s%d\":\"0x%08X\"", i, e.prev_s[i]);
    for (int i = 0; i < 4; ++i) t.add(",\"a%d\":\"0x%08X\"", i, e.a[i]);
    t.add(",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\","
          "\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":"
          "\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,\"reason\":%u}",
          e.stk10, e.stk14, e.stk18, e.stk1c, e.stk20, e.stk28, e.stk40, e.task_ptr, e.task_state, e.task_mode,
          e.task_submode, e.frame, e.reason);
}

}  // namespace

void probes_setup() {
    s_pr.mmio.setup();
    s_pr.rtrace.setup();
    s_pr.read_ranges[0] = {0x1F801800, 0x1F801804};
    s_pr.read_ranges[1] = {0x1F801070, 0x1F801078};
    s_pr.read_range_count = 2;
    host_arm(kHostArmedMmioTrace, true);
    s_pr.probe.setup();
    s_pr.sreg.setup();
    s_pr.thread.setup();
    s_pr.restore.setup();
    const char* intro = std::getenv("PSX_KQ_INTRO_PROBE");
    const char* list = std::getenv("PSX_PC_PROBE");
    const bool by_intro = intro && *intro && intro[0] != '0';
    if (!by_intro && !(list && *list)) return;
    probe_clear();
    s_pr.sample_max = kProbeEnvSampleMax;
    if (by_intro) probe_add_preset(static_cast<u32>(std::strtoul(intro, nullptr, 0)));
    if (list) probe_add_list(list);
    if (s_pr.slot_count == 0) return;
    s_pr.armed = true;
    std::fprintf(stderr, "tessaly: pc_probe armed (%d pcs)\n", static_cast<int>(s_pr.slot_count));
}

void debug_server_trace_mmio_read(u32 addr, u32 value, u32 width) { record_io(addr, value, width, 1, true); }
void debug_server_trace_mmio_reads_credited(u32 addr, u32 value, u32 width, u64 count) {
    record_io(addr, value, width, count, true);
}
void debug_server_trace_mmio_write(u32 addr, u32 value, u32 width) { record_io(addr, value, width, 1, false); }

void thread_trace_append_for_testing(u32 kind, u32 current_tcb, u32 target_tcb, u32 frame) {
    if (!s_pr.thread.ready()) return;
    const u64 seq = s_pr.thread.total;
    ThreadEventRecord& r = s_pr.thread.append();
    r = ThreadEventRecord{};
    r.seq = seq;
    r.kind = kind;
    r.current_tcb = current_tcb;
    r.target_tcb = target_tcb;
    r.frame = frame;
}

void cmd_pc_probe_arm(int id, const char* request) {
    probe_clear();
    s_pr.sample_max = static_cast<u32>(std::clamp(json_get_int(request, "n", 32), 1, static_cast<s32>(kProbeSamples)));
    const s32 intro = json_get_int(request, "kq_intro", 0);
    if (intro != 0) probe_add_preset(static_cast<u32>(intro));
    char pcs[512];
    if (json_get_str(request, "pcs", pcs, sizeof pcs)) probe_add_list(pcs);
    if (s_pr.slot_count == 0) return debug_reply_error(id, "pc_probe_arm needs pcs=... and/or kq_intro=1..5");
    s_pr.armed = true;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%u,\"sample_max\":%u,\"kq_intro\":%d}", id,
                          s_pr.slot_count, s_pr.sample_max, intro);
}

void cmd_pc_probe_dump(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,"
                          "\"slots\":[",
                          id, s_pr.armed ? 1 : 0, static_cast<int>(s_pr.slot_count), s_pr.sample_max,
                          s_pr.sample_count);
    for (u32 i = 0; i < s_pr.slot_count; ++i) {
        const ProbeSlot& s = s_pr.slots[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%" PRIu64 ",\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":"
                              "\"0x%08X\",\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\","
                              "\"last_depth\":\"0x%08X\",\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\","
                              "\"last_frame\":%u}",
                              i ? "," : "", s.pc, s.count, s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp, s.last_v0,
                              s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    for (u32 i = 0; i < s_pr.sample_count; ++i) {
        const ProbeSample& s = s_pr.samples[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                              i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    debug_server_send_line("]}");
}

void cmd_pc_probe_clear(int id, const char*) {
    probe_clear();
    debug_reply_ok(id);
}

void cmd_mmio_dump(int id, const char* request) { io_trace_dump(id, request, s_pr.mmio, "mmio trace not initialized"); }

void cmd_mmio_clear(int id, const char*) {
    s_pr.mmio.reset();
    debug_reply_ok(id);
}

void cmd_rtrace_arm(int id, const char* request) {
    if (s_pr.read_range_count >= kMaxReadRanges) return debug_reply_error(id, "max ranges reached");
    u32 lo = 0, hi = 0;
    if (!json_get_hex(request, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!json_get_hex(request, "hi", &hi)) return debug_reply_error(id, "missing hi");
    const u32 slot = s_pr.read_range_count++;
    s_pr.read_ranges[slot] = {lo & kPhysMask, hi & kPhysMask};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_pr.read_ranges[slot].lo, s_pr.read_ranges[slot].hi);
}

void cmd_rtrace_dump(int id, const char* request) { io_trace_dump(id, request, s_pr.rtrace, "rtrace not initialized"); }

void cmd_rtrace_clear(int id, const char*) {
    s_pr.rtrace.reset();
    debug_reply_ok(id);
}

void cmd_rtrace_ranges(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, s_pr.read_range_count);
    for (u32 i = 0; i < s_pr.read_range_count; ++i) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_pr.read_ranges[i].lo,
                              s_pr.read_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void cmd_rtrace_stats(int id, const char*) {
    const u64 total = s_pr.rtrace.total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"capacity\":%u,\"oldest_seq\":%" PRIu64
                          ",\"newest_seq\":%" PRIu64 ",\"ranges\":%u}",
                          id, total, kMmioEntries, total > kMmioEntries ? total - kMmioEntries : 0,
                          total ? total - 1 : 0, s_pr.read_range_count);
}

void cmd_probe_trace(int id, const char* request) {
    const u64 total = s_pr.probe.total;
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 200), 0, 65536));
    u64 n = s_pr.probe.available();
    if (count < n) n = count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id,
                          total, s_pr.probe.available());
    for (u64 seq = total - n; seq < total; ++seq) {
        const ProbeTraceRecord& e = s_pr.probe.at(seq);
        debug_server_send_fmt("%s{\"seq\":%" PRIu64 ",\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                              "\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                              "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
                              "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                              seq + n == total ? "" : ",", e.seq, e.pc, e.func, e.store_pc, e.byte_seq, e.ra, e.sp,
                              e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.istat, e.imask, e.frame, e.in_exc);
    }
    debug_server_send_line("]}\n");
}

void cmd_probe_clear(int id, const char*) {
    s_pr.probe.reset();
    debug_reply_ok(id);
}

void cmd_sreg_trace_dump(int id, const char* request) {
    const s32 count = std::clamp(json_get_int(request, "count", 256), 1, 4096);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const u64 total = s_pr.sreg.total, oldest = s_pr.sreg.oldest();
    u32 tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFF, frame_lo = 0, frame_hi = 0xFFFFFFFF;
    const bool by_tcb = json_get_hex(request, "tcb", &tcb);
    json_get_hex(request, "func_lo", &func_lo);
    json_get_hex(request, "func_hi", &func_hi);
    json_get_based32(request, "frame_lo", &frame_lo);
    json_get_based32(request, "frame_hi", &frame_hi);
    const bool filter = by_tcb || func_lo || frame_lo || func_hi != 0xFFFFFFFF || frame_hi != 0xFFFFFFFF;
    u64 start = static_cast<u64>(count) < total ? total - static_cast<u64>(count) : oldest;
    if (start < oldest) start = oldest;
    u64 seq_lo = 0;
    const bool by_seq = json_get_based(request, "seq_lo", &seq_lo);
    if (by_seq) start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    else if (filter) start = oldest;
    const size_t stop = static_cast<size_t>(count) * 1024 - 768;
    DebugText t(stop + 1024);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"oldest_seq\":%" PRIu64
          ",\"entries\":[",
          id, total, s_pr.sreg.available(), oldest);
    s32 out = 0;
    for (u64 i = 0; start + i < total && out < count && t.size() < stop; ++i) {
        const u64 seq = newest ? total - 1 - i : start + i;
        const SregRecord& e = s_pr.sreg.at(seq);
        if (e.seq != seq) continue;
        if (filter && ((by_tcb && e.tcb != tcb) || e.func < func_lo || e.func >= func_hi || e.frame < frame_lo ||
                       e.frame > frame_hi))
            continue;
        add_sreg(t, e, out++ == 0);
    }
    t.add("],\"emitted\":%d}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_sreg_trace_find(int id, const char* request) {
    const u64 total = s_pr.sreg.total;
    if (total == 0)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
    u32 tcb = 0, frame_lo = 0, frame_hi = 0xFFFFFFFF;
    const bool by_tcb = json_get_hex(request, "tcb", &tcb);
    json_get_based32(request, "frame_lo", &frame_lo);
    json_get_based32(request, "frame_hi", &frame_hi);
    const bool zero = json_get_int(request, "zero", 1) != 0;
    const bool yield_only = json_get_int(request, "yield_only", 1) != 0;
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const s32 window = std::clamp(json_get_int(request, "window", 24), 0, 80);
    const u64 oldest = s_pr.sreg.oldest();
    auto matches = [&](const SregRecord& e) {
        if ((by_tcb && e.tcb != tcb) || e.frame < frame_lo || e.frame > frame_hi) return false;
        if (yield_only && e.func != kYieldFunctions[0] && e.func != kYieldFunctions[1] && e.func != kYieldFunctions[2])
            return false;
        return !zero || (e.s[0] == 0 && e.s[1] == 0);
    };
    bool found = false;
    u64 m = 0;
    for (u64 i = 0; oldest + i < total && !found; ++i) {
        const u64 seq = newest ? total - 1 - i : oldest + i;
        const SregRecord& e = s_pr.sreg.at(seq);
        if (e.seq == seq && matches(e)) {
            found = true;
            m = seq;
        }
    }
    DebugText t(static_cast<size_t>(2 * window + 1) * 640 + 512);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"oldest_seq\":%" PRIu64
          ",\"found\":%s",
          id, total, s_pr.sreg.available(), oldest, found ? "true" : "false");
    if (!found) {
        t.add_raw(",\"entries\":[]}");
        return t.send();
    }
    const u64 w = static_cast<u64>(window);
    const u64 lo = m > oldest + w ? m - w : oldest, hi = m + w + 1 < total ? m + w + 1 : total;
    const size_t stop = static_cast<size_t>(2 * window + 1) * 640 - 128;
    t.add(",\"match_seq\":%" PRIu64 ",\"match_frame\":%u,\"entries\":[", m, s_pr.sreg.at(m).frame);
    int out = 0;
    for (u64 seq = lo; seq < hi && t.size() < stop; ++seq) {
        const SregRecord& e = s_pr.sreg.at(seq);
        if (e.seq != seq || (by_tcb && e.tcb != tcb)) continue;
        t.add("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":"
              "\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"prev_s0\":\"0x%08X\","
              "\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":"
              "\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\","
              "\"reason\":%u}",
              out++ ? "," : "", e.seq, e.frame, e.tcb, e.func, e.ra, e.sp, e.s[0], e.s[1], e.s[2], e.s[3], e.prev_s[0],
              e.prev_s[1], e.stk10, e.stk14, e.stk18, e.stk1c, e.stk20, e.stk40, e.task_state, e.task_mode,
              e.reason);
    }
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_sreg_trace_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"capacity\":%u}", id,
                          s_pr.sreg.total, s_pr.sreg.available(), decltype(s_pr.sreg)::kCapacity);
}

void cmd_sreg_trace_clear(int id, const char*) {
    s_pr.sreg.reset();
    std::memset(s_pr.sreg_last, 0, sizeof s_pr.sreg_last);
    debug_reply_ok(id);
}

void cmd_thread_trace(int id, const char* request) {
    const u64 total = s_pr.thread.total, oldest = s_pr.thread.oldest(), available = s_pr.thread.available();
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 200), 0, 2048));
    const bool newest = json_get_int(request, "newest", 0) != 0;
    u32 frame_lo = 0, frame_hi = 0xFFFFFFFF, kind = 0, cur = 0, tgt = 0, tcb = 0;
    json_get_based32(request, "frame_lo", &frame_lo);
    json_get_based32(request, "frame_hi", &frame_hi);
    const bool by_kind = json_get_based32(request, "kind", &kind);
    const bool by_cur = json_get_based32(request, "current_tcb", &cur);
    const bool by_tgt = json_get_based32(request, "target_tcb", &tgt);
    const bool by_tcb = json_get_based32(request, "tcb", &tcb);
    const bool filter = by_kind || by_cur || by_tgt || by_tcb || frame_lo || frame_hi != 0xFFFFFFFF;
    u64 n = available < count ? available : count;
    u64 start = total - n;
    u64 seq_lo = 0;
    if (json_get_based(request, "seq_lo", &seq_lo)) {
        start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
        if (n > total - start) n = total - start;
    } else if (filter) {
        start = oldest;
    }
    const size_t stop = static_cast<size_t>(n) * 1152 - (n ? 896 : 0);
    DebugText t(static_cast<size_t>(n) * 1152 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, total, available);
    u64 out = 0;
    for (u64 i = 0; start + i < total && out < n && t.size() <= stop; ++i) {
        const u64 seq = newest ? total - 1 - i : start + i;
        const ThreadEventRecord& e = s_pr.thread.at(seq);
        if (e.frame < frame_lo || e.frame > frame_hi || (by_kind && e.kind != kind) ||
            (by_cur && e.current_tcb != cur) || (by_tgt && e.target_tcb != tgt) ||
            (by_tcb && e.current_tcb != tcb && e.target_tcb != tcb))
            continue;
        t.add("%s{\"seq\":%" PRIu64 ",\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
              "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\",\"target_pc\":"
              "\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"",
              out++ ? "," : "", e.seq, e.kind, thread_kind_name(e.kind), e.current_tcb, e.target_tcb, e.current_state,
              e.target_state, e.current_ptr, e.target_pc, e.func, e.store_pc, e.ra, e.sp);
        for (int r = 0; r < 4; ++r) t.add(",\"a%d\":\"0x%08X\"", r, e.a[r]);
        for (int r = 0; r < 4; ++r) t.add(",\"s%d\":\"0x%08X\"", r, e.s[r]);
        t.add(",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"", e.sr, e.epc);
        for (int r = 0; r < 4; ++r) t.add(",\"saved_a%d\":\"0x%08X\"", r, e.saved_a[r]);
        for (int r = 0; r < 4; ++r) t.add(",\"saved_s%d\":\"0x%08X\"", r, e.saved_s[r]);
        t.add(",\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\",\"saved_pc\":\"0x%08X\",\"saved_sr\":\"0x%08X\","
              "\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\","
              "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
              e.saved_sp, e.saved_ra, e.saved_pc, e.saved_sr, e.task_ptr, e.task_state, e.task_mode, e.task_submode,
              e.istat, e.imask, e.frame, e.in_exc);
    }
    t.add("],\"emitted\":%" PRIu64 ",\"oldest_seq\":%" PRIu64 "}", out, oldest);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_thread_trace_clear(int id, const char*) {
    s_pr.thread.reset();
    debug_reply_ok(id);
}

void cmd_thread_ctx_ring(int id, const char* request) {
    u64 total = 0;
    const ThreadCtxRingEntry* ring = psx_thread_ctx_ring(&total);
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 64), 0, 256));
    const u64 available = total < kThreadCtxRingEntries ? total : kThreadCtxRingEntries;
    const u64 n = available < count ? available : count;
    DebugText t(n * 240 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, total, available);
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

void cmd_restore_trace(int id, const char* request) {
    const u64 total = s_pr.restore.total;
    const u64 count = static_cast<u64>(std::clamp(json_get_int(request, "count", 200), 0, 65536));
    u64 n = s_pr.restore.available();
    if (count < n) n = count;
    const size_t stop = static_cast<size_t>(n) * 512 - (n ? 256 : 0);
    DebugText t(static_cast<size_t>(n) * 512 + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, total,
          s_pr.restore.available());
    for (u64 seq = total - n; seq < total && t.size() <= stop; ++seq)
        add_restore(t, s_pr.restore.at(seq), seq + n == total);
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_restore_trace_window(int id, const char* request) {
    constexpr size_t kStop = 4193792;
    const s32 byte_seq = json_get_int(request, "byte_seq", -1);
    if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
    s32 before = json_get_int(request, "before", 8);
    const s32 after = json_get_int(request, "after", 16);
    if (before < 0) before = 0;
    const u64 lo = before >= byte_seq ? 0 : static_cast<u64>(byte_seq - before);
    const u64 hi = after < 0 ? static_cast<u64>(byte_seq) : static_cast<u64>(byte_seq) + static_cast<u64>(after);
    const u64 total = s_pr.restore.total;
    DebugText t(65536);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"byte_seq\":%d,\"entries\":[", id,
          total, s_pr.restore.available(), byte_seq);
    int out = 0;
    for (u64 seq = s_pr.restore.oldest(); seq < total; ++seq) {
        const RestoreRecord& e = s_pr.restore.at(seq);
        if (e.byte_seq < lo || e.byte_seq > hi) continue;
        if (t.size() > kStop) break;
        add_restore(t, e, out++ == 0);
    }
    t.add("],\"emitted\":%d}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_restore_trace_clear(int id, const char*) {
    s_pr.restore.reset();
    debug_reply_ok(id);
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
        if ((frame_lo >= 0 && e.frame < static_cast<u32>(frame_lo)) ||
            (frame_hi >= 0 && e.frame > static_cast<u32>(frame_hi)))
            continue;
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
        t.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
              "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
              seq + n == total ? "" : ",", e.seq, e.cycle, e.frame, e.prev_sp, e.new_sp, e.target, e.ra, e.word_108);
    }
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_starv_ring(int id, const char* request) {
    const u64 total = starvation_ring_total();
    if (total == 0) return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}", id);
    const s32 count = std::clamp(json_get_int(request, "count", 128), 1, 2048);
    const s32 kind = json_get_int(request, "kind", -1);
    std::vector<u64> picked;
    for (u64 seq = total; seq-- > 0 && static_cast<s32>(picked.size()) < count;) {
        StarvationRecord r{};
        if (!starvation_ring_get(seq, &r)) break;
        if (kind < 0 || r.kind == static_cast<u8>(kind % 256)) picked.push_back(seq);
    }
    const size_t room = (picked.size() + 2) * 160;
    DebugText t(room);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"returned\":%zu,\"entries\":[", id, total, picked.size());
    bool first = true;
    for (size_t i = picked.size(); i-- > 0 && t.size() + 192 <= room;) {
        StarvationRecord r{};
        starvation_ring_get(picked[i], &r);
        t.add("%s{\"seq\":%" PRIu64 ",\"kind\":%u,\"cyc\":%" PRIu64 ",\"us\":%" PRIu64 ",\"func\":\"0x%08X\","
              "\"store_pc\":\"0x%08X\",\"in_exc\":%u}",
              first ? "" : ",", r.seq, r.kind, r.cyc, r.us, r.func, r.store_pc, r.in_exc);
        first = false;
    }
    t.add_raw("]}");
    t.send();
}

void debug_server_freeze_dump_thread_trace_json(SafeText& out, u32 max) {
    const auto& r = s_pr.thread;
    out.put("[");
    if (r.ready()) {
        const u64 n = r.available() < max ? r.available() : max;
        for (u64 seq = r.total - n; seq < r.total; ++seq) {
            const ThreadEventRecord& e = r.at(seq);
            SafePiece p;
            p.s(seq + n == r.total ? "{" : ",{").s("\"seq\":").u(e.seq).s(",\"kind\":").u(e.kind);
            p.s(",\"name\":\"").s(thread_kind_name(e.kind)).s("\",\"current_tcb\":\"").x8(e.current_tcb);
            p.s("\",\"target_tcb\":\"").x8(e.target_tcb).s("\",\"current_state\":\"").x8(e.current_state);
            p.s("\",\"target_state\":\"").x8(e.target_state).s("\",\"target_pc\":\"").x8(e.target_pc);
            p.s("\",\"func\":\"").x8(e.func).s("\",\"store_pc\":\"").x8(e.store_pc);
            p.s("\",\"ra\":\"").x8(e.ra).s("\",\"sp\":\"").x8(e.sp).s("\",\"a0\":\"").x8(e.a[0]);
            p.s("\",\"a1\":\"").x8(e.a[1]).s("\",\"sr\":\"").x8(e.sr).s("\",\"epc\":\"").x8(e.epc);
            p.s("\",\"istat\":\"").x8(e.istat).s("\",\"imask\":\"").x8(e.imask);
            p.s("\",\"frame\":").u(e.frame).s(",\"in_exc\":").u(e.in_exc).c('}');
            if (!out.put(p)) break;
        }
    }
    out.put("]");
}

void debug_server_freeze_dump_restore_trace_json(SafeText& out, u32 max) {
    const auto& r = s_pr.restore;
    out.put("[");
    if (r.ready()) {
        const u64 n = r.available() < max ? r.available() : max;
        for (u64 seq = r.total - n; seq < r.total; ++seq) {
            const RestoreRecord& e = r.at(seq);
            SafePiece p;
            p.s(seq + n == r.total ? "{" : ",{").s("\"seq\":").u(e.seq).s(",\"kind\":").u(e.kind);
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
