// Vulkan renderer: drawing state, the geometry and textured batches, VRAM passes and the back-end table.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/sw_renderer.h"
#include "render/vk_internal.h"
#include "render/vk_renderer.h"
#include "render/vram_areas.h"

namespace vkr {

// The caller must already have moved the VRAM image to the colour attachment layout and must end
// the pass itself. The old and new layouts of both barriers are equal, so nothing is converted:
// they only make this pass wait for the depth-stencil and colour writes of the pass before it.
void begin_vram_pass(VkCommandBuffer cb) {
    Objects& o = s_vk.o;
    const int s = s_vk.scale;
    VkImageMemoryBarrier b[2]{};
    for (auto& x : b) {
        x.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        x.srcQueueFamilyIndex = x.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    }
    b[0].srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b[0].dstAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    b[0].oldLayout = b[0].newLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    b[0].image = o.ds.img;
    b[0].subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    vkf.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
                             VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, 0,
                             0, nullptr, 0, nullptr, 1, &b[0]);
    // Colour is written in a different pipeline stage from depth and stencil, so it gets a barrier
    // call of its own with its own stage masks. Read access is included because blending reads the
    // attachment.
    b[1].srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b[1].dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    b[1].oldLayout = b[1].newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    b[1].image = o.vram.img;
    b[1].subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkf.vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                             VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0, nullptr, 0, nullptr, 1, &b[1]);
    VkRenderPassBeginInfo bi{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    bi.renderPass = o.rpass;
    bi.framebuffer = o.fbo;
    bi.renderArea = {{0, 0}, {uint32_t(kVramW * s), uint32_t(kVramH * s)}};
    vkf.vkCmdBeginRenderPass(cb, &bi, VK_SUBPASS_CONTENTS_INLINE);
}

// Reads the draw area at the time the batch is recorded, not when its triangles were queued, which
// is why vkb_set_draw_area flushes before it changes the area.
void set_vp_scissor(VkCommandBuffer cb) {
    const int s = s_vk.scale;
    const DrawState& d = s_vk.draw;
    VkViewport vp{0, 0, float(kVramW * s), float(kVramH * s), 0, 1};
    vkf.vkCmdSetViewport(cb, 0, 1, &vp);
    const int x = std::max(d.x1, 0), y = std::max(d.y1, 0);
    // The draw area includes its last column and row, hence the + 1: x1 = 0 and x2 = 319 give 320
    // pixels, or 640 at scale 2. An inverted area is held at zero size, because a negative width
    // would become huge when cast to unsigned.
    const int w = std::max(std::min(d.x2, kVramW - 1) - x + 1, 0), h = std::max(std::min(d.y2, kVramH - 1) - y + 1, 0);
    VkRect2D sc{{x * s, y * s}, {uint32_t(w * s), uint32_t(h * s)}};
    vkf.vkCmdSetScissor(cb, 0, 1, &sc);
}

