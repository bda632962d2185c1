/*
 * Stands in for one guest routine when it is called with -1, replaying its register, stack and
 * timing effects on the host. During a disc load it can first move the clock on towards the next
 * event, depending on where the call came from. The try function matches a call target against the
 * configured address and passes it to the enter function, which returns 0 before changing any
 * guest register, or 1 once the whole call is done. Settings, call sites and counters share one
 * state object, so a reset means configuring and adding sites again.
 */
#include "cdrom/load_accel.h"

#include <cstdio>

#include "cdrom/cdrom.h"
#include "core/dirty_ram.h"
#include "core/dispatch_services.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/load_timing.h"
#include "core/psx_generated.h"

// Guest address of the routine, 0 for none. It lies outside s_vq, so the reset clears it
// separately.
uint32_t g_vsync_query_func = 0;

namespace {

constexpr uint32_t kRoutineDataBase = 0x80090000u;  // lui of the routine's pointer variables
// The replay saves ra at sp + 24, r17 at sp + 20 and r16 at sp + 16 within this frame.
constexpr uint32_t kFrameBytes = 32;

// A small fixed set of return addresses, searched in order. Zero, duplicates and additions to a
// full list are dropped silently.
struct SiteList {
    uint32_t sites[kVsyncQueryMaxSites] = {};
    uint32_t count = 0;
    bool contains(uint32_t s) const {
        for (uint32_t i = 0; i < count; ++i)
            if (sites[i] == s) return true;
        return false;
    }
    void add(uint32_t s) {
        if (s == 0 || contains(s) || count >= kVsyncQueryMaxSites) return;
        sites[count++] = s;
    }
};

// These initial values are also what a reset restores: the three enable switches on, s_horizon_any
// off, no sites.
struct VsyncQueryState {
    uint32_t s_cfg_counter = 0;
    uint32_t s_cfg_gpustat_ptr = 0;
    uint32_t s_cfg_timer1_ptr = 0;
    uint32_t s_cfg_timer1_cache = 0;
    int s_enabled = 1;
    int s_horizon_enabled = 1;
    int s_extra_horizon_enabled = 1;
    int s_horizon_any = 0;
    SiteList s_horizon_sites;
    SiteList s_extra_horizon_sites;
    uint64_t s_calls = 0;
    uint64_t s_handled = 0;
    uint64_t s_fallback_mode = 0;
    uint64_t s_fallback_diagnostic = 0;
    uint64_t s_fallback_layout = 0;
    uint64_t s_horizon_hits = 0, s_horizon_cycles = 0;
    uint64_t s_extra_horizon_hits = 0, s_extra_horizon_cycles = 0;
};

VsyncQueryState s_vq;

// Register mask for the timing calls. The replay's steps name the registers an instruction
// touches: r2 and r3 give 4 | 8 = 12, and 0 stands for none.
constexpr uint32_t reg_bit(int r) { return 1u << r; }

// The list that holds the return address. Main wins when both do.
enum class Caller { Main, Extra, Unlisted };

void event_horizon_skip(Caller caller) {
    if (!s_vq.s_horizon_enabled || !cdrom_load_in_progress()) return;
    // s_horizon_any admits every caller, including Extra ones while their own switch is off.
    const bool wanted = s_vq.s_horizon_any || caller == Caller::Main ||
                        (caller == Caller::Extra && s_vq.s_extra_horizon_enabled);
    if (!wanted) return;
    const uint32_t next = cycles_to_next_event();
    // The drive is asked only when the next event is too near; otherwise the 0 passed here is
    // ignored.
    const uint32_t d = psx_vsync_query_hle_horizon_distance(next, next < kHorizonMinCycles ? cdrom_cycles_to_irq(0xFFFFFFFFu) : 0);
    if (d == 0) return;
    psx_advance_cycles(d);
    // Unlisted callers, admitted by s_horizon_any, are counted together with the Main ones.
    if (caller == Caller::Extra) {
        s_vq.s_extra_horizon_hits++;
        s_vq.s_extra_horizon_cycles += d;
    } else {
        s_vq.s_horizon_hits++;
        s_vq.s_horizon_cycles += d;
    }
}

}  // namespace

// Gives the cycles to skip, or 0 for no skip. A distance outside the limits is refused, not
// clamped: kHorizonMaxCycles itself passes, one more gives 0. The limits apply to drive_irq as
// well.
uint32_t psx_vsync_query_hle_horizon_distance(uint32_t next_event, uint32_t drive_irq) {
    // The next event is as good as due: bound the skip by the drive's own next interrupt instead.
    const uint32_t d = next_event < kHorizonMinCycles ? drive_irq : next_event;
    return (d < kHorizonMinCycles || d > kHorizonMaxCycles) ? 0 : d;
}

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    g_vsync_query_func = func;
    s_vq.s_cfg_counter = counter_addr;
    s_vq.s_cfg_gpustat_ptr = gpustat_ptr_addr;
    s_vq.s_cfg_timer1_ptr = timer1_ptr_addr;
    s_vq.s_cfg_timer1_cache = timer1_cache_addr;
}

