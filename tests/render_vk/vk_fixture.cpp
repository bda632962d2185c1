/*
 * Runs each test's life cycle: SetUp prepares a log folder, the Vulkan environment and SDL video,
 * start opens the window and renderer, and TearDown closes both before judging the validation log.
 * The flags sdl_ and started_ record how far a test got, so TearDown undoes and checks only that
 * much.
 */
#include "vk_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/vk_renderer.h"

namespace vk_test {

void use_lavapipe_with_validation(const std::filesystem::path& log_file) {
    const std::filesystem::path settings = log_file.parent_path() / "vk_layer_settings.txt";
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the variables point at them.
    std::ofstream(settings) << "khronos_validation.debug_action = VK_DBG_LAYER_ACTION_LOG_MSG\n"
                            << "khronos_validation.report_flags = error\n"
                            << "khronos_validation.log_filename = " << log_file.string() << "\n";
    setenv("VK_LAYER_SETTINGS_PATH", settings.c_str(), 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
}

// A file that cannot be opened gives an empty string, the same as an empty log.
std::string validation_log(const std::filesystem::path& log_file) {
    std::ifstream in(log_file);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void VkFixture::SetUp() {
    const char* display = std::getenv("DISPLAY");
    // The skip returns from this function only, so derived SetUps test IsSkipped() before going
    // on.
    if (!display || !*display) GTEST_SKIP() << "no X display";
    dir_ = std::make_unique<tessaly_test::TempDir>();
    log_ = dir_->path() / "validation.log";
    use_lavapipe_with_validation(log_);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    sdl_ = true;
}

bool VkFixture::start(int scale, int w, int h) {
    window_ = SDL_CreateWindow("tessaly vulkan test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                               SDL_WINDOW_VULKAN);
    if (!window_) {
        ADD_FAILURE() << SDL_GetError();
        return false;
    }
    gr_set_backend(kRendererVulkan);
    gpu_init();
    gr_set_scale(scale);
    // Set before the renderer starts, so TearDown expects a log even when start-up fails.
    started_ = true;
    return vk_renderer_init_context(window_) != 0;
}

bool VkFixture::start_quiet(int scale, int w, int h) {
    testing::internal::CaptureStdout();
    const bool ok = start(scale, w, h);
    const std::string out = testing::internal::GetCapturedStdout();
    if (!ok) std::printf("%s", out.c_str());  // the failure line
    return ok;
}

void VkFixture::stop() {
    vk_renderer_shutdown();
    if (window_) SDL_DestroyWindow(window_);
    window_ = nullptr;
}

void VkFixture::display_24bit_320x240() {
    gpu_write_gp1(0x05000000);                             // display area at (0, 0)
    // 0xC60 - 0x260 = 3168 - 608 = 2560 clocks, and 2560 / 8 = 320 pixels.
    gpu_write_gp1(0x06000000 | (0xC60 << 12) | 0x260);     // 320 pixels at 8 clocks each
    gpu_write_gp1(0x07000000 | (256 << 10) | 16);          // lines 16..256
    gpu_write_gp1(0x08000011);                             // 320 wide, 24-bit
}

void VkFixture::TearDown() {
    // Reset ahead of the early return because this global outlives the fixture.
    g_vk_test_netplay = 0;
    if (!sdl_) return;
    stop();
    vk_renderer_test_fail_at(nullptr);
    vk_renderer_test_fail_pipelines(0);
    vk_renderer_test_only_surface_format(0);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    // A missing log also reads as "", so without this check an unloaded layer would pass the
    // comparison below.
    if (started_) { EXPECT_TRUE(std::filesystem::exists(log_)) << "the validation layer was loaded"; }
    EXPECT_EQ(vvl_log(), "") << "validation layer";
}

}  // namespace vk_test

// Netplay as the renderer sees it: on while the test says so.
int g_vk_test_netplay = 0;
int psx_netplay_active() { return g_vk_test_netplay; }
