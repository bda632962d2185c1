// The shadow comparison of native overlay code: a call runs in the interpreter (whose result the guest
// keeps) and again natively on a copy of the CPU context with guest memory replayed from the interpreter's
// run; any difference marks the candidate so that it never runs natively again. Beside it the per-call
// register fingerprint ring and the comparison's dumps.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdrom/crc32.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/host_hooks.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/lockstep.h"
#include "devices/gte.h"
#include "overlay/overlay_internal.h"
#include "overlay/overlay_loader.h"

namespace overlay_detail {

namespace {

// Clean comparisons in a row a candidate needs before shadow_wanted stops selecting it, when no
// diff address is set. A divergence, or an escape out of its native pass, sets the count back to
// 0.
inline constexpr u32 kCleanPassesWanted = 32;
inline constexpr int kMaxDivergences = 512;
// Keeps one bad entry from filling the list: at 16 records each, the 512 places hold at least 32
// different entries.
inline constexpr int kMaxDivergencesPerEntry = 16;
// Bounds the resume loop of native_pass, so native code that keeps leaving new addresses cannot
// hold the comparison forever.
inline constexpr int kMaxResumeSteps = 8192;
// At 304 bytes a record the full ring takes about 20 MB, so overlay_fp_log allocates it with the
// first record rather than at start.
inline constexpr size_t kFingerprintRing = 65536;

// Kinds 1 to 15 follow the order in which compare tests them; 16 and 18 are set by run_shadow_diff
// itself. The numbers go into the JSON dump as they are, so renumbering changes what its readers
// see.
enum DivergenceKind : int {
    kDivNone = 0,
    kDivPc = 1,
    kDivGpr = 2,
    kDivHi = 3,
    kDivLo = 4,
    kDivCop0 = 5,
    kDivGteData = 6,
    kDivGteCtrl = 7,
    kDivMuldivBusy = 8,
    kDivGteBusy = 9,
    kDivLoadCountdown = 10,
    kDivLoadCheckSlot = 11,
    kDivLastLoadDest = 12,
    kDivPendingLoadDest = 13,
    kDivPendingLoadLatency = 14,
    kDivCycles = 15,
    kDivNotReplayable = 16,
    kDivThreadSwitch = 18,
};

// One recorded mismatch. index and reg are -1 when compare found no register to name, and hi and
// lo are flags saying which one differed, not its value.
struct Divergence {
    u64 seq;
    u32 addr;
    s32 kind;
    s32 index;
    // Cycles elapsed since the call began, not absolute counts.
    u64 cycle_native, cycle_interp;
    u32 trace_ops, replay_ops;
    // The trace fields come from ls_shadow_replay_end and stay 0 when the memory replay could not
    // begin.
    s32 trace_kind;
    u32 trace_pc, trace_addr, trace_expected, trace_actual;
    // For a PC mismatch reg stays -1 while reg_native and reg_interp hold the two PCs; for a
    // general register it equals index.
    s32 reg;
    u32 reg_native, reg_interp;
    s32 hi, lo;
    s64 ram_off;
    u32 ram_native, ram_interp;
};

// Register sets of the first divergence only; later ones leave it as it is. Places 0 to 31 are the
// general registers, 32 is HI and 33 is LO, the layout of snap34.
struct Detail {
    int captured = 0;
    u32 addr = 0;
    u32 native[34] = {};
    u32 interp[34] = {};
};

// One logged call. seq counts from 1; in and out are the checksums of in_regs and out_regs, which
// use the snap34 layout.
struct Fingerprint {
    u64 seq;
    u64 cycle;
    u32 addr;
    u32 in;
    u32 out;
    s32 native;
    u32 in_regs[34];
    u32 out_regs[34];
};

// The single state of the comparison. The saved values have room for one level only, so
// comparisons must not nest; shadow_wanted refuses a new one while in_shadow is set.
struct ShadowState {
    int in_shadow = 0;
    // The setjmp epoch at the start, which tells an escape that unwinds the comparison from one
    // that lands inside it.
    u64 epoch = 0;
    int under = -1;  // the candidate of the running native pass
    // Set when a thread switch was asked for during the native pass; the pass is then cut short
    // and cannot count as clean.
    int sched_bail = 0;
    // Saved at the start, put back after the comparison or an escape.
    int saved_native = 1;
    int saved_suppress = 0;
    u32 saved_ratelimit = 0;
    u64 saved_mmio = 0;
    int saved_phase = 0;
    s32 saved_bail = 0;
    u32 saved_func = 0;
    u64 saved_irq_calls = 0, saved_irq_suppressed = 0;
    // What the native pass has begun, for a cleanup after an escape.
    int gte_begun = 0;
    int cycle_begun = 0;

