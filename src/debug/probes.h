// The probes and register rings the debug server keeps.
#pragma once

#include "core/cpu_state.h"

// Ring set-up run by debug_server_init: the I/O traces with their two default read ranges (arming the I/O
// recorder) and the thread-event and restore rings of the freeze dumps.
void probes_setup();
