// The scene program on the headless machine, once with the software renderer and once with GL_BACKEND on
// a hidden window, presented every vblank by the front end's present stage: after 300 vblanks the display
// area read back through the OpenGL renderer agrees with the software picture by the strict comparison rule
// of the renderer scenes, and the renderer's present ring holds the stage's presents of the VRAM rectangle.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/render_compare.h"
#include "e2e_fixture.h"
#include "frontend/frontend_settings.h"
#include "frontend/present.h"
#include "frontend/presentation_state.h"
#include "gl_fixture.h"

namespace {

TEST(GlScene, TheScenePlaysLikeTheSoftwareRun) {
    const std::vector<uint16_t> reference = e2e::play_scene(E2E_DISC_CUE, kRendererSoftware);
    SDL_Window* win = gl_test::open_window();
    ASSERT_NE(win, nullptr) << SDL_GetError();
    gr_set_backend(kRendererOpenGl);
    ASSERT_EQ(gl_renderer_init_context(win), 1);
    // The front end presents through OpenGL from its frame buffer, as the program's window set-up leaves it.
    g_gl_active = true;
    g_gl_fbo_present = 1;
    present_reset();
    gl_renderer_present_probe_reset();
    const uint64_t first = gl_renderer_pres_total();
    uint32_t presented = 0;
    const std::vector<uint16_t> drawn =
        e2e::play_scene(E2E_DISC_CUE, kRendererOpenGl, [&](uint32_t) { presented += present_stage() ? 1 : 0; });
    g_gl_active = false;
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
    // Every vblank of the scene reached the renderer as a present of the display's VRAM rectangle (kind 0),
    // drawn or, when nothing in it changed, skipped.
    EXPECT_GE(presented, 290u);
    const uint64_t records = gl_renderer_pres_total() - first;
    size_t vram_presents = 0;
    GlPresentRecord last{};
    for (uint64_t s = first; s < gl_renderer_pres_total(); ++s) {
        GlPresentRecord r{};
        ASSERT_EQ(gl_renderer_pres_get(s, &r), 1);
        if (r.kind == 0) {
            ++vram_presents;
            last = r;
        }
    }
    uint64_t skips = 0, swaps = 0;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps + skips, presented);
    EXPECT_EQ(swaps, records);
    EXPECT_GT(records, 150u) << "the frames that changed were drawn";
    EXPECT_GE(vram_presents + 2, records) << "at most the display's first frames are blank";
    EXPECT_EQ(last.src[0], int16_t(info.display_x));
    EXPECT_EQ(last.src[1], int16_t(info.display_y));
    EXPECT_EQ(last.src[2], int16_t(info.width));
    EXPECT_EQ(last.src[3], int16_t(info.height));
    gl_renderer_shutdown();
    SDL_DestroyWindow(win);
    gr_set_backend(kRendererSoftware);
}

}  // namespace
