/*
 * Builds a fixed set of GPU command scenes, runs them through a renderer back end and judges the
 * resulting VRAM against the software rasteriser's. Builder appends GP0 words and, in step with
 * them, the outlines of the primitives, so a Scene carries both the picture and the places where
 * the two sides may differ. run_scene replays the words on whichever back end is active, starting
 * from zeroed VRAM, and compare sorts differing pixels into edge pixels, sampling ties and the
 * rest. expect_strict_agreement joins these steps: software first, then the renderer under test.
 */
#include "common/render_compare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

namespace render_compare {

namespace {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;
// The software rasteriser truncates a Gouraud colour twice, on the edge and along the span, each time
// towards the starting colour, so its colours lie up to two steps from the planar value a GPU
// interpolates.
constexpr int kGouraudSteps = 2;

// Packs two 11-bit fields, y above x, for positions and sizes alike. A negative value keeps its
// low two's complement bits, so x = -20 becomes 0x7EC; a size of 2048 would wrap to 0.
uint32_t xy(int x, int y) { return (uint32_t(y & 0x7FF) << 16) | uint32_t(x & 0x7FF); }
uint32_t rgb(int r, int g, int b) { return uint32_t(r & 255) | uint32_t(g & 255) << 8 | uint32_t(b & 255) << 16; }
// Channels run from 0 to 31 and wrap instead of clamping, so 32 becomes 0. Bit 15 stays clear;
// callers that want it OR in 0x8000.
uint16_t c15(int r, int g, int b) { return uint16_t((r & 31) | (g & 31) << 5 | (b & 31) << 10); }
// Texture page attribute: page x in 64-pixel units, page y in 256-row units, depth 0/1/2, blend mode.
uint16_t tpage(int px64, int py256, int depth, int blend = 0) {
    // The 15-bit page at x = 896 is column 14, so tpage(14, 0, 2) gives 14 | 2 << 7 = 0x10E.
    return uint16_t((px64 & 15) | (py256 & 1) << 4 | (blend & 3) << 5 | (depth & 3) << 7);
}
// x must be a multiple of 16, since the remainder is dropped. Position (0, 480) gives 480 << 6 =
// 0x7800.
uint16_t clut(int x, int y) { return uint16_t(((x / 16) & 63) | (y & 511) << 6); }

// Flat primitives read the colour of the first vertex only, so later vertices can leave it at its
// default.
struct Vtx {
    int x, y;
    int u = 0, v = 0;
    uint32_t color = 0;
};

// Builds a scene's GP0 words and records the edges of every primitive it draws.
class Builder {
public:
    explicit Builder(std::string name) { s_.name = std::move(name); }

    // Sets the inclusive rectangle that compare() visits and emits no GP0 word; clipping the
    // drawing itself is the job of draw_area().
    Builder& area(int x0, int y0, int x1, int y1) {
        s_.x0 = x0;
        s_.y0 = y0;
        s_.x1 = x1;
        s_.y1 = y1;
        return *this;
    }
    Builder& exact() {
        s_.exact = true;
        return *this;
    }
    Builder& tolerance(int steps) {
        s_.channel_tolerance = steps;
        return *this;
    }
    Builder& colour_bits_only() {
        s_.compare_mask_bit = false;
        return *this;
    }

    // Drawing environment: the whole of VRAM as drawing area, offset 0, the given texture page.
    Builder& env(uint16_t page = 0) {
        // The bottom-right corner is inclusive, hence 1023 and 511. The words also switch off the
        // texture window and both mask bits. off_x_ and off_y_ are not reset here, so env()
        // belongs before offset().
        words({0xE3000000u, 0xE4000000u | (511u << 10) | 1023u, 0xE5000000u, 0xE1000000u | page, 0xE2000000u,
               0xE6000000u});
        return *this;
    }
    Builder& draw_area(int x0, int y0, int x1, int y1) {
        words({0xE3000000u | uint32_t(y0) << 10 | uint32_t(x0), 0xE4000000u | uint32_t(y1) << 10 | uint32_t(x1)});
        area_ = {x0, y0, x1, y1};
        return *this;
    }
    Builder& offset(int x, int y) {
        // The GPU adds this offset to later vertices and edge() adds the same values to the
        // recorded outlines, so it must be called before the primitives it moves.
        words({0xE5000000u | (uint32_t(y) & 0x7FF) << 11 | (uint32_t(x) & 0x7FF)});
        off_x_ = x;
        off_y_ = y;
        return *this;
    }
    Builder& texpage(uint16_t page) { return words({0xE1000000u | page}); }
    Builder& window(int mask_x, int mask_y, int off_x, int off_y) {
        return words({0xE2000000u | uint32_t(mask_x) | uint32_t(mask_y) << 5 | uint32_t(off_x) << 10 |
                      uint32_t(off_y) << 15});
    }
    Builder& mask(bool set, bool check) { return words({0xE6000000u | (set ? 1u : 0u) | (check ? 2u : 0u)}); }

