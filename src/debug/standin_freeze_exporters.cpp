// Stand-in for the debug command families' rings until they land: none is allocated, so every freeze-dump
// section is an empty list, and the call-entry profile is its constant report.
#include <cstdio>

#include "debug/freeze_exporters.h"

#define STANDIN __attribute__((weak))

STANDIN void debug_server_freeze_dump_wtrace_all_json(SafeText& out, u32) { out.put("[]"); }
STANDIN void debug_server_freeze_dump_wtrace_json(SafeText& out, u32) { out.put("[]"); }
STANDIN void debug_server_freeze_dump_frame_history_json(SafeText& out, u32) { out.put("[]"); }
STANDIN void debug_server_freeze_dump_sio_pc_json(SafeText& out, u32) { out.put("[]"); }
STANDIN void debug_server_freeze_dump_thread_trace_json(SafeText& out, u32) { out.put("[]"); }
STANDIN void debug_server_freeze_dump_restore_trace_json(SafeText& out, u32) { out.put("[]"); }
STANDIN void debug_server_freeze_dump_fn_entry_json(SafeText& out, u32) { out.put("[]"); }
STANDIN void debug_server_freeze_dump_dirty_block_json(SafeText& out, u32) { out.put("[]"); }

STANDIN int ce_profile_json(char* buffer, size_t size) {
    const int n = std::snprintf(buffer, size,
                                "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,"
                                "\"kb\":0,\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
    return n < 0 ? 0 : n;
}
