// The guest cycle clock: a 64-bit count of CPU cycles since boot, the batch through which translated
// code charges cycles, and the lazy servicing of the devices that raise interrupts. The devices are
// stepped only when the clock passes a deadline (never more than 0x4000 cycles ahead) or when the CPU
// touches an I/O port.
//
// The globals below are read and written directly by the inline cycle helpers that every generated
// source file carries; their names and types are part of that contract and must stay as they are.
#pragma once

#include "core/cpu_state.h"

// Clock and batch state.
extern u64 psx_cycle_count;             // the guest cycle clock
extern u32 g_psx_cyc_batch;             // cycles charged but not yet added to the clock
extern u32 g_psx_cyc_batch_limit;       // 1..64, 0 = not computed for the current batch
extern s32 g_psx_cyc_bb_defer;          // nesting depth of translated units; >0: batch grows freely
extern u32* g_psx_cyc_local_acc;        // optional accumulator taking charges instead of the batch
extern u64 psx_next_service_cycle;      // clock value at which the devices must next be stepped
extern s32 psx_in_device_service;       // 1 while the service loop runs
extern s32 g_event_step_conservative;   // every charge goes through the exact path
extern s32 g_plp_cycle_diag;            // diagnostic: count service passes while set
extern u64 g_plp_svc_calls;

// Lockstep replay flag (the lockstep check owns it; the clock's exact mode reads it).
extern s32 g_ls_replay_active;

// Nonzero while a charge may not simply grow the batch: lockstep replay, conservative stepping, a service pass
// or a local accumulator. The four in one word, as every instruction's charge asks them; whoever changes one
// of them calls psx_cyc_batch_barred_update(). Only a flag that reads zero while one of them is set is wrong:
// one left set sends the charges to the runtime's path, which asks the four themselves.
extern s32 g_psx_cyc_batch_barred;
inline void psx_cyc_batch_barred_update() {
    g_psx_cyc_batch_barred =
        ((g_ls_replay_active | g_event_step_conservative | psx_in_device_service) != 0) | (g_psx_cyc_local_acc != nullptr);
}
// Drops the local accumulator, its cycles with it (the state they were counted for is gone), and brings the
// barred word up to date.
inline void psx_cyc_local_acc_drop() {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_cyc_batch_barred_update();
}

// Idle-skip statistics and the suppression counter raised around overlay interrupt checks.
extern s32 g_idle_skip_enabled;
extern s32 g_idle_note_suppress;
extern u64 g_idle_skip_cycles;
extern u64 g_idle_skip_count;
extern u32 g_idle_skip_last_pc;
extern u32 g_idle_skip_last_quantum;

// Most cycles a service pass lets pass before the next one.
inline constexpr u32 kServiceDeadlineCapCycles = 0x4000;
// Batch limit for charges made outside translated code.
inline constexpr u32 kOutsideBatchLimitCycles = 64;
inline constexpr u64 kWatchdogPeriodCycles = 0x10000;
inline constexpr u64 kPcSamplePeriodCycles = 0x100000;
inline constexpr u32 kNetPumpThrottleCycles = 0xFFFF;
inline constexpr u64 kIdleSkipMaxCycles = 1200000;

// True while charges must go through the exact path (lockstep replay or conservative stepping).
inline bool psx_clock_exact_mode() { return g_ls_replay_active != 0 || g_event_step_conservative != 0; }

// The exact path: replay, conservative stepping, netplay throttle.
void psx_advance_cycles_slow(u32 n);
// Steps every device up to the clock and sets the next deadline; nothing while a pass runs.
void psx_devices_service_to_now();
// Brings the devices up to the current cycle before an I/O port access.
void psx_devices_mmio_sync();
// The same before an access that no device's counting shows or is changed by (a read of I_STAT, I_MASK or
// GPUSTAT, a word into GP0): the pass is made as for any access, but while every device only counts down
// towards the kept next event their counting is left to the next pass that makes it (at a deadline, an
// access that shows a device, a state save), since the value read or the effect cannot differ. Counting up
// in one step or in several ends the same.
void psx_devices_mmio_sync_settled();
// The devices' next event is kept between service passes while they only count down towards it; anything
// that changes a device otherwise (a register access with an effect, a host action, a restore) calls this.
// PSX_VERIFY_NEXT_EVENT=1 asks the devices at every use of the kept value and halts when they disagree.
void psx_clock_forget_next_event();
// The kept next device event (a clock value), or 0 when none is kept: every device is then quiet, and no
// device changes before that cycle otherwise than by counting down.
u64 psx_clock_kept_next_event();
// The clock value at which a service pass next does the host's housekeeping (watchdog, PC sample).
u64 psx_clock_next_housekeeping();
// Counts n service passes that credited loop iterations would have made.
void psx_clock_count_service_passes(u64 n);
// Clock + batch (+ local accumulator): the guest time every other module reads (the interpreter at every
// instruction, so inline).
inline u64 psx_get_cycle_count() {
    u64 t = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) t += *g_psx_cyc_local_acc;
    return t;
}

// The runtime's own charging operations (the same rules as the inline helpers of generated code):
// advance: add the batch and n to the clock now, servicing when due;
// charge: charge n cycles through the batch;
// batch_flush: move the batch (and a local accumulator) into the clock, servicing when due;
// bb_defer_end: leave a translated unit (lower the depth; flush when it reaches 0).
void psx_clock_advance(u32 n);
void psx_clock_charge(u32 n);
void psx_clock_batch_flush();
void psx_clock_bb_defer_end();

// Idle-loop skip.
int psx_idle_skip_is_enabled();
void psx_idle_note_check(CPUState* cpu, u32 resume_pc);

// Cycle replay for the overlay shadow check.
int psx_cycle_replay_begin(u64 cycle);
u64 psx_cycle_replay_end();

void psx_event_step_conservative_env_init();
void psx_cycles_resync_after_restore(CPUState* cpu);
void psx_cycles_reset_for_boot();
void psx_cycles_watchdog_fire();
void psx_cycles_pc_sample_fire();

// Section 6 of the machine-state snapshot: the clock as a u64. The writer first commits the batch into the
// clock (as psx_cyc_batch_flush does), so the section holds the guest time every other section saw.
inline constexpr size_t kClockSnapshotBytes = 8;
size_t psx_clock_snapshot_bytes();
bool psx_clock_snapshot_write(u8* out, size_t capacity);
bool psx_clock_snapshot_read(const u8* data, size_t length);
void psx_clock_snapshot_dump(char* text, size_t capacity);

// Diagnostics.
u64 psx_clock_devices_synced_cycle();
// Service passes begun since the process started (nested calls that return at once included).
u64 psx_clock_service_passes();
