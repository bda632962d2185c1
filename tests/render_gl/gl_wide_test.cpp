// The OpenGL renderer's wide targets: slots per framebuffer base, duplicates of the batches with the fast
// path, full-width rectangles, clears, read-outs and the ablation modes.
#include <gtest/gtest.h>

#include <vector>

#include "gl_fixture.h"
#include "render/gl_internal.h"

namespace {

using gl_test::GlTest;

// Draws and clears through the backend's operation table, then reads the wide picture and VRAM
// back and compares pixels and counters. The fixture sets up a picture with a margin on either
// side and selects base 0. The centre of a read-out comes from the framebuffer, so it takes a
// pixel in a margin to show that a draw reached the wide target itself. After a draw the tests
// flush before they compare the duplicate or draw-call counters with the values taken beforehand.
const RenderBackendOps& B() { return *gl_backend_get(); }

// The margin is half the extra width, (427 - 320) / 2 rounded down to 53, and 427 - 2 * 53 = 321
// gives the inner width. Framebuffer x lands at picture x + 53.
constexpr int kWide = 427, kMargin = 53;  // a 16:9 picture around a 320-pixel framebuffer (inner 321)

class GlWide : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        g_ws_bd_stretch_on = 0;
        B().wide_configure(kWide, kMargin);
        B().wide_set_target(0);
    }
    void TearDown() override {
        // These settings outlive the fixture object, so a test that ends in an ablation mode or
        // with the fast path off would change the next one.
        g_ws_bd_stretch_on = 1;
        gl_renderer_set_ws_ablate(0);
        gl_renderer_set_wide_fast(1);
        GlTest::TearDown();
    }
    // Row y of base's wide target as 0xFFRRGGBB.
    static std::vector<uint32_t> wide_row(int base, int y) {
        std::vector<uint32_t> row(kWide);
        // The pitch is in bytes while the result counts pixels. ASSERT cannot be used here,
        // because it returns without a value and this helper must return the row.
        EXPECT_EQ(B().render_wide_display(row.data(), kWide * 4, base, y, 1), kWide);
        return row;
    }
};

constexpr uint32_t kRed = 0xFFF80000u, kBlack = 0xFF000000u;

TEST_F(GlWide, AFifthBaseFindsNoSlotAndDrawsOnlyIntoTheHiresTarget) {
    // SetUp already took a slot for base 0, so these three bases bring the count to four.
    for (int base : {320, 640, 960}) B().wide_set_target(base);
    int used = 0;
    for (const gl::WideSlot& w : gl::s_gl.wide) used += w.fbo != 0;
    EXPECT_EQ(used, 4);
    B().wide_set_target(100);
    EXPECT_EQ(gl::s_gl.wide_cur, 0u);
    const uint64_t dup = gl::s_gl.wide_duplicates;
    // Seen from base 100 the left corner is at 60 - 100 = -40, out in the margin, so with a slot
    // this triangle would need a duplicate.
    B().draw_flat_triangle(60, 10, 400, 10, 60, 200, 0x001F);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl::s_gl.wide_duplicates, dup);
    EXPECT_EQ(B().vram_read(100, 20), 0x001F);
    std::vector<uint32_t> row(kWide);
    EXPECT_EQ(B().render_wide_display(row.data(), kWide * 4, 100, 0, 1), 0) << "no target for that base";
}

TEST_F(GlWide, AnotherMarginKeepsTheTargetsAndAnotherWidthFreesThem) {
    const GLuint fbo = gl::s_gl.wide[0].fbo;
    ASSERT_NE(fbo, 0u);
    B().wide_configure(kWide, 40);
    EXPECT_EQ(gl::s_gl.wide[0].fbo, fbo);
    EXPECT_EQ(gl::s_gl.wide_off, 40);
    B().wide_configure(480, 40);
    for (const gl::WideSlot& w : gl::s_gl.wide) EXPECT_EQ(w.fbo, 0u);
    EXPECT_EQ(gl::s_gl.wide_cur, 0u);
    // Width 0 switches the wide picture off and resets the offset as well, whatever margin is
    // passed with it.
    B().wide_configure(0, 40);
    EXPECT_EQ(gl::s_gl.wide_w, 0);
    EXPECT_EQ(gl::s_gl.wide_off, 0);
}

TEST_F(GlWide, GeometryInsideTheFramebufferIsNotDuplicatedAndGeometryBeyondLandsInTheMargin) {
    uint64_t dup = gl::s_gl.wide_duplicates;
    B().draw_flat_triangle(10, 10, 300, 10, 10, 200, 0x001F);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl::s_gl.wide_duplicates, dup) << "the centre blit brings it over";
    EXPECT_EQ(wide_row(0, 20)[kMargin + 20], kRed);

    dup = gl::s_gl.wide_duplicates;
    // The left corner at -40 falls on picture x 13, so the batch needs one duplicate. On row 110
    // the right edge is at 300 - 340 * 10 / 100 = 266, well past the sample at x 100.
    B().draw_flat_triangle(-40, 100, 300, 100, -40, 200, 0x001F);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl::s_gl.wide_duplicates, dup + 1);
    const std::vector<uint32_t> row = wide_row(0, 110);
    EXPECT_EQ(row[kMargin - 30], kRed) << "x -30 in the left margin";
    EXPECT_EQ(row[2], kBlack) << "x -51, left of the triangle";
    EXPECT_EQ(row[kMargin + 100], kRed);
}