namespace {

// The mapped vertex buffer is addressed as an array of this struct, while compact_vertex_buffers
// moves the same data by kGeoVertexBytes, so the two sizes have to agree.
struct GeoVertex {
    float x, y, r, g, b, a;
};
static_assert(sizeof(GeoVertex) == kGeoVertexBytes);

// Alpha carries the mask bit (1) and whether the fragment stage interpolates the colour along the edges and
// spans of the triangle as the software rasteriser does (2), which only a Gouraud triangle at integer
// positions asks for.
GeoVertex geo_vertex(float x, float y, uint16_t rgb15, bool mask_set, bool edge_walk = false) {
    return {x,
            y,
            unorm_of_5bit(rgb15),
            unorm_of_5bit(rgb15 >> 5),
            unorm_of_5bit(rgb15 >> 10),
            float((mask_set ? 1 : 0) + (edge_walk ? 2 : 0))};
}

// walk: 1 when the fragment stage walks the triangle as the software rasteriser does, plus 2 (4) when u (v)
// was written one higher for the GPU's own sampling.
struct TexVertex {
    // Page, palette position, depth, raw flag and clamp travel with each vertex, so triangles with
    // different textures can share a batch. The clamp order is lowest u, lowest v, highest u,
    // highest v. A weight of 0 means that the triangle has no perspective data.
    float x, y, u, v, r, g, b, walk, page_x, page_y, clut_x, clut_y, depth, raw, clamp[4], weight;
};
static_assert(sizeof(TexVertex) == kTexVertexBytes);

// Holds what is constant for a whole draw. Three floats and five integers take 32 bytes, so the
// unused member keeps window on a 16-byte boundary.
struct TexPush {
    float bias, x_offset, half_width;
    int32_t pass, mask_set, filter, scale, unused, window[4];
};
static_assert(sizeof(TexPush) == 48);

// Gives -1 for opaque drawing, otherwise the mode from 0 to 3. Pipelines are asked for with this
// value plus one, so that 0 can stand for no blending.
int current_semi() { return s_vk.draw.semi_enabled ? s_vk.draw.semi_mode : -1; }

// Both buffers stay mapped and are written in place. Vertices of a batch being built lie from base
// to base + count; those below base belong to draws already recorded and must not be overwritten
// until the GPU has finished with them.
GeoVertex* geo_vertices() { return reinterpret_cast<GeoVertex*>(s_vk.o.vbuf_map); }
TexVertex* tex_vertices() { return reinterpret_cast<TexVertex*>(s_vk.o.tbuf_map); }

// Adds a box to the pack-dirty rectangle after clipping it to the draw area.
void pack_dirty_clipped(const Rect& box) {
    const DrawState& d = s_vk.draw;
    const int x0 = std::max({box.x0, d.x1, 0}), y0 = std::max({box.y0, d.y1, 0});
    const int x1 = std::min({box.x1, d.x2, kVramW - 1}), y1 = std::min({box.y1, d.y2, kVramH - 1});
    // The bounds are inclusive. With a draw area of 0 to 319, a box from 300 to 340 is recorded as
    // 300 to 319, and one that starts at 320 adds nothing.
    if (x0 <= x1 && y0 <= y1) pack_dirty_add(x0, y0, x1, y1);
}

// Has to run before any untextured vertex is queued. Pending uploads and textured triangles are
// sent out first, so that the new primitive lands on top of them in the order of the calls.
void start_untextured() {
    flush_cpu_upload();
    flush_tex_batch();
    Batch& g = s_vk.o.geo;
    const DrawState& d = s_vk.draw;
    // A batch is drawn with one pipeline and one stencil rule, so a change of blending or mask
    // state closes it. The setters themselves flush nothing; the difference is noticed here, when
    // the next primitive arrives.
    if (g.count > 0 && (g.semi != current_semi() || g.mask_set != d.mask_set || g.mask_check != d.mask_check))
        flush_geometry();
    if (g.count == 0) {
        g.semi = current_semi();
        g.mask_set = d.mask_set;
        g.mask_check = d.mask_check;
    }
}

void geo_reserve(int n) {
    Batch& g = s_vk.o.geo;
    // A flush moves base past the queued vertices and empties the batch, but frees no space, so
    // the second test looks at base alone. In a buffer of 1000 with base 990 and count 6,
    // reserving 6 flushes first, and 996 + 6 still does not fit, so the GPU is synchronised. The
    // batch's blend and mask fields survive the flush, so the vertices that follow keep the right
    // state.
    if (g.base + g.count + n > kGeoVertices) flush_geometry();
    if (g.base + n > kGeoVertices) vk_gpu_sync_internal();
}

// Does no bounds check: geo_reserve must have made room for the whole primitive. The mask bit
// comes from the batch, not the current state, so all its vertices agree with the stencil rule it
// is drawn with.
void geo_push(float x, float y, uint32_t rgb15, bool edge_walk = false) {
    Batch& g = s_vk.o.geo;
    GeoVertex& v = geo_vertices()[g.base + g.count++];
    v = geo_vertex(x, y, uint16_t(rgb15), g.mask_set, edge_walk);
    // Rounds outwards, since precise and line vertices can lie between pixels: an x of 9.5 grows
    // the box to cover 9 to 10.
    rect_grow(g.box, int(std::floor(x)), int(std::floor(y)), int(std::ceil(x)), int(std::ceil(y)));
}

void geo_triangle(const int xs[3], const int ys[3], const uint16_t cs[3]) {
    DrawState& d = s_vk.draw;
    if (s_vk.o.ready) {
        start_untextured();
        geo_reserve(3);
        // Edge walking is asked for only if the corner colours differ, because a flat triangle has
        // nothing to interpolate. The precise branch leaves it off, since its positions need not
        // be integers.
        const bool shaded = cs[0] != cs[1] || cs[1] != cs[2];
        for (int i = 0; i < 3; ++i) {
            if (d.precise_valid) geo_push(d.px[i], d.py[i], cs[i]);
            else geo_push(float(xs[i]), float(ys[i]), cs[i], shaded);
        }
    }
    // Precise and perspective data serve one triangle only. They are dropped even when nothing
    // could be drawn; otherwise they would be applied to the next triangle.
    d.precise_valid = d.persp_valid = false;
}

// Draws a line as two triangles that reach half a pixel to each side of it, measured along its
// normal. Each end keeps its own colour, so a shaded line blends from c0 to c1 along its length.
void line_quad(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (!s_vk.o.ready) return;
    start_untextured();
    geo_reserve(6);
    const float dx = float(x1 - x0), dy = float(y1 - y0);
    const float len2 = dx * dx + dy * dy;
    float nx = 0.5f, ny = 0.5f;
    // The test keeps a line of zero length from dividing by zero; the end points are integers, so
    // any other line has a squared length of at least 1. From (0,0) to (10,0), k is 0.05 and the
    // normal is (0, 0.5), so the quad runs from y = -0.5 to y = 0.5.
    if (len2 > 0.0001f) {
        const float k = 0.5f / std::sqrt(len2);
        nx = -dy * k;
        ny = dx * k;
    }
    const float ax = float(x0), ay = float(y0), bx = float(x1), by = float(y1);
    geo_push(ax + nx, ay + ny, c0);
    geo_push(bx + nx, by + ny, c1);
    geo_push(bx - nx, by - ny, c1);
    geo_push(ax + nx, ay + ny, c0);
    geo_push(bx - nx, by - ny, c1);
    geo_push(ax - nx, ay - ny, c0);
}

// Expects start_untextured to have been called and the size to be positive; draw_flat_rect sees to
// both. The right and bottom edges are exclusive: x = 10 with w = 5 spans 10 to 15 and fills
// columns 10 to 14.
void rect_vertices(int x, int y, int w, int h, uint16_t c) {
    Batch& g = s_vk.o.geo;
    geo_reserve(6);
    const float X0 = float(x), Y0 = float(y), X1 = float(x + w), Y1 = float(y + h);
    const GeoVertex tmpl = geo_vertex(0, 0, c, g.mask_set);
    const float pts[6][2] = {{X0, Y0}, {X1, Y0}, {X1, Y1}, {X0, Y0}, {X1, Y1}, {X0, Y1}};
    for (const auto& p : pts) {
        GeoVertex v = tmpl;
        v.x = p[0];
        v.y = p[1];
        geo_vertices()[g.base + g.count++] = v;
    }
    rect_grow(g.box, x, y, x + w, y + h);
}

// The push block of the geometry pipelines, with the vertices they read as storage.
void push_geo(VkCommandBuffer cb, float x_offset, float half_width) {
    const struct {
        float bias, x_offset, half_width;
        int32_t scale;
    } push{bias(), x_offset, half_width, s_vk.scale};
    static_assert(sizeof push == 16);
    vkf.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_vk.o.pl_geo, 0, 1, &s_vk.o.ds_geo, 0, nullptr);
    vkf.vkCmdPushConstants(cb, s_vk.o.pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
}

// The flat rectangle that spans the whole 4:3 content of the current wide target is drawn again across
// the whole wide image, so that its margins get the same fill.
void full_width_rect(int y, int h, uint16_t c) {
    Objects& o = s_vk.o;
    if (!o.ready || o.wide_cur < 0) return;
    // The geometry batch must be empty on entry, as it is after the flush in draw_flat_rect. The
    // code below moves base past its own six vertices without touching count, so queued vertices
    // would lose their place.
    start_untextured();
    Batch& g = o.geo;
    geo_reserve(6);
    const int W = o.wide_w;
    const int first = g.base + g.count;
    const GeoVertex tmpl = geo_vertex(0, 0, c, g.mask_set);
    const float pts[6][2] = {{0, float(y)}, {float(W), float(y)}, {float(W), float(y + h)},
                             {0, float(y)}, {float(W), float(y + h)}, {0, float(y + h)}};
    for (int i = 0; i < 6; ++i) {
        GeoVertex v = tmpl;
        v.x = pts[i][0];
        v.y = pts[i][1];
        geo_vertices()[first + i] = v;
    }
    // Moving base on keeps later primitives from overwriting these vertices before the GPU has
    // read them. Neither the batch box nor the pack-dirty rectangle grows, because only the wide
    // image is drawn here and VRAM stays as it is.
    g.base = first + 6;  // consumed at once
    VkCommandBuffer cb = work_cb();
    wide_pass_begin(cb);
    int mode;
    uint32_t ref;
    stencil_rule(g.mask_set, g.mask_check, &mode, &ref);
    const int semi = g.semi;
    VkPipeline pipe = get_pipeline(kPipeGeo, semi < 0 ? 0 : semi + 1, mode, 0);
    if (pipe) {
        // The scissor is opened to the whole wide image, because the draw area would cut off the
        // margins that this rectangle is meant to reach.
        VkRect2D sc{{0, 0}, {uint32_t(W * s_vk.scale), uint32_t(kVramH * s_vk.scale)}};
        vkf.vkCmdSetScissor(cb, 0, 1, &sc);
        vkf.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        vkf.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
        // The vertices are already in coordinates of the wide image, from 0 to W, so they need no
        // offset.
        push_geo(cb, 0.0f, float(W) / 2.0f);
        const VkDeviceSize off = 0;
        vkf.vkCmdBindVertexBuffers(cb, 0, 1, &o.vbuf, &off);
        vkf.vkCmdDraw(cb, 6, 1, uint32_t(first), 0);
    }
    vkf.vkCmdEndRenderPass(cb);
    o.work_pending = true;
}

// Clamp rectangle of one texture coordinate of a triangle, and whether its values are shifted by one.
void uv_clamp_shift(const int c[3], int area, int gx, int gy, int* lo, int* hi, bool* shift) {
    int cmin = std::min({c[0], c[1], c[2]}), cmax = std::max({c[0], c[1], c[2]});
    const int sigma = area < 0 ? -1 : 1;
    // True when the coordinate changes along just one screen axis, as on an upright sprite. Only
    // then is one end of the range an edge that no pixel reaches; rotated or skewed triangles keep
    // the full range.
    const bool one_axis = area != 0 && ((gx != 0) != (gy != 0));
    const int g = gx != 0 ? gx : gy;
    *shift = false;
    if (one_axis && cmin < cmax) {
        // Going up from 0 to 16, the pixels use texels 0 to 15, so the top is lowered. Going down
        // from 16 to 0 they use 16 to 1, so the bottom is raised, and the caller is told to add
        // one to the coordinates.
        if (sigma * g > 0) cmax -= 1;
        if (sigma * g < 0) cmin += 1;
    }
    // Coordinates wrap at 256, so a range that crosses that border cannot be given as one interval
    // and the clamp opens to the whole page. This runs after the correction above: 240 to 256 has
    // by then become 240 to 255 and stays a tight range.
    if ((cmin >> 8) == (cmax >> 8)) {
        *lo = cmin & 255;
        *hi = cmax & 255;
    } else {
        *lo = 0;
        *hi = 255;
    }
    if (one_axis && sigma * g < 0) *shift = true;
}

// The rule of uv_clamp_shift for a rectangle, where the direction follows from the order of the
// two ends. Both 32 to 48 and 47 to 31 give a clamp of 32 to 47. Equal ends leave a single texel.
void rect_clamp(int a0, int a1, int* lo, int* hi) {
    int cmin = std::min(a0, a1), cmax = std::max(a0, a1);
    if (a1 > a0 && cmin < cmax) cmax -= 1;
    if (a1 < a0 && cmin < cmax) cmin += 1;
    if ((cmin >> 8) == (cmax >> 8)) {
        *lo = cmin & 255;
        *hi = cmax & 255;
    } else {
        *lo = 0;
        *hi = 255;
    }
}

// x and y hold whole pixel positions even though they are floats. Precise positions stay in the
// draw state and replace them only when the vertices are written.
struct TexTri {
    float x[3], y[3];
    int u[3], v[3];
    float rgb[3][3];
    int page, clut_x, clut_y, raw, semi;
};

// Value 3 of the two depth bits is treated like 2, so callers have just three cases to handle.
int page_depth(int page) { return std::min((page >> 7) & 3, 2); }

// All bounds are inclusive, so rectangles that share a single column or row overlap. An invalid
// rectangle overlaps nothing.
bool overlaps(const Rect& r, int x0, int y0, int x1, int y1) {
    return r.valid && r.x0 <= x1 && r.x1 >= x0 && r.y0 <= y1 && r.y1 >= y0;
}

// Queues one triangle in the textured batch. With clamp_rect the caller has already worked out the
// clamp and shifted the coordinates; without it both are derived here. The renderer must be ready.
void gpu_textured_triangle(TexTri t, const int* clamp_rect) {
    Objects& o = s_vk.o;
    const DrawState& d = s_vk.draw;
    int clamp[4];
    // Triangles at integer positions are walked as the software rasteriser walks them (which needs the
    // coordinates as given, so the shift below is marked for the vertex stage to take back).
    int walk_flags = 0;
    if (clamp_rect) {
        std::copy(clamp_rect, clamp_rect + 4, clamp);
    } else {
        const int ix[3] = {int(t.x[0]), int(t.x[1]), int(t.x[2])}, iy[3] = {int(t.y[0]), int(t.y[1]), int(t.y[2])};
        // Twice the signed area. For corners (0,0), (16,0), (0,16) it is 256. With u = 0, 16, 0
        // the gradients are gx = 256 and gy = 0, one texel per pixel to the right, and u is
        // clamped to 0 to 15.
        const int area = (ix[1] - ix[0]) * (iy[2] - iy[0]) - (ix[2] - ix[0]) * (iy[1] - iy[0]);
        auto grads = [&](const int c[3], int* gx, int* gy) {
            *gx = c[0] * (iy[1] - iy[2]) + c[1] * (iy[2] - iy[0]) + c[2] * (iy[0] - iy[1]);
            *gy = c[0] * (ix[2] - ix[1]) + c[1] * (ix[0] - ix[2]) + c[2] * (ix[1] - ix[0]);
        };
        int gx, gy;
        bool su, sv;
        grads(t.u, &gx, &gy);
        uv_clamp_shift(t.u, area, gx, gy, &clamp[0], &clamp[2], &su);
        grads(t.v, &gx, &gy);
        uv_clamp_shift(t.v, area, gx, gy, &clamp[1], &clamp[3], &sv);
        for (int i = 0; i < 3; ++i) {
            if (su) ++t.u[i];
            if (sv) ++t.v[i];
        }
        if (!d.precise_valid) walk_flags = 1 | (su ? 2 : 0) | (sv ? 4 : 0);
    }
    // Must come before the overlap test below: flushing the geometry adds its box to the
    // pack-dirty rectangle, and a triangle that samples what was just drawn would otherwise not be
    // noticed. It also keeps the drawing order.
    flush_geometry();
    flush_cpu_upload();
    const int depth = page_depth(t.page);
    // Bits 0 to 3 choose the column in steps of 64 words and bit 4 the row in steps of 256 lines.
    // Page 0x85 starts at x = 320, y = 0 and has depth 1.
    const int px = (t.page & 15) * 64, py = ((t.page >> 4) & 1) * 256;
    // Last column of the page, counted in VRAM words. A page is 256 texels wide, with four texels
    // to a word at depth 0, two at depth 1 and one at depth 2, so page 0x85 covers columns 320 to
    // 447.
    const int page_w = depth == 0 ? 63 : depth == 1 ? 127 : 255;
    bool reads_drawn = overlaps(o.pack_dirty, px, py, px + page_w, py + 255);
    if (depth < 2)
        reads_drawn = reads_drawn ||
                      overlaps(o.pack_dirty, t.clut_x, t.clut_y, t.clut_x + (depth == 0 ? 15 : 255), t.clut_y);
    // The texture or its palette lies where something was drawn since the last pack. The queued
    // triangles go first, because their boxes were added to the rectangle when they were queued:
    // they have to be in VRAM before it is packed for sampling.
    if (reads_drawn) {
        flush_tex_batch();
        pack_flush();
    }
    Batch& b = o.texb;
    if (b.count > 0) {
        // Only opaque triangles are merged, so each semi-transparent one gets a batch of its own.
        // tex_passes draws the whole batch once per pass, and overlapping blended triangles in one
        // batch would not be finished one after the other.
        const bool same = t.semi < 0 && b.semi < 0 && b.mask_set == d.mask_set && b.mask_check == d.mask_check &&
                          b.filter == d.filter && std::equal(b.window, b.window + 4, d.tw);
        if (!same) flush_tex_batch();
    }
    // The same two steps as in geo_reserve: a flush empties the batch but leaves base where its
    // vertices ended, so lack of space behind base needs a GPU sync.
    if (b.base + b.count + 3 > kTexVertices) flush_tex_batch();
    if (b.base + 3 > kTexVertices) vk_gpu_sync_internal();
    if (b.count == 0) {
        b.semi = t.semi;
        std::copy(d.tw, d.tw + 4, b.window);
        b.mask_set = d.mask_set;
        b.mask_check = d.mask_check;
        b.filter = d.filter;
    }
    Rect box{};
    for (int i = 0; i < 3; ++i) {
        TexVertex& v = tex_vertices()[b.base + b.count + i];
        const float x = d.precise_valid ? d.px[i] : t.x[i], y = d.precise_valid ? d.py[i] : t.y[i];
        v = TexVertex{x,
                      y,
                      float(t.u[i]),
                      float(t.v[i]),
                      t.rgb[i][0],
                      t.rgb[i][1],
                      t.rgb[i][2],
                      float(walk_flags),
                      float(px),
                      float(py),
                      float(t.clut_x),
                      float(t.clut_y),
                      float(depth),
                      float(t.raw ? 1 : 0),
                      {float(clamp[0]), float(clamp[1]), float(clamp[2]), float(clamp[3])},
                      d.persp_valid ? d.pw[i] : 0.0f};
        const int bx = int(t.x[i]), by = int(t.y[i]);
        rect_grow(box, bx, by, bx, by);
    }
    // The box already holds the integer corners; the precise ones are added to it because they can
    // fall outside. Each covers the pixel it lies in and the next one.
    if (d.precise_valid) {
        for (int i = 0; i < 3; ++i)
            rect_grow(box, int(std::floor(d.px[i])), int(std::floor(d.py[i])), int(std::floor(d.px[i])) + 1,
                    int(std::floor(d.py[i])) + 1);
    }
    b.count += 3;
    // Marked when the triangle is queued, not when it is flushed, so that a later triangle of the
    // same batch that samples this area is caught by the overlap test.
    pack_dirty_clipped(box);
    o.gpu_dirty = true;
}

// Draws the same vertices twice, with push.pass telling the shaders which pass is running. push is
// a copy, so the caller can reuse its block for the wide image.
void tex_passes(VkCommandBuffer cb, const Batch& b, TexPush push, uint32_t first, uint32_t count) {
    Objects& o = s_vk.o;
    int mode;
    uint32_t ref;
    stencil_rule(b.mask_set, b.mask_check, &mode, &ref);
    // Stencil mode and reference of the second pass, the same pair that copy_rect uses for pixels
    // that carry the mask bit. They differ from the first pass because the stencil has to follow
    // that bit.
    const int mode2 = b.mask_check ? 2 : 0;
    const uint32_t ref2 = b.mask_check ? 0 : 1;
    struct Pass {
        int number;
        VkPipeline pipe;
        uint32_t ref;
    };
    Pass passes[2];
    if (b.semi < 0) {
        passes[0] = {0, get_pipeline(kPipeTex, 0, mode, 0), ref};
        passes[1] = {2, get_pipeline(kPipeTex, 0, mode2, 1), ref2};
    } else {
        // With semi-transparency, pass 1 uses the pipeline without blending and pass 2 the one
        // that blends by the batch's mode, so one triangle can hold both solid and blended texels.
        passes[0] = {1, get_pipeline(kPipeTex, 0, mode, 0), ref};
        passes[1] = {2, get_pipeline(kPipeTex, b.semi + 1, mode2, 0), ref2};
    }
    for (const Pass& p : passes) {
        if (!p.pipe) continue;  // creation failed: that pass draws nothing this time
        push.pass = p.number;
        vkf.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipe);
        vkf.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, p.ref);
        vkf.vkCmdPushConstants(cb, o.pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                               sizeof push, &push);
        vkf.vkCmdDraw(cb, count, 1, first, 0);
    }
}

