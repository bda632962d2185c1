// Widescreen layer: the queries the GTE's projection and normal clipping make.
#pragma once

#include <cstdint>

// True when the current frame is shown at 4:3.
int gpu_ws_present_native_43();
// True when normal clipping should use the precise screen positions.
int gpu_ws_precise_nclip_enabled();
// One perspective-projection command projected this many vertices.
void psx_ws_note_gte_project(int vertex_count);

// Around each GPU linked-list DMA transfer, in this order: begin, prepass (the list head), the node walk,
// end. Begin and end reset the ordering-table rank.
void gpu_ws_begin_linked_list();
void gpu_ws_prepass_linked_list(uint32_t head);
void gpu_ws_end_linked_list();
