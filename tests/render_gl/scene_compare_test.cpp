// Every GP0 scene of the shared comparison drawn by OpenGL at scale 1 against the software rasteriser.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/render_compare.h"
#include "gl_fixture.h"

namespace {

class GlScene : public gl_test::GlTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(GlScene, AgreesWithTheSoftwareRasteriser) {
    const render_compare::Scene* scene = render_compare::find_scene(GetParam());
    ASSERT_NE(scene, nullptr);
    gr_set_backend(kRendererSoftware);
    const std::vector<uint16_t> reference = render_compare::run_scene(*scene);
    gr_set_backend(kRendererOpenGl);
    ASSERT_EQ(gr_backend(), kRendererOpenGl);
    const std::vector<uint16_t> drawn = render_compare::run_scene(*scene);
    // Triangles are walked as the software rasteriser walks them, so the renderer keeps to the strict form
    // of the rule: no colour tolerance and no sampling ties; what differs lies on an edge.
    render_compare::Scene rule = *scene;
    rule.channel_tolerance = 0;
    const render_compare::Comparison c = render_compare::compare(rule, reference, drawn);
    EXPECT_TRUE(c.passed) << render_compare::describe(rule, c);
    EXPECT_EQ(c.ties, 0u) << render_compare::describe(rule, c);
    std::printf("%s", render_compare::describe(rule, c).c_str());
    // Something was drawn: the scene is not trivially equal on an empty VRAM.
    size_t nonzero = 0;
    for (uint16_t p : reference) nonzero += p != 0;
    EXPECT_GT(nonzero, 1000u);
}

INSTANTIATE_TEST_SUITE_P(Scenes, GlScene, ::testing::ValuesIn(render_compare::scene_names()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
