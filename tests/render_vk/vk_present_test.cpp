// Vulkan presentation: the 4:3 box on the window's picture, the out-of-date path and the counter ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/vk_renderer.h"
#include "vk_fixture.h"

namespace {

using vk_test::VkFixture;

uint32_t at(int x, int y) {
    int w = 0, h = 0;
    const uint32_t* px = vk_renderer_captured_frame(&w, &h);
    if (!px || x < 0 || y < 0 || x >= w || y >= h) return 0xDEADBEEF;
    return px[size_t(y) * w + x];
}

int records() {
    static char json[0x20000];
    vk_perf_json(json, sizeof json, 1000);
    int n = 0;
    for (const char* p = json; (p = std::strstr(p, "{\"f\":")); ++p) ++n;
    return n;
}

TEST_F(VkFixture, VramAreaFillsTheFourThreeBoxAndAResizeSkipsOneFrame) {
    testing::internal::CaptureStdout();
    const bool ok = start(1, 1920, 1080);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    vk_renderer_set_capture(1);
    gr_fill_rect(0, 0, 320, 240, 0x001F);  // red
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0), 1);
    EXPECT_EQ(at(239, 540), 0xFF000000u);
    EXPECT_EQ(at(240, 540), 0xFFF80000u);
    EXPECT_EQ(at(1679, 540), 0xFFF80000u);
    EXPECT_EQ(at(1680, 540), 0xFF000000u);
    EXPECT_EQ(records(), 1);

    SDL_SetWindowSize(window_, 800, 800);
    SDL_PumpEvents();
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0), 1);
    EXPECT_EQ(records(), 1);  // nothing presented
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0), 1);
    EXPECT_EQ(records(), 2);
    EXPECT_EQ(at(400, 99), 0xFF000000u);
    EXPECT_EQ(at(400, 100), 0xFFF80000u);
    EXPECT_EQ(at(400, 699), 0xFFF80000u);
    EXPECT_EQ(at(400, 700), 0xFF000000u);
}

TEST_F(VkFixture, TheRingKeepsTheNewest256Records) {
    testing::internal::CaptureStdout();
    const bool ok = start(1, 320, 240);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    const int before = records();  // 0 in a fresh process
    for (int i = 0; i < 300; ++i) vk_renderer_present_blank();
    static char json[0x20000];
    vk_perf_json(json, sizeof json, 1000);
    const std::string s(json);
    EXPECT_EQ(records(), 256);
    if (before == 0) {
        EXPECT_EQ(s.rfind("[{\"f\":44,", 0), 0u) << s.substr(0, 40);
        EXPECT_NE(s.find("{\"f\":299,"), std::string::npos);
    }
    EXPECT_EQ(s.back(), ']');
    // A small buffer is never overrun and still closes the array.
    char small[600];
    const int n = vk_perf_json(small, sizeof small, 1000);
    EXPECT_EQ(size_t(n), std::strlen(small));
    EXPECT_EQ(small[n - 1], ']');
}

}  // namespace
