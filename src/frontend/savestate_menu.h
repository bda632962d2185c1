// The save-state menu as the present path drives it: the front end's open state and selected slot, the
// picture's state, and the pause loop that holds the game while the menu is open.
#pragma once

#include <cstdint>

extern int32_t savestate_menu_open;                   // the menu is open
extern int32_t savestate_menu_slot;                   // selected slot 0..11, kept between openings
extern uint32_t savestate_menu_open_key;              // key code that opened the menu (0: the pad), ignored until released
extern int32_t savestate_menu_ignore_toggle_release;  // the pad binding held from the opening press is no close

// Clamps the slot into 0..11 and stores the open flag and the slot; a change marks the picture dirty.
void psx_savestate_menu_set_state(int open, int slot);
// Runs while the menu is open: reads events and the pad, submits requests and presents the held frame with
// the overlays. Returns when the menu has closed (or the run is to end: see present_path_leave_pending).
void savestate_menu_host_pause_loop();
