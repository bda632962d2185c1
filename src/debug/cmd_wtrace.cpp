// Debug commands: who wrote a guest memory location. Byte watchpoints, four traces of guest RAM stores (a
// ranged trace with register snapshots, a boot trace with a per-address summary, every store, and stores
// inside transition ranges), the call-focus ring and the core's ring of stores to one fixed RAM word.
// The store recorder fills the watchpoints, the ranged trace and the trace of every store while the debug
// server listens.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/host_hooks.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/freeze_exporters.h"
#include "debug/trace_ring.h"
#include "debug/wtrace.h"

namespace {

constexpr u32 kWatchSlots = 8;
constexpr u32 kMaxRanges = 64;

// A watched byte and what the store recorder saw written to it: the changes of its value (each store that
// changed it), the byte before the first and after the last change, and the store and frame of the last.
struct Watchpoint {
    u32 addr;
    u8 last;
    u32 active;
    u8 armed_value;
    u64 changes;
    u32 last_pc, last_frame;
};

// The ranged and boot traces share one record.
struct WtraceRecord {
    u64 seq;
    u32 addr, old_value, new_value, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5,
        frame;
    u8 w;
    s8 dma_ch;
};

struct WtraceAllRecord {
    u64 seq;
    u32 addr, new_value, pc, ra, frame;
    u8 w;
};

struct WtraceTransRecord {
    u64 seq;
    u32 addr, old_value, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    u8 w;
};

struct CallFocusRecord {
    u64 seq;
    u32 func, ra, pc, frame, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, stk10, stk14, stk18, stk20, stk40,
        obj, obj10, obj14, obj18, obj30, obj30_0, obj30_1, obj34, obj35, obj36, obj37, obj38, obj3c, obj40, obj44,
        obj45, obj46, obj49, obj4a, obj50, obje0, obje3, obje4, obje5, obje6, obje8, obje9, objea;
};

constexpr DebugTraceRange kDefaultRanges[] = {
    {0x00079EB0, 0x00079EC0}, {0x00079DF0, 0x00079E04}, {0x0000E044, 0x0000E054}, {0x00066940, 0x00066954},
    {0x001B6810, 0x001B6830}, {0x00007514, 0x00007518}, {0x00007528, 0x00007530}, {0x0000755A, 0x0000755C},
    {0x00007520, 0x00007524}, {0x000074A4, 0x000074A8}, {0x000075C0, 0x000075C8}, {0x000074B8, 0x000074C0},
    {0x000072F0, 0x000072F4}, {0x0000B9D0, 0x0000B9F0}, {0x00066BC0, 0x00066BD0}, {0x00097420, 0x00097430},
    {0x000B4E2C, 0x000B4E40}, {0x000B4E50, 0x000B4E68}, {0x000B4ECC, 0x000B4ED4}, {0x000E3880, 0x000E3888},
    {0x0013AF50, 0x0013AF60}, {0x00007260, 0x00007270},
};

struct WtraceState {
    Watchpoint watch[kWatchSlots] = {};
    DebugTraceRange ranges[kMaxRanges] = {};
    u32 range_count = 0;
    TraceRing<WtraceRecord, 262144> ranged;
    // The boot trace fills from slot 0 and stops when full; its total counts every store seen.
    TraceRing<WtraceRecord, 262144> boot;
    u32 boot_count = 0;
    u32 boot_range_count = 0;
    TraceRing<WtraceAllRecord, 4194304> all;
    TraceRing<WtraceTransRecord, 1048576> trans;
    u32 trans_range_count = 0;
    TraceRing<CallFocusRecord, 1048576> focus;
};
WtraceState s_wt;

// Address bounds of a dump: given keys are masked to physical addresses.
struct AddrWindow {
    u32 lo = 0, hi = 0xFFFFFFFF;
    bool holds(u32 a) const { return a >= lo && a < hi; }
};
AddrWindow addr_window(const char* request) {
    AddrWindow w;
    if (json_get_hex(request, "addr_lo", &w.lo)) w.lo &= kPhysMask;
    if (json_get_hex(request, "addr_hi", &w.hi)) w.hi &= kPhysMask;
    return w;
}


u64 oldest_seq(u64 total, u64 capacity) { return total > capacity ? total - capacity : 0; }
u64 newest_seq(u64 total) { return total ? total - 1 : 0; }

template <typename Ring>
void stats_reply(int id, const Ring& r, const char* extra_key, u32 extra) {
    DebugText t(256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"capacity\":%u,\"oldest_seq\":%" PRIu64
          ",\"newest_seq\":%" PRIu64,
          id, r.total, Ring::kCapacity, oldest_seq(r.total, Ring::kCapacity), newest_seq(r.total));
    if (extra_key) t.add(",\"%s\":%u", extra_key, extra);
    t.add_raw("}");
    t.send();
}

// The visit order of wtrace_dump and wtrace_all_dump: oldest first, or newest first.
template <typename Ring>
u64 window_slot(const Ring& r, u64 i, bool newest) {
    const u64 c = Ring::kCapacity;
    if (newest) return (r.head + c - 1 - i % c) % c;
    const u64 first = r.total < c ? 0 : r.head;
    return (first + i) % c;
}

void add_ranged_entry(DebugText& t, const WtraceRecord& e, bool first) {
    t.add("%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":"
          "\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
          "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\","
          "\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
          first ? "" : ",", e.seq, e.addr, e.old_value, e.new_value, e.ra, e.func, e.pc, e.cpu_pc, e.sp, e.v0, e.v1,
          e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.s0, e.s1, e.s2, e.s3, e.s4, e.s5, e.frame, e.w, e.dma_ch);
}

void add_boot_entry(DebugText& t, const WtraceRecord& e, bool first) {
    t.add("%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":"
          "\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
          "\"frame\":%u,\"w\":%u}",
          first ? "" : ",", e.seq, e.addr, e.old_value, e.new_value, e.ra, e.func, e.pc, e.cpu_pc, e.sp, e.v0, e.v1,
          e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, e.w);
}

// One address of the boot summary.
struct BootSummary {
    u32 addr;
    u64 writes, first_seq, last_seq;
    u32 first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame, last_frame;
    u32 first_w, last_w;
    u64 nonzero_writes;
    u32 min_new, max_new, or_new;
    bool has_ff, has_ffff;
    u64 first_nonzero_seq;
    u32 first_nonzero_new, first_nonzero_pc, first_nonzero_frame;
    u32 transitions[8];
    u32 transition_list;
    u64 transition_count;
};

void fold_boot_entry(BootSummary& s, const WtraceRecord& e, bool is_new) {
    if (is_new) {
        s = BootSummary{};
        s.addr = e.addr;
        s.first_seq = e.seq;
        s.first_new = e.new_value;
        s.first_pc = e.pc;
        s.first_ra = e.ra;
        s.first_func = e.func;
        s.first_frame = e.frame;
        s.first_w = e.w;
        s.min_new = s.max_new = e.new_value;
        s.transitions[0] = e.new_value;
        s.transition_list = 1;
        s.transition_count = 1;
    } else {
        if (e.new_value != s.last_new) {
            if (s.transition_list < 8) s.transitions[s.transition_list++] = e.new_value;
            ++s.transition_count;
        }
        if (e.new_value < s.min_new) s.min_new = e.new_value;
        if (e.new_value > s.max_new) s.max_new = e.new_value;
    }
    ++s.writes;
    s.last_seq = e.seq;
    s.last_new = e.new_value;
    s.last_pc = e.pc;
    s.last_ra = e.ra;
    s.last_func = e.func;
    s.last_frame = e.frame;
    s.last_w = e.w;
    s.or_new |= e.new_value;
    if (e.new_value == 0xFF) s.has_ff = true;
    if (e.new_value == 0xFFFF) s.has_ffff = true;
    if (e.new_value != 0 && s.nonzero_writes++ == 0) {
        s.first_nonzero_seq = e.seq;
        s.first_nonzero_new = e.new_value;
        s.first_nonzero_pc = e.pc;
        s.first_nonzero_frame = e.frame;
    }
}


}  // namespace

