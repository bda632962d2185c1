// Debug commands: the guest's control flow. Function entries and exits (rings without a writer in this
// program), the core's armed function trace, jumps to missing code, BIOS calls, the BIOS image and its
// emulated calls, and freeze_check: one snapshot of every counter that tells a hung guest from a running
// one.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/frame_counter.h"
#include "core/bios_hle.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/fntrace.h"
#include "core/host_hooks.h"
#include "core/interp.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_commands.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/dispatch_miss.h"
#include "debug/fntrace_rings.h"
#include "debug/freeze_exporters.h"
#include "debug/trace_ring.h"
#include "devices/sio.h"
#include "devices/sio_card.h"

namespace {

// Capacity of both rings. A freeze_check window is at most 65536 entries, so the span it walks
// still lies inside the entry ring after the ring has wrapped.
constexpr u32 kFnRingEntries = 262144;
constexpr u32 kDispatchUniqueSlots = 4096;
// Caps the rows of the miss summary. Every row costs a full pass over the table of distinct
// targets, so this also bounds the work of one command.
constexpr u32 kSummaryMaxTargets = 200;
// 2 MiB. The summary loop stops 128 bytes short of it and the tail loop 256 bytes short, which
// leaves room for one more row and the closing text.
constexpr size_t kMissReplyBytes = 2097152;
constexpr u32 kHistSlots = 16;

// A record carries its own sequence number as well as its place in the ring. The freeze report
// compares the two to tell whether a slot really holds the entry it is looking for.
struct FnEntryRecord {
    u64 seq, exit_seq;
    u32 func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};

struct FnExitRecord {
    u64 seq, entry_seq;
    u32 func, v0, v1, depth, frame;
};

struct FnTraceState {
    TraceRing<FnEntryRecord, kFnRingEntries> entry;
    TraceRing<FnExitRecord, kFnRingEntries> exit;
    s32 stack_top = 0;
    u64 unmatched_returns = 0, stack_overflows = 0, tail_calls = 0;
    u64 direct_seen = 0, direct_no_cpu = 0, direct_filtered = 0;
    u32 filter_lo = 0, filter_hi = 0xFFFFFFFF;
    int filter_active = 0;
    u32 dispatch_unique[kDispatchUniqueSlots] = {};  // nothing fills it in this program
};
FnTraceState s_fn;


// "lo <sep> hi": blanks or tabs around one of ':', ';', ',' or '-'.
bool parse_filter(const char* text, u32* lo, u32* hi) {
    // Base 0 lets each bound be written in decimal, in hex with 0x or in octal with a leading 0.
    // "0x80010000-0x80020000" stops the first conversion at the '-', which is then taken as the
    // separator.
    char* end = nullptr;
    const unsigned long a = std::strtoul(text, &end, 0);
    // No digits were consumed, so there is no lower bound and the text is refused before lo or hi
    // is written.
    if (end == text) return false;
    const char* p = end;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != ':' && *p != ';' && *p != ',' && *p != '-') return false;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
    const unsigned long b = std::strtoul(p, &end, 0);
    if (end == p) return false;
    *lo = static_cast<u32>(a);
    *hi = static_cast<u32>(b);
    // Text after the second number is ignored, and lo < hi is not checked here; the caller has to
    // test the order.
    return true;
}

// seq_lo/seq_hi of the entry and exit dumps, raised to the oldest held and lowered to the total.
template <typename Ring>
void seq_bounds(const char* request, const Ring& r, u64* lo, u64* hi) {
    const u64 total = r.total, oldest = r.total > Ring::kCapacity ? r.total - Ring::kCapacity : 0;
    *lo = oldest;
    *hi = total;
    if (json_get_based(request, "seq_lo", lo) && *lo < oldest) *lo = oldest;
    if (json_get_based(request, "seq_hi", hi) && *hi > total) *hi = total;
}

void add_miss_record(DebugText& t, const DispatchMissRecord& r, bool first) {
    t.add("%s{\"seq\":%" PRIu64 ",\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":"
          "\"0x%08X\",\"frame\":%u}",
          first ? "" : ",", r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
}

}  // namespace

