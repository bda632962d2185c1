// Stand-in for the GPU command history until it lands: nothing is recorded.
#include "gpu/gpu_history.h"

// A weak definition gives way at link time to an ordinary one of the same function, so the real
// history can be linked in without duplicate symbols. Until then callers reach these empty bodies.
#define STANDIN __attribute__((weak))

STANDIN void gp0_ring_record(const uint32_t*, uint32_t) {}
STANDIN void gpu_history_a0_open(uint32_t, uint32_t, uint32_t, uint32_t) {}
STANDIN void gpu_history_a0_word(uint32_t) {}
STANDIN void gpu_history_c0_open(uint32_t, uint32_t, uint32_t, uint32_t) {}
STANDIN void gpu_history_c0_word(uint32_t) {}
STANDIN void gpu_history_c0_close() {}
STANDIN void gpu_history_shaded_quad(const int*, const int*, const uint32_t*) {}
STANDIN void split_trace_note_draw_area() {}
STANDIN void split_trace_vblank_roll() {}
STANDIN void split_trace_reset() {}
