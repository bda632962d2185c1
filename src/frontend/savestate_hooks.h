// What the rest of the front end does once a state was saved or loaded: the player's message, the menu's
// picture, and after a load everything that keeps state between frames outside the snapshot (smoothing,
// pacing, the audio clock, the 24-bit cut-over, the hardware renderers' VRAM, the mods' byte guards). Beside
// them what the present path calls every vblank: the post-load probe and the rewind interface.
// Emulation thread only.
#pragma once

// A finished request: is_load 1 for a load, slot 0..11, ok 1 when it succeeded.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
// Right after a save-state load, before the guest resumes.
void psx_frontend_on_savestate_loaded();

// One probe step while the probe runs after a load: turbo and reached are the present path's flags of this
// vblank (loads accelerated; a frame reached a presenter).
void post_load_probe_on_vblank(int turbo, int reached);

// The rewind interface as the present path drives it: the hotkey's toggle, the per-vblank note and the
// browser's navigation while it is open.
int psx_rewind_toggle();
int psx_rewind_is_open();
void psx_rewind_note_frame();
void psx_rewind_nav_held(int left, int right, int confirm, int back);
