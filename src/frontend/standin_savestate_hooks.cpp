// Stand-in for the front end's save-state hooks until they land: nothing follows a save or a load.
#include "frontend/savestate_hooks.h"

#define STANDIN __attribute__((weak))

STANDIN void psx_frontend_on_savestate_notify(int, int, int) {}
STANDIN void psx_frontend_on_savestate_loaded() {}
