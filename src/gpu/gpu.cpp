// GPU ports, GP1 and display state, vblank and present gating, and the GPU snapshot section.
#include "gpu/gpu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "core/dirty_ram.h"
#include "core/env_switch.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "devices/gte.h"
#include "devices/pgxp.h"
#include "devices/sio_card.h"
#include "gpu/color_lut.h"
#include "gpu/gpu_history.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/sw_renderer.h"
#include "gpu/vram_dirty.h"
#include "gpu/widescreen.h"

namespace gpu {

// The one GPU register state, shared by the port code here and the command code in the other GPU
// sources.
GpuState s_gpu;
// The values are matched to members by position, so inserting or reordering a member shifts them.
// The pair 0x7FFFFFFF and 0x80000001 is an empty range, minimum above maximum, and gpu_vblank_tick
// restores the same pair each frame.
GpuHostState s_gpu_host = {{}, 0, 0, 0, nullptr, 0, -1, 0xFFFF, {}, 0, 0, 0, 0, 0, 0, 0x7FFFFFFF,
                           int32_t(0x80000001u), 0};

namespace {
alignas(64) uint16_t s_vram_storage[kGpuVramWidth * kGpuVramHeight];

constexpr uint32_t kHresWidths[4] = {256, 320, 512, 640};  // nominal widths for hres1 0-3
// Each entry times its nominal width is 2560 clocks: 10 * 256, 8 * 320, 5 * 512 and 4 * 640.
constexpr uint32_t kHresClocks[4] = {10, 8, 5, 4};         // GPU clocks per pixel for hres1 0-3
constexpr uint32_t kHres368Clocks = 7;
constexpr uint32_t kGpuVersion = 2;
constexpr uint32_t kPollVblankReads = 1000;
constexpr uint32_t kD24HoldFrames = 3;
constexpr uint32_t kPresentHoldPc1 = 0x8006CD54u;
constexpr uint32_t kPresentHoldPc2 = 0x800768C8u;
constexpr int kFatalMessageBytes = 96;
constexpr int kExecPhaseGpu = 4;
// Hardware event-ring record of a status-poll vblank.
constexpr uint32_t kPollVblankEventKind = 10;
constexpr uint32_t kPollVblankEventValue = 16;

// State of the present step that follows a vblank. present_pending is only ever raised from 0 to
// 1, so several vblanks before a flush merge into one present. flushing_present stops a callback
// from starting a second flush inside the first.
struct VblankState {
    GpuVblankCallback callback = nullptr;
    int present_pending = 0;
    int flushing_present = 0;
};
VblankState s_vblank;

// The format must use both 32-bit arguments in order. snprintf cuts a longer message to fit the
// buffer and still terminates it.
[[noreturn]] void fatal_fmt(const char* fmt, uint32_t a, uint32_t b) {
    char msg[kFatalMessageBytes];
    std::snprintf(msg, sizeof msg, fmt, a, b);
    psx_fatal_halt(msg);
}

// Runs for hard and soft resets alike. The default ranges are 2560 clocks and 240 lines, which
// with hres1 at 0 reads out as 256 by 240. The display starts switched off.
void reset_display_state() {
    GpuState& s = s_gpu;
    s.display_area_x = s.display_area_y = 0;
    s.h_display_x1 = 0x200;
    s.h_display_x2 = 0xC00;
    s.v_display_y1 = 0x10;
    s.v_display_y2 = 0x100;
    s.hres1 = s.hres2 = s.vres = s.video_mode = s.display_depth = s.vertical_interlace = 0;
    s.reverse_flag = 0;
    s.display_disabled = 1;
    s.irq1_flag = s.dma_direction = s.lcf = s.interlace_field = 0;
    s.gpuread_latch = 0;
    s.s_d24_upload_x1 = s.s_d24_present_hold = s.s_d24_prev_disp_h = 0;
    s.gpustat_poll_count = 0;
}

// Keeps the last four distinct display start columns, oldest first. A known value returns early
// and keeps its place. With 0, 320, 512 and 640 stored, adding 256 leaves 320, 512, 640 and 256.
void note_framebuffer_base(uint32_t x) {
    GpuHostState& h = s_gpu_host;
    for (uint32_t i = 0; i < h.ws_fb_n; ++i)
        if (h.ws_fb_base[i] == x) return;
    if (h.ws_fb_n < 4) {
        h.ws_fb_base[h.ws_fb_n++] = x;
    } else {
        std::memmove(h.ws_fb_base, h.ws_fb_base + 1, 3 * sizeof(uint32_t));
        h.ws_fb_base[3] = x;
    }
}

// Flips the line bit and raises the vblank interrupt for a program that keeps polling the status
// register. It does not call the present callback or do the other per-frame work of
// gpu_vblank_tick.
void status_poll_vblank() {
    ++g_pollhack_vblank_count;
    s_gpu.lcf ^= 1;
    psx_irq_raise(kGpuVblankIrqLine, 0);
    g_host.event_ring_record_aux(kPollVblankEventKind, kPollVblankEventValue, 0xFFFFFFFFu);
}

// Builds the colour table on first use and keeps it. A null result means no conversion is needed,
// and callers then use plain shifts. The table is owned here and destroyed on the first call after
// a change of screen kind, so callers must not keep the pointer.
ColorLut* screen_lut() {
    GpuHostState& h = s_gpu_host;
    if (!h.screen_lut_init) {
        // Set before the build, so a table that could not be created is not attempted again for
        // each pixel.
        h.screen_lut_init = 1;
        color_lut_destroy(h.screen_lut);
        h.screen_lut = nullptr;
        int kind = h.screen_kind_cfg;
        // The environment variable overrides the configured kind, but only if its name is
        // recognised.
        if (const char* env = std::getenv("PSX_SCREEN")) {
            int k = 0;
            if (screen_kind_from_name(env, &k)) kind = k;
        }
        if (kind != kScreenRaw) {
            const ColorLutParams p{kind, -1.0, 0};
            h.screen_lut = color_lut_create(&p);
            if (h.screen_lut && color_lut_is_passthrough(h.screen_lut)) {
                color_lut_destroy(h.screen_lut);
                h.screen_lut = nullptr;
            }
        }
    }
    return h.screen_lut;
}

// 24-bit pixel at column x of display row y; false when it lies beyond the VRAM row.
bool depth24_pixel(const GpuDisplayInfo* info, int x, int y, uint8_t rgb[3]) {
    // A VRAM row is 2048 bytes. The start column counts 16-bit units and each pixel takes three
    // bytes, so from column 0 pixel 681 ends at byte 2045 and fits, while pixel 682 would need
    // byte 2048.
    const uint32_t bo = 2 * info->display_x + 3 * uint32_t(x);
    if (x < 0 || bo + 2 > 2047) return false;
    const uint8_t* row =
        reinterpret_cast<const uint8_t*>(g_gpu_vram + ((info->display_y + uint32_t(y)) & 0x1FF) * kGpuVramWidth);
    rgb[0] = row[bo];
    rgb[1] = row[bo + 1];
    rgb[2] = row[bo + 2];
    return true;
}
}  // namespace

uint16_t* const g_gpu_vram = s_vram_storage;

}  // namespace gpu