    // Fills and copies address VRAM directly, unaffected by the drawing offset, and record no
    // edges.
    Builder& fill(int x, int y, int w, int h, uint32_t color) {
        return words({0x02000000u | color, xy(x, y), xy(w, h)});
    }
    Builder& copy(int sx, int sy, int dx, int dy, int w, int h) {
        return words({0x80000000u, xy(sx, sy), xy(dx, dy), xy(w, h)});
    }
    // CPU-to-VRAM transfer of w x h words (w even keeps the word count whole).
    Builder& upload(int x, int y, int w, int h, const std::vector<uint16_t>& px) {
        words({0xA0000000u, xy(x, y), xy(w, h)});
        // The first pixel of each pair goes in the low half; an odd count leaves the last high
        // half 0. px must hold w * h entries, because the size word has already announced that
        // many and nothing here checks it.
        for (size_t i = 0; i < px.size(); i += 2)
            s_.gp0.push_back(uint32_t(px[i]) | (i + 1 < px.size() ? uint32_t(px[i + 1]) << 16 : 0u));
        return *this;
    }

    // Polygons: op 0x20 family. Flags: 0x02 semi, 0x01 raw, 0x04 textured, 0x08 quad, 0x10 gouraud.
    Builder& poly(uint32_t op, const std::vector<Vtx>& v, uint16_t clut_word = 0, uint16_t page = 0) {
        const bool tex = op & 0x04, gou = op & 0x10, quad = op & 0x08;
        const size_t n = quad ? 4 : 3;
        // Each vertex adds its colour, position and texture word in that order, with the opcode
        // sharing the first colour word. For a flat polygon the colour pushed for a later vertex
        // is popped again at once, so op 0x25 yields 1 + 3 * 2 = 7 words. v must hold at least n
        // vertices.
        for (size_t i = 0; i < n; ++i) {
            s_.gp0.push_back(i == 0 ? (op << 24) | (v[0].color & 0xFFFFFF) : v[i].color & 0xFFFFFF);
            if (i != 0 && !gou) s_.gp0.pop_back();
            s_.gp0.push_back(xy(v[i].x, v[i].y));
            if (tex) {
                uint32_t w = uint32_t(v[i].u & 255) | uint32_t(v[i].v & 255) << 8;
                // The CLUT travels in the upper half of the first texture word and the page in
                // that of the second; swapping them would make the GPU sample from the wrong
                // place.
                if (i == 0) w |= uint32_t(clut_word) << 16;
                if (i == 1) w |= uint32_t(page) << 16;
                s_.gp0.push_back(w);
            }
        }
        edge(v[0], v[1]);
        edge(v[1], v[2]);
        edge(v[2], v[0]);
        // A quad is drawn as triangles v0 v1 v2 and v1 v2 v3, so its vertices go in zigzag order,
        // not round the outline. The shared diagonal v1-v2 is already recorded above, because
        // pixels along it may fall to either triangle.
        if (quad) {
            edge(v[1], v[3]);
            edge(v[3], v[2]);
        }
        return *this;
    }
    Builder& line(uint32_t op, const Vtx& a, const Vtx& b) {
        if (op & 0x10) words({(op << 24) | a.color, xy(a.x, a.y), b.color, xy(b.x, b.y)});
        else words({(op << 24) | a.color, xy(a.x, a.y), xy(b.x, b.y)});
        // A line's own pixels lie within kEdgeBand of this segment, so a small difference along it
        // lowers the agreement ratio without counting as off_edge.
        edge(a, b);
        return *this;
    }
    // Rectangles: 0x60 flat of any size, 0x64 textured of any size, 0x74 / 0x7C textured 8 x 8 / 16 x 16.
    Builder& rect(uint32_t op, int x, int y, int w, int h, uint32_t color, int u = 0, int v = 0,
                  uint16_t clut_word = 0) {
        const bool tex = op & 0x04;
        // Bits 3 and 4 of the opcode select the size: 0x7C gives 3, which means 16 x 16. Only code
        // 0 sends a size word; otherwise w and h are overwritten below, which is why callers pass
        // 0 for them.
        const int code = (op >> 3) & 3;
        s_.gp0.push_back((op << 24) | color);
        s_.gp0.push_back(xy(x, y));
        if (tex) s_.gp0.push_back(uint32_t(u & 255) | uint32_t(v & 255) << 8 | uint32_t(clut_word) << 16);
        if (code == 0) s_.gp0.push_back(xy(w, h));
        else w = h = code == 1 ? 1 : code == 2 ? 8 : 16;
        // The far sides sit at x + w and y + h, one past the last pixel drawn.
        const Vtx a{x, y}, b{x + w, y}, c{x, y + h}, d{x + w, y + h};
        edge(a, b);
        edge(b, d);
        edge(d, c);
        edge(c, a);
        return *this;
    }
    Builder& words(std::initializer_list<uint32_t> w) {
        s_.gp0.insert(s_.gp0.end(), w.begin(), w.end());
        return *this;
    }
    // Moves the scene out, so the Builder must not be used for further commands afterwards.
    Scene done() { return std::move(s_); }

private:
    void edge(const Vtx& a, const Vtx& b) {
        // Scene edges are absolute VRAM positions, while the command words stay relative to the
        // drawing offset.
        s_.edges.push_back({float(a.x + off_x_), float(a.y + off_y_), float(b.x + off_x_), float(b.y + off_y_)});
    }
    Scene s_;
    int off_x_ = 0, off_y_ = 0;
    struct {
        int x0, y0, x1, y1;
    } area_{0, 0, kVramW - 1, kVramH - 1};
};

// ---- Textures ----
// 4-bit: a 64 x 64 texel pattern of diagonal bands (indices 0..15, index 0 transparent), at page (640, 0).
// 8-bit: 64 x 64 texels of index (u + 3v) & 255, at page (768, 0). 15-bit: 64 x 64 gradients with a
// checker of texels carrying bit 15, at page (896, 0). CLUTs at rows 480 (16 entries) and 481 (256).
constexpr int kPage4X = 640, kPage8X = 768, kPage15X = 896;
constexpr int kClut4X = 0, kClut4Y = 480, kClut8X = 0, kClut8Y = 481;

std::vector<uint16_t> tex4_words() {
    std::vector<uint16_t> w(16 * 64);
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) {
            const int index = ((u / 4 + v / 4) % 16);
            // Four texels share a word, the leftmost in the low four bits, and the zeroed words
            // let them be ORed in. Texel (5, 8) has index 1 + 2 = 3 and lands as 0x0030 in word 8
            // * 16 + 1 = 129.
            w[size_t(v) * 16 + u / 4] |= uint16_t(index << ((u & 3) * 4));
        }
    return w;
}
std::vector<uint16_t> tex8_words() {
    std::vector<uint16_t> w(32 * 64);
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) w[size_t(v) * 32 + u / 2] |= uint16_t(((u + 3 * v) & 255) << ((u & 1) * 8));
    return w;
}
std::vector<uint16_t> tex15_words(bool stp_checker) {
    std::vector<uint16_t> w(64 * 64);
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) {
            // The + 1 makes texel (0, 0) 0x0400 instead of 0, which the GPU would skip as
            // transparent. Blue wraps to 0 only where u + v reaches 124, and red and green are
            // high there, so no texel is 0.
            uint16_t c = c15(u / 2, v / 2, (u + v) / 4 + 1);
            if (stp_checker && ((u / 8 + v / 8) & 1)) c |= 0x8000;
            w[size_t(v) * 64 + u] = c;
        }
    return w;
}
std::vector<uint16_t> clut16(bool stp_half) {
    std::vector<uint16_t> c(16);
    // Entry 0 stays 0 and is therefore transparent. Red is at least 2 in the others, so they are
    // all drawn. With stp_half the odd entries also carry bit 15.
    for (int i = 1; i < 16; ++i) c[size_t(i)] = uint16_t(c15(i * 2, 31 - i * 2, (i * 5) & 31) | (stp_half && (i & 1) ? 0x8000 : 0));
    return c;
}
std::vector<uint16_t> clut256() {
    std::vector<uint16_t> c(256);
    // Red and blue add up to 31 in these entries, so entry 0 is the only transparent one.
    for (int i = 1; i < 256; ++i) c[size_t(i)] = c15(i & 31, (i >> 3) & 31, 31 - (i & 31));
    return c;
}

