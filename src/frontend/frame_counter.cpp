/*
 * Keeps one 64-bit frame count for the whole program, without locking, for callers to read and
 * change.
 */
#include "frontend/frame_counter.h"

namespace {
uint64_t s_frame_count = 0;
}

uint64_t psx_frame_count() { return s_frame_count; }
void psx_frame_count_advance() { ++s_frame_count; }
void psx_frame_count_reset() { s_frame_count = 0; }
void psx_frame_count_set(uint64_t count) { s_frame_count = count; }
