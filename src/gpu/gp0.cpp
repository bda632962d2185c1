// GP0 command decoder: packet lengths, per-packet bookkeeping, fills, VRAM copies and transfers, and the
// drawing-environment commands. The drawing primitives are in gp0_primitives.cpp.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "core/host_hooks.h"
#include "core/memory.h"
#include "gpu/gpu.h"
#include "gpu/gpu_history.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/vram_dirty.h"
#include "gpu/widescreen.h"

// Frame number of the latest polygon with opcode 0x30 to 0x3F, written by ws_bg_phase_note. The
// stamps hold kWsNoEvidence until something is seen.
int32_t ws_last_3d_stamp = kWsNoEvidence;
// Latest frame in which more than kOverhangPolygonsPerFrame polygons overhung the screen.
int32_t ws_last_ovh_stamp = kWsNoEvidence;
// Latest frame that passed the overhang limit directly after another frame that did.
int32_t ws_sust_ovh_stamp = kWsNoEvidence;
// The frame being counted, its overhanging polygons so far, and the count of the frame just before
// it.
int32_t ws_ovh_frame = kWsNoEvidence, ws_ovh_count = 0, ws_ovh_prev = 0;
int32_t s_bg_phase_frame = kWsNoEvidence;
int s_bg_phase_over = 0;
int ws_census_on = 1;
uint64_t ws_census_seq = 0;
// Ring of records, allocated by the first record_census call. ws_census_seq counts every record
// ever written, so the newest sits at (ws_census_seq - 1) modulo the ring size.
WsCensusRecord* ws_census = nullptr;

