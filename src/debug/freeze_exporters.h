// The debug server's rings as a freeze dump lists them: each exporter appends a JSON array of at most max
// of the newest entries, oldest first, and "[]" while its ring is not allocated or empty. They run in the
// watchdog thread and on the fatal path, so they are async-signal-safe.
#pragma once

#include "core/cpu_state.h"
#include "debug/safe_text.h"

void debug_server_freeze_dump_wtrace_all_json(SafeText& out, u32 max);
void debug_server_freeze_dump_wtrace_json(SafeText& out, u32 max);
void debug_server_freeze_dump_frame_history_json(SafeText& out, u32 max);
void debug_server_freeze_dump_sio_pc_json(SafeText& out, u32 max);
void debug_server_freeze_dump_thread_trace_json(SafeText& out, u32 max);
void debug_server_freeze_dump_restore_trace_json(SafeText& out, u32 max);
void debug_server_freeze_dump_fn_entry_json(SafeText& out, u32 max);
void debug_server_freeze_dump_dirty_block_json(SafeText& out, u32 max);

// The call-entry profile: a constant report (nothing profiles call entries in this program).
int ce_profile_json(char* buffer, size_t size);
