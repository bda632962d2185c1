// Native overlay dispatch: a call into RAM code finds an exact-entry or interior-entry candidate, validates
// it against guest RAM (page generations, else the CRC-32 of its ranges and the delay-slot rule), loads a
// shard lazily when none is there, and runs the native function with the call protocol; everything refused
// goes back to the interpreter. Also the interrupt checks native code makes, the bookkeeping stores into
// code trigger, and the dispatcher's getters and dumps.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/dispatch_services.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"

namespace overlay_detail {

namespace {

// The miss, range cache and hot tables are indexed by masking with size - 1, so their sizes must
// stay powers of two. The ring is indexed with a modulo and has no such need.
inline constexpr int kMissSlots = 16384;
inline constexpr int kRangeCacheSlots = 16384;
inline constexpr int kActiveMax = 64;
inline constexpr int kRingSize = 16384;
inline constexpr int kHotSlots = 256;
inline constexpr u32 kCdromIrqBit = 4;
inline constexpr u32 kSrIec = 1u << 0;
inline constexpr u32 kSrIm2 = 1u << 10;

// A remembered miss holds only while all three generations still equal the current ones, so
// raising one counter drops every record without touching the table.
struct LazyMiss {
    u32 phys;
    u32 dirty_gen;
    u32 code_gen;
    u32 loader_gen;
};

struct RangeCacheSlot {
    u32 phys;
    u32 gen;
    s32 cand;
};

// seq is counted from 1, so a record with seq 0 has never been written; returned turns 1 when the
// call comes back.
struct NativeCallRecord {
    u32 addr;
    u32 crc;
    u32 frame;
    u64 seq;
    s32 returned;
};

struct HotSlot {
    u32 entry;
    u64 calls;
};

// calls counts only the checks that reach the rate limit, not every check. A last_check_cycle of
// -1 means no check has passed the budget yet, so the first one does.
struct IrqCounters {
    u64 calls = 0;
    u64 suppressed = 0;
    s64 last_check_cycle = -1;
    u64 skip_unit = 0, skip_suppressed = 0, skip_none = 0, skip_sr = 0, skip_delivery = 0, entered = 0;
};

struct Counters {
    u64 native = 0, interp = 0, would_run = 0, interior_gated = 0, fastpath = 0, rehash = 0, rehash_miss = 0;
    u32 revalidations = 0, invalidations = 0;
    u64 stale_blocked = 0;
    u32 selfmod = 0;
    u32 last_bl_addr = 0, last_bl_size = 0, last_bl_pc = 0;
};

// What the dispatcher did at one watched address. outcome: 0 no candidate, 1 validation failed, 2
// run natively, 3 refused for device_touch, 4 native execution off or blocked, 5 held back for a
// shadow run. The defaults -2 and -1 show that the address has not come up since arming.
struct CpsProbe {
    int armed = 0;
    u32 addr = 0;
    u32 count = 0;
    u32 found = 0;
    s32 cand = -2;
    s32 nranges = -1;
    s32 matched = -1;
    s32 outcome = -1;
    u32 in_range = 0;
};

struct DispatchState {
    LazyMiss miss[kMissSlots];
    RangeCacheSlot range_cache[kRangeCacheSlots];
    s32 active_stack[kActiveMax];
    int active_depth = 0;
    NativeCallRecord ring[kRingSize];
    u64 ring_seq = 0;
    u64 calls_total = 0;
    u32 inprogress = 0;
    HotSlot hot[kHotSlots];
    IrqCounters irq;
    Counters c;
    CpsProbe probe;
};

DispatchState s_disp;

DispatchSettings& settings() { return s_dispatch_settings; }

// Code from 64 KB up to the region floor whose RAM is not dirty. For such addresses the dispatcher
// neither loads shards nor remembers misses.
bool is_static(u32 phys) {
    return phys >= 0x10000 && phys < g_overlay_region_floor && !dirty_ram_is_dirty(phys & kRamOffsetMax);
}

// The count stops at zero, so a decrement without a counted candidate cannot make it negative.
void push_valid(int delta) {
    s_ld.valid_count += delta;
    if (s_ld.valid_count < 0) s_ld.valid_count = 0;
}

}  // namespace

// ---- validation ----

bool candidate_validate(int ci, bool interior, int* matched_out) {
    // The page generation sum tells whether the pages may have changed since the last hash: with
    // the same sum, a valid candidate passes and a stale one fails without reading its bytes.
    // Otherwise the ranges are hashed and the state follows the result, so a stale candidate
    // becomes valid again once its bytes are back. Callers must skip blacklisted candidates first,
    // because a matching hash would make one valid here.
    OverlayCandidate& c = s_ld.cand[ci];
    const u32 sum = ranges_pagegen_sum(c.start, c.len, c.count);
    if (c.state == kCandValid && static_cast<u32>(c.val_gen) == sum) {
        ++s_disp.c.fastpath;
        if (matched_out) *matched_out = 1;
        return true;
    }
    if (c.state == kCandStale && static_cast<u32>(c.val_gen) == sum) {
        if (matched_out) *matched_out = 0;
        return false;
    }
    const u32 crc = ranges_crc(c.start, c.len, c.count);
    ++s_disp.c.rehash;
    s_ld.last_crc = crc;
    // The sum is stored before the result is known, so a failure is remembered as well as a
    // success.
    c.val_gen = static_cast<s32>(sum);
    const bool crc_ok = guest_ram() && crc == c.crc;
    const bool ok = crc_ok && ranges_delay_slots_hashed(c.start, c.len, c.count);
    if (matched_out) *matched_out = crc_ok ? (ok ? 1 : 0) : 0;
    if (ok) {
        if (c.state != kCandValid) {
            c.state = kCandValid;
            if (!interior) ++s_disp.c.revalidations;
            push_valid(1);
        }
        return true;
    }
    ++s_disp.c.rehash_miss;
    // Only a valid candidate turns stale and leaves the valid count. One in another state keeps
    // it, and unless that is stale it is hashed again at the next call.
    if (c.state == kCandValid) {
        c.state = kCandStale;
        ++s_disp.c.invalidations;
        push_valid(-1);
    }
    ++s_disp.c.stale_blocked;
    return false;
}

namespace {

// An interior entry needs pc inside one of the half-open ranges and a candidate whose entry is its
// lowest range start. With start 0x1000 and length 0x20, 0x101C is inside and 0x1020 is not.
// Validation comes last because it may have to hash the ranges.
bool range_candidate_matches(int ci, u32 pc) {
    const OverlayCandidate& c = s_ld.cand[ci];
    if (c.state == kCandBlacklisted || c.count < 1) return false;
    bool inside = false;
    u32 lowest = c.start[0];
    for (int r = 0; r < c.count; ++r) {
        if (c.start[r] <= pc && pc < c.start[r] + c.len[r]) inside = true;
        lowest = std::min(lowest, c.start[r]);
    }
    return inside && c.entry == lowest && candidate_validate(ci, true, nullptr);
}

// The higher flavour wins, then the higher index, so the choice does not depend on the order in
// which candidates are visited.
bool range_better(int a, int b) {
    if (b < 0) return true;
    if (s_ld.cand[a].flavour != s_ld.cand[b].flavour) return s_ld.cand[a].flavour > s_ld.cand[b].flavour;
    return a > b;
}

}  // namespace

// pc must be a physical address. A cached candidate is still validated before it is returned,
// since RAM may have changed under it. A cached -1 is not taken as an answer: the search runs
// again.
s32 overlay_find_by_range(u32 pc) {
    if (!s_ld.active || pc >= kGuestRamBytes) return -1;
    RangeCacheSlot& slot = s_disp.range_cache[(pc * kHashMul) & (kRangeCacheSlots - 1)];
    if (slot.gen == s_ld.range_cand_gen && slot.phys == pc && slot.cand >= 0 && range_candidate_matches(slot.cand, pc))
        return slot.cand;
    s32 best = -1;
    // The index lists candidates by 4 KB page, so pc 0x12345 looks only at list 0x12. Once the
    // index has overflowed it may lack candidates, and all of them are scanned instead.
    if (!s_ld.range_overflow) {
        for (s32 k = s_ld.range_head[pc >> 12]; k >= 0; k = s_ld.range_links[k].next) {
            const int ci = s_ld.range_links[k].record;
            // The rank is compared before the match, so a candidate that could not win is never
            // hashed.
            if (range_better(ci, best) && range_candidate_matches(ci, pc)) best = ci;
        }
    } else {
        for (int ci = 0; ci < s_ld.cand_n; ++ci)
            if (range_better(ci, best) && range_candidate_matches(ci, pc)) best = ci;
    }
    slot = RangeCacheSlot{pc, s_ld.range_cand_gen, best};
    return best;
}

void lazy_miss_clear() { std::memset(s_disp.miss, 0, sizeof s_disp.miss); }

void dispatch_caches_reset() {
    lazy_miss_clear();
    // A slot with cand -1 can never hit, whatever generation the index has reached.
    for (RangeCacheSlot& r : s_disp.range_cache) r = RangeCacheSlot{0, 0, -1};
}

// May come while native calls are still unwinding; native_call therefore checks the depth before
// it pops.
void dispatch_reset_active_stack() {
    s_disp.active_depth = 0;
    s_disp.inprogress = 0;
}

// Beyond kActiveMax nested calls this gives the deepest candidate that was pushed, not the one
// running.
int active_innermost() { return s_disp.active_depth > 0 ? s_disp.active_stack[s_disp.active_depth - 1] : -1; }

void irq_counters_save(u64* calls, u64* suppressed) {
    *calls = s_disp.irq.calls;
    *suppressed = s_disp.irq.suppressed;
}

void irq_counters_restore(u64 calls, u64 suppressed) {
    s_disp.irq.calls = calls;
    s_disp.irq.suppressed = suppressed;
}

u64 dispatch_interior_gated() { return s_disp.c.interior_gated; }

// ---- the native call ----

namespace {

// Each slot holds one entry: another entry with the same hash takes it over and starts from zero,
// so the counts are approximate. The low two bits are dropped since instructions are word aligned.
void note_hot(u32 entry) {
    HotSlot& h = s_disp.hot[((entry >> 2) * kHashMul) & (kHotSlots - 1)];
    if (h.entry != entry) h = HotSlot{entry, 0};
    ++h.calls;
}

// Runs candidate ci natively; 1 when the call was handled.
int native_call(CPUState* ctx, int ci, u32 addr) {
    // The whole life of a native call: record it, mark it active, hand over the cycle flush, run,
    // flush, let interrupts in, and undo the marks. addr goes only into the record; the function
    // itself sees nothing but ctx.
    OverlayCandidate& c = s_ld.cand[ci];
    ++s_disp.calls_total;
    const int slot = static_cast<int>(s_disp.ring_seq % kRingSize);
    const u64 seq = ++s_disp.ring_seq;
    s_disp.ring[slot] = NativeCallRecord{addr, c.crc, psx_frame_number(), seq, 0};
    const u32 prev_running = s_disp.inprogress;
    s_disp.inprogress = c.entry;
    if (settings().hot_counting) note_hot(c.entry);
    // A call nested deeper than the stack still runs but is not pushed, and the flag keeps it from
    // popping an outer call's entry.
    const bool pushed = s_disp.active_depth < kActiveMax;
    if (pushed) s_disp.active_stack[s_disp.active_depth++] = ci;

    ++s_disp.c.native;
    const int phase = g_exec_phase;
    void (*const outer_flush)() = g_overlay_flush_pending_cycles;
    // The outer library's locally counted cycles reach the clock before another library's code runs.
    if (outer_flush) outer_flush();
    // When code of library A calls into library B, A's cycles are flushed first, B's flush is
    // installed for the run, and A's is put back afterwards. An owner outside the table gets no
    // flush.
    g_overlay_flush_pending_cycles = c.owner >= 0 && c.owner < kMaxOwners ? s_ld.owner_flush[c.owner] : nullptr;
    g_exec_phase = 2;
    c.fn(ctx);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = outer_flush;
    g_exec_phase = phase;

    // Runs while the candidate is still on the active stack, so a store into its code by an
    // interrupt handler is still noticed. The cycles were flushed above, so the handler sees the
    // current clock.
    overlay_post_dispatch_irq_pump(ctx);
    if (pushed && s_disp.active_depth > 0) --s_disp.active_depth;
    // Nested calls may have gone all the way round the ring and reused the slot; the sequence
    // number shows whether the record is still this call's.
    if (s_disp.ring[slot].seq == seq) s_disp.ring[slot].returned = 1;
    s_disp.inprogress = prev_running;
    // Native code reports an entry it cannot take through this flag. The call then counts as
    // interpreted and 0 sends the caller to the interpreter; calls_total keeps counting it. The
    // flag is cleared so that it does not spoil the next call.
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        --s_disp.c.native;
        ++s_disp.c.interp;
        return 0;
    }
    return 1;
}

int interpreted() {
    ++s_disp.c.interp;
    return 0;
}

int miss(u32 phys, bool stat) {
    // One slot per word address over 64 KB: 0x80010 and 0x90010 share a slot, and the later miss
    // replaces the earlier one.
    if (!stat) s_disp.miss[(phys >> 2) & (kMissSlots - 1)] = LazyMiss{phys, g_dirty_ram_code_gen, s_ld.code_write_gen, s_ld.loader_gen};
    return interpreted();
}

bool miss_remembered(u32 phys) {
    const LazyMiss& m = s_disp.miss[(phys >> 2) & (kMissSlots - 1)];
    return m.phys == phys && m.dirty_gen == g_dirty_ram_code_gen && m.code_gen == s_ld.code_write_gen &&
           m.loader_gen == s_ld.loader_gen;
}

// A bucket also holds entries that merely share the hash, so each entry is compared in full.
bool lazy_has_entry(u32 phys) {
    for (s32 li = s_cache.bucket_head[(phys * kHashMul) & 0xFFFFu]; li >= 0; li = s_cache.lazy[li].next_bucket)
        if ((s_cache.lazy[li].man.entry & kGuestPhysMask) == phys) return true;
    return false;
}

// The exact path's checks before a native run.
int exact_run(CPUState* ctx, int ci, u32 pc) {
    // device_touch is tested first, so such a candidate gets neither a shadow run nor a native
    // one.
    OverlayCandidate& c = s_ld.cand[ci];
    if (c.device_touch) return interpreted();
    if (shadow_wanted(ci, pc)) {
        // No shadow comparison starts inside an exception; the call is interpreted and counted as
        // gated.
        if (psx_get_in_exception()) {
            ++s_disp.c.interior_gated;
            return interpreted();
        }
        run_shadow_diff(ctx, ci, pc);
        return 1;
    }
    // would_run counts calls that had a valid candidate and were held back only by the switch or a
    // block.
    if (!settings().native_exec) {
        ++s_disp.c.would_run;
        return interpreted();
    }
    if (overlay_native_blocked(c.entry)) {
        ++s_disp.c.would_run;
        return interpreted();
    }
    return native_call(ctx, ci, c.entry);
}

// Does nothing unless the probe is armed for this very address, so the scan over all candidates
// costs ordinary dispatches nothing.
void probe_note(u32 phys, int r, int matched, int outcome) {
    CpsProbe& p = s_disp.probe;
    if (!p.armed || p.addr != phys) return;
    ++p.count;
    p.cand = r;
    p.in_range = 0;
    for (int ci = 0; ci < s_ld.cand_n; ++ci) {
        const OverlayCandidate& c = s_ld.cand[ci];
        if (c.state == kCandBlacklisted) continue;
        for (int k = 0; k < c.count; ++k)
            if (c.start[k] <= phys && phys < c.start[k] + c.len[k]) {
                // Counts each candidate once, however many of its ranges hold the address, and
                // without validating it.
                ++p.in_range;
                break;
            }
    }
    if (r < 0) {
        p.found = 0;
        p.nranges = -1;
        p.matched = -1;
        p.outcome = 0;
        return;
    }
    p.found = s_ld.cand[r].entry;
    p.nranges = s_ld.cand[r].count;
    p.matched = matched;
    p.outcome = outcome;
}

enum class Next { Done, Restart, Fail };

// The interior path with candidate r; Fail means the caller goes on as for a failed interior candidate.
Next interior_run(CPUState* ctx, int r, u32 pc, u32 phys, int* result) {
    if (r < 0) {
        probe_note(phys, -1, -1, 0);
        return Next::Fail;
    }
    int matched = -1;
    // The search has already validated r, so this normally ends at the generation comparison; it
    // is repeated to get the matched value for the probe.
    if (!candidate_validate(r, true, &matched)) {
        probe_note(phys, r, matched, 1);
        return Next::Fail;
    }
    OverlayCandidate& c = s_ld.cand[r];
    if (c.device_touch) {
        probe_note(phys, r, matched, 3);
        *result = interpreted();
        return Next::Done;
    }
    // Re-entry into the candidate that a shadow run is executing goes straight to native code,
    // before the shadow and native_exec tests below could turn it away.
    if (shadow_running_candidate() == r) {
        probe_note(phys, r, matched, 2);
        ctx->pc = pc;
        *result = native_call(ctx, r, pc);
        return Next::Done;
    }
    if (shadow_wanted(r, pc)) {
        probe_note(phys, r, matched, 5);
        ++s_disp.c.interior_gated;
        *result = interpreted();
        return Next::Done;
    }
    if (!settings().native_exec || overlay_native_blocked(c.entry) || overlay_native_blocked(phys)) {
        probe_note(phys, r, matched, 4);
        ++s_disp.c.would_run;
        *result = interpreted();
        return Next::Done;
    }
    probe_note(phys, r, matched, 2);
    // The native function receives only ctx, so the interior address reaches it through ctx->pc.
    ctx->pc = pc;
    *result = native_call(ctx, r, pc);
    return Next::Done;
}

}  // namespace

}  // namespace overlay_detail