namespace gpu {

namespace {
// Staging copy of a finished CPU-to-VRAM upload, handed to the back end.
uint16_t s_vram_write_pixels[kGpuVramWidth * kGpuVramHeight];

// Uploads narrower than this do not extend the 24-bit upload edge in gp0_commit_cpu_to_vram.
constexpr uint32_t kD24UploadMinWidth = 256;
constexpr int kOverhangPixels = 24;
constexpr int kOverhangPolygonsPerFrame = 3;
// This game's camera position, two halfwords in the scratchpad.
constexpr uint32_t kCameraXScratchOffset = 0x176;
constexpr uint32_t kCameraYScratchOffset = 0x186;

// Moves bit 10 up to the sign bit and shifts back arithmetically: 0x3FF stays 1023, 0x400 becomes
// -1024 and 0x7FF becomes -1. Higher bits fall off the top.
inline int32_t sign_extend11(uint32_t v) { return int32_t(v << 21) >> 21; }

// Fills work in 16-pixel steps: x is rounded down and the width up, so width 1 fills 16 pixels and
// 1023 fills 1024. Unlike decode_rect, a zero size stays zero. The 24-bit colour keeps the top
// five bits of each channel: 0xFF8040 becomes 0x7E08.
void exec_fill() {
    const GpuState& s = s_gpu;
    const uint32_t w1 = s.gp0_cmd_buf[1], w2 = s.gp0_cmd_buf[2];
    const int x = int(w1 & 0x3F0), y = int((w1 >> 16) & 0x1FF);
    const int w = int(((w2 & 0x3FF) + 15) & 0x7F0), h = int((w2 >> 16) & 0x1FF);
    const uint32_t c = s.gp0_cmd_buf[0];
    const uint16_t color = uint16_t(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10);
    gr_fill_rect(x, y, w, h, color);
    // The wide surface is cleared too, but only when the fill starts at the x of a known frame
    // buffer or of the current local viewport target. Fills elsewhere in VRAM must not wipe the
    // wide picture.
    if (ws_native_wide_active()) {
        bool base = false;
        for (uint32_t i = 0; i < s_gpu_host.ws_fb_n; ++i) base |= s_gpu_host.ws_fb_base[i] == uint32_t(x);
        int lv_x = 0;
        if (!base && ws_local_viewport_draw_target(&lv_x)) base = lv_x == x;
        if (base) gr_wide_clear(x, y, h, color);
    }
}

// A size field of zero means the full extent, so w is 1 to 1024 and h is 1 to 512. The rectangle
// may still run past the VRAM edge; the upload code wraps each coordinate.
void decode_rect(uint32_t pos, uint32_t size, int& x, int& y, int& w, int& h) {
    x = int(pos & 0x3FF);
    y = int((pos >> 16) & 0x1FF);
    w = int(size & 0x3FF);
    h = int((size >> 16) & 0x1FF);
    if (w == 0) w = 1024;
    if (h == 0) h = 512;
}

// Word 1 is the source, word 2 the destination and word 3 the size shared by both.
void exec_copy() {
    const GpuState& s = s_gpu;
    int sx, sy, dx, dy, w, h;
    decode_rect(s.gp0_cmd_buf[1], s.gp0_cmd_buf[3], sx, sy, w, h);
    dx = int(s.gp0_cmd_buf[2] & 0x3FF);
    dy = int((s.gp0_cmd_buf[2] >> 16) & 0x1FF);
    gr_copy_rect(sx, sy, dx, dy, w, h);
}

void begin_cpu_to_vram() {
    GpuState& s = s_gpu;
    int x, y, w, h;
    decode_rect(s.gp0_cmd_buf[1], s.gp0_cmd_buf[2], x, y, w, h);
    s.vram_write_x = uint16_t(x);
    s.vram_write_y = uint16_t(y);
    s.vram_write_w = uint16_t(w);
    s.vram_write_h = uint16_t(h);
    s.vram_write_col = s.vram_write_row = 0;
    gpu_history_a0_open(uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
    // Two pixels travel in each word, rounded up: a 3 by 3 upload has 9 pixels and takes 5 words,
    // the last half being padding.
    s.vram_write_remaining = (uint32_t(w) * uint32_t(h) + 1) / 2;
    // From here until the commit, incoming words are pixel data and not commands.
    s.gp0_state = kGp0CpuToVram;
}

// Only arms the read: the cursor starts at the top left and vram_read_active marks it as pending.
// Unlike an upload, it leaves gp0_state alone.
void begin_vram_to_cpu() {
    GpuState& s = s_gpu;
    int x, y, w, h;
    decode_rect(s.gp0_cmd_buf[1], s.gp0_cmd_buf[2], x, y, w, h);
    s.vram_read_x = uint16_t(x);
    s.vram_read_y = uint16_t(y);
    s.vram_read_w = uint16_t(w);
    s.vram_read_h = uint16_t(h);
    gpu_history_c0_open(uint32_t(x), uint32_t(y), uint32_t(w), uint32_t(h));
    s.vram_read_col = s.vram_read_row = 0;
    s.vram_read_active = 1;
}

// Vertex-word indices of a drawing packet (one for rectangles and lines).
int vertex_words(uint32_t opcode, int idx[4]) {
    // Only the first vertex is reported for these, so vertex_x_range gives them equal minimum and
    // maximum.
    if (opcode >= 0x40) {
        idx[0] = 1;
        return 1;
    }
    // Texture coordinates and per-vertex colour each add a word per vertex. A shaded textured quad
    // (0x3C) has stride 3 and vertices at words 1, 4, 7 and 10; the first colour shares word 0
    // with the opcode.
    const int stride = 1 + ((opcode & 0x04) ? 1 : 0) + ((opcode & 0x10) ? 1 : 0);
    const int n = (opcode & 0x08) ? 4 : 3;
    for (int i = 0; i < n; ++i) idx[i] = 1 + stride * i;
    return n;
}

inline int raw_vertex_x(uint32_t word) { return sign_extend11(word & 0x7FF); }
inline int raw_vertex_y(uint32_t word) { return sign_extend11((word >> 16) & 0x7FF); }

// These are packet coordinates, before the drawing offset is added.
void vertex_x_range(uint32_t opcode, int& xmin, int& xmax) {
    int idx[4];
    const int n = vertex_words(opcode, idx);
    xmin = xmax = raw_vertex_x(s_gpu.gp0_cmd_buf[idx[0]]);
    for (int i = 1; i < n; ++i) {
        const int x = raw_vertex_x(s_gpu.gp0_cmd_buf[idx[i]]);
        xmin = std::min(xmin, x);
        xmax = std::max(xmax, x);
    }
}

void record_census(uint32_t opcode, int32_t frame) {
    if (!ws_census) {
        ws_census = static_cast<WsCensusRecord*>(std::calloc(kWsCensusRecords, sizeof(WsCensusRecord)));
        if (!ws_census) {
            // Switching the census off stops a failed allocation from being retried on every
            // primitive.
            ws_census_on = 0;
            return;
        }
    }
    const GpuState& s = s_gpu;
    const uint8_t* scratch = memory_get_scratchpad_ptr();
    // Reads a little-endian halfword, or 0 when there is no scratchpad pointer.
    auto half = [scratch](uint32_t off) { return scratch ? uint16_t(scratch[off] | scratch[off + 1] << 8) : uint16_t(0); };
    int xmin, xmax;
    vertex_x_range(opcode, xmin, xmax);
    // The mask works as a modulo only while kWsCensusRecords is a power of two. Once full, the
    // oldest record is overwritten.
    WsCensusRecord& r = ws_census[ws_census_seq & (kWsCensusRecords - 1)];
    ++ws_census_seq;
    r.frame = uint32_t(frame);
    r.source_addr = s.gp0_cmd_source_addr;
    r.camera_x = half(kCameraXScratchOffset);
    r.camera_y = half(kCameraYScratchOffset);
    r.x = int16_t(raw_vertex_x(s.gp0_cmd_buf[1]));
    r.y = int16_t(raw_vertex_y(s.gp0_cmd_buf[1]));
    r.min_x = int16_t(xmin);
    r.max_x = int16_t(xmax);
    r.draw_area_left = uint16_t(s.draw_area_left);
    r.opcode = uint8_t(opcode);
    r.tagged = uint8_t(psx_ws_prim_is_tagged() ? 1 : 0);
}

// Polygons reaching well beyond a screen edge are evidence of 3D drawing for the 4:3 fallback.
void note_overhang(uint32_t opcode, int32_t frame) {
    int xmin, xmax;
    vertex_x_range(opcode, xmin, xmax);
    // With a 320-pixel display, x from -24 to 344 is still ordinary; -25 or 345 counts as
    // overhang.
    if (xmin >= -kOverhangPixels && xmax <= ws_disp_w() + kOverhangPixels) return;
    if (ws_ovh_frame == frame) {
        ++ws_ovh_count;
        // The fourth overhanging polygon stamps the frame, and the second test makes that happen
        // once per frame.
        if (ws_ovh_count > kOverhangPolygonsPerFrame && ws_last_ovh_stamp != frame) {
            // This must read the old stamp before the next line replaces it, or consecutive frames
            // could not be recognised.
            if (ws_last_ovh_stamp == frame - 1) ws_sust_ovh_stamp = frame;
            ws_last_ovh_stamp = frame;
        }
    } else {
        // A gap between frames clears the previous count, so it only ever describes the directly
        // preceding frame.
        ws_ovh_prev = ws_ovh_frame == frame - 1 ? ws_ovh_count : 0;
        ws_ovh_frame = frame;
        ws_ovh_count = 1;
    }
}

// Stores each setting in s_gpu and passes it to the back end, except 0xE1, whose fields are only
// stored here.
void exec_environment(uint32_t opcode, uint32_t word) {
    GpuState& s = s_gpu;
    switch (opcode) {
        case 0xE1:
            s.texpage_x = word & 0xF;
            s.texpage_y = (word >> 4) & 1;
            s.semi_transparency = (word >> 5) & 3;
            s.texpage_colors = (word >> 7) & 3;
            s.dither_enabled = (word >> 9) & 1;
            s.draw_to_display = (word >> 10) & 1;
            s.texture_disable = (word >> 11) & 1;
            break;
        case 0xE2:
            s.texture_window_value = word & 0xFFFFF;
            gr_set_texture_window(s.texture_window_value);
            break;
        case 0xE3:
        case 0xE4:
            if (opcode == 0xE3) {
                s.draw_area_left = word & 0x3FF;
                s.draw_area_top = (word >> 10) & 0x3FF;
            } else {
                s.draw_area_right = word & 0x3FF;
                s.draw_area_bottom = (word >> 10) & 0x3FF;
            }
            split_trace_note_draw_area();
            // The two corners arrive in separate commands, so each one resends the whole area
            // using the stored value of the other corner. The area is up to date before
            // ws_nw_sync_target runs.
            gr_set_draw_area(int(s.draw_area_left), int(s.draw_area_top), int(s.draw_area_right),
                             int(s.draw_area_bottom));
            ws_nw_sync_target();
            break;
        case 0xE5: {
            s.draw_offset_x = sign_extend11(word & 0x7FF);
            s.draw_offset_y = sign_extend11((word >> 11) & 0x7FF);
            GpuHostState& h = s_gpu_host;
            // The range and count follow the vertical offset only.
            h.doff_min = std::min(h.doff_min, s.draw_offset_y);
            h.doff_max = std::max(h.doff_max, s.draw_offset_y);
            ++h.doff_cnt;
            gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
            break;
        }
        case 0xE6:
            s.set_mask_bit = word & 1;
            s.check_mask_bit = (word >> 1) & 1;
            gr_set_mask_bits(int(s.set_mask_bit), int(s.check_mask_bit));
            break;
        default: break;
    }
}
}  // namespace

// Does not return, so callers need no exit path after it.
[[noreturn]] void gp0_unimplemented(uint32_t opcode, uint32_t word0) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", opcode, word0);
    psx_fatal_halt(msg);
}

// Also abandons a half-collected packet, an upload or a pending read. VRAM is left as it is and no
// back-end setter is called. The source addresses go to kNoSource, which note_overhang's caller
// treats as unknown.
void gp0_reset_state() {
    GpuState& s = s_gpu;
    s.texpage_x = s.texpage_y = s.semi_transparency = s.texpage_colors = 0;
    s.dither_enabled = s.draw_to_display = s.texture_disable = s.texture_window_value = 0;
    s.draw_area_left = s.draw_area_top = s.draw_area_right = s.draw_area_bottom = 0;
    s.draw_offset_x = s.draw_offset_y = 0;
    s.set_mask_bit = s.check_mask_bit = 0;
    std::memset(s.gp0_cmd_buf, 0, sizeof s.gp0_cmd_buf);
    s.gp0_words_needed = s.gp0_words_collected = 0;
    s.gp0_state = kGp0Idle;
    s.gp0_next_source_addr = s.gp0_cmd_source_addr = kNoSource;
    s.vram_write_x = s.vram_write_y = s.vram_write_w = s.vram_write_h = s.vram_write_col = s.vram_write_row = 0;
    s.vram_write_remaining = 0;
    s.vram_read_x = s.vram_read_y = s.vram_read_w = s.vram_read_h = s.vram_read_col = s.vram_read_row = 0;
    s.vram_read_active = 0;
    s.polyline_color = 0;
    s.polyline_prev_x = s.polyline_prev_y = 0;
    s.polyline_prev_c = 0;
    s.polyline_semi_trans = s.polyline_has_prev = 0;
}

void gp0_cpu_to_vram_word(uint32_t word) {
    GpuState& s = s_gpu;
    gpu_history_a0_word(word);
    uint16_t* vram = g_gpu_vram;
    // The low halfword is the left pixel, so it goes first.
    for (int half = 0; half < 2; ++half) {
        const uint16_t px = uint16_t(word >> (16 * half));
        // Coordinates wrap at 1024 columns and 512 rows: a start of 1020 with column 6 lands on
        // column 2.
        const int col = (s.vram_write_x + s.vram_write_col) & 0x3FF;
        const int row = (s.vram_write_y + s.vram_write_row) & 0x1FF;
        // With mask checking on, a pixel whose bit 15 is set is kept. The cursor below still
        // advances, so the following pixels stay in place.
        if (!(s.check_mask_bit && (gr_vram_read(col, row) & 0x8000))) {
            vram[row * kGpuVramWidth + col] = s.set_mask_bit ? uint16_t(px | 0x8000) : px;
            gpu_vram_dirty_note_row(row);
        }
        if (++s.vram_write_col >= s.vram_write_w) {
            s.vram_write_col = 0;
            if (++s.vram_write_row >= s.vram_write_h) {
                gp0_commit_cpu_to_vram();
                // Leaving at once drops the padding half of an odd-sized upload, and keeps the
                // count from being decremented after the commit cleared it.
                return;
            }
        }
    }
    if (--s.vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

}  // namespace gpu

using namespace gpu;

// Hands a completed upload to the back end and returns the decoder to idle. The pixels are read
// back from VRAM, not from the packet, so they include the mask bit and any protected pixels that
// were kept. Rows are packed w pixels apart, and the largest upload, 1024 by 512, exactly fills
// the staging buffer.
void gp0_commit_cpu_to_vram() {
    GpuState& s = s_gpu;
    const int x = s.vram_write_x, y = s.vram_write_y, w = s.vram_write_w, h = s.vram_write_h;
    for (int i = 0; i < h; ++i) {
        const uint16_t* src = g_gpu_vram + ((y + i) & 0x1FF) * kGpuVramWidth;
        uint16_t* dst = s_vram_write_pixels + size_t(i) * w;
        for (int j = 0; j < w; ++j) dst[j] = src[(x + j) & 0x3FF];
    }
    gr_vram_transfer_in(x, y, w, h, s_vram_write_pixels);
    // Remembers the furthest right edge of wide uploads while display_depth has bit 0 set and no
    // hold is active. An upload at 900 of width 300 counts as 1024, not 1200.
    if ((s.display_depth & 1) && w >= int(kD24UploadMinWidth) && s.s_d24_present_hold == 0)
        s.s_d24_upload_x1 = std::max<uint32_t>(s.s_d24_upload_x1, uint32_t(std::min(x + w, 1024)));
    s.gp0_state = kGp0Idle;
    s.vram_write_remaining = 0;
    g_host.text_xlate_vram_upload(x, y, w, h);
}


// Gives the packet length including the command word. -1 marks polylines, whose length is not
// fixed, and 0 marks 0xF0 to 0xFE, which have no length. For VRAM transfers only the three header
// words count, not the pixel data.
int gp0_command_word_count(uint32_t opcode) {
    opcode &= 0xFF;
    if (opcode <= 0x01) return 1;
    if (opcode == 0x02) return 3;
    if (opcode <= 0x1F) return 1;
    if (opcode < 0x40) {
        static constexpr int kPolygonWords[8] = {4, 7, 5, 9, 6, 9, 8, 12};
        // The low two opcode bits do not change the length, so four opcodes share an entry: 0x2C
        // gives index 3, which is 9 words.
        return kPolygonWords[(opcode - 0x20) >> 2];
    }
    if (opcode < 0x48) return 3;
    if (opcode < 0x50) return -1;
    if (opcode < 0x58) return 4;
    if (opcode < 0x60) return -1;
    if (opcode < 0x80) {
        // Only the first pair, 0x60 to 0x67, carries a size word; the odd entries add one for
        // texture coordinates.
        static constexpr int kRectWords[8] = {3, 4, 2, 3, 2, 3, 2, 3};
        return kRectWords[(opcode - 0x60) >> 2];
    }
    if (opcode < 0xA0) return 4;
    if (opcode < 0xE0) return 3;
    if (opcode < 0xF0) return 1;
    if (opcode == 0xFF) return 1;
    return 0;
}

// Runs one fully collected packet from gp0_cmd_buf. Counting and tracing come before the dispatch,
// so a command that halts has already been recorded.
void gp0_execute_command() {
    GpuState& s = s_gpu;
    GpuHostState& h = s_gpu_host;
    const uint32_t word0 = s.gp0_cmd_buf[0];
    const uint32_t opcode = word0 >> 24;
    ++h.gp0_opcode_count[opcode];
    if (host_armed(kHostArmedDebugRings)) gp0_ring_record(s.gp0_cmd_buf, s.gp0_words_needed);
    const int32_t frame = int32_t(psx_frame_number());
    ws_bg_phase_note(opcode, frame);
    if (opcode >= 0x20 && opcode < 0x80) {
        // The census is read only through the debug server, so it records only while that is armed.
        if (ws_census_on && host_armed(kHostArmedDebugRings)) record_census(opcode, frame);
        // Only polygons with a known source address and no widescreen tag count as overhang
        // evidence.
        if (opcode < 0x40 && ws_mode != WS_OFF && s.gp0_cmd_source_addr != kNoSource && !psx_ws_prim_is_tagged())
            note_overhang(opcode, frame);
    }
    if (opcode <= 0x01) {
        ++h.gp0_nop_count;
        return;
    }
    if (opcode == 0x02) {
        ++h.gp0_fill_count;
        exec_fill();
        return;
    }
    if (opcode == 0x1F) gp0_unimplemented(opcode, word0);
    // Opcodes 0x03 to 0x1E do nothing beyond the bookkeeping above.
    if (opcode < 0x20) return;
    if (opcode < 0x80) {
        ++h.gp0_draw_count;
        // Polylines must not reach this function as ordinary packets; they halt here.
        if ((opcode >= 0x48 && opcode < 0x50) || (opcode >= 0x58 && opcode < 0x60)) gp0_unimplemented(opcode, word0);
        gp0_exec_primitive(opcode);
        return;
    }
    if (opcode < 0xE0) {
        // This one counter covers copies, uploads and reads.
        ++h.gp0_copy_count;
        if (opcode < 0xA0) exec_copy();
        else if (opcode < 0xC0) begin_cpu_to_vram();
        else begin_vram_to_cpu();
        return;
    }
    if (opcode >= 0xE1 && opcode <= 0xE6) {
        ++h.gp0_env_count;
        exec_environment(opcode, word0);
        return;
    }
    // What remains, 0xE0, 0xE7 to 0xEF and 0xFF, is silently ignored.
    if (opcode >= 0xF0 && opcode <= 0xFE) gp0_unimplemented(opcode, word0);
}

void ws_bg_phase_note(uint32_t opcode, int32_t frame) {
    if (frame != s_bg_phase_frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }
    // Opcodes with bit 4 set are the shaded polygons, taken as a sign of 3D drawing. The phase
    // flag then stays set until a new frame number arrives.
    if (opcode >= 0x30 && opcode < 0x40) {
        ws_last_3d_stamp = frame;
        s_bg_phase_over = 1;
    }
}

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t word_count) {
    // Only empty nodes advance the rank, so primitives between two of them share one. It wraps
    // from 65535 to 0.
    if (word_count == 0) s_gpu_host.gp0_ot_rank = uint16_t(s_gpu_host.gp0_ot_rank + 1);
}
uint16_t gpu_gp0_ot_rank() { return s_gpu_host.gp0_ot_rank; }
void gpu_set_gp0_ot_rank(uint16_t rank) { s_gpu_host.gp0_ot_rank = rank; }