void wtrace_setup() {
    s_wt.ranged.setup();
    s_wt.boot.setup();
    s_wt.boot_count = 0;
    s_wt.boot_range_count = 1;
    s_wt.all.setup();
    s_wt.trans.setup();
    s_wt.trans_range_count = 1;
    s_wt.focus.setup();
    std::memcpy(s_wt.ranges, kDefaultRanges, sizeof kDefaultRanges);
    s_wt.range_count = sizeof kDefaultRanges / sizeof kDefaultRanges[0];
    for (Watchpoint& w : s_wt.watch) w = {};
    host_arm(kHostArmedStoreTrace, true);
}

namespace {

// The guest RAM offset of a watched address, or none: watchpoints name guest addresses in any segment, and
// RAM appears four times in the first 8 MiB.
constexpr u32 kRamMirrorsEnd = 4 * kRamBytes;
bool watched_ram_offset(u32 addr, u32* offset) {
    const u32 phys = addr & kPhysMask;
    if (phys >= kRamMirrorsEnd) return false;
    *offset = phys & (kRamBytes - 1);
    return true;
}

void note_watched_bytes(u32 off, u32 new_value, u32 width) {
    for (Watchpoint& w : s_wt.watch) {
        u32 at = 0;
        if (!w.active || !watched_ram_offset(w.addr, &at) || at < off || at - off >= width) continue;
        const u8 now = static_cast<u8>(new_value >> (8 * (at - off)));
        if (now == w.last) continue;
        w.last = now;
        ++w.changes;
        w.last_pc = g_debug_last_store_pc;
        w.last_frame = psx_frame_number();
    }
}

bool in_ranges(u32 off) {
    for (u32 i = 0; i < s_wt.range_count; ++i)
        if (off >= s_wt.ranges[i].lo && off < s_wt.ranges[i].hi) return true;
    return false;
}

void append_ranged(u32 addr, u32 old_value, u32 new_value, u32 width) {
    const u64 seq = s_wt.ranged.total;
    WtraceRecord& r = s_wt.ranged.append();
    r = WtraceRecord{};
    r.seq = seq;
    r.addr = addr;
    r.old_value = old_value;
    r.new_value = new_value;
    r.pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.frame = psx_frame_number();
    r.w = static_cast<u8>(width);
    r.dma_ch = -1;
    if (const CPUState* c = debug_cpu_ptr) {
        r.ra = c->gpr[31];
        r.sp = c->gpr[29];
        r.cpu_pc = c->pc;
        r.v0 = c->gpr[2];
        r.v1 = c->gpr[3];
        r.a0 = c->gpr[4];
        r.a1 = c->gpr[5];
        r.a2 = c->gpr[6];
        r.a3 = c->gpr[7];
        r.t0 = c->gpr[8];
        r.t1 = c->gpr[9];
        r.s0 = c->gpr[16];
        r.s1 = c->gpr[17];
        r.s2 = c->gpr[18];
        r.s3 = c->gpr[19];
        r.s4 = c->gpr[20];
        r.s5 = c->gpr[21];
    }
}

void append_all(u32 addr, u32 new_value, u32 width) {
    const u64 seq = s_wt.all.total;
    WtraceAllRecord& r = s_wt.all.append();
    r = WtraceAllRecord{seq, addr, new_value, g_debug_last_store_pc, debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0,
                        psx_frame_number(), static_cast<u8>(width)};
}

}  // namespace

