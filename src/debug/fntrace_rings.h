// The function entry and exit rings the debug server keeps, and its function filter.
#pragma once

#include "core/cpu_state.h"

// Ring set-up run by debug_server_init: both rings empty, the filter from PSX_FN_FILTER ("lo-hi", also
// ':', ';' or ','), and the core's armed function trace from PSX_FNTRACE_ARM.
void fntrace_rings_setup();
// Function entries recorded so far.
u64 fntrace_entry_total();
