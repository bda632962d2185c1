// The GPU as the guest sees it: the GP0 data port with its packet decoder, the GP1 control port and
// display state, GPUSTAT and GPUREAD, vblank and present gating, and the GPU's snapshot section.
// VRAM (1024 x 512 u16 pixels, row-major) is owned here; drawing goes through the renderer table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/device_ports.h"

constexpr uint32_t kGpuVramWidth = 1024;
constexpr uint32_t kGpuVramHeight = 512;
constexpr uint32_t kGpuVramBytes = kGpuVramWidth * kGpuVramHeight * 2;
constexpr uint32_t kGp0PortAddress = 0x1F801810u;
constexpr uint32_t kGpuVblankIrqLine = 0;

// Display geometry as presented: VRAM origin, size in pixels, 24-bit flag, disabled flag.
struct GpuDisplayInfo {
    uint32_t display_x;
    uint32_t display_y;
    uint32_t width;
    uint32_t height;
    uint32_t depth24;
    uint32_t disabled;
};

// ---- Life cycle and ports ----
void gpu_init();
void gpu_reset_state(int hard);
// The ports the bus reaches (GP0, GP1, GPUSTAT, GPUREAD) are in core/device_ports.h.

// ---- GP0 decoder ----
// Packet length in words of an opcode; -1 for a polyline, 0 for an unrecognised opcode.
int gp0_command_word_count(uint32_t opcode);
void gp0_execute_command();
void gp0_commit_cpu_to_vram();
// Called by the DMA ordering-table walk for every node; a node of 0 words advances the rank.
void gpu_set_gp0_linked_list_node(uint32_t node_addr, uint32_t word_count);
uint16_t gpu_gp0_ot_rank();
void gpu_set_gp0_ot_rank(uint16_t rank);

// ---- Display readout ----
void gpu_get_display_info(GpuDisplayInfo* info);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y);
// The n pixels of display row y from its left edge, each as gpu_display_pixel_argb gives it.
void gpu_display_row_argb(const GpuDisplayInfo* info, int y, uint32_t* out, int n);
void gpu_depth24_present_row(const GpuDisplayInfo* info, int y, uint32_t* out, int n);
int gpu_display_is_depth24();
int gpu_depth24_rgb_limit(int x, int n);
void gpu_depth24_upload_span_reset();
int gpu_depth24_present_hold_tick();
void gpu_depth24_on_savestate_loaded();
void gpu_set_screen_kind(int kind);
uint16_t* gpu_get_vram();
uint16_t* gpu_get_vram_ptr();
uint32_t gpu_get_vram_bytes();
uint16_t gpu_vram_peek(int x, int y);
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled();
int gpu_texture_correction_hits();
// Recorded display framebuffer x bases (oldest first); returns the count (0-4).
int gpu_fb_bases(uint32_t out[4]);

// ---- Vblank and present ----
using GpuVblankCallback = void (*)();
void gpu_set_vblank_callback(GpuVblankCallback fn);
// The vblank's tick and present steps are in core/device_ports.h.
int gpu_vblank_arm_deferred_present();
int gpu_vblank_present_pending();
void gpu_vblank_release_present_flush_guard();
// Drawing-offset statistics of the last frame (y values of GP0 E5h).
extern int32_t g_doff_min_last, g_doff_max_last, g_doff_cnt_last;
extern uint64_t g_pollhack_vblank_count;

// ---- Snapshot section (type 7) ----
constexpr uint32_t kGpuSnapshotSectionType = 7;
size_t gpu_snapshot_bytes();
void gpu_snapshot_write(void* buf);
int gpu_snapshot_read(const void* buf, size_t len);
size_t gpu_cosim_snapshot_bytes();
void gpu_cosim_snapshot_write(void* buf);
void gpu_cosim_dump(char* buf, size_t size);

// Snapshot cursors. A writer with no buffer only measures.
struct PstWriter {
    uint8_t* pos;
    uint8_t* end;
    size_t count;
};
struct PstReader {
    const uint8_t* pos;
    const uint8_t* end;
};
int pst_w_u32(PstWriter* w, uint32_t value);
int pst_w_bytes(PstWriter* w, const void* src, size_t len);
int pst_r_u32(PstReader* r, uint32_t* out);
int pst_r_u16(PstReader* r, uint16_t* out);

// ---- Diagnostics ----
// left, top, right, bottom, drawing offset x and y.
void gpu_get_draw_area(int32_t area[6]);
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1, uint32_t* hres2);
uint32_t gpu_get_opcode_count(uint32_t op);
uint64_t gpu_get_gp0_count();
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
