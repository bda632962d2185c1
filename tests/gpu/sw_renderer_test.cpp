// Software rasteriser: hand-derived pixel sets for triangles, rectangles, lines, VRAM operations, display
// output and the colour table.
#include "gpu/sw_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/vram_dirty.h"

namespace {

using Pixel = std::pair<int, int>;

// Each test starts from the same state: back end 0, scale 1 and a fresh gpu_init. The tests
// compare exact pixel sets, so they count on VRAM being zero after SetUp. A test that changes
// scale, tracking or the wide mode puts it back at its end, but a failed ASSERT leaves early, so
// the scale is also reset here.
class Sw : public ::testing::Test {
protected:
    void SetUp() override {
        gr_set_backend(0);
        sw_renderer_set_scale(1);
        gpu_init();
    }
    // Returns a reference, so tests seed VRAM and read it through the same call. There is no
    // wrapping: x must be 0 to 1023 and y 0 to 511, since x = 1024 would land on the next row.
    static uint16_t& at(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
    static void gp0(std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) gpu_write_gp0(w);
    }
    // Pixels of the region that differ from zero.
    static std::set<Pixel> drawn(int w = 64, int h = 64) {
        // A pixel drawn in colour 0 looks undrawn here, so tests that use this helper draw with
        // non-zero colours. Anything outside the w x h region is ignored, which lets textures sit
        // at x 128 and beyond without showing up.
        std::set<Pixel> s;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (at(x, y)) s.insert({x, y});
        return s;
    }
    // Both corners of the drawing area are inclusive: (0, 0) in the E3 word and (1023, 511) in the
    // E4 word, with y packed from bit 10. Tests that go through GP0 call it first so that clipping
    // does not hide their pixels.
    static void full_area() { gp0({0xE3000000, 0xE4000000 | (511 << 10) | 1023}); }
};

// Red sits in the low five bits and bit 15 stays clear. The channels are not masked, so an
// argument above 31 would spill into the next channel.
uint16_t rgb(int r, int g, int b) { return uint16_t(r | g << 5 | b << 10); }

TEST_F(Sw, FlatTriangleTopLeftRule) {
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x8123);
    std::set<Pixel> expected;
    // The right-angled triangle has its slanted edge at x = 4 - r on row r. That edge and row 4
    // are excluded, leaving 4 + 3 + 2 + 1 = 10 pixels.
    for (int r = 0; r < 4; ++r)
        for (int x = 0; x <= 3 - r; ++x) expected.insert({x, r});
    EXPECT_EQ(drawn(), expected);
    // Edges through half pixels: (0,0)-(1,2) is at x 0.5 on row 1 and (4,0)-(1,2) at 2.5; both round up,
    // so row 1 covers x 1 and 2 only.
    std::memset(gpu_get_vram(), 0, 1024 * 64 * 2);
    sw_draw_flat_triangle(0, 0, 4, 0, 1, 2, 1);
    EXPECT_EQ(drawn(), (std::set<Pixel>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {1, 1}, {2, 1}}));
    // The clear covers 64 rows, the same rows that drawn() scans, so the next set holds just the
    // pixels of the next draw.
    std::memset(gpu_get_vram(), 0, 1024 * 64 * 2);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x8123);
    EXPECT_EQ(at(0, 0), 0x8123);  // flat colour written as given, bit 15 included
    // Three vertices on one row draw nothing.
    sw_draw_flat_triangle(10, 10, 20, 10, 30, 10, 0x7FFF);
    // The flat line of vertices lies at y 10, inside the scanned region, so a stray pixel there
    // would raise the count above 10.
    EXPECT_EQ(drawn().size(), expected.size());
}

TEST_F(Sw, QuadTrianglesNeitherOverlapNorLeaveGaps) {
    full_area();
    // Additive semi-transparent quads: a pixel drawn twice would read 2.
    const uint32_t quads[][4] = {{0, 8, 8 << 16, (8 << 16) | 8},
                                 {(3 << 16) | 21, (1 << 16) | 33, (11 << 16) | 22, (14 << 16) | 32}};
    gp0({0xE1000020});  // semi mode 1
    // Command colour 08h in red becomes 8 >> 3 = 1. With additive blending over zeroed VRAM, each
    // pixel's value is therefore the number of times it was drawn.
    for (const auto& q : quads) gp0({0x2A000008, q[0], q[1], q[2], q[3]});
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(at(x, y), 1) << x << "," << y;
    // The square has corners 0 and 8, and its right column and bottom row are excluded, so x 8 and
    // y 8 stay empty. A neighbouring quad starting at 8 would not blend twice there.
    EXPECT_EQ(at(8, 0), 0);
    EXPECT_EQ(at(0, 8), 0);
    // An irregular quad: its two triangles meet on a slanted edge.
    int covered = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 40; ++x) {
            // A value of 2 would mean that both triangles claimed a pixel on their shared edge.
            EXPECT_LE(at(x, y), 1) << x << "," << y;
            covered += at(x, y);
        }
    // The overlap check alone would pass on an empty picture. The quad's area is 115.5 and its
    // larger triangle has 66.5, so a result above 100 needs both triangles.
    EXPECT_GT(covered, 100);
}

TEST_F(Sw, GouraudSpanInterpolation) {
    // Vertex colours are 15-bit words, so 31 is full red. Along row 0 the red is trunc(31 * x /
    // 4): 7.75, 15.5 and 23.25 become 7, 15 and 23. Rounding to nearest would give 8 at x 1.
    sw_draw_gouraud_triangle(0, 0, 0, 4, 0, 31, 0, 4, 0);
    EXPECT_EQ(at(0, 0), 0);
    EXPECT_EQ(at(1, 0), 7);
    EXPECT_EQ(at(2, 0), 15);
    EXPECT_EQ(at(3, 0), 23);
    EXPECT_EQ(at(4, 0), 0);  // right edge excluded
    // Row 2 spans x 0..1 between the long edge at x 0 (red 0) and the short edge at x 2, whose red is
    // 31 + trunc(-31 * 0.5) = 16 there; pixel 1 takes 0 + trunc(16 * 0.5).
    EXPECT_EQ(at(1, 2), 8);
}

TEST_F(Sw, DitherFlagDoesNotChangeShadedPixels) {
    full_area();
    const uint32_t tri[] = {0x300000F8, 0, 0x0000F800, 16, 0x00F80000, 16 << 16};
    for (uint32_t w : tri) gpu_write_gp0(w);
    // The triangle spans rows 0 to 15, so the 16 saved rows hold all of it.
    std::vector<uint16_t> plain(gpu_get_vram(), gpu_get_vram() + 1024 * 16);
    // Without this clear the second comparison would succeed on the leftovers of the first draw,
    // even if nothing were drawn the second time.
    std::memset(gpu_get_vram(), 0, 1024 * 16 * 2);
    gp0({0xE1000200});
    // Reading bit 9 back shows that the mode word reached the drawing state, so equal pictures
    // cannot be explained by a lost command.
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 9));
    for (uint32_t w : tri) gpu_write_gp0(w);
    EXPECT_EQ(std::vector<uint16_t>(gpu_get_vram(), gpu_get_vram() + 1024 * 16), plain);
}

TEST_F(Sw, TexelFetchModesAndWindow) {
    // Page 1 (x 64), CLUT at (0, 500).
    for (int i = 0; i < 256; ++i) at(i, 500) = uint16_t(0x100 + i);
    // Four 4-bit texels share a word, lowest bits first, so u = 5 reads word 64 + 5 / 4 = 65 and
    // its nibble 5 & 3 = 1, which is 2. That index is then added to the CLUT's x position.
    at(65, 0) = 0x4321;                                      // 4-bit: u 4..7 read word 65
    EXPECT_EQ(texel_fetch(5, 0, 1, 0, 500), 0x100 + 2);      // u = 5: bits 4-7
    EXPECT_EQ(texel_fetch(7, 0, 1, 0, 500), 0x100 + 4);      // bits 12-15
    at(66, 3) = 0xAB12;                                      // 8-bit: u 4,5 read word 66
    // Bit 7 of the page word selects 8-bit texels. Two share a word, so u = 4 and 5 both read word
    // 64 + 2, the even one from the low byte.
    EXPECT_EQ(texel_fetch(4, 3, 1 | 1 << 7, 0, 500), 0x100 + 0x12);
    EXPECT_EQ(texel_fetch(5, 3, 1 | 1 << 7, 0, 500), 0x100 + 0xAB);
    at(64 + 9, 256 + 2) = 0x7777;                            // 15-bit, page y 256
    // The page word holds x in units of 64 in bits 0-3, y 256 in bit 4 and the depth from bit 7.
    // Depth 3 on the next line has to read exactly like depth 2.
    EXPECT_EQ(texel_fetch(9, 2, 1 | 1 << 4 | 2 << 7, 0, 0), 0x7777);
    EXPECT_EQ(texel_fetch(9, 2, 1 | 1 << 4 | 3 << 7, 0, 0), 0x7777);
    // Window mask x 1, offset x 1: u = 3 reads u = 11.
    at(64 + 11, 0) = 0x1111;
    // The window word packs mask x, mask y, offset x and offset y, five bits each, in units of 8
    // texels. Mask 1 and offset 1 turn u = 3 into (3 & ~8) | 8 = 11.
    sw_set_texture_window(1 | 1 << 10);
    EXPECT_EQ(texel_fetch(3, 0, 1 | 2 << 7, 0, 0), 0x1111);
}

TEST_F(Sw, TexturedTrianglesInEachDepth) {
    // A 16 x 16 15-bit texture at page 2 (x 128) with texel (u, v) = u + 32 v + 1.
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) at(128 + u, v) = uint16_t(u + 32 * v + 1);
    // A setting of 128 is kept as 128 >> 3 = 16, and (16 * t) >> 4 = t, so texel colours pass
    // through unchanged.
    sw_set_color_modulation(128, 128, 128, 0);
    // Each vertex is given as x, y, u, v, followed by the CLUT position and the page word. Texture
    // and screen advance one for one, so pixel (305, 3) shows texel (5, 3).
    sw_draw_textured_triangle(300, 0, 0, 0, 316, 0, 16, 0, 300, 16, 0, 16, 0, 0, 2 | 2 << 7);
    EXPECT_EQ(at(300, 0), 1);
    EXPECT_EQ(at(305, 3), 5 + 32 * 3 + 1);
    EXPECT_EQ(at(300, 15), 32 * 15 + 1);
    EXPECT_EQ(at(316, 0), 0);
    // 8-bit CLUT: indices 2 per word; CLUT at (0, 400) maps index i to colour 0x200 + i.
    for (int i = 0; i < 256; ++i) at(i, 400) = uint16_t(0x200 + i);
    // Page 3 starts at x 192. Each word holds two neighbouring indices, and texel (u, v) has index
    // u + 16 v; texel (3, 2) is therefore index 35 and reads CLUT colour 0x200 + 35.
    for (int v = 0; v < 8; ++v)
        for (int w = 0; w < 4; ++w) at(192 + w, v) = uint16_t((2 * w + 16 * v) | (2 * w + 1 + 16 * v) << 8);
    sw_draw_textured_triangle(400, 0, 0, 0, 408, 0, 8, 0, 400, 8, 0, 8, 0, 400, 3 | 1 << 7);
    EXPECT_EQ(at(400, 0), 0x200);
    EXPECT_EQ(at(403, 2), 0x200 + 3 + 32);
    // 4-bit CLUT with modulation: half-bright red.
    for (int i = 0; i < 16; ++i) at(i, 401) = rgb(30, 10, 4);
    at(256, 0) = 0x1111;
    // The settings shrink to 8, 31 and 16. All 16 CLUT entries hold the same colour at this point,
    // so the expected value depends on the modulation alone and not on which index is read.
    sw_set_color_modulation(64, 255, 128, 0);
    sw_draw_textured_triangle(500, 0, 0, 0, 504, 0, 4, 0, 500, 4, 0, 4, 0, 401, 4);
    EXPECT_EQ(at(500, 0), rgb(15, 19, 4));  // (8*30)>>4, min((31*10)>>4, 31), (16*4)>>4
    // Raw texels: no modulation, bit 15 dropped.
    at(1, 401) = 0x8000 | rgb(30, 10, 4);
    // Zero modulation would turn every channel black if it were applied, so the unchanged colour
    // proves that the raw flag bypasses it. The texture word 0x1111 selects entry 1, the one just
    // rewritten with bit 15 set.
    sw_set_color_modulation(0, 0, 0, 1);
    sw_draw_textured_triangle(600, 0, 0, 0, 604, 0, 4, 0, 600, 4, 0, 4, 0, 401, 4);
    EXPECT_EQ(at(600, 0), rgb(30, 10, 4));
}

