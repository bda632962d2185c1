/*
 * Drives the GPU through its command ports and checks what the debug server reports or writes as
 * PNG files: VRAM contents, captured quads, the dispatch tail and several kinds of screenshot. The
 * picture checks compare decoded files with the GPU's own display conversion or with a known fill
 * colour. The last test uses an OpenGL fixture because it needs a back end that can compose a
 * native-wide frame. Display and drawing area must be set up before a shot is asked for.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "common/png_picture.h"
#include "common/test_util.h"
#include "core/fntrace.h"
#include "debug_client.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "gpu/widescreen.h"
#include "guest_machine.h"
#include "render_gl/gl_fixture.h"

using debug_test::ask_json;
using nlohmann::json;

namespace {

// A 320 x 240 15-bit display at VRAM (0, 0), drawing allowed everywhere, with a pattern in it.
void show_pattern() {
    gpu_init();
    gpu_write_gp1(0x03000000u);  // display on
    gpu_write_gp1(0x08000001u);  // 320 wide
    gpu_write_gp1(0x05000000u);  // display area at (0, 0)
    gpu_write_gp0(0xE3000000u);
    // The lower right corner is inclusive, with y from bit 10 and x in the low bits, so 511 and
    // 1023 open the whole of VRAM.
    gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
    gpu_write_gp0(0xE5000000u);
    uint16_t* vram = gpu_get_vram();
    // Writes the pixels directly, bypassing the drawing commands. Neighbours differ by 7 across
    // and 13 down, so a shifted row or column shows up in a comparison; the mask keeps bit 15
    // clear.
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = static_cast<uint16_t>((x * 7 + y * 13) & 0x7FFF);
}

// Sends a Gouraud quad as four pairs of colour and vertex words. Only the first colour word
// carries the command byte 0x38. Each vertex has y in the high half and x in the low half. The
// colour is 0xFF times the vertex number plus one, so vertex 1 gets 0x0001FE, the value the test
// looks for.
void shaded_quad(int x) {
    const u32 xy[4][2] = {{0, 0}, {16, 0}, {0, 16}, {16, 16}};
    for (int v = 0; v < 4; ++v) {
        gpu_write_gp0((v == 0 ? 0x38000000u : 0) | 0x0000FFu * static_cast<u32>(v + 1));
        gpu_write_gp0((xy[v][1] << 16) | (xy[v][0] + static_cast<u32>(x)));
    }
}

}  // namespace

TEST(GpuCommands, VramQuadsAndTheDispatchTail) {
    const int port = debug_test::start_server();
    show_pattern();
    // Eight pixels from column 1020 run past the right edge at 1024. Each pixel is four hex
    // digits, so the first 16 digits come from VRAM and the other 16 are zeros.
    const json peek = ask_json(port, R"({"cmd":"vram_peek","x":1020,"y":3,"w":8})");
    const std::string hex = peek["hex"];
    ASSERT_EQ(hex.size(), 32u);
    char first[5];
    std::snprintf(first, sizeof first, "%04x", gpu_vram_peek(1020, 3));
    EXPECT_EQ(hex.substr(0, 4), first);
    EXPECT_EQ(hex.substr(16), "0000000000000000");

    EXPECT_EQ(ask_json(port, R"({"cmd":"get_quads"})")["count"], 0);
    ask_json(port, R"({"cmd":"capture_quads"})");
    // More quads than a capture keeps: 40 are drawn and 32 are stored. Quad i starts at x = 20 *
    // i, which identifies the second one by its 20.
    for (int i = 0; i < 40; ++i) shaded_quad(20 * i);
    const json quads = ask_json(port, R"({"cmd":"get_quads"})");
    EXPECT_EQ(quads["count"], 32);
    EXPECT_EQ(quads["quads"][1]["v"][0], 20);
    EXPECT_EQ(quads["quads"][0]["c"][1], "0x0001FE");
    EXPECT_EQ(ask_json(port, R"({"cmd":"get_quads"})")["count"], 32) << "reading ends the capture, keeping what it took";

    debug_test::GuestMachine m;
    for (u32 i = 0; i < 200; ++i) fntrace_record(&m.cpu, 0x80010000u + 4 * i);
    const json tail = ask_json(port, R"({"cmd":"disp_ring","count":500})");
    // The total reports all 200 dispatches, but a request for 500 lists at most 128. The last is
    // number 199, at 0x80010000 + 4 * 199 = 0x8001031C.
    EXPECT_EQ(tail["total"], 200);
    ASSERT_EQ(tail["entries"].size(), 128u);
    EXPECT_EQ(tail["entries"][127]["target"], "0x8001031C");
    // Leaving out the frame is an error, while a frame with nothing recorded is a normal reply
    // with a count of 0.
    EXPECT_EQ(ask_json(port, R"({"cmd":"gpu_frame_dump"})")["error"], "missing frame");
    EXPECT_EQ(ask_json(port, R"({"cmd":"gpu_frame_dump","frame":99999})")["count"], 0);
    EXPECT_TRUE(ask_json(port, R"({"cmd":"gpu_state"})")["ws"].contains("aspect_cone"));
}

TEST(GpuCommands, ScreenshotsAreTheDisplayThroughItsColourTable) {
    tessaly_test::TempWorkDir dir;
    const int port = debug_test::start_server();
    gpu_init();
    // After gpu_init the display is still off, so there is no picture to save until show_pattern
    // turns it on.
    EXPECT_EQ(ask_json(port, R"({"cmd":"screenshot_file"})")["error"], "display disabled");
    show_pattern();
    const json shot = ask_json(port, R"({"cmd":"screenshot_file"})");
    EXPECT_EQ(shot["path"], (dir / "psx_screenshot.png").string()) << "the default name, in the diagnostics folder";
    EXPECT_EQ(shot["width"], 320);
    EXPECT_EQ(shot["height"], 240);
    const tessaly_test::Picture p = tessaly_test::load_png(dir / "psx_screenshot.png");
    ASSERT_EQ(p.w, 320);
    ASSERT_EQ(p.h, 240);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Samples 35 rows and 30 columns instead of all 76,800 pixels. Steps of 7 and 11 vary the
    // positions, and the last column sampled, 319, is the right edge.
    for (int y = 0; y < 240; y += 7)
        for (int x = 0; x < 320; x += 11) {
            u8 rgb[3];
            gpu_display_pixel_rgb(&d, x, y, &rgb[0], &rgb[1], &rgb[2]);
            ASSERT_EQ(std::vector<u8>(p.at(x, y), p.at(x, y) + 3), std::vector<u8>(rgb, rgb + 3)) << x << "," << y;
        }
    // Without a native-wide frame, screenshot is screenshot_file.
    EXPECT_EQ(ask_json(port, R"({"cmd":"screenshot","path":"auto.png"})")["width"], 320);
    EXPECT_EQ(tessaly_test::load_png(dir / "auto.png").rgb, p.rgb);
    EXPECT_EQ(ask_json(port, R"({"cmd":"wide_shot"})")["error"], "native-wide not engaged (extra=0; need a wide game frame)");
    EXPECT_EQ(ask_json(port, R"({"cmd":"dump_buffer","y":16})")["y"], 16);
    EXPECT_EQ(tessaly_test::load_png(dir / "psx_buffer.png").w, 512);

    // The path is checked before the display state: wide_shot answers here with the path error,
    // although native-wide is still not engaged.
    for (const char* cmd : {"screenshot_file", "screenshot_hires", "wide_shot", "wide_full", "dump_buffer"}) {
        const std::string request = std::string(R"({"cmd":")") + cmd + R"(","path":"../out.png"})";
        EXPECT_EQ(ask_json(port, request)["error"], "path must be relative and stay inside the working directory")
            << cmd;
    }
}

class GpuCommandsOnOpenGl : public gl_test::GlTest {};

TEST_F(GpuCommandsOnOpenGl, WideShotsOfANativeWideFrame) {
    tessaly_test::TempWorkDir dir;
    const int port = debug_test::start_server();
    show_pattern();
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, WS_NATIVE_WIDE);
    gpu_write_gp0(0xE3000000u);
    // Narrows the drawing area, which show_pattern had opened to all of VRAM, to 320 x 240; the
    // corner is inclusive, hence 239 and 319.
    gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);
    // A fill takes three words: colour, top left corner, then height and width. Red is the low
    // byte, and 0xF8 has its low three bits clear, so it loses nothing in 15-bit VRAM and can be
    // compared exactly.
    gpu_write_gp0(0x02000000u | 0x0000F8u);  // a red fill over the display area and its margins
    gpu_write_gp0(0);
    gpu_write_gp0((240u << 16) | 320u);
    const int extra = ws_nw_extra();
    // Without extra columns there would be no margins, and the checks below would only look at the
    // ordinary picture.
    ASSERT_GT(extra, 0);
    const json wide = ask_json(port, R"({"cmd":"wide_shot"})");
    ASSERT_EQ(wide["ok"], true) << wide.dump();
    EXPECT_EQ(wide["width"], 320 + extra);
    EXPECT_EQ(wide["height"], 240);
    const tessaly_test::Picture p = tessaly_test::load_png(dir / "psx_wide.png");
    ASSERT_EQ(p.w, 320 + extra);
    EXPECT_EQ(p.at(0, 10)[0], 0xF8) << "the left margin holds the fill";
    EXPECT_EQ(p.at(p.w - 1, 10)[0], 0xF8);
    // screenshot takes the wide path on a back end with a wide compositor.
    EXPECT_EQ(ask_json(port, R"({"cmd":"screenshot","path":"auto.png"})")["width"], 320 + extra);
    const json full = ask_json(port, R"({"cmd":"wide_full"})");
    ASSERT_EQ(full["ok"], true) << full.dump();
    EXPECT_EQ(tessaly_test::load_png(dir / "psx_wide_full.png").w, full["width"]);
    // Columns 1020 to 1027 leave VRAM, and this command refuses the whole rectangle, whereas
    // vram_peek pads it with zeros.
    EXPECT_EQ(ask_json(port, R"({"cmd":"gl_fbo_peek","x":1020,"w":8})")["error"], "GL pipeline inactive or rect out of range");
    EXPECT_EQ(ask_json(port, R"({"cmd":"gl_fbo_peek","x":0,"w":4})")["hex"].get<std::string>().size(), 16u);
}
