// The save-state menu: a 640 x 480 picture of three of the twelve slots (thumbnail, date) that the presenters
// lay over the held game, drawn in software with the 8 x 8 font and redrawn only when something changed, and
// the host pause loop that holds the game while the menu is open, moves the selection with the keyboard or
// player 1's gamepad and submits saves and loads. A request made here is carried out at the first safe point
// after the loop ends.
//
// Main (emulation) thread only.
#pragma once

#include <cstdint>

inline constexpr int kMenuWidth = 640;
inline constexpr int kMenuHeight = 480;
inline constexpr int kMenuClosedNoticeMs = 800;
inline constexpr int kMenuHostOnlyNoticeMs = 1500;
inline constexpr int kMenuEmptySlotNoticeMs = 1200;
inline constexpr uint32_t kMenuPadRepeatMs = 160;
inline constexpr int kMenuStickThreshold = 16000;

// The front end's state of the menu (kept by the present path, which opens it).
extern int32_t savestate_menu_open;                   // the menu is open
extern int32_t savestate_menu_slot;                   // selected slot 0..11, kept between openings
extern uint32_t savestate_menu_open_key;              // key code that opened the menu (0: the pad), ignored until released
extern int32_t savestate_menu_ignore_toggle_release;  // the pad binding held from the opening press is no close

// Clamps the slot into 0..11 and stores the open flag and the slot; a change marks the picture dirty.
void psx_savestate_menu_set_state(int open, int slot);
// A slot file changed: the next picture reads the thumbnails and dates again.
void psx_savestate_menu_note_slots_changed();
// Submits a save (1) or a load (0) of the selected slot; the menu closes once a request was made.
void savestate_menu_submit(int save);
// Runs while the menu is open: reads events and the pad, submits requests and presents the held frame with
// the overlays. Returns when the menu has closed (or the run is to end: see present_path_leave_pending).
void savestate_menu_host_pause_loop();
// One pass of the pad's navigation at now_ms (SDL ticks).
void savestate_menu_poll_nav(uint32_t now_ms);

// ---- Test seams ----
// Player 1's gamepad as the navigation reads it. Default: the first player's open controller and the pad
// binding of the menu; without a controller every input reads as released.
struct MenuPadInput {
    bool previous, next, load, save, cancel, toggle_binding;
};
using MenuPadReader = MenuPadInput (*)();
void savestate_menu_set_pad_reader(MenuPadReader reader);  // null: the default
// Doubles for the present path's own tests: an observer of every psx_savestate_menu_set_state call and a
// pause loop run instead of the real one (each may be null).
struct MenuTestDoubles {
    void (*on_set_state)(int open, int slot);
    void (*pause_loop)();
};
void savestate_menu_set_test_doubles(const MenuTestDoubles& doubles);
// A picture the presenters get instead of the menu's, open or not (null: none), for the presenters' tests.
void savestate_menu_set_picture_for_testing(const uint32_t* pixels, int width, int height);
// How many times the picture was drawn.
uint64_t savestate_menu_redraw_count();
void savestate_menu_reset_for_testing();
