// Debug commands: who wrote a guest memory location. Byte watchpoints and two traces of guest RAM stores (a
// ranged trace with register snapshots and the trace of every store), which the store recorder fills while
// the debug server listens, and the core's ring of stores to one fixed RAM word. The boot and transition
// traces and the call-focus ring are not recorded by this build: their commands say so.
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

// cmd_watch spells this number out in its "slots full" message, so the two have to change
// together.
constexpr u32 kWatchSlots = 8;
// The default table takes 22 of these slots, which leaves 42 for cmd_wtrace_arm after setup.
constexpr u32 kMaxRanges = 64;

// A watched byte and what the store recorder saw written to it: the changes of its value (each store that
// changed it), the byte before the first and after the last change, and the store and frame of the last.
struct Watchpoint {
    // Kept exactly as the request gave it, segment bits included. note_watched_bytes reduces it to
    // a RAM offset for each store, while cmd_unwatch compares it unreduced.
    u32 addr;
    u8 last;
    u32 active;
    u8 armed_value;
    u64 changes;
    u32 last_pc, last_frame;
};

// One store inside an armed range, with the registers as they stood when it was recorded. seq is
// the ring's total before the append, so it keeps counting when slots are reused and a gap between
// two dumps shows lost records.
struct WtraceRecord {
    u64 seq;
    u32 addr, old_value, new_value, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3, s4, s5,
        frame;
    u8 w;
    s8 dma_ch;
};

// The slim form for the trace of every store. It pads to 32 bytes, so the 4194304 slots come to
// 128 MiB; one more u32 would push each record to 40 bytes.
struct WtraceAllRecord {
    u64 seq;
    u32 addr, new_value, pc, ra, frame;
    u8 w;
};

// Half-open ranges of RAM offsets: {0x7514, 0x7518} covers 0x7514 to 0x7517. wtrace_setup copies
// them over the live table, so edits made by the commands last until the next setup.
constexpr DebugTraceRange kDefaultRanges[] = {
    {0x00079EB0, 0x00079EC0}, {0x00079DF0, 0x00079E04}, {0x0000E044, 0x0000E054}, {0x00066940, 0x00066954},
    {0x001B6810, 0x001B6830}, {0x00007514, 0x00007518}, {0x00007528, 0x00007530}, {0x0000755A, 0x0000755C},
    {0x00007520, 0x00007524}, {0x000074A4, 0x000074A8}, {0x000075C0, 0x000075C8}, {0x000074B8, 0x000074C0},
    {0x000072F0, 0x000072F4}, {0x0000B9D0, 0x0000B9F0}, {0x00066BC0, 0x00066BD0}, {0x00097420, 0x00097430},
    {0x000B4E2C, 0x000B4E40}, {0x000B4E50, 0x000B4E68}, {0x000B4ECC, 0x000B4ED4}, {0x000E3880, 0x000E3888},
    {0x0013AF50, 0x0013AF60}, {0x00007260, 0x00007270},
};

// Shared by the store recorder, the commands and the freeze dump. Ranges are kept without gaps:
// the first range_count entries are live and what lies beyond is stale.
struct WtraceState {
    Watchpoint watch[kWatchSlots] = {};
    DebugTraceRange ranges[kMaxRanges] = {};
    u32 range_count = 0;
    TraceRing<WtraceRecord, 262144> ranged;
    TraceRing<WtraceAllRecord, 4194304> all;
};
WtraceState s_wt;

// Address bounds of a dump: given keys are masked to physical addresses.
struct AddrWindow {
    // The low bound is inside the window, the high one outside. A record is judged by the address
    // where its store starts, so a word written at 0x0FFE is not held by a window from 0x1000.
    u32 lo = 0, hi = 0xFFFFFFFF;
    bool holds(u32 a) const { return a >= lo && a < hi; }
};
// Records hold RAM offsets, so segment bits in a given bound would keep it from ever matching. A
// missing bound keeps its wide-open default.
AddrWindow addr_window(const char* request) {
    AddrWindow w;
    if (json_get_hex(request, "addr_lo", &w.lo)) w.lo &= kPhysMask;
    if (json_get_hex(request, "addr_hi", &w.hi)) w.hi &= kPhysMask;
    return w;
}


// Sequence number of the oldest record still held. With 300000 stores in a ring of 262144 slots,
// the first 37856 are gone and the oldest is 37856.
u64 oldest_seq(u64 total, u64 capacity) { return total > capacity ? total - capacity : 0; }
// An empty ring and a ring with one record both give 0; the total in the same reply tells them
// apart.
u64 newest_seq(u64 total) { return total ? total - 1 : 0; }