    u64 calls = 0, divergences = 0, skipped = 0;
    u32 escapes = 0, escapes_native = 0;
    std::vector<Divergence> records;
    Detail detail;

    int fp_read = 0, fp_on = 0;
    std::vector<Fingerprint> ring;
    u64 fp_seq = 0;
    int units_read = 0, units_on = 1;
};

ShadowState s_sh;

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Ranges are half open, so neighbours do not overlap: 0x1000 with length 0x100 and a range
// starting at 0x1100 share no byte.
bool ranges_overlap(const OverlayCandidate& a, const OverlayCandidate& b) {
    for (int i = 0; i < a.count; ++i)
        for (int j = 0; j < b.count; ++j)
            if (a.start[i] < b.start[j] + b.len[j] && b.start[j] < a.start[i] + a.len[i]) return true;
    return false;
}

bool in_ranges(const OverlayCandidate& c, u32 a) {
    for (int r = 0; r < c.count; ++r)
        if (c.start[r] <= a && a < c.start[r] + c.len[r]) return true;
    return false;
}

// Puts back only the dispatch switches. Each way out of a comparison pairs it with leave, or the
// interpreter-only setting would outlast the comparison.
void restore_switches() {
    s_dispatch_settings.native_exec = s_sh.saved_native;
    s_dispatch_settings.irq_suppress = s_sh.saved_suppress;
    s_dispatch_settings.irq_ratelimit = s_sh.saved_ratelimit;
}

void leave() {
    s_sh.in_shadow = 0;
    s_sh.under = -1;
}

// The first difference between the native result and the interpreter's, in kind order.
int compare(const CPUState& n, const CPUState& i, u64 c_native, u64 c_interp, Divergence* d) {
    // -1 means no register; 0 would name a real one.
    d->index = -1;
    d->reg = -1;
    if (n.pc != i.pc) {
        d->reg_native = n.pc;
        d->reg_interp = i.pc;
        return kDivPc;
    }
    for (int r = 0; r < 32; ++r)
        if (n.gpr[r] != i.gpr[r]) {
            d->index = d->reg = r;
            d->reg_native = n.gpr[r];
            d->reg_interp = i.gpr[r];
            return kDivGpr;
        }
    if (n.hi != i.hi) {
        d->hi = 1;
        return kDivHi;
    }
    if (n.lo != i.lo) {
        d->lo = 1;
        return kDivLo;
    }
    // The three banks have 32 words each and share one search; their values are not kept in the
    // record, only the bank and the index.
    const struct {
        const u32* a;
        const u32* b;
        int kind;
    } banks[] = {{n.cop0, i.cop0, kDivCop0}, {n.gte_data, i.gte_data, kDivGteData}, {n.gte_ctrl, i.gte_ctrl, kDivGteCtrl}};
    for (const auto& bank : banks)
        for (int r = 0; r < 32; ++r)
            if (bank.a[r] != bank.b[r]) {
                d->index = r;
                return bank.kind;
            }
    // Timing state must agree too: a busy or load-delay difference changes later stalls even when
    // the registers match now.
    if (n.muldiv_busy_until != i.muldiv_busy_until) return kDivMuldivBusy;
    if (n.gte_busy_until != i.gte_busy_until) return kDivGteBusy;
    for (int k = 0; k < 33; ++k)
        if (n.load_countdown[k] != i.load_countdown[k]) {
            d->index = k;
            return kDivLoadCountdown;
        }
    if (n.load_check_slot != i.load_check_slot) return kDivLoadCheckSlot;
    if (n.last_load_dest != i.last_load_dest) return kDivLastLoadDest;
    if (n.pending_load_dest != i.pending_load_dest) return kDivPendingLoadDest;
    if (n.pending_load_latency != i.pending_load_latency) return kDivPendingLoadLatency;
    // Cycles come last, so a cycle divergence means that everything tested before it was equal.
    if (c_native != c_interp) return kDivCycles;
    return kDivNone;
}

void snap34(const CPUState& c, u32* out) {
    std::memcpy(out, c.gpr, 32 * sizeof(u32));
    out[32] = c.hi;
    out[33] = c.lo;
}

// Beyond either limit the record is dropped silently; the divergences counter in the state still
// counts it.
void record_divergence(const Divergence& d) {
    if (static_cast<int>(s_sh.records.size()) >= kMaxDivergences) return;
    int for_entry = 0;
    for (const Divergence& r : s_sh.records)
        if (r.addr == d.addr) ++for_entry;
    if (for_entry >= kMaxDivergencesPerEntry) return;
    s_sh.records.push_back(d);
}

// The native pass on the copy: the native function, then any resume address it leaves through the
// dispatcher until the call returns to the stop address.
void native_pass(CPUState* copy, int ci, u32 stop) {
    OverlayCandidate& c = s_ld.cand[ci];
    // From here until the pass ends an escape or a thread switch is charged to this candidate.
    s_sh.under = ci;
    const int phase = g_exec_phase;
    void (*const outer_flush)() = g_overlay_flush_pending_cycles;
    // The caller's pending cycles go out through its own hook before that hook is replaced.
    if (outer_flush) outer_flush();
    // A candidate without a valid owner gets no hook, so that the outer one is not called for its
    // cycles.
    g_overlay_flush_pending_cycles = c.owner >= 0 && c.owner < kMaxOwners ? s_ld.owner_flush[c.owner] : nullptr;
    g_exec_phase = 2;
    c.fn(copy);
    // Cycles the native code still holds must be counted before the hook changes back, or the
    // total would fall short of the interpreter's. The pointer is tested again because it may have
    // been cleared during the run.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = outer_flush;
    // The loop ends on pc 0 (returned), on a bail, at the stop address or at the step limit.
    // Physical addresses are compared, so a mirror of the return address also counts as the
    // return. A pass cut off by the limit keeps its nonzero pc and is compared as it stands.
    for (int steps = 0; copy->pc && !g_psx_call_bail && (copy->pc & kGuestPhysMask) != (stop & kGuestPhysMask) &&
                        steps < kMaxResumeSteps;
         ++steps) {
        const u32 a = copy->pc;
        // Cleared first, so that a nonzero pc afterwards is a new address to resume at and not the
        // old one.
        copy->pc = 0;
        g_exec_phase = 3;
        psx_dispatch_call(copy, a, stop);
    }
    s_sh.under = -1;
    g_exec_phase = phase;
}

// Does the work of the end of run_shadow_diff when a long jump has skipped it. The flags and saved
// values live in s_sh rather than in locals because that frame is gone by now.
void cleanup_after_escape() {
    // Read before leave resets it. -1 means that the interpreter's run was left, which says
    // nothing against the candidate.
    const int ci = s_sh.under;
    if (ci >= 0) {
        s_ld.cand[ci].diff_passes = 0;
        s_ld.cand[ci].device_touch = 1;
    }
    // Only what has begun may be ended: an escape in the interpreter's run finds both flags 0.
    if (s_sh.gte_begun) gte_replay_side_effects_end();
    if (s_sh.cycle_begun) psx_cycle_replay_end();
    s_sh.gte_begun = s_sh.cycle_begun = 0;
    psx_icache_shadow_abort();
    ls_shadow_abort();
    ++s_sh.escapes;
    if (ci >= 0) {
        ++s_sh.escapes_native;
        gte_precision_speculative_end();
    }
    leave();
    g_shadow_mmio_watch = s_sh.saved_mmio;
    restore_switches();
    g_exec_phase = s_sh.saved_phase;
    g_psx_call_bail = s_sh.saved_bail;
    g_debug_current_func_addr = s_sh.saved_func;
    irq_counters_restore(s_sh.saved_irq_calls, s_sh.saved_irq_suppressed);
}

// The hook is cleared before the call, so the flush runs once and no later code reaches the hook
// of a native frame that has been left.
void flush_and_forget_cycles() {
    if (void (*flush)() = g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles = nullptr;
        flush();
    }
}

// Only a leading 0, N or n switches off; an unset or empty variable does not, and neither does the
// word "off".
bool env_first_char_off(const char* name) {
    const char* v = std::getenv(name);
    return v && (*v == '0' || *v == 'N' || *v == 'n');
}

}  // namespace

// Address 0 selects every candidate. Otherwise the address may be the entry, lie anywhere in the
// ranges, or be the entry of another candidate whose ranges overlap this one, so that variants of
// the same code are compared together.
bool cand_selected_for_diff(int ci) {
    const u32 addr = s_dispatch_settings.diff_addr & kGuestPhysMask;
    if (!addr) return true;
    const OverlayCandidate& c = s_ld.cand[ci];
    if (c.entry == addr || in_ranges(c, addr)) return true;
    for (int k = 0; k < s_ld.cand_n; ++k)
        if (s_ld.cand[k].entry == addr && ranges_overlap(s_ld.cand[k], c)) return true;
    return false;
}

bool shadow_wanted(int ci, u32 pc) {
    // The PC is tested unmasked: 0x00001000 is refused here, 0x80001000 is not.
    if (!s_dispatch_settings.diff_mode || s_sh.in_shadow || pc <= 0xFFFF || !cand_selected_for_diff(ci)) return false;
    // With a diff address set the comparison goes on without end; otherwise it stops after the
    // 32nd clean pass.
    return s_dispatch_settings.diff_addr != 0 || s_ld.cand[ci].diff_passes < kCleanPassesWanted;
}

bool shadow_in_progress() { return s_sh.in_shadow != 0; }
// Also -1 during the interpreter's half of a comparison, when no native code is under test.
int shadow_running_candidate() { return s_sh.in_shadow ? s_sh.under : -1; }

bool call_units_enabled() {
    if (!s_sh.units_read) {
        s_sh.units_read = 1;
        s_sh.units_on = env_first_char_off("PSX_OVERLAY_UNIT_DEFER") ? 0 : 1;
    }
    return s_sh.units_on != 0;
}

// Runs the interpreter on the real context, then the native function on a copy of the starting
// context, and compares the two. The caller must have asked shadow_wanted first, since nothing
// here guards against nesting. On return ctx holds the interpreter's result in every case.
void run_shadow_diff(CPUState* ctx, int ci, u32 pc) {
    OverlayCandidate& c = s_ld.cand[ci];
    DispatchSettings& d = s_dispatch_settings;
    s_sh.in_shadow = 1;
    s_sh.epoch = psx_exception_setjmp_epoch();
    s_sh.saved_native = d.native_exec;
    s_sh.saved_suppress = d.irq_suppress;
    s_sh.saved_ratelimit = d.irq_ratelimit;
    // Both runs take place with interrupt checks suppressed, so that an interrupt taken in one of
    // them does not look like a divergence.
    d.irq_suppress = 1;
    d.irq_ratelimit = 0;
    // Taken before the run, because the called code may change the return address register.
    const u32 stop = ctx->gpr[kRegRa];
    const CPUState start = *ctx;
    // Holds for both runs: nested calls go through the dispatcher with native execution off, and
    // the candidate itself still runs because native_pass calls its function directly.
    d.native_exec = 0;
    s_sh.saved_mmio = g_shadow_mmio_watch;
    s_sh.saved_phase = g_exec_phase;
    s_sh.saved_bail = g_psx_call_bail;
    s_sh.saved_func = g_debug_current_func_addr;
    irq_counters_save(&s_sh.saved_irq_calls, &s_sh.saved_irq_suppressed);
    s_sh.sched_bail = 0;
    const u64 c0 = psx_get_cycle_count();

    // The interpreter's run: the guest keeps its result whatever follows.
    const int ic_rec = psx_icache_shadow_record_begin();
    const int ls_rec = ic_rec ? ls_shadow_record_begin() : 0;
    // Without both recordings there is nothing to replay, but the guest still needs the call done,
    // so it is interpreted once and counted as skipped.
    if (!ic_rec || !ls_rec) {
        dirty_ram_dispatch(ctx, pc, stop);
        ++s_sh.calls;
        ++s_sh.skipped;
        psx_icache_shadow_abort();
        restore_switches();
        leave();
        return;
    }
    dirty_ram_dispatch(ctx, pc, stop);
    u32 trace_ops = 0;
    int unreplayable = 0;
    const int recorded = ls_shadow_record_end(&trace_ops, &unreplayable);
    ++s_sh.calls;
    // A snapshot for the comparison; from here on ctx is no longer written.
    const CPUState interp = *ctx;
    const u64 c1 = psx_get_cycle_count();
    // A run that cannot be replayed is no verdict on the candidate: neither diff_passes nor its
    // state changes.
    if (!recorded || unreplayable) {
        ++s_sh.skipped;
        psx_icache_shadow_abort();
        restore_switches();
        leave();
        return;
    }

    // The native run on a copy of the start, its memory accesses fed from the recording.
    CPUState copy = start;
    // Each replay starts only if the one before it did, and the native pass needs all four. The
    // results are kept so that the end calls below match exactly those that began.
    const int ls_rep = ls_shadow_replay_begin();
    const int ic_rep = ls_rep ? psx_icache_shadow_replay_begin() : 0;
    // The count is wound back to c0, so that c2 can be compared directly with c1. If the call
    // starts at 1000 and takes 40 cycles, both must read 1040.
    s_sh.cycle_begun = ic_rep ? psx_cycle_replay_begin(c0) : 0;
    s_sh.gte_begun = s_sh.cycle_begun ? gte_replay_side_effects_begin() : 0;
    const bool started = ls_rep && ic_rep && s_sh.cycle_begun && s_sh.gte_begun;
    if (started) native_pass(&copy, ci, stop);
    if (s_sh.gte_begun) gte_replay_side_effects_end();
    const u64 c2 = s_sh.cycle_begun ? psx_cycle_replay_end() : 0;
    // Cleared once ended, so that a later escape does not end them a second time.
    s_sh.gte_begun = s_sh.cycle_begun = 0;
    if (ic_rep) psx_icache_shadow_replay_end();
    u32 replay_ops = 0, t_kind = 0, t_pc = 0, t_addr = 0, t_exp = 0, t_act = 0;
    const int replayed = ls_rep ? ls_shadow_replay_end(&replay_ops, &t_kind, &t_pc, &t_addr, &t_exp, &t_act) : 0;
    if (!ls_rep) ls_shadow_abort();
    psx_icache_shadow_abort();
    g_debug_current_func_addr = s_sh.saved_func;
    g_psx_call_bail = s_sh.saved_bail;
    // Goes back to the counts from before the call, so neither run shows in the interrupt figures.
    irq_counters_restore(s_sh.saved_irq_calls, s_sh.saved_irq_suppressed);

    Divergence dv{};
    dv.ram_off = -1;
    // If a replay did not start, or the memory replay failed, the copy is not worth comparing and
    // the call counts as a divergence of its own kind.
    int kind = started && replayed ? compare(copy, interp, c2, c1, &dv) : kDivNotReplayable;
    // A requested switch counts even when all state agrees, because the pass was cut short by the
    // bail.
    if (kind == kDivNone && s_sh.sched_bail) kind = kDivThreadSwitch;
    if (kind == kDivNone) {
        // Stops at the wanted number, so that long runs with a diff address do not let the count
        // grow.
        if (c.diff_passes < kCleanPassesWanted) ++c.diff_passes;
        restore_switches();
        leave();
        return;
    }
    ++s_sh.divergences;
    c.diff_passes = 0;
    c.device_touch = 1;
    // Applies whatever kind was found, since a kind from compare takes precedence over the thread
    // switch. The state test keeps valid_count from dropping twice for one candidate.
    if (s_sh.sched_bail && c.state != kCandBlacklisted) {
        c.state = kCandBlacklisted;
        s_ld.valid_count = std::max(0, s_ld.valid_count - 1);
        loader_msg("blacklist shadow scheduler divergence 0x%08X", c.entry);
    }
    if (!s_sh.detail.captured) {
        s_sh.detail.captured = 1;
        s_sh.detail.addr = c.entry;
        snap34(copy, s_sh.detail.native);
        snap34(interp, s_sh.detail.interp);
    }
    dv.seq = s_sh.calls;
    dv.addr = c.entry;
    dv.kind = kind;
    dv.cycle_native = c2 - c0;
    dv.cycle_interp = c1 - c0;
    dv.trace_ops = trace_ops;
    dv.replay_ops = replay_ops;
    dv.trace_kind = static_cast<s32>(t_kind);
    dv.trace_pc = t_pc;
    dv.trace_addr = t_addr;
    dv.trace_expected = t_exp;
    dv.trace_actual = t_act;
    // When compare did not run, index is still 0 from the initialisation and would name register
    // 0.
    if (kind != kDivGpr && kind != kDivCop0 && kind != kDivGteData && kind != kDivGteCtrl && kind != kDivLoadCountdown)
        dv.index = -1;
    record_divergence(dv);
    restore_switches();
    leave();
}

}  // namespace overlay_detail

