// OpenGL drawing: the drawing state, the flat and textured batches, PS1 blending, the mask bit in alpha
// and stencil, fills, copies, lines and rectangles.
#include <algorithm>
#include <cmath>

#include "gpu/sw_renderer.h"
#include "render/gl_internal.h"
#include "render/gl_wide.h"
#include "render/vram_areas.h"

namespace gl {

namespace {

// Textured batch modes: -1 opaque, 0..3 a PS1 blend mode in two passes, 4 the single-pass dual-source form.
constexpr int kModeOpaque = -1;
constexpr int kModeDualSource = 4;
enum FlushReason : int {
    kReasonSemi = 0,
    kReasonSemiEnd = 1,
    kReasonMaskSet = 2,
    kReasonFilter = 3,
    kReasonGate = 4,
    kReasonWindow = 5,
    kReasonFull = 6,
};

inline float c5_to_unit(int c) { return float(c << 3) / 255.0f; }

int semi_value() { return s_gl.semi_en ? s_gl.semi_mode : -1; }

void clear_one_shots() {
    s_gl.pc_valid = 0;
    s_gl.pq_valid = 0;
}

// Runs the software renderer first under dual raster or without a pipeline; false when only it draws.
bool gpu_draws() { return pipeline_ready(); }
bool sw_draws_first() { return s_gl.cpu_auth_dual || !pipeline_ready(); }

void count_draw() { ++s_gl.draw_calls; }

WriteBox clipped_to_area(int x0, int y0, int x1, int y1) {
    return {std::max(x0, s_gl.area_x1), std::max(y0, s_gl.area_y1), std::min(x1, s_gl.area_x2),
            std::min(y1, s_gl.area_y2)};
}

// Bounding box of a primitive, clipped to the drawing area, into the pack rectangle, the dirty flag and
// the coherence ring. Returns the pixels the primitive can write, for its batch's box: GL samples each
// pixel just past its top-left corner, so at the GPU's integer positions a primitive writes up to the
// pixel before its right and bottom edges; precise positions keep a pixel more either way.
WriteBox mark_primitive(const float* xs, const float* ys, int n) {
    ++s_gl.scene_prims;
    float x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, xs[i]);
        x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]);
        y1 = std::max(y1, ys[i]);
    }
    const int bx0 = int(std::floor(x0)), by0 = int(std::floor(y0)), bx1 = int(std::ceil(x1)),
              by1 = int(std::ceil(y1));
    const int more = s_gl.pc_valid ? 1 : 0;
    const WriteBox b = clipped_to_area(bx0, by0, bx1 + more, by1 + more);
    add_pack_rect(b.x0, b.y0, b.x1, b.y1);
    mark_gpu_dirty();
    coh_record(5, b.x0, b.y0, b.x1, b.y1);
    return s_gl.pc_valid ? b : clipped_to_area(bx0, by0, bx1 - 1, by1 - 1);
}

void flush_uploads_if_any() {
    if (s_gl.up_n) flush_uploads();
}

}  // namespace

void bind_hires_for_drawing() {
    const int S = s_gl.scale;
    api.BindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
    glViewport(0, 0, kVramW * S, kVramH * S);
    glEnable(GL_SCISSOR_TEST);
    glScissor(s_gl.area_x1 * S, s_gl.area_y1 * S, S * std::max(s_gl.area_x2 - s_gl.area_x1 + 1, 0),
              S * std::max(s_gl.area_y2 - s_gl.area_y1 + 1, 0));
}

void set_blend(int semi) {
    if (semi < 0) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    switch (semi) {
        case 0:  // (source + destination) / 2
            api.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            api.BlendColor(0.5f, 0.5f, 0.5f, 0.5f);
            api.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
            break;
        case 1:  // destination + source
            api.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            api.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        case 2:  // destination - source
            api.BlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
            api.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        default:  // destination + source / 4
            api.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            api.BlendColor(0.25f, 0.25f, 0.25f, 0.25f);
            api.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
            break;
    }
}

