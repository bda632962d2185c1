// The scene program on the headless machine, once with the software renderer and once with GL_BACKEND on
// a hidden window: after 300 vblanks the display area read back through the OpenGL renderer agrees with
// the software picture by the comparison rule of the renderer scenes.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/render_compare.h"
#include "e2e_fixture.h"
#include "gl_fixture.h"

namespace {

constexpr uint32_t kVblanks = 300;
constexpr uint16_t kPadRight = 0x0020;

uint16_t pad_script(uint32_t frame) { return frame >= 100 && frame < 140 ? uint16_t(~kPadRight) : 0xFFFF; }

std::vector<uint16_t> run(int renderer) {
    tessaly_test::TempDir cards;
    headless::MachineConfig config = e2e::machine_config(E2E_DISC_CUE, cards.path().string());
    config.renderer = renderer;
    headless::RunOptions options;
    options.vblanks = kVblanks;
    options.pad1 = pad_script;
    const headless::RunResult r = headless::run_machine(config, options);
    EXPECT_TRUE(r.ok) << r.error;
    std::vector<uint16_t> vram(1024 * 512);
    gr_vram_transfer_out(0, 0, 1024, 512, vram.data());
    return vram;
}

TEST(GlScene, TheScenePlaysLikeTheSoftwareRun) {
    const std::vector<uint16_t> reference = run(kRendererSoftware);
    SDL_Window* win = gl_test::open_window();
    ASSERT_NE(win, nullptr) << SDL_GetError();
    gr_set_backend(kRendererOpenGl);
    ASSERT_EQ(gl_renderer_init_context(win), 1);
    const std::vector<uint16_t> drawn = run(kRendererOpenGl);
    uint64_t batches[8];
    EXPECT_GT(gl_renderer_perf_prim_split(nullptr), 4u * 250) << "the frames were drawn by OpenGL";
    gl_renderer_batch_diag(batches);

    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // The textured quad where the pad left it: x 140 + 2 per frame of right held, y 100.
    const render_compare::Scene scene = render_compare::scene_program(
        int(info.display_x), int(info.display_y), int(info.width), int(info.height), 140 + 2 * 40, 100);
    const render_compare::Comparison c = render_compare::compare(scene, reference, drawn);
    EXPECT_TRUE(c.passed) << render_compare::describe(scene, c);
    std::printf("%s", render_compare::describe(scene, c).c_str());
    size_t lit = 0;
    for (int y = scene.y0; y <= scene.y1; ++y)
        for (int x = scene.x0; x <= scene.x1; ++x) lit += reference[size_t(y) * 1024 + size_t(x)] != 0;
    EXPECT_GT(lit, size_t(info.width) * info.height / 2) << "the scene was drawn";
    gl_renderer_shutdown();
    SDL_DestroyWindow(win);
    gr_set_backend(kRendererSoftware);
}

}  // namespace