// The textures start at column 640 and the CLUTs at row 480, clear of the 320 x 240 picture. Call
// this before mask(): with mask setting on, the uploaded words would all gain bit 15. stp reaches
// the 15-bit page and the 16-entry CLUT, not the 256-entry one.
Builder& with_textures(Builder& b, bool stp) {
    b.upload(kPage4X, 0, 16, 64, tex4_words());
    b.upload(kPage8X, 0, 32, 64, tex8_words());
    b.upload(kPage15X, 0, 64, 64, tex15_words(stp));
    b.upload(kClut4X, kClut4Y, 16, 1, clut16(stp));
    b.upload(kClut8X, kClut8Y, 256, 1, clut256());
    return b;
}

const uint16_t kPage4 = tpage(kPage4X / 64, 0, 0);
const uint16_t kPage8 = tpage(kPage8X / 64, 0, 1);
const uint16_t kPage15 = tpage(kPage15X / 64, 0, 2);
const uint16_t kClut4 = clut(kClut4X, kClut4Y);
const uint16_t kClut8 = clut(kClut8X, kClut8Y);

// The order of the blocks is the order scene_names() reports. A scene that calls neither
// tolerance() nor exact() still needs equal channels for two pixels to agree, but keeps the
// allowance for edges and ties.
std::vector<Scene> build_scenes() {
    std::vector<Scene> out;
    {
        Builder b("flat_triangles");
        b.env().area(0, 0, 319, 239).fill(0, 0, 320, 240, rgb(16, 32, 64));
        b.poly(0x20, {{10, 10, 0, 0, rgb(255, 0, 0)}, {150, 20}, {40, 120}});
        b.poly(0x20, {{160, 5, 0, 0, rgb(0, 255, 80)}, {300, 100}, {170, 90}});
        b.poly(0x20, {{20, 130, 0, 0, rgb(40, 80, 250)}, {21, 230}, {200, 231}});  // long and thin
        b.poly(0x28, {{220, 120, 0, 0, rgb(200, 200, 40)}, {310, 130}, {210, 220}, {300, 235}});
        b.poly(0x20, {{100, 200, 0, 0, rgb(255, 255, 255)}, {104, 200}, {100, 204}});  // tiny
        out.push_back(b.done());
    }
    {
        Builder b("gouraud_triangles");
        b.env().area(0, 0, 319, 239).tolerance(kGouraudSteps).fill(0, 0, 320, 240, 0);
        b.poly(0x30, {{20, 20, 0, 0, rgb(255, 0, 0)}, {280, 40, 0, 0, rgb(0, 255, 0)}, {60, 200, 0, 0, rgb(0, 0, 255)}});
        b.poly(0x38, {{200, 120, 0, 0, rgb(255, 255, 0)}, {310, 120, 0, 0, rgb(0, 40, 40)},
                      {200, 230, 0, 0, rgb(8, 8, 8)}, {310, 230, 0, 0, rgb(255, 128, 255)}});
        out.push_back(b.done());
    }
    for (int depth = 0; depth < 3; ++depth) {
        static const char* kNames[3] = {"textured_4bit", "textured_8bit", "textured_15bit"};
        const uint16_t page = depth == 0 ? kPage4 : depth == 1 ? kPage8 : kPage15;
        // At depth 2 the texels are colours themselves, so the CLUT passed along has no effect.
        const uint16_t cl = depth == 0 ? kClut4 : kClut8;
        Builder b(kNames[depth]);
        b.env(page).area(0, 0, 319, 239).fill(0, 0, 320, 240, rgb(8, 8, 8));
        with_textures(b, false);
        // 1:1 triangles (both halves of a quad), raw and modulated.
        b.poly(0x25, {{10, 10, 0, 0, 0}, {74, 10, 64, 0}, {10, 74, 0, 64}}, cl, page);
        b.poly(0x24, {{84, 10, 0, 0, rgb(128, 128, 128)}, {148, 10, 64, 0}, {84, 74, 0, 64}}, cl, page);
        // Shares the diagonal from (148, 10) to (84, 74) with the triangle before it; the
        // different tint shows which of the two drew a pixel there.
        b.poly(0x24, {{148, 10, 64, 0, rgb(200, 100, 60)}, {84, 74, 0, 64}, {148, 74, 64, 64}}, cl, page);
        // Scaled 2:1 and mirrored.
        b.poly(0x24, {{160, 10, 0, 0, rgb(128, 128, 128)}, {288, 10, 64, 0}, {160, 138, 0, 64}}, cl, page);
        b.poly(0x25, {{10, 90, 64, 0, 0}, {74, 90, 0, 0}, {10, 154, 64, 64}}, cl, page);
        // A textured quad that is not axis-aligned in texture space.
        b.poly(0x2C, {{100, 150, 0, 0, rgb(128, 128, 128)}, {180, 150, 63, 0}, {100, 230, 0, 63},
                      {180, 230, 63, 63}}, cl, page);
        // Sprites: any size, 16 x 16, and a textured quad drawn as one scaled sprite.
        b.texpage(page);
        b.rect(0x65, 200, 150, 48, 40, 0, 4, 8, cl);
        b.rect(0x7C, 260, 150, 0, 0, rgb(100, 160, 200), 16, 16, cl);
        b.poly(0x2D, {{200, 200, 0, 0, 0}, {264, 200, 32, 0}, {200, 232, 0, 16}, {264, 232, 32, 16}}, cl, page);
        out.push_back(b.done());
    }
    {
        Builder b("shaded_textured");
        b.env(kPage15).area(0, 0, 319, 239).tolerance(kGouraudSteps).fill(0, 0, 320, 240, 0);
        with_textures(b, false);
        b.poly(0x34, {{10, 10, 0, 0, rgb(255, 128, 0)}, {138, 10, 64, 0, rgb(0, 128, 255)},
                      {10, 138, 0, 64, rgb(128, 255, 128)}}, 0, kPage15);
        // The polygon's own page word replaces the 15-bit page chosen by env().
        b.poly(0x3C, {{160, 10, 0, 0, rgb(128, 128, 128)}, {224, 10, 63, 0, rgb(64, 64, 64)},
                      {160, 74, 0, 63, rgb(255, 255, 255)}, {224, 74, 63, 63, rgb(128, 0, 128)}}, kClut4, kPage4);
        out.push_back(b.done());
    }
    {
        Builder b("texture_window");
        b.env(kPage15).area(0, 0, 319, 239).fill(0, 0, 320, 240, rgb(0, 0, 40));
        with_textures(b, false);
        b.window(2, 2, 1, 0);  // 16-texel tiles taken from texels 8..15 (x) and 0..15 (y)
        b.texpage(kPage15);
        b.rect(0x65, 10, 10, 100, 80, 0, 0, 0);
        b.poly(0x25, {{120, 10, 0, 0, 0}, {250, 10, 128, 0}, {120, 140, 0, 128}}, 0, kPage15);
        // The window works in units of 8 texels: coordinate bits under the mask are replaced by
        // the offset's. Here bit 3 of u is cleared and bits 3 and 4 of v become 01, so u = 13
        // reads texel 5 and v = 20 reads texel 12.
        b.window(1, 3, 0, 1);
        b.texpage(kPage4);
        b.rect(0x65, 10, 120, 90, 90, 0, 0, 0, kClut4);
        out.push_back(b.done());
    }
    for (int mode = 0; mode < 4; ++mode) {
        char name[32];
        std::snprintf(name, sizeof name, "semi_transparency_mode%d", mode);
        Builder b(name);
        // The blend mode travels in the page word. Untextured primitives take it from the word
        // env() sends, while textured polygons bring it again with their own page.
        const uint16_t page = tpage(kPage15X / 64, 0, 2, mode);
        b.env(page).area(0, 0, 319, 239).colour_bits_only().tolerance(kGouraudSteps);
        b.fill(0, 0, 320, 240, rgb(96, 96, 160));
        // A semi-transparent textured primitive blends only the texels with bit 15 set and draws
        // the rest opaque, so the checker covers both cases in one primitive.
        with_textures(b, true);
        b.poly(0x20, {{0, 0, 0, 0, rgb(255, 64, 0)}, {320, 0}, {0, 120}});  // varied background
        b.poly(0x22, {{10, 10, 0, 0, rgb(120, 200, 40)}, {150, 30}, {30, 150}});
        b.poly(0x32, {{160, 10, 0, 0, rgb(255, 0, 0)}, {310, 20, 0, 0, rgb(0, 255, 0)}, {200, 120, 0, 0, rgb(0, 0, 255)}});
        b.poly(0x26, {{20, 160, 0, 0, rgb(128, 128, 128)}, {84, 160, 64, 0}, {20, 224, 0, 64}}, 0, page);
        b.poly(0x27, {{84, 160, 64, 0, 0}, {20, 224, 0, 64}, {84, 224, 64, 64}}, 0, page);
        b.texpage(page);
        b.rect(0x66, 120, 150, 64, 64, rgb(128, 128, 128), 0, 0);
        b.rect(0x62, 200, 150, 100, 60, rgb(200, 40, 255));
        out.push_back(b.done());
    }
    {
        Builder b("mask_set_and_check");
        b.env(kPage15).area(0, 0, 319, 239).fill(0, 0, 320, 240, rgb(30, 30, 30));
        with_textures(b, false);
        // The textures are uploaded by now, so only the two shapes that follow gain bit 15 and
        // become the protected region.
        b.mask(true, false);
        b.rect(0x60, 20, 20, 120, 80, rgb(255, 0, 0));
        b.poly(0x20, {{160, 20, 0, 0, rgb(0, 255, 0)}, {300, 40}, {180, 130}});
        b.mask(false, true);  // pixels with bit 15 are protected now
        b.rect(0x60, 60, 40, 200, 100, rgb(0, 0, 255));
        b.poly(0x25, {{0, 60, 0, 0, 0}, {128, 60, 64, 0}, {0, 188, 0, 64}}, 0, kPage15);
        b.poly(0x30, {{100, 120, 0, 0, rgb(255, 255, 0)}, {300, 140, 0, 0, rgb(0, 255, 255)},
                      {150, 230, 0, 0, rgb(255, 0, 255)}});
        // The white strip is written only where bit 15 is clear, and its own pixels then carry the
        // bit.
        b.mask(true, true);
        b.rect(0x60, 0, 180, 320, 20, rgb(255, 255, 255));
        b.mask(false, false);
        // With both mask bits off, this rectangle overwrites marked pixels too, including part of
        // the strip at rows 180 to 199.
        b.rect(0x60, 250, 150, 60, 80, rgb(90, 60, 30));
        // The tolerance belongs to the scene as a whole, so it covers the primitives added before
        // this call as well.
        b.tolerance(kGouraudSteps);
        out.push_back(b.done());
    }
    {
        Builder b("lines");
        b.env().area(0, 0, 319, 239).fill(0, 0, 320, 240, 0);
        b.line(0x40, {10, 10, 0, 0, rgb(255, 255, 255)}, {300, 20});
        b.line(0x40, {10, 30, 0, 0, rgb(255, 0, 0)}, {40, 220});
        b.line(0x40, {300, 230, 0, 0, rgb(0, 255, 0)}, {60, 40});
        b.line(0x40, {150, 100, 0, 0, rgb(255, 255, 0)}, {150, 200});
        b.line(0x40, {20, 120, 0, 0, rgb(0, 255, 255)}, {280, 120});
        b.line(0x50, {50, 60, 0, 0, rgb(255, 0, 0)}, {250, 180, 0, 0, rgb(0, 0, 255)});
        b.line(0x42, {0, 0, 0, 0, rgb(128, 128, 128)}, {319, 239});
        b.tolerance(kGouraudSteps);
        out.push_back(b.done());
    }
    {
        Builder b("rectangles");
        b.env(kPage8).area(0, 0, 319, 239).fill(0, 0, 320, 240, rgb(0, 40, 0));
        with_textures(b, false);
        b.rect(0x60, 10, 10, 100, 50, rgb(255, 0, 128));
        b.rect(0x68, 120, 10, 0, 0, rgb(255, 255, 255));  // 1 x 1
        b.rect(0x70, 130, 10, 0, 0, rgb(0, 128, 255));    // 8 x 8
        b.rect(0x78, 150, 10, 0, 0, rgb(128, 255, 0));    // 16 x 16
        b.texpage(kPage8);
        b.rect(0x65, 10, 70, 64, 64, 0, 0, 0, kClut8);
        b.rect(0x64, 90, 70, 50, 30, rgb(64, 200, 128), 7, 3, kClut8);
        b.rect(0x74, 150, 70, 0, 0, 0, 32, 32, kClut8);
        b.texpage(kPage4);
        b.rect(0x7D, 170, 70, 0, 0, 0, 8, 8, kClut4);
        // Drawing area and offset clip and move rectangles.
        b.draw_area(200, 100, 300, 200).offset(200, 100);
        b.rect(0x60, -20, -20, 80, 60, rgb(200, 200, 0));
        b.rect(0x65, 60, 50, 64, 64, 0, 0, 0, kClut4);
        out.push_back(b.done());
    }
    {
        Builder b("fills_that_wrap");
        // No area() call follows, so the whole of VRAM is compared and a write that wraps to the
        // wrong place is noticed.
        b.env().exact();
        b.fill(0, 0, 1024, 512, rgb(10, 20, 30));
        b.fill(1008, 496, 32, 32, rgb(255, 0, 0));  // all four corners
        // Covers columns 1008 to 1023 and then 0 to 31.
        b.fill(1008, 100, 48, 16, rgb(0, 255, 0));  // across the right edge
        // Covers rows 500 to 511 and then 0 to 27.
        b.fill(64, 500, 32, 40, rgb(0, 0, 255));    // across the bottom edge
        b.fill(320, 200, 16, 16, rgb(255, 255, 255));
        out.push_back(b.done());
    }
    {
        Builder b("copies_that_cross_the_edge");
        b.env().exact();
        std::vector<uint16_t> pattern(64 * 32);
        // The multiplier makes neighbouring words differ, so a copy shifted by one word shows. At
        // least every eighth word has bit 15 set, which gives the mask copies both kinds of word.
        for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = uint16_t(i * 37 + 11) | ((i & 7) == 0 ? 0x8000 : 0);
        b.upload(960, 0, 64, 32, pattern);
        b.upload(0, 100, 64, 32, pattern);
        // Columns 1000 to 1023 supply 24 columns of pattern; the other 40 come from columns 0 to
        // 39, still blank at these rows.
        b.copy(1000, 0, 0, 200, 64, 32);    // source crosses the right edge
        b.copy(0, 100, 990, 300, 64, 32);   // destination crosses the right edge
        b.copy(0, 100, 100, 496, 64, 32);   // destination crosses the bottom edge
        b.copy(960, 0, 500, 50, 64, 32);    // plain
        b.mask(true, false);
        b.copy(960, 0, 600, 50, 64, 32);    // mask set
        b.mask(false, true);
        // The previous copy marked rows 50 to 81, so rows 60 to 81 keep their words and only rows
        // 82 to 91 take new ones.
        b.copy(0, 100, 600, 60, 64, 32);    // mask check: words with bit 15 stay
        out.push_back(b.done());
    }
    return out;
}

