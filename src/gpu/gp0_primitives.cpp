// GP0 drawing primitives: triangles, quads, lines, polylines and rectangles. Decodes the vertex, colour
// and texture words, applies the widescreen hooks and the drawing offset, culls against the drawing area,
// splits quads and calls the renderer table.
#include <algorithm>
#include <cstdlib>

#include "devices/gte.h"
#include "devices/pgxp.h"
#include "gpu/gpu.h"
#include "gpu/gpu_history.h"
#include "gpu/gpu_internal.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"

namespace gpu {

namespace {

// Both limits are inclusive: the size tests drop a primitive only when a difference is greater, so
// a width of 1023 is drawn and 1024 is not.
constexpr int kMaxPrimWidth = 1023;
constexpr int kMaxPrimHeight = 511;
// Only the top nibble of each half-word counts, so 0x55555555 ends a polyline just as 0x50005000
// does: masked, both give 0x50005000.
constexpr uint32_t kPolylineEndMask = 0xF000F000u;
constexpr uint32_t kPolylineEnd = 0x50005000u;

// Moves bit 10 into the sign bit and back down, so the upper bits of v have no effect. 0x3FF stays
// 1023, 0x400 becomes -1024 and 0x7FF becomes -1.
inline int32_t sext11(uint32_t v) { return int32_t(v << 21) >> 21; }
inline int vx(uint32_t w) { return sext11(w & 0x7FF); }
inline int vy(uint32_t w) { return sext11((w >> 16) & 0x7FF); }
// Truncates each 8-bit channel to its top five bits, with red in the low bits. For 0xFF8040 red is
// 8, green 16 and blue 31, which gives 0x7E08.
inline uint16_t color15(uint32_t c) {
    return uint16_t(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10);
}
inline bool semi_flag(uint32_t w0) { return (w0 >> 25) & 1; }
inline bool raw_flag(uint32_t w0) { return (w0 >> 24) & 1; }

// The blend mode comes from the stored texture page state, so a textured polygon has to run
// store_texpage before this.
inline void set_semi(uint32_t w0) { gr_set_semi_transparency(semi_flag(w0), int(s_gpu.semi_transparency)); }
inline void set_modulation(uint32_t w0) {
    gr_set_color_modulation(int(w0 & 0xFF), int((w0 >> 8) & 0xFF), int((w0 >> 16) & 0xFF), raw_flag(w0));
}

// A textured polygon carries its page in the upper half of its second texture word. The fields
// stay in the shared state after the polygon, where rectangles pick them up through current_page
// and the status register shows them.
void store_texpage(uint32_t uv1) {
    GpuState& s = s_gpu;
    s.texpage_x = (uv1 >> 16) & 0xF;
    s.texpage_y = (uv1 >> 20) & 1;
    s.semi_transparency = (uv1 >> 21) & 3;
    s.texpage_colors = (uv1 >> 23) & 3;
}

// Packs the fields back into the nine-bit layout store_texpage unpacked, the same layout
// draw_triangle takes from a packet with the 0x1FF mask.
inline uint16_t current_page() {
    const GpuState& s = s_gpu;
    return uint16_t(s.texpage_x | s.texpage_y << 4 | s.semi_transparency << 5 | s.texpage_colors << 7);
}

// Callers pass the raw packet coordinates, before any widescreen transform, so the result depends
// on the packet alone. The drawing offset would not matter, as it moves the points together.
bool oversized(const int* x, const int* y, int n) {
    const auto [xmin, xmax] = std::minmax_element(x, x + n);
    const auto [ymin, ymax] = std::minmax_element(y, y + n);
    return *xmax - *xmin > kMaxPrimWidth || *ymax - *ymin > kMaxPrimHeight;
}

// The widescreen hooks have nothing to do outside their mode: the native-wide ones while another mode is
// set, the squashing ones while the squash factor is 1:1. Tested here, a primitive drawn with widescreen off
// calls none of them.
inline bool native_wide_mode() { return ws_mode == WS_NATIVE_WIDE; }
inline bool squashing() { return ws_xnum != ws_xden; }
// Returns 0 outside native-wide mode, so callers can add the result without a test of their own.
inline int hud_shift(int x, int width) { return native_wide_mode() ? ws_nw_hud_shift(x, width) : 0; }

// Drawing-area x bounds of the cull, widened in native-wide mode.
void cull_x_bounds(int& left, int& right) {
    if (native_wide_mode()) {
        draw_area_host_x_bounds(&left, &right);
        return;
    }
    left = int(s_gpu.draw_area_left);
    right = int(s_gpu.draw_area_right);
}

// The drawing area includes its edges: a primitive whose last column equals left, or whose first
// row equals bottom, is kept. Callers pass inclusive extents that already contain the drawing
// offset.
bool outside_draw_area(int xmin, int xmax, int ymin, int ymax) {
    int left, right;
    cull_x_bounds(left, right);
    const GpuState& s = s_gpu;
    return xmax < left || xmin > right || ymax < int(s.draw_area_top) || ymin > int(s.draw_area_bottom);
}

template <int n>
bool outside_bbox(const int* x, const int* y) {
    const auto [xmin, xmax] = std::minmax_element(x, x + n);
    const auto [ymin, ymax] = std::minmax_element(y, y + n);
    return outside_draw_area(*xmin, *xmax, *ymin, *ymax);
}

// Comes after the size test and the widescreen hooks, which work on packet coordinates, and before
// the cull, which compares with the drawing area.
inline void add_offset(int* x, int* y, int n) {
    for (int i = 0; i < n; ++i) {
        x[i] += s_gpu.draw_offset_x;
        y[i] += s_gpu.draw_offset_y;
    }
}

// Hands the renderer sub-pixel positions for the next triangle, or switches them off. One of the
// two happens on each path, so a triangle cannot inherit the positions of the one before it.
// Perspective is cleared here too, because untextured triangles never reach
// prepare_texture_triangle.
void prepare_precise_triangle(const int idx[3], const int xs[3], const int ys[3]) {
    gr_set_perspective_triangle(0, 0, 0, 0);
    if (!gte_geometry_correction_enabled()) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const GpuState& s = s_gpu;
    int px[3], py[3];
    bool any = false;
    for (int k = 0; k < 3; ++k) {
        const uint32_t word = s.gp0_cmd_buf[idx[k]];
        // The words of a packet are taken to lie one after another from the address of its command
        // word, so word idx sits 4 * idx bytes on. The no-source marker is passed through
        // unchanged, since adding to it would produce a false address.
        const uint32_t addr = s.gp0_cmd_source_addr == kNoSource ? kNoSource : s.gp0_cmd_source_addr + 4u * idx[k];
        const int rx = vx(word), ry = vy(word);
        int32_t fx = 0, fy = 0;
        uint16_t fz = 0;
        if (pgxp_get_precise_vertex(addr, word, rx, ry, &fx, &fy, &fz)) {
            // The precise position is in 16.16 fixed point and belongs to the raw packet
            // coordinate, so the whole-pixel move made by offset and widescreen hooks is added on
            // top. With raw x 100, final x 420 and precise x 100.5, the sum is 320 + 100.5 =
            // 420.5, stored as 27557888.
            px[k] = int((int64_t(xs[k] - rx) << 16) + fx);
            py[k] = int((int64_t(ys[k] - ry) << 16) + fy);
            any = true;
        } else {
            // A vertex without a precise match takes its whole-pixel position in the same 16.16
            // scale, so it can be mixed with precise ones in a triangle.
            px[k] = xs[k] * 65536;
            py[k] = ys[k] * 65536;
        }
    }
    // One matched vertex is enough to use precise positions for the whole triangle.
    if (any) gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
    else gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

// Sets perspective weights for the next textured triangle. They are needed for all three corners,
// so one failed lookup or a zero depth returns early and leaves perspective off, as set on the
// first line.
void prepare_texture_triangle(const int idx[3]) {
    gr_set_perspective_triangle(0, 0, 0, 0);
    const GpuState& s = s_gpu;
    if (!s_gpu_host.texture_correction_enabled || s.gp0_cmd_source_addr == kNoSource) return;
    float w[3];
    for (int k = 0; k < 3; ++k) {
        int32_t x = 0, y = 0;
        uint16_t z = 0;
        // Folds the address into the 2 MB of main RAM and aligns it to a word: 0x80012344 becomes
        // 0x12344.
        const uint32_t addr = (s.gp0_cmd_source_addr + 4u * idx[k]) & 0x1FFFFCu;
        if (!gte_precision_load_word(addr, s.gp0_cmd_buf[idx[k]], &x, &y, &z) || z == 0) return;
        // A zero depth was rejected just above, so this cannot divide by zero.
        w[k] = 1.0f / float(z);
    }
    const float m = std::max({w[0], w[1], w[2]});
    // Scaled so that the nearest corner has weight 1. Depths 100, 200 and 400 give 0.01, 0.005 and
    // 0.0025, passed on as 1, 0.5 and 0.25.
    if (m > 0) gr_set_perspective_triangle(1, w[0] / m, w[1] / m, w[2] / m);
}

// Word layout of one polygon family.
struct PolyLayout {
    bool textured, gouraud;
    int stride;  // words per vertex group
    // Word 0 holds the command and the first colour, so vertex 0 is at word 1. With texture and
    // shading the stride is 3: vertices at 1, 4, 7, texture words at 2, 5, 8 and colours at 0, 3,
    // 6.
    int vertex(int i) const { return 1 + stride * i; }
    // Meaningful only for textured families; in the others this index falls on a different kind of
    // word.
    int uv(int i) const { return 2 + stride * i; }
    // Meaningful for vertices after the first only in shaded families. A flat polygon has its
    // single colour in word 0.
    int color(int i) const { return i == 0 ? 0 : stride * i; }
};

// Bit 2 of the opcode adds a texture word per vertex and bit 4 a colour word. 0x24 gives stride 2
// and 0x34 stride 3. Bit 3, which selects a quad, does not change the stride and is read by
// exec_polygon.
PolyLayout layout_of(uint32_t opcode) {
    const bool tex = opcode & 0x04, gou = opcode & 0x10;
    return {tex, gou, (tex ? 1 : 0) + (gou ? 1 : 0) + 1};
}

// Draws one triangle of a polygon packet whose vertices already carry offset and transforms.
void draw_triangle(const PolyLayout& L, uint32_t w0, const int v[3], const int* xs, const int* ys) {
    const GpuState& s = s_gpu;
    const uint32_t* buf = s.gp0_cmd_buf;
    // v holds vertex numbers and idx the matching packet words, which the precision lookups need
    // to find the source address and the raw coordinates.
    const int idx[3] = {L.vertex(v[0]), L.vertex(v[1]), L.vertex(v[2])};
    const int x0 = xs[v[0]], y0 = ys[v[0]], x1 = xs[v[1]], y1 = ys[v[1]], x2 = xs[v[2]], y2 = ys[v[2]];
    const int fx[3] = {x0, x1, x2}, fy[3] = {y0, y1, y2};
    // Must come before prepare_texture_triangle, because it clears the perspective weights that
    // function may set.
    prepare_precise_triangle(idx, fx, fy);
    if (!L.textured) {
        if (!L.gouraud) {
            gr_draw_flat_triangle(x0, y0, x1, y1, x2, y2, color15(w0));
        } else {
            gr_draw_gouraud_triangle(x0, y0, color15(buf[L.color(v[0])]), x1, y1, color15(buf[L.color(v[1])]), x2,
                                     y2, color15(buf[L.color(v[2])]));
        }
        return;
    }
    prepare_texture_triangle(idx);
    // The palette always comes from the packet's first texture word and the page from its second,
    // whichever corners this triangle uses. The second half of a quad starts at vertex 2 and still
    // needs these two words.
    const uint32_t uv0 = buf[L.uv(0)], uv1 = buf[L.uv(1)];
    // The palette column counts in steps of 16 pixels and the row takes nine bits. An upper
    // half-word of 0x3C45 gives column 5 * 16 = 80 and row 241.
    const uint16_t clut_x = uint16_t(((uv0 >> 16) & 0x3F) * 16), clut_y = uint16_t((uv0 >> 22) & 0x1FF);
    const uint16_t page = uint16_t((uv1 >> 16) & 0x1FF);
    auto U = [&](int i) { return int(buf[L.uv(i)] & 0xFF); };
    auto V = [&](int i) { return int((buf[L.uv(i)] >> 8) & 0xFF); };
    if (!L.gouraud) {
        gr_draw_textured_triangle(x0, y0, U(v[0]), V(v[0]), x1, y1, U(v[1]), V(v[1]), x2, y2, U(v[2]), V(v[2]),
                                  clut_x, clut_y, page);
    } else {
        // Takes full 24-bit corner colours and the raw flag as arguments, which is why callers do
        // not set the modulation colour for shaded textured polygons.
        gr_draw_shaded_textured_triangle(x0, y0, U(v[0]), V(v[0]), buf[L.color(v[0])] & 0xFFFFFF, x1, y1, U(v[1]),
                                         V(v[1]), buf[L.color(v[1])] & 0xFFFFFF, x2, y2, U(v[2]), V(v[2]),
                                         buf[L.color(v[2])] & 0xFFFFFF, clut_x, clut_y, page, raw_flag(w0));
    }
}

// Squeezes x about a pivot by the squash factor, rounding half away from zero.
inline int squeeze_about(int a, int x) {
    // Integer division truncates toward zero, so half the divisor is added with the sign of d to
    // keep both sides of the pivot symmetrical. At 3:4 about 160, x 162 gives 8 / 4 = 2 and stays
    // 162, and x 158 gives -2 and stays 158.
    const int d = (x - a) * ws_xnum;
    const int half = ws_xden / 2;
    return a + (d >= 0 ? d + half : d - half) / ws_xden;
}
// Rounds to nearest but never below 1, so a narrow sprite does not vanish. At 3:4 a width of 10
// becomes 32 / 4 = 8.
inline int squeeze_width(int w) { return std::max(1, (w * ws_xnum + ws_xden / 2) / ws_xden); }

// The drawing area's x bounds for quads: in native-wide mode a wide drawing area is widened by the offset on
// both sides of the display width.
void quad_x_bounds(int& left, int& right) {
    const GpuState& s = s_gpu;
    left = int(s.draw_area_left);
    right = int(s.draw_area_right);
    if (!native_wide_mode() || !ws_native_wide_active()) return;
    int target_x = 0;
    bool wide = ws_local_viewport_draw_target(&target_x) || ws_display_viewport_draw_target(&target_x);
    // A drawing area also counts as wide when its left edge equals a display start recorded by the
    // GP1 display-area command.
    for (uint32_t i = 0; !wide && i < s_gpu_host.ws_fb_n; ++i) wide = s_gpu_host.ws_fb_base[i] == s.draw_area_left;
    const int o = ws_nw_offset();
    if (!wide || o <= 0) return;
    // The right edge is computed from the unwidened left edge, so it has to come first. With left
    // 0, right 319, display width 320 and offset 53 the bounds become -53 and 372.
    right = std::max(right, left + ws_disp_w() + o - 1);
    left -= o;
}

// The same inclusive test as outside_draw_area, but with the bounds that quad_x_bounds widens only
// for wide targets.
bool quad_outside(const int* x, const int* y) {
    int left, right;
    quad_x_bounds(left, right);
    const auto [xmin, xmax] = std::minmax_element(x, x + 4);
    const auto [ymin, ymax] = std::minmax_element(y, y + 4);
    const GpuState& s = s_gpu;
    return *xmax < left || *xmin > right || *ymax < int(s.draw_area_top) || *ymin > int(s.draw_area_bottom);
}

// The order matters: size test on packet coordinates, then the HUD shift, the offset and the cull.
// Renderer state is set only for a triangle that survives.
void exec_triangle(const PolyLayout& L, uint32_t w0) {
    const uint32_t* buf = s_gpu.gp0_cmd_buf;
    int xs[3], ys[3];
    for (int i = 0; i < 3; ++i) {
        xs[i] = vx(buf[L.vertex(i)]);
        ys[i] = vy(buf[L.vertex(i)]);
    }
    if (oversized(xs, ys, 3)) return;
    // A nonzero anchor address switches the automatic HUD shift off here, as it does for quads and
    // lines.
    if (ws_anchor_addr == 0 && native_wide_mode()) ws_nw_hud_shift_vertices(xs);
    add_offset(xs, ys, 3);
    if (outside_bbox<3>(xs, ys)) return;
    set_semi(w0);
    if (L.textured && !L.gouraud) set_modulation(w0);
    static constexpr int kTri[3] = {0, 1, 2};
    draw_triangle(L, w0, kTri, xs, ys);
}

// A flat quad that is an axis-aligned rectangle covering the whole screen is drawn as one rectangle.
bool draw_fullscreen_flat_quad(uint32_t w0, const int* xs, const int* ys) {
    // Vertices run 0, 1 along the top and 2, 3 along the bottom. Mirrored quads fail the two
    // less-than tests and take the ordinary path. The coordinates have no drawing offset yet, so
    // the comparison is with a screen starting at 0.
    if (!(xs[2] == xs[0] && xs[3] == xs[1] && ys[1] == ys[0] && ys[3] == ys[2] && xs[0] <= 0 && xs[0] < xs[1] &&
          ys[0] < ys[2] && ys[0] <= 0 && xs[1] >= ws_disp_w()))
        return false;
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A reported height of 0 is taken as 240 lines.
    const int disp_h = info.height ? int(info.height) : 240;
    if (ys[2] < disp_h) return false;
    int x = xs[0], w = xs[1] - xs[0];
    const int h = ys[2] - ys[0];
    if (native_wide_mode()) ws_expand_fullscreen_rect(&x, ys[0], &w, h);
    set_semi(w0);
    // The offset is added here because exec_quad calls this before its own add_offset.
    gr_draw_flat_rect(x + s_gpu.draw_offset_x, ys[0] + s_gpu.draw_offset_y, w, h, color15(w0));
    return true;
}

// A textured quad whose corners and texture corners are axis-aligned is drawn as one sprite.
bool draw_textured_quad_as_sprite(const PolyLayout& L, const int* xs, const int* ys) {
    const uint32_t* buf = s_gpu.gp0_cmd_buf;
    auto U = [&](int i) { return int(buf[L.uv(i)] & 0xFF); };
    auto V = [&](int i) { return int((buf[L.uv(i)] >> 8) & 0xFF); };
    // Rejects rotated and sheared quads, a texture that is turned against the quad, and quads
    // without width or height. The caller then falls back to two triangles.
    if (!(xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3] && U(0) == U(2) && U(1) == U(3) &&
          V(0) == V(1) && V(2) == V(3) && xs[1] != xs[0] && ys[2] != ys[0]))
        return false;
    // A quad may be drawn right to left or bottom to top. The texture edges are then swapped along
    // with the position, so ul and vt always belong to the left and top screen edges.
    const bool left0 = xs[0] < xs[1], top0 = ys[0] < ys[2];
    const int x = std::min(xs[0], xs[1]), y = std::min(ys[0], ys[2]);
    const int w = std::abs(xs[1] - xs[0]), h = std::abs(ys[2] - ys[0]);
    const int ul = left0 ? U(0) : U(1), ur = left0 ? U(1) : U(0);
    const int vt = top0 ? V(0) : V(2), vb = top0 ? V(2) : V(0);
    const uint32_t uv0 = buf[L.uv(0)];
    const uint16_t clut_x = uint16_t(((uv0 >> 16) & 0x3F) * 16), clut_y = uint16_t((uv0 >> 22) & 0x1FF);
    const uint16_t page = uint16_t((buf[L.uv(1)] >> 16) & 0x1FF);
    // The plain call steps one texel per pixel, so it fits only when both spans are equal. A
    // 16-pixel quad with u from 0 to 16 qualifies; one with u from 0 to 15 is scaled, and so is a
    // mirrored texture, whose span is negative.
    if (ur - ul == w && vb - vt == h) gr_draw_textured_rect(x, y, w, h, ul, vt, clut_x, clut_y, page);
    else gr_draw_textured_rect_scaled(x, y, w, h, ul, vt, ur, vb, clut_x, clut_y, page);
    return true;
}

void exec_quad(const PolyLayout& L, uint32_t w0) {
    const uint32_t* buf = s_gpu.gp0_cmd_buf;
    int xs[4], ys[4];
    for (int i = 0; i < 4; ++i) {
        xs[i] = vx(buf[L.vertex(i)]);
        ys[i] = vy(buf[L.vertex(i)]);
    }
    // The two halves share the edge between vertices 1 and 2.
    static constexpr int kTriA[3] = {0, 1, 2}, kTriB[3] = {2, 1, 3};
    auto tri_fits = [&](const int t[3]) {
        const int tx[3] = {xs[t[0]], xs[t[1]], xs[t[2]]}, ty[3] = {ys[t[0]], ys[t[1]], ys[t[2]]};
        return !oversized(tx, ty, 3);
    };
    // Each half is measured separately on packet coordinates, so a quad with one oversized half
    // still draws the other. The results are kept for the end of the function, since the
    // transforms below change the coordinates.
    const bool a_ok = tri_fits(kTriA), b_ok = tri_fits(kTriB);
    if (!a_ok && !b_ok) return;
    const bool flat = !L.textured && !L.gouraud;
    const bool textured_flat = L.textured && !L.gouraud;
    // Runs before the transforms because it compares raw coordinates with the display size. Both
    // halves of an axis-aligned rectangle have its full extent, so here neither of them was
    // oversized.
    if (flat && draw_fullscreen_flat_quad(w0, xs, ys)) return;

    // Widescreen transforms, in this order where the family has them.
    int anchor = 0;
    if (textured_flat && squashing() && ws_tagged_anchor(&anchor))
        for (int& x : xs) x = squeeze_about(anchor, x);
    if (L.textured && squashing()) ws_auto_ui_transform_quad(xs, ys);
    if (native_wide_mode()) {
        if (!(L.textured && L.gouraud)) ws_nw_backdrop_stretch_quad(xs, ys);
        // The shift is worked out from the bounding box after the stretch and applied equally to
        // the four corners, so the quad moves without changing shape.
        if (ws_anchor_addr == 0) {
            const auto [xmin, xmax] = std::minmax_element(xs, xs + 4);
            const int shift = ws_nw_hud_shift(*xmin, *xmax - *xmin);
            for (int& x : xs) x += shift;
        }
    }
    add_offset(xs, ys, 4);
    if (quad_outside(xs, ys)) return;
    set_semi(w0);
    if (textured_flat) {
        set_modulation(w0);
        // Tested after the transforms, so the sprite gets the squeezed or shifted corners. The
        // blend and modulation state set above applies to both the sprite and the triangle path.
        if (draw_textured_quad_as_sprite(L, xs, ys)) return;
    }
    if (flat && semi_flag(w0) && ws_axis_aligned_quad(xs, ys)) {
        // One rectangle, so that no blended seam runs between the two triangles.
        const auto [xmin, xmax] = std::minmax_element(xs, xs + 4);
        const auto [ymin, ymax] = std::minmax_element(ys, ys + 4);
        const int w = *xmax - *xmin, h = *ymax - *ymin;
        // A quad with no width or height is left to the triangle calls below.
        if (w > 0 && h > 0) {
            gr_draw_flat_rect(*xmin, *ymin, w, h, color15(w0));
            return;
        }
    }
    if (L.gouraud && !L.textured) {
        const uint32_t rgb[4] = {buf[L.color(0)] & 0xFFFFFF, buf[L.color(1)] & 0xFFFFFF, buf[L.color(2)] & 0xFFFFFF,
                                 buf[L.color(3)] & 0xFFFFFF};
        // The history receives final screen coordinates, with transforms and offset applied, and
        // only for quads that passed the cull.
        gpu_history_shaded_quad(xs, ys, rgb);
    }
    if (a_ok) draw_triangle(L, w0, kTriA, xs, ys);
    if (b_ok) draw_triangle(L, w0, kTriB, xs, ys);
}

void exec_polygon(uint32_t opcode) {
    const uint32_t* buf = s_gpu.gp0_cmd_buf;
    const uint32_t w0 = buf[0];
    const PolyLayout L = layout_of(opcode);
    // Done before any size test or cull, so a polygon that is never drawn still changes the page
    // for later primitives, and set_semi sees the new blend mode.
    if (L.textured) store_texpage(buf[L.uv(1)]);
    if (opcode & 0x08) exec_quad(L, w0);
    else exec_triangle(L, w0);
}

void exec_line(uint32_t opcode) {
    const GpuState& s = s_gpu;
    const uint32_t* buf = s.gp0_cmd_buf;
    const uint32_t w0 = buf[0];
    const bool shaded = opcode & 0x10;
    // A shaded line has a colour word between its two vertices, which moves the second vertex from
    // word 2 to word 3.
    const uint32_t p0 = buf[1], p1 = shaded ? buf[3] : buf[2];
    int x[2] = {vx(p0), vx(p1)}, y[2] = {vy(p0), vy(p1)};
    if (std::abs(x[1] - x[0]) > kMaxPrimWidth || std::abs(y[1] - y[0]) > kMaxPrimHeight) return;
    if (ws_anchor_addr == 0) {
        // One shift, taken from the left end and the width, moves both ends, so the slope is kept.
        const int shift = hud_shift(std::min(x[0], x[1]), std::abs(x[1] - x[0]));
        x[0] += shift;
        x[1] += shift;
    }
    add_offset(x, y, 2);
    if (outside_bbox<2>(x, y)) return;
    set_semi(w0);
    if (shaded) gr_draw_shaded_line(x[0], y[0], color15(w0), x[1], y[1], color15(buf[2]));
    else gr_draw_line(x[0], y[0], x[1], y[1], color15(w0));
}

void exec_rect(uint32_t opcode) {
    const GpuState& s = s_gpu;
    const uint32_t* buf = s.gp0_cmd_buf;
    const uint32_t w0 = buf[0];
    const bool textured = opcode & 0x04;
    const int size_code = (opcode >> 3) & 3;
    // Rectangles get the offset at once, unlike polygons and lines, so the widescreen hooks below
    // work on coordinates that already contain it.
    int x = vx(buf[1]) + s.draw_offset_x;
    const int y = vy(buf[1]) + s.draw_offset_y;
    const uint16_t color = color15(w0);
    // Untextured packets have no texture word. In the variable-size form word 2 is the size, which
    // must not be decoded as texture data.
    const uint32_t uvw = textured ? buf[2] : 0;
    const int u = int(uvw & 0xFF), v = int((uvw >> 8) & 0xFF);
    const uint16_t clut_x = uint16_t(((uvw >> 16) & 0x3F) * 16), clut_y = uint16_t((uvw >> 22) & 0x1FF);
    // A rectangle packet carries no page, so the one left by the last page change is used.
    const uint16_t page = current_page();
    // The last covered column is one less than x plus width: 16 pixels at x 10 reach column 25.
    auto box_out = [&](int bx, int bw, int bh) { return outside_draw_area(bx, bx + bw - 1, y, y + bh - 1); };

    if (size_code == 0) {
        if (!textured) {
            // An untextured size is clamped, so a width of 1024 draws 1023 pixels. The textured
            // branch masks instead, and there 1024 becomes 0 and draws nothing.
            int w = std::min<int>(buf[2] & 0xFFFF, kMaxPrimWidth);
            const int h = std::min<int>(buf[2] >> 16, kMaxPrimHeight);
            if (native_wide_mode()) ws_expand_fullscreen_rect(&x, y, &w, h);
            // Uses the position and width after a possible full-screen expansion.
            x += hud_shift(x, w);
            if (w < 1 || h == 0) return;
            if (box_out(x, w, h)) return;
            set_semi(w0);
            gr_draw_flat_rect(x, y, w, h, color);
        } else {
            const int cmd_w = int(buf[3] & 0x3FF), h = int((buf[3] >> 16) & 0x1FF);
            int w = cmd_w;
            if (ws_xnum != ws_xden && !gpu_ws_present_native_43() && w != 0) {
                int anchor = 0;
                // The first rule that applies wins: a tagged anchor, then the automatic transform,
                // then the HUD pivot. Chaining them would squeeze the sprite twice.
                if (ws_tagged_anchor(&anchor)) {
                    x = squeeze_about(anchor, x);
                    w = squeeze_width(w);
                } else if (!ws_auto_ui_transform_rect(&x, y, &w, h) && ws_hud_sprt) {
                    // The pivot is computed from the unsqueezed position and width, so it has to
                    // be taken before either changes.
                    const int pivot = ws_hud_pivot(x, w);
                    x = squeeze_about(pivot, x);
                    w = squeeze_width(w);
                }
            }
            // The shift is based on the width in the packet, not the squeezed one.
            x += hud_shift(x, cmd_w);
            if (w < 1 || h == 0) return;
            if (box_out(x, w, h)) return;
            set_semi(w0);
            set_modulation(w0);
            // A changed width must still show the whole source. At 3:4 a 32-texel sprite is drawn
            // 24 pixels wide with its texture running from u to u + 32.
            if (w != cmd_w) gr_draw_textured_rect_scaled(x, y, w, h, u, v, u + cmd_w, v + h, clut_x, clut_y, page);
            else gr_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, page);
        }
        return;
    }
    static constexpr int kSizes[4] = {0, 1, 8, 16};
    const int sz = kSizes[size_code];
    if (!textured) {
        if (sz == 1) {
            x += hud_shift(x, 1);
            if (box_out(x, 1, 1)) return;
        } else if (sz == 8) {
            x += hud_shift(x, 8);
            if (box_out(x, 8, 8)) return;
        }
        set_semi(w0);
        gr_draw_flat_rect(x, y, sz, sz, color);
        return;
    }
    // Here 0 means the sprite keeps its size, a positive value is the new width and a negative one
    // means it is not drawn.
    int new_w = squashing() ? ws_sprt_fixed_transform(&x, y, sz) : 0;
    if (sz == 1) {
        new_w = 0;
    } else {
        x += hud_shift(x, sz);
        if (box_out(x, new_w > 0 ? new_w : sz, sz)) return;
    }
    if (new_w < 0) return;
    set_semi(w0);
    set_modulation(w0);
    if (new_w == 0 || new_w == sz) gr_draw_textured_rect(x, y, sz, sz, u, v, clut_x, clut_y, page);
    else gr_draw_textured_rect_scaled(x, y, new_w, sz, u, v, u + sz, v + sz, clut_x, clut_y, page);
}

}  // namespace

