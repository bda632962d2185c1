/*
 * Chooses the drawing back end, opens the game window around it and takes both down again.
 * renderer_choose_backend runs first: it settles the back end and scale and starts the GPU.
 * host_open_window then readies SDL, input and sound, creates the window and starts the matching
 * renderer, dropping to the software path if that start fails. The functions share global video
 * settings and netplay flags, with s_setup keeping the scale originally asked for.
 * psx_frontend_netplay_force_sw_gpu can later move a running window to the netplay arrangement, in
 * which the CPU's VRAM is authoritative.
 */
#include "frontend/window_setup.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <stb_image.h>

#include "frontend/audio_out.h"
#include "frontend/diag_rings.h"
#include "frontend/frontend_settings.h"
#include "frontend/input_config.h"
#include "frontend/pad_input.h"
#include "frontend/present_cadence.h"
#include "frontend/presentation_state.h"
#include "frontend/present.h"
#include "frontend/sw_present.h"
#include "frontend/startup.h"
#include "frontend/window_icon.h"
#include "frontend/window_mode.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "netplay/netplay.h"
#include "platform/user_file.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"

namespace {

constexpr int kMinWindowWidth = 640;
constexpr int kDefaultWindowWidth = 1280;
constexpr uint64_t kBezelFileMaxBytes = 64u << 20;

struct WindowSetupState {
    // Kept apart from g_video_scale, which is overwritten with the back end's answer; the fallback
    // in host_open_window needs the value from before that.
    int settings_factor = 1;  // the factor the settings ask for, before the back end's own answer
    bool display_injected = false;
    double injected_refresh_hz = 0;
};
WindowSetupState s_setup;

// A setting of 0 becomes 1 and a setting of 9 becomes 4.
int clamped_scale() { return std::clamp(g_video_scale, 1, 4); }

const char* renderer_name(int r) { return r == kVideoRendererVulkan ? "vulkan" : r == kVideoRendererOpenGl ? "opengl" : "software"; }

// Works only once the OpenGL context is up, so it must follow the context's start. Artwork that
// cannot be read or decoded costs a message and nothing else. The pixels are freed here after the
// renderer has been given them.
void load_bezel() {
    if (g_bezel_path.empty() || !g_gl_active) return;
    std::string bytes;
    int w = 0, h = 0, n = 0;
    stbi_uc* px = nullptr;
    if (platform_read_regular_file(g_bezel_path, kBezelFileMaxBytes, &bytes, nullptr) && !bytes.empty())
        px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w,
                                   &h, &n, 4);
    if (!px) {
        std::printf("tessaly: bezel artwork not loaded: %s\n", g_bezel_path.c_str());
        return;
    }
    gl_renderer_set_bezel(px, w, h);
    stbi_image_free(px);
    std::printf("tessaly: bezel artwork %dx%d from %s\n", w, h, g_bezel_path.c_str());
}

