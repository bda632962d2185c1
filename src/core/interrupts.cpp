#include "core/interrupts.h"

#include "core/snapshot_io.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "core/clock.h"
#include "core/code_positions.h"
#include "core/device_ports.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/env_switch.h"
#include "core/host_hooks.h"
#include "core/lockstep.h"
#include "core/poll_forward.h"
#include "core/scheduler.h"
#include "core/snapshot_io.h"
#include "core/timers.h"
#include "core/traps.h"
#include "platform/fiber.h"

u32 i_stat = 0;
u32 i_mask = 0;
u64 g_vblank_raise_count = 0;
u64 g_vblank_ack_count = 0;
u32 g_exc_escape_reason = 0;
u32 g_rfe_escape_pending = 0;
u32 g_exception_real_epc = 0;
u32 g_pending_exception_longjmp = 0;
u64 g_exc_setjmp_epoch = 0;

namespace {

constexpr u32 kSrIec = 1u << 0;
constexpr u32 kSrIm2 = 1u << 10;
constexpr u32 kSrBev = 1u << 22;
constexpr u32 kSoftIrqMask = 0x300;
constexpr u32 kBevHandler = 0xBFC00180;
constexpr u32 kExceptionVector = 0x80000080;
constexpr u32 kPollPeriodChecks = 16384;
constexpr u32 kCardUnstickPeriodChecks = 256;
constexpr u64 kNoAckCooldownCycles = 0x2000;
constexpr u64 kShortCooldownCycles = 0x80;
constexpr u32 kNetplaySkipPcA = 0x8006CD54;
constexpr u32 kNetplaySkipPcB = 0x800768C8;

struct DeliveryCounters {
    u64 entries_total;
    u64 reentry_blocks;
    u64 deliver_count;
    u64 vblank_deliver_count;
    u64 cdrom_deliver_count;
    u64 need_irq, need_defer, skip_sr, skip_none, skip_cooldown, skip_nested;
    u64 nestgate_depth, nestgate_rfepend, nestgate_escreason, nestgate_iec;
    u64 path_entry, path_fast_sr, path_fast_none, path_eval;
    u64 bail_anomaly;
};

struct InterruptState {
    u32* cause_ptr = nullptr;
    u32 cycles_since_vblank = 0;
    u32 last_sio_seq_seen = 0;
    u64 last_sio_progress_cycle = 0;
    u32 dispatch_count = 0;
    void (*midframe_audio_pump)() = nullptr;

    u32 in_exception = 0;
    int exception_nest_depth = 0;
    u64 post_exception_cooldown_until = 0;
    std::jmp_buf* exception_jmpbuf = nullptr;  // the return point of the running handler
    PlatformFiber* owner_fiber = nullptr;
    u32 s_compiled_interrupt_resume_pc = 0;
    u32 s_last_interrupt_check_pc = 0;
    u64 s_last_interrupt_check_cycle = ~0ull;
    // A state resumed at a safe point: the pc and clock of the check whose polls took it (~0: none).
    u32 resumed_check_pc = 0;
    u64 resumed_check_cycle = ~0ull;
    u32 s_defer_switch_pending = 0;
    u32 s_defer_switch_from = 0;
    u32 s_defer_switch_target = 0;
    u64 total_checks = 0;
    u32 s_fast_maintenance = 0;
    // The resume address of the last check of translated code that did nothing but count (0 = the last
    // check did more), and whether the check before it was at the same address too: a single-block loop
    // that the poll fast-forward may look at.
    u32 last_quiet_pc = 0;
    bool quiet_repeat = false;
    // The last check of any kind only counted (quiet, no polls), and the interpreted loop edge the
    // fast-forward saw last with the check count then: the loop runs alone while each of its checks is the
    // one after the edge before.
    bool last_check_only_counted = false;
    u32 interpreted_loop_pc = 0;
    u64 interpreted_loop_checks = 0;
    u32 state_code = 0;
    u32 last_evaluated_istat = 0;
    DeliveryCounters diag{};
    IrqCtxEntry ring[kIrqCtxRingEntries] = {};
    u64 ring_seq = 0;

    ImaskTraceEntry imask_trace[kImaskTraceEntries] = {};
    u32 imask_trace_idx = 0;
    u64 imask_trace_count = 0;
    u64 imask_bit7_set_count = 0;
    u64 imask_bit7_clear_count = 0;
};
InterruptState s_irq;

void note_sio_progress() {
    u32 seq = sio_get_seq();
    if (seq != s_irq.last_sio_seq_seen) {
        s_irq.last_sio_seq_seen = seq;
        s_irq.last_sio_progress_cycle = psx_get_cycle_count();
    }
}

void service_vblank_events() {
    while (s_irq.cycles_since_vblank >= kVblankPeriodCycles) {
        u64 now = psx_get_cycle_count();
        // A memory-card transfer that is still making progress keeps vblank back, so that the guest's
        // card driver is not torn apart by the frame interrupt in the middle of a sector.
        if (sio_card_protocol_active() && now - s_irq.last_sio_progress_cycle < kVblankCardHoldCycles) return;
        s_irq.cycles_since_vblank -= kVblankPeriodCycles;
        s_irq.dispatch_count = 0;
        g_host.event_ring_record_aux(kEventDeq, 16, static_cast<u32>(now));
        g_host.event_ring_record_aux(kEventEnq, 16, static_cast<u32>(now + kVblankPeriodCycles));
        i_stat |= 1u << kIrqVblank;
        psx_irq_refresh_cause_ip2();
        g_host.device_trace_note(kIrqVblank, 0);
        ++g_vblank_raise_count;
        g_host.event_ring_record(kEventIstatRaise, kIrqVblank);
        gpu_vblank_tick();
        memcard_flush_idle();
        if (s_irq.midframe_audio_pump) s_irq.midframe_audio_pump();
    }
}

}  // namespace

void psx_irq_refresh_cause_ip2() {
    if (!s_irq.cause_ptr) return;
    if (i_stat & i_mask & kIrqLineMask) *s_irq.cause_ptr |= kCauseIp2;
    else *s_irq.cause_ptr &= ~kCauseIp2;
}

void psx_irq_set_cause_ptr(u32* cause) {
    s_irq.cause_ptr = cause;
    psx_irq_refresh_cause_ip2();
}

void psx_irq_raise(u32 line, u32 detail) {
    i_stat |= 1u << (line & 31);
    psx_irq_refresh_cause_ip2();
    g_host.device_trace_note(line, detail);
}

void interrupt_write_stat_masked(u32 value, u32 lane_mask) {
    u32 old = i_stat;
    u32 ack = ~value & lane_mask & kIrqLineMask;
    i_stat &= ~ack;
    if ((old & 1u) && !(i_stat & 1u)) ++g_vblank_ack_count;
    psx_irq_refresh_cause_ip2();
}