// Puts the trace state back to its starting values before the environment is read, so a filter or
// count from an earlier setup cannot outlive this call.
void fntrace_rings_setup() {
    s_fn.entry.setup();
    s_fn.exit.setup();
    s_fn.stack_top = 0;
    s_fn.unmatched_returns = s_fn.stack_overflows = s_fn.tail_calls = 0;
    s_fn.direct_seen = s_fn.direct_no_cpu = s_fn.direct_filtered = 0;
    s_fn.filter_lo = 0;
    s_fn.filter_hi = 0xFFFFFFFF;
    s_fn.filter_active = 0;
    u32 lo = 0, hi = 0;
    // Parses into locals, so text that is malformed or has lo >= hi leaves the fully open range
    // and filter_active at 0. "0x80010000:0x80020000" passes, while the same two numbers swapped
    // are dropped without a message.
    if (const char* v = std::getenv("PSX_FN_FILTER"); v && parse_filter(v, &lo, &hi) && lo < hi) {
        s_fn.filter_lo = lo;
        s_fn.filter_hi = hi;
        s_fn.filter_active = 1;
    }
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
}

// Counts the entries ever recorded, not those still held: it may exceed the ring's capacity.
u64 fntrace_entry_total() { return s_fn.entry.total; }

void cmd_fntrace_arm(int id, const char* request) {
    u32 target = 0;
    if (!json_get_hex(request, "target", &target)) return debug_reply_error(id, "missing target");
    // Target 0 is the client's way to disarm everything, so address 0 itself cannot be armed
    // through this command.
    if (target == 0) {
        fntrace_arm_clear();
        return debug_reply_ok(id);
    }
    fntrace_arm(target);
    // The armed count is read back from the core after the call, so the reply shows the resulting
    // state and not just an echo of the request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_arm_count());
}

void cmd_fntrace_arm_clear(int id, const char*) {
    fntrace_arm_clear();
    debug_reply_ok(id);
}

void cmd_fntrace_armed(int id, const char*) {
    const u32 n = fntrace_arm_count();
    DebugText t(512);
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    for (u32 i = 0; i < n; ++i) t.add("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    t.add_raw("]}");
    t.send();
}

void cmd_fntrace_clear(int id, const char*) {
    fntrace_clear();
    debug_reply_ok(id);
}

// Works in two directions. Without a sequence bound it walks from the newest record backwards;
// with seq_lo or seq_hi it walks forwards from seq_lo and stops before seq_hi. The target range is
// applied to each record on the way, and count limits the matches printed, not the records
// visited.
void cmd_fntrace_dump(int id, const char* request) {
    // 256 bytes under 4 MiB. The size is tested before a record is added, so the last record and
    // the closing text go past this mark.
    constexpr size_t kStop = 4194048;
    // The range is half open: a record passes when target_lo <= target < target_hi. To pick a
    // single function, pass its address and the address plus one.
    u32 target_lo = 0, target_hi = 0xFFFFFFFF;
    json_get_hex(request, "target_lo", &target_lo);
    json_get_hex(request, "target_hi", &target_hi);
    const s32 count = std::clamp(json_get_int(request, "count", 256), 1, static_cast<s32>(kFntraceRingEntries));
    const u64 total = g_fntrace_seq;
    const u64 available = total < kFntraceRingEntries ? total : kFntraceRingEntries;
    // Sequence numbers below this one have had their slots reused by newer records.
    const u64 oldest = total - available;
    u64 seq_lo = 0, seq_hi = 0;
    const bool has_lo = json_get_based(request, "seq_lo", &seq_lo);
    const bool has_hi = json_get_based(request, "seq_hi", &seq_hi);
    const bool ranged = has_lo || has_hi;
    if (ranged) {
        // The upper bound is settled first because the lower one is cut against it below. A
        // missing or zero seq_hi, or one beyond the total, means up to the newest record.
        if (!has_hi || seq_hi == 0 || seq_hi > total) seq_hi = total;
        if (!has_lo) seq_lo = 0;
        // Without this, an old number would still map to a slot through the modulo, and a newer
        // record would be printed under the wrong sequence number.
        if (seq_lo < oldest) seq_lo = oldest;
        // Keeps the unsigned subtraction for visits from wrapping to a huge count. With total 10
        // and oldest 0, seq_lo=20 alone gives seq_hi 10, then seq_lo 10, so nothing is visited. A
        // range lying wholly before the oldest record also ends up empty here.
        if (seq_lo > seq_hi) seq_lo = seq_hi;
    }
    DebugText t(static_cast<size_t>(count) * 200 + 256);
    // seq_lo and seq_hi print the bounds after clamping, which can differ from those requested.
    // Both print as 0 in the newest-first mode.
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"available\":%" PRIu64 ",\"seq_lo\":%" PRIu64
          ",\"seq_hi\":%" PRIu64 ",\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
          id, total, available, ranged ? seq_lo : 0, ranged ? seq_hi : 0, target_lo, target_hi, fntrace_arm_count());
    s32 out = 0;
    const u64 visits = ranged ? seq_hi - seq_lo : available;
    u64 i = 0;
    // Three things end the walk: no records left, enough matches, or a full reply. Only the last
    // is reported as truncated, so a client that gets exactly count entries must assume there may
    // be more.
    for (; i < visits && out < count && t.size() <= kStop; ++i) {
        // With total 10 the unranged walk visits 9, 8, 7 and so on; with seq_lo 4 the ranged walk
        // visits 4, 5, 6.
        const u64 seq = ranged ? seq_lo + i : total - 1 - i;
        const FntraceRecord& e = g_fntrace_ring[seq % kFntraceRingEntries];
        // A record outside the range uses up a visit but not a place in count, so a narrow filter
        // may scan the whole ring.
        if (e.target < target_lo || e.target >= target_hi) continue;
        t.add("%s{\"seq\":%" PRIu64 ",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
              "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
              out++ ? "," : "", seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.s3, e.sp, e.frame);
    }
    // Stopped by the reply's room with records left to look at.
    t.add("],\"emitted\":%d,\"truncated\":%s}\n", out, json_bool(i < visits && out < count));
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_dispatch_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%" PRIu64 ",\"miss_total\":%" PRIu64
                          ",\"miss_unique\":%u}",
                          id, g_dispatch_static_hits, crash_trace_unknown_seq_get(), crash_trace_unknown_unique_count());
}