// Stencil bit 0 mirrors the mask bit: with checking, pass only where it is clear (and set it when
// mask-set is on); without, always pass and write mask-set.
void standard_stencil(int mask_set) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (s_gl.mask_check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, mask_set ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, mask_set ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

// Pixels whose source carries bit 15: with checking, only where the mask is clear, raising it; without,
// always, writing 1.
void stp_stencil() {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (s_gl.mask_check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
    } else {
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void restore_state() {
    glDisable(GL_BLEND);
    api.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xFF);
    api.UseProgram(0);
    api.BindVertexArray(0);
    api.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void reset_draw_state() {
    flush_batches();
    s_gl.area_x1 = s_gl.area_y1 = 0;
    s_gl.area_x2 = kVramW - 1;
    s_gl.area_y2 = kVramH - 1;
    s_gl.semi_en = s_gl.semi_mode = 0;
    s_gl.mask_set = s_gl.mask_check = 0;
    s_gl.twin = TexWindow{};
    s_gl.mod_r = s_gl.mod_g = s_gl.mod_b = 128;
    s_gl.mod_raw = 0;
    s_gl.tex_filter = 0;
    clear_one_shots();
}

// ---- Pending drawing ----

namespace {

constexpr size_t kPendingDraws = 256;
constexpr size_t kPendingVertices = 4 * kBatchVertices;  // of either kind

void draw_flat();
void draw_textured();

// Clears colour, mask bit and stencil of a part of the hi-res target to a fill colour.
void draw_fill(const WriteBox& r, uint16_t color) {
    const int S = s_gl.scale;
    api.BindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
    glViewport(0, 0, kVramW * S, kVramH * S);
    glEnable(GL_SCISSOR_TEST);
    // The fill colour is stored like every other colour (5 bits in the top of each byte), so that blending
    // over a filled area adds and halves the same steps the PS1 does.
    glClearColor(c5_to_unit(color & 31), c5_to_unit((color >> 5) & 31), c5_to_unit((color >> 10) & 31), 0.0f);
    glStencilMask(0xFF);
    glClearStencil(0);
    glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    api.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Whether ended batches and fills may wait: not while wide targets are set up, whose duplicates follow
// state that changes without drawing what is pending first.
bool drawing_may_wait() { return s_gl.wide_w <= 0 && pipeline_ready(); }

void forget_pending() {
    s_gl.pending.clear();
    s_gl.pending_flat.clear();
    s_gl.pending_tex.clear();
}

WriteBox drawing_area() { return {s_gl.area_x1, s_gl.area_y1, s_gl.area_x2, s_gl.area_y2}; }
void set_drawing_area(const WriteBox& a) {
    s_gl.area_x1 = a.x0;
    s_gl.area_y1 = a.y0;
    s_gl.area_x2 = a.x1;
    s_gl.area_y2 = a.y1;
}

// Each batch is drawn under the drawing area it was submitted with.
void draw_pending() {
    const WriteBox area = drawing_area();
    for (const PendingDraw& p : s_gl.pending) {
        set_drawing_area(p.area);
        if (p.kind == PendingDraw::kTextured) {
            const auto from = s_gl.pending_tex.begin() + std::ptrdiff_t(p.first);
            s_gl.tb.assign(from, from + std::ptrdiff_t(p.count));
            s_gl.tb_semi = p.semi;
            s_gl.tb_mask = p.mask;
            s_gl.tb_filter = p.filter;
            s_gl.tb_gate = p.gate;
            s_gl.tb_twin = p.twin;
            draw_textured();
        } else if (p.kind == PendingDraw::kFlat) {
            const auto from = s_gl.pending_flat.begin() + std::ptrdiff_t(p.first);
            s_gl.fb.assign(from, from + std::ptrdiff_t(p.count));
            s_gl.fb_semi = p.semi;
            s_gl.fb_mask = p.mask;
            draw_flat();
        } else if (pipeline_ready()) {
            draw_fill(p.box, p.color);
        }
    }
    set_drawing_area(area);
    forget_pending();
}

// A new pending entry, after drawing everything pending when the list or the vertex list it adds to is
// full.
PendingDraw& add_pending(PendingDraw::Kind kind, size_t held_vertices, size_t vertices, const WriteBox& box) {
    if (s_gl.pending.size() == kPendingDraws || held_vertices + vertices > kPendingVertices) draw_pending();
    PendingDraw& p = s_gl.pending.emplace_back();
    p.kind = kind;
    p.count = vertices;
    p.box = box;
    p.area = drawing_area();
    return p;
}

// Moves an ended batch's vertices to the pending vertex list of its kind, behind a new pending entry; the
// caller sets the batch's state on the entry.
template <class Vertex>
PendingDraw& park_batch(PendingDraw::Kind kind, std::vector<Vertex>& batch, WriteBox& box,
                        std::vector<Vertex>& held) {
    PendingDraw& p = add_pending(kind, held.size(), batch.size(), box);
    p.first = held.size();
    held.insert(held.end(), batch.begin(), batch.end());
    batch.clear();
    box = WriteBox{};
    return p;
}

// Ends the flat batch: it waits in the pending list, or is drawn now when drawing may not wait.
void end_flat() {
    if (s_gl.fb.empty()) return;
    if (!drawing_may_wait()) {
        draw_flat();
        return;
    }
    PendingDraw& p = park_batch(PendingDraw::kFlat, s_gl.fb, s_gl.fb_box, s_gl.pending_flat);
    p.semi = s_gl.fb_semi;
    p.mask = s_gl.fb_mask;
}

void end_textured() {
    if (s_gl.tb.empty()) return;
    ++s_gl.batch_total;
    if (!drawing_may_wait()) {
        draw_textured();
        return;
    }
    PendingDraw& p = park_batch(PendingDraw::kTextured, s_gl.tb, s_gl.tb_box, s_gl.pending_tex);
    p.semi = s_gl.tb_semi;
    p.mask = s_gl.tb_mask;
    p.filter = s_gl.tb_filter;
    p.gate = s_gl.tb_gate;
    p.twin = s_gl.tb_twin;
}

// A fill waits like a batch (after the open batches), or is drawn now after everything pending.
void fill_or_wait(const WriteBox& r, uint16_t color) {
    end_flat();
    end_textured();
    if (drawing_may_wait()) {
        add_pending(PendingDraw::kFill, 0, 0, r).color = color;
        return;
    }
    flush_batches();
    draw_fill(r, color);
}

bool box_inside(const WriteBox& b, const vram_areas::Box& r) {
    return b.x0 >= r.x0 && b.y0 >= r.y0 && b.x1 <= r.x1 && b.y1 <= r.y1;
}

// Drops the pending batches and fills that a fill of these pieces overwrites whole. A fill writes colour,
// mask bit and stencil of every pixel it covers whatever the mask and blending state, so drawing inside
// one piece leaves no trace, its own blending and mask test included; and nothing read its pixels in
// between: whatever samples, copies, reads or shows the target draws what is pending first. The vertices
// of dropped batches stay in the vertex lists until the pending list next empties.
void drop_covered(const vram_areas::Box* pieces, int n) {
    end_flat();
    end_textured();
    auto covered = [&](const PendingDraw& p) {
        for (int k = 0; k < n; ++k)
            if (box_inside(p.box, pieces[k])) return true;
        return p.box.empty();
    };
    s_gl.pending.erase(std::remove_if(s_gl.pending.begin(), s_gl.pending.end(), covered), s_gl.pending.end());
    if (s_gl.pending.empty()) forget_pending();
}

}  // namespace

void flush_batches() {
    end_flat();
    end_textured();
    draw_pending();
}

void drop_pending_drawing() {
    s_gl.fb.clear();
    s_gl.tb.clear();
    s_gl.fb_box = s_gl.tb_box = WriteBox{};
    forget_pending();
}

// ---- Flat batch ----

namespace {

void draw_flat() {
    if (s_gl.fb.empty()) return;
    if (!pipeline_ready()) {
        s_gl.fb.clear();
        return;
    }
    bind_hires_for_drawing();
    set_blend(s_gl.fb_semi);
    standard_stencil(s_gl.fb_mask);
    api.UseProgram(s_gl.geo_prog);
    api.BindVertexArray(s_gl.geo_vao);
    api.BindBuffer(GL_ARRAY_BUFFER, s_gl.geo_vbo);
    api.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(s_gl.fb.size() * sizeof(FlatVertex)), s_gl.fb.data(),
                   GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(s_gl.fb.size()));
    count_draw();
    wide_duplicate_flat(s_gl.fb.data(), int(s_gl.fb.size()));
    restore_state();
    s_gl.fb.clear();
}

// The order of a triangle's corners by y as the software rasteriser sorts them: a stable sort, so corners
// of one row keep their order.
struct WalkOrder {
    int top, mid, bottom;
};

template <typename Corner>
WalkOrder walk_order(const Corner c[3]) {
    int o[3] = {0, 1, 2};
    if (c[o[1]].y < c[o[0]].y) std::swap(o[0], o[1]);
    if (c[o[2]].y < c[o[1]].y) std::swap(o[1], o[2]);
    if (c[o[1]].y < c[o[0]].y) std::swap(o[0], o[1]);
    return {o[0], o[1], o[2]};
}

// A walked triangle's vertices carry its corners in walk order and the corners' colours.
void add_walk(FlatVertex v[3], const uint16_t colors[3]) {
    const WalkOrder o = walk_order(v);
    const int order[3] = {o.top, o.mid, o.bottom};
    const FlatVertex &T = v[order[0]], &M = v[order[1]], &B = v[order[2]];
    const float corners[9] = {T.x, T.y, M.x, M.y, B.x, B.y, float(colors[order[0]] & 0x7FFF),
                              float(colors[order[1]] & 0x7FFF), float(colors[order[2]] & 0x7FFF)};
    for (int i = 0; i < 3; ++i) {
        FlatVertex& w = v[i];
        w.top_x = corners[0];
        w.top_y = corners[1];
        w.mid_x = corners[2];
        w.mid_y = corners[3];
        w.bottom_x = corners[4];
        w.bottom_y = corners[5];
        w.c_top = corners[6];
        w.c_mid = corners[7];
        w.c_bottom = corners[8];
        w.a += kFlatWalk;
    }
}

void append_flat_triangle(const float* xs, const float* ys, const uint16_t* colors, bool walk = false) {
    end_textured();
    flush_uploads_if_any();
    const WriteBox box = mark_primitive(xs, ys, 3);
    const int semi = semi_value();
    if (!s_gl.fb.empty() && (semi != s_gl.fb_semi || s_gl.mask_set != s_gl.fb_mask)) end_flat();
    if (int(s_gl.fb.size()) > kBatchFlushAbove) end_flat();
    s_gl.fb_box.add(box);
    s_gl.fb_semi = semi;
    s_gl.fb_mask = s_gl.mask_set;
    const float a = s_gl.mask_set ? 1.0f : 0.0f;
    FlatVertex v[3];
    for (int i = 0; i < 3; ++i) {
        const uint16_t c = colors[i];
        v[i] = {xs[i], ys[i], c5_to_unit(c & 31), c5_to_unit((c >> 5) & 31), c5_to_unit((c >> 10) & 31), a};
    }
    if (walk) add_walk(v, colors);
    s_gl.fb.insert(s_gl.fb.end(), v, v + 3);
}

// Shaded triangles at the GPU's integer positions are walked as the software rasteriser walks them; precise
// positions have no such walk to follow.
void flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, const uint16_t colors[3]) {
    float xs[3] = {float(x0), float(x1), float(x2)}, ys[3] = {float(y0), float(y1), float(y2)};
    if (s_gl.pc_valid) {
        std::copy(s_gl.pc_x, s_gl.pc_x + 3, xs);
        std::copy(s_gl.pc_y, s_gl.pc_y + 3, ys);
    }
    const bool shaded = ((colors[0] ^ colors[1]) & 0x7FFF) != 0 || ((colors[1] ^ colors[2]) & 0x7FFF) != 0;
    append_flat_triangle(xs, ys, colors, shaded && !s_gl.pc_valid);
}

}  // namespace

// ---- Textured batch ----

namespace {

void draw_textured_pass(int semipass, int semimode) {
    const TexProgram& p = batch_tex_program();
    api.Uniform1i(p.semipass, semipass);
    api.Uniform1i(p.semimode, semimode);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(s_gl.tb.size()));
    count_draw();
}

}  // namespace

void draw_textured_passes() {
    const int mode = s_gl.tb_semi;
    const int m = s_gl.tb_mask;
    if (mode == kModeOpaque) {
        glDisable(GL_BLEND);
        standard_stencil(m);
        draw_textured_pass(0, 0);
        if (s_gl.mask_check) {
            // Texels with bit 15 raise the mask bit, as the PS1 writes the texel's bit 15.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            draw_textured_pass(2, 0);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    } else if (mode == kModeDualSource) {
        glEnable(GL_BLEND);
        api.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        api.BlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (m) {
            glEnable(GL_STENCIL_TEST);
            glStencilMask(1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        } else {
            glDisable(GL_STENCIL_TEST);
        }
        draw_textured_pass(0, kModeDualSource);
    } else {
        glDisable(GL_BLEND);
        standard_stencil(m);
        draw_textured_pass(1, mode);
        set_blend(mode);
        stp_stencil();
        draw_textured_pass(2, mode);
    }
    // Texels with bit 15 went in without raising stencil bit 0.
    if (!m && ((mode == kModeOpaque && !s_gl.mask_check) || mode == kModeDualSource)) s_gl.stencil_valid = 0;
}

namespace {

void draw_textured() {
    if (s_gl.tb.empty()) return;
    if (!pipeline_ready()) {
        s_gl.tb.clear();
        return;
    }
    bind_hires_for_drawing();
    const TexProgram& p = batch_tex_program();
    api.UseProgram(p.prog);
    api.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_gl.raw_tex);
    const TexWindow& w = s_gl.tb_twin;
    api.Uniform4i(p.twin, w.mask_x, w.mask_y, w.off_x, w.off_y);
    api.Uniform1i(p.maskset, s_gl.tb_mask);
    api.BindVertexArray(s_gl.tex_vao);
    api.BindBuffer(GL_ARRAY_BUFFER, s_gl.tex_vbo);
    api.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(s_gl.tb.size() * sizeof(TexVertex)), s_gl.tb.data(),
                   GL_STREAM_DRAW);
    draw_textured_passes();
    wide_duplicate_textured();
    glBindTexture(GL_TEXTURE_2D, 0);
    restore_state();
    s_gl.tb.clear();
}

struct TexIn {
    float x, y;
    int u, v;
    float r, g, b;  // 0..1
    float q;
};

// Sampling limits of a triangle from its texture coordinates: one end is pulled in when a coordinate
// grows along exactly one screen axis towards an excluded edge, so nearest sampling never reaches the
// texel beyond the primitive; a coordinate falling along that axis moves up by one instead.
void triangle_limits(TexIn v[3], int lim[4]) {
    int64_t x0 = int64_t(v[0].x), y0 = int64_t(v[0].y), x1 = int64_t(v[1].x), y1 = int64_t(v[1].y),
            x2 = int64_t(v[2].x), y2 = int64_t(v[2].y);
    const int64_t d = (y2 - y0) * (x1 - x0) - (x2 - x0) * (y1 - y0);
    auto axis = [&](int TexIn::*c, int& lo, int& hi) {
        lo = std::min({v[0].*c, v[1].*c, v[2].*c});
        hi = std::max({v[0].*c, v[1].*c, v[2].*c});
        if (d != 0) {
            const int64_t a0 = v[0].*c, a1 = v[1].*c, a2 = v[2].*c;
            const int64_t gx = a0 * (y1 - y2) + a1 * (y2 - y0) + a2 * (y0 - y1);
            const int64_t gy = a0 * (x2 - x1) + a1 * (x0 - x2) + a2 * (x1 - x0);
            if (gx == 0 || gy == 0) {
                int64_t g = gx != 0 ? gx : gy;
                if (d < 0) g = -g;
                if (g > 0 && lo < hi) --hi;
                if (g < 0) {
                    if (lo < hi) ++lo;
                    for (int i = 0; i < 3; ++i) ++(v[i].*c);
                }
            }
        }
    };
    int ulo, uhi, vlo, vhi;
    axis(&TexIn::u, ulo, uhi);
    axis(&TexIn::v, vlo, vhi);
    auto store = [](int lo, int hi, int& a, int& b) {
        if ((lo >> 8) == (hi >> 8)) {
            a = lo & 255;
            b = hi & 255;
        } else {
            a = 0;
            b = 255;
        }
    };
    store(ulo, uhi, lim[0], lim[2]);
    store(vlo, vhi, lim[1], lim[3]);
}

bool ranges_overlap(int a0, int a1, int b0, int b1) { return a0 <= b1 && b0 <= a1; }

// Whether the pending pack rectangle covers VRAM the primitive samples: its page or, for CLUT depths,
// its CLUT row. Page and CLUT spans may wrap past column 1023.
bool pack_overlaps_sources(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    if (!s_gl.pack_valid) return false;
    const Rect& p = s_gl.pack;
    auto span_hits = [&](int x, int w, int y0, int y1) {
        if (!ranges_overlap(y0, y1, p.y0, p.y1)) return false;
        const int x1 = x + w - 1;
        if (ranges_overlap(x, std::min(x1, kVramW - 1), p.x0, p.x1)) return true;
        return x1 >= kVramW && ranges_overlap(0, x1 - kVramW, p.x0, p.x1);
    };
    const int page_words = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    if (span_hits(page_x, page_words, page_y, page_y + 255)) return true;
    if (depth < 2) return span_hits(clut_x & (kVramW - 1), depth == 0 ? 16 : 256, clut_y & (kVramH - 1), clut_y & (kVramH - 1));
    return false;
}

// A walked triangle's corners in walk order, each with its coordinates as given, 5-bit colour and
// perspective weight.
void add_tex_walk(TexVertex t[3], const TexIn given[3]) {
    const WalkOrder o = walk_order(given);
    const TexIn &T = given[o.top], &M = given[o.mid], &B = given[o.bottom];
    auto c5 = [](float unit) { return float(int(std::lround(unit * 255.0f)) >> 3); };
    for (int i = 0; i < 3; ++i) {
        TexVertex& w = t[i];
        w.a = kTexWalk;
        w.top_x = T.x;
        w.top_y = T.y;
        w.mid_x = M.x;
        w.mid_y = M.y;
        w.bottom_x = B.x;
        w.bottom_y = B.y;
        w.top_u = float(T.u);
        w.top_v = float(T.v);
        w.top_r = c5(T.r);
        w.top_g = c5(T.g);
        w.top_b = c5(T.b);
        w.top_q = T.q;
        w.mid_u = float(M.u);
        w.mid_v = float(M.v);
        w.mid_r = c5(M.r);
        w.mid_g = c5(M.g);
        w.mid_b = c5(M.b);
        w.mid_q = M.q;
        w.bottom_u = float(B.u);
        w.bottom_v = float(B.v);
        w.bottom_r = c5(B.r);
        w.bottom_g = c5(B.g);
        w.bottom_b = c5(B.b);
        w.bottom_q = B.q;
    }
}

// Triangles at the GPU's integer positions are walked as the software rasteriser walks them, with the
// coordinates as given (the limits' shift is for the GPU's own sampling); rectangles and precise
// positions are sampled by GL.
void append_textured_triangle(TexIn v[3], uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw,
                              const int* limits) {
    int lim[4];
    TexIn given[3];
    std::copy(v, v + 3, given);
    const bool walk = !limits && !s_gl.pc_valid;
    if (limits) std::copy(limits, limits + 4, lim);
    else triangle_limits(v, lim);
    const int page_x = (page & 15) * 64, page_y = ((page >> 4) & 1) * 256;
    int depth = (page >> 7) & 3;
    if (depth == 3) depth = 2;
    flush_uploads_if_any();
    if (pack_overlaps_sources(page_x, page_y, depth, clut_x, clut_y)) {
        flush_batches();
        pack_pending();
    }
    const float xs[3] = {v[0].x, v[1].x, v[2].x}, ys[3] = {v[0].y, v[1].y, v[2].y};
    const WriteBox box = mark_primitive(xs, ys, 3);
    ++s_gl.scene_prims_tex;
    end_flat();
    const TexWindow twin = s_gl.twin;
    const int gate = backdrop_gate(xs, 3, true);
    const int semi = semi_value();

    int mode = kModeOpaque;
    int reason = -1;
    const bool queued = !s_gl.tb.empty();
    if (semi >= 0) {
        mode = (!s_gl.mask_check && semi != 2) ? kModeDualSource : semi;
        if (queued) reason = kReasonSemi;
    } else if (!queued) {
    } else if (s_gl.tb_semi != kModeOpaque) {
        reason = kReasonSemiEnd;
    } else if (s_gl.mask_set != s_gl.tb_mask) {
        reason = kReasonMaskSet;
    } else if (s_gl.tex_filter != s_gl.tb_filter) {
        reason = kReasonFilter;
    } else if (gate != s_gl.tb_gate) {
        reason = kReasonGate;
    } else if (!(twin == s_gl.tb_twin)) {
        reason = kReasonWindow;
    } else if (int(s_gl.tb.size()) > kBatchFlushAbove) {
        reason = kReasonFull;
    }
    if (reason >= 0) {
        end_textured();
        ++s_gl.batch_reason[reason];
    }
    if (s_gl.tb.empty()) {
        s_gl.tb_semi = mode;
        s_gl.tb_mask = s_gl.mask_set;
        s_gl.tb_filter = s_gl.tex_filter;
        s_gl.tb_gate = gate;
        s_gl.tb_twin = twin;
    }
    TexVertex tv[3]{};
    for (int i = 0; i < 3; ++i) {
        TexVertex& t = tv[i];
        t.x = v[i].x;
        t.y = v[i].y;
        t.u = float(v[i].u);
        t.v = float(v[i].v);
        t.r = v[i].r;
        t.g = v[i].g;
        t.b = v[i].b;
        t.a = 1.0f;
        t.page_x = float(page_x);
        t.page_y = float(page_y);
        t.clut_x = float(clut_x);
        t.clut_y = float(clut_y);
        t.depth = float(depth);
        t.raw = raw ? 1.0f : 0.0f;
        for (int k = 0; k < 4; ++k) t.lim[k] = float(lim[k]);
        t.semi = float(semi + 1);
        t.q = v[i].q;
    }
    if (walk) add_tex_walk(tv, given);
    s_gl.tb.insert(s_gl.tb.end(), tv, tv + 3);
    s_gl.tb_box.add(box);
    if (semi >= 0) end_textured();
}

// Fills the positions (precise when valid) and perspective weights of a triangle's vertices.
void apply_one_shots(TexIn v[3]) {
    for (int i = 0; i < 3; ++i) {
        if (s_gl.pc_valid) {
            v[i].x = s_gl.pc_x[i];
            v[i].y = s_gl.pc_y[i];
        }
        v[i].q = s_gl.pq_valid ? s_gl.pq[i] : 0.0f;
    }
}

// A textured rectangle as two triangles over [x, x + w] x [y, y + h] with texture corners a..b per axis.
void textured_rect(int x, int y, int w, int h, int ua, int va, int ub, int vb, uint16_t clut_x, uint16_t clut_y,
                   uint16_t page) {
    int lim[4];
    auto axis = [](int& a, int& b, int& lo_out, int& hi_out) {
        int lo = std::min(a, b), hi = std::max(a, b);
        if (b - a >= 1 && lo < hi) --hi;
        if (b < a && lo < hi) ++lo;
        if ((lo >> 8) == (hi >> 8)) {
            lo_out = lo & 255;
            hi_out = hi & 255;
        } else {
            lo_out = 0;
            hi_out = 255;
        }
        if (b < a) {
            ++a;
            ++b;
        }
    };
    axis(ua, ub, lim[0], lim[2]);
    axis(va, vb, lim[1], lim[3]);
    const float r = float(s_gl.mod_r) / 255.0f, g = float(s_gl.mod_g) / 255.0f, b = float(s_gl.mod_b) / 255.0f;
    const float l = float(x), t = float(y), rr = float(x + w), bb = float(y + h);
    TexIn first[3] = {{l, t, ua, va, r, g, b, 0}, {rr, t, ub, va, r, g, b, 0}, {l, bb, ua, vb, r, g, b, 0}};
    TexIn second[3] = {{rr, t, ub, va, r, g, b, 0}, {l, bb, ua, vb, r, g, b, 0}, {rr, bb, ub, vb, r, g, b, 0}};
    append_textured_triangle(first, clut_x, clut_y, page, s_gl.mod_raw, lim);
    append_textured_triangle(second, clut_x, clut_y, page, s_gl.mod_raw, lim);
}

// Lines are drawn at once, after everything pending.
void line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    flush_uploads_if_any();
    flush_batches();
    const float xs[2] = {float(x0), float(x1)}, ys[2] = {float(y0), float(y1)};
    mark_primitive(xs, ys, 2);
    const float a = s_gl.mask_set ? 1.0f : 0.0f;
    const FlatVertex v[2] = {
        {xs[0], ys[0], c5_to_unit(c0 & 31), c5_to_unit((c0 >> 5) & 31), c5_to_unit((c0 >> 10) & 31), a},
        {xs[1], ys[1], c5_to_unit(c1 & 31), c5_to_unit((c1 >> 5) & 31), c5_to_unit((c1 >> 10) & 31), a}};
    bind_hires_for_drawing();
    set_blend(semi_value());
    standard_stencil(s_gl.mask_set);
    glLineWidth(float(s_gl.scale));
    api.UseProgram(s_gl.geo_prog);
    api.BindVertexArray(s_gl.geo_vao);
    api.BindBuffer(GL_ARRAY_BUFFER, s_gl.geo_vbo);
    api.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_LINES, 0, 2);
    count_draw();
    wide_duplicate_line(v, backdrop_gate(xs, 2, false));
    restore_state();
}

