// Stand-in for the overlay set-up until overlays and autocompile land: nothing is prepared or captured and
// there is no rebuilt program to start, so the relaunch returns; the default code provider has no poll.
#include "overlay/overlay_startup.h"

#define STANDIN __attribute__((weak))

STANDIN void overlay_startup_setup(int, char**, const OverlayStartupInputs&) {}
STANDIN void overlay_autocapture_tick() {}
STANDIN void overlay_autocapture_shutdown() {}
STANDIN void overlay_capture_wait_pending() {}
STANDIN void overlay_capture_write_json() {}
STANDIN void autocompile_shutdown() {}
STANDIN const char* autocompile_degraded_reason() { return nullptr; }
STANDIN void psx_game_codegen_forward_if_built(int, char**) {}
STANDIN void psx_game_codegen_relaunch_or_exit(const char*) {}

namespace {
const CodeProvider kDefaultCodeProvider{nullptr};
}
STANDIN const CodeProvider* code_provider_active() { return &kDefaultCodeProvider; }
