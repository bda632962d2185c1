// The GPU's snapshot section: every register, port and transfer field in one fixed order. One field list
// drives measuring, writing, reading and the co-simulation text dump.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"

using namespace gpu;

int pst_w_u32(PstWriter* w, uint32_t value) {
    const uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return pst_w_bytes(w, b, 4);
}

int pst_w_bytes(PstWriter* w, const void* src, size_t len) {
    if (!w) return 0;
    if (w->pos) {
        if (size_t(w->end - w->pos) < len) return 0;
        std::memcpy(w->pos, src, len);
        w->pos += len;
    }
    w->count += len;
    return 1;
}

int pst_r_u32(PstReader* r, uint32_t* out) {
    if (!r || !r->pos || r->end - r->pos < 4) return 0;
    const uint8_t* p = r->pos;
    const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    r->pos += 4;
    if (out) *out = v;
    return 1;
}

int pst_r_u16(PstReader* r, uint16_t* out) {
    if (!r || !r->pos || r->end - r->pos < 2) return 0;
    const uint16_t v = uint16_t(r->pos[0] | r->pos[1] << 8);
    r->pos += 2;
    if (out) *out = v;
    return 1;
}

namespace {

// The field list, in section order. dump = false for the fields the text dump leaves out.
template <class V>
bool visit_fields(V& v, GpuState& s) {
    return v.u32("texpage_x", s.texpage_x) && v.u32("texpage_y", s.texpage_y) &&
           v.u32("semi_transparency", s.semi_transparency) && v.u32("texpage_colors", s.texpage_colors) &&
           v.u32("dither_enabled", s.dither_enabled) && v.u32("draw_to_display", s.draw_to_display) &&
           v.u32("texture_disable", s.texture_disable) && v.u32("texture_window_value", s.texture_window_value) &&
           v.u32("set_mask_bit", s.set_mask_bit) && v.u32("check_mask_bit", s.check_mask_bit) &&
           v.u32("interlace_field", s.interlace_field) && v.u32("reverse_flag", s.reverse_flag) &&
           v.u32("draw_area_left", s.draw_area_left) && v.u32("draw_area_top", s.draw_area_top) &&
           v.u32("draw_area_right", s.draw_area_right) && v.u32("draw_area_bottom", s.draw_area_bottom) &&
           v.i32("draw_offset_x", s.draw_offset_x) && v.i32("draw_offset_y", s.draw_offset_y) &&
           v.u32("hres1", s.hres1) && v.u32("hres2", s.hres2) && v.u32("vres", s.vres) &&
           v.u32("video_mode", s.video_mode) && v.u32("display_depth", s.display_depth) &&
           v.u32("vertical_interlace", s.vertical_interlace) && v.u32("display_disabled", s.display_disabled) &&
           v.u32("irq1_flag", s.irq1_flag) && v.u32("dma_direction", s.dma_direction) && v.u32("lcf", s.lcf) &&
           v.u32("display_area_x", s.display_area_x) && v.u32("display_area_y", s.display_area_y) &&
           v.u32("h_display_x1", s.h_display_x1) && v.u32("h_display_x2", s.h_display_x2) &&
           v.u32("v_display_y1", s.v_display_y1) && v.u32("v_display_y2", s.v_display_y2) &&
           v.u32("gpuread_latch", s.gpuread_latch) && v.u32("gp0_state", s.gp0_state) &&
           v.cmd_buf(s.gp0_cmd_buf) && v.u32("gp0_words_collected", s.gp0_words_collected) &&
           v.u32("gp0_words_needed", s.gp0_words_needed) &&
           v.u32("gp0_next_source_addr", s.gp0_next_source_addr) &&
           v.u32("gp0_cmd_source_addr", s.gp0_cmd_source_addr) && v.u16("polyline_color", s.polyline_color) &&
           v.i32("polyline_prev_x", s.polyline_prev_x) && v.i32("polyline_prev_y", s.polyline_prev_y) &&
           v.u16("polyline_prev_c", s.polyline_prev_c) && v.u32("polyline_semi_trans", s.polyline_semi_trans) &&
           v.u32("polyline_has_prev", s.polyline_has_prev) && v.u16("vram_write_x", s.vram_write_x) &&
           v.u16("vram_write_y", s.vram_write_y) && v.u16("vram_write_w", s.vram_write_w) &&
           v.u16("vram_write_h", s.vram_write_h) && v.u16("vram_write_col", s.vram_write_col) &&
           v.u16("vram_write_row", s.vram_write_row) && v.u32("vram_write_remaining", s.vram_write_remaining) &&
           v.u32("vram_read_active", s.vram_read_active) && v.u16("vram_read_x", s.vram_read_x) &&
           v.u16("vram_read_y", s.vram_read_y) && v.u16("vram_read_w", s.vram_read_w) &&
           v.u16("vram_read_h", s.vram_read_h) && v.u16("vram_read_col", s.vram_read_col) &&
           v.u16("vram_read_row", s.vram_read_row) && v.u32("s_d24_upload_x1", s.s_d24_upload_x1, false) &&
           v.u32("s_d24_present_hold", s.s_d24_present_hold, false) &&
           v.u32("s_d24_prev_disp_h", s.s_d24_prev_disp_h, false);
}

struct Emitter {
    PstWriter w;
    bool u32(const char*, uint32_t& f, bool = true) { return pst_w_u32(&w, f); }
    bool i32(const char*, int32_t& f) { return pst_w_u32(&w, uint32_t(f)); }
    bool u16(const char*, uint16_t& f) {
        const uint8_t b[2] = {uint8_t(f), uint8_t(f >> 8)};
        return pst_w_bytes(&w, b, 2);
    }
    bool cmd_buf(uint32_t (&buf)[kGp0CmdWords]) {
        for (uint32_t& x : buf)
            if (!pst_w_u32(&w, x)) return false;
        return true;
    }
};

struct Loader {
    PstReader r;
    bool u32(const char*, uint32_t& f, bool = true) { return pst_r_u32(&r, &f); }
    bool i32(const char*, int32_t& f) {
        uint32_t v;
        if (!pst_r_u32(&r, &v)) return false;
        f = int32_t(v);
        return true;
    }
    bool u16(const char*, uint16_t& f) { return pst_r_u16(&r, &f); }
    bool cmd_buf(uint32_t (&buf)[kGp0CmdWords]) {
        for (uint32_t& x : buf)
            if (!pst_r_u32(&r, &x)) return false;
        return true;
    }
};

struct Dumper {
    char* buf;
    size_t size;
    size_t len = 0;
    // Appends one item; stops (false) when the buffer is full, empties it on a formatting error.
    template <class... A>
    bool appendf(const char* fmt, A... args) {
        if (len + 1 >= size) return false;
        const int n = std::snprintf(buf + len, size - len, fmt, args...);
        if (n < 0) {
            buf[0] = '\0';
            len = size;
            return false;
        }
        if (size_t(n) >= size - len) {
            len = size - 1;
            return false;
        }
        len += size_t(n);
        return true;
    }
    bool u32(const char* name, uint32_t& f, bool dump = true) {
        return !dump || appendf(" %s %llx", name, static_cast<unsigned long long>(f));
    }
    bool i32(const char* name, int32_t& f) { return appendf(" %s %llx", name, static_cast<unsigned long long>(uint32_t(f))); }
    bool u16(const char* name, uint16_t& f) { return appendf(" %s %llx", name, static_cast<unsigned long long>(f)); }
    bool cmd_buf(uint32_t (&b)[kGp0CmdWords]) {
        for (int i = 0; i < kGp0CmdWords; ++i)
            if (!appendf(" gp0_cmd_buf%d %08x", i, b[i])) return false;
        return true;
    }
};

// A section that would make the port or the transfers index outside their buffers is refused.
bool section_is_sane(const GpuState& s) {
    if (s.gp0_state > kGp0ShadedPolyline) return false;
    if (s.gp0_words_collected > uint32_t(kGp0CmdWords) || s.gp0_words_needed > uint32_t(kGp0CmdWords)) return false;
    if (s.gp0_state == kGp0Collecting && s.gp0_words_collected >= s.gp0_words_needed) return false;
    if (s.polyline_has_prev > 2) return false;
    if (s.texpage_x > 15 || s.texpage_y > 1 || s.semi_transparency > 3 || s.texpage_colors > 3) return false;
    if (s.hres1 > 3 || s.dma_direction > 3) return false;
    if (s.draw_area_left > 0x3FF || s.draw_area_top > 0x3FF || s.draw_area_right > 0x3FF ||
        s.draw_area_bottom > 0x3FF)
        return false;
    const uint32_t w = s.vram_write_w, h = s.vram_write_h;
    if (w > kGpuVramWidth || h > kGpuVramHeight) return false;
    if (s.gp0_state == kGp0CpuToVram) {
        if (w == 0 || h == 0 || s.vram_write_col >= w || s.vram_write_row >= h) return false;
        if (s.vram_write_remaining == 0 || s.vram_write_remaining > (w * h + 1) / 2) return false;
    }
    if (s.vram_read_w > kGpuVramWidth || s.vram_read_h > kGpuVramHeight) return false;
    if (s.vram_read_active && (s.vram_read_w == 0 || s.vram_read_h == 0 || s.vram_read_col >= s.vram_read_w ||
                               s.vram_read_row >= s.vram_read_h))
        return false;
    return true;
}

size_t measure() {
    Emitter e{{nullptr, nullptr, 0}};
    visit_fields(e, s_gpu);
    return e.w.count;
}

void emit(void* buf) {
    if (!buf) return;
    const size_t n = measure();
    auto* p = static_cast<uint8_t*>(buf);
    Emitter e{{p, p + n, 0}};
    visit_fields(e, s_gpu);
}

}  // namespace

size_t gpu_snapshot_bytes() { return measure(); }
void gpu_snapshot_write(void* buf) { emit(buf); }

int gpu_snapshot_read(const void* buf, size_t len) {
    if (!buf || len != measure()) return 0;
    const auto* p = static_cast<const uint8_t*>(buf);
    GpuState restored = s_gpu;
    Loader l{{p, p + len}};
    if (!visit_fields(l, restored)) return 0;
    if (!section_is_sane(restored)) return 0;
    s_gpu = restored;
    gr_set_draw_area(int(s_gpu.draw_area_left), int(s_gpu.draw_area_top), int(s_gpu.draw_area_right),
                     int(s_gpu.draw_area_bottom));
    ws_nw_sync_target();
    return 1;
}

size_t gpu_cosim_snapshot_bytes() { return measure(); }
void gpu_cosim_snapshot_write(void* buf) { emit(buf); }

void gpu_cosim_dump(char* buf, size_t size) {
    if (!buf || size < 1) return;
    buf[0] = '\0';
    Dumper d{buf, size};
    GpuState copy = s_gpu;
    visit_fields(d, copy);
}
