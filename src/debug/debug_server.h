// Debug-server hooks. The server is compiled in but never started, so its hooks return at once.
#pragma once

#include "core/host_hooks.h"  // g_debug_last_store_pc, g_debug_current_func_addr, debug_cpu_ptr

void debug_server_set_cpu(CPUState* cpu);
u32 debug_guest_ra();
u32 debug_guest_sp();
void debug_server_poll();
// Holds the guest while a debugger has paused it.
void debug_server_wait_if_paused();
void debug_server_trace_mmio_read(u32 addr, u32 value, u32 width);
void debug_server_trace_mmio_write(u32 addr, u32 value, u32 width);
void debug_server_trace_write_check(u32 ram_offset, u32 old_value, u32 new_value, u32 width);
void debug_server_log_thread_event(u32 kind, u32 from_tcb, u32 to_tcb);
void debug_server_trace_dispatch(u32 key);
// Stops the debug server (it is never started in this program).
void debug_server_shutdown();
