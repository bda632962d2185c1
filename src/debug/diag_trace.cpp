#include "debug/diag_trace.h"

// The watchdog keeps no ring in this program: its hooks stay at their fixed call sites and cost a call.
void starvation_watchdog_check() {}
void starvation_ring_pc_sample() {}
void starvation_ring_reset() {}
void starvation_watchdog_heartbeat() {}
void starvation_ring_record(u8, u8, u8, u32) {}
void starvation_ring_dump() {}
u64 starvation_ring_total() { return 0; }
int starvation_ring_get(u64, void*) { return 0; }