using namespace gpu;

int32_t g_doff_min_last = 0, g_doff_max_last = 0, g_doff_cnt_last = 0;
uint64_t g_pollhack_vblank_count = 0;

// ---- Life cycle and ports ----

void gpu_init() { gpu_reset_state(1); }

// A hard reset also clears VRAM and marks it dirty. A soft one, which GP1 command 0 uses, keeps
// the picture memory and resets the registers and the command state.
void gpu_reset_state(int hard) {
    if (hard) {
        std::memset(s_vram_storage, 0, sizeof s_vram_storage);
        gpu_vram_dirty_mark_all();
    }
    gr_init(g_gpu_vram);
    reset_display_state();
    gp0_reset_state();
    split_trace_reset();
    ws_movie_cache_invalidate();
}

// The address is read only when the first word of a command arrives; later words are located by
// counting from it. It stays in force until the next call.
void gpu_set_gp0_source(uint32_t addr) { s_gpu.gp0_next_source_addr = addr; }

namespace {
void write_gp0(uint32_t word);
}

void gpu_write_gp0(uint32_t word) {
    ++s_gpu_host.gp0_write_count;
    const int saved_phase = g_exec_phase;
    // The previous phase is put back afterwards rather than a fixed value, so the call can be made
    // from any phase.
    g_exec_phase = kExecPhaseGpu;
    write_gp0(word);
    g_exec_phase = saved_phase;
}