TEST_F(GlWide, AFullWidthRectangleFillsTheWideRowOnceAndBlendsTheCentreOnce) {
    for (int fast : {1, 0}) {
        gl_renderer_set_wide_fast(fast);
        B().set_semi_transparency(0, 0);
        B().draw_flat_rect(0, 0, 321, 240, 0x0008);  // red 8, the whole inner width
        B().set_semi_transparency(1, 1);
        // Addition exposes double drawing: one blend gives 8 + 4 = 12, while a second one over the
        // same pixels would give 16.
        B().draw_flat_rect(0, 0, 321, 240, 0x0004);  // plus red 4
        B().set_semi_transparency(0, 0);
        const std::vector<uint32_t> row = wide_row(0, 100);
        const uint32_t twelve = 0xFF000000u | (12u << 3) << 16;
        EXPECT_EQ(row[0], twelve) << "fast " << fast;
        EXPECT_EQ(row[kMargin + 160], twelve) << "fast " << fast;
        EXPECT_EQ(row[kWide - 1], twelve) << "fast " << fast;
        EXPECT_EQ(B().vram_read(160, 100), 12) << "fast " << fast;
    }
}

TEST_F(GlWide, ClearsAndReadOuts) {
    B().wide_clear(0, 10, 4, 0x03E0);
    EXPECT_EQ(wide_row(0, 11)[kWide - 1], 0xFF00F800u);
    // The last argument selects the left margin here: picture x 52 is its last pixel and 53 the
    // first of the centre.
    B().wide_clear_margins(0, 20, 4, 0x7C00, 1);
    const std::vector<uint32_t> row = wide_row(0, 21);
    EXPECT_EQ(row[kMargin - 1], 0xFF0000F8u);
    EXPECT_EQ(row[kMargin], kBlack) << "the centre is untouched";
    EXPECT_EQ(row[kWide - 1], kBlack) << "the right margin was not asked for";

    std::vector<uint32_t> dump(1000, 0x12345678u);
    int w = 0, h = 0;
    // Room for 1000 pixels holds 1000 / 427 = 2 whole rows, or 854 pixels; a third row would need
    // 1281.
    EXPECT_EQ(B().wide_dump_full(dump.data(), 1000, &w, &h, 0), 854);
    EXPECT_EQ(w, kWide);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(dump[854], 0x12345678u) << "nothing past the whole rows";
}

TEST_F(GlWide, ARowWiderThanTheCallersBufferIsCutToItsPitch) {
    // The caller sized its rows for 400 pixels; the wide picture is 427 wide.
    constexpr int kPitchPixels = 400, kRows = 3, kGuard = 64;
    std::vector<uint32_t> buf(size_t(kPitchPixels) * kRows + kGuard, 0xCAFEF00Du);
    // Without the cut the last row would start at 800 and end at 1227, 27 pixels into the guard.
    EXPECT_EQ(B().render_wide_display(buf.data(), kPitchPixels * 4, 0, 0, kRows), kPitchPixels * kRows);
    for (int i = 0; i < kGuard; ++i) EXPECT_EQ(buf[size_t(kPitchPixels) * kRows + i], 0xCAFEF00Du) << i;
    EXPECT_EQ(B().render_wide_display(buf.data(), kPitchPixels * 4, 0, 510, 8), kPitchPixels * 2)
        << "rows stop at the bottom of VRAM";
}

TEST_F(GlWide, AblationModes) {
    const uint64_t dup0 = gl::s_gl.wide_duplicates;
    gl_renderer_set_ws_ablate(1);  // no duplicates, wide clears or full-width quads
    B().draw_flat_triangle(-40, 100, 300, 100, -40, 200, 0x001F);
    B().wide_clear(0, 300, 4, 0x03E0);
    B().draw_flat_rect(0, 400, 321, 10, 0x7C00);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl::s_gl.wide_duplicates, dup0);
    EXPECT_EQ(wide_row(0, 110)[kMargin - 30], kBlack);
    EXPECT_EQ(wide_row(0, 301)[0], kBlack);
    EXPECT_EQ(wide_row(0, 401)[0], kBlack);

    gl_renderer_set_ws_ablate(2);  // set up, draw calls skipped
    uint64_t calls = gl_renderer_draw_call_count();
    B().draw_flat_triangle(-40, 100, 300, 100, -40, 200, 0x001F);
    gl_renderer_flush_cpu_uploads();
    // A duplicate is counted even when its draw call is skipped, so this counter alone does not
    // prove that a margin was drawn.
    EXPECT_EQ(gl::s_gl.wide_duplicates, dup0 + 1);
    EXPECT_EQ(gl_renderer_draw_call_count(), calls + 1) << "only the hi-res draw";
    EXPECT_EQ(wide_row(0, 110)[kMargin - 30], kBlack);

    gl_renderer_set_ws_ablate(3);  // duplicates drawn into the hi-res target
    calls = gl_renderer_draw_call_count();
    // Green tells this draw from the red that the earlier triangles left in VRAM at the same
    // place.
    B().draw_flat_triangle(-40, 100, 300, 100, -40, 200, 0x03E0);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl_renderer_draw_call_count(), calls + 2);
    EXPECT_EQ(wide_row(0, 110)[kMargin - 30], kBlack);
    EXPECT_EQ(B().vram_read(10, 110), 0x03E0);
    // A value that is no mode does not keep mode 3 but turns ablation off.
    EXPECT_EQ(gl_renderer_set_ws_ablate(7), 0);
    EXPECT_EQ(gl_renderer_get_ws_ablate(), 0);
}

}  // namespace
