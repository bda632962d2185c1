// The GPU family's ring the debug server keeps: the GP1 write trace.
#pragma once

// Ring set-up run by debug_server_init: the GP1 trace, empty.
void gpu_rings_setup();
