// Stand-in for BIOS event emulation until it is built: it is never switched on.
#include "core/dispatch.h"
#include "core/dispatch_services.h"

__attribute__((weak)) void psx_bios_hle_configure(int, int) { g_psx_bios_hle_hook = nullptr; }
