// Stand-in for the diagnostic traces until the diagnostics land: every record is dropped.
#include "debug/diag_trace.h"

// Defines the diagnostic hooks as empty weak functions, so their callers link without the real
// ones, and an ordinary strong definition linked into the program takes precedence.
#define STANDIN __attribute__((weak))

STANDIN void event_ring_record(u32, u32) {}
STANDIN void event_ring_record_aux(u32, u32, u32) {}
STANDIN void device_trace_note(u32, u32) {}
STANDIN void parity_trace_note_write(u32, u32, u32) {}
// Stays 0 even after parity_trace_arm, which keeps no state here.
STANDIN int parity_trace_is_armed() { return 0; }
STANDIN void parity_trace_record(u32, u32, u32, u32, u32, ParityWordReader, CPUState*) {}
STANDIN void starvation_watchdog_check() {}
STANDIN void starvation_ring_pc_sample() {}
STANDIN void device_trace_arm(int) {}
STANDIN void parity_trace_arm(int) {}
STANDIN void parity_trace_config(u32, u32, u32, u32, const u32*, int) {}
STANDIN void starvation_ring_reset() {}
STANDIN void starvation_watchdog_heartbeat() {}