void bind_tex_inputs(VkCommandBuffer cb) {
    Objects& o = s_vk.o;
    vkf.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, o.pl_tex, 0, 1, &o.ds_tex, 0, nullptr);
    const VkDeviceSize off = 0;
    vkf.vkCmdBindVertexBuffers(cb, 0, 1, &o.tbuf, &off);
}

}  // namespace

// Records the untextured batch into VRAM and, when a wide target is set, into the wide image as
// well. An empty batch costs nothing, so callers need not check first.
void flush_geometry() {
    Objects& o = s_vk.o;
    Batch& g = o.geo;
    if (!o.ready || g.count == 0) return;
    const uint32_t first = uint32_t(g.base), count = uint32_t(g.count);
    // The batch is closed before anything is recorded; first and count keep its range. base only
    // moves forward here, since the GPU still has to read these vertices.
    g.base += g.count;
    g.count = 0;
    ++s_vk.cur.geo;
    VkCommandBuffer cb = work_cb();
    img_to(cb, o.vram.img, &o.vram.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_vram_pass(cb);
    set_vp_scissor(cb);
    int mode;
    uint32_t ref;
    stencil_rule(g.mask_set, g.mask_check, &mode, &ref);
    VkPipeline pipe = get_pipeline(kPipeGeo, g.semi < 0 ? 0 : g.semi + 1, mode, 0);
    const VkDeviceSize off = 0;
    if (pipe) {
        vkf.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        vkf.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
        push_geo(cb, 0.0f, 512.0f);
        vkf.vkCmdBindVertexBuffers(cb, 0, 1, &o.vbuf, &off);
        vkf.vkCmdDraw(cb, count, 1, first, 0);
    }
    vkf.vkCmdEndRenderPass(cb);
    // The second drawing shifts the vertices from VRAM to wide coordinates. With a target base of
    // 320 and an offset of 53 the shift is -267, which takes x = 320 to 53.
    if (o.wide_cur >= 0 && !g.no_mirror) {
        wide_pass_begin(cb);
        if (pipe) {
            vkf.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
            vkf.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, ref);
            push_geo(cb, float(o.wide_offset - o.wide_cur_base), float(o.wide_w) / 2.0f);
            vkf.vkCmdBindVertexBuffers(cb, 0, 1, &o.vbuf, &off);
            vkf.vkCmdDraw(cb, count, 1, first, 0);
        }
        vkf.vkCmdEndRenderPass(cb);
    }
    // The flag holds for one flush only; left set, it would keep later batches out of the wide
    // image.
    g.no_mirror = false;
    // Between passes the VRAM image rests in the transfer source layout; flush_tex_batch and
    // copy_rect leave it that way too.
    img_to(cb, o.vram.img, &o.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    o.work_pending = true;
    if (g.box.valid) {
        pack_dirty_clipped(g.box);
        g.box.valid = false;
    }
    o.gpu_dirty = true;
}

// Samples the raw image while drawing into the VRAM image, so no pass reads the attachment it
// writes. The pack-dirty rectangle is not touched, because gpu_textured_triangle has already
// marked each triangle.
void flush_tex_batch() {
    Objects& o = s_vk.o;
    Batch& b = o.texb;
    if (!o.ready || b.count == 0) return;
    const uint32_t first = uint32_t(b.base), count = uint32_t(b.count);
    b.base += b.count;
    b.count = 0;
    ++s_vk.cur.tex;
    VkCommandBuffer cb = work_cb();
    img_to(cb, o.raw.img, &o.raw.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, o.vram.img, &o.vram.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_vram_pass(cb);
    set_vp_scissor(cb);
    bind_tex_inputs(cb);
    TexPush push{bias(), 0.0f, 512.0f, 0, b.mask_set, b.filter, s_vk.scale, 0,
                 {b.window[0], b.window[1], b.window[2], b.window[3]}};
    tex_passes(cb, b, push, first, count);
    vkf.vkCmdEndRenderPass(cb);
    if (o.wide_cur >= 0) {
        wide_pass_begin(cb);
        // The wide pass binds its inputs again and reuses the push block with only the offset and
        // half width changed, so window, filter and mask setting match the VRAM drawing.
        bind_tex_inputs(cb);
        push.x_offset = float(o.wide_offset - o.wide_cur_base);
        push.half_width = float(o.wide_w) / 2.0f;
        tex_passes(cb, b, push, first, count);
        vkf.vkCmdEndRenderPass(cb);
    }
    img_to(cb, o.vram.img, &o.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    o.work_pending = true;
    o.gpu_dirty = true;
}

// The order of the two calls does not matter: queueing either kind of primitive first flushes the
// other batch, so at most one of them holds vertices.
void flush_batches() {
    flush_tex_batch();
    flush_geometry();
}

// Moves the vertices not yet drawn to the start of each buffer, so that the space below base can
// be used again. The GPU must have finished all recorded draws, since their vertices are
// overwritten.
void compact_vertex_buffers() {
    Objects& o = s_vk.o;
    if (o.vbuf_map && o.geo.base > 0) {
        // The ranges can overlap, hence memmove. With base 900 and count 6, vertices 900 to 905
        // become 0 to 5; with count 0 only base is reset.
        std::memmove(o.vbuf_map, o.vbuf_map + size_t(o.geo.base) * kGeoVertexBytes, size_t(o.geo.count) * kGeoVertexBytes);
        o.geo.base = 0;
    }
    if (o.tbuf_map && o.texb.base > 0) {
        std::memmove(o.tbuf_map, o.tbuf_map + size_t(o.texb.base) * kTexVertexBytes,
                     size_t(o.texb.count) * kTexVertexBytes);
        o.texb.base = 0;
    }
}

// ---- Slots that draw ----

void draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c, c, c};
    geo_triangle(xs, ys, cs);
}

void draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c0, c1, c2};
    geo_triangle(xs, ys, cs);
}

