/*
 * Turns the emulated display area into a host picture. present_stage() reads the display state,
 * updates the movie tracking, classifies the frame as native 4:3, wide or canonical, and then
 * either has OpenGL or Vulkan present it directly or builds a CPU frame in sdl_pixel_buf. That CPU
 * frame goes to OpenGL or to the software presenter. Display queries and presenter calls go
 * through two replaceable tables in s_present, which also carries the blanking, movie cut-over,
 * blending and native-wide state from one frame to the next. The functions after it keep aspect
 * and widescreen settings in step with the GPU and show a picture while rewind is paused.
 */
#include "frontend/present.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "devices/mdec.h"
#include "frontend/diag_rings.h"
#include "frontend/frontend_settings.h"
#include "frontend/netplay_present.h"
#include "frontend/osd_overlays.h"
#include "frontend/presentation_state.h"
#include "frontend/smoothing.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"
#include "netplay/netplay_front.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"

namespace {

constexpr uint32_t kOpaqueBlack = 0xFF000000u;
// A movie counts as starting when MDEC decoded within the last 3 vblanks after none in the last 30.
constexpr uint32_t kMovieActiveVblanks = 3;
constexpr uint32_t kMovieGapVblanks = 30;
// Counted in 24-bit frames that reach depth24_fix_trailing_margin(), not in vblanks.
constexpr int kMovieCutoverBlackFrames = 2;
// 24-bit rows past VRAM's RGB data, or at least the last 8 columns, hold garbage from the line's tail.
constexpr int kDepth24TrailingColumns = 8;
// While MDEC ran within the last 2 vblanks, OpenGL's temporal blending would smear the movie.
constexpr uint32_t kInterpolationMovieVblanks = 2;
// 327680 pixels: a 640x480 frame (307200) is blended, and 640x512 is exactly the largest that
// still is.
constexpr int64_t kFrameBlendMaxPixels = 0x50000;

// Without a window, w and h stay untouched, so callers must test the result or preset them.
bool sdl_window_size(int* w, int* h) {
    if (!sdl_window) return false;
    SDL_GetWindowSize(sdl_window, w, h);
    return true;
}

// What classify() decided for one frame. present_w is in display pixels, before any render scale.
// force43 matters only to OpenGL's direct VRAM path, pillarbox only to frames built on the CPU. vp
// is never set without split.
struct FramePlan {
    uint8_t kind = kPresentCanonical;
    int present_w = 0;
    bool force43 = false;
    bool pillarbox = false;
    bool split = false;  // netplay vertical split screen seen from local slot 0 or 1
    bool vp = false;     // the split screen drawn through the native-wide local viewport
    int slot = 0;
};

struct PresentState {
    PresentSource src = present_default_source();
    PresenterOps ops = present_default_presenters();
    bool disabled_frame_presented = false;  // a blank was shown since the display was last enabled
    // Lets one more blank through although one was already shown, and has OpenGL flush its CPU
    // uploads first. The next presented blank or enabled frame clears it.
    bool force_present_after_load = false;
    int d24_cutover_blank = 0;              // 24-bit frames still to be shown black
    bool d24_saw_gap = true;                // no movie for 30 vblanks since the last cut-over
    bool d24_prev_mdec = false;
    int frame_blend = -1;                   // PSX_FRAME_BLEND, read on first use
    // The previous frame as it was before blending; its length is what tells frame_blend() whether
    // the history fits.
    std::vector<uint32_t> blend_prev;
    // -1 matches no pushed value, so the next refresh hands the switch over again.
    int pushed_native_wide = -1;            // the native-wide switch last handed to the GPU's selection
};
PresentState s_present;

// The variable is read once, so changing it later has no effect; only the exact text "1" turns
// blending on.
bool frame_blend_enabled() {
    if (s_present.frame_blend < 0) {
        const char* v = std::getenv("PSX_FRAME_BLEND");
        s_present.frame_blend = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    }
    return s_present.frame_blend == 1;
}

// The software presenter shows the CPU frame unless OpenGL does; Vulkan hands a split screen to it.
bool software_presents() { return !g_gl_active; }

// Arms the blackout at a movie's start. Example: after 30 vblanks without decoding the gap flag is
// set, and the first recent decode arms two black frames and clears it. A pause of 10 vblanks
// inside a movie does not set the flag again, so playback resumes without a blackout. Leaving
// 24-bit mode sets it at once and drops black frames still pending.
void track_depth24_cutover(const GpuDisplayInfo& info) {
    PresentState& p = s_present;
    if (!info.depth24) {
        p.d24_prev_mdec = false;
        p.d24_cutover_blank = 0;
        p.d24_saw_gap = true;
        return;
    }
    const bool recent = p.src.mdec_recently_active(kMovieActiveVblanks) != 0;
    if (p.src.mdec_recently_active(kMovieGapVblanks) == 0) p.d24_saw_gap = true;
    // The first frames of a movie show what the previous one left in VRAM; hide them.
    if (recent && p.d24_saw_gap && !p.d24_prev_mdec) {
        p.d24_cutover_blank = kMovieCutoverBlackFrames;
        p.d24_saw_gap = false;
    }
    p.d24_prev_mdec = recent;
}

// Returns true only when a blank was really handed to a presenter. Repeated calls while the
// display stays off still log to the ring and reset smoothing, but show nothing new.
bool present_blank_frame(const GpuDisplayInfo& info) {
    PresentState& p = s_present;
    smooth_60_reset();
    present_ring_commit(kPresentBlank, int(info.width), int(info.height), 0);
    if (p.disabled_frame_presented && !p.force_present_after_load) return false;
    if (g_gl_active) p.ops.gl_present_blank();
    else if (g_vk_active) p.ops.vk_present_blank();
    else if (!p.ops.sw_present_blank()) return false;  // no presenter objects yet: the next vblank tries again
    // Changed only after a presenter took the blank; setting these earlier would lose the retry
    // and the forced blank after a load.
    p.disabled_frame_presented = true;
    p.force_present_after_load = false;
    return true;
}

// The order of the tests matters: 24-bit, disengaged widescreen and a native 4:3 request win over
// wide. A split screen is wide only through the local viewport; otherwise it becomes canonical and
// is cropped later. For example, a 320-pixel display with an nw_extra of 106 gives a wide
// present_w of 426.
FramePlan classify(const GpuDisplayInfo& info) {
    const PresentSource& src = s_present.src;
    FramePlan plan;
    plan.slot = src.netplay_local_slot();
    // Slots other than 0 and 1 have no half of their own, so they get the whole picture.
    plan.split = g_netplay_local_viewport == 1 && src.netplay_active() && src.vertical_split_screen() &&
                 (plan.slot == 0 || plan.slot == 1);
    const bool wide_ok = src.native_wide_active() && src.wide_supported();
    plan.vp = plan.split && g_ws_engaged && wide_ok && src.local_viewport_width() > 0;
    const bool native43 = !info.depth24 && g_ws_engaged && src.present_native_43();
    const bool nw = g_ws_native_wide != 0;
    if (info.depth24 || !g_ws_engaged || native43) {
        plan.kind = kPresentNative43;
        plan.present_w = int(info.width);
        plan.force43 = true;
        plan.pillarbox = g_ws_engaged && nw;
    } else if (wide_ok && (!plan.split || plan.vp)) {
        plan.kind = kPresentWide;
        plan.present_w = plan.split ? src.local_viewport_width() : int(info.width) + src.nw_extra();
        plan.force43 = plan.pillarbox = nw;
    } else {
        plan.kind = kPresentCanonical;
        plan.present_w = int(info.width);
        plan.force43 = plan.pillarbox = nw;
    }
    return plan;
}

// The common exit for enabled frames that were shown. Blanks do not pass through here, so netplay
// is not told of them.
bool frame_presented() {
    netplay_note_present();
    return true;
}

// Room for a frame of w x h pixels in the staging buffer and, for the software presenter, its texture.
bool frame_fits(int w, int h) {
    // Width and height are checked separately, so a frame with few enough pixels but too wide a
    // row is still refused.
    if (software_presents()) return sw_present_frame_fits(w, h);
    return w > 0 && h > 0 && sdl_pixel_buf && w <= sdl_pixel_buf_w && h <= sdl_pixel_buf_h;
}

// Writes rows without padding and then cleans the right edge. That second step can use up one
// blackout frame, so call this at most once per presented frame.
bool build_depth24_rows(const GpuDisplayInfo& info, int w, int h) {
    if (!frame_fits(w, h)) return false;
    for (int row = 0; row < h; ++row) s_present.src.depth24_row(&info, row, sdl_pixel_buf + size_t(row) * w, w);
    depth24_fix_trailing_margin(sdl_pixel_buf, w, h, int(info.display_x));
    return true;
}

// Frames A, B, C are shown as A, then A with B, then B with C: the history holds unblended pixels,
// so a ghost lasts one frame instead of building up. A first frame or a new pixel count is shown
// unchanged and becomes the history. Frames over the limit leave the history as it was.
void frame_blend(uint32_t* px, int64_t n) {
    std::vector<uint32_t>& prev = s_present.blend_prev;
    if (n > kFrameBlendMaxPixels) return;
    if (n > 0 && size_t(n) == prev.size()) {
        for (int64_t i = 0; i < n; ++i) {
            const uint32_t cur = px[i];
            px[i] = argb_average(cur, prev[size_t(i)]);
            prev[size_t(i)] = cur;
        }
        return;
    }
    prev.assign(px, px + std::max<int64_t>(n, 0));
}

// The native-wide switch is left out, because the two callers treat it differently: a refresh
// pushes it on change, an engage every time.
void push_widescreen_settings() {
    psx_ws_set_display_aspect(g_video_aspect_num, g_video_aspect_den);
    psx_ws_set_local_viewport_option(g_netplay_local_viewport == 1);
    psx_ws_set_sprite_settings(g_ws_anchor_addr, g_ws_hud_sprt);
    psx_ws_set_engaged(g_ws_engaged);
}

// Also ends adaptive mode, otherwise the next window update would replace the chosen ratio. Only
// the settings change here; push_widescreen_settings() carries them to the GPU.
void set_fixed_aspect(unsigned num, unsigned den) {
    g_video_aspect_num = int(num);
    g_video_aspect_den = int(den);
    g_ws_adaptive_view = 0;
    std::printf("tessaly: mod selected fixed display aspect %u:%u\n", num, den);
}

}  // namespace

