// Widescreen mode and margin: the configuration the start-up function sets, the x margin, the per-frame
// 4:3 fallback with its gameplay evidence, and the decoder's per-packet evidence.
#include <algorithm>
#include <iterator>
#include <cstring>
#include <numeric>

#include "core/env_switch.h"
#include "core/memory.h"
#include "core/host_hooks.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen_cull.h"
#include "gpu/widescreen_internal.h"

int ws_mode = WS_OFF;
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
int ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int ws_hud_sprt = 0;
int ws_clear_reveal = 0;

namespace ws {

WsConfig s_cfg;
WsEvidence s_ev;

namespace {
constexpr uint32_t kGteEvidenceFrames = 45;
constexpr uint32_t kTagLiveFrames = 2;
constexpr uint32_t kSustainedOverhangFrames = 6;
constexpr int32_t kGteEvidenceVerts = 3;
constexpr int32_t kWorld3dVerts = 48;
constexpr uint32_t kMovieFrames = 30;
constexpr int kSquashHalfWidth = 160;

int s_force_2d = -1;

bool force_2d() { return psx_env_off_unless_1("PSX_WS_FORCE_2D", s_force_2d); }

// The gate needs both an address and at least one value; otherwise the fallback relies on drawing
// evidence alone.
bool gate_configured() { return s_cfg.gameplay_state_addr != 0 && s_cfg.gameplay_state_value_count != 0; }

bool gate_word_accepted() {
    const uint32_t word = psx_read_word_raw(s_cfg.gameplay_state_addr);
    for (int i = 0; i < s_cfg.gameplay_state_value_count; ++i)
        if (s_cfg.gameplay_state_values[i] == word) return true;
    return false;
}

bool sustained_overhang_recent() { return frames_since(uint32_t(ws_sust_ovh_stamp)) <= kSustainedOverhangFrames; }

// A 24-bit display or a recent MDEC colour decode: a movie plays. Evaluated once per frame.
bool movie_playing() {
    const int64_t frame = int64_t(frame_now());
    // The cache key is a 64-bit signed value, so -1 can never equal a widened 32-bit frame number
    // and forces a fresh test.
    if (s_ev.fmv_frame_cache != frame) {
        s_ev.fmv_frame_cache = frame;
        GpuDisplayInfo info{};
        gpu_get_display_info(&info);
        s_ev.fmv_cached = (info.depth24 || mdec_recently_active(kMovieFrames)) ? 1 : 0;
    }
    return s_ev.fmv_cached != 0;
}

// Used for the debug output only. It leaves out the overhang and movie tests of
// gpu_ws_present_native_43, so it can be true on a frame shown at 4:3.
bool gate_match() {
    if (gate_configured()) return gate_word_accepted();
    if (s_cfg.full_2d || force_2d()) return true;
    if (s_cfg.gte_game_mode_cfg && frames_since(s_ev.last_gte_stamp) <= kGteEvidenceFrames) return true;
    return frames_since(s_ev.last_tag_stamp) <= kTagLiveFrames;
}

int clamp_guard(int pixels) { return std::clamp(pixels, 0, kGuardPixelsMax); }

}  // namespace

uint32_t frame_now() { return psx_frame_number(); }

// Clears the phase flag on the first call in a new frame; later calls in that frame keep whatever
// was set since.
void bg_phase_roll() {
    const int32_t frame = int32_t(frame_now());
    if (s_bg_phase_frame != frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }
}

// Scales the distance from a and rounds halves away from it. Division truncates toward zero, so
// the rounding term takes the sign of the distance; this keeps both sides symmetrical. At 3/4
// about 160, x = 2 gives 160 - 119 = 41 and x = 318 gives 160 + 119 = 279.
int squeeze_about(int x, int a) {
    const int64_t d = int64_t(x - a) * ws_xnum;
    const int64_t half = ws_xden / 2;
    return a + int((d + (x - a < 0 ? -half : half)) / ws_xden);
}

int squeeze_width(int w) {
    const int64_t v = (int64_t(w) * ws_xnum + ws_xden / 2) / ws_xden;
    // A narrow width can round to 0 (1 at 3/8 does), so the result is held at 1 and the primitive
    // keeps a column.
    return int(std::max<int64_t>(v, 1));
}

uint32_t current_source_addr() { return gpu::s_gpu.gp0_cmd_source_addr; }
// The mask wraps the index inside the command buffer, which works only while kGp0CmdWords is a
// power of two.
uint32_t current_word(int index) { return gpu::s_gpu.gp0_cmd_buf[index & (gpu::kGp0CmdWords - 1)]; }

}  // namespace ws

