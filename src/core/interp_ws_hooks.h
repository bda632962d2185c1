// The widescreen value hooks the interpreter applies to RAM code at configured guest instructions, with
// the signatures of the widescreen layer that defines them.
#pragma once

#include <cstdint>

// Declares tests on a guest address, functions that turn a guest value into a result, and a shared
// flag, all defined elsewhere. A changed parameter list here no longer matches the definition and
// fails at link time, but a changed return type may go unnoticed.
struct CPUState;

int psx_ws_x_margin();
int psx_ws_activation_margin();
int psx_ws_auto_cull_on();
int psx_ws_is_cull_bias_site(uint32_t addr);
int psx_ws_is_cull_slti_site(uint32_t addr);
int psx_ws_is_cull_range_site(uint32_t addr);
int psx_ws_is_cull_slti_lower_site(uint32_t addr);
int psx_ws_is_cull_negsub_site(uint32_t addr);
int psx_ws_is_cull_vxrange_site(uint32_t addr);
int psx_ws_is_cull_depth_site(uint32_t addr);
int psx_ws_is_cull_plane_nx_site(uint32_t addr);
int psx_ws_is_cull_xclip_load_site(uint32_t addr);
int psx_ws_is_signed_x_bound_site(uint32_t addr, uint32_t word);
int psx_ws_is_cull_w_imm(int32_t value);
// Takes the immediate as a signed number, while psx_ws_cull_slti_lower takes a uint32_t word; the
// two types convert silently, so a mix-up still compiles.
int psx_ws_cull_slti(int32_t value, int32_t imm);
int psx_ws_cull_slti_lower(int32_t value, uint32_t word);
int psx_ws_cull_sltiu(int32_t value, int32_t imm);
int psx_ws_cull_vxrange(int32_t value, uint32_t word);
int psx_ws_cull_bltz(int32_t value);
// The caller supplies unwidened before the call, and a second result can come back through out.
int psx_ws_cull_keep_site(uint32_t addr, uint32_t word, int unwidened, int* out);
int32_t psx_ws_depth_bound(int32_t bound);
int32_t psx_ws_plane_nx(int32_t nx);
int32_t psx_ws_player_x_bound(int32_t bound);
int32_t psx_ws_xclip_bound(int32_t bound);
// The pointer carries no length, so count must not exceed the words readable there.
int psx_ws_func_has_screen_cull(const uint32_t* words, int count);
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int i);
// ctx is not const, so the call may change the CPU state.
int psx_ws_aspect_cone_site(CPUState* ctx, uint32_t addr, uint32_t word, int unwidened, int* out);
int psx_ws_angle_site(uint32_t addr, uint32_t word, int32_t* out);
int psx_ws_is_backdrop_site(uint32_t addr);
int psx_ws_backdrop_x(int x);
int psx_ws_backdrop_preload();
int psx_ws_backdrop_value(int value, int is_upper, int extra);
void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int extra, int before, int after, uint32_t count_word,
                               int camera, int count_byte, uint32_t base, uint32_t display_list);
extern int g_ws_bd_from_interp;
