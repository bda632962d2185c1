// Presentation-only aids that make motion look smoother without touching guest timing.
//
// 60 fps smoothing (software presenter): a game drawing at 30 fps shows every frame on two vblanks; when a new
// frame follows a repeated one, the average of the two is shown once, so the picture changes every vblank.
// A scene cut (most of the picture changed strongly) is shown as it is.
// The frame interpolation schedule of the OpenGL temporal blending is the renderer's (render/frame_schedule.h).
#pragma once

#include <cstdint>

#include "render/frame_schedule.h"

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