// Works for either ring since it needs just the total and the capacity. A null extra_key leaves
// the extra field out.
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
    // head is the slot written next, so the newest record sits one before it. Adding c first keeps
    // the unsigned sum from going below zero: with c = 8, head = 2 and i = 3 the slot is 6, after
    // 1, 0 and 7.
    if (newest) return (r.head + c - 1 - i % c) % c;
    // Until the ring has filled, the oldest record is in slot 0; from then on it is the one at
    // head, next to be overwritten. Callers keep i below available(), or slots would be visited
    // twice.
    const u64 first = r.total < c ? 0 : r.head;
    return (first + i) % c;
}

// The arguments follow the format string by position, so a new field has to go into both at the
// same place.
void add_ranged_entry(DebugText& t, const WtraceRecord& e, bool first) {
    t.add("%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":"
          "\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
          "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\","
          "\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
          first ? "" : ",", e.seq, e.addr, e.old_value, e.new_value, e.ra, e.func, e.pc, e.cpu_pc, e.sp, e.v0, e.v1,
          e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.s0, e.s1, e.s2, e.s3, e.s4, e.s5, e.frame, e.w, e.dma_ch);
}


}  // namespace

void wtrace_setup() {
    s_wt.ranged.setup();
    s_wt.all.setup();
    // Copies the whole default table, so that table must never grow beyond kMaxRanges entries.
    std::memcpy(s_wt.ranges, kDefaultRanges, sizeof kDefaultRanges);
    s_wt.range_count = sizeof kDefaultRanges / sizeof kDefaultRanges[0];
    for (Watchpoint& w : s_wt.watch) w = {};
    // Armed last, when the rings, ranges and watch slots are in their starting state.
    host_arm(kHostArmedStoreTrace, true);
}

namespace {

// The guest RAM offset of a watched address, or none: watchpoints name guest addresses in any segment, and
// RAM appears four times in the first 8 MiB.
constexpr u32 kRamMirrorsEnd = 4 * kRamBytes;
// Turns a guest address into an offset in the one real copy of RAM: 0x80210000 becomes physical
// 0x00210000 and then offset 0x00010000. The masking relies on kRamBytes being a power of two.
bool watched_ram_offset(u32 addr, u32* offset) {
    const u32 phys = addr & kPhysMask;
    // Addresses beyond the mirrors, such as the scratchpad at 0x1F800000, have no RAM offset;
    // note_watched_bytes skips a watch on them.
    if (phys >= kRamMirrorsEnd) return false;
    *offset = phys & (kRamBytes - 1);
    return true;
}

void note_watched_bytes(u32 off, u32 new_value, u32 width) {
    for (Watchpoint& w : s_wt.watch) {
        u32 at = 0;
        // The watched byte must lie within off to off + width - 1. at < off is tested before the
        // subtraction, which would otherwise wrap to a huge unsigned number.
        if (!w.active || !watched_ram_offset(w.addr, &at) || at < off || at - off >= width) continue;
        // Little-endian: the lowest address holds the lowest byte. A word 0x11223344 stored at
        // 0x100 puts 0x22 at 0x102, found by shifting right 16 bits.
        const u8 now = static_cast<u8>(new_value >> (8 * (at - off)));
        // Storing the value already there is not a change, so it leaves the count and the last PC
        // and frame alone.
        if (now == w.last) continue;
        w.last = now;
        ++w.changes;
        w.last_pc = g_debug_last_store_pc;
        w.last_frame = psx_frame_number();
    }
}

// Tests where the store starts, not each byte it covers: a word that begins just below lo and
// reaches into the range is not traced. A range whose hi is not above lo matches nothing.
bool in_ranges(u32 off) {
    for (u32 i = 0; i < s_wt.range_count; ++i)
        if (off >= s_wt.ranges[i].lo && off < s_wt.ranges[i].hi) return true;
    return false;
}

void append_ranged(u32 addr, u32 old_value, u32 new_value, u32 width) {
    // Taken before append(), which moves the total on; afterwards it would name the next record.
    const u64 seq = s_wt.ranged.total;
    WtraceRecord& r = s_wt.ranged.append();
    // The slot may still hold a record from an earlier lap. Clearing it makes the registers read
    // as 0 when there is no CPU state to copy.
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
    // Register numbers follow the MIPS convention: 2 and 3 are v0 and v1, 4 to 7 the arguments, 8
    // and 9 t0 and t1, 16 to 21 s0 to s5, 29 the stack pointer, 31 the return address.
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
    // The initialiser goes by field order, so it must follow any change to WtraceAllRecord.
    // Without a CPU the return address is stored as 0.
    r = WtraceAllRecord{seq, addr, new_value, g_debug_last_store_pc, debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0,
                        psx_frame_number(), static_cast<u8>(width)};
}

}  // namespace