void interrupt_write_mask_masked(u32 value, u32 lane_mask, u32 width) {
    u32 old = i_mask;
    u32 next = ((old & ~lane_mask) | (value & lane_mask)) & kIrqLineMask;
    constexpr u32 kBit7 = 1u << kIrqSio;
    if ((old & kBit7) && !(next & kBit7) && sio_card_should_hold_imask_bit7()) {
        next |= kBit7;
        i_stat |= kBit7;
    }
    i_mask = next;
    ImaskTraceEntry& e = s_irq.imask_trace[s_irq.imask_trace_idx];
    e.old_mask = old;
    e.new_mask = next;
    e.func_addr = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.width_bits = static_cast<u8>(width);
    e.bit7_set = (!(old & kBit7) && (next & kBit7)) ? 1 : 0;
    e.bit7_cleared = ((old & kBit7) && !(next & kBit7)) ? 1 : 0;
    e.in_handler = s_irq.in_exception ? 1 : 0;
    s_irq.imask_trace_idx = (s_irq.imask_trace_idx + 1) % kImaskTraceEntries;
    ++s_irq.imask_trace_count;
    if (e.bit7_set) ++s_irq.imask_bit7_set_count;
    if (e.bit7_cleared) ++s_irq.imask_bit7_clear_count;
    sio_card_handoff_on_imask(old, next);
    psx_irq_refresh_cause_ip2();
}

void interrupts_clear_registers() {
    i_stat = 0;
    i_mask = 0;
    psx_irq_refresh_cause_ip2();
}

const ImaskTraceEntry* memory_get_imask_trace(u32* pos, u64* seq) {
    if (pos) *pos = s_irq.imask_trace_idx;
    if (seq) *seq = s_irq.imask_trace_count;
    return s_irq.imask_trace;
}
u64 memory_get_imask_bit7_set_count() { return s_irq.imask_bit7_set_count; }
u64 memory_get_imask_bit7_clear_count() { return s_irq.imask_bit7_clear_count; }

void interrupts_init() {
    u32* cause = s_irq.cause_ptr;
    void (*pump)() = s_irq.midframe_audio_pump;
    static const InterruptState kFresh{};
    s_irq = kFresh;
    s_irq.cause_ptr = cause;
    s_irq.midframe_audio_pump = pump;
    i_stat = 0;
    i_mask = 0;
    g_vblank_raise_count = 0;
    g_vblank_ack_count = 0;
    g_psx_dispatch_depth = 0;
    g_dirty_safe_resume_pc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_exception_real_epc = 0;
    g_pending_exception_longjmp = 0;
    interrupts_sio_restarted();
    psx_irq_refresh_cause_ip2();
    poll_forward_forget();
}

void interrupts_sio_restarted() {
    s_irq.last_sio_seq_seen = sio_get_seq();
    s_irq.last_sio_progress_cycle = psx_get_cycle_count();
}

void interrupts_advance_cycles(u32 n) {
    s_irq.cycles_since_vblank += n;
    note_sio_progress();
    if (!s_irq.in_exception) service_vblank_events();
}

void interrupts_count_cycles(u32 n) { s_irq.cycles_since_vblank += n; }

void interrupts_service_scheduled_events() {
    note_sio_progress();
    if (!s_irq.in_exception) service_vblank_events();
}

u32 interrupts_cycles_to_vblank() {
    return s_irq.cycles_since_vblank >= kVblankPeriodCycles ? 0 : kVblankPeriodCycles - s_irq.cycles_since_vblank;
}

u32 interrupts_cycles_to_vblank_release() {
    if (s_irq.cycles_since_vblank < kVblankPeriodCycles || !sio_card_protocol_active()) return 0;
    const u64 since = psx_get_cycle_count() - s_irq.last_sio_progress_cycle;
    return since >= kVblankCardHoldCycles ? 0 : static_cast<u32>(kVblankCardHoldCycles - since);
}

u32 interrupts_get_cycles_since_vblank() { return s_irq.cycles_since_vblank; }
void interrupts_set_cycles_since_vblank(u32 n) { s_irq.cycles_since_vblank = n; }

namespace {

// What the snapshot section holds of the controller.
// The checks poll the host once per period of each kind's own count (the quiet and short checks, and the
// full ones); a state is taken at one kind's poll, the other kind stands anywhere in its period. The card
// pump's period divides the poll period.
// A handler's delivery may also leave two things for the checks after it: the cycle until which the next
// delivery is held back (absolute, as the clock section restores the count it is measured on), and a thread
// switch the handler made that waits for the next safe point (pending flag, from and to TCB).
struct InterruptsImage {
    u32 i_stat, i_mask, cycles_since_vblank, quiet_checks, full_checks;
    u64 cooldown_until;
    u32 defer_switch_pending, defer_switch_from, defer_switch_target;
};
static_assert(kPollPeriodChecks % kCardUnstickPeriodChecks == 0, "the stored phase keeps the card pump's");

template <class Io>
void snapshot_fields(Io& io, InterruptsImage& s, size_t length = kInterruptsSnapshotBytes) {
    io.field("i_stat", s.i_stat);
    io.field("i_mask", s.i_mask);
    if (length == kInterruptsSnapshotBytesNoVblank) return;
    io.field("cycles_since_vblank", s.cycles_since_vblank);
    if (length == kInterruptsSnapshotBytesNoChecks) return;
    io.field("quiet_checks", s.quiet_checks);
    io.field("full_checks", s.full_checks);
    if (length == kInterruptsSnapshotBytesNoDelivery) return;
    io.field("cooldown_until", s.cooldown_until);
    io.field("defer_switch_pending", s.defer_switch_pending);
    io.field("defer_switch_from", s.defer_switch_from);
    io.field("defer_switch_target", s.defer_switch_target);
}
constexpr auto kSnapshotWalk = [](auto& io, InterruptsImage& s) { snapshot_fields(io, s); };

InterruptsImage live_image() {
    return {i_stat,
            i_mask,
            s_irq.cycles_since_vblank,
            s_irq.s_fast_maintenance % kPollPeriodChecks,
            static_cast<u32>(s_irq.total_checks % kPollPeriodChecks),
            s_irq.post_exception_cooldown_until,
            s_irq.s_defer_switch_pending,
            s_irq.s_defer_switch_pending ? s_irq.s_defer_switch_from : 0,
            s_irq.s_defer_switch_pending ? s_irq.s_defer_switch_target : 0};
}

}  // namespace

size_t interrupts_snapshot_bytes() { return snapshot_measure(kSnapshotWalk, live_image()); }

bool interrupts_snapshot_write(u8* out, size_t capacity) {
    return snapshot_write(kSnapshotWalk, live_image(), out, capacity);
}