void gpu_write_gp0_from(uint32_t addr, uint32_t word) {
    gpu_set_gp0_source(addr);
    gpu_write_gp0(word);
}

namespace {
void write_gp0(uint32_t word) {
    GpuState& s = s_gpu;
    // The current state decides what a word means: pixel data, a polyline word, a parameter, or
    // otherwise the start of a new command.
    switch (s.gp0_state) {
        case kGp0CpuToVram: gp0_cpu_to_vram_word(word); return;
        case kGp0MonoPolyline:
        case kGp0ShadedPolyline: gp0_polyline_word(word); return;
        case kGp0Collecting:
            // Words past the end of the buffer are still counted, so the stream stays in step with
            // the command length without writing out of bounds.
            if (s.gp0_words_collected < kGp0CmdWords) s.gp0_cmd_buf[s.gp0_words_collected] = word;
            ++s.gp0_words_collected;
            if (s.gp0_words_collected >= s.gp0_words_needed) {
                // Must precede the execution, so that a state entered by the command itself is not
                // overwritten with idle.
                s.gp0_state = kGp0Idle;
                gp0_execute_command();
            }
            return;
        default: break;
    }
    const uint32_t opcode = word >> 24;
    // The count includes the command word. Zero marks an unknown opcode and stops the machine, and
    // a negative count marks a polyline of open length.
    const int count = gp0_command_word_count(opcode);
    if (count == 0) fatal_fmt("GPU GP0 unknown command 0x%02X (word 0x%08X)", opcode, word);
    if (count < 0) {
        gp0_polyline_start(word);
        return;
    }
    s.gp0_cmd_buf[0] = word;
    s.gp0_cmd_source_addr = s.gp0_next_source_addr;
    s.gp0_words_collected = 1;
    s.gp0_words_needed = uint32_t(count);
    if (count == 1) {
        gp0_execute_command();
    } else {
        s.gp0_state = kGp0Collecting;
    }
}
}  // namespace

