// OpenGL presentation: the VRAM rectangle, a wide target, a CPU frame, black or the held frame fitted into
// the window at the display aspect, the bezel and the on-screen images at swap, skipping of unchanged
// frames through the present tile map, and temporal blending of one game frame over several refreshes.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/host_clock.h"
#include "render/gl_internal.h"
#include "render/gl_wide.h"
#include "render/present_host.h"

namespace gl {

namespace {

constexpr const char* kMsgBlendOn =
    "tessaly: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the render thread "
    "(%s blend; no motion vectors)\n";
constexpr const char* kMsgBlendOff = "tessaly: GL temporal frame blending disabled (host %.1f Hz)\n";
constexpr const char* kMsgCadence = "tessaly: GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n";
constexpr double kCadenceReportSeconds = 5.0;
constexpr int kPathVram = 0, kPathWide = 1, kPathCpu = 2, kPathBlank = 3;
constexpr int kHoldWindow = 1, kHoldTarget = 2;

// A window rectangle, top-left based.
struct Box {
    int x, y, w, h;
};

// The clock of temporal blending (null: the host clock).
const PacerClock* s_clock = nullptr;
uint64_t clock_counter() { return s_clock ? s_clock->counter() : psx_host_counter(); }
uint64_t clock_frequency() { return s_clock ? s_clock->frequency() : psx_host_counter_frequency(); }
void clock_sleep_ms(uint64_t ms) {
    if (s_clock) s_clock->sleep_ms(ms);
    else psx_host_sleep_ms(ms);
}

bool has_context() { return s_gl.ctx != nullptr && s_gl.present_prog != 0; }

void window_size(int* w, int* h) {
    *w = *h = 0;
    if (s_gl.win) SDL_GL_GetDrawableSize(s_gl.win, w, h);
}

// The window still has the size the last present filled: a resized window must be drawn again whole.
bool same_window() {
    int W, H;
    window_size(&W, &H);
    return W == s_gl.last_window_w && H == s_gl.last_window_h;
}

bool interp_active() { return s_gl.ctx && s_gl.interp_enabled && !s_gl.interp_suspended; }

// The picture at the aspect num:den (4:3 when forced) as large as the window allows, centred.
Box fit(int W, int H, bool force_4_3) {
    const int64_t num = force_4_3 ? 4 : s_gl.aspect_num, den = force_4_3 ? 3 : s_gl.aspect_den;
    const int64_t hp = int64_t(W) * den / num;
    if (H < hp) {
        const int w = int(int64_t(H) * num / den);
        return {(W - w) / 2, 0, w, H};
    }
    return {0, int((H - hp) / 2), W, int(hp)};
}

bool letterboxed(const Box& b, int W, int H) { return b.x > 0 || b.y > 0 || b.w < W || b.h < H; }

void viewport(const Box& b, int H) { glViewport(b.x, H - b.y - b.h, b.w, b.h); }

void clear_window(int W, int H, GLuint fb = 0) {
    api.BindFramebuffer(GL_FRAMEBUFFER, fb);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

void set_filter(GLuint tex, bool linear) {
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
}

// Draws tex into the window rectangle with the present program; uv gives the texture coordinates at the
// left, top, right and bottom of the rectangle. fb is the window's framebuffer or one of the window's size.
void draw_texture(GLuint tex, const Box& dst, int H, const float uv[4], bool linear, int filter = kPresentPlain,
                  GLuint fb = 0) {
    api.BindFramebuffer(GL_FRAMEBUFFER, fb);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    viewport(dst, H);
    api.ActiveTexture(GL_TEXTURE0);
    set_filter(tex, linear);
    const PresentProgram& p = s_gl.present[filter];
    s_gl.present_filter = filter;
    api.UseProgram(p.prog);
    api.Uniform1i(p.tex, 0);
    api.Uniform4f(p.uv_rect, uv[0], uv[1], uv[2], uv[3]);
    api.BindVertexArray(s_gl.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    api.UseProgram(0);
    api.BindVertexArray(0);
    if (fb) api.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The source size and the picture's magnification, which the sharp and bicubic filters read, for the
// next draws with filter's program.
void set_picture_sizes(int filter, const float tex_size[2], const float sharp_scale[2]) {
    const PresentProgram& p = s_gl.present[filter];
    api.UseProgram(p.prog);
    api.Uniform2f(p.tex_size, tex_size[0], tex_size[1]);
    api.Uniform2f(p.sharp_scale, sharp_scale[0], sharp_scale[1]);
    api.UseProgram(0);
}

// The region (x, y, w, h) of a tex_w x tex_h texture, widened by a margin that covers what filtering
// reads beyond it, copied into the held picture's source texture at the same place.
void keep_source_texels(GLuint tex, int tex_w, int tex_h, int x, int y, int w, int h) {
    constexpr int kMargin = 2;
    const int x0 = std::max(x - kMargin, 0), y0 = std::max(y - kMargin, 0);
    const int x1 = std::min(x + w + kMargin, tex_w), y1 = std::min(y + h + kMargin, tex_h);
    if (x1 <= x0 || y1 <= y0) return;
    if (!s_gl.held_src_tex) s_gl.held_src_tex = make_color_texture(0, 0);
    if (!s_gl.held_read_fbo) api.GenFramebuffers(1, &s_gl.held_read_fbo);
    glBindTexture(GL_TEXTURE_2D, s_gl.held_src_tex);
    if (s_gl.held_src_w != tex_w || s_gl.held_src_h != tex_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tex_w, tex_h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        s_gl.held_src_w = tex_w;
        s_gl.held_src_h = tex_h;
    }
    api.BindFramebuffer(GL_READ_FRAMEBUFFER, s_gl.held_read_fbo);
    api.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x0, y0, x0, y0, x1 - x0, y1 - y0);
    api.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    api.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The picture of a present: the texels (x, y, w, h) of a tex_w x tex_h texture drawn into the window
// rectangle dst, remembered for the held frame together with their source texels.
void draw_picture(GLuint tex, int tex_w, int tex_h, int x, int y, int w, int h, const Box& dst, int H,
                  const float uv[4], bool linear, int filter = kPresentPlain) {
    draw_texture(tex, dst, H, uv, linear, filter);
    keep_source_texels(tex, tex_w, tex_h, x, y, w, h);
    HeldPicture& p = s_gl.drawn;
    p.has_source = 1;
    p.tex_w = tex_w;
    p.tex_h = tex_h;
    p.box[0] = dst.x;
    p.box[1] = dst.y;
    p.box[2] = dst.w;
    p.box[3] = dst.h;
    std::copy(uv, uv + 4, p.uv);
    p.linear = linear;
    p.filter = filter;
}

// Texture coordinates at the edges of a destination showing texels [a, a + n) of a texture of size t.
// Filtered, the edges sit on the first and last texel centres so that nothing beyond the rectangle
// bleeds in; unfiltered, on the texel edges, so that every texel gets its full share of the picture
// (centred edges would show the first and last texels at half width and shift the rest).
void edge_coords(int a, int n, int t, bool linear, float* lo, float* hi) {
    const float inset = linear ? 0.5f : 0.0f;
    *lo = (float(a) + inset) / float(t);
    *hi = (float(a + n) - inset) / float(t);
}

// The source rectangle (sx, sy, sw, sh) of a TW x TH texture, in its rows' order (bottom-up rows for a
// window capture).
void source_coords(int TW, int TH, int sx, int sy, int sw, int sh, bool linear, bool bottom_up, float uv[4]) {
    edge_coords(sx, sw, TW, linear, &uv[0], &uv[2]);
    edge_coords(sy, sh, TH, linear, &uv[1], &uv[3]);
    if (bottom_up) std::swap(uv[1], uv[3]);
}

void draw_source(GLuint tex, int TW, int TH, const Box& dst, int H, int sx, int sy, int sw, int sh, bool linear,
                 bool bottom_up) {
    float uv[4];
    source_coords(TW, TH, sx, sy, sw, sh, linear, bottom_up, uv);
    draw_texture(tex, dst, H, uv, linear);
}

// The picture of a VRAM or wide present: the rectangle (sx, sy, sw, sh) in native units of a target whose
// texture holds TW x TH native units at the internal scale.
void draw_target_picture(GLuint tex, int TW, int TH, const Box& dst, int H, int sx, int sy, int sw, int sh,
                         bool linear) {
    float uv[4];
    source_coords(TW, TH, sx, sy, sw, sh, linear, false, uv);
    const int S = s_gl.scale;
    draw_picture(tex, TW * S, TH * S, sx * S, sy * S, sw * S, sh * S, dst, H, uv, linear);
}

void draw_bezel_into(int W, int H, GLuint fb) {
    const float uv[4] = {0, 0, 1, 1};
    draw_texture(s_gl.bezel_tex, {0, 0, W, H}, H, uv, true, kPresentPlain, fb);
}

void draw_bezel(const Box& picture, int W, int H) {
    if (!s_gl.bezel_tex || !letterboxed(picture, W, H)) return;
    draw_bezel_into(W, H, 0);
    s_gl.drawn.bezel = 1;
}

// The hold texture bound and sized w x h (re-specified when the size changes or nothing is held).
void bind_hold_texture(int w, int h) {
    if (!s_gl.hold_tex) glGenTextures(1, &s_gl.hold_tex);
    glBindTexture(GL_TEXTURE_2D, s_gl.hold_tex);
    if (s_gl.hold_w != w || s_gl.hold_h != h || s_gl.hold_kind == 0) {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    s_gl.hold_w = w;
    s_gl.hold_h = h;
}

// Keeps the window's picture (before the overlays) as the held frame.
void hold_window(int W, int H) {
    s_gl.held.pending = 0;
    if (W <= 0 || H <= 0) return;
    bind_hold_texture(W, H);
    api.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, W, H);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_gl.hold_kind = kHoldWindow;
    s_gl.hold_force_4_3 = 0;
    s_gl.hold_linear = 0;
}

// Keeps the rectangle (x, y, w, h) of a target (native units, scaled by S) as the held frame.
void hold_target(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear) {
    const int S = s_gl.scale, tw = w * S, th = h * S;
    if (tw <= 0 || th <= 0) return;
    s_gl.held.pending = 0;
    bind_hold_texture(tw, th);
    api.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * S, y * S, tw, th);
    api.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_gl.hold_kind = kHoldTarget;
    s_gl.hold_force_4_3 = force_4_3;
    s_gl.hold_linear = linear;
}

// The window's picture of the last present as the held frame (rows bottom-up, as a window capture has them).
void hold_drawn_picture(int W, int H) {
    s_gl.held = s_gl.drawn;
    s_gl.drawn = HeldPicture{};
    if (W <= 0 || H <= 0) {
        s_gl.held.pending = 0;
        return;
    }
    s_gl.held.pending = 1;
    s_gl.held.window_w = W;
    s_gl.held.window_h = H;
    s_gl.hold_kind = kHoldWindow;
    s_gl.hold_force_4_3 = 0;
    s_gl.hold_linear = 0;
}

// Draws the held picture into the hold texture, as the window showed it: drawn into the window again and
// copied while the window has the size it had (the same draw into the same framebuffer gives the same
// pixels), into a texture of the window's old size otherwise.
void draw_held_picture() {
    HeldPicture& p = s_gl.held;
    if (!p.pending) return;
    p.pending = 0;
    const int W = p.window_w, H = p.window_h;
    int now_w, now_h;
    window_size(&now_w, &now_h);
    const bool in_window = now_w == W && now_h == H;
    GLuint fb = 0;
    if (!in_window) {
        bind_hold_texture(W, H);
        if (!s_gl.hold_fbo) api.GenFramebuffers(1, &s_gl.hold_fbo);
        fb = s_gl.hold_fbo;
        api.BindFramebuffer(GL_FRAMEBUFFER, fb);
        api.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_gl.hold_tex, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    clear_window(W, H, fb);
    if (p.bezel && s_gl.bezel_tex) draw_bezel_into(W, H, fb);
    if (p.has_source && s_gl.held_src_tex) {
        set_picture_sizes(p.filter, p.tex_size, p.sharp_scale);
        draw_texture(s_gl.held_src_tex, {p.box[0], p.box[1], p.box[2], p.box[3]}, H, p.uv, p.linear != 0, p.filter,
                     fb);
    }
    api.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (in_window) hold_window(W, H);
}

// An overlay image (0xAARRGGBB rows) drawn opaque into the window rectangle (x, y, w, h); a rectangle
// reaching past the window is cut at its edge and the whole image squeezed into what remains.
void draw_image(const uint32_t* px, int iw, int ih, int x, int y, int w, int h, int W, int H) {
    if (!px || iw <= 0 || ih <= 0) return;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w, W), y1 = std::min(y + h, H);
    if (x1 <= x0 || y1 <= y0) return;
    if (!s_gl.osd_tex) {
        glGenTextures(1, &s_gl.osd_tex);
        glBindTexture(GL_TEXTURE_2D, s_gl.osd_tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    glBindTexture(GL_TEXTURE_2D, s_gl.osd_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (iw != s_gl.osd_w || ih != s_gl.osd_h) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, iw, ih, 0, GL_BGRA, GL_UNSIGNED_BYTE, px);
        s_gl.osd_w = iw;
        s_gl.osd_h = ih;
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, iw, ih, GL_BGRA, GL_UNSIGNED_BYTE, px);
    }
    const float uv[4] = {0, 0, 1, 1};
    draw_texture(s_gl.osd_tex, {x0, y0, x1 - x0, y1 - y0}, H, uv, false);
}

void capture_back_buffer(int W, int H) {
    try {
        s_gl.capture.resize(size_t(W) * size_t(H));
    } catch (const std::bad_alloc&) {
        s_gl.capture_w = s_gl.capture_h = 0;
        return;
    }
    api.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, s_gl.capture.data());
    // GL rows run bottom-up.
    for (int r = 0; r < H / 2; ++r)
        std::swap_ranges(s_gl.capture.begin() + ptrdiff_t(r) * W, s_gl.capture.begin() + ptrdiff_t(r + 1) * W,
                         s_gl.capture.begin() + ptrdiff_t(H - 1 - r) * W);
    for (uint32_t& p : s_gl.capture) p |= 0xFF000000u;
    s_gl.capture_w = W;
    s_gl.capture_h = H;
}

// The save-state menu, the OSD text, the volume bar and the rewind strip over the picture, then the swap. The
// menu is opaque and fills the window: what the OSD says while it is open (an empty slot, a refused load) must
// come after it.
void swap_with_overlays() {
    int W, H;
    window_size(&W, &H);
    const RenderPresentHost& host = render_present_host();
    if (s_gl.present_prog && W > 0 && H > 0) {
        const int k = std::clamp(H / 480, 1, 8), m = 8 * k;
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        const GlOverlaySource menu = s_gl.menu_source ? s_gl.menu_source : host.menu_image;
        if (menu(&px, &w, &h) && px) draw_image(px, w, h, 0, 0, W, H, W, H);
        if (host.osd_image(&px, &w, &h) && px) draw_image(px, w, h, m, m, k * w, k * h, W, H);
        if (host.osd_volume_image(&px, &w, &h) && px) {
            const int x = k * w + m >= W ? m : W - k * w - m;
            const int y = k * h >= H ? m : (H - k * h) / 2;
            draw_image(px, w, h, x, y, k * w, k * h, W, H);
        }
        if (host.rewind_image(&px, &w, &h) && px) {
            const int hh = int64_t(H) * h >= 3840 ? int(int64_t(H) * h / 480) : h;
            const int y = H - int(std::floor(double(hh) * double(host.rewind_slide()) + 0.5));
            draw_image(px, w, h, 0, y, W, hh, W, H);
        }
    }
    host.osd_present_done();
    if (s_gl.capture_on && W > 0 && H > 0) capture_back_buffer(W, H);
    SDL_GL_SwapWindow(s_gl.win);
}

// Every present that swaps (VRAM, wide, CPU frame, blank): the ring record, the held frame, the swap with
// the latency marks around it, and the counters.
void after_present(int kind, const int src[4], const Box& dst) {
    const int d[4] = {dst.x, dst.y, dst.w, dst.h};
    pres_record(kind, src, d);
    int W, H;
    window_size(&W, &H);
    hold_drawn_picture(W, H);
    render_present_host().latency_mark(2);
    swap_with_overlays();
    render_present_host().latency_mark(3);
    ++s_gl.probe_swap;
    if (s_gl.force_present_remaining > 0) --s_gl.force_present_remaining;
}

void remember_present(int path, int x, int y, int w, int h) {
    window_size(&s_gl.last_window_w, &s_gl.last_window_h);
    s_gl.last_present_path = path;
    s_gl.last_dx = x;
    s_gl.last_dy = y;
    s_gl.last_dw = w;
    s_gl.last_dh = h;
}

// ---- Temporal blending ----

void reset_schedule() { frame_interpolation_schedule_reset(&s_gl.interp_schedule); }

void respecify_interp_textures(int w, int h) {
    for (GLuint t : s_gl.interp_tex) {
        glBindTexture(GL_TEXTURE_2D, t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int path) {
    const int S = s_gl.scale, tw = w * S, th = h * S;
    if (tw != s_gl.interp_w || th != s_gl.interp_h || path != s_gl.interp_source_path ||
        force_4_3 != s_gl.interp_force_4_3) {
        s_gl.interp_w = tw;
        s_gl.interp_h = th;
        s_gl.interp_source_path = path;
        s_gl.interp_force_4_3 = force_4_3;
        s_gl.interp_valid = 0;
        respecify_interp_textures(tw, th);
    }
    s_gl.interp_linear = linear;
    int dst = 0;
    if (s_gl.interp_valid == 1) dst = s_gl.interp_cur == 0 ? 1 : 0;
    else if (s_gl.interp_valid == 2) dst = s_gl.interp_prev;
    glBindTexture(GL_TEXTURE_2D, s_gl.interp_tex[dst]);
    api.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * S, y * S, tw, th);
    api.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (s_gl.interp_valid > 0) s_gl.interp_prev = s_gl.interp_cur;
    s_gl.interp_cur = dst;
    s_gl.interp_valid = std::min(s_gl.interp_valid + 1, 2);
    ++s_gl.interp_captures;
}

void wait_until(uint64_t deadline) {
    const uint64_t freq = clock_frequency();
    for (;;) {
        const uint64_t now = clock_counter();
        if (now >= deadline || freq == 0) return;
        const uint64_t ms = (deadline - now) * 1000 / freq;
        if (ms >= 2) clock_sleep_ms(ms - 1);
    }
}

void draw_blended(float alpha) {
    int W, H;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return;
    const Box f = fit(W, H, s_gl.interp_force_4_3 != 0);
    clear_window(W, H);
    draw_bezel(f, W, H);
    const GLuint prev = s_gl.interp_tex[s_gl.interp_valid >= 2 ? s_gl.interp_prev : s_gl.interp_cur];
    const GLuint curr = s_gl.interp_tex[s_gl.interp_cur];
    viewport(f, H);
    api.UseProgram(s_gl.interp_prog);
    api.ActiveTexture(GL_TEXTURE0);
    set_filter(prev, s_gl.interp_linear);
    api.ActiveTexture(GL_TEXTURE1);
    set_filter(curr, s_gl.interp_linear);
    api.Uniform1i(s_gl.u.i_prev, 0);
    api.Uniform1i(s_gl.u.i_curr, 1);
    api.Uniform1f(s_gl.u.i_alpha, alpha);
    api.Uniform1i(s_gl.u.i_blend_mode, s_gl.interp_blend_mode);
    api.Uniform4f(s_gl.u.i_uv_rect, 0, 0, 1, 1);
    api.BindVertexArray(s_gl.empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindTexture(GL_TEXTURE_2D, 0);
    api.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    api.UseProgram(0);
    api.BindVertexArray(0);
    const int src[4] = {0, 0, s_gl.interp_w, s_gl.interp_h}, dst[4] = {f.x, f.y, f.w, f.h};
    pres_record(4, src, dst);
    swap_with_overlays();
    ++s_gl.interp_swaps;
}

void cadence_report() {
    const uint64_t now = clock_counter(), freq = clock_frequency();
    if (!s_gl.cadence_base_set) {
        s_gl.cadence_base_set = true;
    } else {
        if (!s_gl.interp_diag || freq == 0) return;
        const double dt = double(now - s_gl.cadence_base_ticks) / double(freq);
        if (dt < kCadenceReportSeconds) return;
        std::printf(kMsgCadence, double(s_gl.interp_captures - s_gl.cadence_base_captures) / dt,
                    double(s_gl.interp_swaps - s_gl.cadence_base_swaps) / dt);
        std::fflush(stdout);
    }
    s_gl.cadence_base_ticks = now;
    s_gl.cadence_base_swaps = s_gl.interp_swaps;
    s_gl.cadence_base_captures = s_gl.interp_captures;
}

// Presents the captured game frame over its interval: the blend weight moves from the previous frame to
// the newest one on the schedule's presents.
void blend_interval() {
    FrameInterpolationSchedule& sch = s_gl.interp_schedule;
    if (!frame_interpolation_schedule_begin(&sch, clock_counter(), clock_frequency(),
                                            s_gl.interp_source_hz, s_gl.interp_target_hz))
        return;
    uint64_t deadline = 0;
    float alpha = 0;
    while (frame_interpolation_schedule_next(&sch, clock_counter(), &deadline, &alpha)) {
        wait_until(deadline);
        render_present_host().latency_mark(2);
        if (interp_active() && s_gl.interp_valid > 0) draw_blended(alpha);
        render_present_host().latency_mark(3);
    }
    wait_until(frame_interpolation_schedule_end(&sch));
    cadence_report();
}

}  // namespace

void drop_interp_history() {
    s_gl.interp_valid = 0;
    s_gl.interp_w = s_gl.interp_h = 0;
    s_gl.interp_source_path = -1;
    reset_schedule();
}

}  // namespace gl

using namespace gl;

void gl_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3) {
    if (!pipeline_ready()) return;
    flush_batches();
    if (s_gl.up_n) flush_uploads();
    if (s_gl.force_present_remaining == 0 && s_gl.last_present_path == kPathVram && s_gl.last_dx == x &&
        s_gl.last_dy == y && s_gl.last_dw == w && s_gl.last_dh == h && !gl_renderer_present_rect_dirty(x, y, w, h) &&
        !render_present_host().osd_needs_present() && !interp_active() && same_window()) {
        ++s_gl.probe_skip;
        publish_gate_snapshot();
        return;
    }
    publish_gate_snapshot();
    int W, H;
    window_size(&W, &H);
    const Box f = fit(W, H, force_4_3 != 0);
    if (letterboxed(f, W, H)) clear_window(W, H);
    if (interp_active() && w > 0 && h > 0) {
        interp_capture(s_gl.hr_fbo, x, y, w, h, linear, force_4_3, kPathVram);
        hold_target(s_gl.hr_fbo, x, y, w, h, force_4_3, linear);
        blend_interval();
        clear_tiles(x, y, x + w - 1, y + h - 1);
        if (s_gl.force_present_remaining > 0) --s_gl.force_present_remaining;
        remember_present(kPathVram, x, y, w, h);
        return;
    }
    draw_bezel(f, W, H);
    draw_target_picture(s_gl.hr_tex, kVramW, kVramH, f, H, x, y, w, h, linear != 0);
    const int src[4] = {x, y, w, h};
    after_present(kPathVram, src, f);
    clear_tiles(x, y, x + w - 1, y + h - 1);
    remember_present(kPathVram, x, y, w, h);
    coh_record(8, x, y, x + w - 1, y + h - 1);
}

int gl_renderer_present_wide_fbo(int base, int y, int h, int linear) {
    if (!pipeline_ready() || s_gl.wide_w <= 0) return 0;
    const GLuint tex = wide_texture_of(base), fbo = wide_target_of(base);
    if (!fbo) return 0;
    flush_batches();
    if (s_gl.up_n) flush_uploads();
    if (s_gl.force_present_remaining == 0 && s_gl.last_present_path == kPathWide && s_gl.last_dx == base &&
        s_gl.last_dy == y && s_gl.last_dw == s_gl.wide_w && s_gl.last_dh == h &&
        !tiles_dirty(0, y, kVramW - 1, y + h - 1) && !render_present_host().osd_needs_present() && !interp_active() && same_window()) {
        ++s_gl.probe_skip;
        publish_gate_snapshot();
        return 1;
    }
    publish_gate_snapshot();
    int W, H;
    window_size(&W, &H);
    const Box f = fit(W, H, false);
    wide_centre_blit();
    if (letterboxed(f, W, H)) clear_window(W, H);
    if (interp_active() && s_gl.wide_w >= 1 && h >= 1) {
        interp_capture(fbo, 0, y, s_gl.wide_w, h, linear, 0, kPathWide);
        hold_target(fbo, 0, y, s_gl.wide_w, h, 0, linear);
        blend_interval();
        clear_tiles(0, y, kVramW - 1, y + h - 1);
        if (s_gl.force_present_remaining > 0) --s_gl.force_present_remaining;
        remember_present(kPathWide, base, y, s_gl.wide_w, h);
        return 1;
    }
    draw_target_picture(tex, s_gl.wide_w, kVramH, f, H, 0, y, s_gl.wide_w, h, linear != 0);
    const int src[4] = {base, y, s_gl.wide_w, h};
    after_present(kPathWide, src, f);
    clear_tiles(0, y, kVramW - 1, y + h - 1);
    remember_present(kPathWide, base, y, s_gl.wide_w, h);
    coh_record(8, 0, y, s_gl.wide_w - 1, y + h - 1);
    return 1;
}

void gl_renderer_present(const uint32_t* pixels, int w, int h, int filtered, int force_4_3, int visible_w) {
    if (!has_context()) return;
    drop_interp_history();
    int W, H;
    window_size(&W, &H);
    clear_window(W, H);
    Box f = fit(W, H, force_4_3 != 0);
    // Short frames keep their proportion to a 240-line frame instead of being stretched.
    if (h >= 1 && h <= 191) {
        const int64_t n = int64_t(h) * f.h;
        const int hh = n < 240 ? 1 : int(n / 240);
        f.y += (f.h - hh) / 2;
        f.h = hh;
    }
    float e = 1.0f;
    if (w >= 1 && visible_w > 0 && visible_w < w) {
        f.w = std::max(1, int(int64_t(visible_w) * f.w / w));
        e = float(visible_w) / float(w);
    }
    int filter = kPresentPlain;
    bool linear = false;
    if (filtered) {
        linear = s_gl.fmv_filter != 0;
        filter = s_gl.fmv_filter == 2 ? kPresentSharp : s_gl.fmv_filter == 3 ? kPresentBicubic : kPresentPlain;
    }
    if (pixels && w > 0 && h > 0) {
        glBindTexture(GL_TEXTURE_2D, s_gl.present_tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (w == s_gl.present_w && h == s_gl.present_h) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
            s_gl.present_w = w;
            s_gl.present_h = h;
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        const float tex_size[2] = {float(w), float(h)};
        const float sharp_scale[2] = {float(f.w) / float(w), float(f.h) / float(h)};
        set_picture_sizes(filter, tex_size, sharp_scale);
        float uv[4];
        edge_coords(0, w, w, linear, &uv[0], &uv[2]);
        edge_coords(0, h, h, linear, &uv[1], &uv[3]);
        uv[2] -= 1.0f - e;  // the crop keeps the left edge
        draw_picture(s_gl.present_tex, w, h, 0, 0, w, h, f, H, uv, linear, filter);
        std::copy(tex_size, tex_size + 2, s_gl.drawn.tex_size);
        std::copy(sharp_scale, sharp_scale + 2, s_gl.drawn.sharp_scale);
    }
    const int src[4] = {0, 0, w, h};
    after_present(kPathCpu, src, f);
    s_gl.last_present_path = kPathCpu;
}

void gl_renderer_present_blank() {
    if (!has_context()) return;
    drop_interp_history();
    int W, H;
    window_size(&W, &H);
    clear_window(W, H);
    const int src[4] = {0, 0, 0, 0};
    after_present(kPathBlank, src, {0, 0, W, H});
    s_gl.last_present_path = kPathBlank;
}

int gl_renderer_present_hold_last() {
    if (!has_context() || !s_gl.win || !s_gl.hold_kind || (!s_gl.hold_tex && !s_gl.held.pending)) return 0;
    int W, H;
    window_size(&W, &H);
    if (W <= 0 || H <= 0) return 0;
    draw_held_picture();
    clear_window(W, H);
    const int tw = s_gl.hold_w, th = s_gl.hold_h;
    if (s_gl.hold_kind == kHoldWindow) {
        Box b{0, 0, W, H};
        if (int64_t(tw) * H < int64_t(th) * W) {
            b.w = std::max(1, int(int64_t(tw) * H / th));
            b.x = (W - b.w) / 2;
        } else if (int64_t(tw) * H > int64_t(th) * W) {
            b.h = std::max(1, int(int64_t(th) * W / tw));
            b.y = (H - b.h) / 2;
        }
        draw_source(s_gl.hold_tex, tw, th, b, H, 0, 0, tw, th, false, true);
    } else {
        const Box f = fit(W, H, s_gl.hold_force_4_3 != 0);
        draw_source(s_gl.hold_tex, tw, th, f, H, 0, 0, tw, th, s_gl.hold_linear != 0, false);
        hold_window(W, H);
    }
    render_present_host().latency_mark(2);
    swap_with_overlays();
    render_present_host().latency_mark(3);
    ++s_gl.probe_swap;
    return 1;
}

void gl_renderer_invalidate_present() {
    s_gl.last_present_path = -1;
    s_gl.force_present_remaining = kForcedPresents;
    s_gl.hold_kind = 0;
    s_gl.held.pending = 0;
    drop_interp_history();
    mark_all_tiles();
}

void gl_renderer_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) {
        num = 4;
        den = 3;
    }
    s_gl.aspect_num = num;
    s_gl.aspect_den = den;
}

void gl_renderer_set_fmv_filter(int mode) {
    if (mode >= 0 && mode <= 3) s_gl.fmv_filter = mode;
}

int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
    if (!pipeline_ready()) return 0;
    draw_held_picture();  // the held frame shows the bezel the window showed
    if (!rgba || w <= 0 || h <= 0) {
        if (s_gl.bezel_tex) glDeleteTextures(1, &s_gl.bezel_tex);
        s_gl.bezel_tex = 0;
        s_gl.bezel_w = s_gl.bezel_h = 0;
        return 1;
    }
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (w > max_size || h > max_size) return 0;  // artwork larger than any texture the driver makes
    if (!s_gl.bezel_tex) glGenTextures(1, &s_gl.bezel_tex);
    if (!s_gl.bezel_tex) return 0;
    glBindTexture(GL_TEXTURE_2D, s_gl.bezel_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_gl.bezel_w = w;
    s_gl.bezel_h = h;
    return 1;
}

int gl_renderer_has_bezel() { return s_gl.bezel_tex ? 1 : 0; }

void gl_renderer_set_interpolation(int enabled, double host_hz, double target_hz, double guest_hz, int mode) {
    const double base = target_hz > 0 ? target_hz : host_hz;
    const double effective = std::max(base, guest_hz);
    const bool on = enabled && guest_hz >= 1.0 && guest_hz <= 1000.0 && guest_hz <= base && base <= 1000.0;
    const char* diag = std::getenv("PSX_GL_INTERP_DIAG");
    s_gl.interp_diag = diag && *diag && *diag != '0';
    if (int(on) != s_gl.interp_enabled || (on && (guest_hz != s_gl.interp_source_hz || effective != s_gl.interp_target_hz)))
        drop_interp_history();
    s_gl.interp_enabled = on ? 1 : 0;
    s_gl.interp_host_hz = host_hz;
    s_gl.interp_blend_mode = mode == 1 ? 1 : 0;
    if (on) {
        s_gl.interp_source_hz = guest_hz;
        s_gl.interp_target_hz = effective;
        std::printf(kMsgBlendOn, effective, guest_hz, mode == 1 ? "change-adaptive" : "linear");
    } else {
        s_gl.interp_source_hz = s_gl.interp_target_hz = 0;
        std::printf(kMsgBlendOff, host_hz);
    }
    std::fflush(stdout);
}

void gl_renderer_set_interpolation_suspended(int suspended) {
    const int s = suspended ? 1 : 0;
    if (s != s_gl.interp_suspended) drop_interp_history();
    s_gl.interp_suspended = s;
}

void gl_renderer_set_clock(const PacerClock* clock) {
    gl::s_clock = clock;
    gl::s_gl.cadence_base_set = false;  // times of another clock: the cadence report starts a new baseline
}

int gl_renderer_interpolation_owns_cadence() { return interp_active() ? 1 : 0; }

void gl_renderer_set_menu_image_source(GlOverlaySource source) { s_gl.menu_source = source; }

void gl_renderer_set_capture(int on) {
    s_gl.capture_on = on ? 1 : 0;
    if (!on) {
        s_gl.capture.clear();
        s_gl.capture_w = s_gl.capture_h = 0;
    }
}

const uint32_t* gl_renderer_captured_frame(int* w, int* h) {
    if (w) *w = s_gl.capture_w;
    if (h) *h = s_gl.capture_h;
    return s_gl.capture.empty() ? nullptr : s_gl.capture.data();
}