using namespace overlay_detail;

int overlay_loader_dispatch(CPUState* ctx, uint32_t pc) {
    // Returns 1 when the call was handled and 0 when the interpreter must run it. Exact entries
    // come first, then, in CPS mode, candidates whose ranges hold the address; a successful shard
    // load restarts the search, so the loop makes at most two passes.
    if (!s_ld.active) return 0;
    const u32 phys = pc & kGuestPhysMask;
    const bool stat = is_static(phys);
    if (!stat && miss_remembered(phys)) return interpreted();
    bool loaded = false;
    // A lazy load during this dispatch starts the search again (once).
    auto try_lazy = [&]() {
        // The cheap tests come first: try_load_region is not called for static code or after a
        // load has succeeded in this dispatch.
        if (loaded || stat || !try_load_region(phys)) return false;
        loaded = true;
        return true;
    };
    for (;;) {
        const s32 head = entry_index_find(phys);
        if (head >= 0) {
            // Several candidates can share an entry; the first one whose bytes match RAM is run.
            // If none matches, the interior search is not tried.
            for (s32 ci = head; ci >= 0; ci = s_ld.cand[ci].next) {
                if (s_ld.cand[ci].state == kCandBlacklisted) continue;
                if (candidate_validate(ci, false, nullptr)) return exact_run(ctx, ci, pc);
            }
            if (try_lazy()) continue;
            return miss(phys, stat);
        }
        s32 r = -1;
        if (stat) {
            if (!g_psx_cps_mode) return interpreted();
            r = overlay_find_by_range(phys);
        } else if (g_psx_cps_mode) {
            r = overlay_find_by_range(phys);
            // A device_touch candidate would only be interpreted, so when the cache lists an exact
            // entry here, loading that is tried first. If nothing loads, the candidate is kept and
            // interior_run handles it.
            const bool take = r >= 0 && (!s_ld.cand[r].device_touch || !lazy_has_entry(phys));
            if (!take) {
                if (try_lazy()) continue;
                if (r < 0) return miss(phys, stat);
            }
        } else {
            if (try_lazy()) continue;
            return miss(phys, stat);
        }
        int result = 0;
        // A candidate that fails gives the lazy load its chance before the miss is recorded.
        if (interior_run(ctx, r, pc, phys, &result) == Next::Done) return result;
        if (try_lazy()) continue;
        return miss(phys, stat);
    }
}