// Stencil bit 0 of a target rebuilt from its alpha (the mask bit), through the scratch copy.
void rebuild_stencil(GLuint fbo, GLuint tex, int w, int h) {
    const int cw = std::min(w, kVramW * s_gl.scale);
    api.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    for (int x = 0; x < w; x += cw) {
        const int n = std::min(cw, w - x);
        api.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        api.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_gl.scratch_fbo);
        api.BlitFramebuffer(x, 0, x + n, h, x, 0, x + n, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        api.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        glViewport(0, 0, w, h);
        glEnable(GL_SCISSOR_TEST);
        glScissor(x, 0, n, h);
        glEnable(GL_STENCIL_TEST);
        glStencilMask(1);
        glStencilFunc(GL_ALWAYS, 1, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        api.UseProgram(s_gl.stencil_prog);
        api.ActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s_gl.scratch_tex);
        api.BindVertexArray(s_gl.empty_vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindTexture(GL_TEXTURE_2D, 0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    (void)tex;
    restore_state();
}

}  // namespace

void rebuild_all_stencils() {
    const int S = s_gl.scale;
    rebuild_stencil(s_gl.hr_fbo, s_gl.hr_tex, kVramW * S, kVramH * S);
    for (const WideSlot& w : s_gl.wide)
        if (w.fbo) rebuild_stencil(w.fbo, w.tex, s_gl.wide_w * S, kVramH * S);
    s_gl.stencil_valid = 1;
}

}  // namespace gl

using namespace gl;

int gl_renderer_stencil_valid() { return s_gl.stencil_valid; }
uint64_t gl_renderer_draw_call_count() { return s_gl.draw_calls; }

// ---- State setters: stored, and forwarded to the software renderer ----

void glb_set_semi_transparency(int enabled, int mode) {
    s_gl.semi_en = enabled ? 1 : 0;
    s_gl.semi_mode = mode & 3;
    sw_set_semi_transparency(enabled, mode);
}

void glb_set_mask_bits(int set, int check) {
    const int was_checking = s_gl.mask_check;
    // Pending primitives are drawn under the check state they were submitted with.
    if ((check != 0) != (was_checking != 0)) flush_batches();
    if (check && !was_checking && pipeline_ready()) {
        flush_uploads();
        if (!s_gl.stencil_valid) rebuild_all_stencils();
    }
    s_gl.mask_set = set ? 1 : 0;
    s_gl.mask_check = check ? 1 : 0;
    sw_set_mask_bits(set, check);
}

void glb_set_texture_window(uint32_t word) {
    s_gl.twin = {int(word & 31), int((word >> 5) & 31), int((word >> 10) & 31), int((word >> 15) & 31)};
    sw_set_texture_window(word);
}

void glb_set_color_modulation(int r, int g, int b, int raw) {
    s_gl.mod_r = r & 255;
    s_gl.mod_g = g & 255;
    s_gl.mod_b = b & 255;
    s_gl.mod_raw = raw ? 1 : 0;
    sw_set_color_modulation(r, g, b, raw);
}

void glb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    s_gl.pc_valid = valid ? 1 : 0;
    if (valid) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; ++i) {
            s_gl.pc_x[i] = float(xs[i]) / 65536.0f;
            s_gl.pc_y[i] = float(ys[i]) / 65536.0f;
        }
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}

