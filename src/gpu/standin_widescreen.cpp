// Stand-in for the widescreen layer until it lands: widescreen off.
#include "gpu/widescreen.h"

#include <algorithm>

#include "gpu/gpu.h"

// Weak definitions yield to ordinary ones at link time, function by function, so the real layer
// can replace them without clashes.
#define STANDIN __attribute__((weak))

STANDIN int gpu_ws_present_native_43() { return 0; }
STANDIN int gpu_ws_precise_nclip_enabled() { return 0; }
STANDIN void psx_ws_note_gte_project(int) {}
STANDIN void gpu_ws_begin_linked_list() {}
STANDIN void gpu_ws_prepass_linked_list(uint32_t) {}
STANDIN void gpu_ws_end_linked_list() {}

// Variables are weak too, so a real definition also brings its own starting value.
__attribute__((weak)) int ws_mode = WS_OFF;

STANDIN int ws_disp_w() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // The info block starts zeroed, and a width of 0 is answered with 320, so callers do not get a
    // zero width.
    return info.width > 0 ? int(info.width) : 320;
}
STANDIN int psx_ws_prim_is_tagged() { return 0; }
STANDIN int psx_ws_prim_in_backdrop() { return 0; }
STANDIN void ws_nw_sync_target() {}
STANDIN int ws_nw_hud_shift(int, int) { return 0; }
STANDIN int ws_nw_hud_shift_vertices(int*) { return 0; }
STANDIN int ws_nw_offset() { return 0; }
STANDIN void ws_expand_fullscreen_rect(int*, int, int*, int) {}
STANDIN int ws_sprt_fixed_transform(int*, int, int) { return 0; }
// The area array is used as left, top, right, bottom in its first four places. Either pointer may
// be null when only one edge is wanted.
STANDIN void draw_area_host_x_bounds(int* left, int* right) {
    int area[6];
    gpu_get_draw_area(area);
    if (left) *left = area[0];
    if (right) *right = area[2];
}
STANDIN int ws_local_viewport_draw_target(int*) { return 0; }
STANDIN int ws_display_viewport_draw_target(int*) { return 0; }

__attribute__((weak)) int ws_xnum = 1;
__attribute__((weak)) int ws_xden = 1;
__attribute__((weak)) uint32_t ws_anchor_addr = 0;
__attribute__((weak)) int ws_hud_sprt = 0;
__attribute__((weak)) int ws_clear_reveal = 0;

STANDIN int ws_tagged_anchor(int*) { return 0; }
STANDIN void ws_auto_ui_transform_quad(int*, const int*) {}
STANDIN int ws_auto_ui_transform_rect(int*, int, int*, int) { return 0; }
STANDIN void ws_nw_backdrop_stretch_quad(int*, const int*) {}
// Every vertex on a corner of the bounding box, and all four corners taken.
STANDIN int ws_axis_aligned_quad(const int x[4], const int y[4]) {
    const int xmin = std::min({x[0], x[1], x[2], x[3]}), xmax = std::max({x[0], x[1], x[2], x[3]});
    const int ymin = std::min({y[0], y[1], y[2], y[3]}), ymax = std::max({y[0], y[1], y[2], y[3]});
    int corners = 0;
    for (int i = 0; i < 4; ++i) {
        // One vertex off the bounding box corners is enough to refuse the quad.
        if ((x[i] != xmin && x[i] != xmax) || (y[i] != ymin && y[i] != ymax)) return 0;
        // Right adds 1 and bottom adds 2 to the bit number, so the vertices (0,0), (10,0), (0,5)
        // and (10,5) set bits 1, 2, 4 and 8, together 0xF.
        corners |= 1 << ((x[i] == xmax ? 1 : 0) | (y[i] == ymax ? 2 : 0));
    }
    // Two vertices on one corner leave a bit clear and give 0, and so does a quad of zero width or
    // height.
    return corners == 0xF;
}
STANDIN int ws_hud_pivot(int x, int) { return x; }
STANDIN int draw_area_out_bbox(const int x[3], const int y[3]) {
    int area[6];
    gpu_get_draw_area(area);
    int left = area[0], right = area[2];
    // Only the left and right edges can be replaced here; top and bottom stay those of the draw
    // area.
    draw_area_host_x_bounds(&left, &right);
    const int xmin = std::min({x[0], x[1], x[2]}), xmax = std::max({x[0], x[1], x[2]});
    const int ymin = std::min({y[0], y[1], y[2]}), ymax = std::max({y[0], y[1], y[2]});
    // The edges count as inside: with right at 319, a triangle starting at x 319 is kept and one
    // starting at 320 is out.
    return xmax < left || xmin > right || ymax < area[1] || ymin > area[3];
}
STANDIN void ws_movie_cache_invalidate() {}