TEST_F(Sw, ShadedTexturedTriangleModulatesByVertexColour) {
    at(128, 0) = rgb(20, 20, 20);
    at(129, 0) = rgb(20, 20, 20);
    // Vertex colour 0x40 (5-bit 8) everywhere: (8 * 20) >> 4 = 10.
    sw_draw_shaded_textured_triangle(0, 0, 0, 0, 0x404040, 2, 0, 2, 0, 0x404040, 0, 2, 0, 2, 0x404040, 0, 0,
                                     2 | 2 << 7, 0);
    EXPECT_EQ(at(0, 0), rgb(10, 10, 10));
    // The same vertex colours with a raw flag of 1 as the last argument: the texel's 20 comes
    // through instead of the modulated 10.
    sw_draw_shaded_textured_triangle(0, 10, 0, 0, 0x404040, 2, 10, 2, 0, 0x404040, 0, 12, 0, 2, 0x404040, 0, 0,
                                     2 | 2 << 7, 1);
    EXPECT_EQ(at(0, 10), rgb(20, 20, 20));
}

TEST_F(Sw, CollinearTexturedTriangleDrawsNothingAndClearsOneShots) {
    at(128, 0) = 0x7FFF;
    // The counter is compared with its earlier value, because nothing here assumes that it starts
    // at zero.
    const int before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
    sw_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    // The vertices (0, 0), (4, 4) and (8, 8) lie on one line. They all map to the opaque texel
    // 0x7FFF, so an empty result means the triangle was skipped and not that its texels were
    // transparent.
    sw_draw_textured_triangle(0, 0, 0, 0, 4, 4, 0, 0, 8, 8, 0, 0, 0, 0, 2 | 2 << 7);
    EXPECT_TRUE(drawn().empty());
    sw_set_perspective_triangle(1, 1.0f, 0.0f, 1.0f);  // a zero weight: affine, not counted
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1);
}

TEST_F(Sw, PerspectiveWeightsBendTextureCoordinates) {
    // Texel u holds u + 1, because a value of 0 would count as transparent and leave no trace to
    // check.
    for (int u = 0; u < 16; ++u) at(128 + u, 0) = uint16_t(u + 1);
    // Row 0 only matters; weights 1 at the left vertices and 0.25 at the right one.
    sw_set_perspective_triangle(1, 1.0f, 0.25f, 1.0f);
    sw_draw_textured_triangle(0, 0, 0, 0, 8, 0, 16, 0, 0, 8, 0, 0, 0, 0, 2 | 2 << 7);
    // x = 4: t = 0.5; q = 0.625, u*q = 2, u = 3.2 -> texel 3 (affine would give 8).
    EXPECT_EQ(at(4, 0), 3 + 1);
    // The same shape, 20 rows lower and without new weights. It must fall back to plain
    // interpolation, where x = 4 gives u = 16 * 0.5 = 8 and so the value 9.
    sw_draw_textured_triangle(0, 20, 0, 0, 8, 20, 16, 0, 0, 28, 0, 0, 0, 0, 2 | 2 << 7);  // one-shot consumed
    EXPECT_EQ(at(4, 20), 8 + 1);
}

TEST_F(Sw, SemiTransparencyModes) {
    struct Case {
        int mode;
        uint16_t expected;
    };
    const uint16_t back = rgb(20, 10, 2), front = rgb(16, 31, 8);
    // With back (20, 10, 2) and front (16, 31, 8), mode 0 averages to (18, 20, 5), mode 1 adds and
    // stops at 31, mode 2 subtracts and stops at 0, and mode 3 adds a quarter of the front: (20 +
    // 4, 10 + 7, 2 + 2).
    const Case cases[] = {{0, rgb(18, 20, 5)}, {1, rgb(31, 31, 10)}, {2, rgb(4, 0, 0)}, {3, rgb(24, 17, 4)}};
    for (const Case& c : cases) {
        // The background is rewritten for each mode because the previous blend replaced it. Its
        // bit 15 is set so that the expected values also show the bit being dropped.
        at(0, 0) = back | 0x8000;
        sw_set_semi_transparency(1, c.mode);
        sw_draw_flat_rect(0, 0, 1, 1, front);
        EXPECT_EQ(at(0, 0), c.expected) << "mode " << c.mode;  // blended pixels carry no bit 15
    }
    // Textured: only texels with bit 15 blend.
    at(128, 0) = front;
    at(129, 0) = front | 0x8000;
    at(0, 1) = back;
    at(1, 1) = back;
    sw_set_semi_transparency(1, 1);
    sw_set_color_modulation(128, 128, 128, 0);
    // One row of two texels, the first without bit 15 and the second with it, drawn in one call
    // under the same blend setting. The first must replace the background and the second must add
    // to it.
    sw_draw_textured_rect(0, 1, 2, 1, 0, 0, 0, 0, 2 | 2 << 7);
    EXPECT_EQ(at(0, 1), front);
    EXPECT_EQ(at(1, 1), rgb(31, 31, 10));
}

TEST_F(Sw, MaskCheckAndSet) {
    at(0, 0) = 0x8001;
    at(1, 0) = 0x0001;
    // The arguments are set, then check. With check alone, a pixel whose bit 15 is set keeps its
    // value, and a newly written pixel does not gain the bit.
    sw_set_mask_bits(0, 1);
    sw_draw_flat_rect(0, 0, 2, 1, 0x0300);
    EXPECT_EQ(at(0, 0), 0x8001);
    EXPECT_EQ(at(1, 0), 0x0300);
    sw_set_mask_bits(1, 0);
    sw_draw_flat_triangle(0, 2, 4, 2, 0, 6, 0x0300);
    // With set active, bit 15 is added to whatever is written: 0x0300 | 0x8000.
    EXPECT_EQ(at(0, 2), 0x8300);
    // Copies check and set the mask too.
    at(10, 10) = 0x0042;
    at(20, 20) = 0x8000;
    sw_set_mask_bits(0, 1);
    // The destination (20, 20) already carries bit 15, so the check blocks the copy. The next copy
    // goes to the unmarked pixel (20, 21) with set active and gives 0x0042 | 0x8000.
    sw_copy_rect(10, 10, 20, 20, 1, 1);
    EXPECT_EQ(at(20, 20), 0x8000);
    sw_set_mask_bits(1, 0);
    sw_copy_rect(10, 10, 20, 21, 1, 1);
    EXPECT_EQ(at(20, 21), 0x8042);
}

TEST_F(Sw, OversizedPrimitivesAreCulled) {
    full_area();
    // A zero drawing offset keeps the packet coordinates equal to VRAM coordinates, so the widths
    // below are exactly the ones tested.
    gp0({0xE5000000});
    // A flat triangle 1024 wide is dropped; 1023 wide is drawn.
    gp0({0x200000F8, 0, 1024, 4 << 16});
    EXPECT_EQ(at(0, 0), 0);
    gp0({0x200000F8, 0, 1023, 4 << 16});
    EXPECT_EQ(at(0, 0), 0x1F);
    std::memset(gpu_get_vram(), 0, 1024 * 512 * 2);
    // A quad whose first triangle spans 1024 draws only triangle B (P2, P1, P3).
    const uint32_t p0 = 0xFC00 & 0x7FF, p1 = 10, p2 = 10 << 16, p3 = (10 << 16) | 10;
    // Packet coordinates have 11 bits, so 0x400 is the sign bit and reads as -1024. P0 and P1 are
    // then 1034 apart, which drops triangle A, while B lies within 10 x 10 and is still drawn. The
    // size test works per triangle, not per quad.
    gp0({0x280000F8, p0 | 0x400, p1, p2, p3});  // P0 at x -1024 (sign-extended)
    EXPECT_EQ(at(9, 9), 0x1F);                  // inside B
    EXPECT_EQ(at(1, 1), 0);                     // A alone would cover this
    // Lines: 1024 apart are dropped.
    gp0({0x400000F8, (20 << 16), (20 << 16) | 1023});
    EXPECT_EQ(at(0, 20), 0x1F);
    // From x -1024 to x 0 is a distance of 1024. Lines include both end points, so a line that was
    // not dropped would have marked (0, 30).
    gp0({0x400000F8, (30 << 16) | 0x400, (30 << 16) | 0});
    EXPECT_EQ(at(0, 30), 0);
}

TEST_F(Sw, DrawingAreaClipsAndOffsetMoves) {
    // The area is (2, 2) to (5, 5) inclusive and the offset is (1, 1), with the offset's y packed
    // from bit 11. The rectangle covers 1 to 10 on both axes, so 4 x 4 pixels remain. Clipping
    // applies after the offset has been added.
    gp0({0xE3000000 | (2 << 10) | 2, 0xE4000000 | (5 << 10) | 5, 0xE5000000 | (1 << 11) | 1});
    gp0({0x60000010, 0, (10 << 16) | 10});  // 10 x 10 at (1, 1) after the offset
    std::set<Pixel> expected;
    for (int y = 2; y <= 5; ++y)
        for (int x = 2; x <= 5; ++x) expected.insert({x, y});
    EXPECT_EQ(drawn(), expected);
    // Entirely outside the area: culled before the back end.
    gp0({0x68000010, (100 << 16) | 100});
    EXPECT_EQ(at(101, 101), 0);
}

TEST_F(Sw, RectangleFamilies) {
    full_area();
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) at(128 + u, v) = uint16_t(0x1000 + u + 16 * v);
    // Rectangle packets carry texture coordinates but no page, so the sprites below take page and
    // depth from this word.
    gp0({0xE1000002 | 2 << 7});  // page 2, 15-bit
    // 60h with width field 0 draws nothing; 500h draws 1023 wide.
    gp0({0x60000010, 200 << 16, (1 << 16) | 0});
    EXPECT_EQ(at(0, 200), 0);
    gp0({0x60000010, 201 << 16, (1 << 16) | 0x500});
    // The width field 0x500 is limited to 1023, so x 1022 is the last pixel drawn and x 1023 stays
    // empty.
    EXPECT_EQ(at(1022, 201), 2);  // red 10h reduced to 5 bits
    EXPECT_EQ(at(1023, 201), 0);
    // Raw 16 x 16 sprite with u, v = 2, 3.
    gp0({0x7D000000, (300 << 16) | 300, (3 << 8) | 2});
    // The sprite starts at texel (2, 3), whose value is 0x1000 + 2 + 3 * 16. Moving 13 right and
    // 12 down reaches (15, 15), the last texel filled in above.
    EXPECT_EQ(at(300, 300), 0x1000 + 2 + 48);
    EXPECT_EQ(at(313, 312), 0x1000 + 15 + 15 * 16);
    EXPECT_EQ(at(316, 300), 0);
    // Fixed 1 x 1 and 8 x 8 flat forms.
    gp0({0x68001F00, (310 << 16) | 400});
    EXPECT_EQ(at(400, 310), rgb(0, 3, 0));
    gp0({0x70000010, (320 << 16) | 400});
    // Position (407, 327) is the far corner of the 8 x 8 form; one pixel further right must be
    // untouched.
    EXPECT_EQ(at(407, 327), 2);
    EXPECT_EQ(at(408, 327), 0);
    // Variable textured 3 x 2.
    gp0({0x65000000, (330 << 16) | 500, 0, (2 << 16) | 3});
    // The size word holds height 2 and width 3, so (502, 331) is the last pixel and shows texel
    // (2, 1).
    EXPECT_EQ(at(502, 331), 0x1000 + 2 + 16);
    EXPECT_EQ(at(503, 331), 0);
}

