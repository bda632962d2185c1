// Widescreen layer: the widescreen mode and margin, the 4:3 fallback, the geometry hooks the GP0 decoder and
// its primitives call, HUD transforms, native-wide presentation and backdrop, and the netplay local
// viewport. The value hooks for game code (cull sites, aspect cone, angles) are in widescreen_cull.h, the
// background-layer streaming hooks in widescreen_bg2d.h.
#pragma once

#include <cstdint>
#include <string>

#include "core/device_ports.h"

struct CPUState;

enum WsMode : int { WS_OFF = 0, WS_SQUASH = 1, WS_NATIVE_WIDE = 2 };

// Current widescreen mode (a WsMode value).
extern int ws_mode;

// Backdrop stretch of wide-target draws (the renderers read it, the debug server writes it): the switch
// (initially 1) and the percentage (initially 0 = automatic).
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;

// ---- Configuration (start-up function, with the game configuration's values) ----
// Target aspect num:den (<= 0 gives 4:3), sprite anchor address, HUD-sprite squash flag and mode.
void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode);
void gpu_ws_set_full_2d(int flag);
void gpu_ws_set_gte_game_mode(int flag);
void gpu_ws_set_precise_nclip(int flag);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count);
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
void gpu_ws_set_clear_reveal(int flag);
// Fixed x margin in pixels; negative computes it.
void gpu_ws_set_margin_override(int pixels);

// ---- Mode, margin and the 4:3 fallback ----
// The x margin (psx_ws_x_margin) is in core/device_ports.h.
// True when the current frame is shown at 4:3 (menu, 2D screen or movie).
int gpu_ws_present_native_43();
// Native-wide mode outside the 4:3 fallback.
int ws_native_wide_active();
// True when normal clipping should use the precise screen positions.
int gpu_ws_precise_nclip_enabled();
// Width of the picture in display pixels (the local half under the netplay local viewport).
int ws_disp_w();
// One perspective-projection command projected this many vertices.
void psx_ws_note_gte_project(int vertex_count);
// The decoder's background-phase step as a function: the first gouraud polygon of a frame ends the phase
// (frame: the packet's frame number).
void ws_bg_phase_note(uint32_t opcode, int32_t frame);

// Front end's native-wide switch: stores the flag and re-selects the mode while widescreen is engaged.
void psx_ws_set_native_wide(int flag);
int psx_ws_get_native_wide();
// The front end's widescreen settings behind the mode selection.
void psx_ws_set_display_aspect(int num, int den);
void psx_ws_set_engaged(int engaged);
void psx_ws_set_local_viewport_option(int on);
void psx_ws_set_sprite_settings(uint32_t anchor_addr, int hud_sprt);
// Selects the mode from the settings and applies it when mode or aspect changed since the last call.
void refresh_widescreen_projection();

struct WsDebugInfo {
    int32_t squash_active;
    int32_t squash_now;
    int32_t gate_match;
    int32_t present_native_43;
    int32_t x_margin;
    int32_t activation_margin;
    int32_t xnum;
    int32_t xden;
    int32_t mode;
    int32_t nw_extra;
    uint64_t frame;
    int32_t last_tag_stamp;
    int32_t last_3d_stamp;
    int32_t gte_prev_verts;
    int32_t sust_world3d_stamp;
    int32_t ovh_prev;
    int32_t sust_ovh_stamp;
    int32_t auto_ui_squash;
    int32_t auto_ui_dense;
    int64_t ui_prepass_rank;  // -1 when none
    uint64_t ui_candidate_count;
    uint64_t ui_transform_count;
    uint64_t cone_calls;
    uint64_t cone_43_identity;
    uint64_t cone_vanilla_keep;
    uint64_t cone_visible_keep;
    uint64_t cone_guard_keep;
    uint64_t cone_hysteresis_keep;
    uint64_t cone_outside_reject;
    uint64_t cone_queue_reject;
    uint64_t cone_queue_highwater01;  // queue 0 in the low half, queue 1 in the high half
    uint32_t cone_queue_highwater2;
    uint64_t angle_calls;
    uint64_t angle_43_identity;
    int32_t angle_max_vanilla;
    int32_t angle_max_widened;
};
void gpu_ws_get_debug(WsDebugInfo* out);

// ---- Squash and HUD configuration read by the drawing primitives ----
// Squash factor: a 2D x distance d is drawn as d * ws_xnum / ws_xden (1:1 unless squashing).
extern int ws_xnum, ws_xden;
// Guest address of the sprite anchor word (0 = sprite tagging off) and the HUD-sprite squash switch.
extern uint32_t ws_anchor_addr;
extern int ws_hud_sprt;
// Clear every wide target's margins when GP1 03h switches the display off in native-wide mode.
extern int ws_clear_reveal;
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
#ifdef TESSALY_SMALL_DIAG_RINGS
constexpr uint32_t kWsCensusRecords = 4096;
#else
constexpr uint32_t kWsCensusRecords = 2097152;
#endif
extern int ws_census_on;
extern uint64_t ws_census_seq;
extern WsCensusRecord* ws_census;

