// Every GP0 scene of the shared comparison drawn by OpenGL at scale 1 against the software rasteriser.
#include <gtest/gtest.h>

#include "common/render_compare.h"
#include "gl_fixture.h"

namespace {

class GlScene : public gl_test::GlTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(GlScene, AgreesWithTheSoftwareRasteriser) {
    const render_compare::Scene* scene = render_compare::find_scene(GetParam());
    ASSERT_NE(scene, nullptr);
    render_compare::expect_strict_agreement(*scene, kRendererOpenGl);
}

INSTANTIATE_TEST_SUITE_P(Scenes, GlScene, ::testing::ValuesIn(render_compare::scene_names()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
