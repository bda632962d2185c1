// Native overlay loader as the guest execution core reaches it.
#pragma once

#include <cstdint>

// g_overlay_flush_pending_cycles, g_shadow_mmio_watch, g_call_unit_depth and OverlayRegsSnapshot are
// shared with the machine.
#include "core/host_hooks.h"

void overlay_loader_shadow_escape_fixup(uint64_t setjmp_epoch);
void overlay_loader_shadow_scheduler_escape_fixup();
int overlay_loader_shadow_native_thread_switch_bail();

struct CPUState;

// Runs a native overlay candidate for the guest PC when its guest ranges are intact: 1 when it ran (the
// context's pc holds where to go on, 0 = it returned), else 0.
int overlay_loader_dispatch(CPUState* ctx, uint32_t pc);
// The interpreter's entry into native overlay code for a call target: 1 when it ran.
int overlay_loader_call_native(CPUState* ctx, uint32_t pc);
// Nonzero when the word-aligned RAM offset is the exact entry of a loaded candidate.
int overlay_loader_is_candidate(uint32_t offset);
// A store hit a page under the overlay watch (or RAM was restored).
void overlay_loader_note_code_write();
// Every store into a watched page: a store into running native code blacklists that entry.
void overlay_loader_active_write_check(uint32_t addr, uint32_t size);
// After a RAM restore every candidate must be validated again.
void overlay_loader_resync_validation_after_restore();

// Per-call fingerprint log of overlay candidates.
int overlay_fp_enabled();
void overlay_regs_snap(OverlayRegsSnapshot* snap, const CPUState* ctx);
void overlay_fp_log(uint32_t pc, const OverlayRegsSnapshot* snap, const CPUState* ctx, int ran_native);
