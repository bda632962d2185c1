// The Vulkan renderer: the second hardware instance of the back-end table. It draws GPU commands into a
// VRAM image `scale` times larger than PS1 VRAM, keeps a 16-bit mirror of VRAM on the GPU for texture
// lookups, keeps the GPU's copy coherent with the CPU's, and presents through a swapchain on the game
// window. Every line it prints goes to standard output as "Tessaly: vulkan: <text>".
#pragma once

#include <cstddef>
#include <cstdint>

#include "gpu/gpu_render.h"

struct SDL_Window;

// The renderer's table ("vulkan"), never null; its wide_dump_full slot is null.
const RenderBackendOps* vk_backend_get();

// Loads Vulkan through SDL and builds the device, swapchain, images and pipelines on a window created with
// SDL_WINDOW_VULKAN. Nonzero when ready; 0 after one failure line, with everything it built destroyed.
int vk_renderer_init_context(SDL_Window* window);
// Waits for the device and destroys every object; a later init starts from nothing.
void vk_renderer_shutdown();
// 0 asks for presentation without display sync, anything else for synchronised presentation; read when a
// swapchain is (re)created.
void vk_renderer_set_present_mode(int swap_interval);
// Brings the CPU copy of VRAM up to date with the GPU's drawing (under netplay only drops the flag).
// Callers that read gpu_get_vram() directly (raw snapshots, the debug server) call it first.
void vk_renderer_sync_cpu();
// After a save state or snapshot load replaced the CPU copy: uploads all of it to the GPU images.
void vk_renderer_restage_vram_after_savestate();

// ---- Presentation (once per vblank) ----
// The VRAM area (x, y, w, h) scaled into the 4:3 box. 0 when the context is not ready, else 1.
int vk_renderer_present_vram(int x, int y, int w, int h, int filter);
// Rows y..y+h-1 of the wide image of framebuffer base; 0 when there is none (present the VRAM area then).
int vk_renderer_present_wide(int base, int y, int h, int filter);
// A w x h frame of 0xAARRGGBB words converted on the CPU; black when there is nothing to show.
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int filter);
void vk_renderer_present_blank();
// The newest (at most max, at most 256) per-present counter records as a JSON array; returns the length. A
// buffer too small for them all holds the newest that fit. listed: the records written; wanted: the records
// asked for that the ring holds (either may be null).
int vk_perf_json(char* buffer, size_t size, int max, int* listed = nullptr, int* wanted = nullptr);

// ---- Diagnostics and test seams ----
// Keeps a copy of each presented swapchain image (as 0xFFRRGGBB words) when on.
void vk_renderer_set_capture(int on);
// The last captured picture: null when none.
const uint32_t* vk_renderer_captured_frame(int* w, int* h);
// The next initialisation fails at the step whose failure line equals `line` (null: none).
void vk_renderer_test_fail_at(const char* line);
// Graphics pipeline creation fails while on.
void vk_renderer_test_fail_pipelines(int on);
// Swapchain creation sees only the surface formats equal to `format` (a VkFormat; 0: all of them). When the
// surface offers no such format, the swapchain is made with the usual choice and the renderer treats it as
// having `format` (overlays and the captured picture follow that format).
void vk_renderer_test_only_surface_format(int format);
struct VkRendererStats {
    int ctx_ok, ready;          // context ready, pipelines ready
    int live_instance;          // an instance (and whatever hangs off it) exists
    int pipelines;              // graphics pipelines in the cache
    int pipeline_creations;     // successful graphics pipeline creations so far
    int upload_rects;           // rectangles in the upload queue
    int gpu_dirty;              // the GPU images hold drawing the CPU copy lacks
    int depth24_mode;           // the display was 24-bit at the last write or transfer
    int staging_cached;         // staging-cache entries holding a buffer
    int swapchain_format;       // VkFormat of the swapchain
    int swapchain_w, swapchain_h;
    int swapchain_images;
    int present_mode;           // VkPresentModeKHR
    int depth_format;           // VkFormat of the stencil images
};
void vk_renderer_stats(VkRendererStats* out);
// The upload queue's record i as inclusive corners; 0 when there is no such record.
int vk_renderer_upload_rect(int i, int* x0, int* y0, int* x1, int* y1);
// Takes a staging buffer of `size` bytes and releases it at once; returns the cache entry it lives in
// (-1 uncached, -2 failed), so tests can see the best-fit reuse.
int vk_renderer_test_staging_roundtrip(uint64_t size, int keep);
void vk_renderer_test_staging_release_kept();
// Vertex i of the textured batch not drawn yet: its u, v and clamp rectangle (u min, v min, u max, v max);
// 0 when the batch has no such vertex.
int vk_renderer_test_tex_vertex(int i, int* u, int* v, int clamp[4]);
// The wide slot batches are mirrored into (-1: none).
int vk_renderer_wide_current_slot();