// Without a positive tail it ranks the missing targets by hits; with one it lists the latest
// misses in the order they happened.
void cmd_unknown_dispatch_log(int id, const char* request) {
    const s32 tail = json_get_int(request, "tail", 0);
    const u64 total = crash_trace_unknown_seq_get();
    DebugText t(kMissReplyBytes);
    if (tail < 1) {
        t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"unique\":%u,\"summary\":[", id, total,
              crash_trace_unknown_unique_count());
        // Selection by repeated maximum: each pass finds the busiest slot, prints it and zeroes
        // its hits so that the next pass finds the runner-up. Slots with hits 5, 9 and 5 come out
        // as the second, the first, then the third.
        for (u32 listed = 0; listed < kSummaryMaxTargets && t.size() <= kMissReplyBytes - 128; ++listed) {
            // One past the last slot stands for "nothing found".
            u32 best = kDispatchMissUniqueSlots;
            u64 best_hits = 0;
            for (u32 i = 0; i < kDispatchMissUniqueSlots; ++i) {
                u64 hits = 0;
                // An address of 0 marks a slot to skip. The strict comparison gives ties to the
                // lower slot, and it keeps a slot with zero hits, such as one already printed,
                // from being chosen.
                if (dispatch_miss_unique_slot(i, &hits) != 0 && hits > best_hits) {
                    best = i;
                    best_hits = hits;
                }
            }
            // No slot has hits left, so the ranking is complete before the row limit.
            if (best == kDispatchMissUniqueSlots) break;
            t.add("%s{\"phys\":\"0x%08X\",\"count\":%" PRIu64 "}", listed ? "," : "",
                  dispatch_miss_unique_slot(best, nullptr), best_hits);
            // Needed for progress: with its hits intact the same slot would win every following
            // pass.
            dispatch_miss_unique_zero_hits(best);
        }
        // The ranking has used up the hits of the listed slots, so the table must be rebuilt
        // before anything else reads it. Leaving the loop early must not skip this call.
        dispatch_miss_unique_rebuild();
        t.add_raw("]}\n");
    } else {
        const u64 held = total < kDispatchMissRingSize ? total : kDispatchMissRingSize;
        // The smaller of the request and what the ring holds. With 1000 misses, all still held,
        // tail=3 gives n = 3 and the entries 997, 998 and 999.
        const u64 n = static_cast<u64>(tail) < held ? static_cast<u64>(tail) : held;
        t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"unique\":%u,\"tail\":%" PRIu64 ",\"entries\":[", id, total,
              crash_trace_unknown_unique_count(), n);
        u64 seq = total - n;
        for (; seq < total && t.size() <= kMissReplyBytes - 256; ++seq) {
            // Zeroed for each record, so a lookup that fills nothing cannot repeat the values of
            // the one before it.
            DispatchMissRecord r{};
            crash_trace_unknown_get(&r, seq);
            add_miss_record(t, r, seq == total - n);
        }
        // The walk runs from old to new, so when the reply fills up it is the most recent misses
        // that are absent.
        t.add("],\"truncated\":%s}\n", json_bool(seq < total));
    }
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