using namespace ws;

// ---- Configuration ----

void gpu_ws_configure(int num, int den, uint32_t anchor_addr, int hud_sprt, int mode) {
    ws_mode = mode;
    s_cfg.cfg_num = num > 0 ? num : 4;
    s_cfg.cfg_den = den > 0 ? den : 3;
    if (mode == WS_SQUASH) {
        // The factor is 4:3 divided by the target aspect, in lowest terms. For 16:9, a = 36 and b
        // = 48 have the divisor 12, giving 3/4.
        const int64_t a = 4 * int64_t(s_cfg.cfg_den), b = 3 * int64_t(s_cfg.cfg_num);
        const int64_t g = std::gcd(a, b);
        ws_xnum = int32_t(a / g);
        ws_xden = int32_t(b / g);
    } else {
        // A 1:1 factor makes squeeze_about return x unchanged, so a factor from an earlier squash
        // mode cannot linger.
        ws_xnum = ws_xden = 1;
    }
    ws_anchor_addr = anchor_addr;
    ws_hud_sprt = hud_sprt;
    // Comes last because the target selection depends on the mode stored above.
    ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int flag) { s_cfg.full_2d = flag != 0; }
void gpu_ws_set_gte_game_mode(int flag) { s_cfg.gte_game_mode_cfg = flag != 0; }
void gpu_ws_set_precise_nclip(int flag) { s_cfg.precise_nclip_cfg = flag != 0; }

void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count) {
    s_cfg.gameplay_state_addr = addr;
    // The count is limited before the copy, so a long list is cut to the array's capacity; a null
    // list counts as empty and thereby switches the gate off.
    count = std::clamp(count, 0, kGameplayValueCapacity);
    if (!values) count = 0;
    s_cfg.gameplay_state_value_count = count;
    std::fill(std::begin(s_cfg.gameplay_state_values), std::end(s_cfg.gameplay_state_values), 0u);
    if (count > 0) std::memcpy(s_cfg.gameplay_state_values, values, sizeof(uint32_t) * size_t(count));
}

void gpu_ws_set_cull_guard_pixels(int pixels) { s_cfg.cull_guard_pixels = clamp_guard(pixels); }
void gpu_ws_set_activation_guard_pixels(int pixels) { s_cfg.activation_guard_pixels = clamp_guard(pixels); }
void gpu_ws_set_clear_reveal(int flag) { ws_clear_reveal = flag != 0; }
void gpu_ws_set_margin_override(int pixels) { s_cfg.margin_override = pixels; }

// ---- Queries ----

int psx_ws_x_margin() {
    // An override of 0 or more wins over everything, even with widescreen off, and gets no guard
    // pixels added.
    if (s_cfg.margin_override >= 0) return s_cfg.margin_override;
    if (ws_mode == WS_NATIVE_WIDE && wider_than_43()) {
        LocalViewport lv;
        if (local_viewport(&lv)) return lv.margin + s_cfg.cull_guard_pixels;
        const int64_t den = s_cfg.cfg_den, num = s_cfg.cfg_num;
        const int64_t w = ws_disp_w();
        // Without a local viewport, the margin is half the width gained over 4:3, rounded to
        // nearest. At 16:9 and 320 pixels: (36 + 12 * 320) / 72 = 53, before the guard pixels.
        return int((4 * den + (3 * num - 4 * den) * w) / (8 * den)) + s_cfg.cull_guard_pixels;
    }
    if (!squash_active() || gpu_ws_present_native_43()) return 0;
    const int64_t xn = ws_xnum, xd = ws_xden;
    // This is the extra source width on each side that the squash brings into view, rounded. At
    // 3/4: (1 * 160 + 1) / 3 = 53.
    return int(((xd - xn) * kSquashHalfWidth + xn / 2) / xn) + s_cfg.cull_guard_pixels;
}