using namespace overlay_detail;

// Returns 1 only during the native pass; the bail then ends the resume loop in native_pass, and
// run_shadow_diff blacklists the candidate. A 0 leaves the switch to the caller.
int overlay_loader_shadow_native_thread_switch_bail() {
    if (!s_sh.in_shadow || s_sh.under < 0) return 0;
    s_sh.sched_bail = 1;
    g_psx_call_bail = 1;
    return 1;
}

void overlay_loader_shadow_escape_fixup(uint64_t setjmp_epoch) {
    flush_and_forget_cycles();
    // Cleans up only if the comparison began at or after the setjmp being returned to. Begun at
    // epoch 5, it is unwound by a jump to epoch 4 or 5, while a jump to epoch 6 lands inside it
    // and lets it continue.
    if (s_sh.in_shadow && s_sh.epoch >= setjmp_epoch) cleanup_after_escape();
}

void overlay_loader_shadow_scheduler_escape_fixup() {
    flush_and_forget_cycles();
    // Leaving the guest thread leaves every native frame of it.
    dispatch_reset_active_stack();
    // No epoch test here: leaving the thread drops the comparison's frame wherever it began.
    if (s_sh.in_shadow) cleanup_after_escape();
}

int overlay_loader_set_diff_mode(int flag) { return s_dispatch_settings.diff_mode = flag ? 1 : 0; }

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* detail_addr) {
    if (calls) *calls = s_sh.calls;
    if (divergences) *divergences = s_sh.divergences;
    if (detail_addr) *detail_addr = s_sh.detail.captured ? s_sh.detail.addr : 0;
}