float segment_distance(float px, float py, const EdgeSegment& e) {
    const float dx = e.x1 - e.x0, dy = e.y1 - e.y0;
    const float len2 = dx * dx + dy * dy;
    // Projects the point onto the segment; clamping t makes the nearest end count beyond either
    // tip. From (13, 4) to the segment (0, 0)-(10, 0), t is 1 and the distance is 5. A zero-length
    // segment is treated as a point, which avoids dividing by 0.
    float t = len2 > 0 ? ((px - e.x0) * dx + (py - e.y0) * dy) / len2 : 0.0f;
    t = std::clamp(t, 0.0f, 1.0f);
    const float cx = e.x0 + t * dx - px, cy = e.y0 + t * dy - py;
    return std::sqrt(cx * cx + cy * cy);
}

// The reference pixel appears among the renderer's eight neighbours: both sampled the same texture or
// colour ramp one texel or step apart, where a coordinate lies exactly on a texel boundary and the two
// sides round it differently.
bool sampling_tie(int x, int y, uint16_t want, const std::vector<uint16_t>& other, uint16_t keep) {
    // want must already be masked with keep. The match has to be exact, without the channel
    // tolerance, and neighbours outside VRAM are skipped, not wrapped.
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if ((dx || dy) && nx >= 0 && nx < kVramW && ny >= 0 && ny < kVramH &&
                (other[size_t(ny) * kVramW + size_t(nx)] & keep) == want)
                return true;
        }
    return false;
}

}  // namespace

