// Stand-in for the crash report and the freeze heartbeat until they land: nothing is written.
#include "debug/crash_trace.h"

#define STANDIN __attribute__((weak))

STANDIN const char* psx_crash_trace_dump(const char*, const char*) { return nullptr; }
STANDIN void psx_crash_trace_install_handlers() {}
STANDIN void psx_crash_trace_set_exit_origin(const char*) {}
STANDIN void freeze_heartbeat_start(const char*) {}
