// Vulkan drawing: texture coordinate clamps, pipeline keys, batching, lines, copies and precise vertices.
// The comparison with the software rasteriser is in vk_scene_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/vk_renderer.h"
#include "vk_fixture.h"

namespace {

using vk_test::stats;
using vk_test::VkFixture;

class VkDraw : public VkFixture {
protected:
    void SetUp() override {
        VkFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(start_quiet(1));
    }
};

struct UvCase {
    const char* name;
    int x[3], y[3], u[3];
    int lo, hi;          // clamp range of u
    int written[3];      // u as written into the vertices
};

TEST_F(VkDraw, TexturedTrianglesAndFlippedRectanglesClampAndShiftTheirCoordinates) {
    const uint16_t page15 = 8 | (2 << 7);
    const UvCase cases[] = {
        {"u grows along x", {0, 16, 0}, {0, 0, 16}, {0, 16, 0}, 0, 15, {0, 16, 0}},
        {"u falls along x", {0, 16, 0}, {0, 0, 16}, {16, 0, 16}, 1, 16, {17, 1, 17}},
        {"u along both axes", {0, 16, 0}, {0, 0, 16}, {0, 16, 16}, 0, 16, {0, 16, 16}},
        {"mirrored winding", {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, 0, 15, {0, 0, 16}},
    };
    for (const UvCase& c : cases) {
        gr_draw_textured_triangle(c.x[0], c.y[0], c.u[0], 0, c.x[1], c.y[1], c.u[1], 0, c.x[2], c.y[2], c.u[2], 0, 0,
                                  0, page15);
        int clamp[4], written[3];
        for (int i = 0; i < 3; ++i) ASSERT_EQ(vk_renderer_test_tex_vertex(i, &written[i], nullptr, clamp), 1) << c.name;
        EXPECT_EQ(clamp[0], c.lo) << c.name;
        EXPECT_EQ(clamp[2], c.hi) << c.name;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(written[i], c.written[i]) << c.name << " vertex " << i;
        vk_renderer_sync_cpu();  // draws the batch: the next case starts an empty one
    }
    // A rectangle drawn with u0 = 10 and u1 = 0 (flipped): range 1..10, u written as 11 and 1; v unflipped.
    gr_draw_textured_rect_scaled(0, 0, 10, 10, 10, 0, 0, 10, 0, 0, page15);
    int u[6], v[6], clamp[4];
    for (int i = 0; i < 6; ++i) ASSERT_EQ(vk_renderer_test_tex_vertex(i, &u[i], &v[i], clamp), 1);
    EXPECT_EQ(clamp[0], 1);
    EXPECT_EQ(clamp[2], 10);
    EXPECT_EQ(clamp[1], 0);
    EXPECT_EQ(clamp[3], 9);
    EXPECT_EQ(u[0], 11);
    EXPECT_EQ(u[1], 1);
    EXPECT_EQ(v[2], 10);
    EXPECT_EQ(vk_renderer_test_tex_vertex(6, nullptr, nullptr, nullptr), 0);
}

TEST_F(VkDraw, PipelineKeysAreBuiltOnceAndAFailedCreationSkipsTheDraw) {
    gr_set_backend(kRendererVulkan);
    gr_draw_flat_rect(0, 0, 8, 8, 0x1F);
    gr_draw_flat_rect(0, 0, 8, 8, 0x1F);
    vk_renderer_sync_cpu();
    const int made = stats().pipeline_creations;
    gr_draw_flat_rect(20, 0, 8, 8, 0x3E0);
    vk_renderer_sync_cpu();
    EXPECT_EQ(stats().pipeline_creations, made);

    vk_renderer_test_fail_pipelines(1);
    gr_set_semi_transparency(1, 1);  // additive: a key not built yet
    testing::internal::CaptureStdout();
    gr_draw_flat_rect(40, 0, 8, 8, 0x7C00);
    vk_renderer_sync_cpu();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Tessaly: vulkan: graphics pipeline create failed\n"), std::string::npos);
    EXPECT_EQ(gpu_get_vram()[40], 0);  // not drawn
    EXPECT_EQ(gpu_get_vram()[20], 0x3E0);
    vk_renderer_test_fail_pipelines(0);
    gr_draw_flat_rect(40, 0, 8, 8, 0x7C00);
    vk_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram()[40], 0x7C00);  // the next request built it
}

TEST_F(VkDraw, BatchingRules) {
    gr_set_backend(kRendererVulkan);
    vk_renderer_present_blank();
    char json[4096];
    auto last = [&](const char* field) {
        vk_perf_json(json, sizeof json, 1);
        const std::string s(json);
        const size_t p = s.find(std::string("\"") + field + "\":");
        return std::atoi(s.c_str() + p + std::strlen(field) + 3);
    };
    // The same draw area twice does not flush; two opaque textured rectangles share a batch.
    const uint16_t page8 = 12 | (1 << 7);
    gr_draw_flat_rect(0, 0, 4, 4, 1);
    gr_set_draw_area(0, 0, 1023, 511);
    gr_draw_flat_rect(8, 0, 4, 4, 1);
    vk_renderer_present_blank();
    EXPECT_EQ(last("geo"), 1);
    gr_draw_textured_rect(0, 0, 16, 16, 0, 0, 0, 480, page8);
    gr_draw_textured_rect(20, 0, 16, 16, 0, 0, 0, 480, page8);
    vk_renderer_present_blank();
    EXPECT_EQ(last("tex"), 1);
    // A semi-transparent textured primitive after an opaque one flushes the opaque batch, and each
    // semi-transparent triangle is a batch of its own.
    gr_draw_textured_rect(0, 0, 16, 16, 0, 0, 0, 480, page8);
    gr_set_semi_transparency(1, 0);
    gr_draw_textured_rect(20, 0, 16, 16, 0, 0, 0, 480, page8);
    vk_renderer_present_blank();
    EXPECT_EQ(last("tex"), 3);
    // The ring: max 0 gives "[]".
    vk_perf_json(json, sizeof json, 0);
    EXPECT_STREQ(json, "[]");
}

TEST_F(VkDraw, LinesCopiesAndPreciseVertices) {
    gr_set_backend(kRendererVulkan);
    gr_draw_line(50, 50, 50, 50, 0x7FFF);  // equal ends: nothing
    gr_draw_line(0, 10, 10, 10, 0x001F);   // covers y 9.5..10.5: row 10 only
    vk_renderer_sync_cpu();
    const uint16_t* v = gpu_get_vram();
    EXPECT_EQ(v[50 * 1024 + 50], 0);
    EXPECT_EQ(v[10 * 1024 + 5], 0x001F);
    EXPECT_EQ(v[9 * 1024 + 5], 0);
    EXPECT_EQ(v[11 * 1024 + 5], 0);
    // A copy from x 1000 of width 100 wraps as the PS1's does: 24 columns from the right edge, then 76 from
    // column 0.
    gr_fill_rect(1000, 100, 24, 4, 0x1111);
    gr_fill_rect(0, 100, 76, 4, 0x2222);
    gr_copy_rect(1000, 100, 0, 300, 100, 4);
    vk_renderer_sync_cpu();
    EXPECT_EQ(v[300 * 1024 + 23], 0x1111);
    EXPECT_EQ(v[300 * 1024 + 24], 0x2222);
    EXPECT_EQ(v[300 * 1024 + 99], 0x2222);
    EXPECT_EQ(v[300 * 1024 + 100], 0);
    // Precise vertices apply to one triangle only.
    gr_set_precise_triangle(1, 200 << 16, 200 << 16, 210 << 16, 200 << 16, 200 << 16, 210 << 16);
    gr_draw_flat_triangle(0, 400, 8, 400, 0, 408, 0x7C00);
    gr_draw_flat_triangle(0, 420, 8, 420, 0, 428, 0x7C00);
    vk_renderer_sync_cpu();
    EXPECT_EQ(v[201 * 1024 + 201], 0x7C00);
    EXPECT_EQ(v[401 * 1024 + 1], 0);
    EXPECT_EQ(v[421 * 1024 + 1], 0x7C00);
}

}  // namespace