const std::vector<Scene>& scenes() {
    // Built on the first call and kept until the program exits, so the pointers find_scene()
    // returns stay valid.
    static const std::vector<Scene> s = build_scenes();
    return s;
}

const Scene* find_scene(const std::string& name) {
    for (const Scene& s : scenes())
        if (s.name == name) return &s;
    return nullptr;
}

std::vector<std::string> scene_names() {
    std::vector<std::string> names;
    for (const Scene& s : scenes()) names.push_back(s.name);
    return names;
}

Scene scene_program(int x, int y, int width, int height, float qx, float qy) {
    // The result holds no GP0 words, so it serves compare() with pictures obtained elsewhere and
    // is not meant for run_scene().
    Scene scene;
    scene.name = "e2e scene";
    scene.x0 = x;
    scene.y0 = y;
    scene.x1 = x + width - 1;
    scene.y1 = y + height - 1;
    scene.channel_tolerance = kGouraudSteps;  // the shaded triangle
    scene.edges = {{32, 32, 96, 208},    {96, 208, 288, 64},   {288, 64, 32, 32},   {224, 160, 304, 160},
                   {304, 160, 304, 224}, {304, 224, 224, 224}, {224, 224, 224, 160}, {224, 160, 304, 224},
                   {qx, qy, qx + 32, qy}, {qx + 32, qy, qx + 32, qy + 32}, {qx + 32, qy + 32, qx, qy + 32},
                   {qx, qy + 32, qx, qy}};
    // Until here the edges, including those from qx and qy, are relative to the display area;
    // compare() needs them in VRAM pixels.
    for (EdgeSegment& e : scene.edges) {  // the program draws at the display area's origin
        e.x0 += float(x);
        e.x1 += float(x);
        e.y0 += float(y);
        e.y1 += float(y);
    }
    return scene;
}

