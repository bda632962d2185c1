// Vulkan context: start-up and shutdown on lavapipe, the failure path, and the choice rules.
#include <gtest/gtest.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/sw_renderer.h"
#include "render/vk_choice.h"
#include "render/vk_renderer.h"
#include "vk_fixture.h"

namespace {

using vk_test::stats;
using vk_test::VkFixture;

// Brings the Vulkan renderer up and down on a real window and judges it by the lines it prints and
// by its statistics, then checks the selection rules on hand-made lists that need no device. The
// fixture tests start capturing standard output before initialisation and end the capture before
// they look at the text. The statistics are a snapshot, so they are fetched again after a shutdown
// or restart. In this first test a context is built, shut down and built again on the same window,
// which shows that a shutdown leaves the renderer able to start.
TEST_F(VkFixture, InitPrintsDeviceAndReadyLinesAndRebuildsAfterShutdown) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(start());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Tessaly: vulkan: device = "), std::string::npos) << out;
    EXPECT_NE(out.find("Tessaly: vulkan: instance/device/swapchain/VRAM + raw mirror/pipelines ready\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(std::string(vk_backend_get()->name), "vulkan");
    // The table leaves this entry empty, so code that works with more than one backend must test
    // the pointer before calling it.
    EXPECT_EQ(vk_backend_get()->wide_dump_full, nullptr);
    VkRendererStats s = stats();
    EXPECT_TRUE(s.ctx_ok && s.ready);
    EXPECT_GT(s.pipelines, 0);  // the first upload built the blit pipeline
    EXPECT_EQ(s.swapchain_w, 640);
    EXPECT_EQ(s.swapchain_h, 480);
    // This is a running total that a shutdown does not reset, unlike the count of live pipelines,
    // which drops to 0. A higher total after the restart therefore proves that pipelines were
    // created again.
    const int created = s.pipeline_creations;

    vk_renderer_shutdown();
    s = stats();
    EXPECT_FALSE(s.ctx_ok || s.ready || s.live_instance);
    EXPECT_EQ(s.pipelines, 0);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(vk_renderer_init_context(window_));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("pipelines ready"), std::string::npos);
    s = stats();
    EXPECT_TRUE(s.ctx_ok && s.ready);
    EXPECT_GT(s.pipeline_creations, created);  // built afresh
}

TEST_F(VkFixture, ScaleTakesOneToFourOnly) {
    const RenderBackendOps* t = vk_backend_get();
    // Starting from 3 tells a refused value from a clamped one: clamping would turn 5 into 4 and 0
    // into 1, but the scale stays at 3.
    t->set_scale(3);
    for (int bad : {0, 5, -1}) {
        t->set_scale(bad);
        EXPECT_EQ(t->scale(), 3) << bad;
    }
    t->set_scale(1);
    EXPECT_EQ(t->scale(), 1);
}

TEST_F(VkFixture, StartsAtScaleFourAndSelectsTheRequestedPresentMode) {
    // The mode is set before the start so that the swapchain is created with it. Mode 0 asks for
    // IMMEDIATE and falls back to FIFO, which Vulkan requires of every surface, so the result
    // depends on the driver.
    vk_renderer_set_present_mode(0);
    ASSERT_TRUE(start(4));
    EXPECT_EQ(vk_backend_get()->scale(), 4);
    const VkRendererStats s = stats();
    EXPECT_TRUE(s.present_mode == VK_PRESENT_MODE_IMMEDIATE_KHR || s.present_mode == VK_PRESENT_MODE_FIFO_KHR);
    // Vulkan guarantees that at least one of these two depth-stencil formats can be used as an
    // attachment, but not which one.
    EXPECT_TRUE(s.depth_format == VK_FORMAT_D24_UNORM_S8_UINT || s.depth_format == VK_FORMAT_D32_SFLOAT_S8_UINT);
}

TEST_F(VkFixture, NoDriverPrintsOneLineAndTheRunGoesOnInSoftware) {
    // SDL checks for a driver when it makes a Vulkan window; the driver goes away after that.
    window_ = SDL_CreateWindow("no driver", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    // The Vulkan loader takes its driver manifests from this variable; a path that does not exist
    // leaves it with no driver, so creating the instance fails.
    setenv("VK_ICD_FILENAMES", "/nonexistent/no_icd.json", 1);
    gr_set_backend(kRendererVulkan);
    gpu_init();
    testing::internal::CaptureStdout();
    // The result is kept and checked after the capture has ended, so that a failed assertion
    // cannot leave the test with standard output still redirected.
    const bool ok = vk_renderer_init_context(window_) != 0;
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(ok);
    size_t lines = 0;
    for (size_t p = out.find("Tessaly: vulkan: "); p != std::string::npos; p = out.find("Tessaly: vulkan: ", p + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << out;
    EXPECT_NE(out.find("Tessaly: vulkan: vkCreateInstance failed\n"), std::string::npos) << out;
    EXPECT_FALSE(stats().live_instance);
    // The caller falls back to the software renderer, which draws into the same VRAM.
    gr_set_backend(kRendererSoftware);
    gpu_init();
    // The fill covers x and y from 0 to 3, so the word read back, at 3 * 1024 + 3, is its far
    // corner.
    gr_fill_rect(0, 0, 4, 4, 0x1234);
    EXPECT_EQ(gpu_get_vram()[3 * 1024 + 3], 0x1234);
}

// Every step of a failed initialisation releases what it built: the validation layer would report any
// object left alive when the device or instance is destroyed, and the next attempt starts clean.
TEST_F(VkFixture, FailedInitLeavesNothingAliveAndTheNextInitWorks) {
    // Each name is also the text of the failure message, since the loop looks for it in the output
    // after the common prefix. Renaming a step in the renderer means changing it here too.
    for (const char* step : {"vkCreateCommandPool(work) failed", "vram memory alloc failed", "dsl pack",
                             "pack pipeline failed", "vertex buffer memory failed"}) {
        vk_renderer_test_fail_at(step);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(start()) << step;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("Tessaly: vulkan: ") + step + "\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("ready"), std::string::npos);
        const VkRendererStats s = stats();
        EXPECT_FALSE(s.live_instance || s.ctx_ok || s.ready) << step;
        // Each round ends with a stop, so the next step fails in a fresh start and not in what
        // this one left behind.
        stop();
    }
    // A null pointer switches the forced failure off; without it the last step would fail again in
    // the start below.
    vk_renderer_test_fail_at(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(start());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(vvl_log(), "");
}

TEST(VkChoice, DeviceRules) {
    // Each pair describes one queue family as graphics and present support, and its position in
    // the list is the family index that the choice reports.
    auto dev = [](VkPhysicalDeviceType type, std::vector<std::pair<bool, bool>> families) {
        VkChoiceDevice d{};
        d.type = type;
        d.family_count = int(families.size());
        for (size_t i = 0; i < families.size(); ++i) {
            d.graphics[i] = families[i].first;
            d.present[i] = families[i].second;
        }
        return d;
    };
    const auto integrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU, discrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    uint32_t family = 99;
    {
        // The discrete GPU wins although it is listed second. Its family 0 can present but not
        // draw, so family 1, which does both, is reported.
        const VkChoiceDevice list[] = {dev(integrated, {{true, true}}), dev(discrete, {{false, true}, {true, true}})};
        EXPECT_EQ(vk_choice_device(list, 2, &family), 1);
        EXPECT_EQ(family, 1u);
    }
    {
        // Between equal devices the first in the list is kept.
        const VkChoiceDevice list[] = {dev(discrete, {{true, true}}), dev(discrete, {{true, true}})};
        EXPECT_EQ(vk_choice_device(list, 2, &family), 0);
    }
    {
        // The discrete GPU's only graphics family cannot present: the integrated one is used.
        const VkChoiceDevice list[] = {dev(discrete, {{true, false}, {false, true}}), dev(integrated, {{true, true}})};
        EXPECT_EQ(vk_choice_device(list, 2, &family), 1);
        EXPECT_EQ(family, 0u);
    }
    {
        // One family must both draw and present; with no such family on any device the result is
        // -1.
        const VkChoiceDevice list[] = {dev(integrated, {{true, false}})};
        EXPECT_EQ(vk_choice_device(list, 1, &family), -1);
    }
}

TEST(VkChoice, PresentModeImageCountAndFormats) {
    const VkPresentModeKHR all[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR,
                                    VK_PRESENT_MODE_MAILBOX_KHR};
    const VkPresentModeKHR fifo_only[] = {VK_PRESENT_MODE_FIFO_KHR};
    // Setting 0 prefers IMMEDIATE, while 1 and -1 prefer MAILBOX; when the preferred mode is not
    // offered, each falls back to FIFO.
    EXPECT_EQ(vk_choice_present_mode(0, all, 3), VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(vk_choice_present_mode(0, fifo_only, 1), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(vk_choice_present_mode(1, all, 3), VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(vk_choice_present_mode(-1, all, 3), VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_EQ(vk_choice_present_mode(1, fifo_only, 1), VK_PRESENT_MODE_FIFO_KHR);
    // Only the first eight modes are looked at.
    VkPresentModeKHR nine[9];
    for (auto& m : nine) m = VK_PRESENT_MODE_FIFO_KHR;
    // Index 8 is the ninth entry, so MAILBOX goes unseen here and the choice stays with FIFO.
    nine[8] = VK_PRESENT_MODE_MAILBOX_KHR;
    EXPECT_EQ(vk_choice_present_mode(1, nine, 9), VK_PRESENT_MODE_FIFO_KHR);

    // The count is one more than the minimum, capped by the maximum, where 0 means no upper limit:
    // 2 gives 3 without a limit but stays at 2 when the maximum is 2.
    EXPECT_EQ(vk_choice_image_count(2, 0), 3u);
    EXPECT_EQ(vk_choice_image_count(2, 2), 2u);
    EXPECT_EQ(vk_choice_image_count(3, 8), 4u);

    EXPECT_EQ(vk_choice_depth_format(true, true), VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(vk_choice_depth_format(false, true), VK_FORMAT_D32_SFLOAT_S8_UINT);
    // With neither format supported the answer is still D24, so the returned format is no proof
    // that the device supports it.
    EXPECT_EQ(vk_choice_depth_format(false, false), VK_FORMAT_D24_UNORM_S8_UINT);

    const VkSurfaceFormatKHR f1[] = {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                     {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    // The result is an index into the list, not a format. B8G8R8A8_UNORM is preferred wherever it
    // stands; its SRGB variant in the next list does not count as a match, so entry 0 is taken.
    EXPECT_EQ(vk_choice_surface_format(f1, 2), 1);
    const VkSurfaceFormatKHR f2[] = {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                     {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    EXPECT_EQ(vk_choice_surface_format(f2, 2), 0);
}

}  // namespace
