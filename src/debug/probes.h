// The probes and register rings the debug server keeps.
#pragma once

#include "core/cpu_state.h"

// Ring set-up run by debug_server_init: the I/O traces with their two default read ranges, the register
// rings, and the PC probe armed from PSX_KQ_INTRO_PROBE and PSX_PC_PROBE.
void probes_setup();
// Appends one guest thread event (tests: the scheduler's thread-event hook records nothing here).
void thread_trace_append_for_testing(u32 kind, u32 current_tcb, u32 target_tcb, u32 frame);