TEST_F(Sw, ScaledSpriteSamplesByIntegerSteps) {
    for (int u = 0; u < 8; ++u) at(128 + u, 0) = uint16_t(0x100 + u);
    sw_set_color_modulation(0, 0, 0, 1);
    // Eight pixels span texture corners 0 and 4, so u = 4 * x / 8 and each texel fills two pixels.
    sw_draw_textured_rect_scaled(0, 0, 8, 1, 0, 0, 4, 1, 0, 0, 2 | 2 << 7);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(at(x, 0), 0x100 + x / 2) << x;
    // Mirrored corners read right to left.
    sw_draw_textured_rect_scaled(0, 2, 4, 1, 4, 0, 0, 1, 0, 0, 2 | 2 << 7);
    // With u running from 4 to 0 over four pixels, u = 4 - x: the first pixel reads texel 4 and
    // the last reads texel 1. The end corner itself is not sampled, in either direction.
    EXPECT_EQ(at(0, 2), 0x104);
    EXPECT_EQ(at(3, 2), 0x101);
}

TEST_F(Sw, TexturedQuadBecomesOneSprite) {
    full_area();
    for (int u = 0; u < 8; ++u) at(128 + u, 0) = uint16_t(0x100 + u);
    // Nine words: the command, then a position and a texture word for each corner. The upper half
    // of the second texture word is 0x0102, page 2 in 15-bit depth. The quad is 8 x 1 with one
    // texel per pixel, so each column shows its own texel.
    gp0({0x2D000000, 0, 0x00000000, 8, 0x01020008, 1 << 16, 0x00000100, (1 << 16) | 8, 0x00000108});
    for (int x = 0; x < 8; ++x) EXPECT_EQ(at(x, 0), 0x100 + x) << x;
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 2u | 2u << 7);  // the page of uv1 entered the drawing state
}

TEST_F(Sw, LinesAndPolylines) {
    sw_draw_line(0, 0, 3, 1, 0x1F);
    // With dx 3 and dy 1 the error term starts at 2. The first step moves x only, the second moves
    // both axes, the third moves x again, so the row changes between x 1 and x 2. Both end points
    // belong to the line.
    EXPECT_EQ(drawn(), (std::set<Pixel>{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    // Red runs from 0 to 31 over 31 steps, so pixel x has red x, and the full value appears only
    // at the end point.
    sw_draw_shaded_line(0, 10, 0, 31, 10, 31);
    for (int x = 0; x < 31; ++x) EXPECT_LT(at(x, 10), 31) << x;
    EXPECT_EQ(at(31, 10), 31);
    EXPECT_EQ(at(15, 10), 15);
    // Steep line, both end points included.
    sw_draw_line(40, 0, 41, 3, 0x1F);
    EXPECT_TRUE(at(40, 0) && at(41, 3));
}

TEST_F(Sw, FillCopyAndVramAccessWrap) {
    sw_fill_rect(1020, 5, 8, 2, 0x8421);
    // Eight pixels from x 1020 fill 1020 to 1023 and continue at 0 to 3 on the same row.
    for (int x : {1020, 1023, 0, 3}) EXPECT_EQ(at(x, 6), 0x8421) << x;
    EXPECT_EQ(at(4, 6), 0);
    at(5, 7) = 0x1234;
    // Coordinates wrap at 1024 and 512, so (1029, 519) is (5, 7). The write below uses the same
    // rule.
    EXPECT_EQ(sw_vram_read(1024 + 5, 512 + 7), 0x1234);
    sw_vram_write(1024 + 6, 512 + 7, 0x4321);
    EXPECT_EQ(at(6, 7), 0x4321);
    // Overlapping copy one row down: later rows read what earlier rows wrote.
    at(50, 50) = 0x55;
    sw_copy_rect(50, 50, 50, 51, 1, 3);
    // The value moves from row 50 to 51, then 52, then 53, because each row is copied after the
    // one above it was written. A copy that saved the whole source first would leave row 53 empty.
    EXPECT_EQ(at(50, 53), 0x55);
    uint16_t out[4];
    sw_vram_transfer_out(1023, 511, 2, 2, out);
    EXPECT_EQ(out[0], at(1023, 511));
    // The 2 x 2 block starts in the last corner of VRAM, so its four pixels are (1023, 511), (0,
    // 511), (1023, 0) and (0, 0), in that order.
    EXPECT_EQ(out[3], at(0, 0));
}

TEST_F(Sw, HiresBufferFollowsVramAtScale) {
    sw_renderer_set_scale(2);
    ASSERT_EQ(sw_renderer_scale(), 2);
    std::vector<uint16_t> img(1024 * 512);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint16_t(i * 7);
    // The transfer writes both VRAM and the hi-res buffer. Writing through at() would change VRAM
    // alone and leave the two pictures different.
    sw_vram_transfer_in(0, 0, 1024, 512, img.data());
    const uint16_t* hr = sw_hires_buffer();
    for (int y : {0, 1, 255, 511})
        for (int x : {0, 3, 1023}) {
            const uint16_t p = img[y * 1024 + x];
            // At scale 2 the buffer has 2048 pixels per row and a VRAM pixel becomes a 2 x 2
            // block. These two checks read the block's top left and bottom right pixel.
            EXPECT_EQ(hr[(2 * y) * 2048 + 2 * x], p);
            EXPECT_EQ(hr[(2 * y + 1) * 2048 + 2 * x + 1], p);
        }
    // A triangle at scale 2 covers the doubled pixel set.
    sw_fill_rect(0, 0, 64, 64, 0);
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
    EXPECT_EQ(hr[0 * 2048 + 7], 0x1F);   // row 0 covers x 0..7
    EXPECT_EQ(hr[0 * 2048 + 8], 0);
    EXPECT_EQ(hr[7 * 2048 + 0], 0x1F);   // row 7 covers x 0
    EXPECT_EQ(hr[7 * 2048 + 1], 0);
    uint32_t out[16];
    // A 4 x 1 area comes out as 8 x 2 pixels, so the pitch is 8 pixels of 4 bytes and the return
    // value is 16.
    EXPECT_EQ(sw_render_display_hires(out, 8 * 4, 0, 0, 4, 1), 16);
    EXPECT_EQ(out[7], 0xFFFF0000u | 0x00FF00u * 0 | 0);
    // Sub-pixel precise vertices move only the hi-res picture.
    sw_set_precise_triangle(1, 0xA8000, 0, 0xE8000, 0, 0xA8000, 0x40000);  // x + 0.5
    // The precise positions are 16.16 fixed point: 0xA8000 is 10.5, which doubles to 21. VRAM
    // keeps using the integer vertices given here, so pixel (10, 0) is drawn while hi-res x 20 is
    // not.
    sw_draw_flat_triangle(10, 0, 14, 0, 10, 4, 0x3E0);
    EXPECT_EQ(at(10, 0), 0x3E0);
    EXPECT_EQ(hr[20], 0);  // hi-res x 20 lies left of the moved edge at 21
    EXPECT_EQ(hr[21], 0x3E0);
}

TEST_F(Sw, SetterRanges) {
    sw_renderer_set_scale(0);
    // Scales are limited to 1 to 4: 0 and -3 become 1, and 9 becomes 4, which makes the buffer 4 *
    // 1024 pixels wide. At scale 1 there is no hi-res buffer, so callers must expect a null
    // pointer.
    EXPECT_EQ(sw_renderer_scale(), 1);
    sw_renderer_set_scale(-3);
    EXPECT_EQ(sw_renderer_scale(), 1);
    sw_renderer_set_scale(9);
    EXPECT_EQ(sw_renderer_scale(), 4);
    EXPECT_EQ(sw_hires_width(), 4096);
    sw_renderer_set_scale(1);
    EXPECT_EQ(sw_hires_buffer(), nullptr);
    // Corners outside VRAM are pulled to its borders: -5 becomes 0, 2000 becomes 1023 and 900
    // becomes 511.
    sw_set_draw_area(-5, 0, 2000, 900);
    int x1, y1, x2, y2;
    sw_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(x2, 1023);
    EXPECT_EQ(y2, 511);
    // Modulation 128 is neutral (16), 255 gives 31.
    at(128, 0) = rgb(31, 31, 31);
    sw_set_draw_area(0, 0, 1023, 511);
    sw_set_color_modulation(128, 255, 8, 0);
    sw_draw_textured_rect(0, 0, 1, 1, 0, 0, 0, 0, 2 | 2 << 7);
    // The settings become 16, 31 and 1. For texel channels of 31 that gives 31, (31 * 31) >> 4 =
    // 60 limited to 31, and 31 >> 4 = 1.
    EXPECT_EQ(at(0, 0), rgb(31, 31, 1));
    // Values beyond 8 bits still follow min((m * t) >> 4, 31) with m kept as a byte (2047 >> 3 = 255).
    at(128, 0) = rgb(1, 2, 3);
    sw_set_color_modulation(2047, 0, 128, 0);
    sw_draw_textured_rect(1, 0, 1, 1, 0, 0, 0, 0, 2 | 2 << 7);
    EXPECT_EQ(at(1, 0), rgb(15, 0, 3));
}

TEST_F(Sw, BilinearFilter) {
    // Row 7 of page 2: texel 4 = red 10, texel 5 = red 20, texel 6 = red 31.
    at(128 + 4, 7) = rgb(10, 0, 0);
    at(128 + 5, 7) = rgb(20, 0, 0);
    at(128 + 6, 7) = rgb(31, 0, 0);
    const int page = 2 | 2 << 7;
    // Texel centres lie at half coordinates, so (5.5, 7.5) takes texel (5, 7) with full weight. At
    // u = 5.0 the position is midway between texels 4 and 5.
    EXPECT_EQ(texel_fetch_bilinear(5.5f, 7.5f, page, 0, 0), rgb(20, 0, 0));  // texel centre
    EXPECT_EQ(texel_fetch_bilinear(5.0f, 7.5f, page, 0, 0), rgb(15, 0, 0));  // (10 + 20) / 2
    at(128 + 5, 8) = 0;
    at(128 + 5, 7) = 0;
    // A base texel of 0 makes the result 0 even though its neighbours at u 4 and 6 still hold red.
    EXPECT_EQ(texel_fetch_bilinear(5.5f, 7.5f, page, 0, 0), 0);  // transparent centre
    // Bit 15 follows the weighted majority.
    at(128 + 1, 0) = 0x8000 | rgb(8, 0, 0);
    at(128 + 2, 0) = rgb(8, 0, 0);
    // At u = 2.0 the base texel 2 has bit 15 clear and its neighbour 1 has it set, each with half
    // the weight. The tie counts as set.
    EXPECT_EQ(texel_fetch_bilinear(2.0f, 0.5f, page, 0, 0), 0x8000 | rgb(8, 0, 0));
}

TEST_F(Sw, FilterClampFromTriangleGradients) {
    sw_set_texture_filter(1);
    at(128, 0) = 1;
    // u grows towards the excluded right edge: u max lowered by one; v constant.
    sw_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 0, 0, 0, 2 | 2 << 7);
    int lim[4];
    // The four limits come in the order u min, v min, u max, v max.
    sw_get_uv_limits(lim);
    EXPECT_EQ(lim[0], 0);
    EXPECT_EQ(lim[2], 15);
    EXPECT_EQ(lim[1], 0);
    EXPECT_EQ(lim[3], 0);
    // A range crossing 256 becomes the whole page.
    sw_draw_textured_rect(0, 0, 40, 1, 240, 0, 0, 0, 2 | 2 << 7);
    sw_get_uv_limits(lim);
    EXPECT_EQ(lim[0], 0);
    EXPECT_EQ(lim[2], 255);
}

TEST_F(Sw, DisplayReadout) {
    at(0, 0) = 0x7FFF;
    at(1, 0) = 0x0001;
    at(2, 0) = 0x8000;
    at(3, 0) = rgb(0, 16, 31);
    uint32_t out[4], hi[4];
    EXPECT_EQ(sw_render_display(out, 16, 0, 0, 4, 1), 4);
    EXPECT_EQ(out[0], 0xFFFFFFFFu);
    EXPECT_EQ(out[1], 0xFF080000u);
    // Bit 15 does not affect the display, so 0x8000 is opaque black.
    EXPECT_EQ(out[2], 0xFF000000u);
    // A 5-bit channel c is widened to (c << 3) | (c >> 2): 16 becomes 128 + 4 = 0x84 and 31
    // becomes 0xFF. Red ends up in bits 16 to 23 of the output.
    EXPECT_EQ(out[3], 0xFF0084FFu);
    EXPECT_EQ(sw_render_display_hires(hi, 16, 0, 0, 4, 1), 4);
    // At scale 1 the hi-res readout has to give exactly the same pixels as the plain one.
    EXPECT_EQ(std::memcmp(out, hi, sizeof out), 0);
    EXPECT_EQ(sw_render_display(out, 16, 0, 0, 0, 1), 0);
    // Wrapping readout at the VRAM edge.
    at(1023, 511) = 0x001F;
    EXPECT_EQ(sw_render_display(out, 8, 1023, 511, 2, 2), 4);
    EXPECT_EQ(out[0], 0xFFFF0000u);
    EXPECT_EQ(out[1], 0xFF000000u);  // (0, 511)
    EXPECT_EQ(out[3], 0xFFFFFFFFu);  // (0, 0)
    // A long row: every channel widened as (c << 3) | (c >> 2).
    std::vector<uint32_t> wide_row(40);
    // The product is cut to 16 bits, which spreads values over the three channels, and odd columns
    // get an extra 0x8000 so that bit 15 varies as well without reaching the output.
    for (int x = 0; x < 40; ++x) at(x, 300) = uint16_t(x * 0x1C63 + 0x8000 * (x & 1));
    EXPECT_EQ(sw_render_display(wide_row.data(), 40 * 4, 0, 300, 40, 1), 40);
    for (int x = 0; x < 40; ++x) {
        const uint16_t p = at(x, 300);
        auto w = [](int c) { return uint32_t((c << 3) | (c >> 2)); };
        EXPECT_EQ(wide_row[size_t(x)], 0xFF000000u | w(p & 31) << 16 | w((p >> 5) & 31) << 8 | w((p >> 10) & 31)) << x;
    }
}

TEST_F(Sw, DisplayPixelsThroughTheScreenTable) {
    gpu_write_gp1(0x05000000);
    at(0, 0) = 0;
    at(1, 0) = rgb(31, 31, 31);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    uint8_t r, g, b;
    gpu_display_pixel_rgb(&info, 1, 0, &r, &g, &b);
    // Screen kind 0 maps a channel with c << 3 alone, so 31 gives 248, unlike sw_render_display,
    // which fills the low bits and gives 255.
    EXPECT_EQ(r, 248);  // raw: plain shift
    gpu_set_screen_kind(1);
    gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
    // Kind 1 lifts black to 13 and kind 3 lifts it to 7, the same black levels that the colour
    // table test below expects for those kinds.
    EXPECT_EQ(r, 13);
    EXPECT_EQ(b, 13);
    gpu_set_screen_kind(3);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFF070707u);
    // Going back to kind 0 must restore the plain shift, and it leaves that mapping selected when
    // the test ends.
    gpu_set_screen_kind(0);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFFF8F8F8u);
}