PresentSource present_default_source() {
    PresentSource s{};
    s.display_info = gpu_get_display_info;
    s.mdec_recently_active = mdec_recently_active;
    s.native_wide_active = ws_native_wide_active;
    s.wide_supported = gr_wide_supported;
    s.nw_extra = ws_nw_extra;
    s.present_native_43 = gpu_ws_present_native_43;
    s.vertical_split_screen = gpu_last_frame_vertical_split_screen;
    s.local_viewport_width = gpu_ws_netplay_local_viewport_width;
    s.local_viewport_base_x = gpu_ws_netplay_local_viewport_base_x;
    s.netplay_active = psx_netplay_active;
    s.netplay_local_slot = psx_netplay_local_slot;
    s.render_scale = gr_scale;
    s.render_wide = gr_render_wide_display;
    s.render_hires = gr_render_display_hires;
    s.display_row = gpu_display_row_argb;
    s.depth24_row = gpu_depth24_present_row;
    s.depth24_rgb_limit = gpu_depth24_rgb_limit;
    s.window_size = sdl_window_size;
    return s;
}

// The table is copied and its entries are called without a null check, so a replacement must fill
// every entry the used paths reach.
void present_set_source(const PresentSource& source) { s_present.src = source; }

PresenterOps present_default_presenters() {
    PresenterOps o{};
    o.gl_present_wide_fbo = gl_renderer_present_wide_fbo;
    o.gl_present_vram = gl_renderer_present_vram;
    o.gl_present = gl_renderer_present;
    o.gl_present_blank = gl_renderer_present_blank;
    o.gl_present_hold_last = gl_renderer_present_hold_last;
    o.gl_sync_cpu = gl_renderer_sync_cpu;
    o.gl_flush_cpu_uploads = gl_renderer_flush_cpu_uploads;
    o.gl_set_interpolation_suspended = gl_renderer_set_interpolation_suspended;
    o.gl_set_fmv_filter = gl_renderer_set_fmv_filter;
    o.gl_set_display_aspect = gl_renderer_set_display_aspect;
    o.vk_present_wide = vk_renderer_present_wide;
    o.vk_present_vram = vk_renderer_present_vram;
    o.vk_present_cpu = vk_renderer_present_cpu;
    o.vk_present_blank = vk_renderer_present_blank;
    o.sw_ensure = ensure_sw_sdl_present;
    o.sw_present_frame = sw_present_frame;
    o.sw_present_blank = sw_present_blank;
    o.sw_present_hold = sw_present_hold;
    return o;
}

