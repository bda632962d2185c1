/*
 * Records VRAM writes per row, as dirty bits that a clear drops and as write counts that it leaves
 * alone. While tracking is off, marks and clears return at once, and the any and row-count queries
 * answer as if all 512 rows were dirty. The "all" flag lets those two queries skip the bitmap, so
 * whole-map operations set the flag and the words together.
 */
#include "gpu/vram_dirty.h"

#include <bit>
#include <cstdlib>
#include <cstring>

int g_psx_vram_dirty_tracking = 0;
uint64_t g_psx_vram_dirty_bits[kVramRows / 64] = {};
uint32_t g_psx_vram_row_write_count[kVramRows] = {};

namespace {
struct VramDirtyState {
    int all = 1;      // every row counts as dirty, whatever the bitmap says
    int verify = -1;  // cached PSX_NET_VRAM_DIRTY_VERIFY
    uint32_t epoch = 0;
};
VramDirtyState s_vram_dirty;

void set_every_bit(bool on) {
    std::memset(g_psx_vram_dirty_bits, on ? 0xFF : 0x00, sizeof g_psx_vram_dirty_bits);
}

void count_every_row() {
    for (uint32_t& n : g_psx_vram_row_write_count) ++n;
}
}  // namespace

void gpu_vram_dirty_set_tracking(int on) {
    ++s_vram_dirty.epoch;
    if (on) {
        g_psx_vram_dirty_tracking = 1;
        // Writes made while tracking was off left no marks, so all rows start dirty until the
        // first clear.
        s_vram_dirty.all = 1;
        set_every_bit(true);
    } else {
        s_vram_dirty.all = 0;
        g_psx_vram_dirty_tracking = 0;
        set_every_bit(false);
    }
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking ? 1 : 0; }

void gpu_vram_dirty_mark_rows(int first_row, int count) {
    if (!g_psx_vram_dirty_tracking || count <= 0) return;
    // Row numbers wrap, so a loop over 600 rows would count 88 of them twice; marking everything
    // counts each row once.
    if (count >= kVramRows) {
        gpu_vram_dirty_mark_all();
        return;
    }
    // Rows past the end wrap to the top: first row 510 with count 4 marks 510, 511, 0 and 1.
    for (int i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(first_row + i);
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
    if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
    gpu_vram_dirty_mark_rows(y, h);
}

void gpu_vram_dirty_mark_all() {
    if (!g_psx_vram_dirty_tracking) return;
    s_vram_dirty.all = 1;
    set_every_bit(true);
    count_every_row();
}

void gpu_vram_dirty_clear() {
    if (!g_psx_vram_dirty_tracking) return;
    s_vram_dirty.all = 0;
    set_every_bit(false);
}

int gpu_vram_dirty_any() {
    if (!g_psx_vram_dirty_tracking || s_vram_dirty.all) return 1;
    for (uint64_t w : g_psx_vram_dirty_bits)
        if (w) return 1;
    return 0;
}

int gpu_vram_dirty_row_count() {
    if (!g_psx_vram_dirty_tracking || s_vram_dirty.all) return kVramRows;
    int n = 0;
    for (uint64_t w : g_psx_vram_dirty_bits) n += std::popcount(w);
    return n;
}

// Points at the live words, so later marks and clears show through; switching tracking off zeroes
// them.
const uint64_t* gpu_vram_dirty_mask() { return g_psx_vram_dirty_bits; }

uint32_t gpu_vram_dirty_epoch() { return s_vram_dirty.epoch; }
const uint32_t* gpu_vram_row_write_counts() { return g_psx_vram_row_write_count; }

int gpu_vram_dirty_verify_enabled() {
    if (s_vram_dirty.verify < 0) {
        const char* v = std::getenv("PSX_NET_VRAM_DIRTY_VERIFY");
        s_vram_dirty.verify = (v && v[0] != '\0' && v[0] != '0') ? 1 : 0;
    }
    return s_vram_dirty.verify;
}

void gpu_vram_dirty_reread_verify() { s_vram_dirty.verify = -1; }