// The vblank comes once the period has passed, held back at most while the card protocol runs (and a service
// step late): a running machine never counts further since the last one.
constexpr u64 kMaxCyclesSinceVblank = 2ull * kVblankPeriodCycles + kVblankCardHoldCycles;

bool interrupts_snapshot_read(const u8* data, size_t length) {
    InterruptsImage s{};
    SnapshotIo io = SnapshotIo::reading(data, length);
    snapshot_fields(io, s, length);
    if (!io.consumed_all()) return false;
    // Only the controller's eleven lines exist.
    if ((s.i_stat | s.i_mask) & ~kIrqLineMask || s.cycles_since_vblank > kMaxCyclesSinceVblank) return false;
    if (s.quiet_checks >= kPollPeriodChecks || s.full_checks >= kPollPeriodChecks) return false;
    // A deferred switch names the thread it leaves and the one it enters; nothing else is one.
    if (s.defer_switch_pending > 1 || (s.defer_switch_pending && (!s.defer_switch_from || !s.defer_switch_target)))
        return false;
    i_stat = s.i_stat;
    i_mask = s.i_mask;
    s_irq.cycles_since_vblank = s.cycles_since_vblank;
    s_irq.s_fast_maintenance = s.quiet_checks;
    s_irq.total_checks = s.full_checks;
    // The older forms come from writers that left no delivery behind: none held back, no switch waiting.
    s_irq.post_exception_cooldown_until = s.cooldown_until;
    s_irq.s_defer_switch_pending = s.defer_switch_pending;
    s_irq.s_defer_switch_from = s.defer_switch_pending ? s.defer_switch_from : 0;
    s_irq.s_defer_switch_target = s.defer_switch_pending ? s.defer_switch_target : 0;
    return true;
}

void interrupts_snapshot_dump(char* text, size_t capacity) { snapshot_dump(kSnapshotWalk, live_image(), text, capacity); }
void psx_set_midframe_audio_pump(void (*fn)()) { s_irq.midframe_audio_pump = fn; }
u32 psx_get_in_exception() { return s_irq.in_exception; }

u32 cycles_to_next_event() {
    u32 best = (i_mask & 1u) ? interrupts_cycles_to_vblank() : 0xFFFFFFFFu;
    auto take = [&best](u32 v) { if (v < best) best = v; };
    take(timers_cycles_to_irq(i_mask));
    take(cdrom_cycles_to_irq(i_mask));
    take(dma_cycles_to_irq(i_mask));
    take(sio_cycles_to_irq(i_mask));
    return best;
}

// ---- Delivery ---------------------------------------------------------------------------------------

namespace {

int s_defer_switch_env = -1;
int s_clear_latch_env = -1;
int s_same_thread_mode = -2;  // -2 not read yet, -1 automatic, else 0..3

// Register write-back mode; automatic means 3 under netplay or the self-check, else 1.
int same_thread_restore_mode() {
    if (s_same_thread_mode == -2) {
        const char* v = std::getenv("PSX_SAME_THREAD_RESTORE");
        s_same_thread_mode = (v && v[0] >= '0' && v[0] <= '3' && v[1] == '\0') ? v[0] - '0' : -1;
    }
    if (s_same_thread_mode >= 0) return s_same_thread_mode;
    return (g_host.psx_netplay_active() || g_host.psx_selfcheck_enabled()) ? 3 : 1;
}

bool same_low29(u32 a, u32 b) { return (a & 0x1FFFFFFFu) == (b & 0x1FFFFFFFu); }

bool epc_usable(u32 pc) {
    if ((pc & 3) || !psx_is_dispatchable(pc)) return false;
    u32 phys = pc & 0x1FFFFFFFu;
    return phys < 0x200000u || (phys >= 0x1FC00000u && phys <= 0x1FC7FFFFu);
}

u32 latched_candidate() {
    return g_dirty_safe_resume_pc ? g_dirty_safe_resume_pc : s_irq.s_compiled_interrupt_resume_pc;
}

void latch_pc_and_cycle() {
    s_irq.s_last_interrupt_check_pc = latched_candidate();
    s_irq.s_last_interrupt_check_cycle = psx_get_cycle_count();
}

void run_polls(CPUState* cpu, u32 pc) {
    // A poll hands the machine to the host, which may change any device.
    psx_clock_forget_next_event();
    g_host.savestate_poll(cpu, pc);
    g_host.psx_netplay_poll_snap(cpu, pc);
    g_host.psx_selfcheck_poll(cpu, pc);
    g_host.psx_rewind_poll(cpu, pc);
    g_host.debug_server_poll();
}

// The handler address: the ROM handler while BEV is set, else the target of the vector stub at
// 0x80000080 (lui r, hi / addiu r, r, lo), whose register receives the address as the stub would.
__attribute__((noinline)) u32 handler_address(CPUState* cpu) {
    if (cpu->cop0[kCop0Sr] & kSrBev) return kBevHandler;
    u32 w0 = cpu->read_word(kExceptionVector);
    u32 w1 = cpu->read_word(kExceptionVector + 4);
    u32 addr = ((w0 & 0xFFFFu) << 16) + static_cast<u32>(static_cast<s32>(static_cast<s16>(w1 & 0xFFFFu)));
    u32 reg = (w1 >> 16) & 31;
    if (reg) cpu->gpr[reg] = addr;
    return addr;
}

void set_state_code(u32 code) {
    if (code != s_irq.state_code && (code & 0x200)) g_host.event_ring_record(kEventIrqGate, code & 0xFF);
    s_irq.state_code = code;
}

u32 tcb_status(CPUState* cpu, u32 tcb) { return cpu->read_word(tcb + GuestTcb::kStatus); }

// Runs the guest's exception handler as a nested dispatch and decides what comes back afterwards.
// Long jumps land in this frame (RFE, system calls inside the handler, state restores), so it and every
// frame between it and the jump must stay trivially destructible: no object here has a destructor.
void deliver(CPUState* cpu, u32 pend) {
    const u64 now = psx_get_cycle_count();
    const u32 resume_candidate = latched_candidate();
    g_host.event_ring_record_aux(kEventIrqDeliver, 0, resume_candidate);
    ++s_irq.diag.deliver_count;
    if (pend & 1u) ++s_irq.diag.vblank_deliver_count;
    if (pend & (1u << kIrqCdrom)) ++s_irq.diag.cdrom_deliver_count;
    IrqCtxEntry& ring = s_irq.ring[s_irq.ring_seq % kIrqCtxRingEntries];
    ring = IrqCtxEntry{};
    ring.seq = s_irq.ring_seq++;
    ring.cycle = now;
    ring.frame = psx_frame_number();
    ring.istat = i_stat;
    ring.imask = i_mask;
    ring.sr = cpu->cop0[kCop0Sr];
    ring.word_79d44 = cpu->read_word(0x80079D44);
    ring.cd_dma = static_cast<u32>(dma_cdrom_transfer_active());
    ring.vblank_pending = (pend & 1u) ? 1 : 0;
    ring.dma_depth = static_cast<u32>(g_dma_exec_depth);
    ring.resume_candidate = resume_candidate;
    ring.sp_entry = cpu->gpr[kRegSp];
    ring.pump_site = static_cast<u32>(dirty_ram_pump_site_pending());
    ls_note_exception_entry();

    const u32 saved_in_exception = s_irq.in_exception;
    const u32 istat_at_entry = i_stat;
    s_irq.in_exception = 1;
    ++s_irq.exception_nest_depth;
    ++s_irq.diag.entries_total;

    cpu->cop0[kCop0Cause] &= 0xFFFFFF83u;
    psx_irq_refresh_cause_ip2();
    g_rfe_escape_pending = 0;
    const u32 sr_before_push = cpu->cop0[kCop0Sr];
    cpu->cop0[kCop0Sr] = (sr_before_push & ~0x3Fu) | ((sr_before_push << 2) & 0x3Cu);

    u32 candidate = resume_candidate;
    if (!candidate && g_sched_top_level_resume) candidate = cpu->pc;
    u32 epc = candidate;
    if (!epc_usable(candidate)) {
        epc = kExceptionSentinel;
        g_exc_escape_reason = kExcEscapeSentinel;
        cpu->write_word(kExceptionSentinel, 0);
    }
    cpu->cop0[kCop0Epc] = epc;
    g_exception_real_epc = epc;
    ring.epc = epc;

    u32 saved_gpr[32];
    std::memcpy(saved_gpr, cpu->gpr, sizeof saved_gpr);
    const u32 saved_hi = cpu->hi;
    const u32 saved_lo = cpu->lo;
    const u32 before = psx_sched_current_tcb(cpu);
    const u32 handler = handler_address(cpu);

    PlatformFiber* const saved_owner = s_irq.owner_fiber;
    s_irq.owner_fiber = platform_fiber_current();
    const u32 saved_pending_longjmp = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail) {
        g_psx_call_bail = 0;
        ++s_irq.diag.bail_anomaly;
    }
    const int saved_interp = dirty_ram_interp_is_active();
    dirty_ram_interp_set_active(0);
    const bool clear_latch = psx_env_off_unless_1("PSX_EXC_CLEAR_RESUME_LATCH", s_clear_latch_env);
    const u32 saved_safe_pc = g_dirty_safe_resume_pc;
    if (clear_latch) g_dirty_safe_resume_pc = 0;
    const s32 saved_depth = g_psx_dispatch_depth;
    const s32 saved_bb_defer = g_psx_cyc_bb_defer;
    const int saved_phase = g_exec_phase;
    std::jmp_buf* const saved_jmpbuf = s_irq.exception_jmpbuf;
    g_exec_phase = 3;
    g_psx_dispatch_depth = 0;
    ++g_exc_setjmp_epoch;

