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
// Netplay query (null: the netplay core's).
void gl_renderer_set_netplay_query(int (*active)());
// Whether stencil bit 0 mirrors the mask bit everywhere, and the count of drawing passes issued.
int gl_renderer_stencil_valid();
uint64_t gl_renderer_draw_call_count();

// Native-wide fast path (on by default): geometry inside the 4:3 area is not drawn twice; the 4:3 area is
// copied into the wide target instead.
void gl_renderer_set_wide_fast(int on);