TEST(ColorLut, PassThroughAndScreenKinds) {
    // The start value 9 shows whether the call touched its output: an unknown name returns 0 and
    // leaves it alone, and a known one returns 1 and overwrites it.
    int kind = 9;
    EXPECT_EQ(screen_kind_from_name("CRT", &kind), 0);
    EXPECT_EQ(kind, 9);
    EXPECT_EQ(screen_kind_from_name("trinitron", &kind), 1);
    EXPECT_EQ(kind, 3);
    EXPECT_EQ(screen_kind_from_name(nullptr, &kind), 0);

    // Creating a table without parameters yields the pass-through mapping, which widens 31 to 255
    // and 1 to 8. Each table made here is released with color_lut_destroy.
    ColorLut* pass = color_lut_create(nullptr);
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(pass), 1);
    uint8_t r, g, b;
    color_lut_map555(pass, 0x7FFF, &r, &g, &b);
    EXPECT_EQ(r + g + b, 3 * 255);
    color_lut_map555(pass, 0x0421, &r, &g, &b);
    EXPECT_EQ(r, 8);
    EXPECT_EQ(g, 8);
    EXPECT_EQ(b, 8);
    color_lut_destroy(pass);

    struct Case {
        int kind;
        int black;
    };
    for (const Case c : {Case{1, 13}, Case{2, 29}, Case{3, 7}}) {
        const ColorLutParams p{c.kind, -1.0, 0};
        ColorLut* t = color_lut_create(&p);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(color_lut_is_passthrough(t), 0);
        color_lut_map555(t, 0, &r, &g, &b);
        // The screen kinds raise black by a different grey each, equal in all three channels,
        // while full white must still keep red above 230.
        EXPECT_EQ(r, c.black) << c.kind;
        EXPECT_EQ(g, c.black);
        EXPECT_EQ(b, c.black);
        color_lut_map555(t, 0x7FFF, &r, &g, &b);
        EXPECT_GT(r, 230) << c.kind;
        color_lut_destroy(t);
    }
    // Display-P3 target: pure red lands less saturated than in sRGB.
    const ColorLutParams srgb{1, -1.0, 0}, p3{1, -1.0, 1};
    ColorLut* a = color_lut_create(&srgb);
    ColorLut* d = color_lut_create(&p3);
    uint8_t ar, ag, ab, dr, dg, db;
    color_lut_map555(a, 0x001F, &ar, &ag, &ab);
    color_lut_map555(d, 0x001F, &dr, &dg, &db);
    EXPECT_NE(std::make_tuple(ar, ag, ab), std::make_tuple(dr, dg, db));
    // The same input red needs a smaller red value in the wider Display-P3 space. The third field
    // of the parameters selects that target.
    EXPECT_LT(dr, ar);
    color_lut_destroy(a);
    color_lut_destroy(d);
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
}

TEST(ColorLut, MatrixHelpers) {
    // The determinant is 25, so the inverse exists. The matrix is not symmetric, so a routine that
    // returned the transposed inverse would fail the product check.
    const double m[3][3] = {{2, 0, 1}, {1, 3, 0}, {0, 1, 4}};
    double inv[3][3];
    mat_inverse(m, inv);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k) s += m[i][k] * inv[k][j];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }
    // The white point maps to Y = 1 and its own chromaticity.
    const double srgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
    double xyz[3][3];
    rgb_to_xyz(srgb, xyz);
    // Multiplying the matrix by RGB (1, 1, 1) gives its row sums, so these are the X, Y and Z of
    // white. The array lists x, y pairs for red, green, blue and then white, and X / (X + Y + Z)
    // must return white's x of 0.3127.
    const double Y = xyz[1][0] + xyz[1][1] + xyz[1][2];
    EXPECT_NEAR(Y, 1.0, 1e-12);
    const double X = xyz[0][0] + xyz[0][1] + xyz[0][2], Z = xyz[2][0] + xyz[2][1] + xyz[2][2];
    EXPECT_NEAR(X / (X + Y + Z), 0.3127, 1e-9);
}

TEST_F(Sw, WideSurfaces) {
    // A width of 426 leaves 106 pixels beyond the 320 of the normal picture, 53 on each side. The
    // second argument is that left margin.
    sw_wide_configure(426, 53);
    for (int base : {0, 320, 640, 960}) EXPECT_NE(sw_wide_set_target(base), nullptr) << base;
    EXPECT_EQ(sw_wide_set_target(100), nullptr);  // a fifth base gets no surface
    sw_draw_flat_rect(0, 0, 2, 2, 0x1F);          // still draws VRAM
    EXPECT_EQ(at(0, 0), 0x1F);
    // Drawing lands g_wide_off pixels in from the base.
    uint16_t* surf = sw_wide_set_target(320);
    sw_draw_flat_rect(320, 10, 4, 1, 0x3E0);
    // A surface row has 426 pixels, and VRAM x 320 is the surface's base, so it lands in column
    // 320 - 320 + 53. The column before it belongs to the margin and stays empty.
    EXPECT_EQ(surf[10 * 426 + 53], 0x3E0);
    EXPECT_EQ(surf[10 * 426 + 52], 0);
    sw_draw_flat_triangle(320, 30, 324, 30, 320, 34, 0x1F);
    // Row 30 covers four pixels, columns 53 to 56, with the right edge excluded just as in VRAM.
    // Row 33 has a single pixel left.
    EXPECT_EQ(surf[30 * 426 + 56], 0x1F);
    EXPECT_EQ(surf[30 * 426 + 57], 0);
    EXPECT_EQ(surf[33 * 426 + 53], 0x1F);
    sw_draw_line(330, 40, 333, 40, 0x2A);
    EXPECT_EQ(surf[40 * 426 + 63], 0x2A);
    // The line runs from column 63 to column 66, and both end points are drawn.
    EXPECT_EQ(surf[40 * 426 + 66], 0x2A);
    EXPECT_EQ(surf[40 * 426 + 67], 0);
    // A rectangle covering the whole 4:3 width fills the margins too.
    sw_draw_flat_rect(320, 20, 320, 1, 0x7C00);
    EXPECT_EQ(surf[20 * 426 + 0], 0x7C00);
    EXPECT_EQ(surf[20 * 426 + 425], 0x7C00);
    uint32_t row[426];
    EXPECT_EQ(sw_render_wide_display(row, sizeof row, 320, 20, 1), 426);
    // Colour 0x7C00 is full blue, seen here in column 0, which lies in the left margin.
    EXPECT_EQ(row[0], 0xFF0000FFu);
    // Same width keeps the surfaces; a new width frees them.
    sw_wide_configure(426, 40);
    // Changing the offset alone keeps the memory, so the old pointer stays usable until the width
    // changes further down.
    EXPECT_EQ(sw_wide_set_target(320), surf);
    std::vector<uint32_t> all(426 * 512);
    int w = 0, h = 0;
    // The third argument is the capacity in pixels. One pixel too few makes the call refuse with
    // 0; the exact size returns the pixel count.
    EXPECT_EQ(sw_wide_dump_full(all.data(), 426 * 512 - 1, &w, &h, 320), 0);
    EXPECT_EQ(sw_wide_dump_full(all.data(), 426 * 512, &w, &h, 320), 426 * 512);
    EXPECT_EQ(w, 426);
    EXPECT_EQ(h, 512);
    sw_wide_clear_margins(320, 0, 512, 0x1234, 3);
    // The margin now follows the offset of 40 set above, so columns 0 to 39 are filled and column
    // 40 is picture.
    EXPECT_EQ(surf[5 * 426 + 39], 0x1234);
    EXPECT_EQ(surf[5 * 426 + 40], 0);
    sw_wide_configure(500, 0);
    // The new width dropped the surfaces and none has been requested since, so there is nothing to
    // show. The pointer in surf must not be used from here on, which is why a fresh one is fetched
    // next.
    EXPECT_EQ(sw_render_wide_display(row, sizeof row, 320, 0, 1), 0);
    uint16_t* fresh = sw_wide_set_target(320);
    ASSERT_NE(fresh, nullptr);
    sw_wide_clear_margins(320, 0, 512, 0x1234, 3);  // offset 0: nothing
    EXPECT_EQ(fresh[0], 0);
    sw_wide_clear(320, 2, 1, 0x0555);
    // The clear covers one full row of 500 pixels starting at row 2, so its last column is set and
    // row 3 is not.
    EXPECT_EQ(fresh[2 * 500 + 499], 0x0555);
    EXPECT_EQ(fresh[3 * 500], 0);
    // A width of 0 turns the wide mode off, so later tests draw without it.
    sw_wide_configure(0, 0);
    EXPECT_EQ(sw_wide_width(), 0);
}

