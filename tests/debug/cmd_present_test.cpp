/*
 * Starts a debug server in each test, sends it JSON commands over a port and compares the replies
 * about presentation. One test asks with no renderer running, so it meets empty rings and error
 * replies. The other two use an OpenGL and a Vulkan fixture and must draw or present before they
 * ask, because the replies report what that work left behind.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "debug_client.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/gl_renderer.h"
#include "render/vk_renderer.h"
#include "render_gl/gl_fixture.h"
#include "vk_fixture.h"

using debug_test::ask_json;
using nlohmann::json;

TEST(PresentCommands, FrontEndRingsAndTheTimingsNoBackEndKeeps) {
    const int port = debug_test::start_server();
    EXPECT_EQ(ask_json(port, R"({"cmd":"present_ring"})")["events"], json::array());
    EXPECT_EQ(ask_json(port, R"({"cmd":"frame_perf"})")["error"],
              "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    // Mode 7 is answered with 0 while mode 2 is stored, and a request without a mode reads the
    // stored value back.
    EXPECT_EQ(ask_json(port, R"({"cmd":"gl_ws_ablate","mode":7})")["mode"], 0);
    EXPECT_EQ(ask_json(port, R"({"cmd":"gl_ws_ablate","mode":2})")["mode"], 2);
    EXPECT_EQ(ask_json(port, R"({"cmd":"gl_ws_ablate"})")["mode"], 2);
    EXPECT_EQ(ask_json(port, R"({"cmd":"gl_wide_fast","on":0})")["on"], 0);
    EXPECT_EQ(ask_json(port, R"({"cmd":"gl_vram_diff"})")["error"], "GL pipeline inactive");
    EXPECT_TRUE(ask_json(port, R"({"cmd":"gl_interp"})").contains("host_hz"));
}

class PresentCommandsOnOpenGl : public gl_test::GlTest {};

TEST_F(PresentCommandsOnOpenGl, CoherenceRingAndTheVramImage) {
    const int port = debug_test::start_server();
    gr_fill_rect(0, 0, 64, 64, 0x001F);
    gl_renderer_sync_cpu();
    const json all = ask_json(port, R"({"cmd":"gl_coh_ring"})");
    ASSERT_GT(all["total"], 0);
    EXPECT_FALSE(all["events"].empty());
    // The frame filter empties the list but not the total, which counts recorded events rather
    // than matches.
    const json later = ask_json(port, R"({"cmd":"gl_coh_ring","frame_min":1000000})");
    EXPECT_GE(later["total"], all["total"]);
    EXPECT_EQ(later["events"], json::array());
    const json diff = ask_json(port, R"({"cmd":"gl_vram_diff"})");
    EXPECT_EQ(diff["mismatches"], 0);
    // With no mismatch the box stays inverted, its minimum at 1024, 512 and its maximum at -1, so
    // it means something only when mismatches is above 0.
    EXPECT_EQ(diff["bbox"], json::array({1024, 512, -1, -1}));
    EXPECT_EQ(diff["samples_xy_fbo_cpu"], json::array());
}

class PresentCommandsOnVulkan : public vk_test::VkFixture {};

TEST_F(PresentCommandsOnVulkan, VkPerfListsAtMostTheRing) {
    const int port = debug_test::start_server();
    ASSERT_TRUE(start_quiet(1, 320, 240));
    for (int i = 0; i < 300; ++i) vk_renderer_present_blank();
    // The ring keeps 256, and the reply holds them all, the newest last.
    const json all = ask_json(port, R"({"cmd":"vk_perf","count":1000})");
    ASSERT_EQ(all["vk_perf"].size(), 256u);
    EXPECT_EQ(all["listed"], 256);
    EXPECT_EQ(all["truncated"], false);
    // Entries 0 and 255 lie 255 frames apart, so the 256 kept presents are consecutive and the
    // first 44 of the 300 were dropped.
    EXPECT_EQ(all["vk_perf"][255]["f"].get<int>() - all["vk_perf"][0]["f"].get<int>(), 255);
    const json three = ask_json(port, R"({"cmd":"vk_perf","count":3})");
    EXPECT_EQ(three["vk_perf"].size(), 3u);
    EXPECT_EQ(three["vk_perf"][2]["f"], all["vk_perf"][255]["f"]);
}