    std::jmp_buf return_point;
    s_irq.exception_jmpbuf = &return_point;
    volatile u32 restore_escapes = 0;
    // The handler's own dispatches say nothing of where the interrupted code stands.
    const u64 positions_before = psx_code_positions_peek();
    int code = setjmp(return_point);
    if (code == 0) {
        psx_dispatch(cpu, handler);
    } else {
        // Translated frames of the handler were abandoned without their exit sequences.
        g_psx_dispatch_depth = 0;
        g_psx_cyc_bb_defer = saved_bb_defer;
        if (code == 2) {
            restore_escapes = restore_escapes + 1;
            psx_dispatch(cpu, cpu->pc);
        }
    }

    psx_code_positions_put_back(positions_before);
    g_psx_dispatch_depth = saved_depth;
    g_exec_phase = saved_phase;
    s_irq.exception_jmpbuf = saved_jmpbuf;
    s_irq.owner_fiber = saved_owner;
    g_pending_exception_longjmp = saved_pending_longjmp;
    dirty_ram_interp_set_active(saved_interp);
    if (clear_latch) g_dirty_safe_resume_pc = saved_safe_pc;
    const u32 after = psx_sched_current_tcb(cpu);

    const u32 reason = g_exc_escape_reason;
    const bool same = before != 0 && before == after;
    const bool returned = same_low29(cpu->pc, epc);
    const bool rfe_or_syscall = reason == kExcEscapeRfe || reason == kExcEscapeSyscall;
    const bool resume_case = epc == kExceptionSentinel && same && rfe_or_syscall;
    bool write_back = false;
    u32 pc_after = 0;
    if (resume_case) {
        write_back = true;
        if (g_sched_top_level_resume) pc_after = s_irq.s_compiled_interrupt_resume_pc;
        else if (s_irq.s_last_interrupt_check_pc) pc_after = s_irq.s_last_interrupt_check_pc;
        else pc_after = cpu->pc;
    } else if (reason == kExcEscapeSentinel) {
        write_back = true;
    } else {
        switch (same_thread_restore_mode()) {
        case 1: write_back = epc != 0 && returned; break;
        case 2: write_back = epc != 0 && returned && same; break;
        case 3: write_back = rfe_or_syscall && same; break;
        default: write_back = false; break;
        }
    }
    ring.pc_after = cpu->pc;
    ring.reason = reason;
    ring.same_thread = same ? 1 : 0;
    ring.restored = write_back ? 1 : 0;
    ring.v0_after = cpu->gpr[kRegV0];
    ring.v0_saved = saved_gpr[kRegV0];
    ring.v1_after = cpu->gpr[kRegV1];
    ring.v1_saved = saved_gpr[kRegV1];
    ring.ra_after = cpu->gpr[kRegRa];
    ring.ra_saved = saved_gpr[kRegRa];
    ring.restore_escapes = restore_escapes;
    if (write_back) {
        std::memcpy(cpu->gpr, saved_gpr, sizeof saved_gpr);
        cpu->hi = saved_hi;
        cpu->lo = saved_lo;
    }
    cpu->pc = pc_after;
    g_exc_escape_reason = kExcEscapeNone;
    g_rfe_escape_pending = 0;
    if (!(cpu->cop0[kCop0Sr] & kSrIec)) {
        u32 sr = cpu->cop0[kCop0Sr];
        cpu->cop0[kCop0Sr] = (sr & ~0x3Fu) | ((sr >> 2) & 0xFu);
    }
    if (s_irq.exception_nest_depth > 0) --s_irq.exception_nest_depth;
    s_irq.in_exception = saved_in_exception;

