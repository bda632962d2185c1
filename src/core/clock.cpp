#include "core/clock.h"

#include <cstdlib>

#include "base/fatal.h"
#include "core/device_ports.h"
#include "core/dirty_ram.h"
#include "core/env_switch.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/poll_forward.h"
#include "core/snapshot_io.h"
#include "core/timers.h"

u64 psx_cycle_count = 0;
u32 g_psx_cyc_batch = 0;
u32 g_psx_cyc_batch_limit = 0;
s32 g_psx_cyc_bb_defer = 0;
u32* g_psx_cyc_local_acc = nullptr;
u64 psx_next_service_cycle = 0;
s32 psx_in_device_service = 0;
s32 g_event_step_conservative = 0;
s32 g_psx_cyc_batch_barred = 0;
s32 g_plp_cycle_diag = 0;
u64 g_plp_svc_calls = 0;

s32 g_idle_skip_enabled = -1;
s32 g_idle_note_suppress = 0;
u64 g_idle_skip_cycles = 0;
u64 g_idle_skip_count = 0;
u32 g_idle_skip_last_pc = 0;
u32 g_idle_skip_last_quantum = 0;

// Set by the dispatcher while a dispatch call has bailed.
extern s32 g_psx_call_bail;

namespace {

constexpr u32 kLocalAccLimit = 0x0FFFFFFF;

struct ClockState {
    u64 s_devices_synced_cycle = 0;
    u64 s_next_watchdog = 0;
    u64 s_next_pc_sample = 0;
    u32 s_net_pump_throttle = 0;
    s32 s_cycle_replay_active = 0;
    u64 service_passes = 0;
    u64 s_cycle_replay_live = 0;
    // The clock value of the nearest device event as the last look at every device found it, while it
    // still holds: until a device's state changes otherwise than by counting down to that event (a register
    // access, an event reached, a host poll, a restore). It is used only while every device is quiet.
    u64 next_event = 0;
    u64 next_event_vblanks = 0;  // g_vblank_raise_count then: a vblank raised since is a change
    bool next_event_known = false;
    int verify_switch = -1;  // cached PSX_VERIFY_NEXT_EVENT
};
ClockState s_clock;

constexpr s32 kNoPattern = -2;
constexpr s32 kNoRegisterChanges = -1;
constexpr u32 kIdleMaxStreak = 1000000;
constexpr u32 kIdleMinStreak = 4;
constexpr u64 kIdleMaxQuantumCycles = 0x8000;

struct IdleState {
    u32 s_idle_pc = 0;
    s32 s_idle_have_snap = 0;
    u32 s_idle_gpr[31] = {};
    u32 s_idle_hi = 0;
    u32 s_idle_lo = 0;
    u64 s_idle_last_cycle = 0;
    u64 s_idle_last_stores = 0;
    u64 s_idle_last_mmio = 0;
    u32 s_idle_quantum = 0;
    s32 s_idle_progress_reg = kNoPattern;
    s32 s_idle_progress_delta = 0;
    u32 s_idle_streak = 0;
};
IdleState s_idle;

bool due() { return psx_cycle_count >= psx_next_service_cycle; }

void step_devices(u32 k) {
    sio_advance(static_cast<s32>(k));
    cdrom_advance(k);
    dma_advance(k);
    timers_advance(k);
    interrupts_advance_cycles(k);
}

// The nearest device event, 0 counted as 1, from every device's own answer. A vblank held back for the
// memory card is an event when its hold runs out (card progress before then moves the hold and is itself a
// device event).
u32 ask_devices_for_nearest_event() {
    u32 e = interrupts_cycles_to_vblank();
    if (e == 0) e = interrupts_cycles_to_vblank_release();
    auto take = [&e](u32 v) { if (v < e) e = v; };
    take(timers_cycles_to_irq(0xFFFFFFFFu));
    take(cdrom_cycles_to_irq(0xFFFFFFFFu));
    take(dma_cycles_to_internal_event());
    take(sio_cycles_to_irq(0xFFFFFFFFu));
    return e == 0 ? 1 : e;
}

// Every device advances short of its next event by counting down alone: the root counters and the vblank
// always do; the port, the drive and the DMA controller when they report themselves quiet. Quiet devices stay
// quiet until an event, a register write or a host action, each of which forgets the kept event.
inline bool devices_quiet() { return sio_is_quiet() && cdrom_is_quiet() && dma_is_quiet(); }

// The kept next event still holds at the devices' cycle now.
inline bool next_event_holds(u64 now) {
    return s_clock.next_event_known && s_clock.next_event > now && s_clock.next_event_vblanks == g_vblank_raise_count;
}

void verify_next_event(u64 now) {
    const u32 kept = static_cast<u32>(s_clock.next_event - now);
    const u32 asked = ask_devices_for_nearest_event();
    if (asked != kept || !devices_quiet())
        psx_fatal_halt_fmt("next device event kept as %u cycles ahead, the devices answer %u%s (clock %llu)", kept,
                           asked, devices_quiet() ? "" : " and are not quiet", static_cast<unsigned long long>(now));
}

inline bool verifying() { return psx_env_off_unless_1("PSX_VERIFY_NEXT_EVENT", s_clock.verify_switch); }

// The nearest device event as ask_devices_for_nearest_event answers it. While the devices are quiet the
// answer found last still holds (its clock value does not move while they count down towards it), so the
// devices are asked again only after something changed.
u32 cycles_to_nearest_event() {
    const u64 now = psx_cycle_count;
    if (next_event_holds(now)) {
        if (verifying()) verify_next_event(now);
        return static_cast<u32>(s_clock.next_event - now);
    }
    const u32 e = ask_devices_for_nearest_event();
    s_clock.next_event = now + e;
    s_clock.next_event_vblanks = g_vblank_raise_count;
    s_clock.next_event_known = devices_quiet();
    return e;
}

// k cycles short of the kept next event, as step_devices(k) takes them from quiet devices: the drive has
// nothing to do, the interrupt controller only counts towards the vblank, and neither the port's progress
// nor a held vblank can change.
void step_quiet_devices(u32 k) {
    sio_advance(static_cast<s32>(k));
    dma_advance(k);
    timers_advance(k);
    interrupts_count_cycles(k);
}

void set_next_deadline() {
    u32 d = cycles_to_nearest_event();
    if (d > kServiceDeadlineCapCycles) d = kServiceDeadlineCapCycles;
    psx_in_device_service = 0;
    psx_cyc_batch_barred_update();
    psx_next_service_cycle = psx_cycle_count + d;
}

// Adds cycles to the clock outside the exact path, servicing when due.
void add_and_service(u32 n) {
    psx_cycle_count += n;
    if (!psx_in_device_service && due()) psx_devices_service_to_now();
}

// Moves the local accumulator's cycles into the clock; it stays detached while they are added, so
// that charges made by the service pass do not land in it.
void fold_local_acc() {
    u32* acc = g_psx_cyc_local_acc;
    if (!acc || *acc == 0) return;
    u32 v = *acc;
    *acc = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_clock_advance(v);
    g_psx_cyc_local_acc = acc;
    psx_cyc_batch_barred_update();
}

}  // namespace

