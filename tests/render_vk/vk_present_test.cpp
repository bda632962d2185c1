// Vulkan presentation: the 4:3 box on the window's picture, the out-of-date path and the counter ring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <vulkan/vulkan_core.h>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "frontend/diag_rings.h"
#include "frontend/osd.h"
#include "frontend/osd_overlays.h"
#include "frontend/savestate_menu.h"
#include "render/vk_renderer.h"
#include "vk_fixture.h"

// The save-state menu as the presenters see it: shown while a test sets its picture.
namespace {
std::vector<uint32_t> g_menu;
int g_menu_w = 0, g_menu_h = 0;
void show_menu_picture() { savestate_menu_set_picture_for_testing(g_menu.data(), g_menu_w, g_menu_h); }
void hide_menu_picture() {
    g_menu.clear();
    savestate_menu_set_picture_for_testing(nullptr, 0, 0);
}
}  // namespace

namespace {

using vk_test::VkFixture;

uint32_t g_osd_now = 0;
uint32_t osd_clock() { return g_osd_now; }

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

TEST_F(VkFixture, VramAreaFillsTheFourThreeBoxAndAResizeRebuildsOnceAndPresentsAtOnce) {
    ASSERT_TRUE(start_quiet(1, 1920, 1080));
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
    testing::internal::CaptureStdout();
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0), 1);
    EXPECT_EQ(records(), 2) << "presented on the rebuilt swapchain";
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0), 1);
    EXPECT_EQ(records(), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Tessaly: vulkan: swapchain rebuilt at 800x800\n");
    EXPECT_EQ(at(400, 99), 0xFF000000u);
    EXPECT_EQ(at(400, 100), 0xFFF80000u);
    EXPECT_EQ(at(400, 699), 0xFFF80000u);
    EXPECT_EQ(at(400, 700), 0xFF000000u);
}

TEST_F(VkFixture, TheRingKeepsTheNewest256Records) {
    ASSERT_TRUE(start_quiet(1, 320, 240));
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
    int listed = 0, wanted = 0;
    vk_perf_json(json, sizeof json, 1000, &listed, &wanted);
    EXPECT_EQ(listed, 256);
    EXPECT_EQ(wanted, 256);
    // A small buffer is never overrun, still closes the array and holds the newest records that fit.
    char small[600];
    const int n = vk_perf_json(small, sizeof small, 1000, &listed, &wanted);
    EXPECT_EQ(size_t(n), std::strlen(small));
    EXPECT_EQ(small[n - 1], ']');
    EXPECT_GE(listed, 1);
    EXPECT_LT(listed, wanted);
    if (before == 0) { EXPECT_NE(std::string(small).find("{\"f\":299,"), std::string::npos) << small; }
    char one = 'x';
    EXPECT_EQ(vk_perf_json(&one, 1, 1000), 0);
    EXPECT_EQ(one, '\0') << "still a string";
}

// Every kind of present marks the swap's begin and end in the latency ring, so the input-to-swap latency of
// a Vulkan run is measured as the other presenters' is.
TEST_F(VkFixture, EachPresentMarksItsSwapInTheLatencyRing) {
    ASSERT_TRUE(start_quiet(1, 640, 480));
    const std::vector<uint32_t> frame(320 * 240, 0xFF00FF00u);
    for (int kind = 0; kind < 3; ++kind) {
        latency_ring_frame_begin();
        if (kind == 0) vk_renderer_present_vram(0, 0, 320, 240, 0);
        if (kind == 1) vk_renderer_present_cpu(frame.data(), 320, 240, 0);
        if (kind == 2) vk_renderer_present_blank();
    }
    char json[2048];
    latency_ring_summary_json(json, sizeof json, 3);
    const std::string s(json);
    EXPECT_NE(s.find("\"backend\":"), std::string::npos) << s;
    for (const char* stat : {"\"input_to_swap\":{", "\"swap_block\":{"}) {
        const size_t at = s.find(stat);
        ASSERT_NE(at, std::string::npos) << s;
        EXPECT_NE(s.find("\"n\":3}", at), std::string::npos) << stat << " in " << s;
        EXPECT_LT(s.find("\"n\":3}", at), s.find('}', at) + 1) << stat << " in " << s;
    }
}

