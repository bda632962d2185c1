// Every GP0 scene of the shared comparison drawn by Vulkan at scale 1 against the software rasteriser.
#include <gtest/gtest.h>

#include "common/render_compare.h"
#include "gpu/gpu_render.h"
#include "vk_fixture.h"

namespace {

class VkScene : public vk_test::VkFixture, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override {
        VkFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(start_quiet(1));
    }
};

TEST_P(VkScene, AgreesWithTheSoftwareRasteriser) {
    const render_compare::Scene* scene = render_compare::find_scene(GetParam());
    ASSERT_NE(scene, nullptr);
    render_compare::expect_strict_agreement(*scene, kRendererVulkan);
}

INSTANTIATE_TEST_SUITE_P(Scenes, VkScene, ::testing::ValuesIn(render_compare::scene_names()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