    // A handler that acknowledged nothing would be entered again at once: hold the next delivery back.
    const u64 done = psx_get_cycle_count();
    const u32 pend_now = i_stat & i_mask;
    const bool bit7_acked = (istat_at_entry & 0x80u) && !(i_stat & 0x80u);
    if (pend_now && i_stat == istat_at_entry) s_irq.post_exception_cooldown_until = done + kNoAckCooldownCycles;
    else if (!bit7_acked && !(pend_now & 0x80u)) s_irq.post_exception_cooldown_until = done + kShortCooldownCycles;
    else s_irq.post_exception_cooldown_until = 0;

    // A thread switch made by the handler.
    if (saved_in_exception || !psx_hle_scheduler_enabled()) return;
    if (!before || !after || before == after || tcb_status(cpu, after) != GuestTcb::kStatusInUse) return;
    if (g_host.overlay_loader_shadow_native_thread_switch_bail()) return;
    const bool can_defer = psx_env_off_unless_1("PSX_DEFER_SWITCH", s_defer_switch_env) &&
                           (epc & 0x1FFFFFFFu) >= 0x10000u && (saved_depth != 0 || g_call_unit_depth != 0) &&
                           (epc & 3) == 0 && epc != kExceptionSentinel && psx_is_dispatchable(epc);
    if (can_defer) {
        std::memcpy(cpu->gpr, saved_gpr, sizeof saved_gpr);
        cpu->hi = saved_hi;
        cpu->lo = saved_lo;
        cpu->cop0[kCop0Sr] = sr_before_push;
        cpu->pc = epc;
        psx_sched_set_current_tcb(cpu, before);
        s_irq.s_defer_switch_from = before;
        s_irq.s_defer_switch_target = after;
        s_irq.s_defer_switch_pending = 1;
        s_irq.s_compiled_interrupt_resume_pc = 0;
        return;
    }
    dirty_ram_interp_set_active(0);
    s_irq.s_compiled_interrupt_resume_pc = 0;
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
    psx_sched_ring_record(cpu, kSchedEscapeSwitch, before, after);
    psx_scheduler_escape(kSchedEscapeSwitch, after, 0);
}

// A thread switch postponed by a handler, carried out at a safe point outside handlers.
void run_deferred_switch(CPUState* cpu) {
    if (!s_irq.s_defer_switch_pending || !psx_hle_scheduler_enabled()) return;
    const u32 from = s_irq.s_defer_switch_from;
    const u32 to = s_irq.s_defer_switch_target;
    if (!from || !to || psx_sched_current_tcb(cpu) != from) {
        s_irq.s_defer_switch_pending = 0;
        return;
    }
    const u32 pc = s_irq.s_last_interrupt_check_pc;
    if (!pc || (pc & 3) || !psx_is_dispatchable(pc) || dirty_ram_pump_site_pending()) return;
    if (g_host.overlay_loader_shadow_native_thread_switch_bail()) return;
    s_irq.s_defer_switch_pending = 0;
    psx_sched_save_context(cpu, from, pc);
    psx_sched_set_current_tcb(cpu, to);
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
    psx_sched_ring_record(cpu, kSchedEscapeSwitch, from, to);
    psx_scheduler_escape(kSchedEscapeSwitch, to, 0);
}

// Step 9 of the check: decide whether the pending interrupt is delivered now.
void evaluate_and_deliver(CPUState* cpu) {
    ++s_irq.diag.path_eval;
    const u32 sr = cpu->cop0[kCop0Sr];
    const u32 pend = i_stat & i_mask & kIrqLineMask;
    const u32 soft = cpu->cop0[kCop0Cause] & sr & kSoftIrqMask;
    if (!pend && !soft) {
        set_state_code(0);
        return;
    }
    if (s_irq.in_exception) {
        bool refuse = true;
        if (s_irq.exception_nest_depth >= 2) ++s_irq.diag.nestgate_depth;
        else if (g_rfe_escape_pending) ++s_irq.diag.nestgate_rfepend;
        else if (g_exc_escape_reason) ++s_irq.diag.nestgate_escreason;
        else if (!(sr & kSrIec)) ++s_irq.diag.nestgate_iec;
        else refuse = false;
        if (refuse) {
            ++s_irq.diag.reentry_blocks;
            set_state_code(0x201);
            return;
        }
    }
    if (s_irq.post_exception_cooldown_until) {
        if (psx_get_cycle_count() < s_irq.post_exception_cooldown_until) {
            set_state_code(0x202);
            return;
        }
        s_irq.post_exception_cooldown_until = 0;
    }
    if (!(sr & kSrIec)) {
        set_state_code(0x203);
        return;
    }
    if ((pend && (sr & kSrIm2)) || soft) {
        set_state_code(0x100);
        deliver(cpu, pend);
        return;
    }
    set_state_code(0x204);
}

void count_fast_maintenance(CPUState* cpu) {
    ++s_irq.s_fast_maintenance;
    if (s_irq.s_fast_maintenance % kPollPeriodChecks == 0) run_polls(cpu, s_irq.s_compiled_interrupt_resume_pc);
}

}  // namespace