int overlay_loader_call_native(CPUState* ctx, uint32_t pc) {
    if (!s_ld.active || !s_dispatch_settings.native_exec) return 0;
    const u32 phys = pc & kGuestPhysMask;
    // Only known exact entries are accepted, loaded or still lazy; an address in the middle of a
    // function returns 0 here.
    if (entry_index_find(phys) < 0 && !lazy_has_entry(phys)) return 0;
    OverlayRegsSnapshot in{};
    const bool fp = overlay_fp_enabled() != 0;
    if (fp) overlay_regs_snap(&in, ctx);
    const bool units = call_units_enabled();
    const int depth = g_call_unit_depth;
    // While the depth is at least 1, ci_admit turns every interrupt check away. The saved value is
    // written back rather than decremented, so a depth left changed by the callee does not
    // persist.
    if (units) g_call_unit_depth = depth + 1;
    const int r = overlay_loader_dispatch(ctx, pc);
    if (units) g_call_unit_depth = depth;
    if (r == 1 && fp) overlay_fp_log(pc, &in, ctx, 1);
    return r;
}

int overlay_loader_is_candidate(uint32_t address) {
    // The address must already be physical and word aligned; one with segment bits is not masked
    // here.
    if (!s_ld.active || address >= kGuestRamBytes || (address & 3)) return 0;
    // One bit per instruction word, 32 words to an element: 0x10084 gives element 0x201, bit 1.
    return (s_cache.exact_bits[address >> 7] >> ((address >> 2) & 31)) & 1u;
}

