// How each vblank is held on screen for one guest frame: the presenter's vsync (driver pacing) when one
// display refresh equals one guest frame, else the wall-clock pacer, or neither (uncapped).
#pragma once

#include <cstdint>

#include "base/host_clock.h"

// Refresh rates close enough to the guest's 59.94 Hz for the display to pace one frame per refresh.
inline constexpr double kPanelMinHz = 58.8;
inline constexpr double kPanelMaxHz = 61.2;

// The swap interval to ask of the presenter: 0, 1 or -1 (adaptive).
int present_effective_swap_interval();
// Whether the present path waits on the pacer before presenting.
bool present_should_wall_pace();
// Applies the effective interval to the active presenter and the latency ring.
void apply_present_cadence();

// The pacer: the host-counter time of the next deadline (0: not started).
struct FramePacer {
    uint64_t deadline = 0;
};
extern FramePacer s_frame_pacer;

// Waits until the pacer's deadline and advances it by one period. More than twelve periods late it starts
// over from now; less late, it advances without waiting so the schedule catches up without drift.
void frame_pacer_wait(FramePacer* pacer, double period_ms);
// The sleep before a deadline: the remainder (at most one period) less one millisecond, 0 under 2 ms (the
// rest is spun on the counter).
uint64_t frame_pacing_sleep_ms(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t period_ticks);

// The clock the pacer waits on (base/host_clock.h); tests drive it by hand (null: the host clock).
void frame_pacer_set_clock(const PacerClock* clock);