TEST_F(Sw, DirtyRowsFollowDrawing) {
    gpu_vram_dirty_set_tracking(1);
    // Switching tracking on marks all 512 rows, because nothing is known yet about what changed
    // before. The clear that follows gives the test an empty start.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    sw_draw_flat_triangle(0, 100, 4, 100, 0, 104, 1);
    // The triangle spans y 100 to 104 and its bottom row is excluded, so rows 100 to 103 are
    // marked.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    gpu_vram_dirty_clear();
    gpu_vram_dirty_mark_rows(510, 3);
    const uint64_t* m = gpu_vram_dirty_mask();
    // The mask has one bit per row in 64-bit words. Three rows from 510 wrap to 510, 511 and 0:
    // the first two are bits 62 and 63 of word 7 (7 * 64 = 448), the third is bit 0 of word 0.
    EXPECT_EQ(m[7], 3ull << 62);
    EXPECT_EQ(m[0], 1ull);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3);
    // A rectangle of width 0 changes no pixel, so its rows must not be marked and the count stays
    // at 3.
    gpu_vram_dirty_mark_rect(0, 50, 0, 10);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3);
    // GP0 transfers mark the rows they write.
    gpu_vram_dirty_clear();
    gpu_write_gp0(0xA0000000);
    gpu_write_gp0(200 << 16);
    gpu_write_gp0((2 << 16) | 1);
    // The transfer is 1 pixel wide and 2 high at row 200. One data word carries two pixels, so
    // this word completes it and touches rows 200 and 201.
    gpu_write_gp0(0x00010001);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 2);
    gpu_vram_dirty_set_tracking(0);
    // With tracking off, every row is reported as changed, so a caller that relies on the mask
    // simply refreshes everything.
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
}

// ---- A plain model of the triangle rules, one pixel at a time, checked against the renderer ----

