// The full-screen overlays that the presenters composite over the game: the save-state menu and the rewind
// browser strip. Their owners define these; the OSD and the presenters only read them.
#pragma once

#include <cstdint>

// 1 while the menu is open (the presenters must then draw the OSD).
int psx_savestate_menu_needs_present();
// While open: the menu picture (valid until its next redraw) and 1; closed: none, 0 x 0 and 0.
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* width, int* height);
// Changes whenever the menu picture does (0: unknown), so that a presenter keeps its upload of it meanwhile.
uint64_t psx_savestate_menu_image_version();
int psx_rewind_needs_present();
int psx_rewind_overlay_image(const uint32_t** pixels, int* width, int* height);
// How far the rewind strip has slid in, 0..1.
float psx_rewind_slide();
// Advances the rewind strip's slide animation to now (SDL ticks, ms); called before every pause present.
void psx_rewind_present_tick(uint32_t now_ms);