// Every guest store to RAM while the rings are set up: the trace of every store, the ranged trace for a store
// inside one of its ranges, and the watched bytes it changed.
void debug_server_trace_write_check(u32 ram_offset, u32 old_value, u32 new_value, u32 width) {
    if (!s_wt.all.ready()) return;
    append_all(ram_offset, new_value, width);
    if (in_ranges(ram_offset)) append_ranged(ram_offset, old_value, new_value, width);
    note_watched_bytes(ram_offset, new_value, width);
}

void wtrace_append_for_testing(u32 addr, u32 old_value, u32 new_value, u32 width) {
    if (s_wt.ranged.ready()) append_ranged(addr, old_value, new_value, width);
}

void cmd_watch(int id, const char* request) {
    u32 addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return debug_reply_error(id, "missing addr");
    for (u32 i = 0; i < kWatchSlots; ++i) {
        Watchpoint& w = s_wt.watch[i];
        if (w.active) continue;
        const u8 now = static_cast<u8>(psx_read_byte(addr));
        w = Watchpoint{addr, now, 1, now, 0, 0, 0};
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"addr\":\"0x%08X\"}", id, i, addr);
    }
    debug_reply_error(id, "all watchpoint slots full (max 8)");
}

void cmd_unwatch(int id, const char* request) {
    u32 addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return debug_reply_error(id, "missing addr");
    for (Watchpoint& w : s_wt.watch) {
        if (!w.active || w.addr != addr) continue;
        w.active = 0;
        // What the watch saw while it was armed.
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"changes\":%" PRIu64
                                     ",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"last_pc\":\"0x%08X\",\"last_frame\":%u}",
                                     id, w.addr, w.changes, w.armed_value, w.last, w.last_pc, w.last_frame);
    }
    debug_reply_error(id, "watchpoint not found");
}