std::vector<uint16_t> run_scene(const Scene& scene) {
    gpu_init();
    std::vector<uint16_t> vram(size_t(kVramW) * kVramH, 0);
    // Clears what an earlier scene left behind. Without it, leftovers from one run could pass for
    // drawing in the next.
    gr_vram_transfer_in(0, 0, kVramW, kVramH, vram.data());
    for (uint32_t w : scene.gp0) gpu_write_gp0(w);
    gr_vram_transfer_out(0, 0, kVramW, kVramH, vram.data());
    return vram;
}

Comparison compare(const Scene& scene, const std::vector<uint16_t>& reference, const std::vector<uint16_t>& other) {
    Comparison c;
    const uint16_t keep = scene.compare_mask_bit ? 0xFFFF : 0x7FFF;
    int reported = 0;
    for (int y = scene.y0; y <= scene.y1; ++y) {
        for (int x = scene.x0; x <= scene.x1; ++x) {
            const size_t i = size_t(y) * kVramW + size_t(x);
            const uint16_t a = reference[i] & keep, b = other[i] & keep;
            ++c.compared;
            bool agree = a == b;
            // Bit 15 must match even when a tolerance applies; with compare_mask_bit off it has
            // been masked out on both sides. At a tolerance of 2, red 10 against 12 agrees and 10
            // against 13 does not.
            if (!agree && !scene.exact && (a & 0x8000) == (b & 0x8000)) {
                agree = true;
                for (int ch = 0; ch < 3; ++ch)
                    agree = agree && std::abs(((a >> (5 * ch)) & 31) - ((b >> (5 * ch)) & 31)) <= scene.channel_tolerance;
            }
            if (agree) continue;
            ++c.differing;
            bool on_edge = false;
            for (const EdgeSegment& e : scene.edges)
                if (segment_distance(float(x) + 0.5f, float(y) + 0.5f, e) <= kEdgeBand) {
                    on_edge = true;
                    break;
                }
            if (on_edge) continue;
            // A tie still counts in differing, and so against the agreement ratio, but not in
            // off_edge.
            if (sampling_tie(x, y, reference[i] & keep, other, keep)) {
                ++c.ties;
                continue;
            }
            ++c.off_edge;
            // Only the first four such pixels are described, each with its 3 x 3 surroundings,
            // reference on the left and renderer on the right. The values are printed unmasked,
            // bit 15 included.
            if (reported++ < 4) {
                char line[96];
                std::snprintf(line, sizeof line, "  (%d, %d): reference %04X, renderer %04X; around it:\n", x, y,
                              reference[i], other[i]);
                c.detail += line;
                for (int dy = -1; dy <= 1; ++dy) {
                    c.detail += "   ";
                    for (int pass = 0; pass < 2; ++pass) {
                        const std::vector<uint16_t>& img = pass ? other : reference;
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = std::clamp(x + dx, 0, kVramW - 1), ny = std::clamp(y + dy, 0, kVramH - 1);
                            std::snprintf(line, sizeof line, " %04X", img[size_t(ny) * kVramW + size_t(nx)]);
                            c.detail += line;
                        }
                        c.detail += pass ? "\n" : "   |";
                    }
                }
            }
        }
    }
    // An empty area counts as full agreement instead of dividing by 0.
    c.agreement = c.compared ? double(c.compared - c.differing) / double(c.compared) : 1.0;
    // Both conditions are needed: for a 320 x 240 area up to 384 pixels may differ, and none of
    // them may be off_edge.
    c.passed = scene.exact ? c.differing == 0 : (c.agreement >= kMinAgreement && c.off_edge == 0);
    return c;
}

