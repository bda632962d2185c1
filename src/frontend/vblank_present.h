// The front end's vblank callback: once per emulated vblank the host world meets the machine (events,
// input, sound, pacing and the picture), and, under netplay, the barrier that admits the next guest frame.
#pragma once

// The GPU's vblank callback, installed by machine construction.
void sdl_vblank_present();
// Waits until the netplay core admits the next guest frame (flags -1: sample the local pad), or a return to
// the lobby was requested.
void netplay_barrier_admit(int flags);