// Sets the description of the expected BIOS image beside a checksum of the loaded one. The id,
// SHA-256 and CRC are copied from the description, not computed here; match compares only the word
// sums.
void cmd_bios_info(int id, const char*) {
    const BiosImageInfo& b = psx_bios_image;
    char image_id[kJsonEscapeCapacity], sha[kJsonEscapeCapacity];
    json_escape_string(image_id, b.id);
    json_escape_string(sha, b.sha256);
    const u32 loaded = memory_get_bios_checksum();
    // The shell entry is masked with 0x1FFFFFFF to drop the MIPS segment bits, so 0x80030000 would
    // print as 0x30000. The other addresses are printed as they are kept.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                          "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":"
                          "\"0x%X\",\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":"
                          "\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                          id, image_id, sha, b.crc32, b.rom_size, static_cast<int>(b.built_in), b.kernel_start,
                          b.kernel_end, b.kernel_rom_offset, b.shell_entry & 0x1FFFFFFF, b.deliver_event_ret,
                          b.word_sum, loaded, loaded == b.word_sum ? 1 : 0);
}

// Without a positive tail it reports only the backend and boot state. Otherwise it dumps the ring
// of emulated calls, starting either at the last tail entries or at the sequence number since.
void cmd_hle_dump(int id, const char* request) {
    // The stop mark lies 512 bytes under the 8 MiB buffer, room for one more record and the
    // closing text.
    constexpr size_t kBytes = 8388608, kStop = 8388096;
    const s32 tail = json_get_int(request, "tail", 0);
    const u64 total = psx_hle_ring_seq();
    if (tail <= 0) {
        char backend[kJsonEscapeCapacity];
        json_escape_string(backend, psx_bios_hle_backend_name());
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":"
                                     "%d,\"total\":%" PRIu64 "}\n",
                                     id, backend, psx_bios_hle_boot_skip_enabled(), psx_bios_hle_boot_turbo_active(),
                                     total);
    }
    // A negative value, also the default, switches that filter off. When both are given, an entry
    // must match both.
    const s32 fn = json_get_int(request, "fn", -1), route = json_get_int(request, "route", -1);
    const s32 since = json_get_int(request, "since", -1);
    u64 start = 0;
    // tail sets the number of entries only in this branch. With since given, tail merely selects
    // the dump and everything from since onwards is listed, so a client can poll by passing the
    // previous reply's total.
    if (since < 0) {
        u64 n = total < kBiosHleRingEntries ? total : kBiosHleRingEntries;
        if (static_cast<u64>(tail) < n) n = static_cast<u64>(tail);
        // With total 50, all of them held, and tail=8, the dump starts at 42.
        start = total - n;
    } else if (static_cast<u64>(since) + kBiosHleRingEntries < total) {
        // since has already left the ring, so the dump starts at the oldest entry held. The client
        // can see the gap by comparing start with what it asked for.
        start = total - kBiosHleRingEntries;
    } else {
        // A since at or beyond the total is kept, and the loop then runs zero times and gives an
        // empty list.
        start = static_cast<u64>(since);
    }
    DebugText t(kBytes);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"start\":%" PRIu64 ",\"entries\":[", id, total, start);
    int out = 0, truncated = 0;
    for (u64 seq = start; seq < total; ++seq) {
        const BiosHleRingEntry* e = psx_hle_ring_entry(seq);
        if (!e || (fn >= 0 && e->function != static_cast<u32>(fn)) || (route >= 0 && e->handled != route)) continue;
        // Tested after the filters, so truncated is set only when a matching entry was really left
        // out.
        if (t.size() > kStop) {
            truncated = 1;
            break;
        }
        t.add("%s{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"cycle_last\":%" PRIu64 ",\"vec\":\"0x%X\",\"fn\":"
              "\"0x%02X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
              "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
              out++ ? "," : "", e->seq, e->first_cycle, e->last_cycle, e->vector, e->function,
              static_cast<u32>(e->a0), static_cast<u32>(e->a1), static_cast<u32>(e->a2), static_cast<u32>(e->a3),
              e->ra, e->result, e->repeat, e->current_tcb, e->in_handler, e->handled);
    }
    t.add("],\"truncated\":%d}\n", truncated);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

