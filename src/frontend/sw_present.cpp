/*
 * Shows finished frames in the window through SDL's 2D renderer. A present first makes sure that
 * the renderer, the streaming texture and the staging buffer exist, then uploads the frame, scales
 * it into a logical canvas, draws the on-screen display over it and swaps. The rectangles of the
 * last frame are remembered so that a pause can show it again from the texture without a new
 * upload. On request the frame or the whole window is also read back into memory. The remembered
 * state refers to the current texture, so it must be forgotten whenever that texture is destroyed.
 */
#include "frontend/sw_present.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "base/host_clock.h"
#include "frontend/diag_rings.h"
#include "frontend/frontend_settings.h"
#include "frontend/osd.h"
#include "frontend/osd_overlays.h"
#include "frontend/present_cadence.h"
#include "frontend/presentation_state.h"

namespace {

// The logical canvas has 480 rows for each step of the scale factor: factor 2 gives 960.
constexpr int kLogicalRowsPerFactor = 480;
constexpr uint64_t kSlowPresentMs = 250;
constexpr int kSlowPresentsBeforeVsyncOff = 3;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

// State kept between presents. The renderer, texture and staging buffer are globals outside it,
// and scaled_texture is only compared with the current texture, not owned.
struct SwPresentState {
    SwPresentClock clock = psx_host_mono_ms;
    // The texture whose scale mode was last set, and that mode (-1: not set yet).
    SDL_Texture* scaled_texture = nullptr;
    int scale_mode = -1;
    // The last frame present, for repeating it in the pause present.
    bool hold_valid = false;
    SDL_Rect hold_src{};
    SDL_Rect hold_dst{};
    int slow_presents = 0;
    bool capture = false;
    SDL_Texture* capture_target = nullptr;  // the frame's size, for the maintainers' picture
    int capture_target_w = 0, capture_target_h = 0;
    // An empty vector means that there is no picture; the function handing it out tests this and
    // not the width or height.
    std::vector<uint32_t> captured;
    uint32_t captured_w = 0, captured_h = 0;
    std::vector<uint32_t> black_line;  // one opaque black texture row
    bool window_capture = false;
    std::vector<uint32_t> window;
    uint32_t window_w = 0, window_h = 0;
};
SwPresentState s_sw;

int logical_rows() { return present_factor() * kLogicalRowsPerFactor; }

void set_scale_mode(bool linear) {
    const int mode = linear ? 1 : 0;
    // The texture is recognised by its address. A new one could get the address of the old and be
    // taken as already set, which is why sw_present_forget clears both fields.
    if (s_sw.scaled_texture == sdl_texture && s_sw.scale_mode == mode) return;
    SDL_SetTextureScaleMode(sdl_texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    s_sw.scaled_texture = sdl_texture;
    s_sw.scale_mode = mode;
}

// The maintainers' picture: the frame at its own size with the on-screen display drawn over it, rendered
// into a target texture of that size and read back, so that it compares pixel for pixel with the machine's
// display area however the window is scaled.
void capture_frame(const SDL_Rect& src) {
    // The target is kept from frame to frame and made anew only when the frame size changes, for
    // example from 320x240 to 640x480.
    if (s_sw.capture_target && (s_sw.capture_target_w != src.w || s_sw.capture_target_h != src.h)) {
        SDL_DestroyTexture(s_sw.capture_target);
        s_sw.capture_target = nullptr;
    }
    if (!s_sw.capture_target) {
        s_sw.capture_target =
            SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, src.w, src.h);
        if (!s_sw.capture_target) return;
        s_sw.capture_target_w = src.w;
        s_sw.capture_target_h = src.h;
    }
    if (SDL_SetRenderTarget(sdl_renderer, s_sw.capture_target) != 0) return;
    SDL_RenderCopy(sdl_renderer, sdl_texture, &src, nullptr);
    host_osd_draw_sdl(sdl_renderer);
    s_sw.captured.assign(size_t(src.w) * size_t(src.h), kOpaqueBlack);
    // The read has to happen while the capture texture is still the render target; the row pitch
    // is four bytes per pixel.
    const bool read =
        SDL_RenderReadPixels(sdl_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, s_sw.captured.data(), src.w * 4) == 0;
    // The window becomes the target again before the result is looked at, so a failed read cannot
    // leave later drawing in the capture texture.
    SDL_SetRenderTarget(sdl_renderer, nullptr);
    if (!read) {
        s_sw.captured.clear();
        return;
    }
    // Forces the alpha byte to 255, so that comparing two pictures depends on their colours alone.
    for (uint32_t& px : s_sw.captured) px |= kOpaqueBlack;
    s_sw.captured_w = uint32_t(src.w);
    s_sw.captured_h = uint32_t(src.h);
}

void release_capture_target() {
    if (s_sw.capture_target) SDL_DestroyTexture(s_sw.capture_target);
    s_sw.capture_target = nullptr;
    s_sw.capture_target_w = s_sw.capture_target_h = 0;
}

// The whole output, read with the logical size off: with it, a read covers only the letterboxed picture.
void capture_window() {
    if (!s_sw.window_capture) return;
    int w = 0, h = 0;
    if (SDL_GetRendererOutputSize(sdl_renderer, &w, &h) != 0 || w <= 0 || h <= 0) return;
    SDL_RenderSetLogicalSize(sdl_renderer, 0, 0);
    s_sw.window.assign(size_t(w) * size_t(h), kOpaqueBlack);
    const bool read =
        SDL_RenderReadPixels(sdl_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, s_sw.window.data(), w * 4) == 0;
    // Restores the logical size before the check, so that the next frame is scaled correctly after
    // a failed read too.
    sw_present_apply_logical_size();
    if (!read) {
        s_sw.window.clear();
        return;
    }
    for (uint32_t& px : s_sw.window) px |= kOpaqueBlack;
    s_sw.window_w = uint32_t(w);
    s_sw.window_h = uint32_t(h);
}

void clear_black() {
    SDL_SetRenderDrawColor(sdl_renderer, 0, 0, 0, 255);
    SDL_RenderClear(sdl_renderer);
}

void swap() {
    // Reads before the present, because the back buffer's contents are undefined once
    // SDL_RenderPresent has run.
    capture_window();
    SDL_RenderPresent(sdl_renderer);
}

// A single bad present (a compositor hiccup) is tolerated; three say the driver's vsync blocks far too long.
void note_present_time(uint64_t ms) {
    // The global counter goes on counting after vsync has been switched off; the private one below
    // does not.
    if (ms > kSlowPresentMs) ++g_present_slow_count;
    if (g_present_vsync_disabled || ms <= kSlowPresentMs) return;
    // Slow presents add up without having to follow one another: 300, 10, 400 and 260 ms switch
    // vsync off at the fourth present. Exactly 250 ms is not slow.
    if (++s_sw.slow_presents < kSlowPresentsBeforeVsyncOff) return;
    // If the driver refuses, the flag stays clear and the next slow present tries again.
    if (SDL_RenderSetVSync(sdl_renderer, 0) == 0) g_present_vsync_disabled = 1;
}

}  // namespace