void draw_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                            const uint32_t* rgb24, int clut_x, int clut_y, int page, int raw) {
    DrawState& d = s_vk.draw;
    if (s_vk.o.ready) {
        TexTri t{};
        for (int i = 0; i < 3; ++i) {
            t.x[i] = float(xs[i]);
            t.y[i] = float(ys[i]);
            t.u[i] = us[i];
            t.v[i] = vs[i];
            // Colours per corner have red in the lowest byte. Without them all three corners take
            // the modulation colour of the draw state.
            if (rgb24) {
                t.rgb[i][0] = float(rgb24[i] & 255) / 255.0f;
                t.rgb[i][1] = float((rgb24[i] >> 8) & 255) / 255.0f;
                t.rgb[i][2] = float((rgb24[i] >> 16) & 255) / 255.0f;
            } else {
                t.rgb[i][0] = float(d.mod_r) / 255.0f;
                t.rgb[i][1] = float(d.mod_g) / 255.0f;
                t.rgb[i][2] = float(d.mod_b) / 255.0f;
            }
        }
        t.page = page;
        t.clut_x = clut_x;
        t.clut_y = clut_y;
        t.raw = raw;
        t.semi = current_semi();
        gpu_textured_triangle(t, nullptr);
    }
    // As in geo_triangle, the precise and perspective data are used up by this call, whether or
    // not it drew.
    d.precise_valid = d.persp_valid = false;
}