// Only the upper bounds are tested, so the caller must pass nothing but drawing opcodes. Polylines
// do not come through here; they start in gp0_polyline_start and are fed word by word.
void gp0_exec_primitive(uint32_t opcode) {
    if (opcode < 0x40) exec_polygon(opcode);
    else if (opcode < 0x60) exec_line(opcode);
    else exec_rect(opcode);
}

void gp0_polyline_start(uint32_t word) {
    GpuState& s = s_gpu;
    const uint32_t opcode = word >> 24;
    // Tells gp0_polyline_word what it holds: 0 for no vertex yet, 1 for a previous vertex, and 2,
    // in shaded strips only, for a vertex plus the colour of the next one.
    s.polyline_has_prev = 0;
    s.polyline_semi_trans = semi_flag(word);
    s.polyline_color = s.polyline_prev_c = color15(word);
    // Set once for the whole strip; the words that follow do not touch the blend state.
    gr_set_semi_transparency(int(s.polyline_semi_trans), int(s.semi_transparency));
    // write_gp0 returns straight after this function without running gp0_execute_command, so the
    // draw and opcode counts are kept here.
    ++s_gpu_host.gp0_draw_count;
    ++s_gpu_host.gp0_opcode_count[opcode];
    s.gp0_cmd_buf[0] = word;
    s.gp0_cmd_source_addr = s.gp0_next_source_addr;
    gp0_ring_record(&word, 1);
    // Bit 28 selects the shaded form. A polyline has no fixed length, so the state holds until an
    // end word arrives or the GPU is reset.
    s.gp0_state = (word >> 28) & 1 ? kGp0ShadedPolyline : kGp0MonoPolyline;
}

