// OpenGL renderer diagnostics: the coherence ring, the present tile map, the batch and upload counters,
// and read-outs that compare GPU-side VRAM with the CPU copy.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "base/frame_counter.h"
#include "core/host_hooks.h"
#include "render/gl_internal.h"

namespace gl {

namespace {
// Mismatch numbers 0, 977, 1954 and so on are sampled, so the eight samples span the first 6840
// mismatches instead of eight neighbours in one row.
constexpr uint32_t kDiffSampleStride = 977;
constexpr int kDiffMaxSamples = 8;

// Keeps the low 16 bits, so an out-of-range coordinate wraps instead of saturating: 40000 is
// recorded as -25536.
inline int16_t trunc16(int v) { return int16_t(uint16_t(uint32_t(v))); }
}  // namespace

uint32_t host_frame() { return psx_frame_number(); }

namespace {

// The tiles of an inclusive rectangle clamped to VRAM: rows r0..r1 of the tile map and the column bits of
// each; false when nothing of it is inside VRAM.
struct TileSpan {
    int r0, r1;
    uint64_t bits;
};

// Leaves t untouched when it returns false. Clamping comes first because the shifts below need
// column numbers within 0..63.
bool tile_span(int x0, int y0, int x1, int y1, TileSpan* t) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, kVramW - 1);
    y1 = std::min(y1, kVramH - 1);
    if (x1 < x0 || y1 < y0) return false;
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    // A span of all 64 columns is handled apart because shifting a 64-bit value by 64 is
    // undefined. For x 20..40 the columns are 1..2, giving 3 << 1, that is bits 1 and 2.
    t->bits = (c1 - c0 == 63 ? ~uint64_t{0} : ((uint64_t{1} << (c1 - c0 + 1)) - 1)) << c0;
    t->r0 = y0 >> 4;
    t->r1 = y1 >> 4;
    return true;
}

}  // namespace

// One touched pixel marks its whole 16x16 tile. The probe counter rises once per call that reaches
// VRAM, not once per tile.
void mark_tiles(int x0, int y0, int x1, int y1) {
    TileSpan t;
    if (!tile_span(x0, y0, x1, y1, &t)) return;
    for (int r = t.r0; r <= t.r1; ++r) s_gl.present_dirty[r] |= t.bits;
    ++s_gl.probe_dirty_marks;
}

// Works on whole tiles too: clearing x 0..7 also drops a mark made by drawing at x 8..15 of the
// same tile.
void clear_tiles(int x0, int y0, int x1, int y1) {
    TileSpan t;
    if (!tile_span(x0, y0, x1, y1, &t)) return;
    for (int r = t.r0; r <= t.r1; ++r) s_gl.present_dirty[r] &= ~t.bits;
}

bool tiles_dirty(int x0, int y0, int x1, int y1) {
    TileSpan t;
    if (!tile_span(x0, y0, x1, y1, &t)) return false;
    for (int r = t.r0; r <= t.r1; ++r)
        if (s_gl.present_dirty[r] & t.bits) return true;
    return false;
}

void pres_record(int kind, const int src[4], const int dst[4]) {
    // A negative value means the environment has not been consulted yet, so the variable is looked
    // up once and later changes to it have no effect.
    if (s_gl.present_probe < 0) {
        const char* v = std::getenv("PSX_GL_PRESENT_PROBE");
        s_gl.present_probe = (v && v[0] == '1') ? 1 : 0;
    }
    if (s_gl.pres_ring.empty()) {
        // If the allocation fails the ring stays empty, this record is dropped and the next call
        // tries again; the sequence number still advances.
        try {
            s_gl.pres_ring.resize(kPresentRingSize);
        } catch (const std::bad_alloc&) {
        }
    }
    GlPresentRecord r{};
    r.frame = host_frame();
    r.ms = SDL_GetTicks();
    r.kind = uint8_t(kind);
    for (int i = 0; i < 4; ++i) {
        r.src[i] = trunc16(src[i]);
        r.dst[i] = trunc16(dst[i]);
    }
    if (s_gl.present_probe == 1 && s_gl.ctx) {
        // Read before the probe issues GL calls of its own, so the error reported comes from
        // earlier work. Reading it also clears that error flag.
        r.gl_error = int16_t(glGetError());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (dst[2] > 0 && dst[3] > 0) {
            int W = 0, H = 0;
            SDL_GL_GetDrawableSize(s_gl.win, &W, &H);
            api.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            // GL counts window rows from the bottom while dst counts from the top, hence the flip:
            // with H = 480 and dst covering rows 0..479, the centre 240 is read at row 239.
            glReadPixels(dst[0] + dst[2] / 2, H - 1 - (dst[1] + dst[3] / 2), 1, 1, GL_RGB, GL_UNSIGNED_BYTE, r.window_rgb);
        }
        // The hi-res target stores VRAM row 0 at its own row 0, so its centre needs only the scale
        // and no flip. hires_sampled tells a black pixel from one that was not read.
        if (kind == 0 && src[2] > 0 && src[3] > 0) {
            const int S = s_gl.scale;
            api.BindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
            glReadPixels(S * (src[0] + src[2] / 2), S * (src[1] + src[3] / 2), 1, 1, GL_RGB, GL_UNSIGNED_BYTE,
                         r.hires_rgb);
            r.hires_sampled = 1;
        }
        api.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    if (!s_gl.pres_ring.empty()) s_gl.pres_ring[s_gl.pres_seq % kPresentRingSize] = r;
    ++s_gl.pres_seq;
}

// Does not raise the probe's mark counter, unlike mark_tiles.
void mark_all_tiles() {
    for (uint64_t& row : s_gl.present_dirty) row = ~uint64_t{0};
}

void coh_record(int kind, int x0, int y0, int x1, int y1) {
    if (s_gl.coh_ring.empty()) {
        try {
            s_gl.coh_ring.resize(kCoherenceRingSize);
        } catch (const std::bad_alloc&) {
        }
    }
    if (!s_gl.coh_ring.empty()) {
        GlCoherenceRecord& r = s_gl.coh_ring[s_gl.coh_seq % kCoherenceRingSize];
        r = {host_frame(), uint8_t(kind), trunc16(x0), trunc16(y0), trunc16(x1), trunc16(y1)};
    }
    ++s_gl.coh_seq;
    // Among these kinds, 2 is a fill, 4 a copy's destination and 5 a primitive. Copy sources (3)
    // and the read-outs below (10 and 11) change no pixels, so they leave the tiles alone. Marking
    // does not depend on the ring having been allocated. The rectangle is clamped, not wrapped,
    // which is why glb_fill_rect also marks its wrapped pieces itself.
    if (kind == 1 || kind == 2 || kind == 4 || kind == 5) mark_tiles(x0, y0, x1, y1);
}

}  // namespace gl

