// Stand-in for the save-state menu until it lands: there are no slots to pick, so the menu closes again as
// soon as the present path hands it the pause loop.
#include "frontend/savestate_menu.h"

#include <algorithm>

#define STANDIN __attribute__((weak))

STANDIN void psx_savestate_menu_set_state(int open, int slot) {
    savestate_menu_open = open ? 1 : 0;
    savestate_menu_slot = std::clamp(slot, 0, 11);
}

STANDIN void savestate_menu_host_pause_loop() {
    savestate_menu_open = 0;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
}
