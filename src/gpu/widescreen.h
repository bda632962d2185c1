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

// ---- Squash and HUD configuration read by the drawing primitives ----
// Squash factor: a 2D x distance d is drawn as d * ws_xnum / ws_xden (1:1 unless squashing).
extern int ws_xnum, ws_xden;
// Guest address of the sprite anchor word (0 = sprite tagging off) and the HUD-sprite squash switch.
extern uint32_t ws_anchor_addr;
extern int ws_hud_sprt;
// Clear every wide target's margins when GP1 03h switches the display off in native-wide mode.
extern int ws_clear_reveal;

// Anchor x of the current tagged packet; 0 when there is none.
int ws_tagged_anchor(int* anchor);
// Squeezes a textured axis-aligned quad's four x in place.
void ws_auto_ui_transform_quad(int x[4], const int y[4]);
// May give a rectangle a new x and width; 1 when it did.
int ws_auto_ui_transform_rect(int* x, int y, int* w, int h);
// Stretches a backdrop quad's four x in place (native-wide).
void ws_nw_backdrop_stretch_quad(int x[4], const int y[4]);
int ws_axis_aligned_quad(const int x[4], const int y[4]);
// Pivot x about which a HUD sprite of [x, x + w) is squashed.
int ws_hud_pivot(int x, int w);
// Whether a triangle's bounding box lies wholly outside the (widened) drawing area.
int draw_area_out_bbox(const int x[3], const int y[3]);
// Forgets the per-frame movie test (GPU resets).
void ws_movie_cache_invalidate();

// ---- Evidence kept by the GP0 decoder for the 4:3 fallback and diagnostics ----
// Frame numbers; every stamp starts at -1000 so that no evidence is recent at start.
constexpr int32_t kWsNoEvidence = -1000;
extern int32_t ws_last_3d_stamp;   // last frame that drew a gouraud-shaded polygon
extern int32_t ws_last_ovh_stamp;  // last frame with more than 3 untagged polygons overhanging a screen edge
extern int32_t ws_sust_ovh_stamp;  // last overhang frame that directly followed another
extern int32_t ws_ovh_frame, ws_ovh_count, ws_ovh_prev;
// Per-frame background phase: set by the first gouraud polygon of a frame.
extern int32_t s_bg_phase_frame;
extern int s_bg_phase_over;
// The background-phase step of the decoder as a function.
void ws_bg_phase_note(uint32_t opcode);

// Primitive census: one record per drawing packet while ws_census_on (ring allocated on first use).
struct WsCensusRecord {
    uint32_t frame;
    uint32_t source_addr;
    uint16_t camera_x, camera_y;
    int16_t x, y, min_x, max_x;
    uint16_t draw_area_left;
    uint8_t opcode;
    uint8_t tagged;
};
constexpr uint32_t kWsCensusRecords = 2097152;
extern int ws_census_on;
extern uint64_t ws_census_seq;
extern WsCensusRecord* ws_census;
