// The OpenGL renderer: the back-end table "opengl", drawing the GPU's work at an integer internal scale
// into a hi-res target that mirrors VRAM, with a raw 16-bit copy of VRAM on the GPU for texturing and
// read-back; its set-up on the game window, the VRAM coherence calls of the front end, and diagnostics.
// Everything runs on the emulation thread.
#pragma once

#include <cstdint>

#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"

struct SDL_Window;

// The table "opengl"; never null. Until gl_renderer_init_context succeeds every operation behaves as the
// software renderer does.
const RenderBackendOps* gl_backend_get();

// Backdrop stretch of wide-target draws, written by the debug server: phase mode (1) and phase threshold
// in native pixels (24); the switch and the percentage, which the software renderer reads too, are the
// widescreen layer's (gpu/widescreen.h).
extern int g_ws_bd_phase_mode;
extern int g_ws_bd_phase_thresh;

// ---- Set-up ----
// Creates the context and the pipeline on the window; 1 on success, 0 on failure (the caller then uses
// the software renderer). Prints the context and pipeline lines.
int gl_renderer_init_context(SDL_Window* window);
// Brings the CPU copy of VRAM up to date when needed and destroys the context.
void gl_renderer_shutdown();
// Stores the swap interval and applies it when a context exists; a refused adaptive (negative) interval
// becomes 1.
void gl_renderer_set_swap_interval(int interval);

// ---- Presentation (emulation thread, once per vblank through the front end's present stage) ----
// The VRAM rectangle from the hi-res target, fitted at the display aspect (4:3 when forced); skipped when
// nothing in it changed since the same rectangle was last presented.
void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3);
// Rows y..y+h-1 of base's wide target; 0 when there is none, else 1 (also when skipped).
int gl_renderer_present_wide_fbo(int base, int y, int h, int linear);
// A CPU-side frame of w x h 0xFFRRGGBB pixels; filtered picks the movie filter; a visible width between 0
// and w crops the frame on the right.
void gl_renderer_present(const uint32_t* pixels, int w, int h, int filtered, int force_4_3, int visible_w);
void gl_renderer_present_blank();
// Presents the held last picture again; 1 when drawn, 0 when nothing is held.
int gl_renderer_present_hold_last();
// The next 8 presents are made, the held frame and the blending history are dropped, every tile is dirty.
void gl_renderer_invalidate_present();
// Display aspect (4:3 when either is <= 0) and movie filter (0 nearest, 1 bilinear, 2 sharp bilinear,
// 3 bicubic; other values are ignored).
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_set_fmv_filter(int mode);
// Artwork drawn around a letter-boxed picture (RGBA8 rows); empty input removes it. 0 without a pipeline.
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
int gl_renderer_has_bezel();
// Temporal blending: one game frame spread over several presents at the target rate (the host rate when
// target <= 0); mode 1 is change-adaptive. Prints whether it is on.
void gl_renderer_set_interpolation(int enabled, double host_hz, double target_hz, double guest_hz, int mode);
void gl_renderer_set_interpolation_suspended(int suspended);
// 1 while blending runs: the renderer then paces its own presents.
int gl_renderer_interpolation_owns_cadence();
// Keeps a copy of what each swap shows (0xFFRRGGBB, top row first), read before the swap.
void gl_renderer_set_capture(int on);
const uint32_t* gl_renderer_captured_frame(int* w, int* h);

// ---- VRAM authority ----
// Dual raster: every drawing operation also runs the software renderer, whose VRAM stays authoritative.
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual();
// Makes the CPU copy of VRAM current (a read-back; under dual raster or netplay only the flag is cleared).
// Call before reading VRAM on the CPU side, and before a raw snapshot.
void gl_renderer_sync_cpu();
// Draws pending batches and sends queued CPU writes to the GPU.
void gl_renderer_flush_cpu_uploads();
// After a state load into the CPU copy: sends all of it to the GPU side.
void gl_renderer_restage_vram_after_savestate();

