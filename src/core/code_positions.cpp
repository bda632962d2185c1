/*
 * Packs per-slot byte flags into a 64-bit mask, slot k as bit k, and can restore them from one.
 */
#include "core/code_positions.h"

std::atomic<u8> g_psx_code_seen[kCodePositionSlots];

u64 psx_code_positions_take() {
    u64 marks = 0;
    // The exchange reads and clears a slot in one step, so a mark stored concurrently is returned
    // now or kept for the next take.
    for (int k = 0; k < kCodePositionSlots; ++k)
        if (g_psx_code_seen[k].exchange(0, std::memory_order_relaxed)) marks |= u64{1} << k;
    return marks;
}

u64 psx_code_positions_peek() {
    u64 marks = 0;
    for (int k = 0; k < kCodePositionSlots; ++k)
        if (g_psx_code_seen[k].load(std::memory_order_relaxed)) marks |= u64{1} << k;
    return marks;
}

void psx_code_positions_put_back(u64 marks) {
    // Replaces rather than merges: marks of 1 sets slot 0 and clears the others.
    for (int k = 0; k < kCodePositionSlots; ++k)
        g_psx_code_seen[k].store(static_cast<u8>((marks >> k) & 1), std::memory_order_relaxed);
}