void draw_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                        int page) {
    if (w < 1 || h < 1) return;
    const DrawState& d = s_vk.draw;
    int clamp[4];
    // The clamp has to be taken from the coordinates as given, before the shift below. For u from
    // 47 down to 31 it is 32 to 47, and the shifted ends are then 48 and 32.
    rect_clamp(u0, u1, &clamp[0], &clamp[2]);
    rect_clamp(v0, v1, &clamp[1], &clamp[3]);
    if (u0 > u1) {
        ++u0;
        ++u1;
    }
    if (v0 > v1) {
        ++v0;
        ++v1;
    }
    if (!s_vk.o.ready) return;
    TexTri t{};
    for (auto& c : t.rgb) {
        c[0] = float(d.mod_r) / 255.0f;
        c[1] = float(d.mod_g) / 255.0f;
        c[2] = float(d.mod_b) / 255.0f;
    }
    t.page = page;
    t.clut_x = clut_x;
    t.clut_y = clut_y;
    t.raw = d.mod_raw;
    t.semi = current_semi();
    const float X0 = float(x), Y0 = float(y), X1 = float(x + w), Y1 = float(y + h);
    // The two triangles share the diagonal from top right to bottom left, and both get the clamp
    // of the whole rectangle.
    TexTri a = t;
    a.x[0] = X0, a.y[0] = Y0, a.u[0] = u0, a.v[0] = v0;
    a.x[1] = X1, a.y[1] = Y0, a.u[1] = u1, a.v[1] = v0;
    a.x[2] = X0, a.y[2] = Y1, a.u[2] = u0, a.v[2] = v1;
    TexTri b = t;
    b.x[0] = X1, b.y[0] = Y0, b.u[0] = u1, b.v[0] = v0;
    b.x[1] = X0, b.y[1] = Y1, b.u[1] = u0, b.v[1] = v1;
    b.x[2] = X1, b.y[2] = Y1, b.u[2] = u1, b.v[2] = v1;
    // Rectangles never use the precise or perspective data of a triangle.
    DrawState& ds = s_vk.draw;
    // The flags are put back afterwards, so data set for a coming triangle survives a rectangle
    // drawn in between.
    const bool pv = ds.precise_valid, qv = ds.persp_valid;
    ds.precise_valid = ds.persp_valid = false;
    gpu_textured_triangle(a, clamp);
    gpu_textured_triangle(b, clamp);
    ds.precise_valid = pv;
    ds.persp_valid = qv;
}

void draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    Objects& o = s_vk.o;
    if (!o.ready || w <= 0 || h <= 0) return;
    // Width of the picture without its two margins: a wide image of 426 with an offset of 53
    // leaves 320. A rectangle counts as full width if it starts at or before the target base and
    // reaches at least that far past it.
    const int content = o.wide_w - 2 * o.wide_offset;
    const bool full_width = o.wide_cur >= 0 && o.wide_cur_base >= x && content >= 1 &&
                            x + w - o.wide_cur_base >= content;
    if (full_width) {
        // Emptying the batches first leaves this rectangle alone in its batch, so that no_mirror
        // cannot keep earlier primitives out of the wide image.
        flush_batches();
        start_untextured();
        rect_vertices(x, y, w, h, c);
        // Set after the vertices are queued, because geo_reserve may flush, and a flush clears the
        // flag. The wide image then gets the rectangle from full_width_rect instead of a mirrored
        // copy.
        o.geo.no_mirror = true;
        flush_geometry();
        full_width_rect(y, h, c);
        return;
    }
    start_untextured();
    rect_vertices(x, y, w, h, c);
}

void copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    Objects& o = s_vk.o;
    const DrawState& d = s_vk.draw;
    if (!o.ctx_ok || w <= 0 || h <= 0) return;
    // Uploads and queued primitives must reach VRAM before it is read, or the copy would miss
    // them.
    flush_cpu_upload();
    flush_batches();
    const vram_areas::Copy c = vram_areas::wrapped_copy(sx, sy, dx, dy, w, h);
    vram_areas::Copy segs[9];
    const int n = vram_areas::copy_pieces(c, segs);
    const int s = s_vk.scale;
    ++s_vk.cur.copy;
    VkCommandBuffer cb = work_cb();
    img_to(cb, o.vram.img, &o.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    img_to(cb, o.scratch.img, &o.scratch.layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // Every source piece is taken before any destination piece is written, so that overlapping copies
    // read VRAM as it was.
    VkImageCopy regions[9]{};
    for (int i = 0; i < n; ++i) {
        VkImageCopy& r = regions[i];
        r.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        r.dstSubresource = r.srcSubresource;
        r.srcOffset = {segs[i].sx * s, segs[i].sy * s, 0};
        // Each piece lands in the scratch image at the place it had in VRAM, so the offset pushed
        // later depends only on the source and destination positions.
        r.dstOffset = r.srcOffset;
        r.extent = {uint32_t(segs[i].w * s), uint32_t(segs[i].h * s), 1};
    }
    vkf.vkCmdCopyImage(cb, o.vram.img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, o.scratch.img,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(n), regions);
    ++s_vk.cur.blit;
    o.work_pending = true;
    VkDescriptorSet set = next_blit_set(o.scratch.view);
    cb = work_cb();
    img_to(cb, o.scratch.img, &o.scratch.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, o.vram.img, &o.vram.layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    begin_vram_pass(cb);
    VkViewport vp{0, 0, float(kVramW * s), float(kVramH * s), 0, 1};
    vkf.vkCmdSetViewport(cb, 0, 1, &vp);
    vkf.vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, o.pl_blit, 0, 1, &set, 0, nullptr);
    int mode;
    uint32_t ref;
    stencil_rule(d.mask_set, d.mask_check, &mode, &ref);
    // One pipeline for pixels without the mask bit and one for those with it, each paired with its
    // stencil reference in refs.
    const VkPipeline pipes[2] = {get_pipeline(kPipeBlit, 0, mode, 0), get_pipeline(kPipeBlit, 0, d.mask_check ? 2 : 0, 0)};
    const uint32_t refs[2] = {ref, d.mask_check ? 0u : 1u};
    for (int k = 0; k < n; ++k) {
        const vram_areas::Copy& g = segs[k];
        // The scissor is the destination piece, not the draw area: copies are not limited by it.
        // For the same reason the dirty rectangle is added unclipped below.
        VkRect2D sc{{g.dx * s, g.dy * s}, {uint32_t(g.w * s), uint32_t(g.h * s)}};
        vkf.vkCmdSetScissor(cb, 0, 1, &sc);
        struct {
            // src_off leads from a destination pixel back to its source in scaled pixels. Copying
            // from x = 100 to x = 300 at scale 2 gives -400, so pixel 600 reads pixel 200.
            float bias;
            int32_t pass, mask_set, divisor, src_off[2], unused[2], dst[4];
        } push{bias(), 1, d.mask_set, 1, {s * (g.sx - g.dx), s * (g.sy - g.dy)}, {0, 0},
               {g.dx, g.dy, g.dx + g.w, g.dy + g.h}};
        static_assert(sizeof push == 48);
        // Source pixels without the mask bit go in the first pass, those with it in the second, so that
        // the stencil follows the copied bit.
        for (int i = 0; i < 2; ++i) {
            if (!pipes[i]) continue;
            push.pass = i + 1;
            vkf.vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipes[i]);
            vkf.vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, refs[i]);
            vkf.vkCmdPushConstants(cb, o.pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                   sizeof push, &push);
            vkf.vkCmdDraw(cb, 6, 1, 0, 0);
        }
        pack_dirty_add(g.dx, g.dy, g.dx + g.w - 1, g.dy + g.h - 1);
    }
    vkf.vkCmdEndRenderPass(cb);
    img_to(cb, o.vram.img, &o.vram.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    o.work_pending = true;
    o.gpu_dirty = true;
    // The CPU copy gets the plain words (the next read-back brings the mask rules' result).
    if (s_vk.vram) {
        // A whole row is read before any of it is written, so a copy that overlaps itself sideways
        // does not read its own output. The masks wrap positions at the VRAM edges: in a VRAM 1024
        // wide, column 1026 becomes 2.
        std::vector<uint16_t> line(static_cast<size_t>(c.w));
        for (int row = 0; row < c.h; ++row) {
            const uint16_t* src = s_vk.vram + size_t((c.sy + row) & (kVramH - 1)) * kVramW;
            for (int col = 0; col < c.w; ++col) line[size_t(col)] = src[(c.sx + col) & (kVramW - 1)];
            uint16_t* dst = s_vk.vram + size_t((c.dy + row) & (kVramH - 1)) * kVramW;
            for (int col = 0; col < c.w; ++col) dst[(c.dx + col) & (kVramW - 1)] = line[size_t(col)];
        }
    }
}

}  // namespace vkr

