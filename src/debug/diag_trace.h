// Diagnostic traces the devices report to: the hardware event ring, the device trace, the parity
// trace and the starvation watchdog. They never change the emulation.
#pragma once

#include "core/host_hooks.h"  // EventRingKind, ParityWordReader

void event_ring_record(u32 kind, u32 detail);
void event_ring_record_aux(u32 kind, u32 detail, u32 aux);
void device_trace_note(u32 line, u32 detail);

void parity_trace_note_write(u32 ram_offset, u32 width, u32 pc);
int parity_trace_is_armed();
void parity_trace_record(u32 kind, u32 pc, u32 ra, u32 sp, u32 target, ParityWordReader reader, CPUState* cpu);

void starvation_watchdog_check();
void starvation_ring_pc_sample();

void device_trace_arm(int on);
void parity_trace_arm(int on);
// Thread filter and trigger addresses, two thread-record field offsets and up to six watched addresses.
void parity_trace_config(u32 thread_filter, u32 trigger, u32 field_offset_a, u32 field_offset_b, const u32* watch,
                         int watch_count);
void starvation_ring_reset();
void starvation_watchdog_heartbeat();