// ---- Diagnostics ----
struct GlCoherenceRecord {
    uint32_t frame;
    uint8_t kind;  // 1 upload, 2 fill, 3 copy source, 4 copy destination, 5 primitive, 6 pack, 7 read-back,
                   // 8 present, 9 CPU transfer, 10 peek, 11 VRAM diff
    int16_t x0, y0, x1, y1;
};
// One present call: host frame, SDL milliseconds, kind (0 VRAM rectangle, 1 wide target, 2 CPU frame,
// 3 blank, 4 blended), and with PSX_GL_PRESENT_PROBE=1 the back-buffer colour at the centre of the
// destination, the pending GL error and the hi-res colour at the centre of a VRAM source.
struct GlPresentRecord {
    uint32_t frame;
    uint32_t ms;
    uint8_t kind;
    uint8_t window_rgb[3];
    int16_t gl_error;
    int16_t src[4];  // x, y, w, h
    int16_t dst[4];  // x, y, w, h in window pixels, top-left based
    uint8_t hires_rgb[3];
    uint8_t hires_sampled;
};
uint64_t gl_renderer_pres_total();
int gl_renderer_pres_get(uint64_t sequence, GlPresentRecord* out);
void gl_renderer_present_probe_reset();
// Each non-null output takes its counter (skipped presents, swaps, tile-marking events), which is zeroed;
// forced receives the forced presents still pending.
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* marks, int* forced);
// Enabled, suspended, history frames, host and target rates (bit patterns of the doubles), blended swaps.
void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, uint64_t* host_hz_bits,
                                    uint64_t* target_hz_bits, uint64_t* swaps);
// Per-frame timing aggregate: this renderer keeps none, so the record is zeroed and 0 samples returned.
struct GlPerfAggregate {
    uint32_t samples;
    double mean_ms, max_ms;
};
int gl_renderer_perf_aggregate(int filter, GlPerfAggregate* out);

uint64_t gl_renderer_coh_total();
int gl_renderer_coh_get(uint64_t sequence, GlCoherenceRecord* out);
// Total and the seven flush reasons of textured batches (0 semi-transparent primitive, 1 end of a
// semi-transparent batch, 2 mask-set, 3 filter, 4 backdrop gate, 5 texture window, 6 full); returns the
// total.
uint64_t gl_renderer_batch_diag(uint64_t out[8]);
// Primitives drawn since start; fraction (when not null) receives the textured share.
uint64_t gl_renderer_perf_prim_split(double* textured_fraction);
// The six runtime upload counters (flushes, rectangles, pixels, ticks converting, uploading, drawing),
// counted while PSX_RUNTIME_PERF_DIAG is on.
void gl_renderer_runtime_diag(uint64_t out[6]);
// GPU-dirty flag; upload queue as count and bounding box; pack rectangle as valid flag and box.
void gl_renderer_diag(int* gpu_dirty, int32_t uploads[5], int32_t pack[5]);
// Reads a rectangle of GPU-side VRAM (after packing pending drawing) as 16-bit words; 1 on success.
int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out);
// Compares GPU-side VRAM with the CPU copy: count of differing pixels, their box (x0, y0, x1, y1), up to
// eight samples (x, y) and values (CPU word << 16 | GPU word) of every 977th. Returns 1 + samples, 0 when
// it cannot compare.
int gl_renderer_vram_diff(uint32_t* count, int32_t box[4], int32_t samples[16], uint32_t values[8]);
// 1 when any present tile of the rectangle is dirty.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);

// ---- Test seams ----
// Entry-point lookup used at set-up (null: SDL's); lets tests take functions away.
using GlProcLoader = void* (*)(const char* name);
void gl_renderer_set_proc_loader(GlProcLoader loader);
// Source of the save-state menu picture drawn over the window (null: the front end's, render/present_host.h).
using GlOverlaySource = int (*)(const uint32_t** pixels, int* width, int* height);
void gl_renderer_set_menu_image_source(GlOverlaySource source);
// Netplay query (null: the netplay core's).
void gl_renderer_set_netplay_query(int (*active)());
// The clock temporal blending waits on and reports its cadence by (null: the host clock); tests drive it by
// hand.
struct PacerClock;
void gl_renderer_set_clock(const PacerClock* clock);
// Whether stencil bit 0 mirrors the mask bit everywhere, and the count of drawing passes issued.
int gl_renderer_stencil_valid();
uint64_t gl_renderer_draw_call_count();

// Native-wide fast path (on by default): geometry inside the 4:3 area is not drawn twice; the 4:3 area is
// copied into the wide target instead.
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast();
// Diagnostic ablation of the wide duplicates: 0 normal, 1 no duplicates, wide clears or full-width quads,
// 2 everything but the duplicate draw calls, 3 duplicates drawn into the hi-res target. Other values store
// 0; returns 0.
int gl_renderer_set_ws_ablate(int mode);
int gl_renderer_get_ws_ablate();
// The backdrop-gate counters of the last frame and the wide state then, for the debug server.
extern int g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
