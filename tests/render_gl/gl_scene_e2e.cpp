// The scene program on the headless machine, once with the software renderer and once with GL_BACKEND on
// a hidden window: after 300 vblanks the display area read back through the OpenGL renderer agrees with
// the software picture by the strict comparison rule of the renderer scenes.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/render_compare.h"
#include "e2e_fixture.h"
#include "gl_fixture.h"

namespace {

TEST(GlScene, TheScenePlaysLikeTheSoftwareRun) {
    const std::vector<uint16_t> reference = e2e::play_scene(E2E_DISC_CUE, kRendererSoftware);
    SDL_Window* win = gl_test::open_window();
    ASSERT_NE(win, nullptr) << SDL_GetError();
    gr_set_backend(kRendererOpenGl);
    ASSERT_EQ(gl_renderer_init_context(win), 1);
    const std::vector<uint16_t> drawn = e2e::play_scene(E2E_DISC_CUE, kRendererOpenGl);
    uint64_t batches[8];
    EXPECT_GT(gl_renderer_perf_prim_split(nullptr), 4u * 250) << "the frames were drawn by OpenGL";
    gl_renderer_batch_diag(batches);

    const render_compare::Scene scene = e2e::scene_comparison();
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // Strict: the shaded triangle and the textured quad are walked as the software rasteriser walks them.
    render_compare::Scene strict = scene;
    strict.channel_tolerance = 0;
    const render_compare::Comparison c = render_compare::compare(strict, reference, drawn);
    EXPECT_TRUE(c.passed) << render_compare::describe(strict, c);
    EXPECT_EQ(c.ties, 0u) << render_compare::describe(strict, c);
    std::printf("%s", render_compare::describe(strict, c).c_str());
    size_t lit = 0;
    for (int y = scene.y0; y <= scene.y1; ++y)
        for (int x = scene.x0; x <= scene.x1; ++x) lit += reference[size_t(y) * 1024 + size_t(x)] != 0;
    EXPECT_GT(lit, size_t(info.width) * info.height / 2) << "the scene was drawn";
    gl_renderer_shutdown();
    SDL_DestroyWindow(win);
    gr_set_backend(kRendererSoftware);
}

}  // namespace
