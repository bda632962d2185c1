// GPU command history for diagnostics: a ring of every executed GP0 packet with its guest context, the
// first CPU-to-VRAM and VRAM-to-CPU transfers, a one-shot capture of shaded quads, and the split-screen
// trace that tells whether the game draws a vertical split screen. Recording never changes emulation.
#pragma once

#include <cstdint>

constexpr int kGp0RingMaxWords = 12;
constexpr int kGp0RingStackReturns = 6;

struct Gp0RingRecord {
    uint32_t frame;
    uint32_t seq;
    uint32_t source_addr;  // FFFFFFFFh when none
    uint32_t last_store_pc;
    uint32_t current_func;
    uint32_t return_addr;
    uint8_t opcode;
    uint8_t word_count;  // 255 when 256 or more, 1 for a polyline start
    uint16_t ot_rank;    // FFFFh outside a DMA linked list
    uint32_t words[kGp0RingMaxWords];
    uint32_t stack_returns[kGp0RingStackReturns];  // VRAM-to-VRAM copies only
    uint32_t sp;                                   // VRAM-to-VRAM copies only
};
static_assert(sizeof(Gp0RingRecord) == 104);

// ---- GP0 ring ----
// Appends one executed packet: its words and length (1 for a polyline start).
void gp0_ring_record(const uint32_t* words, uint32_t count);
uint64_t gpu_gp0_ring_total();
int gpu_gp0_ring_capacity();
int gpu_gp0_ring_max_words();
// Copies, oldest first, up to max records of the frame; returns the number copied.
int gpu_gp0_ring_dump_frame(uint32_t frame, Gp0RingRecord* out, int max);
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last);

// ---- Transfer histories (opened by GP0 A0h-BFh and C0h-DFh, fed by the port) ----
constexpr int kA0HistoryEntries = 128;
constexpr int kC0HistoryEntries = 32;
constexpr int kA0StackWords = 10;
// A CPU-to-VRAM transfer (GP0 A0h) begins; every data word that follows is reported.
void gpu_history_a0_open(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void gpu_history_a0_word(uint32_t word);
// A VRAM-to-CPU transfer (GP0 C0h) begins; every word read through GPUREAD is reported, then the end.
void gpu_history_c0_open(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void gpu_history_c0_word(uint32_t word);
void gpu_history_c0_close();

int gpu_get_a0_count();
int gpu_get_c0_count();
int gpu_get_a0_history(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0,
                       uint32_t* word1, uint32_t* words);
int gpu_get_a0_extra(int i, uint32_t* function, uint32_t* sp, uint32_t* ra, uint32_t* s1,
                     uint32_t stack[kA0StackWords]);
int gpu_get_a0_src(int i, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
int gpu_get_c0_history(int i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* function,
                       uint32_t* sp, uint32_t* s1, uint32_t* word0, uint32_t* word1, uint32_t* words);

// ---- Shaded-quad capture ----
constexpr int kShadedQuadCapture = 32;
struct GpuShadedQuad {
    int32_t x[4];
    int32_t y[4];
    uint32_t rgb[4];  // 24-bit colours
};
void gpu_arm_shaded_quad_capture();
// A gouraud quad that survived the cull: final x and y of its four vertices and their 24-bit colours.
void gpu_history_shaded_quad(const int x[4], const int y[4], const uint32_t rgb[4]);
// Disarms the capture; gives its buffer and returns the number of quads held.
int gpu_get_shaded_quad_capture(const GpuShadedQuad** out);

// ---- Split-screen trace ----
// Called by GP0 E3h/E4h after the corner was stored.
void split_trace_note_draw_area();
// Vblank: rolls this frame's trace into the half ages.
void split_trace_vblank_roll();
// Both GPU resets: the trace is cleared and both halves unseen.
void split_trace_reset();
// Frames since each half of a vertical split screen was last drawn (255 = not seen).
void split_trace_ages(uint8_t* left_age, uint8_t* right_age);