// ---- interrupt checks from native code ----

namespace overlay_detail {
namespace {

// Refuses a check that comes less than irq_budget cycles after the last one admitted. With a
// budget of 1000 and a last check at 5000, 5600 is refused and 6000 passes. The subtraction is
// unsigned, so a clock set back gives a huge distance and the check passes.
bool budget_refuses() {
    const DispatchSettings& d = settings();
    if (!d.irq_budget) return false;
    const u64 now = psx_get_cycle_count();
    if (s_disp.irq.last_check_cycle >= 0 && now - static_cast<u64>(s_disp.irq.last_check_cycle) < d.irq_budget) return true;
    // The time is taken even if a later test in ci_admit turns the check away, and the pump after
    // native calls shares it.
    s_disp.irq.last_check_cycle = static_cast<s64>(now);
    return false;
}

// Steps 1 to 4 of a check: true when the check goes to the controller.
bool ci_admit(CPUState* ctx) {
    IrqCounters& q = s_disp.irq;
    const DispatchSettings& d = settings();
    if (g_call_unit_depth >= 1) {
        ++q.skip_unit;
        return false;
    }
    bool suppress = shadow_in_progress();
    // With a rate limit of 8, the 8th, 16th and so on pass; with 0 none does, and the test for 0
    // also keeps the modulo from dividing by zero.
    if (!suppress && d.irq_suppress) suppress = d.irq_ratelimit == 0 || (++q.calls % d.irq_ratelimit) != 0;
    // Holds only when the CD-ROM is the sole pending, unmasked interrupt; together with another
    // one the check goes on.
    if (!suppress && d.irq_no_cdrom && (i_stat & i_mask) == kCdromIrqBit) suppress = true;
    if (suppress || budget_refuses()) {
        ++q.skip_suppressed;
        ++q.suppressed;
        return false;
    }
    if ((i_stat & i_mask) == 0) {
        ++q.skip_none;
        return false;
    }
    const u32 sr = ctx->cop0[kCop0Sr];
    // Delivery needs both the current interrupt enable and the mask bit of the hardware interrupt
    // line in the status register.
    if (!(sr & kSrIec) || !(sr & kSrIm2)) {
        ++q.skip_sr;
        return false;
    }
    if (!psx_interrupt_delivery_needed(ctx)) {
        ++q.skip_delivery;
        return false;
    }
    ++q.entered;
    return true;
}

// Runs fn with the CD-ROM interrupt hidden when deferral is on.
template <typename Fn>
void with_cdrom_deferred(Fn fn) {
    // The bit is put back after fn whatever fn did to i_stat, so the CD-ROM interrupt stays
    // pending for a later check.
    const bool hide = settings().irq_defer_cdrom && (i_stat & kCdromIrqBit);
    if (hide) i_stat &= ~kCdromIrqBit;
    fn();
    if (hide) i_stat |= kCdromIrqBit;
}

// True when execution resumes at the return address or within the innermost active candidate. The
// return address is tested first, so it counts even with no native call active.
bool resume_in_innermost(CPUState* ctx, u32 resume_pc) {
    const u32 p = resume_pc & kGuestPhysMask;
    if (p == (ctx->gpr[kRegRa] & kGuestPhysMask)) return true;
    const int ci = active_innermost();
    if (ci < 0) return false;
    const OverlayCandidate& c = s_ld.cand[ci];
    for (int r = 0; r < c.count; ++r)
        if (c.start[r] <= p && p < c.start[r] + c.len[r]) return true;
    return false;
}

}  // namespace

void overlay_ci_wrapper(CPUState* ctx) {
    if (!ci_admit(ctx)) return;
    with_cdrom_deferred([&] { psx_check_interrupts(ctx); });
}

void overlay_ci_at_wrapper(CPUState* ctx, u32 resume_pc) {
    if (!ci_admit(ctx)) return;
    // Worked out once before the check, because the handler may change registers and the active
    // stack; the increment and decrement must use the same answer.
    const bool idle_quiet = resume_in_innermost(ctx, resume_pc);
    if (idle_quiet) ++g_idle_note_suppress;
    with_cdrom_deferred([&] { psx_check_interrupts_at(ctx, resume_pc); });
    if (idle_quiet) --g_idle_note_suppress;
}

void overlay_post_dispatch_irq_pump(CPUState* ctx) {
    // Unlike ci_admit, this looks at neither the call unit depth, the suppress switches nor the
    // status register; only a shadow run, the pump switch and the budget hold it back.
    if (!settings().irq_post_pump || shadow_in_progress()) return;
    if (budget_refuses()) {
        ++s_disp.irq.suppressed;
        return;
    }
    // A zero ctx->pc is not passed on as a resume address; the check without one is used.
    if (ctx->pc)
        psx_check_interrupts_at(ctx, ctx->pc);
    else
        psx_check_interrupts(ctx);
}

}  // namespace overlay_detail