void cmd_synth_recurse(int, const char*) {}

void cmd_freeze_check(int id, const char* request) {
    // 65 bytes under the 8192-byte reply. A histogram row takes at most 36 characters and the
    // closing text 2, so a row begun at this mark still fits.
    constexpr size_t kHistStop = 8127;
    const s32 window = std::clamp(json_get_int(request, "window", 256), 1, 65536);
    u64 total_checks = 0, exc_entries = 0, reentry_blocks = 0;
    u32 dispatch_count = 0;
    int in_exc = 0, cooldown = 0;
    psx_get_freeze_diag(&total_checks, &dispatch_count, &in_exc, &cooldown, &exc_entries, &reentry_blocks);
    int sio_pending = 0, sio_countdown = 0, sio_card = 0;
    u16 sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &sio_card);

    // Histogram of the recently entered functions.
    struct Hist {
        u32 func;
        u32 count;
    } hist[kHistSlots] = {};
    u32 used = 0, func_min = 0, func_max = 0;
    // Counts the entries examined. The histogram's counts can add up to less, because rare
    // functions may be dropped from it.
    u64 recent = 0;
    const u64 end = s_fn.entry.total;
    if (s_fn.entry.ready() && end > 0) {
        // Set only when there are entries to look at, so an empty or unready ring reports a
        // minimum of 0 instead of this starting value.
        func_min = 0xFFFFFFFF;
        // The last window entries, oldest first. With window 256 and 1000 entries it covers 744 to
        // 999; with only 100 entries it starts at 0.
        for (u64 seq = static_cast<u64>(window) < end ? end - static_cast<u64>(window) : 0; seq < end; ++seq, ++recent) {
            const u32 f = s_fn.entry.at(seq).func;
            if (f < func_min) func_min = f;
            if (f > func_max) func_max = f;
            u32 k = 0;
            while (k < used && hist[k].func != f) ++k;
            if (k < used) {
                ++hist[k].count;
            } else if (used < kHistSlots) {
                hist[used++] = {f, 1};
            } else {
                // All 16 slots are taken by other functions. The least counted one is looked up,
                // the first of them on a tie, as the candidate to give way.
                u32 low = 0;
                for (u32 j = 1; j < kHistSlots; ++j)
                    if (hist[j].count < hist[low].count) low = j;
                // Only a function seen once is replaced. When every slot has a count of 2 or more,
                // the newcomer is dropped, so the table favours functions that repeat. One that
                // was replaced and comes back starts again at 1, which makes the counts lower
                // bounds.
                if (hist[low].count <= 1) hist[low] = {f, 1};
            }
        }
        // Largest count first; equal counts keep their order.
        for (u32 i = 1; i < used; ++i)
            for (u32 j = i; j > 0 && hist[j - 1].count < hist[j].count; --j) std::swap(hist[j - 1], hist[j]);
    }

    DebugText t(8192);
    // Opens one JSON object that the following calls extend. Each later piece begins with a comma,
    // and the object is closed only after the histogram, so a new field must keep that pattern.
    t.add("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%" PRIu64
          ",\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%" PRIu64
          ",\"exception_reentry_blocks\":%" PRIu64,
          id, g_debug_current_func_addr, g_debug_last_store_pc, total_checks, dispatch_count, in_exc, cooldown,
          exc_entries, reentry_blocks);
    t.add(",\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
          "\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\"",
          sio_pending, sio_countdown, sio_stat, sio_ctrl, sio_card, i_stat, i_mask);
    // The core keeps no asynchronous exception-return record: those values print as 0.
    const SliceExitRecord& s = g_slice_exit;
    // slice_block and slice_first_pc print the same recorded address, and slice_committed prints
    // the record's iter field.
    t.add(",\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":0,"
          "\"async_rfe_fire\":%" PRIu64 ",\"reach_dirty\":%" PRIu64 ",\"reach_traps\":%" PRIu64
          ",\"reach_async\":\"0x%08X\",\"dirty_ram_blocks\":%" PRIu64 ",\"dirty_ram_insns\":%" PRIu64
          ",\"dirty_ram_aborts\":%" PRIu64 ",\"dirty_ram_guard_yields\":%" PRIu64 ",\"slice_fired\":%" PRIu64
          ",\"slice_irq_taken\":%" PRIu64 ",\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
          "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\",\"slice_imask\":"
          "\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u",
          0u, g_dirty_safe_resume_pc, g_async_rfe_fire_count, g_sentinel_reach_dirty, g_sentinel_reach_traps, 0u,
          g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts, g_dirty_ram_guard_yields, g_slice_fired,
          g_slice_irq_taken, s.block, s.block, s.first_insn, s.iter, s.istat, s.imask, s.sr, s.entry_deliverable);
    t.add(",\"fn_entry_total\":%" PRIu64 ",\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":"
          "%d,\"mc_read_done\":%d,\"tx_writes\":%d,\"psx_cycle_count\":%" PRIu64 ",\"frame_count\":%" PRIu64,
          s_fn.entry.total, sio_get_irq_ring(nullptr, nullptr), sio_get_seq(),
          static_cast<int>(sio_get_mc_max_state()), static_cast<int>(sio_get_mc_abort_count()),
          static_cast<int>(sio_get_mc_read_done()), static_cast<int>(sio_get_tx_writes()), psx_get_cycle_count(),
          psx_frame_count());
    const DirtyRunLatch& pz = g_pczero_latched;
    u64 nest_depth = 0, nest_rfe = 0, nest_esc = 0, nest_iec = 0;
    psx_interrupt_nestgate_counts(&nest_depth, &nest_rfe, &nest_esc, &nest_iec);
    // paused, step_count and run_to are constants here and say nothing about the guest's state.
    t.add(",\"paused\":0,\"step_count\":0,\"run_to\":0,\"client_connected\":%d,\"window\":%d,\"recent_func_min\":"
          "\"0x%08X\",\"recent_func_max\":\"0x%08X\",\"recent_total\":%" PRIu64 ",\"pczero_count\":%" PRIu64
          ",\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\","
          "\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%" PRIu64 ",\"nestgate_rfepend\":%" PRIu64
          ",\"nestgate_escreason\":%" PRIu64 ",\"nestgate_iec\":%" PRIu64 ",\"hist\":[",
          debug_server_is_connected(), window, func_min, func_max, recent, g_pczero_count, pz.entry, pz.ra,
          pz.in_exception, 0u, pz.safe_resume_pc, nest_depth, nest_rfe, nest_esc, nest_iec);
    // The rows are already sorted, so if room ran out the least frequent functions would be the
    // ones missing.
    for (u32 i = 0; i < used && t.size() <= kHistStop; ++i)
        t.add("%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", hist[i].func, hist[i].count);
    t.add_raw("]}");
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.send();
}