using namespace vkr;

// These slots have external linkage, in contrast to those in the unnamed namespace below, and are
// declared here because VK_BACKEND takes their addresses.
void vkb_fill_rect(int x, int y, int w, int h, uint16_t color);
void vkb_vram_write(int x, int y, uint16_t value);
void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words);
uint16_t vkb_vram_read(int x, int y);
void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out);
int vkb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int vkb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
void vkb_wide_configure(int width, int offset);
uint16_t* vkb_wide_set_target(int base);
void vkb_wide_disable_target();
void vkb_wide_clear(int base, int y, int h, uint16_t color);
void vkb_wide_clear_margins(int base, int y, int h, uint16_t color, int sides);
int vkb_render_wide_display(uint32_t* out, int pitch, int base, int y, int h);

namespace {

// Keeps the pointer and does not copy the words, so the memory has to outlive the renderer's use
// of it. The software renderer is set up on the same memory.
void vkb_init(uint16_t* vram) {
    s_vk.vram = vram;
    s_vk.draw = DrawState{};  // a GPU reset, as for the software renderer's state
    sw_renderer_init(vram);
}
// The images are sized at initialisation: while they exist, the factor they were made at stays.
void vkb_set_scale(int s) {
    // A factor outside 1 to kMaxScale is ignored without notice; vkb_scale tells which one is in
    // force.
    if (s >= 1 && s <= kMaxScale && !s_vk.o.ctx_ok) s_vk.scale = s;
}
int vkb_scale() { return s_vk.scale; }
void vkb_set_texture_filter(int on) { s_vk.draw.filter = on != 0; }
int vkb_texture_filter() { return s_vk.draw.filter; }
// Only records the state, so it can be called between any two primitives. The mode is cut to two
// bits: 5 becomes 1.
void vkb_set_semi_transparency(int enabled, int mode) {
    s_vk.draw.semi_enabled = enabled;
    s_vk.draw.semi_mode = mode & 3;
}
void vkb_set_mask_bits(int set, int check) {
    s_vk.draw.mask_set = set != 0;
    s_vk.draw.mask_check = check != 0;
}
// Unpacks four fields of five bits, lowest first: 0x8C41 gives 1, 2, 3, 1. A change closes the
// textured batch when the next textured triangle compares its window.
void vkb_set_texture_window(uint32_t word) {
    int* tw = s_vk.draw.tw;
    tw[0] = int(word & 0x1F);
    tw[1] = int((word >> 5) & 0x1F);
    tw[2] = int((word >> 10) & 0x1F);
    tw[3] = int((word >> 15) & 0x1F);
}
void vkb_set_color_modulation(int r, int g, int b, int raw) {
    DrawState& d = s_vk.draw;
    d.mod_r = r;
    d.mod_g = g;
    d.mod_b = b;
    d.mod_raw = raw;
}
// Coordinates are fixed point with 16 fraction bits, so 0x18000 means 1.5. They apply to the next
// triangle, which clears the flag again.
void vkb_set_precise_triangle(int enabled, int x0, int y0, int x1, int y1, int x2, int y2) {
    DrawState& d = s_vk.draw;
    d.precise_valid = enabled != 0;
    if (!enabled) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int i = 0; i < 3; ++i) {
        d.px[i] = float(xs[i]) / 65536.0f;
        d.py[i] = float(ys[i]) / 65536.0f;
    }
}
void vkb_set_perspective_triangle(int enabled, float w0, float w1, float w2) {
    DrawState& d = s_vk.draw;
    // All three weights must be positive; a single zero or negative one turns perspective off for
    // the whole triangle. The software renderer receives the values as they came.
    d.persp_valid = enabled && w0 > 0 && w1 > 0 && w2 > 0;
    d.pw[0] = w0;
    d.pw[1] = w1;
    d.pw[2] = w2;
    sw_set_perspective_triangle(enabled, w0, w1, w2);
}
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) { copy_rect(sx, sy, dx, dy, w, h); }
void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}
void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
    draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    // Passing no corner colours makes the triangle use the modulation colour, and the raw flag
    // comes from the draw state as well.
    draw_textured_triangle(xs, ys, us, vs, nullptr, clut_x, clut_y, page, s_vk.draw.mod_raw);
}
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t page, int raw) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const uint32_t cs[3] = {c0, c1, c2};
    draw_textured_triangle(xs, ys, us, vs, cs, clut_x, clut_y, page, raw);
}
void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) { draw_flat_rect(x, y, w, h, c); }
void vkb_draw_textured_rect(int x, int y, int w, int h, int u0, int v0, uint16_t clut_x, uint16_t clut_y,
                            uint16_t page) {
    // One texel per pixel: the far ends are the exclusive u0 + w and v0 + h, which rect_clamp
    // lowers by one.
    draw_textured_rect(x, y, w, h, u0, v0, u0 + w, v0 + h, clut_x, clut_y, page);
}
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t page) {
    draw_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) { line_quad(x0, y0, c, x1, y1, c); }
