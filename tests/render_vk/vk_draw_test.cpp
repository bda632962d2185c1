// Vulkan drawing against the software rasteriser, and the drawing Part's own cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/sw_renderer.h"
#include "render/vk_renderer.h"
#include "vk_fixture.h"

namespace {

using vk_test::VkFixture;

VkRendererStats stats() {
    VkRendererStats s{};
    vk_renderer_stats(&s);
    return s;
}

class VkDraw : public VkFixture {
protected:
    void SetUp() override {
        VkFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        testing::internal::CaptureStdout();
        const bool ok = start(1);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
    }
    // Runs the same drawing through the software table and through the Vulkan one, on the same starting
    // VRAM, and returns both results (software first).
    static std::pair<std::vector<uint16_t>, std::vector<uint16_t>> both(const std::function<void()>& draw,
                                                                        const std::vector<uint16_t>* start = nullptr) {
        std::vector<uint16_t> init(1024 * 512, 0);
        if (start) init = *start;
        std::vector<uint16_t> sw(1024 * 512), hw(1024 * 512);
        // Software: draw straight into the CPU copy.
        uint16_t* vram = gpu_get_vram();
        std::memcpy(vram, init.data(), init.size() * 2);
        sw_renderer_init(vram);
        const RenderBackendOps& S = SW_BACKEND;
        const RenderBackendOps* saved = gr_active_table();
        (void)saved;
        gr_set_backend(kRendererSoftware);
        draw();
        std::memcpy(sw.data(), vram, sw.size() * 2);
        (void)S;
        // Vulkan: the same start uploaded, the same drawing, read back through the table.
        gr_set_backend(kRendererVulkan);
        vk_backend_get()->init(vram);
        std::memcpy(vram, init.data(), init.size() * 2);
        vk_renderer_restage_vram_after_savestate();
        draw();
        gr_vram_transfer_out(0, 0, 1024, 512, hw.data());
        return {sw, hw};
    }
    static size_t differing(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b, uint16_t mask = 0xFFFF) {
        size_t n = 0;
        for (size_t i = 0; i < a.size(); ++i) n += (a[i] & mask) != (b[i] & mask);
        return n;
    }
    // Pixels whose colour differs by more than one step in any 5-bit channel: interpolated and modulated
    // colours round differently on the two sides.
    static bool far_apart(uint16_t a, uint16_t b, int tolerance) {
        for (int sh : {0, 5, 10}) {
            const int d = int((a >> sh) & 31) - int((b >> sh) & 31);
            if (d > tolerance || d < -tolerance) return true;
        }
        return false;
    }
};

TEST_F(VkDraw, FlatTriangleAndRectMatchSoftware) {
    auto [sw, hw] = both([] {
        gr_draw_flat_triangle(10, 10, 100, 20, 30, 90, 0x001F);
        gr_draw_flat_rect(200, 50, 40, 30, 0x03E0);
    });
    size_t drawn = 0;
    for (uint16_t p : sw) drawn += p != 0;
    EXPECT_GT(drawn, 3000u);
    EXPECT_LE(differing(sw, hw), drawn / 200) << "of " << drawn;
}

// A VRAM with textures: a 4-bit page at (640, 0), an 8-bit page at (768, 0), a 15-bit page at (512, 256),
// CLUTs on rows 480 and 481 (entry 0 transparent, some entries with bit 15).
std::vector<uint16_t> textured_vram() {
    std::vector<uint16_t> v(1024 * 512, 0);
    for (int i = 0; i < 256; ++i) v[480 * 1024 + i] = uint16_t(i == 0 ? 0 : ((i * 37) & 0x7FFF) | (i % 7 == 0 ? 0x8000 : 0));
    for (int i = 0; i < 16; ++i) v[481 * 1024 + i] = uint16_t(i == 0 ? 0 : (0x1234 * i) & 0x7FFF);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 64; ++x) {
            v[y * 1024 + 640 + x] = uint16_t(((x + y) * 0x1111) & 0xFFFF);         // 4-bit indices
            v[y * 1024 + 768 + x] = uint16_t(((x * 3 + y * 5) & 0xFF) | (((x ^ y) & 0xFF) << 8));  // 8-bit
            v[(256 + y) * 1024 + 512 + x] = uint16_t(((x * 31 + y * 7) & 0x7FFF) | ((x + y) % 5 == 0 ? 0x8000 : 0));
        }
    return v;
}

struct Case {
    const char* name;
    std::function<void()> draw;
    bool exact;
    int tolerance = 1;       // 5-bit steps per channel
    double max_far = 0.005;  // share of the changed pixels that may differ by more
};

