// OpenGL wide targets: one colour and depth-stencil target per framebuffer base, as wide as the native-wide
// picture; every batch and line drawn into the hi-res target is drawn again into the current one, shifted
// so that the framebuffer's 4:3 area lands in its centre, with 2D backdrops optionally stretched.
#include "render/gl_wide.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "gpu/widescreen.h"

// These six hold the values of the last publish_gate_snapshot call, while the running counts stay
// in s_gl, so a reader never sees a half-counted frame.
int g_bdg_applied = 0;
int g_bdg_prims = 0;
int g_bdg_cur = 0;
int g_bdg_base = 0;
int g_bdg_w = 0;
int g_bdg_off = 0;

namespace gl {

namespace {

constexpr int kAblateNoDuplicates = 1;
constexpr int kAblateSkipDraws = 2;
constexpr int kAblateIntoHires = 3;

// Width of the 4:3 area in native pixels: a wide width of 426 with an offset of 53 gives 426 - 106
// = 320. It drops to zero or below when the margins take up the whole width, so callers test it
// before use.
int inner_width() { return s_gl.wide_w - 2 * s_gl.wide_off; }

// Also cleans up a slot that was only partly built, hence the separate test of each name. The
// reset leaves fbo at 0, which is what marks a slot as free.
void free_slot(WideSlot& w) {
    if (w.fbo) api.DeleteFramebuffers(1, &w.fbo);
    if (w.tex) glDeleteTextures(1, &w.tex);
    if (w.rb) api.DeleteRenderbuffers(1, &w.rb);
    w = WideSlot{};
}

void free_all_slots() {
    if (s_gl.ctx)
        for (WideSlot& w : s_gl.wide) free_slot(w);
    // wide_cur is a bare framebuffer name, not a pointer to a slot, so it has to be dropped
    // together with the slots or later duplicates would bind a deleted framebuffer.
    s_gl.wide_cur = 0;
}

WideSlot* slot_of(int base) {
    for (WideSlot& w : s_gl.wide)
        if (w.fbo && w.base == base) return &w;
    return nullptr;
}

// Returns null when no width is configured, when the target cannot be built or when every slot is
// taken; callers then go without a wide picture for this base.
WideSlot* find_or_create(int base) {
    if (WideSlot* w = slot_of(base)) return w;
    if (s_gl.wide_w <= 0) return nullptr;
    for (WideSlot& w : s_gl.wide) {
        if (w.fbo) continue;
        const int S = s_gl.scale;
        w.tex = make_color_texture(S * s_gl.wide_w, S * kVramH);
        w.rb = make_depth_stencil(S * s_gl.wide_w, S * kVramH);
        w.fbo = make_framebuffer(w.tex, w.rb);
        // The texture and the renderbuffer may exist already at this point, so the slot is
        // released as a whole and stays available for a later try.
        if (!w.fbo) {
            free_slot(w);
            return nullptr;
        }
        api.BindFramebuffer(GL_FRAMEBUFFER, w.fbo);
        // glClear obeys the scissor, so a rectangle left over from drawing would leave part of the
        // new target undefined.
        glDisable(GL_SCISSOR_TEST);
        clear_bound_target();
        api.BindFramebuffer(GL_FRAMEBUFFER, 0);
        w.base = base;
        return &w;
    }
    return nullptr;  // all four taken: no slot is evicted
}

// Whether geometry lies wholly inside the framebuffer's 4:3 area, which the centre blit brings over.
bool inside_framebuffer(float x_min, float x_max) {
    // Rounding outwards keeps the test strict: with base 0 and an inner width of 320, a right edge
    // of 319 is inside, but 319.5 rounds up to 320 and is drawn again. It must depend on
    // wide_fast, because wide_centre_blit fills in the skipped geometry only under that same
    // switch.
    const int inner = inner_width();
    return s_gl.wide_fast && inner > 0 && std::floor(x_min) >= s_gl.wide_cur_base &&
           std::ceil(x_max) < s_gl.wide_cur_base + inner;
}

// The stretch of a duplicate: 1 unless it is a backdrop; a textured-edge polygon stretches only beyond
// half the wide width around the centre.
void stretch_uniforms(int gate, float* scale, float* centre) {
    const int inner = inner_width();
    *scale = 1.0f;
    *centre = 0.0f;
    if (!gate || !g_ws_bd_stretch_on || s_gl.wide_w <= 0 || inner <= 0) return;
    // A set percentage wins, so 133 gives 1.33; otherwise the factor is the one that spreads the
    // 4:3 area over the whole width, 426 / 320 = 1.33125.
    float k = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(s_gl.wide_w) / float(inner);
    if (gate == 2) {
        if (g_ws_tex_edge_pct > 0) k = float(g_ws_tex_edge_pct) / 100.0f;
        // The sign carries the textured-edge case through the same uniform, and the magnitude
        // remains the factor.
        k = -k;
    }
    *scale = k;
    *centre = float(s_gl.wide_cur_base) + float(inner) / 2.0f;
    // A textured-edge duplicate counts even at 100 percent, since its factor is then -1.
    if (k != 1.0f) ++s_gl.bdg_applied;
}

struct ProgramX {
    GLint xoff, xhalf, xscale, xcenter;
};

// Uniform locations belong to one program, so textured must match the program that is bound when
// the values are set.
ProgramX program_x(bool textured) {
    const ProgramUniforms& u = s_gl.u;
    const TexProgram& t = batch_tex_program();
    return textured ? ProgramX{t.xoff, t.xhalf, t.xscale, t.xcenter}
                    : ProgramX{u.g_xoff, u.g_xhalf, u.g_xscale, u.g_xcenter};
}

// Draws the bound geometry again into the current wide target, with the bound program, blending and
// stencil.
template <class Draw>
void draw_duplicate(bool textured, int gate, Draw draw) {
    const int S = s_gl.scale;
    const ProgramX px = program_x(textured);
    if (s_gl.ws_ablate != kAblateIntoHires) {
        api.BindFramebuffer(GL_FRAMEBUFFER, s_gl.wide_cur);
        glViewport(0, 0, S * s_gl.wide_w, S * kVramH);
        // Vertically the drawing area still applies; horizontally the scissor is open, because the
        // margins lie outside the 4:3 area. An inverted area gives height 0 rather than a negative
        // one, which glScissor rejects.
        const int y0 = std::max(s_gl.area_y1, 0), y1 = std::min(s_gl.area_y2, kVramH - 1);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, y0 * S, S * s_gl.wide_w, S * std::max(y1 - y0 + 1, 0));
        // With base 320 and offset 53 the shift is -267, so x = 320 lands on column 53, the first
        // one after the left margin.
        api.Uniform1f(px.xoff, float(s_gl.wide_off - s_gl.wide_cur_base));
        api.Uniform1f(px.xhalf, float(s_gl.wide_w) / 2.0f);
    }
    float k, c;
    stretch_uniforms(gate, &k, &c);
    api.Uniform1f(px.xscale, k);
    api.Uniform1f(px.xcenter, c);
    if (s_gl.ws_ablate != kAblateSkipDraws) draw();
    // The hi-res pass draws with these same programs and relies on neutral values: no stretch, no
    // shift, and 512 as half the VRAM width.
    api.Uniform1f(px.xscale, 1.0f);
    api.Uniform1f(px.xcenter, 0.0f);
    api.Uniform1f(px.xoff, 0.0f);
    api.Uniform1f(px.xhalf, 512.0f);
    if (s_gl.ws_ablate != kAblateIntoHires) bind_hires_for_drawing();
}

bool duplicates_on() { return s_gl.wide_cur && s_gl.ws_ablate != kAblateNoDuplicates; }

}  // namespace