// Gives the widest row a frame may need at factor 1, so that the texture and the staging buffer
// can be sized once for the aspect ratios in use.
int present_frame_max_width() {
    int widest = kPresentFrameWidth;
    auto consider = [&widest](int num, int den) {
        if (num <= 0 || den <= 0 || int64_t(num) * 3 <= int64_t(den) * 4) return;
        // The native-wide picture of a 640-pixel display spans 640 * (num / den) / (4 / 3) pixels, plus one
        // for the rounding of its two margins.
        const int64_t w = (int64_t(kPresentFrameWidth) * 3 * num + 4 * int64_t(den) - 1) / (4 * int64_t(den)) + 1;
        // Rounds up to a multiple of 16, then applies the cap, and never goes below an earlier
        // result. A 640-pixel frame at 16:9 gives 855, which becomes 864 if the cap allows it.
        widest = int(std::max<int64_t>(widest, std::min<int64_t>((w + 15) & ~int64_t(15), kPresentFrameMaxWidth)));
    };
    consider(g_video_aspect_num, g_video_aspect_den);
    if (g_ws_adaptive_view) consider(g_ws_adaptive_max_num, g_ws_adaptive_max_den);
    return widest;
}

bool present_netplay_restricted() {
    return s_netplay_sw_gpu_locked || s_netplay_gl_present || s_netplay_sim_native_scale;
}

// Restricted netplay presents at factor 1 whatever the setting is; otherwise a scale of 0 or less
// counts as 1.
int present_factor() { return present_netplay_restricted() ? 1 : std::max(1, g_video_scale); }

void present_staging_size(int factor, int* width, int* height) {
    const int f = std::max(1, factor);
    if (width) *width = present_frame_max_width() * f;
    if (height) *height = kPresentFrameRows * f;
}

void sw_present_apply_logical_size() {
    const int s = present_factor();
    const int den = g_video_aspect_den;
    // Widening the factor to 64 bits first keeps the product from overflowing. At factor 1, 4:3
    // gives 640 and 16:9 gives 853; a denominator of 0 falls back to the standard frame width.
    const int w = den > 0 ? int(int64_t(s) * g_video_aspect_num * kLogicalRowsPerFactor / den) : 0;
    g_logical_w = w > 0 ? w : kPresentFrameWidth;
    if (sdl_renderer) SDL_RenderSetLogicalSize(sdl_renderer, g_logical_w, logical_rows());
}

