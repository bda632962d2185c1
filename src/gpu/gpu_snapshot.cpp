// The GPU's snapshot section: every register, port and transfer field in one fixed order. One field list
// drives measuring, writing, reading and the co-simulation text dump through the machine's snapshot cursor.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "core/snapshot_io.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"

using namespace gpu;

// The write and read cursors of the GPU's section code, over the machine's snapshot cursor.
int pst_w_u32(PstWriter* w, uint32_t value) {
    // Splits the value by shifts, lowest byte first, so the layout does not depend on the host's
    // byte order: 0x12345678 is stored as 78 56 34 12.
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return pst_w_bytes(w, b, 4);
}

// A writer with a null pos only measures: count grows by len and nothing is stored. Returns 1 on
// success and 0 on failure.
int pst_w_bytes(PstWriter* w, const void* src, size_t len) {
    if (!w) return 0;
    SnapshotIo io = w->pos ? SnapshotIo::writing(w->pos, size_t(w->end - w->pos)) : SnapshotIo::measuring();
    // A failure returns before pos and count move, so the writer still stands where it was.
    if (!io.bytes(const_cast<void*>(src), len)) return 0;
    if (w->pos) w->pos += len;
    // Counted in both modes, so a measuring pass and a writing pass over the same data end with
    // the same total.
    w->count += len;
    return 1;
}

// Unlike the writer, a null pos is refused here. On failure neither the position nor *out changes;
// a null out skips the value but still moves past it.
int pst_r_u32(PstReader* r, uint32_t* out) {
    if (!r || !r->pos) return 0;
    SnapshotIo io = SnapshotIo::reading(r->pos, size_t(r->end - r->pos));
    uint32_t v = 0;
    if (!io.field("u32", v)) return 0;
    // The local cursor was built only for this call, so the reader's own position has to be moved
    // by hand.
    r->pos += 4;
    if (out) *out = v;
    return 1;
}

int pst_r_u16(PstReader* r, uint16_t* out) {
    if (!r || !r->pos) return 0;
    SnapshotIo io = SnapshotIo::reading(r->pos, size_t(r->end - r->pos));
    uint16_t v = 0;
    if (!io.field("u16", v)) return 0;
    r->pos += 2;
    if (out) *out = v;
    return 1;
}