// Returns 0 when the rate is unknown, which apply_display_refresh takes as "keep the old host
// rate". An injected display answers before SDL is asked.
double probe_refresh_hz() {
    if (s_setup.display_injected) return s_setup.injected_refresh_hz;
    int index = sdl_window ? SDL_GetWindowDisplayIndex(sdl_window) : 0;
    // SDL reports a failed display lookup as a negative index; the first display stands in for it.
    if (index < 0) index = 0;
    SDL_DisplayMode mode{};
    if (SDL_GetCurrentDisplayMode(index, &mode) != 0) return 0;
    return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

// The software present path: an SDL renderer letterboxing the picture at the logical size of factor F.
int create_software_renderer() {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (!sdl_renderer) sdl_renderer = SDL_CreateRenderer(sdl_window, -1, 0);
    if (!sdl_renderer) {
        std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
        return 1;
    }
    // Vsync is requested on the finished renderer, and its result is not checked: a driver that
    // refuses it does not stop the start.
    if (present_effective_swap_interval() != 0) SDL_RenderSetVSync(sdl_renderer, 1);
    sw_present_apply_logical_size();
    return 0;
}

// Sized for the widest frame the present stage hands over (a native-wide frame is wider than 640).
int create_software_texture() {
    sdl_texture = SDL_CreateTexture(sdl_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                    sdl_pixel_buf_w, sdl_pixel_buf_h);
    if (!sdl_texture) {
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_SetTextureScaleMode(sdl_texture, g_video_aa ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    return 0;
}

}  // namespace

// The netplay flags are cleared first so that nothing from an earlier session survives into an
// offline run. Offline, the chosen renderer becomes back end 2, 1 or 0. Under netplay the
// simulation stays on the software rasteriser at 1x; OpenGL may draw beside it for the picture,
// and other choices end in back end 0.
void renderer_choose_backend(bool netplay) {
    s_netplay_gl_present = 0;
    s_netplay_sim_native_scale = 0;
    gl_renderer_set_cpu_auth_dual(0);
    if (!netplay) {
        const int r = g_video_renderer == kVideoRendererVulkan ? 2 : g_video_renderer == kVideoRendererOpenGl ? 1 : 0;
        gr_set_backend(r);
        std::printf("tessaly: renderer backend requested: %s\n", renderer_name(r));
    } else {
        s_netplay_sim_native_scale = 1;
        if (g_video_renderer == kVideoRendererOpenGl) {
            s_netplay_gl_present = 1;
            g_gl_fbo_present = 1;
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_backend(1);
            std::printf("tessaly: netplay \xE2\x80\x94 dual-raster (SW@1x CPU-auth + OpenGL present quality; no FBO "
                        "readback)\n");
            std::printf("tessaly: renderer backend requested: opengl (netplay dual-raster)\n");
        } else {
            if (g_video_renderer == kVideoRendererVulkan) {
                std::printf("tessaly: netplay \xE2\x80\x94 Vulkan present not yet CPU-auth; using software window (was "
                            "vulkan)\n");
                // The setting itself is changed, because host_open_window reads it later to decide
                // the window's flags and which renderer to start.
                g_video_renderer = kVideoRendererSoftware;
            }
            gr_set_backend(0);
            std::printf("tessaly: renderer backend requested: software (netplay sim)\n");
        }
    }
    // The back end is selected before the GPU is initialised, and the scale is set after it.
    gpu_init();
    g_video_scale = clamped_scale();
    // Saved before the read-back below can replace it with what the back end granted.
    s_setup.settings_factor = g_video_scale;
    if (!netplay) {
        // A setting of 3 gives 3x offline and 3x for OpenGL beside the netplay simulation, but 1x
        // for a netplay run on the software back end.
        gr_set_scale(g_video_scale);
    } else if (s_netplay_gl_present && gl_renderer_cpu_auth_dual()) {
        gr_set_scale(g_video_scale);
        if (g_video_scale > 1)
            std::printf("tessaly: netplay GL present supersampling %dx (SW authority stays 1x)\n", g_video_scale);
    } else {
        gr_set_scale(1);
        if (g_video_scale > 1)
            std::printf("tessaly: netplay sim supersampling clamped to 1x (settings %dx kept for offline)\n",
                        g_video_scale);
    }
    // From here the global holds the scale in force, which may be lower than the one requested.
    g_video_scale = gr_scale();
    gr_set_texture_filter(g_video_texfilter);
}

// Picks a width whose height at num:den also fits. With bounds 1920x1040, no setting and 4:3, w
// starts at 1920, which would need 1440 lines, so it becomes 1040 * 4 / 3 = 1386. A setting of 300
// is raised to 640, but the display's width has the last word over that minimum. Both num and den
// must be nonzero.
int window_width_for(int bounds_w, int bounds_h, int setting, int num, int den) {
    if (bounds_w > 0 && bounds_h > 0) {
        int w = std::min(std::max(setting > 0 ? setting : bounds_w, kMinWindowWidth), bounds_w);
        if (den * w / num > bounds_h) w = bounds_h * num / den;
        return w;
    }
    // With the display's size unknown there is nothing to fit into: the setting counts from 640
    // up, and no setting gives 1280.
    return setting > 0 ? std::max(setting, kMinWindowWidth) : kDefaultWindowWidth;
}

// A known rate is recorded even when it lies outside the panel range, but the frame period follows
// the display only inside it: 60 Hz gives 1000 / 60 = 16.6667 ms. Outside the range the period
// keeps its earlier value. Adding 0.5 rounds the printed rate, so 59.94 shows as 60.
void apply_display_refresh(double hz) {
    if (hz > 0) g_host_refresh_hz = hz;
    if (hz >= kPanelMinHz && hz <= kPanelMaxHz) {
        g_frame_period_ms = 1000.0 / hz;
        std::printf("tessaly: sync-to-host-refresh: pacing to %d Hz panel (%.4f ms/frame)\n",
                    static_cast<int>(hz + 0.5), g_frame_period_ms);
    } else {
        std::printf("tessaly: host panel %d Hz not ~60 Hz; keeping PSX 59.94 Hz pacing\n", static_cast<int>(hz + 0.5));
    }
}

// Describes the pacing and changes nothing. The order of the tests matters: a period of 0 or less
// means uncapped whatever vsync says, and settings that rule vsync out come before the panel's
// rate is looked at. The last two cases differ only in whether the host rate is known.
std::string present_cadence_line() {
    char line[160];
    const double p = g_frame_period_ms, r = g_host_refresh_hz;
    if (p <= 0)
        std::snprintf(line, sizeof line, "tessaly: present cadence: uncapped (no pacer, no vsync)");
    else if (g_video_vsync == 0 || g_frame_interpolation || g_netplay_vsync_forced_off)
        std::snprintf(line, sizeof line, "tessaly: present cadence: wall-clock pacer (%.4f ms/frame)", p);
    else if (!g_present_vsync_disabled && !psx_netplay_active() && r >= kPanelMinHz && r <= kPanelMaxHz)
        std::snprintf(line, sizeof line, "tessaly: present cadence: driver vsync (%.1f Hz panel, wall-clock pacer skipped)", r);
    else if (r <= 0)
        std::snprintf(line, sizeof line,
                      "tessaly: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off (host refresh unknown)", p);
    else
        std::snprintf(line, sizeof line, "tessaly: present cadence: wall-clock pacer (%.4f ms/frame); driver vsync off on %.0f Hz panel", p, r);
    return line;
}

void window_setup_set_display_for_testing(bool injected, double refresh_hz) {
    s_setup.display_injected = injected;
    s_setup.injected_refresh_hz = refresh_hz;
}

// Returns kStartupContinue on success and 1 on failure. After a failure, what was already opened
// stays open; nothing is undone here.
int host_open_window(StartupState& st, bool netplay) {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, g_video_aa ? "1" : "0");
    // The joystick hints precede SDL_Init because SDL's controller drivers consult them as they
    // start.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    // Override priority makes this value win over an environment variable of the same name, which
    // a plain SDL_SetHint would not.
    SDL_SetHintWithPriority("SDL_JOYSTICK_ENHANCED_REPORTS", "1", SDL_HINT_OVERRIDE);
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
    if (!SDL_WasInit(SDL_INIT_VIDEO) && !SDL_WasInit(SDL_INIT_GAMECONTROLLER) &&
        SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }

    load_input_config(st.argv0());
    // A negative value means "not set" and takes the default; others are held to the positive
    // range of a stick axis.
    controller_deadzone = st.deadzone < 0 ? kDefaultPadDeadzone : std::clamp(st.deadzone, 0, 32767);
    // A pad without its own value inherits the shared one: with 8000 shared, pad values -1 and
    // 40000 become 8000 and 32767.
    for (int p = 0; p < 2; ++p)
        g_players[p].deadzone = st.pad_deadzone[p] < 0 ? controller_deadzone : std::clamp(st.pad_deadzone[p], 0, 32767);
    // From here the shared value follows the first pad, including a pad value that overrode it.
    controller_deadzone = g_players[0].deadzone;
    refresh_player_devices();
    sdl_audio_open();

    const int renderer = g_video_renderer;
    Uint32 flags = SDL_WINDOW_RESIZABLE;
    if (renderer == kVideoRendererOpenGl) {
        // SDL applies these attributes when it creates the window and its context, so they must be
        // set before SDL_CreateWindow.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
        flags |= SDL_WINDOW_OPENGL;
    } else if (renderer == kVideoRendererVulkan) {
        flags |= SDL_WINDOW_VULKAN;
    }
    const bool full_screen = g_fullscreen == 1 || g_fullscreen == 2;

    SDL_Rect bounds{};
    // Usable bounds leave out task bars and docks. If the query fails, zeros go to
    // window_width_for, which then works without a display size.
    const bool known = SDL_GetDisplayUsableBounds(0, &bounds) == 0;
    const int num = g_video_aspect_num, den = g_video_aspect_den;
    const int w = window_width_for(known ? bounds.w : 0, known ? bounds.h : 0, g_video_win_w, num, den);
    // Height follows from the final width: 1386 at 4:3 gives 3 * 1386 / 4 = 1039.
    const int h = den * w / num;
    sdl_window = SDL_CreateWindow(st.window_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    if (!sdl_window && (flags & SDL_WINDOW_VULKAN)) {
        // SDL loads Vulkan to make a Vulkan window: without a driver there is no such window at all. A plain
        // one lets the renderer's start fail with its own reason and the software path take over, as it does
        // for any other failed start.
        flags &= ~Uint32(SDL_WINDOW_VULKAN);
        sdl_window = SDL_CreateWindow(st.window_title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
    }
    if (!sdl_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 1;
    }
    psx_apply_window_icon(sdl_window, st.argv0());
    // Full screen is entered once the window exists: whether a window manager gives it depends on the window's
    // display.
    std::string full_screen_error;
    if (full_screen && !window_set_full_screen(sdl_window, true, &full_screen_error))
        std::fprintf(stderr, "tessaly: cannot enter full screen: %s\n", full_screen_error.c_str());
    // Maximised only when windowed and when no width was given explicitly, so that an explicit
    // width is kept.
    if (!full_screen && !g_video_win_w_explicit) SDL_MaximizeWindow(sdl_window);
    // Runs after the window is placed, since the probe asks for the window's own display, and
    // before the renderer starts, since the interpolation settings below use the rate and the
    // period set here.
    apply_display_refresh(probe_refresh_hz());

    if (renderer == kVideoRendererOpenGl) {
        gl_renderer_set_swap_interval(present_effective_swap_interval());
        g_gl_active = gl_renderer_init_context(sdl_window) != 0;
        load_bezel();
        if (!g_gl_active) {
            // The software renderer takes over at the factor the settings asked for.
            gr_set_backend(0);
            // g_video_scale may already hold the OpenGL back end's answer, so the saved factor is
            // used; netplay keeps its simulation at 1x.
            gr_set_scale(netplay ? 1 : s_setup.settings_factor);
            gl_renderer_set_cpu_auth_dual(0);
            g_gl_fbo_present = 0;
            s_netplay_gl_present = 0;
            if (netplay) s_netplay_sim_native_scale = 1;
        } else if (netplay || s_netplay_gl_present) {
            // Under netplay a working context puts the dual mode and its flags in force again, so
            // they agree with each other whatever the state before.
            gl_renderer_set_cpu_auth_dual(1);
            g_gl_fbo_present = 1;
            s_netplay_gl_present = 1;
            s_netplay_sim_native_scale = 1;
        }
        if (!netplay && !s_netplay_sw_gpu_locked && !s_netplay_sim_native_scale) g_video_scale = gr_scale();
        // Turns the period back into a rate, 16.6667 ms into 60 Hz. An uncapped run has a period
        // of 0, so the console's 59.94 avoids the division.
        const double display_hz = g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 59.94;
        gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps, display_hz,
                                      g_frame_interpolation_blend);
    } else if (renderer == kVideoRendererVulkan) {
        vk_renderer_set_present_mode(present_effective_swap_interval());
        g_vk_active = vk_renderer_init_context(sdl_window) != 0;
        // A failed Vulkan start leaves both active flags false, which sends the code below to the
        // SDL renderer.
        if (!g_vk_active) {
            gr_set_backend(0);
            gr_set_scale(netplay ? 1 : s_setup.settings_factor);
        }
        if (!s_netplay_sw_gpu_locked && !s_netplay_gl_present && !s_netplay_sim_native_scale) g_video_scale = gr_scale();
    }
    // Read from the active flags, not the setting, so a fallback is recorded as the path that
    // really presents.
    latency_ring_set_backend(g_vk_active ? "vulkan" : g_gl_active ? "opengl" : "software");
    latency_ring_set_present_mode(present_effective_swap_interval());

    const int factor = present_factor();
    // Renderer, staging buffer, texture: the texture belongs to the renderer and takes its size
    // from the sdl_pixel_buf_ globals, so it comes last. With OpenGL or Vulkan active only the
    // staging buffer is made.
    if (!g_gl_active && !g_vk_active && create_software_renderer()) return 1;
    if (!present_staging_alloc(factor)) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", factor);
        return 1;
    }
    if (!g_gl_active && !g_vk_active && create_software_texture()) return 1;
    std::printf("%s\n", present_cadence_line().c_str());
    return kStartupContinue;
}

// SDL_PeepEvents does not gather input by itself, hence the pump first. Events are removed as they
// are read, so a close request is reported by one call and not repeated by the next.
bool host_window_close_requested() {
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
    SDL_PumpEvents();
    SDL_Event e;
    bool close = false;
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_QUIT, SDL_QUIT) > 0) close = true;
    // The loop drains the window events to the end; the or keeps an earlier close from being lost
    // to a later event.
    while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT) > 0)
        close = close || e.window.event == SDL_WINDOWEVENT_CLOSE;
    // Nothing else is served while halted: the other events would only pile up.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    return close;
}

