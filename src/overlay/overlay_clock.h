// The wall clock of overlay capture and autocompile: milliseconds since the program started, which the
// sample spacing of autocapture and the retry back-off of autocompile are measured in. Tests set their own.
#pragma once

#include <cstdint>

uint64_t overlay_clock_ms();
// Tests: the clock reads now_ms() from here on (null: the real clock again).
void overlay_clock_set_for_testing(uint64_t (*now_ms)());
