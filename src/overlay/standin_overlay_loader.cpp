// Stand-in for the overlay loader until the real module lands: no overlays loaded.
#include "overlay/overlay_loader.h"

#define STANDIN __attribute__((weak))

STANDIN void (*g_overlay_flush_pending_cycles)() = nullptr;
STANDIN uint64_t g_shadow_mmio_watch = 0;
STANDIN int g_call_unit_depth = 0;
STANDIN void overlay_loader_shadow_escape_fixup(uint64_t) {}
STANDIN void overlay_loader_shadow_scheduler_escape_fixup() {}
STANDIN int overlay_loader_shadow_native_thread_switch_bail() { return 0; }
