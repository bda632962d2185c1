// Crash traces the traps report to.
#pragma once

#include "core/cpu_state.h"

// Writes the crash report; returns the name of the file it wrote, or null when it wrote none (a message
// names the report only then).
const char* psx_crash_trace_dump(const char* label, const char* extra);
u64 crash_trace_dispatch_seq_get();
u32 crash_trace_dispatch_ring_get(u64 index);
void psx_unknown_dispatch_record(u32 vaddr, u32 key, u32 ra, u32 a0, u32 a1);

// Installs the process's crash, signal and exit handlers; called once, before anything else that can crash.
void psx_crash_trace_install_handlers();
// Records why the program is exiting, for the crash report (null is ignored).
void psx_crash_trace_set_exit_origin(const char* origin);
// Starts the freeze heartbeat thread once; back_end names the runtime in the heartbeat file.
void freeze_heartbeat_start(const char* back_end);
