// Where the guest's main line has been: a watchdog tells a guest spinning in one place from one that runs
// its game loop. Every dispatch marks one of 64 slots chosen by its address (one byte store); the
// interrupt delivery puts back the marks it found before the handler ran, so an interrupt handler that
// runs every frame does not count as the game moving, and the marks are taken outside handlers.
#pragma once

#include <atomic>

#include "core/cpu_state.h"

inline constexpr int kCodePositionSlots = 64;
extern std::atomic<u8> g_psx_code_seen[kCodePositionSlots];

inline void psx_code_position_note(u32 addr) {
    g_psx_code_seen[(addr >> 2) & (kCodePositionSlots - 1)].store(1, std::memory_order_relaxed);
}

// The slots marked since the last take, one bit each, and clears them.
u64 psx_code_positions_take();
// The marks as they stand, without clearing them, and back to exactly those marks (the interrupt
// delivery's pair around its handler).
u64 psx_code_positions_peek();
void psx_code_positions_put_back(u64 marks);