namespace {

// The field list, in section order. The three 24-bit display fields are left out of the text form.
template <class Io>
void snapshot_fields(Io& v, GpuState& s) {
    // The order here decides the section layout, not the order in GpuState: interlace_field and
    // reverse_flag, for instance, come before the draw area. Moving, adding or removing a line
    // changes the layout for sections already saved.
    v.field("texpage_x", s.texpage_x);
    v.field("texpage_y", s.texpage_y);
    v.field("semi_transparency", s.semi_transparency);
    v.field("texpage_colors", s.texpage_colors);
    v.field("dither_enabled", s.dither_enabled);
    v.field("draw_to_display", s.draw_to_display);
    v.field("texture_disable", s.texture_disable);
    v.field("texture_window_value", s.texture_window_value);
    v.field("set_mask_bit", s.set_mask_bit);
    v.field("check_mask_bit", s.check_mask_bit);
    v.field("interlace_field", s.interlace_field);
    v.field("reverse_flag", s.reverse_flag);
    v.field("draw_area_left", s.draw_area_left);
    v.field("draw_area_top", s.draw_area_top);
    v.field("draw_area_right", s.draw_area_right);
    v.field("draw_area_bottom", s.draw_area_bottom);
    v.field("draw_offset_x", s.draw_offset_x);
    v.field("draw_offset_y", s.draw_offset_y);
    v.field("hres1", s.hres1);
    v.field("hres2", s.hres2);
    v.field("vres", s.vres);
    v.field("video_mode", s.video_mode);
    v.field("display_depth", s.display_depth);
    v.field("vertical_interlace", s.vertical_interlace);
    v.field("display_disabled", s.display_disabled);
    v.field("irq1_flag", s.irq1_flag);
    v.field("dma_direction", s.dma_direction);
    v.field("lcf", s.lcf);
    v.field("display_area_x", s.display_area_x);
    v.field("display_area_y", s.display_area_y);
    v.field("h_display_x1", s.h_display_x1);
    v.field("h_display_x2", s.h_display_x2);
    v.field("v_display_y1", s.v_display_y1);
    v.field("v_display_y2", s.v_display_y2);
    v.field("gpuread_latch", s.gpuread_latch);
    v.field("gp0_state", s.gp0_state);
    // Goes in as a whole array, so a change of kGp0CmdWords changes the section size.
    v.field("gp0_cmd_buf", s.gp0_cmd_buf);
    v.field("gp0_words_collected", s.gp0_words_collected);
    v.field("gp0_words_needed", s.gp0_words_needed);
    v.field("gp0_next_source_addr", s.gp0_next_source_addr);
    v.field("gp0_cmd_source_addr", s.gp0_cmd_source_addr);
    v.field("polyline_color", s.polyline_color);
    v.field("polyline_prev_x", s.polyline_prev_x);
    v.field("polyline_prev_y", s.polyline_prev_y);
    v.field("polyline_prev_c", s.polyline_prev_c);
    v.field("polyline_semi_trans", s.polyline_semi_trans);
    v.field("polyline_has_prev", s.polyline_has_prev);
    v.field("vram_write_x", s.vram_write_x);
    v.field("vram_write_y", s.vram_write_y);
    v.field("vram_write_w", s.vram_write_w);
    v.field("vram_write_h", s.vram_write_h);
    v.field("vram_write_col", s.vram_write_col);
    v.field("vram_write_row", s.vram_write_row);
    v.field("vram_write_remaining", s.vram_write_remaining);
    v.field("vram_read_active", s.vram_read_active);
    v.field("vram_read_x", s.vram_read_x);
    v.field("vram_read_y", s.vram_read_y);
    v.field("vram_read_w", s.vram_read_w);
    v.field("vram_read_h", s.vram_read_h);
    v.field("vram_read_col", s.vram_read_col);
    v.field("vram_read_row", s.vram_read_row);
    // The false argument affects the text form only; these fields still take up room in the binary
    // section.
    v.field("s_d24_upload_x1", s.s_d24_upload_x1, false);
    v.field("s_d24_present_hold", s.s_d24_present_hold, false);
    v.field("s_d24_prev_disp_h", s.s_d24_prev_disp_h, false);
}
// A function template cannot be passed as an argument without fixing its type, so this generic
// lambda wraps it and each snapshot helper can supply its own cursor type.
constexpr auto kSnapshotWalk = [](auto& io, GpuState& s) { snapshot_fields(io, s); };

// A section that would make the port or the transfers index outside their buffers is refused.
bool section_is_sane(const GpuState& s) {
    // Relies on the port states being numbered without gaps and on the shaded polyline being the
    // last of them.
    if (s.gp0_state > kGp0ShadedPolyline) return false;
    if (s.gp0_words_collected > uint32_t(kGp0CmdWords) || s.gp0_words_needed > uint32_t(kGp0CmdWords)) return false;
    // While collecting, at least one word must be outstanding: with 4 words needed, 3 collected
    // pass and 4 are refused.
    if (s.gp0_state == kGp0Collecting && s.gp0_words_collected >= s.gp0_words_needed) return false;
    // Takes the values 0 to 2, so it is not a plain yes or no flag.
    if (s.polyline_has_prev > 2) return false;
    if (s.texpage_x > 15 || s.texpage_y > 1 || s.semi_transparency > 3 || s.texpage_colors > 3) return false;
    if (s.hres1 > 3 || s.dma_direction > 3) return false;
    if (s.draw_area_left > 0x3FF || s.draw_area_top > 0x3FF || s.draw_area_right > 0x3FF ||
        s.draw_area_bottom > 0x3FF)
        return false;
    const uint32_t w = s.vram_write_w, h = s.vram_write_h;
    // The size limit holds in every port state, while the position and the remaining count matter
    // only during a transfer.
    if (w > kGpuVramWidth || h > kGpuVramHeight) return false;
    if (s.gp0_state == kGp0CpuToVram) {
        if (w == 0 || h == 0 || s.vram_write_col >= w || s.vram_write_row >= h) return false;
        // Each word carries two pixels and an odd last pixel takes a whole word: 3 by 3 is 9
        // pixels, so at most (9 + 1) / 2 = 5 words can remain. None remaining would contradict the
        // transfer state.
        if (s.vram_write_remaining == 0 || s.vram_write_remaining > (w * h + 1) / 2) return false;
    }
    if (s.vram_read_w > kGpuVramWidth || s.vram_read_h > kGpuVramHeight) return false;
    // Column and row are tested only for an active read; values left from a finished one are
    // accepted.
    if (s.vram_read_active && (s.vram_read_w == 0 || s.vram_read_h == 0 || s.vram_read_col >= s.vram_read_w ||
                               s.vram_read_row >= s.vram_read_h))
        return false;
    return true;
}

}  // namespace

size_t gpu_snapshot_bytes() { return snapshot_measure(kSnapshotWalk, s_gpu); }

// There is no length parameter, so the caller's buffer must hold at least gpu_snapshot_bytes()
// bytes. A null buffer is ignored.
void gpu_snapshot_write(void* buf) {
    if (buf) snapshot_write(kSnapshotWalk, s_gpu, static_cast<uint8_t*>(buf), gpu_snapshot_bytes());
}

// All or nothing: a short or refused section returns 0 and leaves the live state as it was.
int gpu_snapshot_read(const void* buf, size_t len) {
    // Starts from the live state so that a field outside the list, gpustat_poll_count, keeps its
    // current value.
    GpuState restored = s_gpu;
    if (!snapshot_read(kSnapshotWalk, restored, static_cast<const uint8_t*>(buf), len)) return 0;
    if (!section_is_sane(restored)) return 0;
    s_gpu = restored;
    // The renderer holds its own draw area, which the assignment above does not reach.
    gr_set_draw_area(int(s_gpu.draw_area_left), int(s_gpu.draw_area_top), int(s_gpu.draw_area_right),
                     int(s_gpu.draw_area_bottom));
    // Called last, when the GPU state and the renderer's draw area both hold the restored values.
    ws_nw_sync_target();
    return 1;
}

size_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
void gpu_cosim_snapshot_write(void* buf) { gpu_snapshot_write(buf); }

void gpu_cosim_dump(char* buf, size_t size) { snapshot_dump(kSnapshotWalk, s_gpu, buf, size); }
