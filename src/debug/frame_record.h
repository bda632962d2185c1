// The frame record: the guest's RAM word reads inside a window (PSX_READ_WATCH) during one armed frame
// (PSX_RECORD_FRAME or record_frame). The debug server sets it up; the core's word reads feed it.
#pragma once

#include "core/cpu_state.h"

// The core's word reads while its read watch is on: noted when inside the window during the armed frame.
void debug_server_trace_ram_read_watch(u32 addr, u32 value);

// Set-up run by debug_server_init: the read watch from PSX_READ_WATCH and the armed frame from
// PSX_RECORD_FRAME.
void frame_record_setup();
