// GPU command history and the split-screen trace: what the GPU core reports as it executes packets and
// transfers. Recording never changes the emulation. The per-opcode and per-class counters and the
// drawing-area and display-range getters are kept by the GPU core itself (gpu.h).
#pragma once

#include <cstdint>

// One executed GP0 packet: its words and length (1 for a polyline start).
void gp0_ring_record(const uint32_t* words, uint32_t count);

// A CPU-to-VRAM transfer (GP0 A0h) begins; every data word that follows is reported.
void gpu_history_a0_open(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void gpu_history_a0_word(uint32_t word);
// A VRAM-to-CPU transfer (GP0 C0h) begins; every word read through GPUREAD is reported, then the end.
void gpu_history_c0_open(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void gpu_history_c0_word(uint32_t word);
void gpu_history_c0_close();

// A gouraud quad that survived the cull: final x and y of its four vertices and their 24-bit colours.
void gpu_history_shaded_quad(const int x[4], const int y[4], const uint32_t rgb[4]);

// Split-screen trace: a drawing-area corner was stored (GP0 E3h/E4h); the frame ended (vblank); GPU reset.
void split_trace_note_draw_area();
void split_trace_vblank_roll();
void split_trace_reset();
