// Widescreen value hooks for game code: configured screen-edge cull sites, automatic detection of screen
// culls, the aspect cone and field-of-view angle widening. The dirty-RAM interpreter and compiled overlay
// code call them at the configured guest instructions; every hook returns the game's own result while the
// widescreen x margin is 0.
#pragma once

#include <cstdint>

#include "core/device_ports.h"

struct CPUState;

// ---- Site tables (start-up function; negative counts count as 0, longer lists are cut) ----
constexpr int kWsCullSiteCapacity = 64;
constexpr int kWsCullImmCapacity = 8;
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int bias_n, const uint32_t* slti, int slti_n,
                                    const uint32_t* range, int range_n);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* list, int count);
void gpu_ws_set_negsub_cull_sites(const uint32_t* list, int count);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* list, int count);
void gpu_ws_set_depth_cull_sites(const uint32_t* list, int count);
void gpu_ws_set_plane_nx_sites(const uint32_t* list, int count);
void gpu_ws_set_xclip_load_sites(const uint32_t* list, int count);
void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const int* results, int count);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int count);
void gpu_ws_set_cull_imms(const uint32_t* widths, int width_n, const uint32_t* heights, int height_n);
void gpu_ws_set_auto_hooks(int auto_screen_x, int auto_backdrop);

// ---- Lookups, value hooks and automatic detection ----
// The sites' lookups and value hooks the interpreter runs, and the detection of screen culls, are in
// core/device_ports.h.
int psx_ws_auto_backdrop_on();
int psx_ws_cull_keep_result(int unwidened, int forced);

// ---- Aspect cone ----
// The site hook the interpreter runs is in core/device_ports.h (as the angle widening's).
constexpr int kWsAspectConeQueues = 3;
void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* expected, const int32_t* cos_thresholds,
                            const uint8_t* object_regs, const uint8_t* p0_regs, const uint8_t* p1_regs,
                            const uint8_t* p2_regs, const uint8_t* queue_guards, int count, uint32_t forward_addr,
                            int object_type_offset, int hysteresis_pixels, int queue_reserve,
                            const uint32_t* queue_count_addrs, const int32_t* queue_capacities,
                            const uint32_t* queue_type_masks);
int psx_ws_aspect_cone_result(uint32_t addr, int unwidened, uint32_t object, int32_t p0, int32_t p1, int32_t p2);
int psx_ws_aspect_cone_contains(int32_t p0, int32_t p1, int32_t p2, int32_t f0, int32_t f1, int32_t f2,
                                int32_t cos_threshold, int32_t margin);

struct WsAspectConeSiteDebug {
    uint32_t addr;  // bit 31 set
    uint64_t calls, identity_43, vanilla_keep, visible_keep, guard_keep, hysteresis_keep, outside_reject,
        queue_reject;
};
int gpu_ws_get_aspect_cone_site_debug(uint32_t addr, WsAspectConeSiteDebug* out);

// ---- Angle widening ----
void gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int count);
int32_t psx_ws_angle_widen(int32_t angle);
int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin);