using namespace gl;

uint64_t gl_renderer_coh_total() { return s_gl.coh_seq; }

uint64_t gl_renderer_pres_total() { return s_gl.pres_seq; }

int gl_renderer_pres_get(uint64_t sequence, GlPresentRecord* out) {
    // Only the last kPresentRingSize sequence numbers are still held. The first test must precede
    // the subtraction, which would otherwise wrap around for a sequence not yet recorded.
    if (sequence >= s_gl.pres_seq || s_gl.pres_seq - sequence > uint64_t(kPresentRingSize) || s_gl.pres_ring.empty())
        return 0;
    if (out) *out = s_gl.pres_ring[sequence % kPresentRingSize];
    return 1;
}

void gl_renderer_present_probe_reset() { s_gl.probe_skip = s_gl.probe_swap = s_gl.probe_dirty_marks = 0; }

// Each counter is reset only if its pointer is given, so a caller can take one and leave the
// others running. The forced-present count is reported without being reset.
void gl_renderer_present_probe_take(uint64_t* skips, uint64_t* swaps, uint64_t* marks, int* forced) {
    if (skips) {
        *skips = s_gl.probe_skip;
        s_gl.probe_skip = 0;
    }
    if (swaps) {
        *swaps = s_gl.probe_swap;
        s_gl.probe_swap = 0;
    }
    if (marks) {
        *marks = s_gl.probe_dirty_marks;
        s_gl.probe_dirty_marks = 0;
    }
    if (forced) *forced = s_gl.force_present_remaining;
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, uint64_t* host_hz_bits,
                                    uint64_t* target_hz_bits, uint64_t* swaps) {
    if (enabled) *enabled = s_gl.interp_enabled;
    if (suspended) *suspended = s_gl.interp_suspended;
    if (history) *history = s_gl.interp_valid;
    // The rates travel as the raw bits of a double: 60.0 arrives as 0x404E000000000000 and must be
    // copied back into a double, not converted.
    if (host_hz_bits) std::memcpy(host_hz_bits, &s_gl.interp_host_hz, sizeof(double));
    if (target_hz_bits) std::memcpy(target_hz_bits, &s_gl.interp_target_hz, sizeof(double));
    if (swaps) *swaps = s_gl.interp_swaps;
}

int gl_renderer_perf_aggregate(int, GlPerfAggregate* out) {
    if (out) *out = GlPerfAggregate{};
    return 0;
}

int gl_renderer_coh_get(uint64_t sequence, GlCoherenceRecord* out) {
    if (sequence >= s_gl.coh_seq || s_gl.coh_seq - sequence > uint64_t(kCoherenceRingSize) || s_gl.coh_ring.empty())
        return 0;
    if (out) *out = s_gl.coh_ring[sequence % kCoherenceRingSize];
    return 1;
}

uint64_t gl_renderer_batch_diag(uint64_t out[8]) {
    if (out) {
        out[0] = s_gl.batch_total;
        // The seven slots follow FlushReason's order in the drawing code. They can add up to less
        // than the total, because a textured batch ended by a flat primitive or a full flush
        // counts in the total without a reason.
        std::copy(s_gl.batch_reason, s_gl.batch_reason + 7, out + 1);
    }
    return s_gl.batch_total;
}

uint64_t gl_renderer_perf_prim_split(double* textured_fraction) {
    if (textured_fraction)
        *textured_fraction = s_gl.scene_prims ? double(s_gl.scene_prims_tex) / double(s_gl.scene_prims) : 0.0;
    return s_gl.scene_prims;
}

