// The run's frame counter: the front end advances it once per presented frame at the start of the present
// function. The machine reads its low 32 bits through psx_frame_number() (core/host_hooks.h), which the
// front end's hooks point here.
// Also here: whether the host holds the guest on purpose (a menu or browser that pauses the game, a
// netplay barrier waiting for the peer), so that a watchdog on another thread does not take the frames
// that stop meanwhile for a freeze. Both are read from other threads.
#pragma once

#include <cstdint>

uint64_t psx_frame_count();
void psx_frame_count_advance();
void psx_frame_count_reset();
// A reload that puts the machine back at an earlier frame gives the counter that frame's value again.
void psx_frame_count_set(uint64_t count);

// Held while it lives: the guest presents no frame because the host keeps it waiting. Holds nest.
class GuestHold {
public:
    GuestHold();
    ~GuestHold();
    GuestHold(const GuestHold&) = delete;
    GuestHold& operator=(const GuestHold&) = delete;
};
// The number of holds begun so far, and whether one is in force now.
uint64_t guest_hold_serial();
bool guest_held();
