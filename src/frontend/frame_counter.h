// The front end's frame counter: advanced once per presented frame at the start of the present function.
// Subsystems that stamp records with a frame number read its low 32 bits through psx_frame_number().
#pragma once

#include <cstdint>

#include "core/host_hooks.h"  // psx_frame_number(), as the machine reads it

uint64_t psx_frame_count();
void psx_frame_count_advance();
void psx_frame_count_reset();
// A reload that puts the machine back at an earlier frame gives the counter that frame's value again.
void psx_frame_count_set(uint64_t count);