void cmd_wtrace_arm(int id, const char* request) {
    if (s_wt.range_count >= kMaxRanges) {
        const std::string text = "max ranges reached (" + std::to_string(kMaxRanges) + ")";
        return debug_reply_error(id, text.c_str());
    }
    u32 lo = 0, hi = 0;
    if (!json_get_hex(request, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!json_get_hex(request, "hi", &hi)) return debug_reply_error(id, "missing hi");
    const u32 slot = s_wt.range_count++;
    s_wt.ranges[slot] = {lo & kPhysMask, hi & kPhysMask};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_wt.ranges[slot].lo, s_wt.ranges[slot].hi);
}

void cmd_wtrace_disarm(int id, const char* request) {
    const s32 slot = json_get_int(request, "slot", -1);
    if (slot < 0 || static_cast<u32>(slot) >= s_wt.range_count) return debug_reply_error(id, "invalid slot");
    std::memmove(&s_wt.ranges[slot], &s_wt.ranges[slot + 1],
                 (s_wt.range_count - static_cast<u32>(slot) - 1) * sizeof(DebugTraceRange));
    --s_wt.range_count;
    debug_reply_ok(id);
}

void cmd_wtrace_disarm_all(int id, const char*) {
    s_wt.range_count = 0;
    debug_reply_ok(id);
}

