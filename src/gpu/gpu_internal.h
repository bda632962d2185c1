// GPU core state shared by the port, decoder, primitive and snapshot code (gpu*.cpp, gp0*.cpp only).
#pragma once

#include <cstdint>

#include "gpu/gpu.h"

namespace gpu {

// GP0 port states.
enum Gp0State : uint32_t {
    kGp0Idle = 0,
    kGp0Collecting = 1,
    kGp0CpuToVram = 2,
    kGp0MonoPolyline = 3,
    kGp0ShadedPolyline = 4,
};
constexpr int kGp0CmdWords = 16;
constexpr uint32_t kNoSource = 0xFFFFFFFFu;

struct GpuState {
    // Drawing environment (GP0 E1h-E6h and textured primitives).
    uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
    uint32_t dither_enabled, draw_to_display, texture_disable, texture_window_value;
    uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    int32_t draw_offset_x, draw_offset_y;
    uint32_t set_mask_bit, check_mask_bit;
    // Display state (GP1).
    uint32_t display_area_x, display_area_y;
    uint32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;
    uint32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace;
    uint32_t reverse_flag, display_disabled, irq1_flag, dma_direction, lcf, interlace_field;
    uint32_t gpuread_latch;
    // Packet assembly.
    uint32_t gp0_cmd_buf[kGp0CmdWords];
    uint32_t gp0_words_needed, gp0_words_collected, gp0_state;
    uint32_t gp0_next_source_addr, gp0_cmd_source_addr;
    // CPU-to-VRAM and VRAM-to-CPU transfers.
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    uint32_t vram_write_remaining;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
    uint32_t vram_read_active;
    // Polylines.
    uint16_t polyline_color;
    int32_t polyline_prev_x, polyline_prev_y;
    uint16_t polyline_prev_c;
    uint32_t polyline_semi_trans, polyline_has_prev;
    // 24-bit display bookkeeping.
    uint32_t s_d24_upload_x1, s_d24_present_hold, s_d24_prev_disp_h;
    uint32_t gpustat_poll_count;
};

// Host-side state that resets do not touch (framebuffer list, screen table, switches, counters).
struct GpuHostState {
    uint32_t ws_fb_base[4];
    uint32_t ws_fb_n;
    int screen_kind_cfg;
    int screen_lut_init;
    struct ColorLut* screen_lut;
    int texture_correction_enabled;
    int poll_fire;
    uint16_t gp0_ot_rank;
    uint32_t gp0_opcode_count[256];
    uint64_t gp0_write_count, gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_env_count, gp0_copy_count;
    // Per-frame drawing-offset statistics.
    int32_t doff_min, doff_max, doff_cnt;
};

extern GpuState s_gpu;
extern GpuHostState s_gpu_host;
extern uint16_t* const g_gpu_vram;

// Resets the drawing environment, packet, transfer and polyline state (part of both resets).
void gp0_reset_state();
// GP0 stream rules of the port's states 2-4.
void gp0_cpu_to_vram_word(uint32_t word);
void gp0_polyline_start(uint32_t word);
void gp0_polyline_word(uint32_t word);
// Drawing primitives (opcodes 20h-7Fh).
void gp0_exec_primitive(uint32_t opcode);
// The fatal message for an opcode that the decoder does not implement.
[[noreturn]] void gp0_unimplemented(uint32_t opcode, uint32_t word0);

}  // namespace gpu