void psx_vsync_query_hle_set_enabled(int on) { s_vq.s_enabled = on != 0; }
void psx_vsync_query_hle_set_horizon_enabled(int on) { s_vq.s_horizon_enabled = on != 0; }
void psx_vsync_query_hle_set_extra_horizon_enabled(int on) { s_vq.s_extra_horizon_enabled = on != 0; }
void psx_vsync_query_hle_set_horizon_any(int on) { s_vq.s_horizon_any = on != 0; }
// Sites are return addresses, not call addresses: a jal at 0x80010000 leaves 0x80010008 in ra,
// past its delay slot.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra) { s_vq.s_horizon_sites.add(ra); }
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra) { s_vq.s_extra_horizon_sites.add(ra); }

// The test for 0 keeps a jump to address 0 from matching while nothing is configured.
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t target) {
    if (g_vsync_query_func == 0 || target != g_vsync_query_func) return 0;
    return psx_vsync_query_hle_enter(ctx, g_vsync_query_func, s_vq.s_cfg_counter, s_vq.s_cfg_gpustat_ptr,
                                     s_vq.s_cfg_timer1_ptr, s_vq.s_cfg_timer1_cache);
}

int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr) {
    s_vq.s_calls++;
    u32* r = ctx->gpr;
    if (!s_vq.s_enabled || r[kRegA0] != 0xFFFFFFFFu) {
        s_vq.s_fallback_mode++;
        return 0;
    }
    if (g_precise_mode) {
        s_vq.s_fallback_diagnostic++;
        return 0;
    }
    // The replay uses both device addresses as constants, so the guest's pointer variables must
    // already hold exactly these; otherwise the call is declined.
    if (ctx->read_word(gpustat_ptr_addr) != kGpuStatusRegister ||
        ctx->read_word(timer1_ptr_addr) != kTimer1CounterRegister) {
        s_vq.s_fallback_layout++;
        return 0;
    }
    s_vq.s_handled++;
    const uint32_t ra = r[kRegRa];
    const Caller caller = s_vq.s_horizon_sites.contains(ra)         ? Caller::Main
                          : s_vq.s_extra_horizon_sites.contains(ra) ? Caller::Extra
                                                                    : Caller::Unlisted;
    // The skip precedes the replay, so the counter below is loaded after the clock has moved.
    event_horizon_skip(caller);

    // The routine's "-1" path, instruction by instruction, with its own timing.
    const uint32_t F = func;
    // One fetch for each 16-byte cache line, that is, for every four instructions replayed; F + 16
    // starts the next line.
    psx_icache_fetch(ctx, F);
    psx_cyc_step(ctx, reg_bit(2));
    r[2] = kRoutineDataBase;
    r[2] = psx_cyc_load_word(ctx, gpustat_ptr_addr, 2, reg_bit(2));
    psx_cyc_step(ctx, reg_bit(3));
    r[3] = kRoutineDataBase;
    r[3] = psx_cyc_load_word(ctx, timer1_ptr_addr, 3, reg_bit(3));
    psx_icache_fetch(ctx, F + 16);
    psx_cyc_step(ctx, reg_bit(kRegSp));
    r[kRegSp] -= kFrameBytes;
    psx_cyc_step(ctx, reg_bit(kRegSp) | reg_bit(kRegRa));
    // Set ahead of each store to the address of the instruction it stands for: F + 20 is the
    // sixth, 5 * 4 bytes in.
    g_debug_last_store_pc = F + 20;
    // These stores must really reach guest memory, as the registers are reloaded from there at the
    // end.
    ctx->write_word(r[kRegSp] + 24, r[kRegRa]);
    psx_cyc_step(ctx, reg_bit(kRegSp) | reg_bit(17));
    g_debug_last_store_pc = F + 24;
    ctx->write_word(r[kRegSp] + 20, r[17]);
    psx_cyc_step(ctx, reg_bit(kRegSp) | reg_bit(16));
    g_debug_last_store_pc = F + 28;
    ctx->write_word(r[kRegSp] + 16, r[16]);
    // The device registers themselves are not read: their values are overwritten below.
    psx_icache_fetch(ctx, F + 32);
    r[16] = psx_cyc_load_word_timing_only(ctx, kGpuStatusRegister, 16, reg_bit(2));
    r[2] = psx_cyc_load_word_timing_only(ctx, kTimer1CounterRegister, 2, reg_bit(3));
    psx_cyc_step(ctx, reg_bit(3));
    r[3] = kRoutineDataBase;
    r[3] = psx_cyc_load_word(ctx, timer1_cache_addr, 3, reg_bit(3));
    psx_icache_fetch(ctx, F + 48);
    psx_cyc_step(ctx, 0);
    psx_cyc_step(ctx, reg_bit(2) | reg_bit(3));
    r[2] = r[2] - r[3];
    psx_cyc_step(ctx, reg_bit(kRegA0));
    psx_cyc_step(ctx, reg_bit(2) | reg_bit(17));
    // The mask makes the difference survive a wrap of the 16-bit timer: 0x0005 - 0xFFFB is
    // 0xFFFF000A, kept as 0x000A. On this path r17 is then replaced by its saved value.
    r[17] = r[2] & 0xFFFFu;
    // Each check gets the address at which execution goes on, so it must follow the steps before
    // that address.
    psx_check_interrupts_at(ctx, F + 64);
    psx_icache_fetch(ctx, F + 64);
    psx_cyc_step(ctx, reg_bit(2));
    r[2] = kRoutineDataBase;
    // The routine's result, left in r2 for the caller.
    r[2] = psx_cyc_load_word(ctx, counter_addr, 2, reg_bit(2));
    // The jump and its empty delay slot, leading from F + 76 to F + 304.
    psx_cyc_step(ctx, 0);
    psx_cyc_step(ctx, 0);
    psx_check_interrupts_at(ctx, F + 304);
    psx_icache_fetch(ctx, F + 304);
    r[kRegRa] = psx_cyc_load_word(ctx, r[kRegSp] + 24, kRegRa, reg_bit(kRegSp));
    r[17] = psx_cyc_load_word(ctx, r[kRegSp] + 20, 17, reg_bit(kRegSp));
    r[16] = psx_cyc_load_word(ctx, r[kRegSp] + 16, 16, reg_bit(kRegSp));
    psx_cyc_step(ctx, reg_bit(kRegSp));
    r[kRegSp] += kFrameBytes;
    psx_icache_fetch(ctx, F + 320);
    psx_cyc_step(ctx, reg_bit(kRegRa));
    psx_cyc_step(ctx, 0);
    psx_check_interrupts_at(ctx, r[kRegRa]);
    ctx->pc = r[kRegRa];
    return 1;
}

