// The interrupt controller (I_STAT, I_MASK, Cause IP2), the vblank scheduler that raises line 0 every
// 564,480 cycles, and the delivery of interrupts to the guest's exception handler.
#pragma once

#include "core/cpu_state.h"

// Interrupt lines the machine uses.
inline constexpr u32 kIrqVblank = 0;
inline constexpr u32 kIrqGpu = 1;
inline constexpr u32 kIrqCdrom = 2;
inline constexpr u32 kIrqDma = 3;
inline constexpr u32 kIrqTimer0 = 4;
inline constexpr u32 kIrqTimer1 = 5;
inline constexpr u32 kIrqTimer2 = 6;
inline constexpr u32 kIrqSio = 7;
inline constexpr u32 kIrqSpu = 9;
// Only bits 0 to 10 take part in acknowledging and in Cause IP2.
inline constexpr u32 kIrqLineMask = 0x7FF;
inline constexpr u32 kCauseIp2 = 1u << 10;

inline constexpr u32 kVblankPeriodCycles = 564480;
// Vblank waits while a memory-card transfer progresses, for at most ten periods.
inline constexpr u64 kVblankCardHoldCycles = 10ull * kVblankPeriodCycles;

// The I_STAT and I_MASK words (the memory bus stores them; this module gives them their semantics).
extern u32 i_stat;
extern u32 i_mask;
extern u64 g_vblank_raise_count;
extern u64 g_vblank_ack_count;

// Controller.
void psx_irq_raise(u32 line, u32 detail);
void psx_irq_refresh_cause_ip2();
void psx_irq_set_cause_ptr(u32* cause);
// Store to I_STAT: within the lane, bits 0..10 written as 0 are acknowledged.
void interrupt_write_stat_masked(u32 value, u32 lane_mask);
// Store to I_MASK: the lane is replaced, kept to bits 0..10. width is 8, 16 or 32.
void interrupt_write_mask_masked(u32 value, u32 lane_mask, u32 width);
// Clears I_STAT and I_MASK (memory_init).
void interrupts_clear_registers();

struct ImaskTraceEntry {
    u32 old_mask;
    u32 new_mask;
    u32 func_addr;
    u32 store_pc;
    u8 width_bits;
    u8 bit7_set;
    u8 bit7_cleared;
    u8 in_handler;
};
inline constexpr u32 kImaskTraceEntries = 4096;
const ImaskTraceEntry* memory_get_imask_trace(u32* pos, u64* seq);
u64 memory_get_imask_bit7_set_count();
u64 memory_get_imask_bit7_clear_count();

// Scheduler.
void interrupts_init();
// The SIO counts its exchanges from wherever it stands now: the controller waits for the next one.
void interrupts_sio_restarted();
void interrupts_advance_cycles(u32 n);
// interrupts_advance_cycles for a step that cannot reach the vblank and during which the port made no
// progress: the count alone.
void interrupts_count_cycles(u32 n);
void interrupts_service_scheduled_events();
u32 interrupts_cycles_to_vblank();
// While a due vblank is held back for a memory-card transfer: the cycles until the hold runs out if the
// card makes no further progress (0 when nothing is held). The clock steps to that point instead of
// servicing every cycle of the hold.
u32 interrupts_cycles_to_vblank_release();
u32 interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(u32 n);
// Section 4 of the machine-state snapshot: I_STAT, I_MASK, the cycles since the last vblank and where the
// two kinds of interrupt check stand in their poll period (u32 each), then what the last delivery left for
// the checks after it: the cycle until which the next delivery is held back (u64, 0 for none) and a thread
// switch deferred to the next safe point (u32 pending, from TCB, to TCB), 40 bytes. The reader also takes
// the older forms: 20 bytes (no delivery left anything), 12 (both checks at the start of their period too)
// and 8 (no cycles since vblank either).
inline constexpr size_t kInterruptsSnapshotBytes = 40;
inline constexpr size_t kInterruptsSnapshotBytesNoDelivery = 20;
inline constexpr size_t kInterruptsSnapshotBytesNoChecks = 12;
inline constexpr size_t kInterruptsSnapshotBytesNoVblank = 8;
size_t interrupts_snapshot_bytes();
bool interrupts_snapshot_write(u8* out, size_t capacity);
bool interrupts_snapshot_read(const u8* data, size_t length);
void interrupts_snapshot_dump(char* text, size_t capacity);
u32 cycles_to_next_event();
void psx_set_midframe_audio_pump(void (*fn)());

// Checks. Translated code calls psx_check_interrupts_at at every block end with the PC it resumes at;
// an allowed pending interrupt runs the guest's exception handler as a nested dispatch inside the call.
void psx_check_interrupts(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, u32 pc);
void psx_check_interrupts_dispatch_entry(CPUState* cpu, u32 addr);
// psx_check_interrupts unless the last check was made at pc on the current cycle: the interpreter's poll at
// every hand-over point, in one call.
void psx_check_interrupts_unless_checked_at(CPUState* cpu, u32 pc);
// The interpreter's loop edge at pc, right after its quiet check: the polling fast-forward may credit up to
// max_iterations further iterations, each ending in a quiet check (counted here). Their number.
u32 psx_forward_interpreted_loop(CPUState* cpu, u32 pc, u32 max_iterations);
// The checks made so far, for a fast-forward that credits iterations making several checks each: all of
// them, those that took the quiet path, the quiet count the host polls follow (a poll at every
// kPollPeriodChecks-th), and whether the last check only counted; the quiet checks left before the next
// one polls (psx_quiet_checks_to_poll), and the cycle and pc latched by the last full check (a check at
// that cycle and pc is skipped).
struct QuietCheckCounts {
    u64 checks;
    u64 quiet;
    u64 maintenance;
    bool last_only_counted;
    u32 to_poll;
    u64 latched_cycle;
    u32 latched_pc;
};
QuietCheckCounts psx_quiet_check_counts();
// Quiet checks left before the next one polls the host (that one must run for real).
u32 psx_quiet_checks_to_poll();
// Counts n quiet checks that credited iterations would have made.
void psx_count_quiet_checks(u64 n);
// What the check at a dispatch entry at pc (psx_check_interrupts_at) leaves besides its count, when it takes
// the quiet path without polling right after a check that only counted: the dispatcher credits such a check
// and counts it with psx_count_quiet_checks.
void psx_note_credited_entry_check(u32 pc);
int psx_interrupt_delivery_needed(CPUState* cpu);