// Writes the newest max entries, oldest first, as a JSON array into the freeze report. The
// brackets are written outside the ring check, so an unready ring gives an empty array.
void debug_server_freeze_dump_fn_entry_json(SafeText& out, u32 max) {
    const auto& r = s_fn.entry;
    out.put("[");
    if (r.ready()) {
        const u64 n = r.available() < max ? r.available() : max;
        bool first = true;
        for (u64 seq = r.total - n; seq < r.total; ++seq) {
            const FnEntryRecord& e = r.at(seq);
            // The slot's own number differs from the one looked for, so it does not hold this
            // entry; skipping it keeps foreign data out of the report.
            if (e.seq != seq) continue;
            // The record is built whole and handed over in a single put, and the first refusal
            // ends the list.
            SafePiece p;
            p.s(first ? "{" : ",{").s("\"seq\":").u(e.seq).s(",\"func\":\"").x8(e.func);
            p.s("\",\"ra\":\"").x8(e.ra).s("\",\"a0\":\"").x8(e.a0).s("\",\"a1\":\"").x8(e.a1);
            p.s("\",\"a2\":\"").x8(e.a2).s("\",\"a3\":\"").x8(e.a3).s("\",\"t1\":\"").x8(e.t1);
            p.s("\",\"frame\":").u(e.frame).c('}');
            if (!out.put(p)) break;
            // Cleared only after a record was accepted, so that a skipped slot does not leave a
            // comma at the start of the array.
            first = false;
        }
    }
    out.put("]");
}