// Frees the old buffer first, so pointers into it are invalid after the call even when the new
// allocation fails. The recorded size is then 0 by 0.
bool present_staging_alloc(int factor) {
    std::free(sdl_pixel_buf);
    int w = 0, h = 0;
    present_staging_size(factor, &w, &h);
    sdl_pixel_buf = static_cast<uint32_t*>(std::calloc(size_t(w) * size_t(h), sizeof(uint32_t)));
    sdl_pixel_buf_w = sdl_pixel_buf ? w : 0;
    sdl_pixel_buf_h = sdl_pixel_buf ? h : 0;
    return sdl_pixel_buf != nullptr;
}

void sw_present_release() {
    // The OSD's textures belong to the renderer: a new renderer may reuse the old one's address.
    host_osd_release_textures();
    release_capture_target();
    // Textures go before their renderer, since SDL_DestroyRenderer frees the textures that belong
    // to it and a later destroy would touch freed memory.
    if (sdl_texture) SDL_DestroyTexture(sdl_texture);
    if (sdl_renderer) SDL_DestroyRenderer(sdl_renderer);
    std::free(sdl_pixel_buf);
    sdl_texture = nullptr;
    sdl_renderer = nullptr;
    sdl_pixel_buf = nullptr;
    sdl_pixel_buf_w = sdl_pixel_buf_h = 0;
    sw_present_forget();
}

// Creates only what is missing, so each present can call it first. After a failure the parts
// already made stay, and the next call goes on from there.
int ensure_sw_sdl_present() {
    if (!sdl_window) return -1;
    const int s = present_factor();
    if (!sdl_renderer) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
        if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
        if (!sdl_renderer) {
            std::fprintf(stderr, "tessaly: netplay SW present: SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return -1;
        }
        if (present_effective_swap_interval() != 0) SDL_RenderSetVSync(sdl_renderer, 1);
        sw_present_apply_logical_size();
    }
    int w = 0, h = 0;
    present_staging_size(s, &w, &h);
    if (!sdl_texture) {
        // The size follows the factor at the time of creation. An existing texture is not remade
        // here when the factor changes, so callers compare frames with its real size.
        sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!sdl_texture) {
            std::fprintf(stderr, "tessaly: netplay SW present: SDL_CreateTexture failed: %s\n", SDL_GetError());
            return -1;
        }
        set_scale_mode(g_video_aa != 0);
    }
    if (!sdl_pixel_buf && !present_staging_alloc(s)) {
        std::fprintf(stderr, "tessaly: netplay SW present: staging alloc failed\n");
        return -1;
    }
    return 0;
}

// Lets a caller test a frame size before drawing. Without a texture only the staging buffer
// decides, since the next present creates the texture.
bool sw_present_frame_fits(int width, int height) {
    if (width <= 0 || height <= 0 || !sdl_pixel_buf || width > sdl_pixel_buf_w || height > sdl_pixel_buf_h)
        return false;
    if (!sdl_texture) return true;
    int tw = 0, th = 0;
    return SDL_QueryTexture(sdl_texture, nullptr, nullptr, &tw, &th) == 0 && width <= tw && height <= th;
}

// A frame that is empty or larger than the texture is refused before anything is drawn, so the
// window and the held frame stay as they were.
bool sw_present_frame(const SwFrame& f) {
    if (ensure_sw_sdl_present() != 0) return false;
    int tw = 0, th = 0;
    if (!f.pixels || f.width <= 0 || f.height <= 0 || SDL_QueryTexture(sdl_texture, nullptr, nullptr, &tw, &th) != 0 ||
        f.width > tw || f.height > th)
        return false;
    const SDL_Rect src{0, 0, f.width, f.height};
    SDL_UpdateTexture(sdl_texture, &src, f.pixels, f.width * 4);
    const int s = present_factor();
    // Bilinear filtering samples one row below the frame: keep it black rather than a stale frame's row.
    if (f.height < s * kPresentFrameRows && f.height < th) {
        const int n = std::min({f.width, kPresentFrameMaxWidth, tw});
        // The black row only grows, so it holds at least the n pixels that the upload below reads.
        if (s_sw.black_line.size() < size_t(n)) s_sw.black_line.assign(size_t(n), kOpaqueBlack);
        const SDL_Rect line{0, f.height, n, 1};
        SDL_UpdateTexture(sdl_texture, &line, s_sw.black_line.data(), n * 4);
    }

    SDL_Rect dst{0, 0, g_logical_w, logical_rows()};
    if (f.pillarbox) {
        // Centres a picture of standard width in the canvas: with 640 at factor 1 and a canvas 853
        // wide, it starts at column 106.
        dst.w = s * kPresentFrameWidth;
        dst.x = (g_logical_w - dst.w) / 2;
        // A display of 240 lines or fewer fills 480 logical lines; fewer lines keep their proportion, centred.
        if (f.display_height > 0 && f.display_height <= 239) {
            // At factor 1, 224 lines fill 448 of the 480 rows and start at row 16.
            dst.h = std::max(1, f.display_height * s * kLogicalRowsPerFactor / 240);
            dst.y = (logical_rows() - dst.h) / 2;
        }
    }
    set_scale_mode(!f.depth24 && g_video_aa != 0);
    // Runs before the window is cleared and drawn, because the capture switches the render target
    // for a while.
    if (s_sw.capture) capture_frame(src);

    clear_black();
    SDL_RenderCopy(sdl_renderer, sdl_texture, &src, &dst);
    host_osd_draw_sdl(sdl_renderer);
    s_sw.hold_valid = true;
    s_sw.hold_src = src;
    s_sw.hold_dst = dst;
    latency_ring_mark(2);
    // Only the swap is timed, as that is where vsync blocks; drawing and uploading do not count as
    // a slow present.
    const uint64_t t0 = s_sw.clock();
    swap();
    const uint64_t t1 = s_sw.clock();
    latency_ring_mark(3);
    // The difference is unsigned, so a clock that ran backwards would wrap to a huge value and
    // look slow; it counts as 0 instead.
    note_present_time(t1 >= t0 ? t1 - t0 : 0);
    return true;
}