void gp0_polyline_word(uint32_t word) {
    GpuState& s = s_gpu;
    // Tested before the word is interpreted, so in a shaded strip it applies to colour words as
    // well as vertices.
    if ((word & kPolylineEndMask) == kPolylineEnd) {
        s.gp0_state = kGp0Idle;
        return;
    }
    auto vertex = [&](int& x, int& y) {
        x = vx(word) + s.draw_offset_x;
        y = vy(word) + s.draw_offset_y;
    };
    auto in_limits = [&](int x, int y) {
        // The same limits as for single lines, written as strict comparisons. Both points contain
        // the drawing offset, which cancels while it stays unchanged.
        return std::abs(x - s.polyline_prev_x) < 1024 && std::abs(y - s.polyline_prev_y) < 512;
    };
    if (s.gp0_state == kGp0MonoPolyline) {
        int x, y;
        vertex(x, y);
        if (s.polyline_has_prev && in_limits(x, y)) gr_draw_line(s.polyline_prev_x, s.polyline_prev_y, x, y, s.polyline_color);
        // The new point becomes the start of the next segment even when this one was too long to
        // draw, so one bad segment does not end the strip.
        s.polyline_prev_x = x;
        s.polyline_prev_y = y;
        s.polyline_has_prev = 1;
        return;
    }
    // Words arrive as vertex, colour, vertex, colour and so on. The first vertex uses the colour
    // from the command word, and each later colour is held until its vertex completes a segment.
    switch (s.polyline_has_prev) {
        case 0:
            vertex(s.polyline_prev_x, s.polyline_prev_y);
            s.polyline_prev_c = s.polyline_color;
            s.polyline_has_prev = 1;
            break;
        case 1:
            s.polyline_color = color15(word);
            s.polyline_has_prev = 2;
            break;
        default: {
            int x, y;
            vertex(x, y);
            if (in_limits(x, y))
                gr_draw_shaded_line(s.polyline_prev_x, s.polyline_prev_y, s.polyline_prev_c, x, y, s.polyline_color);
            s.polyline_prev_x = x;
            s.polyline_prev_y = y;
            // The end colour becomes the start colour of the next segment, so shading is
            // continuous across the joint.
            s.polyline_prev_c = s.polyline_color;
            s.polyline_has_prev = 1;
            break;
        }
    }
}

}  // namespace gpu
