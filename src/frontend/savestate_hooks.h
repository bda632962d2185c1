// What the rest of the front end does once a state was saved or loaded: the player's message, the menu's
// picture, and after a load everything that keeps state between frames outside the snapshot (smoothing,
// pacing, the audio clock, the 24-bit cut-over, the hardware renderers' VRAM, the mods' byte guards).
// Emulation thread only.
#pragma once

// A finished request: is_load 1 for a load, slot 0..11, ok 1 when it succeeded.
void psx_frontend_on_savestate_notify(int is_load, int slot, int ok);
// Right after a save-state load, before the guest resumes.
void psx_frontend_on_savestate_loaded();