// ---- fingerprints ----

int overlay_fp_enabled() {
    // The variable is read once; later changes to the environment have no effect. Any nonempty
    // value not starting with 0 turns the log on.
    if (!s_sh.fp_read) {
        s_sh.fp_read = 1;
        const char* v = std::getenv("PSX_OVERLAY_FP_LOG");
        s_sh.fp_on = v && *v && *v != '0';
    }
    return s_sh.fp_on;
}

void overlay_regs_snap(OverlayRegsSnapshot* snap, const CPUState* ctx) {
    if (!snap || !ctx) return;
    std::memcpy(snap->gpr, ctx->gpr, sizeof snap->gpr);
    snap->hi = ctx->hi;
    snap->lo = ctx->lo;
}

namespace {
// CRC-32 of registers 1 to 31, HI and LO.
u32 regs34_crc(const u32* regs) { return crc32_compute(regs + 1, 33 * sizeof(u32)); }
}  // namespace

// Covers 33 words, 132 bytes: 31 registers, HI and LO. Register 0 is left out because it is
// constant.
uint32_t overlay_regs_crc(const CPUState* ctx) {
    u32 regs[34];
    snap34(*ctx, regs);
    return regs34_crc(regs);
}

void overlay_fp_log(uint32_t pc, const OverlayRegsSnapshot* snap, const CPUState* ctx, int ran_native) {
    if (!snap || !ctx) return;
    if (s_sh.ring.empty()) s_sh.ring.resize(kFingerprintRing);
    // The slot comes from the count before it is raised: record 1 goes into slot 0, and record
    // 65537 overwrites it.
    Fingerprint& f = s_sh.ring[s_sh.fp_seq % kFingerprintRing];
    f.seq = ++s_sh.fp_seq;
    // The time of logging, which is after the call when the caller logs on return.
    f.cycle = psx_get_cycle_count();
    f.addr = pc & kGuestPhysMask;
    std::memcpy(f.in_regs, snap->gpr, 32 * sizeof(u32));
    f.in_regs[32] = snap->hi;
    f.in_regs[33] = snap->lo;
    snap34(*ctx, f.out_regs);
    f.in = regs34_crc(f.in_regs);
    f.out = regs34_crc(f.out_regs);
    f.native = ran_native;
}