void cmd_wtrace_range(int id, const char* request) {
    u32 lo = 0, hi = 0;
    if (!json_get_hex(request, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!json_get_hex(request, "hi", &hi)) return debug_reply_error(id, "missing hi");
    lo &= kPhysMask;
    hi &= kPhysMask;
    s_wt.ranges[0] = {lo, hi};
    s_wt.range_count = lo == hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_wtrace_ranges(int id, const char*) {
    DebugText t(4096);
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, s_wt.range_count);
    for (u32 i = 0; i < s_wt.range_count; ++i)
        t.add("%s{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s_wt.ranges[i].lo,
              s_wt.ranges[i].hi);
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_wtrace_reset(int id, const char*) {
    s_wt.ranged.reset();
    debug_reply_ok(id);
}

void cmd_wtrace_stats(int id, const char*) { stats_reply(id, s_wt.ranged, "ranges", s_wt.range_count); }

void cmd_wtrace_dump(int id, const char* request) {
    if (!s_wt.ranged.ready()) return debug_reply_error(id, "trace not initialized");
    const AddrWindow w = addr_window(request);
    const s32 frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
    const s32 count = std::clamp(json_get_int(request, "count", 256), 1, 2048);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const size_t stop = static_cast<size_t>(count) * 512;
    const u64 n = s_wt.ranged.available();
    DebugText t(stop + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id,
          s_wt.ranged.total, n);
    s32 out = 0;
    for (u64 i = 0; i < n && out < count && t.size() < stop; ++i) {
        const WtraceRecord& e = s_wt.ranged.slots[window_slot(s_wt.ranged, i, newest)];
        if (!w.holds(e.addr)) continue;
        if (frame_lo >= 0 && e.frame < static_cast<u32>(frame_lo)) continue;
        if (frame_hi >= 0 && e.frame > static_cast<u32>(frame_hi)) continue;
        add_ranged_entry(t, e, out++ == 0);
    }
    t.add("],\"emitted\":%d}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_wtrace_boot_reset(int id, const char*) {
    s_wt.boot.reset();
    s_wt.boot_count = 0;
    debug_reply_ok(id);
}

void cmd_wtrace_boot_stats(int id, const char*) {
    const u64 total = s_wt.boot.total;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"stored\":%u,\"capacity\":%u,\"newest_seq\":%" PRIu64
                          ",\"ranges\":%u,\"full\":%s}",
                          id, total, s_wt.boot_count, decltype(s_wt.boot)::kCapacity, newest_seq(total),
                          s_wt.boot_range_count, json_bool(s_wt.boot_count >= decltype(s_wt.boot)::kCapacity));
}

void cmd_wtrace_boot_dump(int id, const char* request) {
    if (!s_wt.boot.ready()) return debug_reply_error(id, "boot trace not initialized");
    const AddrWindow w = addr_window(request);
    const s32 c = std::clamp(json_get_int(request, "count", 256), 1, 1024);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const size_t stop = static_cast<size_t>(c) * 512;
    const u32 stored = s_wt.boot_count;
    DebugText t(stop + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"stored\":%u,\"entries\":[", id, s_wt.boot.total, stored);
    s32 out = 0;
    for (u32 i = 0; i < stored && out < c && t.size() < stop; ++i) {
        const WtraceRecord& e = s_wt.boot.slots[newest ? stored - 1 - i : i];
        if (w.holds(e.addr)) add_boot_entry(t, e, out++ == 0);
    }
    t.add("],\"emitted\":%d}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_wtrace_boot_summary(int id, const char* request) {
    if (!s_wt.boot.ready()) return debug_reply_error(id, "boot trace not initialized");
    const AddrWindow w = addr_window(request);
    const s32 max_addrs = std::clamp(json_get_int(request, "max_addrs", 256), 1, 1024);
    const u32 stored = s_wt.boot_count;
    BootSummary* sums = static_cast<BootSummary*>(std::calloc(static_cast<size_t>(max_addrs), sizeof(BootSummary)));
    if (!sums) return debug_reply_error(id, "oom");
    s32 distinct = 0;
    bool overflow = false;
    for (u32 i = 0; i < stored; ++i) {
        const WtraceRecord& e = s_wt.boot.slots[i];
        if (!w.holds(e.addr)) continue;
        s32 k = 0;
        while (k < distinct && sums[k].addr != e.addr) ++k;
        if (k == distinct) {
            if (distinct == max_addrs) {
                overflow = true;
                continue;
            }
            ++distinct;
            fold_boot_entry(sums[k], e, true);
        } else {
            fold_boot_entry(sums[k], e, false);
        }
    }
    const size_t records_stop = static_cast<size_t>(distinct) * 768;
    DebugText t(records_stop + 512);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
          s_wt.boot.total, stored, distinct, json_bool(overflow));
    for (s32 k = 0; k < distinct && t.size() < records_stop; ++k) {
        const BootSummary& s = sums[k];
        t.add("%s{\"addr\":\"0x%08X\",\"writes\":%" PRIu64 ",\"first_seq\":%" PRIu64 ",\"last_seq\":%" PRIu64
              ",\"first_new\":\"0x%08X\",\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\","
              "\"first_ra\":\"0x%08X\",\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\","
              "\"first_frame\":%u,\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%" PRIu64
              ",\"min_new\":\"0x%08X\",\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
              k ? "," : "", s.addr, s.writes, s.first_seq, s.last_seq, s.first_new, s.last_new, s.first_pc, s.last_pc,
              s.first_ra, s.last_ra, s.first_func, s.last_func, s.first_frame, s.last_frame, s.first_w, s.last_w,
              s.nonzero_writes, s.min_new, s.max_new, s.or_new, json_bool(s.has_ff), json_bool(s.has_ffff));
        if (s.nonzero_writes)
            t.add(",\"first_nonzero_seq\":%" PRIu64 ",\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                  "\"first_nonzero_frame\":%u",
                  s.first_nonzero_seq, s.first_nonzero_new, s.first_nonzero_pc, s.first_nonzero_frame);
        t.add_raw(",\"transitions\":[");
        for (u32 v = 0; v < s.transition_list && t.size() < records_stop + 448; ++v)
            t.add("%s\"0x%08X\"", v ? "," : "", s.transitions[v]);
        t.add("],\"transition_count\":%" PRIu64 "}", s.transition_count);
    }
    t.add_raw("]}");
    std::free(sums);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_wtrace_all_reset(int id, const char*) {
    s_wt.all.reset();
    debug_reply_ok(id);
}

void cmd_wtrace_all_stats(int id, const char*) { stats_reply(id, s_wt.all, nullptr, 0); }

void cmd_wtrace_all_dump(int id, const char* request) {
    if (!s_wt.all.ready()) return debug_reply_error(id, "wtrace_all not initialized");
    const AddrWindow w = addr_window(request);
    const s32 count = std::clamp(json_get_int(request, "count", 256), 1, 2048);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const size_t stop = static_cast<size_t>(count) * 200;
    const u64 n = s_wt.all.available();
    DebugText t(stop + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, s_wt.all.total,
          n);
    s32 out = 0;
    for (u64 i = 0; i < n && out < count && t.size() < stop; ++i) {
        const WtraceAllRecord& e = s_wt.all.slots[window_slot(s_wt.all, i, newest)];
        if (!w.holds(e.addr)) continue;
        t.add("%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
              "\"frame\":%u,\"w\":%u}",
              out++ ? "," : "", e.seq, e.addr, e.new_value, e.pc, e.ra, e.frame, e.w);
    }
    t.add("],\"emitted\":%d}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_wtrace_trans_reset(int id, const char*) {
    s_wt.trans.reset();
    debug_reply_ok(id);
}

void cmd_wtrace_trans_stats(int id, const char*) { stats_reply(id, s_wt.trans, "ranges", s_wt.trans_range_count); }

void cmd_wtrace_trans_dump(int id, const char* request) {
    if (!s_wt.trans.ready()) return debug_reply_error(id, "wtrace_trans not initialized");
    const AddrWindow w = addr_window(request);
    const s32 count = std::clamp(json_get_int(request, "count", 256), 1, 2048);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const u64 total = s_wt.trans.total, oldest = s_wt.trans.oldest();
    u64 from = oldest;
    if (u64 seq_lo = 0; json_get_based(request, "seq_lo", &seq_lo))
        from = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    const size_t stop = static_cast<size_t>(count) * 448 - 192;
    DebugText t(stop + 448);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id, total,
          s_wt.trans.available());
    s32 out = 0;
    const u64 visits = newest ? total - oldest : total - from;
    for (u64 i = 0; i < visits && out < count && t.size() < stop; ++i) {
        const WtraceTransRecord& e = s_wt.trans.at(newest ? total - 1 - i : from + i);
        if (!w.holds(e.addr)) continue;
        t.add("%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
              "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":"
              "\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
              out++ ? "," : "", e.seq, e.addr, e.old_value, e.new_value, e.pc, e.func, e.ra, e.sp, e.s0, e.s1, e.s2,
              e.s3, e.stk20, e.stk40, e.frame, e.w);
    }
    t.add("],\"emitted\":%d}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_call_focus_reset(int id, const char*) {
    s_wt.focus.reset();
    debug_reply_ok(id);
}

void cmd_call_focus_stats(int id, const char*) { stats_reply(id, s_wt.focus, nullptr, 0); }

void cmd_call_focus_dump(int id, const char* request) {
    if (!s_wt.focus.ready()) return debug_reply_error(id, "call_focus not initialized");
    const u64 total = s_wt.focus.total, oldest = s_wt.focus.oldest();
    auto clamp_seq = [&](u64 v) { return v < oldest ? oldest : v > total ? total : v; };
    u64 seq_lo = oldest, seq_hi = total;
    if (json_get_based(request, "seq_lo", &seq_lo)) seq_lo = clamp_seq(seq_lo);
    if (json_get_based(request, "seq_hi", &seq_hi)) seq_hi = clamp_seq(seq_hi);
    u32 func_lo = 0, func_hi = 0xFFFFFFFF;
    json_get_hex(request, "func_lo", &func_lo);
    json_get_hex(request, "func_hi", &func_hi);
    if (u32 func = 0; json_get_hex(request, "func", &func)) {
        func_lo = func;
        func_hi = func + 1;
    }
    u32 frame_lo = 0, frame_hi = 0xFFFFFFFF;
    json_get_based32(request, "frame_lo", &frame_lo);
    json_get_based32(request, "frame_hi", &frame_hi);
    const s32 count = std::clamp(json_get_int(request, "count", 128), 1, 512);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    const size_t stop = static_cast<size_t>(count) * 1280 - 1024;
    DebugText t(stop + 1280);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"oldest\":%" PRIu64
          ",\"seq_lo\":%" PRIu64 ",\"seq_hi\":%" PRIu64 ",\"entries\":[",
          id, total, s_wt.focus.available(), oldest, seq_lo, seq_hi);
    s32 out = 0;
    const u64 visits = seq_hi > seq_lo ? seq_hi - seq_lo : 0;
    for (u64 i = 0; i < visits && out < count && t.size() < stop; ++i) {
        const u64 seq = newest ? seq_hi - 1 - i : seq_lo + i;
        const CallFocusRecord& e = s_wt.focus.at(seq);
        if (e.seq != seq || e.func < func_lo || e.func >= func_hi || e.frame < frame_lo || e.frame >= frame_hi)
            continue;
        t.add("%s{\"seq\":%" PRIu64 ",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"sp\":"
              "\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
              "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":"
              "\"0x%08X\",\"s3\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk20\":"
              "\"0x%08X\",\"stk40\":\"0x%08X\",\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\",\"obj14\":\"0x%08X\",\"obj18\":"
              "\"0x%08X\",\"obj30\":\"0x%08X\",",
              out ? "," : "", e.seq, e.func, e.ra, e.pc, e.frame, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0, e.t1,
              e.s0, e.s1, e.s2, e.s3, e.stk10, e.stk14, e.stk18, e.stk20, e.stk40, e.obj, e.obj10, e.obj14, e.obj18,
              e.obj30);
        t.add("\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,\"obj37\":%u,\"obj38\":%u,\"obj3c\":"
              "\"0x%08X\",\"obj40\":\"0x%08X\",\"obj44\":%u,\"obj45\":%u,\"obj46\":%u,\"obj49\":%u,\"obj4a\":%u,"
              "\"obj50\":%u,\"obje0\":%u,\"obje3\":%u,\"obje4\":%u,\"obje5\":%u,\"obje6\":%u,\"obje8\":%u,\"obje9\":%u,"
              "\"objea\":%u}",
              e.obj30_0, e.obj30_1, e.obj34, e.obj35, e.obj36, e.obj37, e.obj38, e.obj3c, e.obj40, e.obj44, e.obj45,
              e.obj46, e.obj49, e.obj4a, e.obj50, e.obje0, e.obje3, e.obje4, e.obje5, e.obje6, e.obje8, e.obje9,
              e.objea);
        ++out;
    }
    t.add("],\"emitted\":%d}", out);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_d44_ring(int id, const char*) {
    constexpr size_t kTextBytes = 8192, kEntryStop = 7935;
    const u64 total = g_d44_seq;
    const u64 n = total < kD44RingEntries ? total : kD44RingEntries;
    DebugText t(kTextBytes);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    for (u64 seq = total - n; seq < total && t.size() <= kEntryStop; ++seq) {
        const D44RingEntry& e = g_d44_ring[seq % kD44RingEntries];
        t.add("%s{\"seq\":%" PRIu64 ",\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
              "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
              seq + n == total ? "" : ",", e.seq, e.frame, e.old_value, e.new_value, e.store_pc,
              static_cast<s32>(e.dma_depth), static_cast<s32>(e.dma_channel), e.dma_addr, e.dma_bcr);
    }
    t.add_raw("]}");
    t.send();
}

// ---- freeze-dump sections: the newest entries, oldest first, formatted without allocation ----

void debug_server_freeze_dump_wtrace_all_json(SafeText& out, u32 max) {
    const auto& r = s_wt.all;
    out.put("[");
    if (r.ready()) {
        const u64 n = r.available() < max ? r.available() : max;
        for (u64 seq = r.total - n; seq < r.total; ++seq) {
            const WtraceAllRecord& e = r.at(seq);
            SafePiece p;
            p.s(seq + n == r.total ? "{" : ",{").s("\"seq\":").u(e.seq).s(",\"addr\":\"").x8(e.addr);
            p.s("\",\"new\":\"").x8(e.new_value).s("\",\"pc\":\"").x8(e.pc).s("\",\"ra\":\"").x8(e.ra);
            p.s("\",\"frame\":").u(e.frame).s(",\"w\":").u(e.w).c('}');
            if (!out.put(p)) break;
        }
    }
    out.put("]");
}

void debug_server_freeze_dump_wtrace_json(SafeText& out, u32 max) {
    const auto& r = s_wt.ranged;
    out.put("[");
    if (r.ready()) {
        const u64 n = r.available() < max ? r.available() : max;
        for (u64 seq = r.total - n; seq < r.total; ++seq) {
            const WtraceRecord& e = r.at(seq);
            SafePiece p;
            p.s(seq + n == r.total ? "{" : ",{").s("\"seq\":").u(e.seq).s(",\"addr\":\"").x8(e.addr);
            p.s("\",\"old\":\"").x8(e.old_value).s("\",\"new\":\"").x8(e.new_value);
            p.s("\",\"ra\":\"").x8(e.ra).s("\",\"func\":\"").x8(e.func).s("\",\"pc\":\"").x8(e.pc);
            p.s("\",\"cpu_pc\":\"").x8(e.cpu_pc).s("\",\"sp\":\"").x8(e.sp).s("\",\"v0\":\"").x8(e.v0);
            p.s("\",\"v1\":\"").x8(e.v1).s("\",\"a0\":\"").x8(e.a0).s("\",\"a1\":\"").x8(e.a1);
            p.s("\",\"a2\":\"").x8(e.a2).s("\",\"a3\":\"").x8(e.a3).s("\",\"t0\":\"").x8(e.t0);
            p.s("\",\"t1\":\"").x8(e.t1).s("\",\"frame\":").u(e.frame).s(",\"w\":").u(e.w).c('}');
            if (!out.put(p)) break;
        }
    }
    out.put("]");
}
