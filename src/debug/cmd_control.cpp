// Debug commands: execution control, input and machine state.
#include <cinttypes>

#include "core/host_hooks.h"
#include "debug/debug_commands.h"
#include "debug/debug_server.h"
#include "debug/dispatch_miss.h"

void cmd_ping(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%" PRIu64 ",\"dispatch_miss_total\":%" PRIu64
                          ",\"dispatch_miss_unique\":%u}",
                          id, g_host.psx_frame_count(), crash_trace_unknown_seq_get(),
                          crash_trace_unknown_unique_count());
}
