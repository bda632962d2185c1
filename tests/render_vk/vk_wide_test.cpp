// Vulkan wide images: slots per framebuffer base, configuration, clears and read-back.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/vk_renderer.h"
#include "vk_fixture.h"

namespace {

using vk_test::VkFixture;

TEST_F(VkFixture, WideImagesPerBaseClearsAndNarrowReads) {
    testing::internal::CaptureStdout();
    const bool ok = start(1, 320, 240);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const RenderBackendOps* t = vk_backend_get();
    std::vector<uint32_t> out(432 * 4, 0);
    EXPECT_EQ(t->render_wide_display(out.data(), 432 * 4, 0, 0, 1), 0);  // off
    t->wide_configure(432, 56);
    EXPECT_EQ(t->render_wide_display(out.data(), 432 * 4, 0, 0, 1), 0);  // no image for base 0, none made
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

}  // namespace