void present_set_presenters(const PresenterOps& ops) { s_present.ops = ops; }

void present_request_after_load() { s_present.force_present_after_load = true; }

// A partial load only cancels pending black frames. A full load also seeds the movie tracking with
// the loaded state, so a movie that was already running is not taken for a new one and blacked
// out. The next frame or blank is then forced out.
void present_after_state_load(bool full, bool movie_now) {
    PresentState& p = s_present;
    p.d24_cutover_blank = 0;
    if (!full) return;
    p.d24_saw_gap = false;
    p.d24_prev_mdec = movie_now;
    p.disabled_frame_presented = false;
    p.force_present_after_load = true;
}

// The two tables and the PSX_FRAME_BLEND choice survive a reset.
void present_reset() {
    PresentState& p = s_present;
    p.disabled_frame_presented = false;
    p.force_present_after_load = false;
    p.d24_cutover_blank = 0;
    p.d24_saw_gap = true;
    p.d24_prev_mdec = false;
    p.blend_prev.clear();
    p.pushed_native_wide = -1;
}

// Returns true when a picture was shown. False means a repeated blank, a frame that does not fit,
// or a software presenter that is not ready or refused the frame.
bool present_stage() {
    PresentState& p = s_present;
    const PresentSource& src = p.src;
    const PresenterOps& ops = p.ops;
    // Must come before the flag is cleared, which both the blank path and the normal path do
    // below.
    if (p.force_present_after_load && g_gl_active) ops.gl_flush_cpu_uploads();

    GpuDisplayInfo info{};
    src.display_info(&info);
    // Runs before the blank return, so the movie tracking also follows a display that is switched
    // off.
    track_depth24_cutover(info);
    if (info.disabled || info.width == 0 || info.height == 0) return present_blank_frame(info);
    p.disabled_frame_presented = false;
    p.force_present_after_load = false;

    FramePlan plan = classify(info);
    if (g_gl_active)
        ops.gl_set_interpolation_suspended(plan.kind == kPresentNative43 ||
                                           src.mdec_recently_active(kInterpolationMovieVblanks) != 0);
    // The entry is kept because a wide frame may still fall back to canonical, and the ring should
    // record what was really shown.
    PresentRingEntry* entry = present_ring_commit(plan.kind, int(info.width), int(info.height), plan.present_w);

    const int x = int(info.display_x), y = int(info.display_y), h = int(info.height);
    const int smooth = g_video_aa ? 1 : 0;
    if (g_gl_active) {
        // 24-bit frames and split screens need pixels built or cropped on the CPU, so they skip
        // the direct paths.
        if (g_gl_fbo_present && !info.depth24 && !plan.split) {
            if (plan.kind != kPresentWide) {
                ops.gl_present_vram(x, y, plan.present_w, h, smooth, plan.force43);
                return frame_presented();
            }
            if (ops.gl_present_wide_fbo(x, y, h, smooth)) return frame_presented();
            // The wide target was not available, so the frame is built from CPU-side display data,
            // which must first catch up with what OpenGL drew.
            ops.gl_sync_cpu();
        } else if (!info.depth24) {
            ops.gl_sync_cpu();
        }
    } else if (g_vk_active && !plan.split) {
        // Without a split screen, Vulkan finishes every frame in this branch; only split screens
        // go on to the software presenter.
        if (info.depth24) {
            if (!build_depth24_rows(info, plan.present_w, h)) return false;
            ops.vk_present_cpu(sdl_pixel_buf, plan.present_w, h, 0);
            return frame_presented();
        }
        if (plan.kind == kPresentWide && ops.vk_present_wide(x, y, h, smooth)) return frame_presented();
        // Uses the display's own width, because present_w of a failed wide frame still includes
        // the extra columns.
        ops.vk_present_vram(x, y, int(info.width), h, smooth);
        return frame_presented();
    }

    // The CPU frame, W x h display pixels at factor s, in the staging buffer.
    if (!sdl_pixel_buf && software_presents() && ops.sw_ensure() != 0) return false;
    // OpenGL does not allocate the buffer here, so it can still be missing at this point.
    if (!sdl_pixel_buf) return false;
    uint32_t* buf = sdl_pixel_buf;
    // W stays in display pixels and s is the factor actually rendered. A 320x240 frame at s = 2
    // fills 640x480 pixels with a pitch of 2560 bytes.
    int W = plan.present_w, s = 1;
    bool pillarbox = plan.pillarbox, wide_rendered = false;
    if (plan.kind == kPresentWide) {
        const int ws = std::max(1, src.render_scale());
        const int base = plan.vp ? src.local_viewport_base_x() : x;
        // A wide frame that does not fit the buffer or the texture is shown canonical instead.
        if (frame_fits(W * ws, h * ws) && src.render_wide(buf, W * ws * 4, base, y, h) > 0) {
            s = ws;
            pillarbox = false;
            wide_rendered = true;
        } else {
            entry->kind = kPresentCanonical;
            entry->fallback = 1;
            // Clamped before narrowing, since a plain cast to 16 bits would wrap larger widths.
            entry->present_width = uint16_t(std::min(info.width, 0xFFFFu));
            plan.kind = kPresentCanonical;
            // Dropped back to the display width, or the canonical rows would be read with the wide
            // frame's extra columns.
            W = int(info.width);
        }
    }
    if (!wide_rendered) {
        const int scale = g_video_scale;
        if (info.depth24) {
            if (!build_depth24_rows(info, W, h)) return false;
            pillarbox = true;
        } else if (scale > 1 && !present_netplay_restricted() && src.render_scale() == scale &&
                   frame_fits(W * scale, h * scale)) {
            // Taken only when the renderer's scale equals the setting, because the buffer size and
            // pitch are computed from the setting. Otherwise the frame is built at factor 1.
            src.render_hires(buf, W * scale * 4, x, y, W, h);
            s = scale;
        } else {
            // Factor 1 is the last resort, so a frame that does not fit even here is not
            // presented.
            if (!frame_fits(W, h)) return false;
            for (int row = 0; row < h; ++row) src.display_row(&info, row, buf + size_t(row) * W, W);
        }
    }
    if (plan.kind == kPresentNative43) pillarbox = true;
    int fw = W * s;
    const int fh = h * s;

    // Each netplay player sees only its own half of a split screen the wide path could not separate.
    if (!plan.vp && plan.split && fw > 1 && fh > 0) {
        // With fw = 640, slot 0 starts at column 0 and slot 1 at 320. With fw = 641 the half is
        // still 320 and slot 1 starts at 321, so the middle column is dropped.
        const int half = fw / 2;
        const int start = plan.slot == 0 ? 0 : fw - half;
        // Packs the half in place from top to bottom. The write position never passes rows still
        // to be read, and memmove allows slot 0's first row, where source and destination are the
        // same.
        for (int row = 0; row < fh; ++row)
            std::memmove(buf + size_t(row) * half, buf + size_t(row) * fw + start, size_t(half) * 4);
        fw = half;
        pillarbox = false;
    }

    const bool software = software_presents();
    // When a frame does not qualify, the smoothing state is dropped, so a later frame is not
    // paired with one from before the interruption.
    if (software && !info.depth24 && (plan.kind == kPresentWide || plan.kind == kPresentCanonical) && g_smooth_60fps)
        smooth_60_present(buf, uint32_t(fw), uint32_t(fh));
    else if (smooth_60_has_state())
        smooth_60_reset();

    if (g_gl_active) {
        ops.gl_set_fmv_filter(g_video_fmv_filter);
        ops.gl_present(buf, fw, fh, smooth, pillarbox ? 1 : 0, 0);
        return frame_presented();
    }

    // Runs after the split-screen crop, so the history has the size of the picture actually shown.
    if (frame_blend_enabled() && !wide_rendered && !info.depth24 && s == 1 && !g_smooth_60fps)
        frame_blend(buf, int64_t(fw) * fh);

    SwFrame frame;
    frame.pixels = buf;
    frame.width = fw;
    frame.height = fh;
    // The unscaled height: at factor 2 a 240-line display has height 480 and display_height 240.
    frame.display_height = h;
    frame.pillarbox = pillarbox;
    frame.depth24 = info.depth24 != 0;
    if (!ops.sw_present_frame(frame)) return false;
    return frame_presented();
}