TEST_F(VkDraw, PrimitivesAgreeWithTheSoftwareRasteriser) {
    const uint16_t page4 = 10, page8 = 12 | (1 << 7), page15 = 8 | (1 << 4) | (2 << 7);
    const std::vector<Case> cases = {
        {"gouraud", [] { gr_draw_gouraud_triangle(5, 5, 0x001F, 120, 10, 0x03E0, 40, 100, 0x7C00); }, false, 2},
        {"textured 4-bit", [&] { gr_set_color_modulation(128, 128, 128, 0);
                                 gr_draw_textured_triangle(10, 10, 0, 0, 90, 10, 80, 0, 10, 90, 0, 80, 0, 481, page4); }, false, 1, 0.015},
        {"textured 8-bit shaded", [&] {
             gr_draw_shaded_textured_triangle(10, 10, 0, 0, 0x808080, 90, 10, 80, 0, 0x40C0FF, 10, 90, 0, 80,
                                              0x204080, 0, 480, page8, 0); }, false, 2, 0.05},  // saturated modulation rounds apart
        {"textured 15-bit rect raw", [&] { gr_set_color_modulation(200, 100, 50, 1);
                                           gr_draw_textured_rect(20, 20, 50, 40, 3, 5, 0, 0, page15); }, false},
        {"texture window", [&] { gr_set_texture_window(0x1 | (0x1 << 5) | (0x3 << 10));
                                 gr_set_color_modulation(128, 128, 128, 0);
                                 gr_draw_textured_rect(20, 20, 60, 60, 0, 0, 0, 480, page8); }, false},
        {"semi modes", [] {
             gr_fill_rect(0, 0, 256, 64, 0x4210);
             for (int m = 0; m < 4; ++m) {
                 gr_set_semi_transparency(1, m);
                 gr_draw_flat_rect(10 + 60 * m, 10, 40, 40, 0x2D6B);
             }
             gr_set_semi_transparency(0, 0); }, false},
        {"semi textured", [&] {
             gr_fill_rect(0, 0, 128, 128, 0x4210);
             gr_set_semi_transparency(1, 1);
             gr_set_color_modulation(128, 128, 128, 0);
             gr_draw_textured_rect(10, 10, 64, 64, 0, 0, 0, 480, page8);
             gr_set_semi_transparency(0, 0); }, false},
        {"mask set and check", [] {
             gr_set_mask_bits(1, 0);
             gr_draw_flat_rect(10, 10, 40, 40, 0x001F);
             gr_set_mask_bits(0, 1);
             gr_draw_flat_rect(30, 30, 40, 40, 0x03E0);
             gr_set_mask_bits(0, 0); }, false},
        {"lines", [] {
             gr_draw_line(5, 5, 200, 60, 0x7FFF);
             gr_draw_shaded_line(10, 100, 0x001F, 10, 200, 0x7C00);
             gr_draw_line(50, 150, 150, 150, 0x03E0); }, false, 1, 0.03},  // steps of the diagonal
        {"copy", [] {
             gr_fill_rect(0, 0, 32, 32, 0x1234);
             gr_fill_rect(8, 8, 8, 8, 0x8421);
             gr_copy_rect(0, 0, 100, 100, 32, 32); }, true},
    };
    const std::vector<uint16_t> tex = textured_vram();
    for (const Case& c : cases) {
        gr_set_backend(kRendererSoftware);
        gr_set_texture_window(0);
        gr_set_color_modulation(128, 128, 128, 0);
        gr_set_backend(kRendererVulkan);
        gr_set_texture_window(0);
        gr_set_color_modulation(128, 128, 128, 0);
        auto [sw, hw] = both(c.draw, &tex);
        size_t changed = 0;
        for (size_t i = 0; i < sw.size(); ++i) changed += sw[i] != tex[i];
        EXPECT_GT(changed, 0u) << c.name;
        // The software rasteriser drops a texel's bit 15 in some paths; colours are compared without it.
        size_t diff = 0;
        for (size_t i = 0; i < sw.size(); ++i)
            diff += c.exact ? sw[i] != hw[i] : far_apart(sw[i], hw[i], c.tolerance);
        if (c.exact) EXPECT_EQ(diff, 0u) << c.name;
        else EXPECT_LE(double(diff), double(changed) * c.max_far + 2) << c.name << ": " << diff << " of " << changed;
        int shown = 0;
        for (size_t i = 0; i < sw.size() && shown < 6; ++i)
            if (far_apart(sw[i], hw[i], c.tolerance)) {
                ++shown;
                std::printf("  %s (%zu,%zu) sw %04x hw %04x\n", c.name, i % 1024, i / 1024, sw[i], hw[i]);
            }
    }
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
    // A copy from x 1000 of width 100 copies 24 columns.
    gr_fill_rect(1000, 100, 24, 4, 0x1111);
    gr_fill_rect(0, 100, 76, 4, 0x2222);
    gr_copy_rect(1000, 100, 0, 300, 100, 4);
    vk_renderer_sync_cpu();
    EXPECT_EQ(v[300 * 1024 + 23], 0x1111);
    EXPECT_EQ(v[300 * 1024 + 24], 0);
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
