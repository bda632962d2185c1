// State of the widescreen layer shared by its source files (widescreen*.cpp only).
#pragma once

#include <cstdint>

#include "core/device_ports.h"
#include "gpu/widescreen.h"

namespace ws {

// Frame stamps start this far in the past, so that no evidence is recent at start.
constexpr uint32_t kNoStamp = uint32_t(-1000);
constexpr int kGameplayValueCapacity = 16;
constexpr int kGuardPixelsMax = 256;
constexpr uint32_t kSiteAddrMask = 0x1FFFFFFFu;

struct WsConfig {
    int32_t cfg_num = 4, cfg_den = 3;
    int32_t margin_override = -1;
    int32_t cull_guard_pixels = 0;
    int32_t activation_guard_pixels = 0;
    int32_t full_2d = 0;
    int32_t gte_game_mode_cfg = 0;
    int32_t precise_nclip_cfg = 0;
    uint32_t gameplay_state_addr = 0;
    uint32_t gameplay_state_values[kGameplayValueCapacity] = {};
    int32_t gameplay_state_value_count = 0;
};

// Gameplay evidence of the layer itself (frame numbers); the decoder keeps the drawing evidence.
struct WsEvidence {
    uint32_t last_gte_stamp = kNoStamp;
    uint32_t last_world3d_stamp = kNoStamp, sust_world3d_stamp = kNoStamp;
    uint32_t gte_frame = kNoStamp;
    int32_t gte_count = 0, gte_prev_verts = 0;
    uint32_t last_tag_stamp = kNoStamp;
    int64_t fmv_frame_cache = -1;
    int32_t fmv_cached = 0;
};

extern WsConfig s_cfg;
extern WsEvidence s_ev;

// The parts of g_ws_interp_sites: the cull, cone and angle tables with the automatic hooks, and the backdrop
// sites; each table's setter notes whether its part holds anything.
constexpr int kInterpCullSites = 1, kInterpBackdropSites = 2;
inline void note_interp_sites(int part, bool any) {
    g_ws_interp_sites = any ? (g_ws_interp_sites | part) : (g_ws_interp_sites & ~part);
    psx_interp_hooks_changed();
}

inline bool squash_active() { return ws_xnum != ws_xden; }
inline bool wider_than_43() { return 3 * s_cfg.cfg_num > 4 * s_cfg.cfg_den; }
// Frames since a stamp, compared as unsigned 32-bit differences.
uint32_t frame_now();
inline uint32_t frames_since(uint32_t stamp) { return frame_now() - stamp; }

// Background phase of the current frame, reset when the frame changed.
void bg_phase_roll();

// Squeezes x about pivot a by xnum/xden, the rounding term taking the sign of x - a.
int squeeze_about(int x, int a);
int squeeze_width(int w);

// Local viewport (netplay split screen) geometry when in force.
struct LocalViewport {
    int base_x, half_w, target_w, margin;
};
bool local_viewport(LocalViewport* out);
// L and W of the picture: the local viewport's base and half width, else 0 and the display width.
void picture_span(int* left, int* width);
// The netplay local-viewport option is on (whether or not the viewport is in force).
bool local_viewport_option();

// HUD state read by the native-wide and census code.
bool packet_tagged();
void hud_reset_prepass_state();
// The prepass rank, dense flag and counters for the debug record.
void hud_debug(WsDebugInfo* out);
void cull_debug(WsDebugInfo* out);

// Native-wide state read by the debug record.
uint32_t current_source_addr();
uint32_t current_word(int index);


}  // namespace ws
