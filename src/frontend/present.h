// The present stage: the last step of every presented vblank. It reads the emulated display's geometry,
// classifies the frame (blank, native 4:3, native wide, canonical), records it in the present ring and hands
// it to exactly one presenter: OpenGL, Vulkan, or the SDL software presenter (sw_present.h). A frame a
// hardware renderer cannot show from its own VRAM image is first built on the CPU in the staging buffer.
// Beside it: the widescreen projection and the adaptive display aspect kept in step with the window, the
// netplay split-screen aspect, and the pause present.
//
// Emulation thread only.
#pragma once

#include <cstdint>

#include "frontend/sw_present.h"
#include "gpu/gpu.h"

// Runs the present stage; true when a frame or a blank reached a presenter.
bool present_stage();

// A state load asks for one more present, also while the display stays disabled.
void present_request_after_load();
// After a state or rollback snapshot load the 24-bit cut-over starts again: no black frames pending, and with
// `full` also no movie gap seen, the movie flag set to movie_now and one more present (present_request_after_load).
void present_after_state_load(bool full, bool movie_now);

// Pushes the front end's widescreen settings (display aspect, g_ws_engaged, g_ws_native_wide, the
// local-viewport option, the sprite settings) to the GPU's mode selection and refreshes the projection,
// which is applied only when mode or aspect changed.
void present_widescreen_refresh();
// Engages widescreen at game entry: sets g_ws_engaged and applies the projection even when unchanged.
void present_widescreen_engage();

// Adaptive display aspect: with g_ws_adaptive_view and a window, the aspect follows the window between
// 4:3 and the widest ratio; a change reaches the OpenGL renderer, the software logical size and the
// projection.
void present_adaptive_aspect_update();
// The adaptive aspect of a w x h window with the widest ratio max_num:max_den (a pure function).
void present_adaptive_aspect(int w, int h, int max_num, int max_den, int* num, int* den);

// Sets the netplay split-screen viewport for a match (enable) or clears it, with the aspect the game's
// configuration chose for it.
void apply_netplay_local_viewport_aspect(bool enable);

// One present of the held frame while the game is paused by the save-state menu or the rewind browser.
void rewind_pause_present();

// Blackens a 24-bit frame's trailing columns (the last 8, or those beyond VRAM's RGB limit), or the whole
// frame during the first two frames of a movie that starts after a movie-free gap.
void depth24_fix_trailing_margin(uint32_t* pixels, int width, int height, int display_x);

// Forgets the blank, load, 24-bit cut-over and frame-blend state (a new pass; tests).
void present_reset();

// ---- Test seams ----
// What the present stage reads of the machine and the window. Defaults: the GPU, MDEC, netplay and SDL.
struct PresentSource {
    void (*display_info)(GpuDisplayInfo* info);
    int (*mdec_recently_active)(uint32_t frames);
    int (*native_wide_active)();
    int (*wide_supported)();
    int (*nw_extra)();
    int (*present_native_43)();
    int (*vertical_split_screen)();
    int (*local_viewport_width)();
    int (*local_viewport_base_x)();
    int (*netplay_active)();
    int (*netplay_local_slot)();
    int (*render_scale)();
    int (*render_wide)(uint32_t* dst, int pitch_bytes, int base_x, int y, int h);
    int (*render_hires)(uint32_t* dst, int pitch_bytes, int x, int y, int w, int h);
    void (*display_row)(const GpuDisplayInfo* info, int row, uint32_t* dst, int count);
    void (*depth24_row)(const GpuDisplayInfo* info, int row, uint32_t* dst, int count);
    int (*depth24_rgb_limit)(int display_x, int width);
    // The window's size in pixels; false when there is no window.
    bool (*window_size)(int* w, int* h);
};
PresentSource present_default_source();
void present_set_source(const PresentSource& source);

// The presenters the stage may call. Defaults: the OpenGL and Vulkan renderers and the SDL software
// presenter.
struct PresenterOps {
    int (*gl_present_wide_fbo)(int base, int y, int h, int linear);
    void (*gl_present_vram)(int x, int y, int w, int h, int linear, int force43);
    void (*gl_present)(const uint32_t* pixels, int w, int h, int linear, int force43, int visible_w);
    void (*gl_present_blank)();
    int (*gl_present_hold_last)();
    void (*gl_sync_cpu)();
    void (*gl_flush_cpu_uploads)();
    void (*gl_set_interpolation_suspended)(int suspended);
    void (*gl_set_fmv_filter)(int mode);
    void (*gl_set_display_aspect)(int num, int den);
    int (*vk_present_wide)(int base, int y, int h, int linear);
    int (*vk_present_vram)(int x, int y, int w, int h, int linear);
    void (*vk_present_cpu)(const uint32_t* pixels, int w, int h, int linear);
    void (*vk_present_blank)();
    int (*sw_ensure)();
    bool (*sw_present_frame)(const SwFrame& frame);
    bool (*sw_present_blank)();
    void (*sw_present_hold)();
};
PresenterOps present_default_presenters();
void present_set_presenters(const PresenterOps& ops);
