// Which of the 512 VRAM rows changed since the last clear, so that machine-state snapshots can refresh
// their VRAM mirror row by row. Off by default: every query then reports all rows dirty.
//
// Beside the bitmap, which the snapshots clear, every mark adds one to the row's write count, which nothing
// clears: a reader that keeps the counts it saw (the state digest) knows which rows changed since, whoever
// else cleared the bitmap meanwhile. Counts move only while tracking is on; the epoch changes whenever the
// switch does, so counts seen under another epoch say nothing.
#pragma once

#include <cstdint>

constexpr int kVramRows = 512;

// Tracking switch, read directly by the renderers before marking a row.
extern int g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
// Sets the row's bit without testing the switch (callers test g_psx_vram_dirty_tracking first).
inline void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_rows(int first_row, int count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
int gpu_vram_dirty_any();
int gpu_vram_dirty_row_count();
// Eight 64-bit words; bit (r & 63) of word r / 64 is row r.
const uint64_t* gpu_vram_dirty_mask();
// PSX_NET_VRAM_DIRTY_VERIFY, read once: set, not empty and not beginning with '0'.
int gpu_vram_dirty_verify_enabled();
// Forgets the value read, so that the next query reads the environment again (for tests that set it).
void gpu_vram_dirty_reread_verify();

uint32_t gpu_vram_dirty_epoch();
// The write count of every row.
const uint32_t* gpu_vram_row_write_counts();

// The bitmap and the counts themselves, exposed only for the inline marker.
extern uint64_t g_psx_vram_dirty_bits[kVramRows / 64];
extern uint32_t g_psx_vram_row_write_count[kVramRows];

inline void gpu_vram_dirty_mark_row_impl(int row) {
    row &= kVramRows - 1;
    g_psx_vram_dirty_bits[row >> 6] |= uint64_t{1} << (row & 63);
    ++g_psx_vram_row_write_count[row];
}

// Marks the row when tracking is on.
inline void gpu_vram_dirty_note_row(int row) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}