namespace {

// Everything of the check but its most common case: no interrupt pending, none raised in software, no
// thread switch deferred, outside a handler, offline and without the idle skip.
__attribute__((noinline)) void check_interrupts_full(CPUState* cpu) {
    s_irq.last_quiet_pc = 0;
    s_irq.last_check_only_counted = false;
    bool flush_at_end = false;
    if (g_host.psx_netplay_active()) {
        if (u32 p = latched_candidate()) s_irq.s_last_interrupt_check_pc = p;
        if (!s_irq.in_exception && !s_irq.s_defer_switch_pending) {
            gpu_vblank_flush_present();
            (void)psx_interrupt_delivery_needed(cpu);
            flush_at_end = true;
        }
        if (!s_irq.in_exception && (i_stat & i_mask) == 1u &&
            (s_irq.s_last_interrupt_check_pc == kNetplaySkipPcA || s_irq.s_last_interrupt_check_pc == kNetplaySkipPcB))
            return;
    }
    ++s_irq.diag.path_entry;
    bool suppressed = false;
    bool evaluate_only = false;
    const u32 sr = cpu->cop0[kCop0Sr];
    if (!s_irq.in_exception) {
        const bool defer = s_irq.s_defer_switch_pending != 0;
        const bool sr_allows = (sr & kSrIec) && (sr & kSrIm2);
        u32 pend = i_stat & i_mask;
        if (pend && !defer && !sr_allows) {
            ++s_irq.diag.path_fast_sr;
            count_fast_maintenance(cpu);
            goto done;
        }
        if (!pend && !(cpu->cop0[kCop0Cause] & sr & kSoftIrqMask) && !defer) {
            bool became_pending = false;
            if (psx_idle_skip_is_enabled()) {
                latch_pc_and_cycle();
                psx_idle_note_check(cpu, s_irq.s_last_interrupt_check_pc);
                became_pending = (i_stat & i_mask) != 0;
            }
            if (!became_pending) {
                ++s_irq.diag.path_fast_none;
                count_fast_maintenance(cpu);
                goto done;
            }
            pend = i_stat & i_mask;
        }
        if (pend && sr_allows && !s_irq.s_defer_switch_pending) {
            latch_pc_and_cycle();
            ++g_ls_suppress_record;
            suppressed = true;
            ++s_irq.total_checks;
            if (s_irq.total_checks % kPollPeriodChecks == 0) run_polls(cpu, s_irq.s_last_interrupt_check_pc);
            evaluate_only = true;
        }
    } else if (!(sr & kSrIec)) {
        goto done;
    }
    if (!evaluate_only) {
        latch_pc_and_cycle();
        ++g_ls_suppress_record;
        suppressed = true;
        ++s_irq.total_checks;
        if (s_irq.total_checks % kPollPeriodChecks == 0) {
            psx_clock_forget_next_event();
            g_host.debug_server_poll();
        }
        if (s_irq.total_checks % kCardUnstickPeriodChecks == 0) sio_orv_card_unstick_pump();
        note_sio_progress();
        if (!s_irq.in_exception) {
            interrupts_service_scheduled_events();
            if (!(i_stat & i_mask)) psx_idle_note_check(cpu, s_irq.s_last_interrupt_check_pc);
            run_polls(cpu, s_irq.s_last_interrupt_check_pc);
            run_deferred_switch(cpu);
            ++s_irq.dispatch_count;
        } else if (!(i_stat & i_mask)) {
            psx_idle_note_check(cpu, s_irq.s_last_interrupt_check_pc);
        }
        if (i_stat != s_irq.last_evaluated_istat) g_host.event_ring_record(kEventIstatChange, 0);
    }
    s_irq.last_evaluated_istat = i_stat;
    evaluate_and_deliver(cpu);
done:
    if (suppressed && g_ls_suppress_record > 0) --g_ls_suppress_record;
    if (flush_at_end && !s_irq.s_defer_switch_pending) gpu_vblank_flush_present();
}

}  // namespace

namespace {

// The check's most common case: nothing to deliver and nothing to do but count. Its answer and its
// counts are those of the full check.
inline bool check_is_quiet(const CPUState* cpu) {
    return !s_irq.in_exception && !s_irq.s_defer_switch_pending && !(i_stat & i_mask) &&
           !(cpu->cop0[kCop0Cause] & cpu->cop0[kCop0Sr] & kSoftIrqMask) &&
           !(host_armed(kHostArmedNetplay) && g_host.psx_netplay_active()) &&
           (g_idle_skip_enabled == 0 || !psx_idle_skip_is_enabled());
}

inline void count_quiet_check() {
    ++s_irq.diag.path_entry;
    ++s_irq.diag.path_fast_none;
    ++s_irq.s_fast_maintenance;
}

// The quiet checks of n iterations the fast-forward credited.
void count_forwarded_checks(u32 n) {
    s_irq.diag.path_entry += n;
    s_irq.diag.path_fast_none += n;
    s_irq.s_fast_maintenance += n;
}

// The back edge of a loop that ran one block since the last check: the fast-forward may credit further
// iterations, each of which would have ended in a quiet check. The check that polls runs for real.
__attribute__((noinline)) void forward_poll_loop(CPUState* cpu, u32 pc) {
    const u32 checks_to_poll = kPollPeriodChecks - s_irq.s_fast_maintenance % kPollPeriodChecks;
    const u32 n = poll_forward_repeat(cpu, pc, checks_to_poll - 1, !s_irq.quiet_repeat);
    s_irq.quiet_repeat = true;
    count_forwarded_checks(n);
}

}  // namespace

// Runs at the end of every translated block, so its common case is taken here, before anything else is
// looked at.
void psx_check_interrupts(CPUState* cpu) {
    if (g_psx_cyc_batch || g_psx_cyc_local_acc) psx_clock_batch_flush();
    if (check_is_quiet(cpu)) {
        count_quiet_check();
        s_irq.last_quiet_pc = 0;
        s_irq.last_check_only_counted = s_irq.s_fast_maintenance % kPollPeriodChecks != 0;
        if (!s_irq.last_check_only_counted) run_polls(cpu, s_irq.s_compiled_interrupt_resume_pc);
        return;
    }
    check_interrupts_full(cpu);
}

namespace {

// The check of translated code at pc, inlined into the check at a dispatch entry too.
__attribute__((always_inline)) inline void check_interrupts_at(CPUState* cpu, u32 pc) {
    if (g_psx_cyc_batch || g_psx_cyc_local_acc) psx_clock_batch_flush();
    s_irq.last_check_only_counted = false;
    if (check_is_quiet(cpu)) {
        count_quiet_check();
        // The polls see the block's resume address, as the full check's do.
        if (s_irq.s_fast_maintenance % kPollPeriodChecks == 0) {
            const u32 previous = s_irq.s_compiled_interrupt_resume_pc;
            s_irq.s_compiled_interrupt_resume_pc = pc;
            run_polls(cpu, pc);
            s_irq.s_compiled_interrupt_resume_pc = previous;
            s_irq.last_quiet_pc = 0;
        } else if (pc == s_irq.last_quiet_pc) {
            // The fast-forward refuses a paused loop at once, and any outside every translated unit (it
            // forwards only loops whose block is running): its refusal is made here without the look.
            if (poll_forward_paused(pc) || g_psx_cyc_bb_defer <= 0) {
                poll_forward_forget();
                s_irq.quiet_repeat = true;
            } else {
                forward_poll_loop(cpu, pc);
            }
        } else {
            s_irq.last_quiet_pc = pc;
            s_irq.quiet_repeat = false;
        }
        return;
    }
    const u32 previous = s_irq.s_compiled_interrupt_resume_pc;
    s_irq.s_compiled_interrupt_resume_pc = pc;
    check_interrupts_full(cpu);
    s_irq.s_compiled_interrupt_resume_pc = previous;
}

}  // namespace

void psx_check_interrupts_at(CPUState* cpu, u32 pc) { check_interrupts_at(cpu, pc); }

u32 psx_forward_interpreted_loop(CPUState* cpu, u32 pc, u32 max_iterations) {
    const u64 checks = s_irq.diag.path_entry;
    const bool alone = s_irq.last_check_only_counted && pc == s_irq.interpreted_loop_pc &&
                       checks == s_irq.interpreted_loop_checks + 1;
    s_irq.interpreted_loop_pc = s_irq.last_check_only_counted ? pc : 0;
    if (!s_irq.last_check_only_counted) return 0;
    const u32 checks_to_poll = kPollPeriodChecks - s_irq.s_fast_maintenance % kPollPeriodChecks;
    u32 limit = checks_to_poll - 1;
    if (max_iterations < limit) limit = max_iterations;
    const u32 n = poll_forward_repeat_interpreted(cpu, pc, limit, !alone);
    count_forwarded_checks(n);
    s_irq.interpreted_loop_checks = s_irq.diag.path_entry;
    return n;
}