void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    line_quad(x0, y0, c0, x1, y1, c1);
}
void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
    DrawState& d = s_vk.draw;
    // Setting the same area again must not break up a batch. For a real change the flush has to
    // come before the assignment, since queued primitives are scissored and marked dirty with the
    // area found at flush time.
    if (d.x1 == x1 && d.y1 == y1 && d.x2 == x2 && d.y2 == y2) return;
    flush_batches();
    d.x1 = x1;
    d.y1 = y1;
    d.x2 = x2;
    d.y2 = y2;
}
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    const DrawState& d = s_vk.draw;
    // Null pointers are skipped, so a caller can ask for just some of the bounds.
    if (x1) *x1 = d.x1;
    if (y1) *y1 = d.y1;
    if (x2) *x2 = d.x2;
    if (y2) *y2 = d.y2;
}
// The offset is ignored: the drawing calls use their coordinates as they come.
void vkb_set_draw_offset(int, int) {}
}  // namespace

namespace {
// The entries are matched by position, so their order must follow the members of RenderBackendOps.
// Swapping two of the same signature would compile and call the wrong function.
const RenderBackendOps VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    nullptr,
};

}  // namespace

// Returns a table with static lifetime; the caller must not free it.
const RenderBackendOps* vk_backend_get() { return &VK_BACKEND; }

// Reads back a vertex of the textured batch that has not been flushed yet; i counts from the start
// of that batch. Returns 0 and leaves the outputs alone if there is no such vertex. u and v
// include any shift by one, and each output may be null.
int vk_renderer_test_tex_vertex(int i, int* u, int* v, int clamp[4]) {
    const Batch& b = s_vk.o.texb;
    if (!s_vk.o.tbuf_map || i < 0 || i >= b.count) return 0;
    const TexVertex& t = tex_vertices()[b.base + i];
    if (u) *u = int(t.u);
    if (v) *v = int(t.v);
    if (clamp)
        for (int k = 0; k < 4; ++k) clamp[k] = int(t.clamp[k]);
    return 1;
}
