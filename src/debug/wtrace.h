// The write traces and watchpoints the debug server keeps (who wrote a guest memory location).
#pragma once

#include "core/cpu_state.h"

// Ring set-up run by debug_server_init: the five store rings, the 22 default ranges, no watchpoints.
void wtrace_setup();
// Reports every watched byte that changed since it was last seen, as an event line of the running
// command's reply; nothing while movies keep the server quiet or no client is held.
void debug_server_check_watchpoints();
// Appends one store to the ranged write trace with the current registers (tests and benchmarks: the
// store path does not feed the trace in this program).
void wtrace_append_for_testing(u32 addr, u32 old_value, u32 new_value, u32 width);
