// Stand-in for the front end's save-state hooks until they land: nothing follows a save or a load, no probe
// runs and rewind never opens.
#include "frontend/savestate_hooks.h"

#define STANDIN __attribute__((weak))

STANDIN void psx_frontend_on_savestate_notify(int, int, int) {}
STANDIN void psx_frontend_on_savestate_loaded() {}
STANDIN void post_load_probe_on_vblank(int, int) {}
STANDIN int psx_rewind_toggle() { return 0; }
STANDIN int psx_rewind_is_open() { return 0; }
STANDIN void psx_rewind_note_frame() {}
STANDIN void psx_rewind_nav_held(int, int, int, int) {}
