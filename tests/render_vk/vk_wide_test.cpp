// Vulkan wide images: slots per framebuffer base, configuration, clears and read-back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/vk_renderer.h"
#include "vk_fixture.h"

namespace {

using vk_test::VkFixture;

// A counter of the newest per-present record.
int last(const char* field) {
    char json[1024];
    vk_perf_json(json, sizeof json, 1);
    const std::string s(json), key = std::string("\"") + field + "\":";
    const size_t p = s.find(key);
    return p == std::string::npos ? -1 : std::atoi(s.c_str() + p + key.size());
}

// Row y of the wide image of base 0 (432 wide).
std::vector<uint32_t> wide_row(int y) {
    std::vector<uint32_t> row(432, 0);
    EXPECT_EQ(vk_backend_get()->render_wide_display(row.data(), 432 * 4, 0, y, 1), 432);
    return row;
}

constexpr uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kBlack = 0xFF000000u;

TEST_F(VkFixture, WideImagesPerBaseClearsAndNarrowReads) {
    ASSERT_TRUE(start_quiet(1, 320, 240));
    const RenderBackendOps* t = vk_backend_get();
    std::vector<uint32_t> out(432 * 4, 0);
    EXPECT_EQ(t->render_wide_display(out.data(), 432 * 4, 0, 0, 1), 0);  // off
    t->wide_configure(432, 56);
    // No image for base 900: none is made, so four other bases still find a slot each below.
    EXPECT_EQ(t->render_wide_display(out.data(), 432 * 4, 900, 0, 1), 0);
    for (int base : {0, 320, 640, 700}) {
        t->wide_set_target(base);
        EXPECT_GE(vk_renderer_wide_current_slot(), 0) << base;
    }
    t->wide_set_target(900);  // a fifth base
    EXPECT_EQ(vk_renderer_wide_current_slot(), -1);
    t->wide_set_target(0);
    const int slot = vk_renderer_wide_current_slot();
    t->wide_configure(432, 40);  // same width: images kept
    t->wide_set_target(320);
    t->wide_set_target(0);
    EXPECT_EQ(vk_renderer_wide_current_slot(), slot);
    t->wide_clear(0, 0, 4, 0x001F);
    t->wide_clear_margins(0, 0, 4, 0x03E0, 3);
    ASSERT_EQ(t->render_wide_display(out.data(), 432 * 4, 0, 0, 1), 432);
    EXPECT_EQ(out[0], 0xFF00FF00u);     // margin: green
    EXPECT_EQ(out[100], 0xFFFF0000u);   // content: red
    EXPECT_EQ(out[431], 0xFF00FF00u);
    // A caller's row narrower than the wide image gets only its own width.
    std::vector<uint32_t> narrow(100 * 2, 0x12345678u);
    EXPECT_EQ(t->render_wide_display(narrow.data(), 100 * 4, 0, 0, 2), 200);
    EXPECT_EQ(narrow[99], 0xFFFF0000u);
    t->wide_configure(512, 40);  // another width frees them
    EXPECT_EQ(t->render_wide_display(out.data(), 432 * 4, 0, 0, 1), 0);
}

TEST_F(VkFixture, BatchesAreMirroredIntoTheCurrentWideImage) {
    ASSERT_TRUE(start_quiet(1, 320, 240));
    const RenderBackendOps* t = vk_backend_get();
    t->wide_configure(432, 56);  // 320 columns of 4:3 content between two margins of 56
    t->wide_set_target(0);
    vk_renderer_present_blank();
    // Setting the same target again does not flush: both rectangles are one geometry batch.
    gr_draw_flat_rect(0, 20, 100, 4, 0x001F);
    t->wide_set_target(0);
    gr_draw_flat_rect(200, 20, 10, 4, 0x001F);
    vk_renderer_present_blank();
    EXPECT_EQ(last("geo"), 1);
    EXPECT_EQ(last("wide"), 1);
    std::vector<uint32_t> row = wide_row(20);
    EXPECT_EQ(row[55], kBlack);
    EXPECT_EQ(row[56], kRed);  // VRAM column 0 lands after the left margin
    EXPECT_EQ(row[155], kRed);
    EXPECT_EQ(row[156], kBlack);
    // Another base flushes before the switch: the rectangle lands in the image it was drawn for.
    gr_draw_flat_rect(0, 30, 10, 1, 0x001F);
    t->wide_set_target(320);
    t->wide_set_target(0);
    EXPECT_EQ(wide_row(30)[56], kRed);

    // A flat rectangle over the whole 4:3 content fills the margins on its rows too, in the wide image only.
    gr_draw_flat_rect(0, 10, 320, 2, 0x03E0);
    row = wide_row(10);
    EXPECT_EQ(row[0], kGreen);
    EXPECT_EQ(row[431], kGreen);
    EXPECT_EQ(wide_row(12)[0], kBlack);
    vk_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram()[10 * 1024 + 319], 0x03E0);
    EXPECT_EQ(gpu_get_vram()[10 * 1024 + 320], 0);

    // Margin clears do nothing with an offset of 0, or of half the width or more (same width: images kept).
    t->wide_clear(0, 40, 1, 0x7C00);
    t->wide_configure(432, 0);
    t->wide_clear_margins(0, 40, 1, 0x03E0, 3);
    EXPECT_EQ(wide_row(40)[0], kBlue);
    t->wide_configure(432, 216);
    t->wide_clear_margins(0, 40, 1, 0x03E0, 3);
    row = wide_row(40);
    EXPECT_EQ(row[0], kBlue);
    EXPECT_EQ(row[431], kBlue);
    // With a real margin only the chosen side is cleared.
    t->wide_configure(432, 56);
    t->wide_clear_margins(0, 40, 1, 0x03E0, 2);
    row = wide_row(40);
    EXPECT_EQ(row[0], kBlue);
    EXPECT_EQ(row[375], kBlue);
    EXPECT_EQ(row[376], kGreen);
}

}  // namespace