void gl_renderer_runtime_diag(uint64_t out[6]) {
    if (out) std::copy(s_gl.rt_up_diag, s_gl.rt_up_diag + 6, out);
}

void gl_renderer_diag(int* gpu_dirty, int32_t uploads[5], int32_t pack[5]) {
    if (gpu_dirty) *gpu_dirty = s_gl.gpu_dirty;
    if (uploads) {
        std::fill(uploads, uploads + 5, 0);
        uploads[0] = s_gl.up_n;
        for (int i = 0; i < s_gl.up_n; ++i) {
            const Rect& r = s_gl.up[i];
            // The first rectangle seeds the bounding box, since starting from the zeros above
            // would pin both minimums to 0. Rectangles (10,20)-(30,40) and (5,50)-(8,60) give 5,
            // 20, 30, 60.
            uploads[1] = i ? std::min(uploads[1], r.x0) : r.x0;
            uploads[2] = i ? std::min(uploads[2], r.y0) : r.y0;
            uploads[3] = i ? std::max(uploads[3], r.x1) : r.x1;
            uploads[4] = i ? std::max(uploads[4], r.y1) : r.y1;
        }
    }
    if (pack) {
        pack[0] = s_gl.pack_valid ? 1 : 0;
        pack[1] = s_gl.pack.x0;
        pack[2] = s_gl.pack.y0;
        pack[3] = s_gl.pack.x1;
        pack[4] = s_gl.pack.y1;
    }
}

int gl_renderer_fbo_peek(int x, int y, int w, int h, uint16_t* out) {
    // The size is compared with the room left after x and y, so a huge w or h cannot overflow a
    // sum.
    if (!pipeline_ready() || !out || x < 0 || y < 0 || w <= 0 || h <= 0 || w > kVramW - x || h > kVramH - y) return 0;
    // Queued uploads and drawing must land before the area is packed, or the raw target would be
    // read without them. Peeking therefore ends open batches as a side effect.
    if (s_gl.up_n) flush_uploads();
    flush_batches();
    add_pack_rect(x, y, x + w - 1, y + h - 1);
    pack_pending();
    coh_record(10, x, y, x + w - 1, y + h - 1);
    api.BindFramebuffer(GL_FRAMEBUFFER, s_gl.raw_fbo);
    // Rows are tightly packed 16-bit pixels: a row of 3 takes 6 bytes, where an alignment of 4
    // would pad it to 8.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    api.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

int gl_renderer_vram_diff(uint32_t* count, int32_t box[4], int32_t samples[16], uint32_t values[8]) {
    if (!pipeline_ready() || !s_gl.vram) return 0;
    std::vector<uint16_t> gpu;
    // Allocated before anything is flushed, so a failure returns with the renderer's queues
    // unchanged.
    try {
        gpu.resize(size_t(kVramW) * kVramH);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (s_gl.up_n) flush_uploads();
    flush_batches();
    add_pack_rect(0, 0, kVramW - 1, kVramH - 1);
    pack_pending();
    coh_record(11, 0, 0, kVramW - 1, kVramH - 1);
    api.BindFramebuffer(GL_FRAMEBUFFER, s_gl.raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, kVramW, kVramH, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gpu.data());
    api.BindFramebuffer(GL_FRAMEBUFFER, 0);
    uint32_t n = 0;
    // Starts inverted so that the first mismatch sets all four edges. With no mismatch it is
    // returned this way, the maximums below the minimums.
    int32_t b[4] = {kVramW, kVramH, -1, -1};
    int taken = 0;
    for (int y = 0; y < kVramH; ++y) {
        for (int x = 0; x < kVramW; ++x) {
            const uint16_t c = s_gl.vram[size_t(y) * kVramW + x], g = gpu[size_t(y) * kVramW + x];
            if (c == g) continue;
            if (n % kDiffSampleStride == 0 && taken < kDiffMaxSamples) {
                if (samples) {
                    samples[2 * taken] = x;
                    samples[2 * taken + 1] = y;
                }
                // The CPU pixel sits in the high half and the GPU pixel in the low half: 0x7FFF
                // against 0x001F gives 0x7FFF001F.
                if (values) values[taken] = uint32_t(c) << 16 | g;
                ++taken;
            }
            ++n;
            b[0] = std::min(b[0], int32_t(x));
            b[1] = std::min(b[1], int32_t(y));
            b[2] = std::max(b[2], int32_t(x));
            b[3] = std::max(b[3], int32_t(y));
        }
    }
    if (count) *count = n;
    if (box) std::copy(b, b + 4, box);
    // 0 is kept for failure, so 1 means the comparison ran and found no difference, and 9 means
    // all eight samples were taken.
    return 1 + taken;
}

// The answer is per tile, so 1 can come from drawing near the rectangle but outside it. 0 is also
// returned for an empty rectangle or when the pipeline is not ready.
int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    if (!pipeline_ready() || w <= 0 || h <= 0) return 0;
    return tiles_dirty(x, y, x + w - 1, y + h - 1) ? 1 : 0;
}
