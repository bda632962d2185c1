// Presentation-only aids that make motion look smoother without touching guest timing.
//
// 60 fps smoothing (software presenter): a game drawing at 30 fps shows every frame on two vblanks; when a new
// frame follows a repeated one, the average of the two is shown once, so the picture changes every vblank.
// A scene cut (most of the picture changed strongly) is shown as it is.
//
// The frame interpolation schedule (OpenGL temporal blending): when the display is faster than the game, one
// game-frame interval is split into several host presents, each with a blend weight between the previous and
// the current game frame. Times are host counter ticks; an all-zero record is inactive.
#pragma once

#include <cstdint>

// The opaque average of two ARGB pixels, by halving each channel first (no carries between channels).
inline uint32_t argb_average(uint32_t a, uint32_t b) {
    return 0xFF000000u | (((a >> 1) & 0x7F7F7Fu) + ((b >> 1) & 0x7F7F7Fu));
}

// Rewrites the frame in place when it is to be shown blended. pixels are 0xAARRGGBB, width x height.
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height);
// Forgets the previous frame (the present stage calls it whenever it does not smooth).
void smooth_60_reset();
bool smooth_60_has_state();
// Sets g_smooth_60fps to 1 or 0 and returns it.
int psx_smooth_60fps_set(int on);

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