// Every guest store to RAM while the rings are set up: the trace of every store, the ranged trace for a store
// inside one of its ranges, and the watched bytes it changed.
void debug_server_trace_write_check(u32 ram_offset, u32 old_value, u32 new_value, u32 width) {
    // wtrace_setup prepares both rings in one call, so testing this one stands for both.
    if (!s_wt.all.ready()) return;
    append_all(ram_offset, new_value, width);
    if (in_ranges(ram_offset)) append_ranged(ram_offset, old_value, new_value, width);
    note_watched_bytes(ram_offset, new_value, width);
}

// Puts a record straight into the ranged trace: no range test, no entry in the trace of every
// store and no effect on watchpoints.
void wtrace_append_for_testing(u32 addr, u32 old_value, u32 new_value, u32 width) {
    if (s_wt.ranged.ready()) append_ranged(addr, old_value, new_value, width);
}

// Takes the first free slot and does not look for duplicates: watching an address twice uses two
// slots, and each cmd_unwatch then frees one of them.
void cmd_watch(int id, const char* request) {
    u32 addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return debug_reply_error(id, "missing addr");
    for (u32 i = 0; i < kWatchSlots; ++i) {
        Watchpoint& w = s_wt.watch[i];
        if (w.active) continue;
        // The byte in memory now is the baseline for both armed_value and last, so the first store
        // counts as a change only if it differs from this.
        const u8 now = static_cast<u8>(psx_read_byte(addr));
        w = Watchpoint{addr, now, 1, now, 0, 0, 0};
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"addr\":\"0x%08X\"}", id, i, addr);
    }
    debug_reply_error(id, "all watchpoint slots full (max 8)");
}

// The address must be written as it was for cmd_watch: a watch on 0x80010000 is not found under
// 0x00010000.
void cmd_unwatch(int id, const char* request) {
    u32 addr = 0;
    if (!json_get_hex(request, "addr", &addr)) return debug_reply_error(id, "missing addr");
    for (Watchpoint& w : s_wt.watch) {
        if (!w.active || w.addr != addr) continue;
        // Clearing this flag frees the slot but leaves the other fields, which the reply below
        // still prints; cmd_watch overwrites them on reuse.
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
    // The slot is claimed after both bounds have parsed, so a refused request leaves the table as
    // it was. The number returned is the one cmd_wtrace_disarm takes, as long as no lower slot is
    // removed first.
    const u32 slot = s_wt.range_count++;
    s_wt.ranges[slot] = {lo & kPhysMask, hi & kPhysMask};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot,
                          s_wt.ranges[slot].lo, s_wt.ranges[slot].hi);
}

// Later ranges move down by one: after disarming slot 1 of four, the old slots 2 and 3 answer to 1
// and 2. A client removing several should go from the highest slot down or list them again.
void cmd_wtrace_disarm(int id, const char* request) {
    const s32 slot = json_get_int(request, "slot", -1);
    if (slot < 0 || static_cast<u32>(slot) >= s_wt.range_count) return debug_reply_error(id, "invalid slot");
    // Source and target overlap, hence memmove. Slot 1 of four moves 4 - 1 - 1 = 2 entries; the
    // last slot moves none.
    std::memmove(&s_wt.ranges[slot], &s_wt.ranges[slot + 1],
                 (s_wt.range_count - static_cast<u32>(slot) - 1) * sizeof(DebugTraceRange));
    --s_wt.range_count;
    debug_reply_ok(id);
}

// Stops new ranged records but keeps those already in the ring. The trace of every store and the
// watchpoints go on.
void cmd_wtrace_disarm_all(int id, const char*) {
    s_wt.range_count = 0;
    debug_reply_ok(id);
}

