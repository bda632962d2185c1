// The host clock: monotonic time and precise sleeps for the frame pacer, audio and the netplay core. Any
// thread may call these.
#pragma once

#include <cstdint>

// Longest single sleep; longer requests are cut to it.
inline constexpr uint64_t kHostSleepMaxMs = 1000000;

// Monotonic host milliseconds (never goes back, unaffected by changes of the wall clock).
uint64_t psx_host_mono_ms();
// Monotonic host counter in ticks of 1 / psx_host_counter_frequency() seconds.
uint64_t psx_host_counter();
uint64_t psx_host_counter_frequency();

// Sleeps at least ms milliseconds (0 returns at once; at most kHostSleepMaxMs).
void psx_host_sleep_ms(uint64_t ms);
// Sleeps at least us microseconds (0 returns at once).
void psx_host_sleep_micros(uint64_t us);

// A clock to pace presents on, in place of the host's: the frame pacer's and the renderer's temporal
// blending, which tests drive by hand.
struct PacerClock {
    uint64_t (*counter)();
    uint64_t (*frequency)();
    void (*sleep_ms)(uint64_t ms);
};