int overlay_loader_fp_json(std::string* text) {
    std::string& out = *text;
    out.assign(1, '[');
    const u64 n = std::min<u64>(s_sh.fp_seq, kFingerprintRing);
    // Must hold the longest head of a record, 148 characters with every number at full width. A
    // new field in that format needs a larger buffer, or snprintf cuts the JSON.
    char line[160];
    for (u64 i = 0; i < n; ++i) {
        // Oldest first. With 65540 records logged, n is 65536 and i = 0 reads slot 4, which holds
        // record 5, the oldest one left.
        const Fingerprint& f = s_sh.ring[(s_sh.fp_seq - n + i) % kFingerprintRing];
        std::snprintf(line, sizeof line,
                      "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":%d,"
                      "\"in_regs\":[",
                      i ? ",\n" : "", static_cast<unsigned long long>(f.seq), static_cast<unsigned long long>(f.cycle),
                      f.addr, f.in, f.out, f.native);
        out += line;
        for (int r = 0; r < 34; ++r) {
            std::snprintf(line, sizeof line, "%s\"0x%08X\"", r ? "," : "", f.in_regs[r]);
            out += line;
        }
        out += "],\"out_regs\":[";
        for (int r = 0; r < 34; ++r) {
            std::snprintf(line, sizeof line, "%s\"0x%08X\"", r ? "," : "", f.out_regs[r]);
            out += line;
        }
        out += "]}";
    }
    out += "]\n";
    return static_cast<int>(n);
}