TEST_F(VkFixture, WideImagesAndShortCpuFramesFillTheirBoxes) {
    ASSERT_TRUE(start_quiet(1, 1920, 1080));
    vk_renderer_set_capture(1);
    const RenderBackendOps* t = vk_backend_get();
    t->wide_configure(432, 48);
    EXPECT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 0);  // no image for base 0 yet
    t->wide_clear(0, 0, 240, 0x001F);
    ASSERT_EQ(vk_renderer_present_wide(0, 0, 240, 0), 1);
    // 336 columns of 4:3 content in 432: the whole height, 1851 columns wide.
    EXPECT_EQ(at(33, 540), 0xFF000000u);
    EXPECT_EQ(at(34, 540), 0xFFF80000u);
    EXPECT_EQ(at(1884, 540), 0xFFF80000u);
    EXPECT_EQ(at(1885, 540), 0xFF000000u);
    EXPECT_EQ(at(960, 0), 0xFFF80000u);
    EXPECT_EQ(at(960, 1079), 0xFFF80000u);

    // A 224-line CPU frame in 640 x 480 keeps the proportions of a 240-line one: rows 16 to 463.
    SDL_SetWindowSize(window_, 640, 480);
    SDL_PumpEvents();
    const std::vector<uint32_t> frame(320 * 224, 0xFF00FF00u);
    vk_renderer_present_cpu(frame.data(), 320, 224, 0);  // out of date: skipped
    vk_renderer_present_cpu(frame.data(), 320, 224, 0);
    int w = 0, h = 0;
    vk_renderer_captured_frame(&w, &h);
    ASSERT_EQ(w, 640);
    EXPECT_EQ(at(320, 15), 0xFF000000u);
    EXPECT_EQ(at(320, 16), 0xFF00FF00u);
    EXPECT_EQ(at(0, 240), 0xFF00FF00u);
    EXPECT_EQ(at(639, 240), 0xFF00FF00u);
    EXPECT_EQ(at(320, 463), 0xFF00FF00u);
    EXPECT_EQ(at(320, 464), 0xFF000000u);
}

// Whether the captured picture holds `img` (w x h ARGB) at (x, y), colour channels only.
bool shows(const uint32_t* img, int w, int h, int x, int y) {
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            if ((at(x + i, y + j) & 0xFFFFFF) != (img[size_t(j) * w + i] & 0xFFFFFF)) return false;
    return true;
}

class VkOverlays : public VkFixture {
protected:
    void SetUp() override {
        VkFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        g_osd_now = 1000;
        host_osd_set_clock(osd_clock);
        g_menu_w = 64;
        g_menu_h = 32;
        g_menu.assign(size_t(g_menu_w) * g_menu_h, 0xFF123456u);
        show_menu_picture();
    }
    void TearDown() override {
        hide_menu_picture();
        g_osd_now += 100000;  // every notice expires
        host_osd_needs_present();
        host_osd_present_done();
        host_osd_set_clock(nullptr);
        VkFixture::TearDown();
    }
    bool open(int format) {
        vk_renderer_test_only_surface_format(format);
        const bool ok = start_quiet(1, 640, 480);
        vk_renderer_set_capture(1);
        return ok;
    }
};

TEST_F(VkOverlays, TheOsdTextAndTheMenuAreCopiedOverThePicture) {
    ASSERT_TRUE(open(0));
    VkRendererStats st{};
    vk_renderer_stats(&st);
    ASSERT_TRUE(st.swapchain_format == VK_FORMAT_B8G8R8A8_UNORM || st.swapchain_format == VK_FORMAT_B8G8R8A8_SRGB);
    gr_fill_rect(0, 0, 320, 240, 0x03E0);
    host_osd_push("SAVED 3", 1000);
    const uint32_t* text = nullptr;
    int tw = 0, th = 0;
    ASSERT_TRUE(host_osd_image(&text, &tw, &th));
    const std::vector<uint32_t> text_copy(text, text + size_t(tw) * th);
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0), 1);
    EXPECT_TRUE(shows(text_copy.data(), tw, th, 8, 8));
    EXPECT_TRUE(shows(g_menu.data(), 64, 32, (640 - 64) / 2, (480 - 32) / 2));
    EXPECT_EQ(at(320, 300), 0xFF00F800u);  // the frame around them
}

TEST_F(VkOverlays, AnRgbaSwapchainDrawsNoOverlayButStillEndsTheOsdFrame) {
    ASSERT_TRUE(open(VK_FORMAT_R8G8B8A8_UNORM));
    VkRendererStats st{};
    vk_renderer_stats(&st);
    ASSERT_EQ(st.swapchain_format, VK_FORMAT_R8G8B8A8_UNORM);
    gr_fill_rect(0, 0, 320, 240, 0x03E0);
    host_osd_set_status("60 FPS");
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0), 1);
    EXPECT_EQ(at(320, 240), 0xFF00F800u);  // the menu's place shows the frame
    EXPECT_EQ(at(9, 9), 0xFF00F800u);
    EXPECT_EQ(at(100, 20), 0xFF00F800u);
    // The status line goes away: the OSD wants one more present, and the present tells it it is done.
    host_osd_set_status(nullptr);
    hide_menu_picture();
    ASSERT_TRUE(host_osd_needs_present());
    ASSERT_EQ(vk_renderer_present_vram(0, 0, 320, 240, 0), 1);
    EXPECT_FALSE(host_osd_needs_present());
}

}  // namespace
