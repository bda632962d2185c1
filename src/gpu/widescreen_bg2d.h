// Background-layer streaming hooks for a 2D game that streams tile columns into per-layer rings: in
// native-wide mode the streamer must start further left, stop further right and keep more columns filled.
// The hooks come in two families with the same arithmetic (bg2d and kzt6); outside native-wide widening
// every hook returns the game's own value.
#pragma once

#include <cstdint>

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap);
int gpu_ws_bg2d_set_parent_links(int flag);

int psx_ws_bg2d_startx(int x);
int psx_ws_bg2d_stream_left(int x);
int psx_ws_bg2d_stream_right(int x);
int psx_ws_bg2d_startcol(int col, int mask);
int psx_ws_bg2d_cols(int n);
int psx_ws_bg2d_undercap(int count, int cap);

int psx_ws_kzt6_bg_startx(int x);
int psx_ws_kzt6_bg_stream_left(int x);
int psx_ws_kzt6_bg_stream_right(int x);
int psx_ws_kzt6_bg_startcol(int col);
int psx_ws_kzt6_bg_cols(int n);
int psx_ws_kzt6_bg_undercap(int count);
uint32_t psx_ws_kzt6_bg_bufbase(uint32_t addr);

// Refills every layer's ring, extra columns included, from the block map and tile data.
void psx_ws_kzt6_bg_refill_all();
void psx_ws_kzt6_bg_stage_init();
int gpu_ws_kzt6_set_freshfix(int flag);
int gpu_ws_kzt6_freshfix_get();
int gpu_ws_kzt6_refill_cols();
uint32_t gpu_ws_kzt6_void_generation();
// Compares the rings with their sources over the game's own columns; returns the cells compared.
int gpu_ws_kzt6_validate(int* out_mismatches);
