// Stand-in for the SIO family's ring until it lands: its freeze-dump section is an empty list.
#include "debug/freeze_exporters.h"

#define STANDIN __attribute__((weak))

STANDIN void debug_server_freeze_dump_sio_pc_json(SafeText& out, u32) { out.put("[]"); }
