// Stand-in for the save-state slots and rewind until they land: nothing is configured, no load is queued.
#include "frontend/savestate.h"

#define STANDIN __attribute__((weak))

STANDIN void savestate_configure(const std::filesystem::path&, u32, u32, const char*, u32) {}
STANDIN int savestate_request_load(int) { return 0; }
STANDIN void psx_rewind_set_depth(int) {}
STANDIN void psx_rewind_set_interval(int) {}
STANDIN void psx_rewind_configure(u32, u32) {}
STANDIN void psx_rewind_shutdown() {}