void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    s_gl.pq_valid = (valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f) ? 1 : 0;
    s_gl.pq[0] = q0;
    s_gl.pq[1] = q1;
    s_gl.pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}

// The open batches end under the area they were submitted with; pending ones keep theirs.
void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    end_flat();
    end_textured();
    s_gl.area_x1 = std::clamp(x1, 0, kVramW - 1);
    s_gl.area_y1 = std::clamp(y1, 0, kVramH - 1);
    s_gl.area_x2 = std::clamp(x2, 0, kVramW - 1);
    s_gl.area_y2 = std::clamp(y2, 0, kVramH - 1);
    sw_set_draw_area(x1, y1, x2, y2);
}

void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

// Positions reach this renderer with the offset added: nothing drawn depends on it.
void glb_set_draw_offset(int x, int y) { sw_set_draw_offset(x, y); }

// ---- Fill and copy ----

void glb_fill_rect(int x, int y, int w, int h, uint16_t color) {
    if (sw_draws_first()) sw_fill_rect(x, y, w, h, color);
    if (!gpu_draws() || w <= 0 || h <= 0) return;
    const vram_areas::Area a = vram_areas::wrapped(x, y, w, h);
    vram_areas::Box pieces[4];
    const int n = vram_areas::area_pieces(a, pieces);
    drop_covered(pieces, n);
    flush_uploads_if_any();
    for (int i = 0; i < n; ++i) {
        const vram_areas::Box& r = pieces[i];
        fill_or_wait({r.x0, r.y0, r.x1, r.y1}, color);
        add_pack_rect(r.x0, r.y0, r.x1, r.y1);
    }
    mark_gpu_dirty();
    coh_record(2, a.x, a.y, a.x + a.w - 1, a.y + a.h - 1);
    for (int i = 0; i < n; ++i) mark_tiles(pieces[i].x0, pieces[i].y0, pieces[i].x1, pieces[i].y1);
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (sw_draws_first()) sw_copy_rect(sx, sy, dx, dy, w, h);
    if (!gpu_draws() || w <= 0 || h <= 0) return;
    flush_batches();
    flush_uploads_if_any();
    vram_areas::Copy segs[9];
    const int n = vram_areas::copy_pieces(vram_areas::wrapped_copy(sx, sy, dx, dy, w, h), segs);
    const int S = s_gl.scale;
    // Every source part is taken before any destination part is written, so overlapping copies read
    // the VRAM as it was.
    api.BindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
    api.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_gl.scratch_fbo);
    for (int i = 0; i < n; ++i) {
        const vram_areas::Copy& g = segs[i];
        api.BlitFramebuffer(g.sx * S, g.sy * S, (g.sx + g.w) * S, (g.sy + g.h) * S, g.sx * S, g.sy * S,
                            (g.sx + g.w) * S, (g.sy + g.h) * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    api.BindFramebuffer(GL_FRAMEBUFFER, s_gl.hr_fbo);
    glViewport(0, 0, kVramW * S, kVramH * S);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    api.UseProgram(s_gl.blit_prog);
    api.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_gl.scratch_tex);
    api.Uniform1i(s_gl.u.b_maskset, s_gl.mask_set);
    api.Uniform1i(s_gl.u.b_src_div, 1);
    api.BindVertexArray(s_gl.blit_vao);
    for (int i = 0; i < n; ++i) {
        const vram_areas::Copy& g = segs[i];
        glScissor(g.dx * S, g.dy * S, g.w * S, g.h * S);
        api.Uniform2i(s_gl.u.b_src_off, S * (g.sx - g.dx), S * (g.sy - g.dy));
        const float l = float(g.dx), t = float(g.dy), r = float(g.dx + g.w), b = float(g.dy + g.h);
        const float quad[12] = {l, t, r, t, l, b, r, t, l, b, r, b};
        api.BindBuffer(GL_ARRAY_BUFFER, s_gl.blit_vbo);
        api.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
        api.Uniform1i(s_gl.u.b_stp_pass, 1);
        standard_stencil(s_gl.mask_set);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        api.Uniform1i(s_gl.u.b_stp_pass, 2);
        stp_stencil();
        glDrawArrays(GL_TRIANGLES, 0, 6);
        count_draw();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    restore_state();
    mark_gpu_dirty();
    for (int i = 0; i < n; ++i) {
        const vram_areas::Copy& g = segs[i];
        add_pack_rect(g.dx, g.dy, g.dx + g.w - 1, g.dy + g.h - 1);
        coh_record(3, g.sx, g.sy, g.sx + g.w - 1, g.sy + g.h - 1);
        coh_record(4, g.dx, g.dy, g.dx + g.w - 1, g.dy + g.h - 1);
    }
}

// ---- Primitives ----

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
    if (sw_draws_first()) sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, color);
    if (gpu_draws()) {
        const uint16_t c[3] = {color, color, color};
        flat_triangle(x0, y0, x1, y1, x2, y2, c);
    }
    clear_one_shots();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
    if (sw_draws_first()) sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    if (gpu_draws()) {
        const uint16_t c[3] = {c0, c1, c2};
        flat_triangle(x0, y0, x1, y1, x2, y2, c);
    }
    clear_one_shots();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    if (sw_draws_first()) sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, page);
    if (gpu_draws()) {
        const float r = float(s_gl.mod_r) / 255.0f, g = float(s_gl.mod_g) / 255.0f, b = float(s_gl.mod_b) / 255.0f;
        TexIn v[3] = {{float(x0), float(y0), u0, v0, r, g, b, 0},
                      {float(x1), float(y1), u1, v1, r, g, b, 0},
                      {float(x2), float(y2), u2, v2, r, g, b, 0}};
        apply_one_shots(v);
        append_textured_triangle(v, clut_x, clut_y, page, s_gl.mod_raw, nullptr);
    }
    clear_one_shots();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t rgb0, int x1, int y1, int u1,
                                       int v1, uint32_t rgb1, int x2, int y2, int u2, int v2, uint32_t rgb2,
                                       uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw) {
    if (sw_draws_first())
        sw_draw_shaded_textured_triangle(x0, y0, u0, v0, rgb0, x1, y1, u1, v1, rgb1, x2, y2, u2, v2, rgb2, clut_x,
                                         clut_y, page, raw);
    if (gpu_draws()) {
        auto ch = [](uint32_t c, int shift) { return float((c >> shift) & 255) / 255.0f; };
        TexIn v[3] = {{float(x0), float(y0), u0, v0, ch(rgb0, 0), ch(rgb0, 8), ch(rgb0, 16), 0},
                      {float(x1), float(y1), u1, v1, ch(rgb1, 0), ch(rgb1, 8), ch(rgb1, 16), 0},
                      {float(x2), float(y2), u2, v2, ch(rgb2, 0), ch(rgb2, 8), ch(rgb2, 16), 0}};
        apply_one_shots(v);
        append_textured_triangle(v, clut_x, clut_y, page, raw, nullptr);
    }
    clear_one_shots();
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t color) {
    if (sw_draws_first()) sw_draw_flat_rect(x, y, w, h, color);
    if (!gpu_draws() || w <= 0 || h <= 0) return;
    const uint16_t c[3] = {color, color, color};
    const float l = float(x), t = float(y), r = float(x + w), b = float(y + h);
    const float xs1[3] = {l, r, l}, ys1[3] = {t, t, b}, xs2[3] = {r, l, r}, ys2[3] = {t, b, b};
    if (!wide_full_width_rect(x, w)) {
        append_flat_triangle(xs1, ys1, c);
        append_flat_triangle(xs2, ys2, c);
        return;
    }
    // A rectangle over the framebuffer's whole 4:3 width fills the wide target's whole width once, after
    // everything submitted before it, instead of being duplicated.
    flush_batches();
    s_gl.wide_suppress = 1;
    append_flat_triangle(xs1, ys1, c);
    append_flat_triangle(xs2, ys2, c);
    flush_batches();
    s_gl.wide_suppress = 0;
    wide_full_width_quad(y, h, color);
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                            uint16_t page) {
    if (sw_draws_first()) sw_draw_textured_rect(x, y, w, h, u0, v0, clut_x, clut_y, page);
    if (!gpu_draws() || w <= 0 || h <= 0) return;
    textured_rect(x, y, w, h, u0, v0, u0 + w, v0 + h, clut_x, clut_y, page);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t page) {
    if (sw_draws_first()) sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
    if (!gpu_draws() || w <= 0 || h <= 0) return;
    textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t color) {
    if (sw_draws_first()) sw_draw_line(x0, y0, x1, y1, color);
    if (gpu_draws()) line(x0, y0, color, x1, y1, color);
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (sw_draws_first()) sw_draw_shaded_line(x0, y0, c0, x1, y1, c1);
    if (gpu_draws()) line(x0, y0, c0, x1, y1, c1);
}