namespace model {

// Positions are in VRAM pixels or, for mapped vertices, in surface pixels at the chosen scale.
// Texture coordinates are in texels, and q is the perspective weight, which is used only when
// Setup::persp is set.
struct Vertex {
    int x, y, u, v;
    int c[3];  // 5-bit channels
    float q;
};

// Holds as plain values what the tests hand to the renderer through its setters. The mod channels
// are 5-bit, so the tests pass them shifted left by 3. The clip array is x1, y1, x2, y2 in VRAM
// pixels, both corners inclusive, and window uses the packing of the GP0 texture window word.
struct Setup {
    int kind;  // 0 flat, 1 gouraud, 2 textured, 3 shaded textured
    uint16_t flat_color;
    int page, clut_x, clut_y;
    bool semi;
    int semi_mode;
    bool mask_set, mask_check;
    int mod[3];
    bool raw;
    bool persp;
    uint32_t window;
    int clip[4];
    bool filter = false;
    int uv_lim[4] = {0, 0, 255, 255};  // u min, v min, u max, v max of the filter's clamp
};

// Gives the x of an edge on row r, rounded up to a whole pixel, in 32.32 fixed point. The caller
// must pass yb > ya, since dy is the divisor. Being an exclusive bound on the right and an
// inclusive one on the left, the same value serves two triangles that share the edge.
int edge_x(int xa, int ya, int xb, int yb, int r) {
    const int64_t dy = yb - ya, dx = xb - xa;
    // Division truncates towards zero, so the bias makes the step round away from zero instead.
    // The step is then off by less than one unit of 2^-32 per row.
    int64_t bias = 0;
    if (dx > 0) bias = dy - 1;
    if (dx < 0) bias = -(dy - 1);
    const int64_t step = (dx * 4294967296LL + bias) / dy;
    // Adding slightly less than 1 before the shift rounds up but keeps whole numbers: for (0,
    // 0)-(1, 2) on row 1, 0.5 + 0.9999995 gives 1. The missing 0x800 absorbs the step's error over
    // up to 2048 rows; with 0xFFFFFFFF an exact column could slip to the next one.
    return xa + int((step * (r - ya) + int64_t(0xFFFFF800)) >> 32);
}

uint16_t texel(const std::vector<uint16_t>& vram, const Setup& st, int u, int v) {
    const int mx = st.window & 0x1F, my = (st.window >> 5) & 0x1F;
    const int ox = (st.window >> 10) & 0x1F, oy = (st.window >> 15) & 0x1F;
    if (mx || my) {
        // The masked bits of u are replaced by the offset's bits, in units of 8 texels. With mask
        // 3 and offset 2, u = 29 becomes (29 & ~24) | 16 = 21. When both masks are 0, the offset
        // has no effect.
        u = (u & ~(mx * 8)) | ((ox & mx) * 8);
        v = (v & ~(my * 8)) | ((oy & my) * 8);
    }
    const int base = (st.page & 0xF) * 64;
    const int row = (((st.page >> 4) & 1) * 256 + v) & 0x1FF;
    const int mode = (st.page >> 7) & 3;
    // Takes the row first and the column second, the reverse of Sw::at.
    auto at = [&](int y, int x) { return vram[size_t(y) * 1024 + size_t(x)]; };
    if (mode == 0) {
        // The texel index is added to the CLUT's x and wrapped at 1024, so a palette near the
        // right border continues at x 0 of the same row.
        const int index = (at(row, (base + u / 4) & 0x3FF) >> ((u & 3) * 4)) & 0xF;
        return at(st.clut_y & 0x1FF, (st.clut_x + index) & 0x3FF);
    }
    if (mode == 1) {
        const int index = (at(row, (base + u / 2) & 0x3FF) >> ((u & 1) * 8)) & 0xFF;
        return at(st.clut_y & 0x1FF, (st.clut_x + index) & 0x3FF);
    }
    // Depths 2 and 3 both end here: the word is the colour itself and the CLUT is not used.
    return at(row, (base + u) & 0x3FF);
}

// Bilinear texel at (u, v): the base texel and its nearer neighbours, weighted in 1/256 steps.
uint16_t bilinear(const std::vector<uint16_t>& vram, const Setup& st, float u, float v) {
    const int iu = int(std::floor(u)), iv = int(std::floor(v));
    const int fu = int((u - float(iu)) * 256.0f), fv = int((v - float(iv)) * 256.0f);
    // The neighbour lies on the side of the texel's centre where the position falls, and wx is the
    // distance from the centre in 1/256. For u = 5.25, fu is 64, so the neighbour is texel 4 with
    // weight 64 against 192 for texel 5.
    const int nu = fu >= 128 ? iu + 1 : iu - 1, wx = fu >= 128 ? fu - 128 : 128 - fu;
    const int nv = fv >= 128 ? iv + 1 : iv - 1, wy = fv >= 128 ? fv - 128 : 128 - fv;
    int cu[2] = {iu & 0xFF, nu & 0xFF}, cv[2] = {iv & 0xFF, nv & 0xFF};
    // The limits keep the filter from blending in texels beside the primitive's own part of the
    // page. They apply only while no window mask is set; the window rearranges coordinates itself.
    if ((st.window & 0x3FF) == 0) {
        for (int& c : cu) c = std::clamp(c, st.uv_lim[0], st.uv_lim[2]);
        for (int& c : cv) c = std::clamp(c, st.uv_lim[1], st.uv_lim[3]);
    }
    const uint16_t t[4] = {texel(vram, st, cu[0], cv[0]), texel(vram, st, cu[1], cv[0]), texel(vram, st, cu[0], cv[1]),
                           texel(vram, st, cu[1], cv[1])};
    // A transparent base texel decides the whole result, so filtering does not widen a cut-out
    // shape over its transparent pixels.
    if (t[0] == 0) return 0;
    int w[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
    // Transparent neighbours lose their weight instead of darkening the average, and the sum n
    // shrinks with them. It cannot reach 0: wx and wy are at most 128, so w[0] is at least 128 *
    // 128.
    for (int i = 1; i < 4; ++i)
        if (t[i] == 0) w[i] = 0;
    const int n = w[0] + w[1] + w[2] + w[3];
    int sum[3] = {0, 0, 0}, masked = 0;
    for (int i = 0; i < 4; ++i) {
        for (int ch = 0; ch < 3; ++ch) sum[ch] += w[i] * ((t[i] >> (5 * ch)) & 0x1F);
        if (t[i] & 0x8000) masked += w[i];
    }
    return uint16_t(sum[0] / n | (sum[1] / n) << 5 | (sum[2] / n) << 10 | (2 * masked >= n ? 0x8000 : 0));
}

// The filter's clamp of one triangle: the extremes of its texture coordinates, one end pulled in when the
// coordinate grows along exactly one screen axis towards an excluded edge.
void filter_clamp(Setup& st, const Vertex v[3]) {
    const int64_t x0 = v[0].x, y0 = v[0].y, x1 = v[1].x, y1 = v[1].y, x2 = v[2].x, y2 = v[2].y;
    // Twice the signed area of the triangle. Dividing gx and gy by it would give the coordinate's
    // change per pixel to the right and downwards; only the signs are needed, so no division takes
    // place.
    const int64_t cross = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    auto range = [&](int a0, int a1, int a2, int& lo, int& hi) {
        lo = std::min({a0, a1, a2});
        hi = std::max({a0, a1, a2});
        const int64_t gx = a0 * (y1 - y2) + a1 * (y2 - y0) + a2 * (y0 - y1);
        const int64_t gy = a0 * (x2 - x1) + a1 * (x0 - x2) + a2 * (x1 - x0);
        // A coordinate that changes along both axes, or along neither, keeps its plain extremes.
        if ((gx != 0) != (gy != 0) && lo < hi) {
            int64_t g = gx != 0 ? gx : gy;
            // The sign of the area depends on the vertex order, so it is taken out here. Growing
            // to the right or downwards puts the maximum on an excluded edge and lowers it;
            // shrinking puts the minimum there and raises it.
            if (cross < 0) g = -g;
            if (g > 0) --hi;
            if (g < 0) ++lo;
        }
        if ((lo >> 8) != (hi >> 8)) {
            lo = 0;
            hi = 255;
        } else {
            lo &= 0xFF;
            hi &= 0xFF;
        }
    };
    range(v[0].u, v[1].u, v[2].u, st.uv_lim[0], st.uv_lim[2]);
    range(v[0].v, v[1].v, v[2].v, st.uv_lim[1], st.uv_lim[3]);
}

// Writes one pixel by the renderer's mask and blend rules. There is no bounds check, so callers
// must clip first, and width has to be the row length of the surface passed in.
void write(std::vector<uint16_t>& px, const Setup& st, int x, int y, uint16_t c, bool blend, int width = 1024) {
    uint16_t& p = px[size_t(y) * size_t(width) + size_t(x)];
    // The check looks at the old pixel and comes before blending, so a protected pixel keeps its
    // value whatever the source is.
    if (st.mask_check && (p & 0x8000)) return;
    if (blend) {
        int out[3];
        for (int ch = 0; ch < 3; ++ch) {
            const int b = (p >> (5 * ch)) & 0x1F, f = (c >> (5 * ch)) & 0x1F;
            switch (st.semi_mode) {
                case 0: out[ch] = (b + f) >> 1; break;
                case 1: out[ch] = std::min(b + f, 31); break;
                case 2: out[ch] = std::max(b - f, 0); break;
                default: out[ch] = std::min(b + f / 4, 31); break;
            }
        }
        c = uint16_t(out[0] | out[1] << 5 | out[2] << 10);
    }
    // Blending rebuilds the colour from three channels and loses bit 15, so the mask bit has to be
    // added afterwards. An unblended colour keeps the bit 15 it came with.
    if (st.mask_set) c |= 0x8000;
    p = c;
}

// The results are truncated to whole texels and compared exactly, so the form of the expression
// matters: a * (1 - t) + b * t can round differently and move a pixel to the next texel.
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// A triangle drawn at scale s into px (1024 s x 512 s pixels) with the vertices mapped to that surface;
// the collinearity test and the filter's clamp use the VRAM vertices, texels come from tex.
void triangle_at(std::vector<uint16_t>& px, const std::vector<uint16_t>& tex, Setup st, const Vertex in[3],
                 const Vertex mapped[3], int s) {
    const bool textured = st.kind >= 2;
    // The cross product of two sides is zero when the vertices lie on one line. The test applies
    // to textured kinds and uses the VRAM vertices, so moving the mapped ones by a fraction cannot
    // change the decision.
    if (textured && int64_t(in[2].y - in[0].y) * (in[1].x - in[0].x) == int64_t(in[1].y - in[0].y) * (in[2].x - in[0].x))
        return;
    if (textured && st.filter) filter_clamp(st, in);
    // Half a surface pixel, expressed in texels at one texel per VRAM pixel, less 1/64: 0.484375
    // at scale 1 and 0.234375 at scale 2. It moves the sample from the pixel's corner to near its
    // centre.
    const float filter_o = 0.5f / float(s) - 0.015625f;
    std::vector<Vertex> v(mapped, mapped + 3);
    // Sorting by y alone and stably keeps vertices of equal height in their given order, so the
    // choice of T and M for a flat top is well defined.
    std::stable_sort(v.begin(), v.end(), [](const Vertex& a, const Vertex& b) { return a.y < b.y; });
    const Vertex &T = v[0], &M = v[1], &B = v[2];
    // A triangle without height covers no row, and leaving here also keeps B.y - T.y from being a
    // zero divisor below.
    if (T.y == B.y) return;
    for (int r = T.y; r < B.y; ++r) {
        // The clip rows are inclusive VRAM rows, so at scale 2 a bottom row of 5 allows surface
        // rows up to 2 * 5 + 1 = 11.
        if (r < s * st.clip[1] || r > s * st.clip[3] + s - 1 || r < 0 || r >= 512 * s) continue;
        // The short side is T-M above M and M-B from M downwards. Either way its first vertex is
        // at or above r and its second is below, so the short side's height is never 0 in the
        // divisions that follow.
        const bool upper = r < M.y;
        const Vertex& s0 = upper ? T : M;
        const Vertex& s1 = upper ? M : B;
        const int xl = edge_x(T.x, T.y, B.x, B.y, r);
        const int xs = edge_x(s0.x, s0.y, s1.x, s1.y, r);
        const int left = std::min(xl, xs), right = std::max(xl, xs);
        const float tl = float(r - T.y) / float(B.y - T.y);
        const float ts = float(r - s0.y) / float(s1.y - s0.y);
        // Per-edge attributes: u, v, r, g, b, q, u*q, v*q.
        auto attrs = [](const Vertex& a, float out[8]) {
            const float f[8] = {float(a.u), float(a.v), float(a.c[0]), float(a.c[1]), float(a.c[2]), a.q,
                                float(a.u) * a.q, float(a.v) * a.q};
            std::copy(f, f + 8, out);
        };
        float aT[8], aB[8], a0[8], a1[8], el[8], es[8];
        attrs(T, aT);
        attrs(B, aB);
        attrs(s0, a0);
        attrs(s1, a1);
        for (int i = 0; i < 8; ++i) {
            el[i] = lerp(aT[i], aB[i], tl);
            es[i] = lerp(a0[i], a1[i], ts);
        }
        int gl[3], gs[3];
        for (int ch = 0; ch < 3; ++ch) {
            gl[ch] = T.c[ch] + int(float(B.c[ch] - T.c[ch]) * tl);
            // Gouraud colours are truncated to whole numbers on the edges and once more across the
            // span. The textured kinds use the float values in el and es up to the pixel, so the
            // two paths can differ by one and must stay separate.
            gs[ch] = s0.c[ch] + int(float(s1.c[ch] - s0.c[ch]) * ts);
        }
        const bool long_left = xl < xs;
        const float* L = long_left ? el : es;
        const float* R = long_left ? es : el;
        const int* GL = long_left ? gl : gs;
        const int* GR = long_left ? gs : gl;
        // The span excludes its right end, while the clip's right column is inclusive, hence the
        // added s. If both edges meet on one column, the loop does not run.
        for (int x = std::max(left, s * st.clip[0]); x < std::min(right, s * st.clip[2] + s); ++x) {
            if (x < 0 || x >= 1024 * s) continue;
            // Measured from the unclipped left edge, so clipping cuts pixels off without shifting
            // the colours or texels of the rest. The divisor is at least 1 because the loop runs
            // only when right is greater than left.
            const float t = float(x - left) / float(right - left);
            if (st.kind == 0) {
                write(px, st, x, r, st.flat_color, st.semi, 1024 * s);
            } else if (st.kind == 1) {
                int c[3];
                for (int ch = 0; ch < 3; ++ch) c[ch] = std::clamp(GL[ch] + int(float(GR[ch] - GL[ch]) * t), 0, 31);
                write(px, st, x, r, uint16_t(c[0] | c[1] << 5 | c[2] << 10), st.semi, 1024 * s);
            } else {
                float u = lerp(L[0], R[0], t), vv = lerp(L[1], R[1], t);
                if (st.persp) {
                    const float q = lerp(L[5], R[5], t);
                    // Perspective divides the interpolated u * q by the interpolated q. A q close
                    // to zero would blow the quotient up, so such pixels keep the affine
                    // coordinates.
                    if (q > 1e-12f) {
                        u = lerp(L[6], R[6], t) / q;
                        vv = lerp(L[7], R[7], t) / q;
                    }
                }
                // Without the filter the coordinates are truncated and wrapped to the page. With
                // it they stay fractional, and bilinear does the wrapping itself.
                const uint16_t tx = st.filter ? bilinear(tex, st, u + filter_o, vv + filter_o)
                                              : texel(tex, st, int(u) & 0xFF, int(vv) & 0xFF);
                // A texel of 0 is transparent and leaves the old pixel alone, also in raw mode.
                if (tx == 0) continue;
                int m[3] = {st.mod[0], st.mod[1], st.mod[2]};
                // For shaded textured triangles the interpolated vertex colour takes the place of
                // the fixed modulation.
                if (st.kind == 3)
                    for (int ch = 0; ch < 3; ++ch) m[ch] = std::clamp(int(lerp(L[2 + ch], R[2 + ch], t)), 0, 31);
                uint16_t c = uint16_t(tx & 0x7FFF);
                if (!st.raw) {
                    int o[3];
                    for (int ch = 0; ch < 3; ++ch) o[ch] = std::min((m[ch] * ((tx >> (5 * ch)) & 0x1F)) >> 4, 31);
                    c = uint16_t(o[0] | o[1] << 5 | o[2] << 10);
                }
                // Blending needs both the primitive's setting and bit 15 of the texel, so opaque
                // and blended pixels can mix in one triangle.
                write(px, st, x, r, c, st.semi && (tx & 0x8000), 1024 * s);
            }
        }
    }
}

// The same buffer serves as target and as texture source. That works because the tests keep
// textures from row 256 down and clip drawing to rows up to 255, so no pixel drawn is read back as
// a texel.
void triangle(std::vector<uint16_t>& vram, const Setup& st, const Vertex in[3]) { triangle_at(vram, vram, st, in, in, 1); }

// A sprite of w x h texels at (x, y), drawn at scale s into a surface of 1024 s x 512 s pixels whose
// drawing area is the scaled clip rectangle; the texels come from VRAM.
void sprite(std::vector<uint16_t>& px, const std::vector<uint16_t>& vram, const Setup& st, int s, int x, int y,
            int w, int h, int u0, int v0) {
    for (int k = 0; k < s * h; ++k)
        for (int m = 0; m < s * w; ++m) {
            const int X = s * x + m, Y = s * y + k;
            if (X < s * st.clip[0] || X > s * st.clip[2] + s - 1 || Y < s * st.clip[1] || Y > s * st.clip[3] + s - 1)
                continue;
            if (X < 0 || X >= 1024 * s || Y < 0 || Y >= 512 * s) continue;
            // Dividing by s repeats each texel s times on both axes, and the wrap at 256 is
            // applied per pixel, so a sprite starting at u 250 continues with texel 0 after six
            // texels.
            const uint16_t tx = texel(vram, st, (u0 + m / s) & 0xFF, (v0 + k / s) & 0xFF);
            if (tx == 0) continue;
            uint16_t c = uint16_t(tx & 0x7FFF);
            if (!st.raw) {
                int o[3];
                for (int ch = 0; ch < 3; ++ch) o[ch] = std::min((st.mod[ch] * ((tx >> (5 * ch)) & 0x1F)) >> 4, 31);
                c = uint16_t(o[0] | o[1] << 5 | o[2] << 10);
            }
            write(px, st, X, Y, c, st.semi && (tx & 0x8000), 1024 * s);
        }
}

// The clip rectangle of a surface at scale s.
bool inside(const Setup& st, int s, int X, int Y) {
    // The clip corners are inclusive, so at scale 2 a right column of 5 allows X up to 11. The
    // second half checks the surface itself, which write does not do.
    return X >= s * st.clip[0] && X <= s * st.clip[2] + s - 1 && Y >= s * st.clip[1] && Y <= s * st.clip[3] + s - 1 &&
           X >= 0 && X < 1024 * s && Y >= 0 && Y < 512 * s;
}

// A line at scale s: Bresenham over VRAM pixels, each point an s x s block; colour per point.
void line(std::vector<uint16_t>& px, const Setup& st, int s, int x0, int y0, int x1, int y1, uint16_t c0,
          uint16_t c1, bool shaded) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // A line of a single point has length 0; the minimum of 1 keeps the colour division defined.
    const int n = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
    int err = dx + dy, x = x0, y = y0;
    for (int k = 0;; ++k) {
        uint16_t c = c0;
        if (shaded) {
            int o[3];
            for (int ch = 0; ch < 3; ++ch) {
                const int a = (c0 >> (5 * ch)) & 31, b = (c1 >> (5 * ch)) & 31;
                // Computed from the start colour each time, so no error builds up, and the last
                // point with k = n gets exactly the end colour. The division truncates towards
                // zero: from 31 to 0 over 4 steps, the first step gives 31 - 7 = 24.
                o[ch] = a + (k * (b - a)) / n;
            }
            c = uint16_t(o[0] | o[1] << 5 | o[2] << 10);
        }
        for (int i = 0; i < s; ++i)
            for (int j = 0; j < s; ++j)
                if (inside(st, s, s * x + j, s * y + i)) write(px, st, s * x + j, s * y + i, c, st.semi, 1024 * s);
        // The test follows the drawing, so the end point is included and a line of one point still
        // draws it.
        if (x == x1 && y == y1) break;
        // Both comparisons use the value from before either change, which allows a diagonal step.
        // Using the updated err in the second one would alter which pixels are chosen.
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void flat_rect(std::vector<uint16_t>& px, const Setup& st, int s, int x, int y, int w, int h) {
    for (int Y = s * y; Y < s * (y + h); ++Y)
        for (int X = s * x; X < s * (x + w); ++X)
            if (inside(st, s, X, Y)) write(px, st, X, Y, st.flat_color, st.semi, 1024 * s);
}

// A rectangle of w x h texels drawn at s w x s h surface pixels with texture corners (u0, v0), (u1, v1).
void scaled_sprite(std::vector<uint16_t>& px, const std::vector<uint16_t>& vram, const Setup& st, int s, int x,
                   int y, int w, int h, int u0, int v0, int u1, int v1) {
    const int W = s * w, H = s * h;
    for (int i = 0; i < H; ++i)
        for (int j = 0; j < W; ++j) {
            const int X = s * x + j, Y = s * y + i;
            if (!inside(st, s, X, Y)) continue;
            // Multiplying before dividing keeps the fraction, and the division truncates towards
            // zero. Because W contains the scale, the larger surface samples more finely: 8 texels
            // over 4 pixels read 0, 2, 4, 6 at scale 1 and all eight at scale 2.
            const uint16_t tx = texel(vram, st, (u0 + (u1 - u0) * j / W) & 0xFF, (v0 + i * (v1 - v0) / H) & 0xFF);
            if (tx == 0) continue;
            uint16_t c = uint16_t(tx & 0x7FFF);
            if (!st.raw) {
                int o[3];
                for (int ch = 0; ch < 3; ++ch) o[ch] = std::min((st.mod[ch] * ((tx >> (5 * ch)) & 0x1F)) >> 4, 31);
                c = uint16_t(o[0] | o[1] << 5 | o[2] << 10);
            }
            write(px, st, X, Y, c, st.semi && (tx & 0x8000), 1024 * s);
        }
}

}  // namespace model

TEST_F(Sw, SpritesMatchAPlainModelInVramAndHiresBuffer) {
    uint32_t seed = 0x9E3779B9u;
    // A xorshift generator with a fixed start value, so a failing case number can be reached again
    // by running the test once more. The seed must not be 0, from which the sequence would not
    // move, and n must be positive.
    auto rnd = [&seed](int n) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return int(seed % uint32_t(n));
    };
    for (int s : {1, 2, 3}) {
        sw_renderer_set_scale(s);
        uint16_t* vram = gpu_get_vram();
        for (int y = 256; y < 512; ++y)
            for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t(rnd(8) == 0 ? 0 : rnd(0x10000));
        // The hi-res buffer starts as the enlarged VRAM.
        std::vector<uint16_t> copy(vram, vram + 1024 * 512);
        // The loop above wrote to VRAM directly, which the hi-res buffer does not see. Sending the
        // same picture through a transfer brings both into step before the first comparison.
        sw_vram_transfer_in(0, 0, 1024, 512, copy.data());
        for (int i = 0; i < 300; ++i) {
            model::Setup st{};
            // Bit 4 is always set, so textures lie from row 256 down, as do the CLUTs. The clip
            // ends at row 255 at the latest, so drawing cannot change the texels of later cases.
            st.page = rnd(16) | 1 << 4 | rnd(4) << 7;
            st.clut_x = rnd(64) * 16;
            st.clut_y = 256 + rnd(256);
            st.semi = rnd(3) == 0;
            st.semi_mode = rnd(4);
            st.mask_set = rnd(4) == 0;
            st.mask_check = rnd(4) == 0;
            for (int& m : st.mod) m = rnd(2) ? 16 : rnd(32);
            st.raw = rnd(4) == 0;
            st.window = rnd(3) == 0 ? uint32_t(rnd(1 << 20)) : 0;
            st.clip[0] = rnd(40);
            st.clip[1] = rnd(40);
            st.clip[2] = st.clip[0] + rnd(120);
            st.clip[3] = std::min(255, st.clip[1] + rnd(120));
            // Positions start at -20, so sprites also cross the left and top borders and the clip
            // rectangle, not just fall inside it.
            const int x = rnd(160) - 20, y = rnd(160) - 20, w = 1 + rnd(40), h = 1 + rnd(40);
            const int u0 = rnd(256), v0 = rnd(256);
            // VRAM is not cleared between cases. The model therefore starts from the current
            // picture, and its blending and mask checks meet pixels left by earlier cases.
            const std::vector<uint16_t> before(vram, vram + 1024 * 512);
            std::vector<uint16_t> expected = before;
            model::sprite(expected, before, st, 1, x, y, w, h, u0, v0);
            std::vector<uint16_t> expected_hr;
            if (s > 1) {
                expected_hr.assign(sw_hires_buffer(), sw_hires_buffer() + size_t(1024 * s) * size_t(512 * s));
                model::sprite(expected_hr, before, st, s, x, y, w, h, u0, v0);
            }
            sw_set_draw_area(st.clip[0], st.clip[1], st.clip[2], st.clip[3]);
            sw_set_semi_transparency(st.semi, st.semi_mode);
            sw_set_mask_bits(st.mask_set, st.mask_check);
            sw_set_texture_window(st.window);
            // The setter takes 8-bit values and drops the low three bits, so shifting left by 3
            // hands the renderer exactly the model's 5-bit value.
            sw_set_color_modulation(st.mod[0] << 3, st.mod[1] << 3, st.mod[2] << 3, st.raw);
            sw_draw_textured_rect(x, y, w, h, u0, v0, uint16_t(st.clut_x), uint16_t(st.clut_y), uint16_t(st.page));
            // All of VRAM is compared, so a write outside the sprite is caught too.
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), vram)) << "scale " << s << " case " << i;
            if (s > 1) {
                ASSERT_TRUE(std::equal(expected_hr.begin(), expected_hr.end(), sw_hires_buffer()))
                    << "scale " << s << " case " << i;
            }
        }
    }
    sw_renderer_set_scale(1);
}