// Leaves the held frame alone, so sw_present_hold can still bring it back. An existing captured
// picture turns black at its old size, and an empty one stays empty.
bool sw_present_blank() {
    if (ensure_sw_sdl_present() != 0) return false;
    if (s_sw.capture && !s_sw.captured.empty()) std::fill(s_sw.captured.begin(), s_sw.captured.end(), kOpaqueBlack);
    clear_black();
    host_osd_draw_sdl(sdl_renderer);
    swap();
    return true;
}

// Works from the pixels still in the texture and creates nothing: without a renderer it returns.
// With no held frame it shows black with the on-screen display.
void sw_present_hold() {
    if (!sdl_renderer) return;
    clear_black();
    // The save-state menu is opaque and covers the whole picture: the held frame under it is not drawn.
    if (s_sw.hold_valid && sdl_texture && !psx_savestate_menu_needs_present())
        SDL_RenderCopy(sdl_renderer, sdl_texture, &s_sw.hold_src, &s_sw.hold_dst);
    host_osd_draw_sdl(sdl_renderer);
    swap();
}

void sw_present_set_capture(bool on) {
    s_sw.capture = on;
    if (!on) {
        s_sw.captured.clear();
        s_sw.captured_w = s_sw.captured_h = 0;
    }
}

// Hands out a copy and skips null outputs; when it returns false, the outputs are untouched.
bool sw_present_captured_picture(std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
    if (s_sw.captured.empty()) return false;
    if (pixels) *pixels = s_sw.captured;
    if (width) *width = s_sw.captured_w;
    if (height) *height = s_sw.captured_h;
    return true;
}

// Takes effect at the next swap, so blank and held presents are captured too, whereas the frame
// capture is taken only in sw_present_frame.
void sw_present_set_window_capture(bool on) {
    s_sw.window_capture = on;
    if (!on) {
        s_sw.window.clear();
        s_sw.window_w = s_sw.window_h = 0;
    }
}

bool sw_present_window_picture(std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
    if (s_sw.window.empty()) return false;
    if (pixels) *pixels = s_sw.window;
    if (width) *width = s_sw.window_w;
    if (height) *height = s_sw.window_h;
    return true;
}

// Drops what depends on the current texture and restarts the slow count. The capture switches, the
// window picture and the clock survive, so a new renderer carries on with them.
void sw_present_forget() {
    s_sw.scaled_texture = nullptr;
    s_sw.scale_mode = -1;
    s_sw.hold_valid = false;
    s_sw.slow_presents = 0;
    s_sw.captured.clear();
    s_sw.captured_w = s_sw.captured_h = 0;
}

// A null clock restores the host's monotonic one, so the timing code can call the pointer without
// a test.
void sw_present_set_clock(SwPresentClock clock) { s_sw.clock = clock ? clock : psx_host_mono_ms; }

// Source sizes are in texture pixels, the destination in logical canvas units. After
// sw_present_forget the old numbers remain, so valid has to be checked first.
SwPresentRects sw_present_last_rects() {
    SwPresentRects r;
    r.valid = s_sw.hold_valid;
    r.src_w = s_sw.hold_src.w;
    r.src_h = s_sw.hold_src.h;
    r.dst_x = s_sw.hold_dst.x;
    r.dst_y = s_sw.hold_dst.y;
    r.dst_w = s_sw.hold_dst.w;
    r.dst_h = s_sw.hold_dst.h;
    return r;
}