void gpu_write_gp1(uint32_t word) {
    GpuState& s = s_gpu;
    // Only six bits are decoded, so commands repeat every 0x40: 0x45 acts as 0x05.
    const uint32_t cmd = (word >> 24) & 0x3F;
    const uint32_t p = word;
    switch (cmd) {
        case 0x00: gpu_reset_state(0); break;
        case 0x01:
            // Drops a half-collected command, an open polyline or a running upload, so the next
            // word is read as a new command.
            s.gp0_state = kGp0Idle;
            s.gp0_words_collected = s.gp0_words_needed = 0;
            s.vram_write_remaining = 0;
            break;
        case 0x02: s.irq1_flag = 0; break;
        case 0x03:
            // Acts only when the display goes from on to off, which is why it comes before
            // display_disabled is overwritten.
            if ((p & 1) && !s.display_disabled && ws_clear_reveal && ws_mode == WS_NATIVE_WIDE) {
                for (uint32_t i = 0; i < s_gpu_host.ws_fb_n; ++i)
                    gr_wide_clear_margins(int(s_gpu_host.ws_fb_base[i]), 0, int(kGpuVramHeight), 0, 3);
            }
            s.display_disabled = p & 1;
            break;
        case 0x04: s.dma_direction = p & 3; break;
        case 0x05:
            s.display_area_x = p & 0x3FF;
            s.display_area_y = (p >> 10) & 0x1FF;
            note_framebuffer_base(s.display_area_x);
            break;
        case 0x06:
            s.h_display_x1 = p & 0xFFF;
            s.h_display_x2 = (p >> 12) & 0xFFF;
            break;
        case 0x07: {
            const uint32_t y1 = p & 0x3FF, y2 = (p >> 10) & 0x3FF;
            if (y1 < y2) {
                const uint32_t h = y2 - y1;
                // In 24-bit mode a new display height makes the recorded upload edge obsolete and
                // holds the next three presents. A previous height of 0 means there is nothing to
                // compare with yet.
                if (s.display_depth && s.s_d24_prev_disp_h != 0 && s.s_d24_prev_disp_h != h) {
                    s.s_d24_upload_x1 = 0;
                    s.s_d24_present_hold = kD24HoldFrames;
                }
                s.s_d24_prev_disp_h = h;
            } else if (s.display_depth && s.s_d24_prev_disp_h != 0) {
                s.s_d24_upload_x1 = 0;
                s.s_d24_present_hold = kD24HoldFrames;
            }
            s.v_display_y1 = y1;
            s.v_display_y2 = y2;
            break;
        }
        case 0x08: {
            s.hres1 = p & 3;
            s.vres = (p >> 2) & 1;
            s.video_mode = (p >> 3) & 1;
            const uint32_t depth = (p >> 4) & 1;
            // The upload edge describes data of the old depth, so it is dropped when the depth
            // changes.
            if (depth != s.display_depth) s.s_d24_upload_x1 = 0;
            s.display_depth = depth;
            s.vertical_interlace = (p >> 5) & 1;
            // Without interlace gpu_vblank_tick no longer updates the field, so it is cleared here
            // instead of keeping its last value.
            if (!s.vertical_interlace) s.interlace_field = 0;
            s.hres2 = (p >> 6) & 1;
            s.reverse_flag = (p >> 7) & 1;
            break;
        }
        default:
            if (cmd >= 0x10 && cmd <= 0x1F) {
                // Register queries put their answer in the latch, which gpu_read_gpuread returns
                // when no VRAM transfer is running. An index without a case leaves the latch as it
                // was.
                switch (p & 0xF) {
                    case 2: s.gpuread_latch = s.texture_window_value; break;
                    case 3: s.gpuread_latch = (s.draw_area_top << 10) | s.draw_area_left; break;
                    case 4: s.gpuread_latch = (s.draw_area_bottom << 10) | s.draw_area_right; break;
                    case 5:
                        // Both offsets are signed and cut to 11 bits. The mask stops a negative y
                        // from spilling into the bits above: -1 gives 0x3FF800.
                        s.gpuread_latch = ((uint32_t(s.draw_offset_y) << 11) & 0x3FF800u) |
                                          (uint32_t(s.draw_offset_x) & 0x7FFu);
                        break;
                    case 7: s.gpuread_latch = kGpuVersion; break;
                    case 8: s.gpuread_latch = 0; break;
                    default: break;
                }
                break;
            }
            fatal_fmt("GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, word);
    }
}

// Returns 1 while the poll vblank is switched off. A status read then has no effect beyond its
// counter, and a run of reads can be replaced by gpu_count_status_reads.
int gpu_status_read_is_plain() { return psx_env_off_unless_1("PSX_POLLHACK_VBLANK", s_gpu_host.poll_fire) ? 0 : 1; }

// Leaves the counter where n single reads would: from 990, 25 more reads pass 1000 and end at 15.
// It never raises the poll vblank, so it matches real reads only while gpu_status_read_is_plain
// returns 1.
void gpu_count_status_reads(uint64_t n) {
    s_gpu.gpustat_poll_count = static_cast<uint32_t>((s_gpu.gpustat_poll_count + n) % kPollVblankReads);
}

uint32_t gpu_read_gpustat() {
    GpuState& s = s_gpu;
    // Handled before the value is assembled, so the read that triggers the vblank already sees the
    // flipped line bit.
    if (++s.gpustat_poll_count >= kPollVblankReads) {
        s.gpustat_poll_count = 0;
        if (psx_env_off_unless_1("PSX_POLLHACK_VBLANK", s_gpu_host.poll_fire)) status_poll_vblank();
    }
    uint32_t v = 0;
    v |= s.texpage_x & 0xF;
    v |= (s.texpage_y & 1) << 4;
    v |= (s.semi_transparency & 3) << 5;
    v |= (s.texpage_colors & 3) << 7;
    v |= (s.dither_enabled & 1) << 9;
    v |= (s.draw_to_display & 1) << 10;
    v |= (s.set_mask_bit & 1) << 11;
    v |= (s.check_mask_bit & 1) << 12;
    v |= (s.interlace_field & 1) << 13;
    v |= (s.reverse_flag & 1) << 14;
    v |= (s.texture_disable & 1) << 15;
    v |= (s.hres2 & 1) << 16;
    v |= (s.hres1 & 3) << 17;
    v |= (s.vres & 1) << 19;
    v |= (s.video_mode & 1) << 20;
    v |= (s.display_depth & 1) << 21;
    v |= (s.vertical_interlace & 1) << 22;
    v |= (s.display_disabled & 1) << 23;
    v |= (s.irq1_flag & 1) << 24;
    // Reports only whether a DMA direction is set; the direction itself is in bits 29 and 30.
    v |= (s.dma_direction != 0 ? 1u : 0u) << 25;
    v |= 1u << 26;  // ready for a command
    v |= (s.vram_read_active & 1) << 27;
    v |= 1u << 28;  // ready for a DMA block
    v |= (s.dma_direction & 3) << 29;
    v |= (s.lcf & 1) << 31;
    return v;
}

uint32_t gpu_read_gpuread() {
    GpuState& s = s_gpu;
    // Without a transfer the latch is returned, holding a query answer or the last word of the
    // previous transfer.
    if (!s.vram_read_active) return s.gpuread_latch;
    uint32_t result = 0;
    // Packs two pixels per word, the first in the low half. If the transfer has an odd number of
    // pixels, the loop stops early and the last word has a zero upper half.
    for (int half = 0; half < 2 && s.vram_read_active; ++half) {
        // Coordinates wrap at the VRAM edges, so a transfer starting at column 1020 continues at
        // column 0 after four pixels.
        const uint16_t px = gr_vram_read((s.vram_read_x + s.vram_read_col) & 0x3FF,
                                         (s.vram_read_y + s.vram_read_row) & 0x1FF);
        result |= uint32_t(px) << (16 * half);
        if (++s.vram_read_col >= s.vram_read_w) {
            s.vram_read_col = 0;
            if (++s.vram_read_row >= s.vram_read_h) s.vram_read_active = 0;
        }
    }
    gpu_history_c0_word(result);
    if (!s.vram_read_active) gpu_history_c0_close();
    s.gpuread_latch = result;
    return result;
}

// ---- Display readout ----

void gpu_get_display_info(GpuDisplayInfo* info) {
    if (!info) return;
    const GpuState& s = s_gpu;
    info->display_x = s.display_area_x;
    info->display_y = s.display_area_y;
    info->depth24 = s.display_depth & 1;
    info->disabled = s.display_disabled;
    const uint32_t x1 = s.h_display_x1, x2 = s.h_display_x2;
    uint32_t w;
    if (s.hres2) {
        // Turns the range from clocks to pixels and rounds to a multiple of four. For 0x200 to
        // 0xC00 at 8 clocks that is 320, and (320 + 2) & ~3 stays 320. An empty range falls back
        // to the nominal width.
        w = x1 < x2 ? ((x2 - x1) / kHres368Clocks + 2) & ~3u : 368;
    } else {
        w = x1 < x2 ? ((x2 - x1) / kHresClocks[s.hres1 & 3] + 2) & ~3u : kHresWidths[s.hres1 & 3];
    }
    // A range shorter than two pixels rounds down to 0, so at least four are reported.
    if (w == 0) w = 4;
    info->width = std::min<uint32_t>(w, 640);
    const bool pal = s.video_mode & 1;
    const uint32_t lo = pal ? 20 : 16, hi = pal ? 308 : 256;
    // Clamped to the lines the video standard can show, 288 for PAL and 240 otherwise. If nothing
    // is left, because the range is inverted or lies outside, 240 is used.
    const uint32_t y1 = std::clamp(s.v_display_y1, lo, hi), y2 = std::clamp(s.v_display_y2, lo, hi);
    uint32_t h = y2 > y1 ? y2 - y1 : 240;
    if (s.vres) h *= 2;
    // Doubling a full PAL height gives 576, more than VRAM has rows, so the result is capped at
    // 512.
    info->height = std::min<uint32_t>(h, 512);
}

void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b) {
    uint8_t rgb[3] = {0, 0, 0};
    if (info->depth24) {
        // The return value can be ignored because rgb starts at zero: a pixel beyond the row comes
        // out black.
        depth24_pixel(info, x, y, rgb);
    } else {
        const uint16_t p =
            g_gpu_vram[((info->display_y + uint32_t(y)) & 0x1FF) * kGpuVramWidth + ((info->display_x + uint32_t(x)) & 0x3FF)];
        if (const ColorLut* lut = screen_lut()) {
            color_lut_map555(lut, p, &rgb[0], &rgb[1], &rgb[2]);
        } else {
            // Without a table the five bits are only shifted up, so full intensity is 248 and not
            // 255.
            rgb[0] = uint8_t((p & 0x1F) << 3);
            rgb[1] = uint8_t(((p >> 5) & 0x1F) << 3);
            rgb[2] = uint8_t(((p >> 10) & 0x1F) << 3);
        }
    }
    if (r) *r = rgb[0];
    if (g) *g = rgb[1];
    if (b) *b = rgb[2];
}

uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb(info, x, y, &r, &g, &b);
    return 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
}

// Gives the same colours as gpu_display_pixel_argb for each column, but looks up the table and the
// row address once. The 24-bit case goes pixel by pixel for its end-of-row check.
void gpu_display_row_argb(const GpuDisplayInfo* info, int y, uint32_t* out, int n) {
    if (!info || !out || n <= 0) return;
    if (info->depth24) {
        for (int i = 0; i < n; ++i) out[i] = gpu_display_pixel_argb(info, i, y);
        return;
    }
    const uint16_t* row = g_gpu_vram + ((info->display_y + uint32_t(y)) & 0x1FF) * kGpuVramWidth;
    const ColorLut* lut = screen_lut();
    // The row in runs that do not cross VRAM's right edge, where x wraps to 0.
    for (int i = 0; i < n;) {
        const int x = int((info->display_x + uint32_t(i)) & 0x3FF);
        const int run = std::min(n - i, int(kGpuVramWidth) - x);
        const uint16_t* src = row + x;
        uint32_t* dst = out + i;
        if (lut) {
            for (int k = 0; k < run; ++k) {
                uint8_t r, g, b;
                color_lut_map555(lut, src[k], &r, &g, &b);
                dst[k] = 0xFF000000u | (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
            }
        } else {
            // Each 5-bit channel shifted up by 3, sixteen pixels at a time.
            typedef uint16_t v16h __attribute__((vector_size(32)));
            typedef uint32_t v16w __attribute__((vector_size(64)));
            int k = 0;
            for (; k + 16 <= run; k += 16) {
                v16h in;
                // Copied with memcpy because neither the source column nor the output is
                // guaranteed to have vector alignment.
                std::memcpy(&in, src + k, sizeof in);
                const v16w p = __builtin_convertvector(in, v16w);
                // Red moves to bits 16 to 23 with its three low bits clear, hence the shift by 16
                // + 3 = 19. Green ends at 11 and blue at 3 in the same way.
                const v16w argb = 0xFF000000u | (p & 0x1F) << 19 | ((p >> 5) & 0x1F) << 11 | ((p >> 10) & 0x1F) << 3;
                std::memcpy(dst + k, &argb, sizeof argb);
            }
            // Handles the up to 15 pixels left over, with the same formula.
            for (; k < run; ++k) {
                const uint32_t p = src[k];
                dst[k] = 0xFF000000u | (p & 0x1F) << 19 | ((p >> 5) & 0x1F) << 11 | ((p >> 10) & 0x1F) << 3;
            }
        }
        i += run;
    }
}

void gpu_depth24_present_row(const GpuDisplayInfo* info, int y, uint32_t* out, int n) {
    if (!info || !out || n <= 0) return;
    const int dx = int(info->display_x & 0x3FF);
    // Counts the whole pixels left in the 2048-byte row: 682 from column 0 and 1 from column 1022.
    // Column 1023 needs its own case, since -1 / 3 truncates to 0 and would give 1.
    const int avail = dx == 0x3FF ? 0 : (2045 - 2 * dx) / 3 + 1;
    const int count = std::min(n, avail);
    const uint8_t* row =
        reinterpret_cast<const uint8_t*>(g_gpu_vram + ((info->display_y + uint32_t(y)) & 0x1FF) * kGpuVramWidth);
    for (int i = 0; i < count; ++i) {
        const uint8_t* p = row + 2 * dx + 3 * i;
        out[i] = 0xFF000000u | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
    // Pixels beyond the end of the row are opaque black.
    for (int i = std::max(count, 0); i < n; ++i) out[i] = 0xFF000000u;
}

int gpu_display_is_depth24() { return int(s_gpu.display_depth & 1); }

// Returns how many of n pixels starting at column x are backed by uploaded 24-bit data. With the
// edge at column 480 and x at 0 there are 960 bytes, enough for 320 pixels. Outside 24-bit mode
// there is no limit and n is returned.
int gpu_depth24_rgb_limit(int x, int n) {
    if (!(s_gpu.display_depth & 1) || n == 0) return n;
    const int edge = int(s_gpu.s_d24_upload_x1);
    const int xm = x & 0x3FF;
    if (xm < edge) {
        const int bytes = 2 * (edge - xm);
        if (bytes > 3) return std::min(bytes / 3, n);
    }
    return 0;
}

void gpu_depth24_upload_span_reset() { s_gpu.s_d24_upload_x1 = 0; }

// Each call uses up one held present and returns 1 for it, so a hold of three suppresses three
// calls in a row.
int gpu_depth24_present_hold_tick() {
    if (s_gpu.s_d24_present_hold > 0) {
        --s_gpu.s_d24_present_hold;
        return 1;
    }
    return 0;
}

void gpu_depth24_on_savestate_loaded() { s_gpu.s_d24_present_hold = 0; }

void gpu_set_screen_kind(int kind) {
    if (kind < 0 || kind > 3) kind = 0;
    // Only a real change drops the cached table, which screen_lut then rebuilds on its next use.
    // An unknown kind is treated as 0.
    if (kind != s_gpu_host.screen_kind_cfg) s_gpu_host.screen_lut_init = 0;
    s_gpu_host.screen_kind_cfg = kind;
}

uint16_t* gpu_get_vram() { return g_gpu_vram; }
uint16_t* gpu_get_vram_ptr() { return g_gpu_vram; }
uint32_t gpu_get_vram_bytes() { return kGpuVramBytes; }

// Reads through the renderer rather than from the array, and returns 0 outside VRAM instead of
// wrapping.
uint16_t gpu_vram_peek(int x, int y) {
    if (x < 0 || y < 0 || x >= int(kGpuVramWidth) || y >= int(kGpuVramHeight)) return 0;
    return gr_vram_read(x, y);
}

void gpu_texture_correction_set(int on) {
    s_gpu_host.texture_correction_enabled = on != 0;
    // Switching texture correction off must not stop the vertex tracking that geometry correction
    // still needs, so that setting decides in this case.
    pgxp_set_enabled(on ? 1 : gte_geometry_correction_enabled());
}
int gpu_texture_correction_enabled() { return s_gpu_host.texture_correction_enabled; }
int gpu_texture_correction_hits() { return sw_perspective_triangle_count(); }

// Copies the four slots regardless of how many are in use; only the first entries, up to the
// returned count, are valid. A null out just asks for the count.
int gpu_fb_bases(uint32_t out[4]) {
    if (out) std::memcpy(out, s_gpu_host.ws_fb_base, sizeof s_gpu_host.ws_fb_base);
    return int(s_gpu_host.ws_fb_n);
}

// ---- Vblank and present ----

void gpu_set_vblank_callback(GpuVblankCallback fn) { s_vblank.callback = fn; }

void gpu_vblank_tick() {
    GpuState& s = s_gpu;
    const uint32_t prev_lcf = s.lcf;
    s.lcf ^= 1;
    // The field takes the line bit from before the flip, so right after a vblank the two differ.
    if (s.vertical_interlace) s.interlace_field = prev_lcf;
    GpuHostState& h = s_gpu_host;
    // A frame without any recorded offset keeps the figures of the last frame that had one.
    if (h.doff_cnt > 0) {
        g_doff_cnt_last = h.doff_cnt;
        g_doff_min_last = h.doff_min;
        g_doff_max_last = h.doff_max;
    }
    h.doff_cnt = 0;
    h.doff_min = 0x7FFFFFFF;
    h.doff_max = int32_t(0x80000001u);
    split_trace_vblank_roll();
    // A real vblank restarts the count, so the poll vblank needs 1000 status reads within one
    // frame.
    s.gpustat_poll_count = 0;
    g_host.mod_runtime_on_vblank();
    sio_orv_card_unstick_pump();
    psx_irq_raise(kGpuVblankIrqLine, 0);
    if (!s_vblank.callback) return;
    // Outside netplay the present runs at once. In netplay it is only marked and left to
    // gpu_vblank_flush_present, and a mark that is already set is not added to.
    if (!g_host.psx_netplay_active()) {
        s_vblank.callback();
    } else if (s_vblank.present_pending <= 0) {
        s_vblank.present_pending = 1;
    }
}

// Runs the deferred present when execution is at a point where it is allowed. The early returns
// leave it pending, so a later call tries again.
void gpu_vblank_flush_present() {
    if (s_vblank.flushing_present || s_vblank.present_pending < 1) return;
    if (psx_get_in_exception()) return;
    if (g_host.psx_netplay_active()) {
        if (sio_hold_present_for_card()) return;
        auto held = [](uint32_t pc) { return pc == kPresentHoldPc1 || pc == kPresentHoldPc2; };
        const uint32_t resume = psx_compiled_irq_resume_pc();
        const uint32_t last = psx_last_irq_check_pc();
        // The resume address decides when there is one. The last interrupt check counts only if
        // that is 0, and the netplay address only if both are 0.
        if (held(resume)) return;
        if (resume == 0 && held(last)) return;
        if (resume == 0 && last == 0 && held(g_host.psx_netplay_rb_sticky_bb_pc())) return;
    }
    s_vblank.flushing_present = 1;
    // The count is lowered before the call, so a present armed by the callback itself is seen and
    // run by this loop. The callback pointer is checked on each pass because a callback may remove
    // it.
    while (s_vblank.callback && s_vblank.present_pending > 0) {
        --s_vblank.present_pending;
        s_vblank.callback();
    }
    // With no callback left a pending present could never be run, so it is dropped.
    if (!s_vblank.callback) s_vblank.present_pending = 0;
    s_vblank.flushing_present = 0;
}

void gpu_vblank_clear_deferred_present() {
    s_vblank.present_pending = 0;
    s_vblank.flushing_present = 0;
}

// Returns the earlier count, which tells the caller whether a present was already waiting before
// this call.
int gpu_vblank_arm_deferred_present() {
    const int prev = s_vblank.present_pending;
    if (prev <= 0) s_vblank.present_pending = 1;
    return prev;
}

int gpu_vblank_present_pending() { return s_vblank.present_pending > 0 ? 1 : 0; }
// Clears only the re-entry guard and keeps a pending present. Called from inside a present
// callback, it would let a nested flush begin.
void gpu_vblank_release_present_flush_guard() { s_vblank.flushing_present = 0; }

// ---- Diagnostics ----

void gpu_get_draw_area(int32_t area[6]) {
    area[0] = int32_t(s_gpu.draw_area_left);
    area[1] = int32_t(s_gpu.draw_area_top);
    area[2] = int32_t(s_gpu.draw_area_right);
    area[3] = int32_t(s_gpu.draw_area_bottom);
    area[4] = s_gpu.draw_offset_x;
    area[5] = s_gpu.draw_offset_y;
}

void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1,
                        uint32_t* hres2) {
    // Callers may pass null for values they do not want.
    if (x1) *x1 = s_gpu.h_display_x1;
    if (x2) *x2 = s_gpu.h_display_x2;
    if (y1) *y1 = s_gpu.v_display_y1;
    if (y2) *y2 = s_gpu.v_display_y2;
    if (hres1) *hres1 = s_gpu.hres1;
    if (hres2) *hres2 = s_gpu.hres2;
}

uint32_t gpu_get_opcode_count(uint32_t op) { return s_gpu_host.gp0_opcode_count[op & 0xFF]; }
// Counts the words written to the port, not commands, so a four-word packet adds four.
uint64_t gpu_get_gp0_count() { return s_gpu_host.gp0_write_count; }
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    if (nop) *nop = s_gpu_host.gp0_nop_count;
    if (fill) *fill = s_gpu_host.gp0_fill_count;
    if (draw) *draw = s_gpu_host.gp0_draw_count;
    if (env) *env = s_gpu_host.gp0_env_count;
    if (copy) *copy = s_gpu_host.gp0_copy_count;
}