// Blacks out the garbage at the right edge, or the whole frame while a movie cut-over is pending.
// At width 320 the margin starts at column 312; a limit of 300 moves it to 300, a limit of 316
// leaves it at 312, and a limit of 0 or of 320 and more is ignored. Frames narrower than 8 return
// early without using up a black frame.
void depth24_fix_trailing_margin(uint32_t* px, int width, int height, int display_x) {
    if (!px || width < kDepth24TrailingColumns || height <= 0) return;
    if (s_present.d24_cutover_blank > 0) {
        --s_present.d24_cutover_blank;
        std::fill(px, px + size_t(width) * height, kOpaqueBlack);
        return;
    }
    int start = width - kDepth24TrailingColumns;
    const int limit = s_present.src.depth24_rgb_limit(display_x, width);
    if (limit > 0 && limit < width) start = std::min(start, limit);
    for (int row = 0; row < height; ++row)
        std::fill(px + size_t(row) * width + start, px + size_t(row + 1) * width, kOpaqueBlack);
}

// The settings go first, because both ways of applying the projection below depend on them.
void present_widescreen_refresh() {
    PresentState& p = s_present;
    push_widescreen_settings();
    if (g_ws_native_wide != p.pushed_native_wide) {
        // Changing the switch re-applies the projection by itself.
        p.pushed_native_wide = g_ws_native_wide;
        psx_ws_set_native_wide(g_ws_native_wide);
        return;
    }
    refresh_widescreen_projection();
}