// Renderers go before the window they draw to. Flags and pointer are cleared on the way, so a
// second call does not shut a renderer down or destroy the window again. The window mode is
// forgotten too, since a new window could get the same address and pass for a covering one.
void host_close_window() {
    if (g_vk_active) {
        vk_renderer_shutdown();
        g_vk_active = false;
    }
    if (g_gl_active) {
        gl_renderer_shutdown();
        g_gl_active = false;
    }
    sw_present_release();
    window_mode_forget();
    if (sdl_window) SDL_DestroyWindow(sdl_window);
    sdl_window = nullptr;
}

// May be called repeatedly. Once the lock is set and the present path is still intact, it just
// restores the scale and flags and returns. Otherwise it rebuilds: an active OpenGL renderer stays
// as the picture beside the software simulation, and without one the software back end does both.
void psx_frontend_netplay_force_sw_gpu() {
    const int scale = clamped_scale();
    if (s_netplay_sw_gpu_locked) {
        // The dual arrangement is complete, so its settings are put back and the costlier
        // restaging below is skipped.
        if (s_netplay_gl_present && g_gl_active && g_gl_fbo_present && gl_renderer_cpu_auth_dual()) {
            gr_set_backend(1);
            gl_renderer_set_cpu_auth_dual(1);
            gr_set_scale(scale);
            s_netplay_sim_native_scale = 1;
            return;
        }
        if (g_gl_active && !g_gl_fbo_present) {
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
            return;
        }
        // The software path counts as intact only with renderer, texture and pixel buffer present;
        // if one is missing, the code below runs again.
        if (!g_gl_active && !g_vk_active && sdl_renderer && sdl_texture && sdl_pixel_buf) {
            gr_set_scale(1);
            s_netplay_sim_native_scale = 1;
            return;
        }
    }
    // Must come before the dual mode is turned on below, because from then on the CPU's copy is
    // the authority. If dual mode is on already, there is nothing to bring over.
    if (g_gl_active && gr_backend() == 1 && !gl_renderer_cpu_auth_dual()) gl_renderer_sync_cpu();
    // The sync needs a live renderer and so precedes the shutdown. Vulkan has no dual mode here,
    // so control goes on to the software path unless OpenGL is active.
    if (g_vk_active) {
        vk_renderer_sync_cpu();
        vk_renderer_shutdown();
        g_vk_active = false;
        s_netplay_gl_present = 0;
    }
    if (g_gl_active) {
        gr_set_backend(1);
        gl_renderer_set_cpu_auth_dual(1);
        gr_set_scale(scale);
        g_gl_fbo_present = 1;
        s_netplay_gl_present = 1;
        s_netplay_sim_native_scale = 1;
        // The picture side is refilled and its last frame dropped, since the CPU's VRAM now
        // decides what is shown.
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
        s_netplay_sw_gpu_locked = 1;
        latency_ring_set_backend("opengl");
        std::fprintf(stderr, "tessaly: netplay dual-raster (SW@1x CPU-auth + OpenGL@%dx present; no FBO readback)\n",
                     scale);
        std::fflush(stderr);
        return;
    }
    g_gl_fbo_present = 0;
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(0);
    gr_set_scale(1);
    s_netplay_sim_native_scale = 1;
    s_netplay_gl_present = 0;
    // The lock is not set in this branch, so a later headless call goes through these steps again.
    if (g_headless) {
        // No window: nothing is presented, and the software GPU's VRAM is all there is.
        latency_ring_set_backend("software");
        std::fprintf(stderr, "tessaly: netplay software GPU (CPU-authoritative VRAM; sim scale 1; headless)\n");
    } else if (ensure_sw_sdl_present() == 0) {
        // Set only after the present path came up. On failure it stays as it was, and with the
        // path incomplete the next call tries to build it again.
        s_netplay_sw_gpu_locked = 1;
        latency_ring_set_backend("software");
        std::fprintf(stderr, "tessaly: netplay software GPU (CPU-authoritative VRAM; sim scale 1)\n");
    } else {
        std::fprintf(stderr, "tessaly: netplay SW GPU forced but present path failed (expect black/empty window \xE2\x80\x94 "
                             "will retry)\n");
    }
}
