// The scene program on the headless machine, once with the software renderer and once with the Vulkan
// renderer on lavapipe, presenting every vblank: after 300 vblanks the display area read back through the
// Vulkan renderer agrees with the software picture by the comparison rule of the renderer scenes, and the
// picture the window showed holds the scene.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/render_compare.h"
#include "e2e_fixture.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/vk_renderer.h"
#include "vk_fixture.h"

namespace {

void present_vram(uint32_t) {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    vk_renderer_present_vram(int(d.display_x), int(d.display_y), int(d.width), int(d.height), 0);
}

class VkSceneProgram : public vk_test::VkFixture {};

TEST_F(VkSceneProgram, PlaysLikeTheSoftwareRun) {
    const std::vector<uint16_t> reference = e2e::play_scene(E2E_DISC_CUE, kRendererSoftware);
    ASSERT_TRUE(start_quiet(1, 640, 480));
    vk_renderer_set_capture(1);
    const std::vector<uint16_t> drawn = e2e::play_scene(E2E_DISC_CUE, kRendererVulkan, present_vram);

    const render_compare::Scene scene = e2e::scene_comparison();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // Strict: the shaded triangle is walked as the software rasteriser walks it.
    render_compare::Scene strict = scene;
    strict.channel_tolerance = 0;
    const render_compare::Comparison c = render_compare::compare(strict, reference, drawn);
    EXPECT_TRUE(c.passed) << render_compare::describe(strict, c);
    std::printf("%s", render_compare::describe(strict, c).c_str());

    // The window showed the last frame in the 4:3 box (the whole 640 x 480): the flat quad's inside.
    int w = 0, h = 0;
    const uint32_t* px = vk_renderer_captured_frame(&w, &h);
    ASSERT_NE(px, nullptr);
    ASSERT_EQ(w, 640);
    const int sx = 264 * 640 / int(info.width), sy = 192 * 480 / int(info.height);
    const uint16_t want = reference[size_t(scene.y0 + 192) * 1024 + size_t(scene.x0 + 264)];
    const uint32_t shown = px[size_t(sy) * w + sx];
    EXPECT_EQ((shown >> 19) & 31, want & 31u);
    EXPECT_EQ((shown >> 11) & 31, (want >> 5) & 31u);
    EXPECT_EQ((shown >> 3) & 31, (want >> 10) & 31u);
}

}  // namespace
