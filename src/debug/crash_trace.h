// Crash traces the traps report to.
#pragma once

#include "core/cpu_state.h"
#include "debug/dispatch_miss.h"  // the dispatch-miss ring the report and the core share

// Writes the crash report; returns the name of the file it wrote, or null when it wrote none (a message
// names the report only then).
const char* psx_crash_trace_dump(const char* label, const char* extra);

// Installs the process's crash, signal and exit handlers; called once, before anything else that can crash.
void psx_crash_trace_install_handlers();
// Records why the program is exiting, for the crash report (null is ignored).
void psx_crash_trace_set_exit_origin(const char* origin);
// Starts the freeze heartbeat thread once; back_end names the runtime in the heartbeat file.
void freeze_heartbeat_start(const char* back_end);
