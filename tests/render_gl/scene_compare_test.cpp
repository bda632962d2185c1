// Every GP0 scene of the shared comparison drawn by OpenGL at scale 1 against the software rasteriser.
#include <gtest/gtest.h>

#include <vector>

#include "common/render_compare.h"
#include "gl_fixture.h"

namespace {

class GlScene : public gl_test::GlTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(GlScene, AgreesWithTheSoftwareRasteriser) {
    const render_compare::Scene* scene = render_compare::find_scene(GetParam());
    ASSERT_NE(scene, nullptr);
    render_compare::expect_strict_agreement(*scene, kRendererOpenGl);
}

// The textured scenes with the texture filter on, drawn by the renderer's bilinear program and by the
// software rasteriser's filter: the two filters weigh the texels alike but round apart, so the pictures
// agree within one step of a channel but for a few pixels; and the filter changed the picture.
TEST_F(GlScene, WithTheTextureFilterOnTheTexturedScenesAgreeWithTheSoftwareFilter) {
    auto run_filtered = [](const render_compare::Scene& scene, int renderer) {
        gr_set_backend(renderer);
        gpu_init();
        gr_set_texture_filter(1);
        std::vector<uint16_t> vram(1024 * 512, 0);
        gr_vram_transfer_in(0, 0, 1024, 512, vram.data());
        for (uint32_t w : scene.gp0) gpu_write_gp0(w);
        gr_vram_transfer_out(0, 0, 1024, 512, vram.data());
        return vram;
    };
    for (const char* name : {"textured_4bit", "textured_8bit", "textured_15bit"}) {
        const render_compare::Scene* scene = render_compare::find_scene(name);
        ASSERT_NE(scene, nullptr);
        const std::vector<uint16_t> reference = run_filtered(*scene, kRendererSoftware);
        const std::vector<uint16_t> drawn = run_filtered(*scene, kRendererOpenGl);
        render_compare::Scene within_a_step = *scene;
        within_a_step.channel_tolerance = 1;
        const render_compare::Comparison c = render_compare::compare(within_a_step, reference, drawn);
        EXPECT_GE(c.agreement, 0.999) << render_compare::describe(within_a_step, c);
        gr_set_backend(kRendererOpenGl);
        const render_compare::Comparison nearest =
            render_compare::compare(*scene, render_compare::run_scene(*scene), drawn);
        EXPECT_GT(nearest.differing, 1000u) << name << ": the filter changes the picture";
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, GlScene, ::testing::ValuesIn(render_compare::scene_names()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
