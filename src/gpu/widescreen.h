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
enum WsMode : int { WS_OFF = 0, WS_SQUASH = 1, WS_NATIVE_WIDE = 2 };

extern int ws_mode;

// Width of the 4:3 display as the game draws it.
int ws_disp_w();
// Whether the current GP0 packet is tagged as a HUD primitive.
int psx_ws_prim_is_tagged();
// Whether the software renderer's current primitive is a backdrop primitive (0, 1 or 2).
int psx_ws_prim_in_backdrop();
// Re-selects the renderer's wide target after the drawing area changed.
void ws_nw_sync_target();
// Native-wide HUD shift of a primitive spanning [x, x + w); the result is added to its x.
int ws_nw_hud_shift(int x, int w);
// Shifts three vertex x in place and returns the shift.
int ws_nw_hud_shift_vertices(int* x3);
// Pixels by which the display area sits right of the wide target's left edge.
int ws_nw_offset();
// Widens a full-screen rectangle (x and width in/out).
void ws_expand_fullscreen_rect(int* x, int y, int* w, int h);
// Fixed-size sprite transform (x in/out); the new width, or 0 for unchanged.
int ws_sprt_fixed_transform(int* x, int y, int size);
// The drawing area's x bounds in host x (widened in native-wide mode).
void draw_area_host_x_bounds(int* left, int* right);
// Whether a local-viewport or display-viewport draw target is active (its x through out).
int ws_local_viewport_draw_target(int* out_x);
int ws_display_viewport_draw_target(int* out_x);