QuietCheckCounts psx_quiet_check_counts() {
    return {s_irq.diag.path_entry,
            s_irq.diag.path_fast_none,
            s_irq.s_fast_maintenance,
            s_irq.last_check_only_counted,
            psx_quiet_checks_to_poll(),
            s_irq.s_last_interrupt_check_cycle,
            s_irq.s_last_interrupt_check_pc};
}

u32 psx_quiet_checks_to_poll() { return kPollPeriodChecks - s_irq.s_fast_maintenance % kPollPeriodChecks; }

void psx_count_quiet_checks(u64 n) { count_forwarded_checks(static_cast<u32>(n)); }

void psx_note_credited_entry_check(u32 pc) {
    s_irq.last_check_only_counted = false;
    s_irq.last_quiet_pc = pc;
    s_irq.quiet_repeat = false;
}

namespace {

inline bool checked_at_current_cycle(u32 pc) {
    return psx_get_cycle_count() == s_irq.s_last_interrupt_check_cycle &&
           same_low29(pc, s_irq.s_last_interrupt_check_pc);
}

}  // namespace

void psx_check_interrupts_unless_checked_at(CPUState* cpu, u32 pc) {
    if (checked_at_current_cycle(pc)) return;
    psx_check_interrupts(cpu);
}

namespace {

// The check a resumed state was taken in has counted, polled and serviced already (the state holds what
// that did); of it only what the uninterrupted machine did after its polls is left: the decision, on the
// paths that make one. Checking afresh would count one check more and move every later poll, and with them
// the safe points, by one.
bool finish_resumed_check(CPUState* cpu, u32 pc) {
    const bool inside = s_irq.resumed_check_cycle == psx_get_cycle_count() && same_low29(pc, s_irq.resumed_check_pc);
    s_irq.resumed_check_cycle = ~0ull;
    if (!inside) return false;
    if (check_is_quiet(cpu)) return true;
    const u32 sr = cpu->cop0[kCop0Sr];
    const u32 pend = i_stat & i_mask;
    const bool soft = (cpu->cop0[kCop0Cause] & sr & kSoftIrqMask) != 0;
    const bool sr_allows = (sr & kSrIec) && (sr & kSrIm2);
    // The counting paths (nothing pending, or the status register holds the interrupt back) end at their polls.
    if (!s_irq.in_exception && !s_irq.s_defer_switch_pending && ((pend && !sr_allows) || (!pend && !soft)))
        return true;
    const u32 previous = s_irq.s_compiled_interrupt_resume_pc;
    s_irq.s_compiled_interrupt_resume_pc = pc;
    latch_pc_and_cycle();
    // A switch a handler left waiting is made after the polls, as the saving machine made it.
    if (!s_irq.in_exception) run_deferred_switch(cpu);
    ++g_ls_suppress_record;
    s_irq.last_evaluated_istat = i_stat;
    evaluate_and_deliver(cpu);
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
    s_irq.s_compiled_interrupt_resume_pc = previous;
    return true;
}

}  // namespace

void psx_check_interrupts_dispatch_entry(CPUState* cpu, u32 addr) {
    if (s_irq.resumed_check_cycle != ~0ull && finish_resumed_check(cpu, addr)) return;
    if (checked_at_current_cycle(addr)) return;
    check_interrupts_at(cpu, addr);
}

void psx_irq_resume_inside_check(u32 pc) {
    s_irq.resumed_check_pc = pc;
    s_irq.resumed_check_cycle = psx_get_cycle_count();
}

int psx_interrupt_delivery_needed(CPUState* cpu) {
    if (s_irq.s_defer_switch_pending) {
        ++s_irq.diag.need_defer;
        return 1;
    }
    const u32 sr = cpu->cop0[kCop0Sr];
    if (!(i_stat & i_mask)) {
        ++s_irq.diag.skip_none;
        return 0;
    }
    if (!(sr & kSrIec) || !(sr & kSrIm2)) {
        ++s_irq.diag.skip_sr;
        return 0;
    }
    if (s_irq.post_exception_cooldown_until && psx_get_cycle_count() < s_irq.post_exception_cooldown_until) {
        ++s_irq.diag.skip_cooldown;
        return 0;
    }
    if (s_irq.in_exception && (s_irq.exception_nest_depth != 1 || g_rfe_escape_pending)) {
        ++s_irq.diag.skip_nested;
        return 0;
    }
    ++s_irq.diag.need_irq;
    return 1;
}

void psx_rfe_mark_escape() {
    if (!s_irq.in_exception) return;
    g_rfe_escape_pending = 1;
    if (g_exc_escape_reason != kExcEscapeSentinel) g_exc_escape_reason = kExcEscapeRfe;
}

void psx_rfe_escape_check(CPUState* cpu) {
    if (!g_rfe_escape_pending || !s_irq.in_exception || !s_irq.exception_jmpbuf) return;
    if (cpu->pc == kExceptionSentinel || platform_fiber_current() != s_irq.owner_fiber) return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == kExcEscapeSentinel) g_exc_escape_reason = kExcEscapeRfe;
    g_host.overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    std::longjmp(*s_irq.exception_jmpbuf, 1);
}

void deferred_exception_longjmp(int code, u32) {
    if (!s_irq.exception_jmpbuf) trap_crash("exception long jump with no handler running");
    g_host.overlay_loader_shadow_escape_fixup(g_exc_setjmp_epoch);
    PlatformFiber* current = platform_fiber_current();
    if (s_irq.owner_fiber && current != s_irq.owner_fiber) {
        // Only the fiber that entered the handler may jump into its frame: hand the jump over.
        g_pending_exception_longjmp = static_cast<u32>(code);
        psx_fiber_switch(s_irq.owner_fiber);
        psx_sched_take_escape_handover();
        trap_crash("fiber resumed after handing over an exception long jump");
    }
    std::longjmp(*s_irq.exception_jmpbuf, code);
}

void psx_exception_longjmp() { deferred_exception_longjmp(1, 0); }

void psx_restore_state_escape() {
    if (s_irq.in_exception) deferred_exception_longjmp(2, 0);
}

PlatformFiber* psx_exception_owner_fiber() { return s_irq.in_exception ? s_irq.owner_fiber : nullptr; }