// Escapes out of a running handler: long jumps to its return point in the interrupt check. They abandon
// the handler's host frames (translated functions, the dispatcher, system calls), which is sound only
// because those frames are trivially destructible: no object with a destructor may live across a call
// that can end in one of these jumps. Only the fiber that entered the handler performs the jump; any
// other fiber hands it over first.
enum ExcEscapeReason : u32 {
    kExcEscapeNone = 0,
    kExcEscapeRfe = 1,
    kExcEscapeSyscall = 2,
    kExcEscapeSentinel = 3,
};
extern u32 g_exc_escape_reason;
extern u32 g_rfe_escape_pending;
extern u32 g_exception_real_epc;
extern u32 g_pending_exception_longjmp;
extern u64 g_exc_setjmp_epoch;

void psx_rfe_mark_escape();
void psx_rfe_escape_check(CPUState* cpu);
[[noreturn]] void deferred_exception_longjmp(int code, u32 pc);
[[noreturn]] void psx_exception_longjmp();
void psx_restore_state_escape();
// The fiber that entered the running handler (fiber mode); null outside handlers or without fibers.
struct PlatformFiber;
PlatformFiber* psx_exception_owner_fiber();

// Delivery state readers.
u32 psx_get_in_exception();
int psx_exception_nest_depth();
u64 psx_exception_setjmp_epoch();
u32 psx_last_irq_check_pc();
u32 psx_compiled_irq_resume_pc();
u64 psx_last_irq_check_cycle();
u64 psx_interrupt_total_checks();
u32 psx_interrupt_fast_maintenance();
u64 psx_post_exception_cooldown_until();
int psx_irq_resume_context_snapshot_safe();
void psx_irq_clear_resume_latches();
void psx_irq_arm_compiled_resume_pc(u32 pc);
// A loaded state resumes at pc inside the check that took it (every state is taken from a check's polls):
// the dispatch entry at pc on this clock makes only that check's decision.
void psx_irq_resume_inside_check(u32 pc);
// A thread switch made by a handler and postponed to the next safe point.
int psx_irq_deferred_switch_pending(u32* from_tcb, u32* to_tcb);
void interrupts_resync_after_restore();
void interrupts_cosim_dump(u32* since_vblank, u32* in_exception);
u64 interrupts_cosim_hash(u64 h);

// Checks that needed a deferred switch or a delivery, and the refusals by cause: nothing pending, SR,
// the cooldown, a delivery already nested. Every output may be null.
void psx_interrupt_delivery_diag(u64* need_defer, u64* need_irq, u64* skip_none, u64* skip_sr, u64* skip_cooldown,
                                 u64* skip_nested);

// Running counters of the check's paths: entries, the fast exit for SR, the fast exit for nothing
// pending, checks past the fast exits, evaluations and deliveries. Every output may be null.
void psx_interrupt_check_path_diag(u64* entries, u64* fast_sr, u64* fast_none, u64* mid, u64* eval, u64* irq);

// What the freeze heartbeat and the save-state probe read (without a lock): checks past the fast exits,
// full checks since the last vblank, the in-handler flag, the cycles left of the cooldown (0 when over),
// handler entries and refused nestings. Every output may be null.
void psx_get_freeze_diag(u64* total_checks, u32* dispatch_count, int* in_exception, int* cooldown_left,
                         u64* exception_entries, u64* reentry_blocks);
// Interrupts delivered (all, and those with vblank pending) and call-contract bails found still pending
// when an interrupt was delivered; every output may be null.
void psx_interrupt_delivery_counts(u64* delivered, u64* vblank_delivered, u64* bail_anomaly);
// CD-ROM interrupts delivered to the guest.
u64 psx_cdrom_deliver_count();
// Deliveries held back by the nesting gate, by reason: nested two deep, an exception-return escape pending,
// an escape reason set, interrupts disabled. Every output may be null.
void psx_interrupt_nestgate_counts(u64* depth, u64* rfe_pending, u64* escape_reason, u64* iec_clear);

// One delivery as the diagnostic ring keeps it.
struct IrqCtxEntry {
    u64 seq, cycle;
    u32 frame, istat, imask, sr, word_79d44, cd_dma, vblank_pending, dma_depth, resume_candidate, epc;
    u32 pc_after, reason, same_thread, restored, v0_after, v0_saved, v1_after, v1_saved, ra_after, ra_saved;
    u32 restore_escapes, sp_entry, pump_site;
};
inline constexpr u32 kIrqCtxRingEntries = 4096;
// The ring and the number of deliveries written to it (entry n at index n mod the ring size).
const IrqCtxEntry* psx_irqctx_ring(u64* seq);
// Prints the newest ring entry with vblank pending on standard error; nothing when there is none.
void interrupts_log_last_vblank_irqctx(const char* label);
