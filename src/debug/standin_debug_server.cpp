// Stand-in for the debug server: it is never started in this system, so the hooks do nothing.
#include "debug/debug_server.h"

#define STANDIN __attribute__((weak))

STANDIN void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
STANDIN u32 debug_guest_ra() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[kRegRa] : 0; }
STANDIN u32 debug_guest_sp() { return debug_cpu_ptr ? debug_cpu_ptr->gpr[kRegSp] : 0; }
STANDIN void debug_server_poll() {}
STANDIN void debug_server_wait_if_paused() {}
STANDIN void debug_server_trace_mmio_read(u32, u32, u32) {}
STANDIN void debug_server_trace_mmio_write(u32, u32, u32) {}
STANDIN void debug_server_trace_write_check(u32, u32, u32, u32) {}
STANDIN void debug_server_log_thread_event(u32, u32, u32) {}
STANDIN void debug_server_trace_dispatch(u32) {}
STANDIN void debug_server_shutdown() {}