// Replaces the whole table with one range, unlike cmd_wtrace_arm, which adds to it.
void cmd_wtrace_range(int id, const char* request) {
    u32 lo = 0, hi = 0;
    if (!json_get_hex(request, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!json_get_hex(request, "hi", &hi)) return debug_reply_error(id, "missing hi");
    lo &= kPhysMask;
    hi &= kPhysMask;
    s_wt.ranges[0] = {lo, hi};
    // Equal bounds mean "no ranges". They are compared after masking, so 0x80000000 and 0 count as
    // equal.
    s_wt.range_count = lo == hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// A full table fits: 64 entries of at most 48 characters make 3072, which leaves room for the
// header in 4096.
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

// Empties the ring and leaves the ranges armed, so recording carries on with the next matching
// store.
void cmd_wtrace_reset(int id, const char*) {
    s_wt.ranged.reset();
    debug_reply_ok(id);
}

void cmd_wtrace_stats(int id, const char*) { stats_reply(id, s_wt.ranged, "ranges", s_wt.range_count); }

void cmd_wtrace_dump(int id, const char* request) {
    if (!s_wt.ranged.ready()) return debug_reply_error(id, "trace not initialized");
    const AddrWindow w = addr_window(request);
    // A negative or missing bound is open. Unlike the address window, both frame bounds are
    // inclusive, so equal values select a single frame.
    const s32 frame_lo = json_get_int(request, "frame_lo", -1), frame_hi = json_get_int(request, "frame_hi", -1);
    const s32 count = std::clamp(json_get_int(request, "count", 256), 1, 2048);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    // The longest entry is 476 characters, so 512 for each lets count end the loop before the size
    // does. Adding fields to add_ranged_entry eats into that margin.
    const size_t stop = static_cast<size_t>(count) * 512;
    const u64 n = s_wt.ranged.available();
    DebugText t(stop + 256);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"entries\":[", id,
          s_wt.ranged.total, n);
    s32 out = 0;
    // Walks the records in the chosen order until enough have matched; with a narrow filter this
    // can visit the whole ring.
    for (u64 i = 0; i < n && out < count && t.size() < stop; ++i) {
        const WtraceRecord& e = s_wt.ranged.slots[window_slot(s_wt.ranged, i, newest)];
        if (!w.holds(e.addr)) continue;
        if (frame_lo >= 0 && e.frame < static_cast<u32>(frame_lo)) continue;
        if (frame_hi >= 0 && e.frame > static_cast<u32>(frame_hi)) continue;
        // The comma depends on the entries emitted, not on those visited, so filtered records
        // leave no stray separator.
        add_ranged_entry(t, e, out++ == 0);
    }
    t.add("],\"emitted\":%d}", out);
    // Checked before sending, so a text that could not be built whole is answered with an error
    // and not as broken JSON.
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_wtrace_all_reset(int id, const char*) {
    s_wt.all.reset();
    debug_reply_ok(id);
}

void cmd_wtrace_all_stats(int id, const char*) { stats_reply(id, s_wt.all, nullptr, 0); }

// Same walk as cmd_wtrace_dump over the larger ring, filtered by address alone: frame bounds in
// the request are not read.
void cmd_wtrace_all_dump(int id, const char* request) {
    if (!s_wt.all.ready()) return debug_reply_error(id, "wtrace_all not initialized");
    const AddrWindow w = addr_window(request);
    const s32 count = std::clamp(json_get_int(request, "count", 256), 1, 2048);
    const bool newest = json_get_int(request, "newest", 0) != 0;
    // The longest entry here is 131 characters, so count again ends the loop before the size does.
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

void cmd_d44_ring(int id, const char*) {
    // Entries stop once the text is longer than 7935, which leaves 257 bytes for one last entry of
    // at most 202 characters and the closing brackets. The loop starts at the oldest, so a cut
    // drops the newest.
    constexpr size_t kTextBytes = 8192, kEntryStop = 7935;
    const u64 total = g_d44_seq;
    const u64 n = total < kD44RingEntries ? total : kD44RingEntries;
    DebugText t(kTextBytes);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"entries\":[", id, total);
    // The sequence number modulo the ring size is the slot. With a total of 5 and n = 3 it visits
    // 2, 3 and 4, and 2 + 3 == 5 marks the first entry, which takes no comma.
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
    // The brackets are written even when the ring was never set up, so the section is then an
    // empty array.
    out.put("[");
    if (r.ready()) {
        const u64 n = r.available() < max ? r.available() : max;
        // Starts n before the end: a total of 10 with max 4 gives 6, 7, 8 and 9. An empty ring
        // makes n 0 and the loop does not run.
        for (u64 seq = r.total - n; seq < r.total; ++seq) {
            const WtraceAllRecord& e = r.at(seq);
            SafePiece p;
            p.s(seq + n == r.total ? "{" : ",{").s("\"seq\":").u(e.seq).s(",\"addr\":\"").x8(e.addr);
            p.s("\",\"new\":\"").x8(e.new_value).s("\",\"pc\":\"").x8(e.pc).s("\",\"ra\":\"").x8(e.ra);
            p.s("\",\"frame\":").u(e.frame).s(",\"w\":").u(e.w).c('}');
            // A record is built whole in p and handed over in one call; the first one refused ends
            // the list.
            if (!out.put(p)) break;
        }
    }
    out.put("]");
}

// Same selection and order as the dump above, on the ranged trace. s0 to s5 and dma_ch are left
// out, so their values have to come from cmd_wtrace_dump.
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