// Each test can only force 4:3; a frame stays wide by passing all that apply. A configured gate
// word must match first. Without a gate, either recent GTE work or a live sprite tag is needed.
// Outside GTE game mode sustained overhang is required too, unless 2D widening is forced.
int gpu_ws_present_native_43() {
    if (ws_mode == WS_OFF) return 0;
    const bool forced = s_cfg.full_2d || force_2d();
    if (gate_configured()) {
        if (!gate_word_accepted()) return 1;
        if (!forced && !s_cfg.gte_game_mode_cfg && !sustained_overhang_recent()) return 1;
    } else if (!forced) {
        const bool gte_recent = s_cfg.gte_game_mode_cfg && frames_since(s_ev.last_gte_stamp) <= kGteEvidenceFrames;
        if (!gte_recent) {
            if (frames_since(s_ev.last_tag_stamp) > kTagLiveFrames) return 1;
            if (!s_cfg.gte_game_mode_cfg && !sustained_overhang_recent()) return 1;
        }
    }
    // The movie test applies even when widening is forced or the gate word matches.
    return movie_playing() ? 1 : 0;
}

int ws_native_wide_active() { return ws_mode == WS_NATIVE_WIDE && !gpu_ws_present_native_43(); }

int gpu_ws_precise_nclip_enabled() {
    return s_cfg.precise_nclip_cfg && squash_active() && !gpu_ws_present_native_43();
}

int ws_disp_w() {
    LocalViewport lv;
    if (local_viewport(&lv)) return lv.half_w;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return int(info.width);
}

void psx_ws_note_gte_project(int vertex_count) {
    const uint32_t frame = frame_now();
    if (frame == s_ev.gte_frame) {
        s_ev.gte_count += vertex_count;
    } else {
        // The previous total is kept only if it belongs to the frame directly before; after a gap
        // it becomes 0.
        s_ev.gte_prev_verts = s_ev.gte_frame == frame - 1 ? s_ev.gte_count : 0;
        s_ev.gte_frame = frame;
        s_ev.gte_count = vertex_count;
    }
    if (s_cfg.gte_game_mode_cfg) {
        // Vertices add up over the frame, so three one-vertex commands suffice. Below that, the
        // return also skips the world-3D stamps.
        if (s_ev.gte_count < kGteEvidenceVerts) return;
        s_ev.last_gte_stamp = frame;
    }
    if (s_ev.gte_count >= kWorld3dVerts && s_ev.last_world3d_stamp != frame) {
        // The sustained stamp needs two adjacent frames: reaching 48 vertices in frames 100 and
        // 101 stamps 101. The comparison must precede the update of last_world3d_stamp below.
        if (s_ev.last_world3d_stamp == frame - 1) s_ev.sust_world3d_stamp = frame;
        s_ev.last_world3d_stamp = frame;
    }
}

void ws_movie_cache_invalidate() {
    s_ev.fmv_frame_cache = -1;
    s_ev.fmv_cached = 0;
}

void gpu_ws_get_debug(WsDebugInfo* out) {
    if (!out) return;
    *out = WsDebugInfo{};
    const bool native43 = gpu_ws_present_native_43() != 0;
    out->squash_active = squash_active();
    out->squash_now = squash_active() && !native43;
    out->gate_match = gate_match();
    out->present_native_43 = native43;
    out->x_margin = psx_ws_x_margin();
    out->activation_margin = psx_ws_activation_margin();
    out->xnum = ws_xnum;
    out->xden = ws_xden;
    out->mode = ws_mode;
    out->nw_extra = ws_nw_extra();
    out->frame = g_host.psx_frame_count();
    out->last_tag_stamp = int32_t(s_ev.last_tag_stamp);
    out->last_3d_stamp = ws_last_3d_stamp;
    out->gte_prev_verts = s_ev.gte_prev_verts;
    out->sust_world3d_stamp = int32_t(s_ev.sust_world3d_stamp);
    out->ovh_prev = ws_ovh_prev;
    out->sust_ovh_stamp = ws_sust_ovh_stamp;
    // These two add their own fields, so they must run after the structure has been reset above.
    hud_debug(out);
    cull_debug(out);
}
