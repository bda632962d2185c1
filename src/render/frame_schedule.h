// The frame interpolation schedule (OpenGL temporal blending): when the display is faster than the game, one
// game-frame interval is split into several host presents, each with a blend weight between the previous and
// the current game frame. Times are host counter ticks; an all-zero record is inactive.
#pragma once

#include <cstdint>

struct FrameInterpolationSchedule {
    double anchor;           // end of the previous game-frame interval
    double next_present;     // time of the next host present
    double start;            // the current game-frame interval
    double end;
    double present_interval; // ticks per host present; <= 0: inactive
};

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s);
// Sets up the presents of a new game frame: 1, or 0 with the record cleared when the rates do not allow it
// (game faster than the display, either rate above 1000 Hz, ...).
int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now, uint64_t frequency,
                                       double game_hz, double display_hz);
// The next present's time and blend weight (0..1); 0 when the game frame has no more presents.
int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now, uint64_t* present_time,
                                      float* weight);
uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s);