int psx_exception_nest_depth() { return s_irq.exception_nest_depth; }
u64 psx_exception_setjmp_epoch() { return g_exc_setjmp_epoch; }
u32 psx_last_irq_check_pc() { return s_irq.s_last_interrupt_check_pc; }
u32 psx_compiled_irq_resume_pc() { return s_irq.s_compiled_interrupt_resume_pc; }
u64 psx_last_irq_check_cycle() { return s_irq.s_last_interrupt_check_cycle; }
u64 psx_interrupt_total_checks() { return s_irq.total_checks; }
u32 psx_interrupt_fast_maintenance() { return s_irq.s_fast_maintenance; }
u64 psx_post_exception_cooldown_until() { return s_irq.post_exception_cooldown_until; }
int psx_irq_resume_context_snapshot_safe() { return dirty_ram_pump_site_pending() ? 0 : 1; }

void psx_irq_clear_resume_latches() {
    s_irq.s_compiled_interrupt_resume_pc = 0;
    s_irq.s_last_interrupt_check_pc = 0;
    s_irq.s_last_interrupt_check_cycle = ~0ull;
}

void psx_irq_arm_compiled_resume_pc(u32 pc) {
    if (!pc || (pc & 3)) return;
    s_irq.s_compiled_interrupt_resume_pc = pc;
    s_irq.s_last_interrupt_check_pc = pc;
}

int psx_irq_deferred_switch_pending(u32* from_tcb, u32* to_tcb) {
    if (from_tcb) *from_tcb = s_irq.s_defer_switch_from;
    if (to_tcb) *to_tcb = s_irq.s_defer_switch_target;
    return s_irq.s_defer_switch_pending ? 1 : 0;
}

// The cooldown and a deferred switch came with the state's interrupt section and stay as it gave them.
void interrupts_resync_after_restore() {
    s_irq.dispatch_count = 0;
    s_irq.in_exception = 0;
    s_irq.exception_nest_depth = 0;
    g_dirty_safe_resume_pc = 0;
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    psx_irq_clear_resume_latches();
    s_irq.resumed_check_cycle = ~0ull;
    s_irq.last_quiet_pc = 0;
    s_irq.last_check_only_counted = false;
    s_irq.interpreted_loop_pc = 0;
    g_ls_suppress_record = 0;
    s_irq.last_sio_seq_seen = sio_get_seq();
    s_irq.last_sio_progress_cycle = psx_get_cycle_count();
    gpu_vblank_clear_deferred_present();
}

void interrupts_cosim_dump(u32* since_vblank, u32* in_exception) {
    if (since_vblank) *since_vblank = s_irq.cycles_since_vblank;
    if (in_exception) *in_exception = s_irq.in_exception;
}

u64 interrupts_cosim_hash(u64 h) {
    auto mix = [&h](u64 v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
    };
    mix(s_irq.cycles_since_vblank, 4);
    mix(s_irq.last_sio_progress_cycle, 8);
    mix(s_irq.in_exception & 0xFFu, 1);
    return h;
}

void psx_interrupt_delivery_diag(u64* need_defer, u64* need_irq, u64* skip_none, u64* skip_sr, u64* skip_cooldown,
                                 u64* skip_nested) {
    const DeliveryCounters& d = s_irq.diag;
    if (need_defer) *need_defer = d.need_defer;
    if (need_irq) *need_irq = d.need_irq;
    if (skip_none) *skip_none = d.skip_none;
    if (skip_sr) *skip_sr = d.skip_sr;
    if (skip_cooldown) *skip_cooldown = d.skip_cooldown;
    if (skip_nested) *skip_nested = d.skip_nested;
}

void psx_interrupt_check_path_diag(u64* entries, u64* fast_sr, u64* fast_none, u64* mid, u64* eval, u64* irq) {
    const DeliveryCounters& d = s_irq.diag;
    if (entries) *entries = d.path_entry;
    if (fast_sr) *fast_sr = d.path_fast_sr;
    if (fast_none) *fast_none = d.path_fast_none;
    if (mid) *mid = s_irq.total_checks;
    if (eval) *eval = d.path_eval;
    if (irq) *irq = d.deliver_count;
}

void psx_interrupt_delivery_counts(u64* delivered, u64* vblank_delivered, u64* bail_anomaly) {
    if (delivered) *delivered = s_irq.diag.deliver_count;
    if (vblank_delivered) *vblank_delivered = s_irq.diag.vblank_deliver_count;
    if (bail_anomaly) *bail_anomaly = s_irq.diag.bail_anomaly;
}

u64 psx_cdrom_deliver_count() { return s_irq.diag.cdrom_deliver_count; }

void psx_interrupt_nestgate_counts(u64* depth, u64* rfe_pending, u64* escape_reason, u64* iec_clear) {
    if (depth) *depth = s_irq.diag.nestgate_depth;
    if (rfe_pending) *rfe_pending = s_irq.diag.nestgate_rfepend;
    if (escape_reason) *escape_reason = s_irq.diag.nestgate_escreason;
    if (iec_clear) *iec_clear = s_irq.diag.nestgate_iec;
}

void psx_get_freeze_diag(u64* total_checks, u32* dispatch_count, int* in_exception, int* cooldown_left,
                         u64* exception_entries, u64* reentry_blocks) {
    if (total_checks) *total_checks = s_irq.total_checks;
    if (dispatch_count) *dispatch_count = s_irq.dispatch_count;
    if (in_exception) *in_exception = static_cast<int>(s_irq.in_exception);
    if (cooldown_left) {
        const u64 now = psx_get_cycle_count();
        const u64 until = s_irq.post_exception_cooldown_until;
        *cooldown_left = until > now ? static_cast<int>(until - now) : 0;
    }
    if (exception_entries) *exception_entries = s_irq.diag.entries_total;
    if (reentry_blocks) *reentry_blocks = s_irq.diag.reentry_blocks;
}

const IrqCtxEntry* psx_irqctx_ring(u64* seq) {
    if (seq) *seq = s_irq.ring_seq;
    return s_irq.ring;
}

void interrupts_log_last_vblank_irqctx(const char* label) {
    const u64 n = s_irq.ring_seq < kIrqCtxRingEntries ? s_irq.ring_seq : kIrqCtxRingEntries;
    for (u64 i = 1; i <= n; ++i) {
        const IrqCtxEntry& e = s_irq.ring[(s_irq.ring_seq - i) % kIrqCtxRingEntries];
        if (!e.vblank_pending) continue;
        std::fprintf(stderr,
                     "tessaly: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "", static_cast<unsigned long long>(e.seq),
                     static_cast<unsigned long long>(e.cycle), e.restored, e.same_thread, e.reason, e.pc_after, e.epc,
                     e.v0_after, e.v0_saved, e.v1_after, e.v1_saved);
        return;
    }
}
