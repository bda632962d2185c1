// The netplay present barrier as the present path and the present stage reach it: the frames shown while
// the guest is held or rollback re-simulates, and the timing counters of PSX_NETPLAY_TIMING. The barrier
// itself is netplay_barrier_admit (vblank_present.h).
#pragma once

#include <cstdint>

// Called after every frame that reached a presenter (not after a blank): with PSX_NETPLAY_TIMING the gap to
// the previous present is kept. Returns the tick time of now, or 0 when netplay is inactive or timing off.
uint64_t netplay_note_present();
// Presents the last frame again, at most once a guest frame period (8..33 ms).
void netplay_hold_last_present_tick();
// One present of the held frame: the OpenGL renderer's, none for Vulkan, the software presenter's last frame
// once one was shown. True when something was presented.
bool netplay_present_held_frame();
// The present policy while rollback re-simulates: false when this vblank holds the last frame instead of
// presenting (a frame already shown is re-simulated, or movie media runs under rollback).
bool netplay_present_policy_allows();

// One readout window of the timing counters.
struct NetplayTimingWindow {
    uint64_t frames = 0;             // admitted frames
    double guest_ms_per_frame = 0;   // outside the barrier
    double admit_ms_per_frame = 0;   // inside the barrier
    double replay_percent = 0;       // replayed ticks per admitted frame, in percent
    uint32_t gap_p95_ms = 0, gap_max_ms = 0;
    uint64_t gap_count = 0;
};
// With PSX_NETPLAY_TIMING on and at least one admitted frame counted: the window's figures, and the counters
// and gap samples start over. False otherwise.
bool netplay_timing_take_window(NetplayTimingWindow* out);

// After a match the barrier ended for a reason of the other machine's or the line's: the game window keeps
// showing that notice for a moment (a key or a close ends it sooner). Nothing headless or after any other end.
void netplay_show_end_notice();

// Forgets the barrier's records (tests).
void netplay_present_reset();
