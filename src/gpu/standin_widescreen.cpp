// Stand-in for the widescreen layer until it lands: widescreen off.
#include "gpu/widescreen.h"

#include "gpu/gpu.h"

#define STANDIN __attribute__((weak))

STANDIN int gpu_ws_present_native_43() { return 0; }
STANDIN int gpu_ws_precise_nclip_enabled() { return 0; }
STANDIN void psx_ws_note_gte_project(int) {}
STANDIN void gpu_ws_begin_linked_list() {}
STANDIN void gpu_ws_prepass_linked_list(uint32_t) {}
STANDIN void gpu_ws_end_linked_list() {}

__attribute__((weak)) int ws_mode = WS_OFF;

STANDIN int ws_disp_w() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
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
STANDIN void draw_area_host_x_bounds(int* left, int* right) {
    int area[6];
    gpu_get_draw_area(area);
    if (left) *left = area[0];
    if (right) *right = area[2];
}
STANDIN int ws_local_viewport_draw_target(int*) { return 0; }
STANDIN int ws_display_viewport_draw_target(int*) { return 0; }