// Writes members without enclosing braces, for the caller to place in an object. The result is
// snprintf's: the full length needed, even when the text was cut. A negative size counts as 0
// instead of turning into a huge size_t.
int psx_vsync_query_hle_stats_json(char* buffer, int size) {
    return std::snprintf(
        buffer, size_t(size > 0 ? size : 0),
        "\"enabled\":%d,\"horizon_enabled\":%d,\"extra_horizon_enabled\":%d,\"horizon_any\":%d,\"calls\":%llu,"
        "\"handled\":%llu,\"fallback_mode\":%llu,\"fallback_diagnostic\":%llu,\"fallback_layout\":%llu,"
        "\"horizon_sites\":%u,\"horizon_hits\":%llu,\"horizon_cycles\":%llu,\"extra_horizon_sites\":%u,"
        "\"extra_horizon_hits\":%llu,\"extra_horizon_cycles\":%llu",
        s_vq.s_enabled, s_vq.s_horizon_enabled, s_vq.s_extra_horizon_enabled, s_vq.s_horizon_any,
        (unsigned long long)s_vq.s_calls, (unsigned long long)s_vq.s_handled, (unsigned long long)s_vq.s_fallback_mode,
        (unsigned long long)s_vq.s_fallback_diagnostic, (unsigned long long)s_vq.s_fallback_layout,
        s_vq.s_horizon_sites.count, (unsigned long long)s_vq.s_horizon_hits, (unsigned long long)s_vq.s_horizon_cycles,
        s_vq.s_extra_horizon_sites.count, (unsigned long long)s_vq.s_extra_horizon_hits,
        (unsigned long long)s_vq.s_extra_horizon_cycles);
}

// Sums both counter pairs; either pointer may be null.
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles) {
    if (hits) *hits = s_vq.s_horizon_hits + s_vq.s_extra_horizon_hits;
    if (cycles) *cycles = s_vq.s_horizon_cycles + s_vq.s_extra_horizon_cycles;
}

void psx_vsync_query_hle_reset() {
    s_vq = VsyncQueryState{};
    g_vsync_query_func = 0;
}
