// Stand-in for the crash traces until the diagnostics land: no dispatch ring is kept.
#include "debug/crash_trace.h"

#define STANDIN __attribute__((weak))

STANDIN const char* psx_crash_trace_dump(const char*, const char*) { return nullptr; }
STANDIN u64 crash_trace_dispatch_seq_get() { return 0; }
STANDIN u32 crash_trace_dispatch_ring_get(u64) { return 0; }
STANDIN void psx_unknown_dispatch_record(u32, u32, u32, u32, u32) {}
STANDIN void psx_crash_trace_install_handlers() {}
STANDIN void psx_crash_trace_set_exit_origin(const char*) {}
STANDIN void freeze_heartbeat_start(const char*) {}