TEST_F(Sw, LinesRectanglesAndScaledSpritesMatchAPlainModel) {
    uint32_t seed = 0x1234567u;
    auto rnd = [&seed](int n) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return int(seed % uint32_t(n));
    };
    for (int s : {1, 2}) {
        sw_renderer_set_scale(s);
        uint16_t* vram = gpu_get_vram();
        for (int y = 256; y < 512; ++y)
            for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t(rnd(8) == 0 ? 0 : rnd(0x10000));
        std::vector<uint16_t> copy(vram, vram + 1024 * 512);
        sw_vram_transfer_in(0, 0, 1024, 512, copy.data());
        for (int i = 0; i < 300; ++i) {
            model::Setup st{};
            st.flat_color = uint16_t(rnd(0x10000));
            st.page = rnd(16) | 1 << 4 | rnd(4) << 7;
            st.clut_x = rnd(64) * 16;
            st.clut_y = 256 + rnd(256);
            st.semi = rnd(3) == 0;
            st.semi_mode = rnd(4);
            st.mask_set = rnd(4) == 0;
            st.mask_check = rnd(4) == 0;
            for (int& m : st.mod) m = rnd(32);
            st.raw = rnd(4) == 0;
            st.window = rnd(3) == 0 ? uint32_t(rnd(1 << 20)) : 0;
            st.clip[0] = rnd(40);
            st.clip[1] = rnd(40);
            st.clip[2] = st.clip[0] + rnd(120);
            st.clip[3] = std::min(255, st.clip[1] + rnd(120));
            const int kind = rnd(4);  // flat line, shaded line, flat rectangle, scaled sprite
            const int x0 = rnd(180) - 20, y0 = rnd(180) - 20, x1 = rnd(180) - 20, y1 = rnd(180) - 20;
            const uint16_t c1 = uint16_t(rnd(0x8000));
            const int w = 1 + rnd(60), h = 1 + rnd(60);
            const int u0 = rnd(256), v0 = rnd(256), u1 = rnd(256), v1 = rnd(256);
            const std::vector<uint16_t> before(vram, vram + 1024 * 512);
            std::vector<uint16_t> expected = before, expected_hr;
            if (s > 1) expected_hr.assign(sw_hires_buffer(), sw_hires_buffer() + size_t(1024 * s) * size_t(512 * s));
            // Runs the chosen primitive at either scale. Texels come from the snapshot taken
            // before drawing and not from the target, because VRAM holds the textures for the
            // hi-res picture as well.
            auto draw_model = [&](std::vector<uint16_t>& out, int scale) {
                switch (kind) {
                    case 0: model::line(out, st, scale, x0, y0, x1, y1, st.flat_color, 0, false); break;
                    // The model rebuilds a shaded colour from its three channels, so bit 15 is
                    // removed from the start colour here and in the renderer call below.
                    case 1: model::line(out, st, scale, x0, y0, x1, y1, uint16_t(st.flat_color & 0x7FFF), c1, true); break;
                    case 2: model::flat_rect(out, st, scale, x0, y0, w, h); break;
                    default: model::scaled_sprite(out, before, st, scale, x0, y0, w, h, u0, v0, u1, v1); break;
                }
            };
            draw_model(expected, 1);
            if (s > 1) draw_model(expected_hr, s);
            sw_set_draw_area(st.clip[0], st.clip[1], st.clip[2], st.clip[3]);
            sw_set_semi_transparency(st.semi, st.semi_mode);
            sw_set_mask_bits(st.mask_set, st.mask_check);
            sw_set_texture_window(st.window);
            sw_set_color_modulation(st.mod[0] << 3, st.mod[1] << 3, st.mod[2] << 3, st.raw);
            switch (kind) {
                case 0: sw_draw_line(x0, y0, x1, y1, st.flat_color); break;
                // The renderer takes each colour right after its point, whereas model::line takes
                // both points first and then both colours.
                case 1: sw_draw_shaded_line(x0, y0, uint16_t(st.flat_color & 0x7FFF), x1, y1, c1); break;
                case 2: sw_draw_flat_rect(x0, y0, w, h, st.flat_color); break;
                default:
                    sw_draw_textured_rect_scaled(x0, y0, w, h, u0, v0, u1, v1, uint16_t(st.clut_x), uint16_t(st.clut_y),
                                                 uint16_t(st.page));
                    break;
            }
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), vram)) << "scale " << s << " case " << i << " kind " << kind;
            if (s > 1) {
                ASSERT_TRUE(std::equal(expected_hr.begin(), expected_hr.end(), sw_hires_buffer()))
                    << "scale " << s << " case " << i << " kind " << kind;
            }
        }
    }
    sw_renderer_set_scale(1);
}

TEST_F(Sw, CopiesKeepTheHiresBufferInStep) {
    // At scale 2 every hi-res block equals its VRAM pixel before and after copies of every kind (overlapping,
    // wrapping, under the mask bits) and partial transfers.
    sw_renderer_set_scale(2);
    uint16_t* vram = gpu_get_vram();
    // Multiplying by a large odd constant and keeping the upper 16 bits gives neighbouring pixels
    // unrelated values, so a copy that is off by one pixel shows.
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(i * 2654435761u >> 16);
    std::vector<uint16_t> copy(vram, vram + 1024 * 512);
    sw_vram_transfer_in(0, 0, 1024, 512, copy.data());
    struct Case {
        int sx, sy, dx, dy, w, h, set, check;
    };
    // In turn: overlap to the right and down, overlap to the left, a source that wraps on both
    // axes, a target that wraps on both, overlap under the set bit, overlap under the check bit,
    // and a copy as large as VRAM itself.
    const Case cases[] = {{10, 10, 12, 11, 40, 30, 0, 0},    {100, 200, 90, 200, 64, 1, 0, 0},
                          {1000, 500, 5, 3, 60, 20, 0, 0},   {3, 3, 1010, 505, 30, 15, 0, 0},
                          {40, 40, 44, 40, 100, 10, 1, 0},   {200, 100, 210, 104, 50, 50, 0, 1},
                          {0, 0, 512, 256, 1024, 512, 0, 0}};
    for (const Case& c : cases) {
        std::vector<uint16_t> expected(vram, vram + 1024 * 512);
        for (int n = 0; n < c.h; ++n) {
            // The source row is saved before any of it is written, so a shift of 4 pixels to the
            // right does not repeat its first pixels. Rows are handled one after another, so a
            // downward overlap does read rows written just before.
            std::vector<uint16_t> line(size_t(c.w));
            for (int j = 0; j < c.w; ++j) line[size_t(j)] = expected[size_t(((c.sy + n) & 511) * 1024 + ((c.sx + j) & 1023))];
            for (int j = 0; j < c.w; ++j) {
                uint16_t& d = expected[size_t(((c.dy + n) & 511) * 1024 + ((c.dx + j) & 1023))];
                if (c.check && (d & 0x8000)) continue;
                d = uint16_t(line[size_t(j)] | (c.set ? 0x8000 : 0));
            }
        }
        sw_set_mask_bits(c.set, c.check);
        sw_copy_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h);
        ASSERT_TRUE(std::equal(expected.begin(), expected.end(), vram)) << c.sx << "," << c.sy;
        // A transfer of a part of VRAM, wrapping or not, lands in both pictures as well.
        std::vector<uint16_t> pixels(size_t(c.w) * size_t(c.h));
        for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = uint16_t(k * 40503u + uint32_t(c.dx));
        const int tx = 1023 - c.sy, ty = c.sx;  // most of these wrap at the right edge
        sw_vram_transfer_in(tx, ty, c.w, c.h, pixels.data());
        // The pixels must arrive unchanged, although some cases leave the set or check bit active:
        // transfers through this call do not apply the mask settings, unlike the copies above.
        for (int n = 0; n < c.h; ++n)
            for (int j = 0; j < c.w; ++j)
                ASSERT_EQ(vram[((ty + n) & 511) * 1024 + ((tx + j) & 1023)], pixels[size_t(n) * size_t(c.w) + size_t(j)]);
        const uint16_t* hr = sw_hires_buffer();
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 1024; ++x) {
                const uint16_t p = vram[y * 1024 + x];
                const size_t h0 = size_t(2 * y) * 2048 + size_t(2 * x);
                // All four pixels of every block are checked over the whole picture, so a hi-res
                // write in the wrong place is found even far from the copied area.
                ASSERT_TRUE(hr[h0] == p && hr[h0 + 1] == p && hr[h0 + 2048] == p && hr[h0 + 2049] == p)
                    << "copy from " << c.sx << "," << c.sy << ": block of " << x << "," << y;
            }
    }
    sw_renderer_set_scale(1);
}