// ---- dumps ----

namespace {


}  // namespace

int overlay_loader_dump_shadow(char* buf, size_t size) {
    JsonAppender o{buf, size};
    // divergences may exceed the number of records listed, because the list is capped;
    // skipped_device counts every skipped comparison, including those whose recording could not
    // start.
    o.add("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
          "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
          s_dispatch_settings.diff_mode, static_cast<unsigned long long>(s_sh.calls),
          static_cast<unsigned long long>(s_sh.divergences), static_cast<unsigned long long>(s_sh.skipped),
          static_cast<unsigned long long>(dispatch_interior_gated()), s_sh.in_shadow, s_dispatch_settings.native_exec,
          s_sh.escapes, s_sh.escapes_native);
    const char* sep = "";
    for (const Divergence& d : s_sh.records) {
        if (!o.room(200)) break;
        o.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
              "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
              "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,\"replay_ops\":%u,"
              "\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\",\"trace_expected\":\"0x%08X\","
              "\"trace_actual\":\"0x%08X\"}",
              sep, static_cast<unsigned long long>(d.seq), d.addr, d.kind, d.index, d.reg, d.reg_native, d.reg_interp,
              d.hi, d.lo, static_cast<long long>(d.ram_off), d.ram_native, d.ram_interp,
              static_cast<unsigned long long>(d.cycle_native), static_cast<unsigned long long>(d.cycle_interp),
              d.trace_ops, d.replay_ops, d.trace_kind, d.trace_pc, d.trace_addr, d.trace_expected, d.trace_actual);
        sep = ",";
    }
    o.add("]}");
    return static_cast<int>(o.len);
}

int overlay_loader_dump_shadow_detail(char* buf, size_t size) {
    JsonAppender o{buf, size};
    const Detail& d = s_sh.detail;
    o.add("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", d.captured, d.addr);
    const char* sep = "";
    for (int r = 0; r < 32; ++r) {
        // Only differing registers are listed, so a divergence in cycles or coprocessor state
        // alone gives captured 1 with an empty list.
        if (d.native[r] == d.interp[r]) continue;
        o.add("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", sep, r, kRegNames[r],
              d.native[r], d.interp[r]);
        sep = ",";
    }
    // HI and LO are written even when equal, so readers must compare the pairs themselves.
    o.add("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
          d.native[32], d.interp[32], d.native[33], d.interp[33]);
    return static_cast<int>(o.len);
}