// ---- stores into code and restores ----

void overlay_loader_note_code_write() {
    // On wrap-around, old records could match generations that come up again, so the table is
    // cleared. Counting resumes at 1 because a cleared slot holds code_gen 0.
    if (++s_ld.code_write_gen == 0) {
        lazy_miss_clear();
        s_ld.code_write_gen = 1;
    }
}

void overlay_loader_active_write_check(uint32_t addr, uint32_t size) {
    const u32 a = addr & kGuestPhysMask;
    // All active candidates are checked, not just the innermost, since an outer one would return
    // into the changed code. Blacklisting affects later dispatches; it does not stop the run under
    // way.
    for (int i = 0; i < s_disp.active_depth; ++i) {
        OverlayCandidate& c = s_ld.cand[s_disp.active_stack[i]];
        // A recursive candidate is on the stack more than once; skipping this state counts it
        // once.
        if (c.state == kCandBlacklisted) continue;
        bool overlaps = false;
        // Both intervals are half open. For a range at 0x1000, a 4-byte store at 0xFFC ends right
        // before it and does not overlap; one at 0xFFE does.
        for (int r = 0; r < c.count && !overlaps; ++r) overlaps = a < c.start[r] + c.len[r] && c.start[r] < a + size;
        if (!overlaps) continue;
        c.state = kCandBlacklisted;
        ++s_disp.c.selfmod;
        push_valid(-1);
        s_disp.c.last_bl_addr = a;
        s_disp.c.last_bl_size = size;
        s_disp.c.last_bl_pc = g_debug_last_store_pc;
        loader_msg("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, a);
    }
}

void overlay_loader_resync_validation_after_restore() {
    for (int i = 0; i < s_ld.cand_n; ++i) {
        OverlayCandidate& c = s_ld.cand[i];
        // Flipping the top bit makes a val_gen that equalled the sum differ from it, 5 becoming
        // 0x80000005, so the next validation hashes RAM instead of relying on the state from
        // before the restore.
        c.val_gen = static_cast<s32>(static_cast<u32>(c.val_gen) ^ 0x80000000u);
        // A machine reset forgets which pages were watched: every candidate's pages are watched again.
        for (int r = 0; r < c.count; ++r) overlay_watch_set_range(c.start[r], c.len[r]);
    }
    for (int li = 0; li < s_cache.lazy_n; ++li) {
        OverlayLazyManifest& rec = s_cache.lazy[li];
        rec.match = 255;
        // Manifest addresses may carry segment bits and are masked here; candidate ranges are used
        // as they stand.
        for (int r = 0; r < rec.man.count; ++r) overlay_watch_set_range(rec.man.start[r] & kGuestPhysMask, rec.man.len[r]);
    }
}

void overlay_loader_clear_lazy_miss() {
    bump_loader_gen();
    s_cache.checked_n = 0;
}

// ---- switches ----

int overlay_loader_set_native_exec(int flag) { return s_dispatch_settings.native_exec = flag ? 1 : 0; }
int overlay_loader_get_native_exec() { return s_dispatch_settings.native_exec; }

int overlay_loader_set_irq_suppress(int flag, uint32_t rate_limit) {
    // Starting the count again means that the first check let through is number rate_limit after
    // this call.
    s_disp.irq.calls = 0;
    s_disp.irq.suppressed = 0;
    s_dispatch_settings.irq_ratelimit = rate_limit;
    return s_dispatch_settings.irq_suppress = flag ? 1 : 0;
}

void overlay_loader_get_irq_suppress(int* flag, uint32_t* rate_limit, uint64_t* suppressed) {
    if (flag) *flag = s_dispatch_settings.irq_suppress;
    if (rate_limit) *rate_limit = s_dispatch_settings.irq_ratelimit;
    if (suppressed) *suppressed = s_disp.irq.suppressed;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* suppressed, uint64_t* none, uint64_t* sr,
                                     uint64_t* delivery, uint64_t* entered) {
    // Every check raises exactly one of these six counters in ci_admit, so their sum is the number
    // of checks made.
    const IrqCounters& q = s_disp.irq;
    if (unit) *unit = q.skip_unit;
    if (suppressed) *suppressed = q.skip_suppressed;
    if (none) *none = q.skip_none;
    if (sr) *sr = q.skip_sr;
    if (delivery) *delivery = q.skip_delivery;
    if (entered) *entered = q.entered;
}

int overlay_loader_call_unit_depth() { return g_call_unit_depth; }
// The entry of the native function now running, even if it was entered in the middle; 0 when none
// is.
uint32_t overlay_loader_native_inprogress() { return s_disp.inprogress; }
uint32_t overlay_loader_get_inprogress() { return s_disp.inprogress; }

void overlay_loader_cps_probe_set(uint32_t address) {
    CpsProbe& p = s_disp.probe;
    // Arming again discards the results for the previous address, so set the probe before the run
    // to be examined.
    p = CpsProbe{};
    p.armed = 1;
    p.addr = address & kGuestPhysMask;
}

void overlay_loader_cps_probe_get(uint32_t* address, uint32_t* count, uint32_t* found, int32_t* candidate,
                                  int32_t* nranges, int32_t* matched, int32_t* outcome, uint32_t* in_range) {
    const CpsProbe& p = s_disp.probe;
    if (address) *address = p.addr;
    if (count) *count = p.count;
    if (found) *found = p.found;
    if (candidate) *candidate = p.cand;
    if (nranges) *nranges = p.nranges;
    if (matched) *matched = p.matched;
    if (outcome) *outcome = p.outcome;
    if (in_range) *in_range = p.in_range;
}

// ---- getters ----

void overlay_loader_get_status(int* active, int* valid, int* checked, char* root, size_t root_size, char* game,
                               size_t game_size, uint32_t* regions, int n, int* copied, uint32_t* last_crc,
                               int* last_file_found) {
    if (active) *active = s_ld.active;
    if (valid) *valid = s_ld.valid_count;
    if (checked) *checked = s_cache.checked_n;
    if (root && root_size) std::snprintf(root, root_size, "%s", s_ld.cache_root);
    if (game && game_size) std::snprintf(game, game_size, "%s", s_ld.game_id);
    // A null regions or a negative n copies nothing, and copied is then reported as 0.
    const int k = regions ? std::min(n, s_cache.checked_n) : 0;
    for (int i = 0; i < k; ++i) regions[i] = s_cache.checked_regions[i];
    if (copied) *copied = std::max(k, 0);
    if (last_crc) *last_crc = s_ld.last_crc;
    if (last_file_found) *last_file_found = s_ld.last_file_found;
}

void overlay_loader_get_counters(int* owners, uint32_t* invalidations, uint32_t* no_manifest, uint64_t* native,
                                 uint64_t* interpreted, uint64_t* stale_blocked, uint32_t* last_store_pc,
                                 uint32_t* last_store_addr, uint32_t* last_store_size, int* owners_again,
                                 uint32_t* revalidations) {
    const Counters& c = s_disp.c;
    if (owners) *owners = s_ld.ndlls;
    if (invalidations) *invalidations = c.invalidations;
    if (no_manifest) *no_manifest = s_ld.no_manifest;
    if (native) *native = c.native;
    if (interpreted) *interpreted = c.interp;
    if (stale_blocked) *stale_blocked = c.stale_blocked;
    // The last store values describe the last store that blacklisted a candidate, not the last
    // store made.
    if (last_store_pc) *last_store_pc = c.last_bl_pc;
    if (last_store_addr) *last_store_addr = c.last_bl_addr;
    if (last_store_size) *last_store_size = c.last_bl_size;
    if (owners_again) *owners_again = s_ld.ndlls;
    if (revalidations) *revalidations = c.revalidations;
}

uint64_t overlay_loader_would_run() { return s_disp.c.would_run; }

void overlay_loader_get_reload_debug(int* valid, uint32_t* selfmod, int* candidates, int* owners, uint32_t* last_crc,
                                     uint64_t* rehashes, uint64_t* rehash_misses, uint32_t* last_crc_again) {
    if (valid) *valid = s_ld.valid_count;
    if (selfmod) *selfmod = s_disp.c.selfmod;
    if (candidates) *candidates = s_ld.cand_n;
    if (owners) *owners = s_ld.ndlls;
    if (last_crc) *last_crc = s_ld.last_crc;
    if (rehashes) *rehashes = s_disp.c.rehash;
    if (rehash_misses) *rehash_misses = s_disp.c.rehash_miss;
    if (last_crc_again) *last_crc_again = s_ld.last_crc;
}

void overlay_loader_take_hot_native(uint32_t* entry, uint64_t* calls) {
    u32 best_entry = 0;
    u64 best = 0;
    // Reading empties the table, so each call reports the busiest entry since the previous one. On
    // a tie the earlier slot wins; with counting off both results are 0 and the table is left
    // alone.
    if (s_dispatch_settings.hot_counting) {
        for (HotSlot& h : s_disp.hot) {
            if (h.calls > best) {
                best = h.calls;
                best_entry = h.entry;
            }
            h.calls = 0;
        }
    }
    if (entry) *entry = best_entry;
    if (calls) *calls = best;
}

uint64_t overlay_loader_gen_fastpath() { return s_disp.c.fastpath; }
uint64_t overlay_loader_native_calls_total() { return s_disp.calls_total; }

// ---- dumps ----

void overlay_detail::JsonAppender::add(const char* format, ...) {
    if (!buf || size == 0 || len + 1 >= size) return;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf + len, size - len, format, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it wrote, so len is capped. With size 10
    // and len 6, a text of 8 characters writes 3 and sets len to 9; later calls then add nothing.
    if (n > 0) len = std::min(len + static_cast<size_t>(n), size - 1);
}

namespace {

// Appends to a caller buffer with snprintf semantics; the length written never passes size - 1.

void dump_candidate(JsonAppender& o, const char* sep, int ci, bool detailed) {
    const OverlayCandidate& c = s_ld.cand[ci];
    // Hashes RAM afresh and leaves state and val_gen alone, so a dump does not change later
    // dispatch decisions. match compares the CRC only: a candidate failing the delay-slot rule can
    // show 1 and still be stale.
    const u32 live = ranges_crc(c.start, c.len, c.count);
    const u32 gen = ranges_pagegen_sum(c.start, c.len, c.count);
    o.add("%s{", sep);
    if (detailed) o.add("\"index\":%d,", ci);
    o.add("\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
          "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u",
          c.entry, c.state, c.count, c.crc, live, live == c.crc ? 1 : 0, static_cast<u32>(c.val_gen), gen, c.owner,
          c.diff_passes);
    if (detailed) o.add(",\"device_touch\":%d", c.device_touch);
    o.add("}");
}

}  // namespace

int overlay_loader_dump_native_ring(char* buf, size_t size) {
    JsonAppender o{buf, size};
    o.add("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
          s_dispatch_settings.native_exec, static_cast<unsigned long long>(s_disp.calls_total),
          static_cast<unsigned long long>(s_disp.c.would_run), s_disp.inprogress);
    const char* sep = "";
    for (u64 i = 0; i < kRingSize && i < s_disp.ring_seq && o.room(140); ++i) {
        // Newest first: after three calls this reads slots 2, 1 and 0.
        const NativeCallRecord& r = s_disp.ring[(s_disp.ring_seq - 1 - i) % kRingSize];
        if (r.seq == 0) break;
        o.add("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", sep, r.addr, r.crc,
              r.frame, static_cast<unsigned long long>(r.seq), r.returned);
        sep = ",";
    }
    o.add("]}");
    return static_cast<int>(o.len);
}

int overlay_loader_dump_candidates(char* buf, size_t size) {
    JsonAppender o{buf, size};
    o.add("[");
    for (int ci = 0; ci < s_ld.cand_n && o.room(160); ++ci) dump_candidate(o, ci ? "," : "", ci, false);
    o.add("]");
    return static_cast<int>(o.len);
}

int overlay_loader_dump_candidates_at(uint32_t address, char* buf, size_t size) {
    JsonAppender o{buf, size};
    const u32 a = address & kGuestPhysMask;
    o.add("[");
    // The separator cannot depend on ci as in the full dump, because the first candidate printed
    // need not be number 0.
    const char* sep = "";
    for (int ci = 0; ci < s_ld.cand_n && o.room(180); ++ci) {
        if (s_ld.cand[ci].entry != a) continue;
        dump_candidate(o, sep, ci, true);
        sep = ",";
    }
    o.add("]");
    return static_cast<int>(o.len);
}

int overlay_loader_dump_lazy_at(uint32_t address, char* buf, size_t size) {
    JsonAppender o{buf, size};
    const u32 a = address & kGuestPhysMask;
    o.add("{\"recovered_region\":\"0x%08X\",\"entries\":[", lazy_region_for(a));
    const char* sep = "";
    for (s32 li = s_cache.bucket_head[(a * kHashMul) & 0xFFFFu]; li >= 0 && o.room(320); li = s_cache.lazy[li].next_bucket) {
        const OverlayLazyManifest& rec = s_cache.lazy[li];
        if ((rec.man.entry & kGuestPhysMask) != a) continue;
        const OverlayCacheEntry& ce = s_cache.idx[rec.cache_index];
        // Only the file name is printed, without its directory; a path with no slash is printed
        // whole.
        const char* slash = std::strrchr(ce.path, '/');
        const u32 live = ranges_crc(rec.man.start, rec.man.len, rec.man.count);
        bool contains = true;
        o.add("%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,\"indexed\":%d,\"loaded\":%d,"
              "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
              sep, li, rec.cache_index, ce.region, slash ? slash + 1 : ce.path, ce.manifest_entries, ce.indexed_entries,
              path_is_loaded(ce.path) ? 1 : 0, rec.man.crc, live, live == rec.man.crc ? 1 : 0, contains ? 1 : 0);
        sep = ",";
    }
    o.add("]}");
    return static_cast<int>(o.len);
}
