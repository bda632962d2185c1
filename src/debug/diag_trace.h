// Diagnostic traces the devices report to: the hardware event ring, the device trace, the parity
// trace and the starvation watchdog. They never change the emulation.
#pragma once

#include "core/host_hooks.h"  // EventRingKind, ParityWordReader
#include "debug/event_ring.h"
#include "debug/parity_trace.h"

// The starvation watchdog and its ring: hooks at fixed places of the core, with nothing to do here.
void starvation_watchdog_check();
void starvation_ring_pc_sample();
void starvation_ring_reset();
void starvation_watchdog_heartbeat();
void starvation_ring_record(u8 code_a, u8 code_b, u8 code_c, u32 word);
void starvation_ring_dump();
u64 starvation_ring_total();
int starvation_ring_get(u64 index, void* out);
