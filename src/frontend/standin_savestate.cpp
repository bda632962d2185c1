// Stand-in for rewind until its interface lands: every call does nothing.
#include "frontend/savestate.h"

#define STANDIN __attribute__((weak))

STANDIN void psx_rewind_set_depth(int) {}
STANDIN void psx_rewind_set_interval(int) {}
STANDIN void psx_rewind_configure(u32, u32) {}
STANDIN void psx_rewind_shutdown() {}
