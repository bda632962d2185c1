// A window and the Vulkan renderer on lavapipe, with the validation layer logging into the test's own
// folder; any validation message fails the test.
#pragma once

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <memory>
#include <string>

#include "common/test_util.h"
#include "render/vk_renderer.h"

// Netplay is active while nonzero (the renderer never reads VRAM back then).
extern int g_vk_test_netplay;

namespace vk_test {

// Points the loader at lavapipe and the validation layer at a log file; call before the first Vulkan use.
void use_lavapipe_with_validation(const std::filesystem::path& log_file);
// Whatever the validation layer has written so far.
std::string validation_log(const std::filesystem::path& log_file);
// The renderer's counters as they stand.
inline VkRendererStats stats() {
    VkRendererStats s{};
    vk_renderer_stats(&s);
    return s;
}

class VkFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Sets up a 24-bit 320 x 240 display at (0, 0).
    static void display_24bit_320x240();
    // Opens the window and the GPU with the Vulkan table at `scale`; false when the renderer did not start.
    bool start(int scale = 1, int w = 640, int h = 480);
    // The same without the renderer's start-up lines on standard output.
    bool start_quiet(int scale = 1, int w = 640, int h = 480);
    void stop();
    std::string vvl_log() const { return validation_log(log_); }

    std::unique_ptr<tessaly_test::TempDir> dir_;
    std::filesystem::path log_;
    SDL_Window* window_ = nullptr;
    bool sdl_ = false;
    bool started_ = false;  // an instance was asked for: the validation layer makes its log file
};

}  // namespace vk_test