TEST_F(Sw, TrianglesAtScaleMatchThePlainModelWithAndWithoutPreciseVertices) {
    uint32_t seed = 0x51ED270Bu;
    auto rnd = [&seed](int n) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return int(seed % uint32_t(n));
    };
    for (int s : {2, 3}) {
        sw_renderer_set_scale(s);
        uint16_t* vram = gpu_get_vram();
        for (int y = 256; y < 512; ++y)
            for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t(rnd(8) == 0 ? 0 : rnd(0x10000));
        std::vector<uint16_t> copy(vram, vram + 1024 * 512);
        sw_vram_transfer_in(0, 0, 1024, 512, copy.data());
        for (int i = 0; i < 200; ++i) {
            model::Setup st{};
            st.kind = rnd(4);
            st.flat_color = uint16_t(rnd(0x10000));
            st.page = rnd(16) | 1 << 4 | rnd(4) << 7;
            st.clut_x = rnd(64) * 16;
            st.clut_y = 256 + rnd(256);
            st.semi = rnd(3) == 0;
            st.semi_mode = rnd(4);
            st.mask_set = rnd(4) == 0;
            st.mask_check = rnd(4) == 0;
            for (int& m : st.mod) m = rnd(32);
            st.raw = rnd(4) == 0;
            st.persp = st.kind >= 2 && rnd(2) == 0;
            st.filter = st.kind >= 2 && rnd(3) == 0;
            st.clip[0] = rnd(40);
            st.clip[1] = rnd(40);
            st.clip[2] = st.clip[0] + rnd(120);
            st.clip[3] = std::min(255, st.clip[1] + rnd(120));
            model::Vertex v[3], mapped[3];
            int x16[3], y16[3];
            const bool precise = rnd(2) == 0;
            // Scales a 16.16 position and rounds halves away from zero, with negative values
            // mirrored. At scale 2, 10.25 becomes 20.5 and then 21, and -10.25 becomes -21, where
            // a plain add and shift would give -20.
            auto round16 = [s](int v16) {
                const int64_t n = int64_t(s) * v16;
                return n >= 0 ? int((n + 0x8000) >> 16) : -int((0x8000 - n) >> 16);
            };
            for (int k = 0; k < 3; ++k) {
                model::Vertex& p = v[k];
                p.x = rnd(180) - 20;
                p.y = rnd(180) - 20;
                p.u = rnd(256);
                p.v = rnd(256);
                for (int& c : p.c) c = rnd(32);
                // Weights run from 0.05 to just under 1.05. They must stay above zero, because a
                // zero weight makes the renderer fall back to affine coordinates.
                p.q = 0.05f + float(rnd(1000)) / 1000.0f;
                // Fractions that put s * position exactly on a half as well as arbitrary ones.
                auto fraction = [&]() {
                    static constexpr int kHalves[4] = {0, 0x4000, 0x8000, 0xC000};
                    return rnd(2) ? kHalves[rnd(4)] : rnd(65536);
                };
                // The precise position lies within half a pixel of the integer vertex, so both
                // describe the same triangle. Quarter steps hit exact halves after scaling by 2,
                // where the rounding direction matters.
                x16[k] = p.x * 65536 + fraction() - 32768;
                y16[k] = p.y * 65536 + fraction() - 32768;
                mapped[k] = p;
                // Only the position changes. Colours, texture coordinates and weight were copied
                // with the vertex, so the hi-res model interpolates the same attributes over
                // slightly different edges.
                mapped[k].x = precise ? round16(x16[k]) : s * p.x;
                mapped[k].y = precise ? round16(y16[k]) : s * p.y;
            }
            std::vector<uint16_t> expected(vram, vram + 1024 * 512);
            model::triangle(expected, st, v);
            std::vector<uint16_t> expected_hr(sw_hires_buffer(), sw_hires_buffer() + size_t(1024 * s) * size_t(512 * s));
            // The unscaled vertices are passed along too, since the collinearity test and the
            // filter's limits depend on them and not on the mapped ones.
            model::triangle_at(expected_hr, expected, st, v, mapped, s);

            sw_set_draw_area(st.clip[0], st.clip[1], st.clip[2], st.clip[3]);
            sw_set_semi_transparency(st.semi, st.semi_mode);
            sw_set_mask_bits(st.mask_set, st.mask_check);
            sw_set_texture_window(0);
            sw_set_texture_filter(st.filter);
            sw_set_color_modulation(st.mod[0] << 3, st.mod[1] << 3, st.mod[2] << 3, st.raw);
            // Weights and precise positions apply to one triangle, so they are set again for each
            // case and before the draw call. Flat and Gouraud cases do not set weights, which
            // could otherwise carry over to a later textured case.
            if (st.persp) sw_set_perspective_triangle(1, v[0].q, v[1].q, v[2].q);
            sw_set_precise_triangle(precise, x16[0], y16[0], x16[1], y16[1], x16[2], y16[2]);
            auto c15 = [](const model::Vertex& p) { return uint16_t(p.c[0] | p.c[1] << 5 | p.c[2] << 10); };
            // Shaded textured triangles take 8-bit channels, so each 5-bit value is shifted up by
            // 3 within its byte; Gouraud triangles take the packed 15-bit form of c15.
            auto c24 = [](const model::Vertex& p) { return uint32_t(p.c[0] << 3 | p.c[1] << 11 | p.c[2] << 19); };
            switch (st.kind) {
                case 0: sw_draw_flat_triangle(v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y, st.flat_color); break;
                case 1:
                    sw_draw_gouraud_triangle(v[0].x, v[0].y, c15(v[0]), v[1].x, v[1].y, c15(v[1]), v[2].x, v[2].y,
                                             c15(v[2]));
                    break;
                case 2:
                    sw_draw_textured_triangle(v[0].x, v[0].y, v[0].u, v[0].v, v[1].x, v[1].y, v[1].u, v[1].v, v[2].x,
                                              v[2].y, v[2].u, v[2].v, uint16_t(st.clut_x), uint16_t(st.clut_y),
                                              uint16_t(st.page));
                    break;
                default:
                    sw_draw_shaded_textured_triangle(v[0].x, v[0].y, v[0].u, v[0].v, c24(v[0]), v[1].x, v[1].y, v[1].u,
                                                     v[1].v, c24(v[1]), v[2].x, v[2].y, v[2].u, v[2].v, c24(v[2]),
                                                     uint16_t(st.clut_x), uint16_t(st.clut_y), uint16_t(st.page),
                                                     st.raw);
                    break;
            }
            // VRAM must match the integer model whether or not precise positions were given; those
            // may change the hi-res picture alone.
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), vram)) << "scale " << s << " case " << i;
            ASSERT_TRUE(std::equal(expected_hr.begin(), expected_hr.end(), sw_hires_buffer()))
                << "scale " << s << " case " << i << " kind " << st.kind << (precise ? " precise" : "");
        }
    }
    sw_renderer_set_scale(1);
}

TEST_F(Sw, TrianglesMatchAPlainModelOfTheRules) {
    uint32_t seed = 0x2545F491u;
    auto rnd = [&seed](int n) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return int(seed % uint32_t(n));
    };
    uint16_t* vram = gpu_get_vram();
    // Textures and CLUTs in the lower half of VRAM; triangles are drawn into the upper half.
    for (int y = 256; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t(rnd(8) == 0 ? 0 : rnd(0x10000));
    for (int i = 0; i < 2000; ++i) {
        model::Setup st{};
        st.kind = rnd(4);
        st.flat_color = uint16_t(rnd(0x10000));
        st.page = rnd(16) | 1 << 4 | rnd(4) << 7;
        st.clut_x = rnd(64) * 16;
        st.clut_y = 256 + rnd(256);
        st.semi = rnd(3) == 0;
        st.semi_mode = rnd(4);
        st.mask_set = rnd(4) == 0;
        st.mask_check = rnd(4) == 0;
        for (int& m : st.mod) m = rnd(32);
        st.raw = rnd(4) == 0;
        st.persp = st.kind >= 2 && rnd(2) == 0;
        st.window = rnd(3) == 0 ? uint32_t(rnd(1 << 20)) : 0;
        st.filter = st.kind >= 2 && rnd(3) == 0;
        st.clip[0] = rnd(40);
        st.clip[1] = rnd(40);
        st.clip[2] = st.clip[0] + rnd(120);
        st.clip[3] = std::min(255, st.clip[1] + rnd(120));
        model::Vertex v[3];
        for (model::Vertex& p : v) {
            p.x = rnd(180) - 20;
            p.y = rnd(180) - 20;
            p.u = rnd(256);
            p.v = rnd(256);
            for (int& c : p.c) c = rnd(32);
            p.q = 0.05f + float(rnd(1000)) / 1000.0f;
        }
        if (st.kind == 1) v[1].y = v[0].y;  // flat tops and bottoms are the rule's delicate rows
        if (st.filter && rnd(2) == 0) {
            // u (or v) changing along one screen axis only: the filter's clamp pulls one end in.
            v[1].x = v[0].x;
            // Vertices 0 and 1 now share both x and u, so u cannot change vertically. Giving all
            // three vertices the same v in half of these cases covers the constant coordinate,
            // whose limits must not be pulled in.
            v[1].u = v[0].u;
            if (rnd(2)) v[2].v = v[0].v = v[1].v;
        }
        std::vector<uint16_t> expected(vram, vram + 1024 * 512);
        model::triangle(expected, st, v);

        sw_set_draw_area(st.clip[0], st.clip[1], st.clip[2], st.clip[3]);
        sw_set_semi_transparency(st.semi, st.semi_mode);
        sw_set_mask_bits(st.mask_set, st.mask_check);
        sw_set_texture_window(st.window);
        sw_set_color_modulation(st.mod[0] << 3, st.mod[1] << 3, st.mod[2] << 3, st.raw);
        if (st.persp) sw_set_perspective_triangle(1, v[0].q, v[1].q, v[2].q);
        sw_set_texture_filter(st.filter);
        auto c15 = [](const model::Vertex& p) { return uint16_t(p.c[0] | p.c[1] << 5 | p.c[2] << 10); };
        auto c24 = [](const model::Vertex& p) { return uint32_t(p.c[0] << 3 | p.c[1] << 11 | p.c[2] << 19); };
        switch (st.kind) {
            case 0: sw_draw_flat_triangle(v[0].x, v[0].y, v[1].x, v[1].y, v[2].x, v[2].y, st.flat_color); break;
            case 1:
                sw_draw_gouraud_triangle(v[0].x, v[0].y, c15(v[0]), v[1].x, v[1].y, c15(v[1]), v[2].x, v[2].y,
                                         c15(v[2]));
                break;
            case 2:
                sw_draw_textured_triangle(v[0].x, v[0].y, v[0].u, v[0].v, v[1].x, v[1].y, v[1].u, v[1].v, v[2].x,
                                          v[2].y, v[2].u, v[2].v, uint16_t(st.clut_x), uint16_t(st.clut_y),
                                          uint16_t(st.page));
                break;
            default:
                sw_draw_shaded_textured_triangle(v[0].x, v[0].y, v[0].u, v[0].v, c24(v[0]), v[1].x, v[1].y, v[1].u,
                                                 v[1].v, c24(v[1]), v[2].x, v[2].y, v[2].u, v[2].v, c24(v[2]),
                                                 uint16_t(st.clut_x), uint16_t(st.clut_y), uint16_t(st.page), st.raw);
                break;
        }
        // Only rows 0 to 255 are compared, the part the clip rectangle allows triangles to reach.
        // On a mismatch the first differing pixel is located, so the message can name its position
        // and both values; the search ends because a difference is known to exist.
        if (!std::equal(expected.begin(), expected.begin() + 1024 * 256, vram)) {
            int diff = 0;
            while (expected[size_t(diff)] == vram[diff]) ++diff;
            FAIL() << "case " << i << " kind " << st.kind << ": first difference at (" << diff % 1024 << ", "
                   << diff / 1024 << "): model " << expected[size_t(diff)] << ", renderer " << vram[diff];
        }
    }
}

}  // namespace