void psx_clock_advance(u32 n) {
    if (g_psx_cyc_batch) {
        u32 b = g_psx_cyc_batch;
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if (n + b < n) {
            if (psx_clock_exact_mode()) psx_advance_cycles_slow(b);
            else add_and_service(b);
        } else {
            n += b;
        }
    }
    if (psx_clock_exact_mode()) {
        psx_advance_cycles_slow(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    psx_cycle_count += n;
    if (due()) psx_devices_service_to_now();
}

void psx_clock_charge(u32 n) {
    if (psx_clock_exact_mode()) {
        psx_clock_advance(n);
        return;
    }
    if (psx_in_device_service) {
        psx_cycle_count += n;
        return;
    }
    if (u32* acc = g_psx_cyc_local_acc) {
        u32 sum = *acc + n;
        if (sum < *acc || sum > kLocalAccLimit) {
            u32 old = *acc;
            *acc = 0;
            g_psx_cyc_local_acc = nullptr;
            psx_clock_advance(old);
            g_psx_cyc_local_acc = acc;
            psx_cyc_batch_barred_update();
            *acc = n;
        } else {
            *acc = sum;
        }
        return;
    }
    if (g_psx_cyc_batch + n < g_psx_cyc_batch) {
        psx_clock_advance(n);
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch += n;
        return;
    }
    if (g_psx_cyc_batch == 0) {
        if (due()) {
            g_psx_cyc_batch_limit = 1;
            psx_clock_advance(n);
            return;
        }
        u64 d = psx_next_service_cycle - psx_cycle_count;
        if (d < kOutsideBatchLimitCycles) {
            g_psx_cyc_batch_limit = static_cast<u32>(d);
            if (n >= d) psx_clock_advance(n);
            else g_psx_cyc_batch = n;
        } else {
            g_psx_cyc_batch_limit = kOutsideBatchLimitCycles;
            g_psx_cyc_batch = n;
        }
        return;
    }
    if (g_psx_cyc_batch + n >= g_psx_cyc_batch_limit) psx_clock_advance(n);
    else g_psx_cyc_batch += n;
}

void psx_clock_batch_flush() {
    fold_local_acc();
    u32 b = g_psx_cyc_batch;
    if (!b) return;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (psx_clock_exact_mode()) {
        psx_advance_cycles_slow(b);
        return;
    }
    psx_cycle_count += b;
    if (!psx_in_device_service && due()) psx_devices_service_to_now();
}

void psx_clock_bb_defer_end() {
    if (g_psx_cyc_bb_defer > 0) --g_psx_cyc_bb_defer;
    if (g_psx_cyc_bb_defer == 0) psx_clock_batch_flush();
}

void psx_advance_cycles_slow(u32 n) {
    if (g_ls_replay_active) {
        if (s_clock.s_cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (g_event_step_conservative) {
        interrupts_service_scheduled_events();
        u32 remaining = n;
        while (g_event_step_conservative && remaining > 1) {
            psx_cycle_count += 1;
            step_devices(1);
            interrupts_service_scheduled_events();
            --remaining;
        }
        if (!g_event_step_conservative) {
            u32 c;
            while ((c = interrupts_cycles_to_vblank()) > 0 && c < remaining) {
                psx_cycle_count += c;
                step_devices(c);
                interrupts_service_scheduled_events();
                remaining -= c;
            }
        }
        psx_cycle_count += remaining;
        step_devices(remaining);
        interrupts_service_scheduled_events();
        psx_clock_forget_next_event();
        psx_next_service_cycle = 0;
        s_clock.s_devices_synced_cycle = psx_cycle_count;
    } else {
        psx_cycle_count += n;
        if (!psx_in_device_service && due()) psx_devices_service_to_now();
    }
    s_clock.s_net_pump_throttle += n;
    if (s_clock.s_net_pump_throttle > kNetPumpThrottleCycles) {
        s_clock.s_net_pump_throttle = 0;
        if (g_host.psx_netplay_active()) g_host.psx_netplay_pump();
    }
}

namespace {

// A service pass. When defer_counting is set and every device only counts down towards the kept next event,
// the counting is left for a later pass to make (the devices stay at the cycle they were last stepped to):
// everything else of the pass happens as it would.
void service_pass(bool defer_counting) {
    if (psx_in_device_service) return;
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    ++s_clock.service_passes;
    const u64 now = psx_cycle_count;
    psx_in_device_service = 1;
    g_psx_cyc_batch_barred = 1;
    const u64 synced = s_clock.s_devices_synced_cycle;
    if (defer_counting && synced < now && !next_event_holds(now)) {
        // Whether the counting is left must not depend on whether something forgot the kept event since (a
        // host poll, the debug hook, whose moments follow counts a machine does not restore): the devices
        // are asked again at the cycle they stand at, as the loop below would ask them first.
        psx_cycle_count = synced;
        cycles_to_nearest_event();
        psx_cycle_count = now;
    }
    if (synced < now && now - synced <= 0xFFFFFFFFu && next_event_holds(now)) {
        // The loop below would take one step of now - synced cycles with nothing due before or after it.
        const bool verify = verifying();
        if (verify) {
            psx_cycle_count = synced;
            verify_next_event(synced);
            psx_cycle_count = now;
        }
        if (!defer_counting || verify) {
            step_quiet_devices(static_cast<u32>(now - synced));
            s_clock.s_devices_synced_cycle = now;
        }
    } else if (synced < now) {
        psx_cycle_count = synced;
        for (;;) {
            interrupts_service_scheduled_events();
            if (psx_cycle_count >= now) break;
            u32 e = cycles_to_nearest_event();
            u32 r = static_cast<u32>(now - psx_cycle_count);
            if (r == 0) r = 1;
            u32 k = e < r ? e : r;
            if (k == 1 || r < e) {
                psx_cycle_count += k;
                step_devices(k);
            } else {
                // The step ends exactly on a device event: that event's cycle is a step of its own.
                psx_cycle_count += k - 1;
                step_devices(k - 1);
                psx_cycle_count += 1;
                step_devices(1);
            }
            if (k >= e) psx_clock_forget_next_event();
        }
        s_clock.s_devices_synced_cycle = now;
    }
    set_next_deadline();
    if (now >= s_clock.s_next_watchdog) {
        s_clock.s_next_watchdog = now + kWatchdogPeriodCycles;
        g_host.starvation_watchdog_check();
        if (g_host.psx_netplay_active()) g_host.psx_netplay_pump();
    }
    if (now >= s_clock.s_next_pc_sample) {
        s_clock.s_next_pc_sample = now + kPcSamplePeriodCycles;
        g_host.starvation_ring_pc_sample();
    }
}

}  // namespace

void psx_devices_service_to_now() { service_pass(false); }

namespace {

// The batch (and a local accumulator) into the clock before an I/O access, servicing when due.
void commit_charges_for_access() {
    fold_local_acc();
    if (u32 b = g_psx_cyc_batch) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        if (psx_clock_exact_mode()) psx_advance_cycles_slow(b);
        else add_and_service(b);
    }
}

// The devices before an I/O access: a pass up to the clock (only the deadline when they stand there).
void sync_for_access(bool defer_counting) {
    commit_charges_for_access();
    if (s_clock.s_devices_synced_cycle == psx_cycle_count) {
        if (!psx_in_device_service) set_next_deadline();
        return;
    }
    if (!psx_in_device_service) service_pass(defer_counting);
}

}  // namespace

void psx_devices_mmio_sync() { sync_for_access(false); }

void psx_devices_mmio_sync_settled() { sync_for_access(true); }

void psx_clock_forget_next_event() { s_clock.next_event_known = false; }

u64 psx_clock_kept_next_event() {
    return s_clock.next_event_known && s_clock.next_event_vblanks == g_vblank_raise_count ? s_clock.next_event : 0;
}

u64 psx_clock_next_housekeeping() {
    return s_clock.s_next_watchdog < s_clock.s_next_pc_sample ? s_clock.s_next_watchdog : s_clock.s_next_pc_sample;
}

void psx_clock_count_service_passes(u64 n) {
    s_clock.service_passes += n;
    if (g_plp_cycle_diag) g_plp_svc_calls += n;
}

int psx_cycle_replay_begin(u64 cycle) {
    if (!g_ls_replay_active || s_clock.s_cycle_replay_active) return 0;
    s_clock.s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = cycle;
    s_clock.s_cycle_replay_active = 1;
    return 1;
}

u64 psx_cycle_replay_end() {
    u64 replayed = psx_cycle_count;
    if (s_clock.s_cycle_replay_active) {
        psx_cycle_count = s_clock.s_cycle_replay_live;
        s_clock.s_cycle_replay_active = 0;
    }
    return replayed;
}

void psx_event_step_conservative_env_init() {
    const char* v = std::getenv("PSX_EVENT_STEP_CONSERVATIVE");
    if (v && v[0] == '1') g_event_step_conservative = 1;
    psx_cyc_batch_barred_update();
}

void psx_cycles_reset_for_boot() {
    psx_in_device_service = 0;
    psx_cyc_local_acc_drop();
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    s_clock.s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    s_clock.s_next_watchdog = 0;
    s_clock.s_next_pc_sample = 0;
    psx_clock_forget_next_event();
    poll_forward_forget();
    // The interpreter's interrupt polls count from the boot, as after a restore.
    dirty_ram_irq_ambient_resync_after_restore();
}

void psx_cycles_watchdog_fire() {}
void psx_cycles_pc_sample_fire() {}

u64 psx_clock_devices_synced_cycle() { return s_clock.s_devices_synced_cycle; }
u64 psx_clock_service_passes() { return s_clock.service_passes; }

namespace {
template <class Io>
void snapshot_fields(Io& io, u64& clock) {
    io.field("cycle_count", clock);
}
constexpr auto kSnapshotWalk = [](auto& io, u64& clock) { snapshot_fields(io, clock); };
}  // namespace

size_t psx_clock_snapshot_bytes() { return snapshot_measure(kSnapshotWalk, psx_cycle_count); }

bool psx_clock_snapshot_write(u8* out, size_t capacity) {
    psx_clock_batch_flush();
    return snapshot_write(kSnapshotWalk, psx_cycle_count, out, capacity);
}

// A clock no running machine reaches (4,300 years at the CPU's rate): above it the devices' deadlines, a few
// seconds on at most, would wrap and no vblank would come again.
constexpr u64 kSnapshotCycleLimit = 1ull << 62;

bool psx_clock_snapshot_read(const u8* data, size_t length) {
    u64 staged = 0;
    if (!snapshot_read(kSnapshotWalk, staged, data, length) || staged >= kSnapshotCycleLimit) return false;
    psx_cycle_count = staged;
    psx_clock_forget_next_event();
    return true;
}

void psx_clock_snapshot_dump(char* text, size_t capacity) { snapshot_dump(kSnapshotWalk, psx_cycle_count, text, capacity); }

namespace {

void idle_forget() {
    s_idle.s_idle_pc = 0;
    s_idle.s_idle_streak = 0;
    s_idle.s_idle_have_snap = 0;
}

void idle_reset_pattern() {
    s_idle.s_idle_progress_reg = kNoPattern;
    s_idle.s_idle_streak = 0;
    s_idle.s_idle_quantum = 0;
    s_idle.s_idle_progress_delta = 0;
}

void idle_take_snapshot(const CPUState* cpu) {
    for (int r = 1; r < 32; ++r) s_idle.s_idle_gpr[r - 1] = cpu->gpr[r];
    s_idle.s_idle_hi = cpu->hi;
    s_idle.s_idle_lo = cpu->lo;
    s_idle.s_idle_have_snap = 1;
}

void idle_remember(u64 now, u64 stores, u64 mmio) {
    s_idle.s_idle_last_cycle = now;
    s_idle.s_idle_last_stores = stores;
    s_idle.s_idle_last_mmio = mmio;
}

u32 idle_cycles_to_interrupt() {
    u32 d = interrupts_cycles_to_vblank();
    auto take = [&d](u32 v) { if (v < d) d = v; };
    take(timers_cycles_to_irq(i_mask));
    take(cdrom_cycles_to_irq(i_mask));
    take(dma_cycles_to_deliverable_irq(i_mask));
    take(sio_cycles_to_irq(i_mask));
    return d == 0 ? 1 : d;
}

}  // namespace

int psx_idle_skip_is_enabled() {
    // The cached switch first: it is off in the common case, and asking netplay costs more.
    if (!psx_env_off_unless_1("PSX_IDLE_SKIP", g_idle_skip_enabled)) return 0;
    return g_host.psx_netplay_active() || g_host.psx_selfcheck_enabled() ? 0 : 1;
}

void psx_idle_note_check(CPUState* cpu, u32 resume_pc) {
    if (g_ls_replay_active || !psx_idle_skip_is_enabled() || g_idle_note_suppress) return;
    if (resume_pc == 0 || g_psx_call_bail || g_precise_mode || g_ls_mode || psx_get_in_exception()) {
        idle_forget();
        return;
    }
    const u64 now = psx_get_cycle_count();
    const u64 stores = g_guest_store_count;
    const u64 mmio = g_mmio_access_count;
    const bool quiet = stores == s_idle.s_idle_last_stores && mmio == s_idle.s_idle_last_mmio;
    if (resume_pc != s_idle.s_idle_pc || (s_idle.s_idle_have_snap && !quiet)) {
        s_idle.s_idle_pc = resume_pc;
        s_idle.s_idle_have_snap = 0;
        idle_reset_pattern();
        idle_remember(now, stores, mmio);
        return;
    }
    if (!s_idle.s_idle_have_snap) {
        if (quiet) {
            idle_take_snapshot(cpu);
            idle_reset_pattern();
        }
        idle_remember(now, stores, mmio);
        return;
    }
    int changed = 0;
    int changed_reg = 0;
    for (int r = 1; r < 32; ++r) {
        if (cpu->gpr[r] != s_idle.s_idle_gpr[r - 1]) {
            ++changed;
            changed_reg = r;
        }
    }
    bool hilo_same = cpu->hi == s_idle.s_idle_hi && cpu->lo == s_idle.s_idle_lo;
    s32 reg;
    s32 delta;
    bool classified = hilo_same;
    if (classified && changed == 0) {
        reg = kNoRegisterChanges;
        delta = 0;
    } else if (classified && changed == 1 && cpu->gpr[changed_reg] == s_idle.s_idle_gpr[changed_reg - 1] - 1) {
        reg = changed_reg;
        delta = -1;
    } else {
        classified = false;
    }
    if (!classified) {
        idle_reset_pattern();
    } else {
        u64 q = now - s_idle.s_idle_last_cycle;
        if (now <= s_idle.s_idle_last_cycle || q > kIdleMaxQuantumCycles) {
            idle_reset_pattern();
        } else if (q == s_idle.s_idle_quantum && reg == s_idle.s_idle_progress_reg &&
                   delta == s_idle.s_idle_progress_delta) {
            if (s_idle.s_idle_streak < kIdleMaxStreak) ++s_idle.s_idle_streak;
        } else {
            s_idle.s_idle_quantum = static_cast<u32>(q);
            s_idle.s_idle_progress_reg = reg;
            s_idle.s_idle_progress_delta = delta;
            s_idle.s_idle_streak = 1;
        }
    }
    idle_take_snapshot(cpu);
    idle_remember(now, stores, mmio);
    if (s_idle.s_idle_streak < kIdleMinStreak) return;

    const u32 q = s_idle.s_idle_quantum;
    const u32 d = idle_cycles_to_interrupt();
    if (q == 0 || q >= d) return;
    const u64 k = (static_cast<u64>(q) + d - 1) / q;
    u64 skip;
    const s32 r = s_idle.s_idle_progress_reg;
    if (r >= 1 && r <= 31) {
        u32 v = cpu->gpr[r];
        if (v <= 1) return;
        u64 m = v - 1 < k ? v - 1 : k;
        if (m == 0) return;
        skip = static_cast<u64>(q) * m;
        if (skip > kIdleSkipMaxCycles) return;
        cpu->gpr[r] -= static_cast<u32>(m);
    } else {
        skip = static_cast<u64>(q) * k;
        if (skip > kIdleSkipMaxCycles) return;
    }
    g_idle_skip_cycles += skip;
    ++g_idle_skip_count;
    g_idle_skip_last_pc = resume_pc;
    g_idle_skip_last_quantum = q;
    psx_clock_advance(static_cast<u32>(skip));
    s_idle.s_idle_streak = 0;
    idle_take_snapshot(cpu);
    idle_remember(psx_get_cycle_count(), g_guest_store_count, g_mmio_access_count);
}

void psx_cycles_resync_after_restore(CPUState* cpu) {
    psx_in_device_service = 0;
    psx_cyc_local_acc_drop();
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_clock.s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
    psx_clock_forget_next_event();
    idle_forget();
    poll_forward_forget();
    s_idle.s_idle_progress_reg = kNoPattern;
    s_idle.s_idle_last_cycle = psx_cycle_count;
    if (cpu) {
        cpu->muldiv_busy_until = psx_cycle_count;
        cpu->gte_busy_until = psx_cycle_count;
        for (LoadDelayByte& c : cpu->load_countdown) c = 0;
        cpu->load_check_slot = 0;
        cpu->last_load_dest = kNoLoadReg;
        cpu->pending_load_dest = kNoLoadReg;
        cpu->pending_load_latency = 0;
    }
    dirty_ram_ld_delay_discard();
    dirty_ram_irq_ambient_resync_after_restore();
}