// Recording the pushed value keeps the next refresh from pushing the same switch again.
void present_widescreen_engage() {
    g_ws_engaged = 1;
    push_widescreen_settings();
    // Setting the switch forgets the applied mode, so the projection is applied even when unchanged.
    s_present.pushed_native_wide = g_ws_native_wide;
    psx_ws_set_native_wide(g_ws_native_wide);
}

// Clamps the window's ratio between 4:3 and the maximum. With a maximum of 21:9, 1920x1080 gives
// 16:9 (17280 < 22680, divisor 120), 3440x1440 gives 21:9 (30960 > 30240), and 4:3, narrower or
// empty windows give 4:3. Products are 64-bit so large sizes cannot overflow, and either output
// may be null.
void present_adaptive_aspect(int w, int h, int max_num, int max_den, int* num, int* den) {
    int n = 4, d = 3;
    if (w > 0 && h > 0 && int64_t(h) * 4 < int64_t(w) * 3) {
        if (int64_t(w) * max_den < int64_t(h) * max_num) {
            const int g = std::gcd(w, h);
            n = w / g;
            d = h / g;
        } else {
            n = max_num;
            d = max_den;
        }
    }
    if (num) *num = n;
    if (den) *den = d;
}

void present_adaptive_aspect_update() {
    PresentState& p = s_present;
    int w = 0, h = 0;
    if (!g_ws_adaptive_view || !p.src.window_size(&w, &h) || w <= 0 || h <= 0) return;
    int num = 4, den = 3;
    present_adaptive_aspect(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den);
    // Resizing without changing the ratio stops here, so the projection is not applied again.
    if (num == g_video_aspect_num && den == g_video_aspect_den) return;
    // Stored before the refresh below, which reads the ratio from these globals.
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    p.ops.gl_set_display_aspect(num, den);
    if (sdl_renderer) sw_present_apply_logical_size();
    present_widescreen_refresh();
}

