// Stand-in for the vsync-query emulation until it is built: the translated routine always runs.
#include "core/dispatch_services.h"

__attribute__((weak)) int psx_vsync_query_hle_try(CPUState*, u32) { return 0; }