int backdrop_gate(const float* xs, int n, bool textured) {
    // Yields 0 for no stretch, otherwise the gate that stretch_uniforms turns into a factor. An
    // untextured primitive passes at once when flat backdrops are enabled; the rest are judged by
    // phase or by position, depending on g_ws_bd_phase_mode.
    if (s_gl.wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    int gate = 0;
    if (!textured && gpu_ws_nw_flat_backdrop_enabled()) {
        gate = 1;
    } else if (g_ws_bd_phase_mode) {
        gate = psx_ws_prim_in_backdrop();
    } else {
        const int inner = inner_width();
        if (inner <= 0 || psx_ws_prim_is_tagged()) return 0;
        // Every vertex has to lie within the 4:3 area widened by the threshold. With base 0, inner
        // width 320 and threshold 24 the range is -24 to 344, so a single vertex at 345 clears the
        // gate.
        const float lo = float(s_gl.wide_cur_base - g_ws_bd_phase_thresh);
        const float hi = float(s_gl.wide_cur_base + inner + g_ws_bd_phase_thresh);
        gate = 1;
        for (int i = 0; i < n; ++i)
            if (xs[i] < lo || xs[i] > hi) gate = 0;
    }
    if (gate) ++s_gl.bdg_prims;
    return gate;
}

void wide_duplicate_flat(const FlatVertex* v, int n) {
    // The vertices must already be in the bound buffer, as v is read here only for its horizontal
    // extent. wide_suppress holds back flat duplicates alone; the textured and line paths do not
    // look at it.
    if (!duplicates_on() || s_gl.wide_suppress || n <= 0) return;
    if (!g_ws_bd_stretch_on) {
        float lo = v[0].x, hi = v[0].x;
        for (int i = 1; i < n; ++i) {
            lo = std::min(lo, v[i].x);
            hi = std::max(hi, v[i].x);
        }
        if (inside_framebuffer(lo, hi)) return;
    }
    ++s_gl.wide_duplicates;
    draw_duplicate(false, 0, [n] {
        glDrawArrays(GL_TRIANGLES, 0, n);
        ++s_gl.draw_calls;
    });
}

void wide_duplicate_textured() {
    if (!duplicates_on() || s_gl.tb.empty()) return;
    // Only an ungated batch may be skipped: a backdrop inside the 4:3 area can still reach the
    // margins once stretched. The batch has one gate for all its vertices, so one triangle
    // reaching outside causes the whole batch to be drawn again.
    if (s_gl.tb_gate == 0) {
        float lo = s_gl.tb[0].x, hi = s_gl.tb[0].x;
        for (const TexVertex& t : s_gl.tb) {
            lo = std::min(lo, t.x);
            hi = std::max(hi, t.x);
        }
        if (inside_framebuffer(lo, hi)) return;
    }
    ++s_gl.wide_duplicates;
    draw_duplicate(true, s_gl.tb_gate, [] { draw_textured_passes(); });
}

void wide_duplicate_line(const FlatVertex v[2], int gate) {
    if (!duplicates_on()) return;
    if (!g_ws_bd_stretch_on && inside_framebuffer(std::min(v[0].x, v[1].x), std::max(v[0].x, v[1].x))) return;
    ++s_gl.wide_duplicates;
    draw_duplicate(false, gate, [] {
        glDrawArrays(GL_LINES, 0, 2);
        ++s_gl.draw_calls;
    });
}

// True when the rectangle covers the 4:3 area from edge to edge. With base 320 and inner width
// 320, x = 300 and w = 340 pass, since 300 + 340 - 320 = 320; a rectangle starting at 321 fails
// whatever its width.
bool wide_full_width_rect(int x, int w) {
    const int inner = inner_width();
    return s_gl.wide_cur && x <= s_gl.wide_cur_base && inner >= 1 && x + w - s_gl.wide_cur_base >= inner;
}

void wide_full_width_quad(int y, int h, uint16_t color) {
    if (s_gl.ws_ablate == kAblateNoDuplicates || s_gl.wide_w <= 0 || !s_gl.wide_cur) return;
    const int S = s_gl.scale;
    auto c = [](int v) { return float(v << 3) / 255.0f; };
    // The mask comes from the mask-set state and not from bit 15 of the colour, unlike in
    // wide_clear_columns, because this is a drawn primitive and not a clear.
    const float a = s_gl.mask_set ? 1.0f : 0.0f;
    const float r = c(color & 31), g = c((color >> 5) & 31), b = c((color >> 10) & 31);
    const float l = 0.0f, t = float(y), rr = float(s_gl.wide_w), bb = float(y + h);
    const FlatVertex quad[6] = {{l, t, r, g, b, a},  {rr, t, r, g, b, a}, {l, bb, r, g, b, a},
                                {rr, t, r, g, b, a}, {l, bb, r, g, b, a}, {rr, bb, r, g, b, a}};
    api.BindFramebuffer(GL_FRAMEBUFFER, s_gl.wide_cur);
    glViewport(0, 0, S * s_gl.wide_w, S * kVramH);
    glEnable(GL_SCISSOR_TEST);
    // The drawing area is not applied here; y and h alone bound the quad.
    glScissor(0, 0, S * s_gl.wide_w, S * kVramH);
    set_blend(s_gl.semi_en ? s_gl.semi_mode : -1);
    standard_stencil(s_gl.mask_set);
    api.UseProgram(s_gl.geo_prog);
    // The vertices are already in target columns, 0 to wide_w, so no shift is wanted. The stretch
    // uniforms are not set, which relies on draw_duplicate having left them neutral.
    api.Uniform1f(s_gl.u.g_xoff, 0.0f);
    api.Uniform1f(s_gl.u.g_xhalf, float(s_gl.wide_w) / 2.0f);
    api.BindVertexArray(s_gl.geo_vao);
    api.BindBuffer(GL_ARRAY_BUFFER, s_gl.geo_vbo);
    // This replaces the contents of the shared geometry buffer, so flat geometry drawn afterwards
    // has to be uploaded again.
    api.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    ++s_gl.draw_calls;
    api.Uniform1f(s_gl.u.g_xoff, 0.0f);
    api.Uniform1f(s_gl.u.g_xhalf, 512.0f);
    restore_state();
}

// Copies the 4:3 area of the hi-res target into the centre of each wide target, not just the
// current one. It has to run after pending batches are drawn and before a wide target is read, or
// the geometry skipped by the fast path is absent.
void wide_centre_blit() {
    const int inner = inner_width();
    if (!s_gl.wide_fast || s_gl.wide_w < 1 || inner <= 0) return;
    const int S = s_gl.scale;
    for (const WideSlot& w : s_gl.wide) {
        if (!w.fbo || w.base < 0) continue;
        api.BindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.hr_fbo);
        api.BindFramebuffer(GL_DRAW_FRAMEBUFFER, w.fbo);
        // The source stops at the right edge of VRAM and the destination shrinks with it, so the
        // copy is never scaled: base 896 with inner width 320 copies 128 native columns.
        const int sx0 = w.base * S, sx1 = std::min((w.base + inner) * S, kVramW * S);
        if (sx1 <= sx0) continue;
        api.BlitFramebuffer(sx0, 0, sx1, kVramH * S, s_gl.wide_off * S, 0, s_gl.wide_off * S + (sx1 - sx0),
                            kVramH * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    api.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Looks up without creating, so asking for a base that was never drawn to yields 0 and allocates
// nothing.
GLuint wide_target_of(int base) {
    const WideSlot* w = slot_of(base);
    return w ? w->fbo : 0;
}

GLuint wide_texture_of(int base) {
    const WideSlot* w = slot_of(base);
    return w ? w->tex : 0;
}

void publish_gate_snapshot() {
    g_bdg_applied = s_gl.bdg_applied;
    g_bdg_prims = s_gl.bdg_prims;
    // Restarting the counts here makes each snapshot cover only the primitives since the previous
    // one.
    s_gl.bdg_applied = 0;
    s_gl.bdg_prims = 0;
    g_bdg_cur = s_gl.wide_cur ? 1 : 0;
    g_bdg_base = s_gl.wide_cur_base;
    g_bdg_w = s_gl.wide_w;
    g_bdg_off = s_gl.wide_off;
    psx_ws_dbg_gate_frame_snapshot();
}

}  // namespace gl

using namespace gl;

void glb_wide_configure(int wide_w, int offset) {
    if (!pipeline_ready()) return;
    // Pending batches were gathered under the old width and offset, so they are drawn before
    // either changes.
    flush_batches();
    if (wide_w <= 0) {
        free_all_slots();
        s_gl.wide_w = s_gl.wide_off = 0;
        return;
    }
    // The textures are sized by the width, so a new width discards them; a new offset alone keeps
    // them. Freeing also clears the current target, and duplicates stay off until
    // glb_wide_set_target is called again.
    if (wide_w != s_gl.wide_w) free_all_slots();
    s_gl.wide_w = wide_w;
    s_gl.wide_off = offset;
}

uint16_t* glb_wide_set_target(int base_x) {
    if (!pipeline_ready()) {
        s_gl.wide_cur = 0;
        return nullptr;
    }
    // Batches still waiting belong to the previous target and must reach it before wide_cur moves
    // on.
    flush_batches();
    const WideSlot* w = find_or_create(base_x);
    s_gl.wide_cur = w ? w->fbo : 0;
    // Stored even when no slot was obtained, since backdrop_gate measures against this base
    // without checking for a target.
    s_gl.wide_cur_base = base_x;
    return nullptr;  // the picture lives on the GPU
}

void glb_wide_disable_target() {
    // Flushing first lets the waiting batches still be duplicated into the target that is being
    // switched off.
    flush_batches();
    s_gl.wide_cur = 0;
}

namespace {

// Clears rows y..y+h-1 of base's target over [x0, x1) target pixels (the whole width when x1 <= 0).
void wide_clear_columns(int base, int y, int h, uint16_t color, int x0, int x1) {
    flush_batches();
    // A clear can be the first use of a base, so it creates the target when needed.
    const WideSlot* w = find_or_create(base);
    if (!w) return;
    const int S = s_gl.scale;
    const int r0 = std::max(y * S, 0), r1 = std::min((y + h) * S, kVramH * S);
    if (r0 >= r1) return;
    api.BindFramebuffer(GL_FRAMEBUFFER, w->fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, r0, x1 - x0, r1 - r0);
    // Colours are stored as everywhere else: 5 bits in the top of each byte.
    auto c = [](int v) { return float(v << 3) / 255.0f; };
    const float m = (color & 0x8000) ? 1.0f : 0.0f;
    glClearColor(c(color & 31), c((color >> 5) & 31), c((color >> 10) & 31), m);
    // glClear honours the stencil write mask, so all bits are opened first. Stencil and alpha both
    // take bit 15 of the colour, which keeps the stencil copy of the mask in step with the
    // picture.
    glStencilMask(0xFF);
    glClearStencil((color & 0x8000) ? 1 : 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    restore_state();
}

}  // namespace

void glb_wide_clear(int base_x, int y, int h, uint16_t color) {
    if (!pipeline_ready() || s_gl.ws_ablate == kAblateNoDuplicates) return;
    wide_clear_columns(base_x, y, h, color, 0, s_gl.scale * s_gl.wide_w);
}

void glb_wide_clear_margins(int base_x, int y, int h, uint16_t color, int flags) {
    if (!pipeline_ready() || s_gl.ws_ablate == kAblateNoDuplicates || s_gl.wide_off <= 0) return;
    const int S = s_gl.scale, W = S * s_gl.wide_w, M = S * s_gl.wide_off;
    // Margins that meet or overlap leave no centre to spare. At scale 2 with width 426 and offset
    // 53, W is 852 and M is 106, so the left strip is columns 0 to 105 and the right one 746 to
    // 851.
    if (2 * M >= W) return;
    if (flags & 1) wide_clear_columns(base_x, y, h, color, 0, M);
    if (flags & 2) wide_clear_columns(base_x, y, h, color, W - M, W);
}

namespace {

// Reads rows [row0, row0 + rows) of base's target as 0xFFRRGGBB words, width S * wide_w each; false
// when there is nothing to read.
bool read_wide_rows(int base, int row0, int rows, std::vector<uint32_t>* out) {
    if (!pipeline_ready() || s_gl.wide_w <= 0 || rows <= 0) return false;
    const GLuint fbo = wide_target_of(base);
    if (!fbo) return false;
    // The order matters: queued uploads and batches must be in the hi-res target before the centre
    // blit copies from it, and the blit must come before the read.
    if (s_gl.up_n) flush_uploads();
    flush_batches();
    wide_centre_blit();
    glFinish();
    const int W = s_gl.scale * s_gl.wide_w;
    try {
        out->resize(size_t(W) * size_t(rows));
    } catch (const std::bad_alloc&) {
        return false;
    }
    api.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Rows must be packed without gaps to match the vector; a row length left over from another
    // transfer would make glReadPixels write past its end.
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, row0, W, rows, GL_BGRA, GL_UNSIGNED_BYTE, out->data());
    api.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // Alpha holds the mask bit here, so it is overwritten to make each pixel opaque.
    for (uint32_t& p : *out) p |= 0xFF000000u;
    return true;
}

}  // namespace

int glb_render_wide_display(uint32_t* out, int stride_bytes, int base_x, int y, int h) {
    if (!out || stride_bytes < 4) return 0;
    const int S = s_gl.scale;
    const int row0 = std::max(y * S, 0);
    const int rows = std::min(h * S, kVramH * S - row0);
    std::vector<uint32_t> px;
    if (!read_wide_rows(base_x, row0, rows, &px)) return 0;
    // Each row is cut to the caller's pitch, so that a wide picture larger than the buffer the caller
    // sized never runs past it.
    const int W = S * s_gl.wide_w;
    // A pitch of 2560 bytes holds 640 pixels, so a row of 852 loses its right-hand 212.
    const int n = std::min(W, stride_bytes / 4);
    uint8_t* dst = reinterpret_cast<uint8_t*>(out);
    for (int r = 0; r < rows; ++r)
        std::copy_n(px.data() + size_t(r) * size_t(W), n, reinterpret_cast<uint32_t*>(dst + size_t(r) * size_t(stride_bytes)));
    // The result counts the pixels written, after cropping, and not bytes.
    return n * rows;
}

int glb_wide_dump_full(uint32_t* out, int capacity, int* w, int* h, int base_x) {
    if (!out) return 0;
    const int S = s_gl.scale, W = S * s_gl.wide_w;
    if (W <= 0) return 0;
    int rows = kVramH * S;
    // Capacity is in pixels, and zero or less means no limit. Only whole rows are kept: 100000
    // pixels at a width of 852 give 117 rows, counted from row 0.
    if (capacity > 0 && capacity < W * rows) rows = capacity / W;
    if (rows < 1) return 0;
    std::vector<uint32_t> px;
    if (!read_wide_rows(base_x, 0, rows, &px)) return 0;
    std::copy(px.begin(), px.end(), out);
    // The sizes are written only on success, so after a return of 0 the caller's variables are
    // unchanged.
    if (w) *w = W;
    if (h) *h = rows;
    return W * rows;
}

void gl_renderer_set_wide_fast(int on) { s_gl.wide_fast = on ? 1 : 0; }
int gl_renderer_get_wide_fast() { return s_gl.wide_fast; }

int gl_renderer_set_ws_ablate(int mode) {
    s_gl.ws_ablate = (mode >= 0 && mode <= 3) ? mode : 0;
    return 0;
}

int gl_renderer_get_ws_ablate() { return s_gl.ws_ablate; }
