// The write traces and watchpoints the debug server keeps (who wrote a guest memory location).
#pragma once

#include "core/cpu_state.h"

// Ring set-up run by debug_server_init: the five store rings, the 22 default ranges, no watchpoints; arms
// the store recorder.
void wtrace_setup();
// Appends one store to the ranged write trace with the current registers, wherever it lies (benchmarks).
void wtrace_append_for_testing(u32 addr, u32 old_value, u32 new_value, u32 width);
