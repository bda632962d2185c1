// Stand-in for the widescreen value hooks of RAM code until the widescreen layer lands: no site is
// configured and every hook leaves the game's own result.
#include "core/interp_ws_hooks.h"

// Supplies neutral weak answers that a strong definition of the same symbol replaces at link time:
// margins are zero, site tests say no, and bounds come back as passed in. The comparison hooks
// still have to compute a real result, because their return value stands for the game's own
// compare. No function here reads or changes shared state, so calls may come in any order.
#define STANDIN __attribute__((weak))

STANDIN int g_ws_bd_from_interp = 0;
STANDIN int psx_ws_x_margin() { return 0; }
STANDIN int psx_ws_activation_margin() { return 0; }
STANDIN int psx_ws_auto_cull_on() { return 0; }
STANDIN int psx_ws_is_cull_bias_site(uint32_t) { return 0; }
STANDIN int psx_ws_is_cull_slti_site(uint32_t) { return 0; }
STANDIN int psx_ws_is_cull_range_site(uint32_t) { return 0; }
STANDIN int psx_ws_is_cull_slti_lower_site(uint32_t) { return 0; }
STANDIN int psx_ws_is_cull_negsub_site(uint32_t) { return 0; }
STANDIN int psx_ws_is_cull_vxrange_site(uint32_t) { return 0; }
STANDIN int psx_ws_is_cull_depth_site(uint32_t) { return 0; }
STANDIN int psx_ws_is_cull_plane_nx_site(uint32_t) { return 0; }
STANDIN int psx_ws_is_cull_xclip_load_site(uint32_t) { return 0; }
STANDIN int psx_ws_is_signed_x_bound_site(uint32_t, uint32_t) { return 0; }
STANDIN int psx_ws_is_cull_w_imm(int32_t) { return 0; }
STANDIN int psx_ws_cull_slti(int32_t value, int32_t imm) { return value < imm; }
// The immediate is the low half of the instruction word, sign-extended: 0xFFFF compares as -1, so
// value -2 gives 1 and value 0 gives 0.
STANDIN int psx_ws_cull_slti_lower(int32_t value, uint32_t word) { return value < static_cast<int16_t>(word & 0xFFFF); }
// Both sides are compared as unsigned, so a negative value fails a small bound: -1 becomes
// 0xFFFFFFFF and is not below 320.
STANDIN int psx_ws_cull_sltiu(int32_t value, int32_t imm) { return static_cast<uint32_t>(value) < static_cast<uint32_t>(imm); }
STANDIN int psx_ws_cull_vxrange(int32_t value, uint32_t word) {
    // The value is cut to 16 bits without sign while the immediate keeps its sign: -1 becomes
    // 65535, which is not below 320, and a negative immediate never gives 1.
    return static_cast<int32_t>(value & 0xFFFF) < static_cast<int16_t>(word & 0xFFFF);
}
STANDIN int psx_ws_cull_bltz(int32_t value) { return value < 0; }
STANDIN int psx_ws_cull_keep_site(uint32_t, uint32_t, int, int*) { return 0; }
STANDIN int32_t psx_ws_depth_bound(int32_t bound) { return bound; }
STANDIN int32_t psx_ws_plane_nx(int32_t nx) { return nx; }
STANDIN int32_t psx_ws_player_x_bound(int32_t bound) { return bound; }
STANDIN int32_t psx_ws_xclip_bound(int32_t bound) { return bound; }
STANDIN int psx_ws_func_has_screen_cull(const uint32_t*, int) { return 0; }
STANDIN int psx_ws_cull_bltz_at(const uint32_t*, int, int) { return 0; }
STANDIN int psx_ws_aspect_cone_site(CPUState*, uint32_t, uint32_t, int, int*) { return 0; }
// The output pointer is not written, so after a 0 the caller's variable still holds what it held
// before.
STANDIN int psx_ws_angle_site(uint32_t, uint32_t, int32_t*) { return 0; }
STANDIN int psx_ws_is_backdrop_site(uint32_t) { return 0; }
STANDIN int psx_ws_backdrop_x(int x) { return x; }
STANDIN int psx_ws_backdrop_preload() { return 0; }
STANDIN int psx_ws_backdrop_value(int value, int, int) { return value; }
STANDIN void psx_ws_backdrop_ring_note(uint32_t, int, int, int, int, uint32_t, int, int, uint32_t, uint32_t) {}