std::string describe(const Scene& scene, const Comparison& c) {
    char head[240];
    // A very long name is cut to fit head; the detail is appended as a string and is never cut.
    std::snprintf(head, sizeof head,
                  "scene %s: %zu of %zu pixels differ (%.3f%% agree), %zu sampling ties, %zu off every edge%s\n",
                  scene.name.c_str(), c.differing, c.compared, 100.0 * c.agreement, c.ties, c.off_edge,
                  scene.exact ? " (must be exact)" : "");
    return head + c.detail;
}

void expect_strict_agreement(const Scene& scene, int renderer) {
    gr_set_backend(kRendererSoftware);
    const std::vector<uint16_t> reference = run_scene(scene);
    gr_set_backend(renderer);
    // If the back end did not become active, the scene would be compared with some other
    // renderer's output and prove nothing. ASSERT_EQ leaves only this function, so the caller
    // carries on.
    ASSERT_EQ(gr_backend(), renderer);
    const std::vector<uint16_t> drawn = run_scene(scene);
    Scene strict = scene;
    strict.channel_tolerance = 0;
    const Comparison c = compare(strict, reference, drawn);
    EXPECT_TRUE(c.passed) << describe(strict, c);
    // compare() accepts ties, so the strict rule has to check them separately.
    EXPECT_EQ(c.ties, 0u) << describe(strict, c);
    std::printf("%s", describe(strict, c).c_str());
    // Something was drawn: the scene is not trivially equal on an empty VRAM.
    size_t nonzero = 0;
    for (uint16_t p : reference) nonzero += p != 0;
    // Counted over the whole of the reference VRAM, uploaded textures included.
    EXPECT_GT(nonzero, 1000u);
}

}  // namespace render_compare
