// Native overlay loader as the guest execution core reaches it.
#pragma once

#include <cstdint>

// Set while native overlay code runs; every guest store calls it first.
extern void (*g_overlay_flush_pending_cycles)();
// Set by the shadow comparison; added to g_shadow_mmio_hits on every I/O access.
extern uint64_t g_shadow_mmio_watch;
// Nesting depth of native overlay calls.
extern int g_call_unit_depth;

void overlay_loader_shadow_escape_fixup(uint64_t setjmp_epoch);
void overlay_loader_shadow_scheduler_escape_fixup();
int overlay_loader_shadow_native_thread_switch_bail();
