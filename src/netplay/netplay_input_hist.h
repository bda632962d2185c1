// Pad samples as a match carries them: normalised (psx_netplay_normalize_pad, netplay_front.h: valid, a dead
// zone around the centre, every axis centred on a digital pad), and in and out of the input history. A pad
// that passes through the history keeps its buttons, left stick and analog flag; its right stick comes back
// centred.
#pragma once

#include <cstdint>

#include "devices/pad.h"
#include "netplay/rbe_input_history.h"

// The frame of a pad sample (the neutral pad when there is none) for the tick, valid.
void netplay_ih_pad_to_frame(const PsxNetPad* pad, uint32_t tick, int invented, RbeInputFrame* out);
// The pad of a frame; the neutral present pad for no frame or one that is not valid.
void netplay_ih_frame_to_pad(const RbeInputFrame* frame, PsxNetPad* out);