// Choice 0, or a disabled viewport, turns the viewport off and leaves the aspect as it is. Choices
// 1 and 2 fix 16:9 and 21:9, and 3 starts at 16:9 and follows the window. Any other value enables
// the viewport but keeps the current aspect.
void apply_netplay_local_viewport_aspect(bool enable) {
    const int choice = g_netplay_local_viewport_aspect;
    if (!enable || g_netplay_local_viewport != 1 || choice == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, s_present.src.netplay_local_slot());
    if (choice == 1) {
        set_fixed_aspect(16, 9);
    } else if (choice == 2) {
        set_fixed_aspect(21, 9);
    } else if (choice == 3) {
        set_fixed_aspect(16, 9);
        // Must follow set_fixed_aspect(), which clears this flag.
        g_ws_adaptive_view = 1;
        g_ws_adaptive_max_num = 21;
        g_ws_adaptive_max_den = 9;
        std::printf("tessaly: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n", 16, 9,
                    21u, 9u);
    }
}

// Reads no display state and does not notify netplay. OpenGL and the software presenter hold their
// picture, while Vulkan shows a blank. The suspended interpolation lasts until present_stage()
// decides it again for an enabled frame.
void rewind_pause_present() {
    const PresenterOps& ops = s_present.ops;
    psx_rewind_present_tick(SDL_GetTicks());
    if (g_gl_active) {
        ops.gl_set_interpolation_suspended(1);
        ops.gl_present_hold_last();
    } else if (g_vk_active) {
        ops.vk_present_blank();
    } else {
        ops.sw_present_hold();
    }
}
