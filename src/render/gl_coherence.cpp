// VRAM authority between the CPU copy and the GPU side: the queue of CPU-written rectangles and its
// upload, packing of GPU drawing into the raw mirror, on-demand read-back, the 24-bit movie policy and
// re-staging after a state load.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/sw_renderer.h"
#include "gpu/vram_dirty.h"
#include "render/gl_internal.h"
#include "render/vram_areas.h"

namespace gl {

namespace {

Rect bounding(const Rect& a, const Rect& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool perf_diag_on() {
    if (s_gl.perf_diag < 0) {
        const char* v = std::getenv("PSX_RUNTIME_PERF_DIAG");
        s_gl.perf_diag = (v && *v && *v != '0') ? 1 : 0;
    }
    return s_gl.perf_diag == 1;
}

// Draws a quad over native pixels x0..x1 + 1, y0..y1 + 1 with the bound blit program.
void blit_quad(int x0, int y0, int x1, int y1) {
    const float l = float(x0), t = float(y0), r = float(x1 + 1), b = float(y1 + 1);
    const float quad[12] = {l, t, r, t, l, b, r, t, l, b, r, b};
    api.BindBuffer(GL_ARRAY_BUFFER, s_gl.blit_vbo);
    api.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

// Returns whether any word of the rectangle carries the mask bit.
bool convert_rect_rgba(const Rect& r) {
    const int w = r.x1 - r.x0 + 1;
    uint32_t* out = reinterpret_cast<uint32_t*>(s_gl.conv.data());
    uint16_t any = 0;
    for (int y = r.y0; y <= r.y1; ++y) {
        const uint16_t* row = s_gl.vram + size_t(y) * kVramW + r.x0;
        for (int i = 0; i < w; ++i) {
            const uint32_t c = row[i];
            any |= uint16_t(c);
            // Bytes R, G, B, A in memory: each 5-bit channel in the top bits, the mask bit as alpha.
            *out++ = ((c & 31) << 3) | (((c >> 5) & 31) << 11) | (((c >> 10) & 31) << 19) |
                     ((c & 0x8000) ? 0xFF000000u : 0u);
        }
    }
    return (any & 0x8000) != 0;
}

}  // namespace

void mark_gpu_dirty() {
    if (!s_gl.cpu_auth_dual) s_gl.gpu_dirty = 1;
}

void reset_coherence() {
    s_gl.pack_valid = false;
    s_gl.up_n = 0;
    s_gl.depth24_skip_up = 0;
    s_gl.d24_band_valid = false;
}

void queue_upload_rect(int x0, int y0, int x1, int y1) {
    x1 = std::min(x1, kVramW - 1);
    y1 = std::min(y1, kVramH - 1);
    if (x1 < x0 || y1 < y0) return;
    if (vram_areas::absorb_into_queue(s_gl.up, s_gl.up_n, x0, y0, x1, y1)) return;
    const Rect n{x0, y0, x1, y1};
    if (s_gl.up_n == kUploadSlots) {
        if (pipeline_ready()) {
            flush_uploads();
        } else {
            Rect box = n;
            for (int i = 0; i < s_gl.up_n; ++i) box = bounding(box, s_gl.up[i]);
            s_gl.up[0] = box;
            s_gl.up_n = 1;
            return;
        }
    }
    s_gl.up[s_gl.up_n++] = n;
}

void queue_upload_area(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    vram_areas::Box pieces[4];
    const int n = vram_areas::area_pieces(vram_areas::wrapped(x, y, w, h), pieces);
    for (int i = 0; i < n; ++i) queue_upload_rect(pieces[i].x0, pieces[i].y0, pieces[i].x1, pieces[i].y1);
}

void flush_uploads() {
    flush_batches();
    if (!s_gl.up_n || !pipeline_ready() || !s_gl.vram) return;
    Rect rects[kUploadSlots];
    bool masked[kUploadSlots] = {};
    const int n = s_gl.up_n;
    std::copy(s_gl.up, s_gl.up + n, rects);
    s_gl.up_n = 0;
    const bool diag = perf_diag_on();
    uint64_t t_convert = 0, t_upload = 0, pixels = 0;

    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < n; ++i) {
        const Rect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        pixels += uint64_t(w) * uint64_t(h);
        coh_record(1, r.x0, r.y0, r.x1, r.y1);
        const uint64_t c0 = diag ? SDL_GetPerformanceCounter() : 0;
        masked[i] = convert_rect_rgba(r);
        const uint64_t c1 = diag ? SDL_GetPerformanceCounter() : 0;
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glBindTexture(GL_TEXTURE_2D, s_gl.up_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_gl.conv.data());
        glPixelStorei(GL_UNPACK_ROW_LENGTH, kVramW);
        glBindTexture(GL_TEXTURE_2D, s_gl.raw_tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        s_gl.vram + size_t(r.y0) * kVramW + r.x0);
        if (diag) {
            const uint64_t c2 = SDL_GetPerformanceCounter();
            t_convert += c1 - c0;
            t_upload += c2 - c1;
        }
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    const uint64_t d0 = diag ? SDL_GetPerformanceCounter() : 0;

    // Each word goes over its S x S block of the hi-res target (a nearest blit at an integer scale is
    // exact, alpha carrying bit 15), and stencil bit 0 follows bit 15: cleared over the rectangle, then
    // raised where a word has it. The CPU copy already holds the final words, so the mask state of
    // drawing does not apply.
    const int S = s_gl.scale;
    api.BindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.up_fbo);
    api.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_gl.hr_fbo);
    glDisable(GL_SCISSOR_TEST);
    for (int i = 0; i < n; ++i) {
        const Rect& r = rects[i];
        api.BlitFramebuffer(r.x0, r.y0, r.x1 + 1, r.y1 + 1, r.x0 * S, r.y0 * S, (r.x1 + 1) * S, (r.y1 + 1) * S,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    api.BindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
    glViewport(0, 0, kVramW * S, kVramH * S);
    glEnable(GL_SCISSOR_TEST);
    glStencilMask(1);
    glClearStencil(0);
    glDisable(GL_BLEND);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    api.UseProgram(s_gl.blit_prog);
    api.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_gl.up_tex);
    api.Uniform1i(s_gl.u.b_maskset, 0);
    api.Uniform1i(s_gl.u.b_src_div, S);
    api.Uniform2i(s_gl.u.b_src_off, 0, 0);
    api.Uniform1i(s_gl.u.b_stp_pass, 2);
    api.BindVertexArray(s_gl.blit_vao);
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    for (int i = 0; i < n; ++i) {
        const Rect& r = rects[i];
        glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        glClear(GL_STENCIL_BUFFER_BIT);
        if (masked[i]) blit_quad(r.x0, r.y0, r.x1, r.y1);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    restore_state();
    if (diag) {
        const uint64_t d1 = SDL_GetPerformanceCounter();
        s_gl.rt_up_diag[0] += 1;
        s_gl.rt_up_diag[1] += uint64_t(n);
        s_gl.rt_up_diag[2] += pixels;
        s_gl.rt_up_diag[3] += t_convert;
        s_gl.rt_up_diag[4] += t_upload;
        s_gl.rt_up_diag[5] += d1 - d0;
    }
}

void add_pack_rect(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, kVramW - 1);
    y1 = std::min(y1, kVramH - 1);
    if (x1 < x0 || y1 < y0) return;
    const Rect n{x0, y0, x1, y1};
    s_gl.pack = s_gl.pack_valid ? bounding(s_gl.pack, n) : n;
    s_gl.pack_valid = true;
}

void pack_pending() {
    if (!s_gl.pack_valid || !pipeline_ready()) return;
    const Rect r = s_gl.pack;
    s_gl.pack_valid = false;
    coh_record(6, r.x0, r.y0, r.x1, r.y1);
    api.BindFramebuffer(GL_FRAMEBUFFER, s_gl.raw_fbo);
    glViewport(0, 0, kVramW, kVramH);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    api.UseProgram(s_gl.pack_prog);
    api.Uniform1i(s_gl.u.k_scale, s_gl.scale);
    api.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_gl.hr_tex);
    api.BindVertexArray(s_gl.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    restore_state();
}

void read_back() {
    flush_batches();
    if (!pipeline_ready() || !s_gl.vram) return;
    if (s_gl.up_n) flush_uploads();
    pack_pending();
    // Read into the conversion buffer first so that only rows that changed are marked dirty.
    uint16_t* tmp = reinterpret_cast<uint16_t*>(s_gl.conv.data());
    api.BindFramebuffer(GL_FRAMEBUFFER, s_gl.raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, kVramW, kVramH, GL_RED_INTEGER, GL_UNSIGNED_SHORT, tmp);
    api.BindFramebuffer(GL_FRAMEBUFFER, 0);
    for (int y = 0; y < kVramH; ++y) {
        uint16_t* dst = s_gl.vram + size_t(y) * kVramW;
        const uint16_t* src = tmp + size_t(y) * kVramW;
        if (std::memcmp(dst, src, kVramW * sizeof(uint16_t)) != 0) {
            std::memcpy(dst, src, kVramW * sizeof(uint16_t));
            gpu_vram_dirty_note_row(y);
        }
    }
    s_gl.gpu_dirty = 0;
    coh_record(7, 0, 0, kVramW - 1, kVramH - 1);
}

namespace {

vram_areas::Area current_scanned_area() {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return vram_areas::depth24_scanned(info);
}

// The VRAM words a 24-bit display of the current display registers scans out.
Rect current_display_band() {
    const vram_areas::Box b = vram_areas::clipped(current_scanned_area());
    return {b.x0, b.y0, b.x1, b.y1};
}

void grow_band(const Rect& r) {
    s_gl.d24_band = s_gl.d24_band_valid ? bounding(s_gl.d24_band, r) : r;
    s_gl.d24_band_valid = true;
}

// A large transfer over the displayed 24-bit area: a movie frame, which the front end presents from the
// CPU copy itself.
bool is_movie_frame(int x, int y, int w, int h) {
    return vram_areas::depth24_movie_frame(current_scanned_area(), x, y, w, h);
}

}  // namespace

void depth24_policy_check() {
    const int now24 = gpu_display_is_depth24() ? 1 : 0;
    if (now24 && !s_gl.depth24_skip_up) {
        if (pipeline_ready() && s_gl.gpu_dirty) {
            if (s_gl.cpu_auth_dual || netplay_active()) s_gl.gpu_dirty = 0;
            else read_back();
        }
        // Writes queued before the movie began are ordinary data the GPU side still needs.
        flush_uploads();
        s_gl.d24_band_valid = false;
    } else if (!now24 && s_gl.depth24_skip_up) {
        if (pipeline_ready() && s_gl.d24_band_valid) {
            flush_batches();
            const Rect b = s_gl.d24_band;
            const int S = s_gl.scale;
            api.BindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
            glEnable(GL_SCISSOR_TEST);
            glScissor(b.x0 * S, b.y0 * S, (b.x1 - b.x0 + 1) * S, (b.y1 - b.y0 + 1) * S);
            clear_bound_target();
            restore_state();
            const int w = b.x1 - b.x0 + 1, h = b.y1 - b.y0 + 1;
            std::memset(s_gl.conv.data(), 0, size_t(w) * h * sizeof(uint16_t));
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            glBindTexture(GL_TEXTURE_2D, s_gl.raw_tex);
            glTexSubImage2D(GL_TEXTURE_2D, 0, b.x0, b.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, s_gl.conv.data());
            glBindTexture(GL_TEXTURE_2D, 0);
            add_pack_rect(b.x0, b.y0, b.x1, b.y1);
            mark_tiles(b.x0, b.y0, b.x1, b.y1);
        }
        s_gl.d24_band_valid = false;
        // Transfers made during the movie that were not movie frames (strips, textures) go up now, after
        // the band was cleared, so that none of them is lost.
        flush_uploads();
        gpu_depth24_upload_span_reset();
        gl_renderer_invalidate_present();
    }
    s_gl.depth24_skip_up = now24;
}

}  // namespace gl

using namespace gl;

void gl_renderer_set_cpu_auth_dual(int on) {
    s_gl.cpu_auth_dual = on ? 1 : 0;
    if (on) s_gl.gpu_dirty = 0;
}

int gl_renderer_cpu_auth_dual() { return s_gl.cpu_auth_dual; }

void gl_renderer_sync_cpu() {
    if (!pipeline_ready() || !s_gl.gpu_dirty) return;
    if (s_gl.cpu_auth_dual || netplay_active()) {
        s_gl.gpu_dirty = 0;
        return;
    }
    read_back();
}

void gl_renderer_flush_cpu_uploads() {
    if (!pipeline_ready()) return;
    flush_batches();
    flush_uploads();
}

void gl_renderer_restage_vram_after_savestate() {
    if (!pipeline_ready() || !s_gl.vram) return;
    s_gl.up_n = 0;
    s_gl.d24_band_valid = false;
    s_gl.depth24_skip_up = 0;
    queue_upload_rect(0, 0, kVramW - 1, kVramH - 1);
    flush_uploads();
    if (gpu_display_is_depth24()) {
        s_gl.depth24_skip_up = 1;
        grow_band(current_display_band());
    }
    if (s_gl.cpu_auth_dual) s_gl.gpu_dirty = 0;
}

// ---- Back-end operations: CPU writes and reads ----

// The 24-bit check comes first: the read-back that starts a 24-bit display must not overwrite the words
// being written.
void glb_vram_write(int x, int y, uint16_t value) {
    depth24_policy_check();
    sw_vram_write(x, y, value);
    queue_upload_rect(x & (kVramW - 1), y & (kVramH - 1), x & (kVramW - 1), y & (kVramH - 1));
}

void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    depth24_policy_check();
    sw_vram_transfer_in(x, y, w, h, src);
    if (src && w > 0 && h > 0) {
        if (s_gl.depth24_skip_up && is_movie_frame(x, y, w, h)) {
            if (w >= kVramW && h >= kVramH) {
                s_gl.d24_band_valid = false;
                queue_upload_area(x, y, w, h);
            }
            if (gpu_display_is_depth24()) grow_band(current_display_band());
        } else {
            queue_upload_area(x, y, w, h);
        }
    }
    coh_record(9, x, y, x + w - 1, y + h - 1);
}

uint16_t glb_vram_read(int x, int y) {
    gl_renderer_sync_cpu();
    return sw_vram_read(x, y);
}

void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    gl_renderer_sync_cpu();
    sw_vram_transfer_out(x, y, w, h, dst);
}

int glb_render_display(uint32_t* out, int stride_bytes, int x, int y, int w, int h) {
    gl_renderer_sync_cpu();
    return sw_render_display(out, stride_bytes, x, y, w, h);
}

int glb_render_display_hires(uint32_t* out, int stride_bytes, int x, int y, int w, int h) {
    gl_renderer_sync_cpu();
    return sw_render_display_hires(out, stride_bytes, x, y, w, h);
}