// ---- HUD transforms and UI groups ----
// Sprite tag hook of the game's sprite functions: a0 is the packet address.
void psx_ws_sprite_tag(CPUState* ctx);
// Whether the current GP0 packet is tagged as a HUD primitive.
int psx_ws_prim_is_tagged();
int ws_tagged_anchor(int* out_anchor);
int ws_hud_pivot(int x, int width);
// Fixed-size sprite transform (x in/out); the new width, or 0 for unchanged.
int ws_sprt_fixed_transform(int* x, int y, int size);
int ws_auto_ui_transform_rect(int* x, int y, int* width, int height);
void ws_auto_ui_transform_quad(int* x4, const int* y4);
int ws_axis_aligned_quad(const int* x4, const int* y4);
// Around each GPU linked-list DMA transfer, in this order: begin, prepass (the list head), the node walk,
// end. Begin and end reset the ordering-table rank.
void gpu_ws_begin_linked_list();
void gpu_ws_prepass_linked_list(uint32_t head);
void gpu_ws_end_linked_list();
void gpu_ws_set_auto_ui_squash(int flag);

struct WsUiCandidate {
    uint32_t group_key;
    int32_t left_x;  // relative to the local-viewport base x
    int32_t width;
    int32_t anchor_x;  // absolute, filled after grouping
    uint32_t packet;
    uint16_t rank;
};
// Anchors every item (relative to the picture's left edge) for a picture W pixels wide.
void ws_ui_group_assign(WsUiCandidate* items, int count, int width, int dense);
int ws_ui_anchor_for_bounds(int x, int width, int screen_width);

// ---- Native-wide presentation and backdrop ----
void gpu_ws_set_nw_backdrop(int flag);
void gpu_ws_set_nw_flat_backdrop(int flag);
void gpu_ws_set_nw_phase_backdrop(int flag);
void gpu_ws_set_nw_hud_corners(int flag);
void gpu_ws_set_nw_textured_edges(int flag, int percent);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void psx_ws_set_backdrop_sites(const uint32_t* list, int count);
int gpu_ws_set_nw_hud_tag_rects(int flag);
int gpu_ws_nw_flat_backdrop_enabled();
extern int g_ws_tex_edge_pct;

// Pixels by which the display area sits right of the wide target's left edge.
int ws_nw_offset();
int ws_nw_extra();
int ws_nw_present_width();
int ws_display_viewport_draw_target(int* out_x);
// Re-selects the renderer's wide target after the drawing area or the mode changed.
void ws_nw_sync_target();
// The drawing area's x bounds in host x (widened in native-wide mode).
void draw_area_host_x_bounds(int* left, int* right);
// True when the triangle lies wholly outside the (widened) drawing area.
int draw_area_out_bbox(const int* x3, const int* y3);
// Native-wide HUD shift of a primitive spanning [x, x + width); the result is added to its x.
int ws_nw_hud_shift(int x, int width);
// Shifts three vertex x in place and returns the shift.
int ws_nw_hud_shift_vertices(int* x3);
// Widens a full-screen rectangle (x and width in/out).
void ws_expand_fullscreen_rect(int* x, int y, int* width, int height);
void ws_nw_backdrop_stretch_quad(int* x4, const int* y4);
// Whether the current primitive belongs to the backdrop: 0 no, 1 yes, 2 textured edge.
int psx_ws_prim_in_backdrop();
void psx_ws_dbg_gate_frame_snapshot();

// The backdrop sites the interpreter runs (and its mark g_ws_bd_from_interp) are in core/device_ports.h.
int psx_ws_backdrop_ring_json(char* buf, int size);

// Backdrop debug selector (debug server).
extern int g_dbg_mode;
extern uint32_t g_dbg_lo, g_dbg_hi;
extern uint16_t g_dbg_clut;
extern uint32_t g_dbg_match_n, g_dbg_match_tagged;
extern uint32_t g_bdg_src_lo, g_bdg_src_hi;
extern int g_ws_bd_margin;

// Primitive census.
int gpu_ws_census_set(int flag);
uint64_t gpu_ws_census_seq();
// The records of frames [first, last] as CSV text in *out, and their number; 0 and no text when the census
// never ran.
int gpu_ws_census_csv(uint32_t first, uint32_t last, std::string* out);

// ---- Netplay local viewport ----
void gpu_ws_set_netplay_local_viewport(int flag, int slot);
int ws_local_viewport_layout(int* base_x, int* half_w, int* target_w, int* margin);
int gpu_ws_netplay_local_viewport_width();
int gpu_ws_netplay_local_viewport_base_x();
// Whether a local-viewport draw target is active (its x through out).
int ws_local_viewport_draw_target(int* out_x);
int gpu_last_frame_vertical_split_screen();
void gpu_vertical_split_debug(int* split, int* left_age, int* right_age);
