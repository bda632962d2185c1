// The renderer choice and the game window: the factor's limits, netplay's authoritative software
// rasteriser, the window's size, the display's refresh and the cadence report; under Xvfb the window itself
// with the software fall-back of a failed OpenGL start and the netplay presentation. And the window icon.
#include <SDL.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include "base/runtime_paths.h"
#include "common/test_util.h"
#include "frontend/diag_rings.h"
#include "frontend/frontend_settings.h"
#include "frontend/presentation_state.h"
#include "frontend/startup.h"
#include "frontend/sw_present.h"
#include "frontend/window_icon.h"
#include "frontend/window_setup.h"
#include "gpu/gpu_render.h"
#include "render/gl_renderer.h"

#include "fake_services.h"

namespace fs = std::filesystem;
using tessaly_test::TempDir;

namespace {

// Checks window and renderer setup at three levels: plain calculations, the report lines that a
// chosen display rate produces, and real windows opened through SDL. The fixture resets the
// settings, the fake services and the display override first, because the code under test keeps
// its state in globals which the tests also write directly. A test brackets the calls it examines
// with capture() and collect(), then searches the collected text for the expected line. Tests that
// need a window skip without DISPLAY and hold it through OpenedWindow, whose destructor closes it.
// The icon test at the end needs no fixture and works on PNG files built in memory.
class Window : public testing::Test, protected tessaly_test::CapturedOutput {
protected:
    TempDir dir;
    void SetUp() override {
        frontend_settings_reset();
        fake_services_reset();
        window_setup_set_display_for_testing(false, 0);
    }
    // Runs even when an ASSERT has left the test body early, so a display rate chosen there does
    // not reach the next test.
    void TearDown() override { window_setup_set_display_for_testing(false, 0); }
};

// Offline, a factor of 6 comes back as 4 and 0 as 1; in netplay the software row turns 2 into 1.
// The Vulkan row has to stay last, because the check after the loop reads the g_video_renderer
// which that row leaves behind.
TEST_F(Window, TheFactorIsKeptBetweenOneAndFourAndNetplayRasterisesAtOne) {
    struct Case {
        int renderer, factor;
        bool netplay;
        int backend, scale;
        const char* line;
    } cases[] = {
        {kVideoRendererSoftware, 6, false, 0, 4, "tessaly: renderer backend requested: software\n"},
        {kVideoRendererSoftware, 0, false, 0, 1, "tessaly: renderer backend requested: software\n"},
        // OpenGL's own factor is known once its context is up.
        {kVideoRendererOpenGl, 3, true, 1, -1, "tessaly: netplay GL present supersampling 3x (SW authority stays 1x)\n"},
        {kVideoRendererSoftware, 2, true, 0, 1, "tessaly: netplay sim supersampling clamped to 1x (settings 2x kept for offline)\n"},
        {kVideoRendererVulkan, 1, true, 0, 1, "tessaly: netplay \xE2\x80\x94 Vulkan present not yet CPU-auth; using software window (was vulkan)\n"},
    };
    for (const Case& c : cases) {
        g_video_renderer = c.renderer;
        g_video_scale = c.factor;
        capture();
        renderer_choose_backend(c.netplay);
        collect();
        EXPECT_EQ(gr_backend(), c.backend) << c.line;
        // A scale of -1 in the table means that the factor is not checked for that row.
        if (c.scale > 0) { EXPECT_EQ(g_video_scale, c.scale) << c.line; }
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    EXPECT_EQ(g_video_renderer, kVideoRendererSoftware) << "netplay with Vulkan stays software for the process";
    gl_renderer_set_cpu_auth_dual(0);
    gr_set_backend(0);
}

// The arguments are display width, display height, wanted width and the aspect. A wanted 500 is
// raised to 640, and 0 asks for the largest fit: 1280 x 720 at 4:3 is limited by its height, 720 *
// 4 / 3 = 960. A wanted 4000 is held to 1080 * 4 / 3 = 1440.
TEST_F(Window, TheWindowFitsTheDisplayAtTheAspect) {
    EXPECT_EQ(window_width_for(1920, 1080, 500, 16, 9), 640);
    EXPECT_EQ(window_width_for(1920, 1080, 0, 16, 9), 1920);
    EXPECT_EQ(window_width_for(1280, 720, 0, 4, 3), 960);
    EXPECT_EQ(window_width_for(1920, 1080, 4000, 4, 3), 1440);
    EXPECT_EQ(window_width_for(0, 0, 0, 4, 3), 1280);
    EXPECT_EQ(window_width_for(0, 0, 500, 4, 3), 640);
}

// The staging buffer and the streaming texture hold the widest frame the present stage hands over: a
// 640-pixel display widened by the native-wide margins of the aspect, at the factor.
TEST_F(Window, TheStagingBufferHoldsTheNativeWideFrameAtTheFactor) {
    // The margins come from stretching 640 by the aspect over 4:3 and halving the excess: 16:9
    // gives 640 * (16/9) / (4/3) = 853.3, so 213.3 extra and about 107 a side; 21:9 gives 1120 and
    // 240 a side.
    struct Case {
        int num, den, factor;
        int frame_width;  // 640 plus the two native-wide margins of that aspect
    } cases[] = {{4, 3, 2, 640}, {16, 9, 2, 640 + 2 * 107}, {21, 9, 3, 640 + 2 * 240}, {32, 9, 1, 640 + 2 * 533}};
    for (const Case& c : cases) {
        g_video_aspect_num = c.num;
        g_video_aspect_den = c.den;
        int w = 0, h = 0;
        present_staging_size(c.factor, &w, &h);
        EXPECT_GE(w, c.frame_width * c.factor) << c.num << ":" << c.den;
        // Leaves 16 unscaled pixels for rounding up: 16:9 at factor 2 may be 1708 to 1740 wide.
        EXPECT_LE(w, (c.frame_width + 16) * c.factor) << c.num << ":" << c.den;
        EXPECT_EQ(h, 512 * c.factor);
    }
}

TEST_F(Window, ThePanelsRefreshDecidesThePeriodAndTheCadenceLine) {
    capture();
    // 59.94 Hz counts as a 60 Hz panel, so the period comes from the panel: 1000 / 59.94 = 16.6834
    // ms.
    apply_display_refresh(59.94);
    collect();
    EXPECT_DOUBLE_EQ(g_frame_period_ms, 1000.0 / 59.94);
    EXPECT_NE(out.find("tessaly: sync-to-host-refresh: pacing to 60 Hz panel (16.6834 ms/frame)"), std::string::npos)
        << out;
    EXPECT_EQ(present_cadence_line(), "tessaly: present cadence: driver vsync (59.9 Hz panel, wall-clock pacer skipped)");

    // Start again from the defaults, so that nothing the 59.94 Hz call wrote takes part in the 144
    // Hz result.
    frontend_settings_reset();
    capture();
    apply_display_refresh(144);
    collect();
    EXPECT_DOUBLE_EQ(g_frame_period_ms, kGuestFramePeriodMs);
    EXPECT_NE(out.find("tessaly: host panel 144 Hz not ~60 Hz; keeping PSX 59.94 Hz pacing"), std::string::npos);
    EXPECT_EQ(present_cadence_line(),
              "tessaly: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 144 Hz panel");
    // From here the globals are changed one at a time, and each step builds on the one before:
    // rate unknown, then vsync off, then no frame period, which leaves nothing to limit the rate.
    g_host_refresh_hz = 0;
    EXPECT_EQ(present_cadence_line(),
              "tessaly: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)");
    g_video_vsync = 0;
    EXPECT_EQ(present_cadence_line(), "tessaly: present cadence: wall-clock pacer (16.6834 ms/frame)");
    g_frame_period_ms = 0;
    EXPECT_EQ(present_cadence_line(), "tessaly: present cadence: uncapped (no pacer, no vsync)");
}

// Answers every lookup with null, which makes the OpenGL start fail.
void* no_gl_functions(const char*) { return nullptr; }

// The game window on the test's display, in a folder of its own for the bindings files.
struct OpenedWindow {
    StartupState st;
    std::string argv0;
    // The object holds pointers into itself, st.argv into this vector and argv[0] into argv0, so
    // it must be used where it was built and not copied.
    std::vector<char*> argv;
    // Holds host_open_window's answer, since a constructor cannot return it.
    int status = -1;
    OpenedWindow(const fs::path& install, const char* title) {
        runtime_paths_set_exe_dir_for_testing(install);
        argv0 = (install / "tessaly").string();
        argv = {argv0.data(), nullptr};
        st.argc = 1;
        st.argv = argv.data();
        st.window_title = title;
        // Reads g_video_renderer and g_video_scale, so a test has to set them before it builds
        // this object.
        renderer_choose_backend(false);
        status = host_open_window(st, false);
    }
    ~OpenedWindow() {
        // The window goes before SDL_Quit, which shuts down the library that owns it. The loader
        // is cleared here too, so no_gl_functions does not outlast the test that installed it.
        host_close_window();
        SDL_Quit();
        runtime_paths_set_exe_dir_for_testing({});
        gl_renderer_set_proc_loader(nullptr);
    }
};

TEST_F(Window, AFailedOpenGlStartFallsBackToTheSoftwareObjectsAtTheSettingsFactor) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    g_video_renderer = kVideoRendererOpenGl;
    g_video_scale = 2;
    g_video_win_w = 800;
    g_video_win_w_explicit = true;
    gl_renderer_set_proc_loader(no_gl_functions);
    capture();
    {
        // Lives to the end of this block only: the two checks after it expect the destructor to
        // have cleared the window and the staging buffer.
        OpenedWindow w(dir.path(), "Scene \"Test\"");
        collect();
        ASSERT_EQ(w.status, kStartupContinue) << err;
        ASSERT_NE(sdl_window, nullptr);
        EXPECT_STREQ(SDL_GetWindowTitle(sdl_window), "Scene \"Test\"");
        EXPECT_TRUE(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_OPENGL);
        EXPECT_FALSE(g_gl_active);
        EXPECT_EQ(gr_backend(), 0);
        EXPECT_NE(sdl_renderer, nullptr);
        EXPECT_NE(sdl_texture, nullptr);
        int tw = 0, th = 0;
        SDL_QueryTexture(sdl_texture, nullptr, nullptr, &tw, &th);
        EXPECT_EQ(tw, present_frame_max_width() * 2);
        EXPECT_EQ(th, 512 * 2);
        EXPECT_EQ(sdl_pixel_buf_w, tw);
        char json[512];
        // The latency summary has to name the path really in use, software, although OpenGL was
        // requested.
        latency_ring_summary_json(json, sizeof json, 1);
        EXPECT_NE(std::string(json).find("software"), std::string::npos) << json;
        EXPECT_NE(out.find("tessaly: present cadence: "), std::string::npos) << out;
    }
    EXPECT_EQ(sdl_window, nullptr);
    EXPECT_EQ(sdl_pixel_buf, nullptr);
}

TEST_F(Window, TheDisplaysModeDecidesThePacingAndTheCadenceLineOfTheOpenedWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    struct Case {
        double hz;
        const char* pacing;
        const char* cadence;
    } cases[] = {
        {59.94, "tessaly: sync-to-host-refresh: pacing to 60 Hz panel (16.6834 ms/frame)",
         "tessaly: present cadence: driver vsync (59.9 Hz panel, wall-clock pacer skipped)"},
        {144, "tessaly: host panel 144 Hz not ~60 Hz; keeping PSX 59.94 Hz pacing",
         "tessaly: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 144 Hz panel"},
        {0, "tessaly: host panel 0 Hz not ~60 Hz; keeping PSX 59.94 Hz pacing",
         "tessaly: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)"},
    };
    for (const Case& c : cases) {
        frontend_settings_reset();
        g_video_renderer = kVideoRendererSoftware;
        // Must come before the window opens, because the pacing is decided and reported during the
        // opening.
        window_setup_set_display_for_testing(true, c.hz);
        capture();
        {
            OpenedWindow w(dir.path(), "Cadence");
            collect();
            ASSERT_EQ(w.status, kStartupContinue) << err;
        }
        EXPECT_NE(out.find(c.pacing), std::string::npos) << c.hz << "\n" << out;
        // The newline belongs to the search: cadence lines share their beginnings, and it proves
        // that this one ends here.
        EXPECT_NE(out.find(std::string(c.cadence) + "\n"), std::string::npos) << c.hz << "\n" << out;
        EXPECT_DOUBLE_EQ(g_frame_period_ms, c.hz == 59.94 ? 1000.0 / 59.94 : kGuestFramePeriodMs);
    }
}

TEST_F(Window, TheNetplayDualRasterIsSettledOnce) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    g_video_renderer = kVideoRendererOpenGl;
    g_video_scale = 2;
    capture();
    OpenedWindow w(dir.path(), "Netplay");
    // A DISPLAY variable does not promise an OpenGL context, and without one there is no dual
    // raster to examine.
    if (!g_gl_active) {
        collect();
        GTEST_SKIP() << "no OpenGL on this display";
    }
    psx_frontend_netplay_force_sw_gpu();
    // The repeated call must find the mode already settled and print nothing more.
    psx_frontend_netplay_force_sw_gpu();
    collect();
    const std::string line = "tessaly: netplay dual-raster (SW@1x CPU-auth + OpenGL@2x present; no FBO readback)";
    const size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << err;
    // Looks for a second copy behind the first. If the line is missing altogether, npos + 1 wraps
    // to 0 and this merely searches from the start again.
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
    EXPECT_EQ(s_netplay_sw_gpu_locked, 1);
    EXPECT_EQ(gl_renderer_cpu_auth_dual(), 1);
    gl_renderer_set_cpu_auth_dual(0);
    // These flags would otherwise stay set for the process, and the next forced netplay start
    // could take the mode as settled already.
    s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = 0;
}

// A headless run has no window to present to: the software GPU is all there is, and no line speaks of a
// failed present path or an empty window.
TEST_F(Window, AHeadlessNetplayRunSaysItHasNoPresentRatherThanAFailedOne) {
    g_headless = 1;
    capture();
    psx_frontend_netplay_force_sw_gpu();
    collect();
    g_headless = 0;
    EXPECT_NE(err.find("tessaly: netplay software GPU (CPU-authoritative VRAM; sim scale 1; headless)\n"), std::string::npos)
        << err;
    EXPECT_EQ(err.find("present path failed"), std::string::npos) << err;
    EXPECT_EQ(gr_backend(), 0);
    s_netplay_sw_gpu_locked = s_netplay_gl_present = s_netplay_sim_native_scale = 0;
}

// ---- the window icon ----

std::string png_rgba(int w, int h, uint32_t rgba) {
    // PNG wants the bytes R, G, B, A, so on a little-endian host the word reads backwards:
    // 0xFF0000FF is opaque red.
    std::vector<uint32_t> px(static_cast<size_t>(w) * h, rgba);
    std::string out;
    stbi_write_png_to_func([](void* ctx, void* data, int n) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), n); },
                           &out, w, h, 4, px.data(), w * 4);
    return out;
}

// A 2 x 1 palette picture: red and blue entries.
std::string png_palette() {
    // The length counts the data alone, while the CRC covers type and data, hence the separate
    // body. Both numbers go out high byte first: 13 becomes 00 00 00 0D.
    auto chunk = [](const char* type, const std::string& data) {
        std::string c;
        const uint32_t n = static_cast<uint32_t>(data.size());
        for (int i = 3; i >= 0; --i) c += static_cast<char>(n >> (8 * i));
        const std::string body = std::string(type, 4) + data;
        const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
        c += body;
        for (int i = 3; i >= 0; --i) c += static_cast<char>(crc >> (8 * i));
        return c;
    };
    // The explicit lengths are needed because the literals contain zero bytes. The header says 2
    // wide, 1 high, 8 bits, colour type 3 (palette).
    const std::string ihdr("\0\0\0\2\0\0\0\1\x08\x03\0\0\0", 13);
    const std::string plte("\xFF\0\0\0\0\xFF", 6);
    // One row: filter byte 0, then the palette indices 0 and 1.
    const std::string raw("\0\0\1", 3);
    uLongf n = compressBound(raw.size());
    std::string z(n, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
    // compress has put the true length into n; cutting the string to it keeps unused room out of
    // IDAT.
    z.resize(n);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("PLTE", plte) + chunk("IDAT", z) +
           chunk("IEND", "");
}

// Each picture has its own size, so the width returned tells which file was taken.
TEST(WindowIcon, TheFirstPictureFoundIsUsedAndABrokenOneEndsTheSearch) {
    TempDir t;
    const fs::path base = t / "bin";
    fs::create_directories(base / "assets");
    fs::create_directories(t / "assets");
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    EXPECT_FALSE(window_icon_load(base, &rgba, &w, &h));

    tessaly_test::write_text(t / "assets/tessaly.png", png_rgba(3, 3, 0xFF00FF00));
    tessaly_test::write_text(base / "tessaly.png", png_rgba(2, 2, 0xFF0000FF));
    ASSERT_TRUE(window_icon_load(base, &rgba, &w, &h));
    EXPECT_EQ(w, 2) << "beside the program comes before the folder above";
    tessaly_test::write_text(base / "assets/tessaly.png", png_rgba(4, 4, 0xFFFF0000));
    ASSERT_TRUE(window_icon_load(base, &rgba, &w, &h));
    EXPECT_EQ(w, 4) << "the assets copy wins";

    fs::remove(base / "assets/tessaly.png");
    fs::create_directories(base / "assets/tessaly.png");
    ASSERT_TRUE(window_icon_load(base, &rgba, &w, &h));
    EXPECT_EQ(w, 2) << "a directory of that name is skipped";

    // The good 3 x 3 picture in the folder above is still there, so a false result shows that the
    // search stopped here.
    tessaly_test::write_text(base / "tessaly.png", "\x89PNG but not really");
    EXPECT_FALSE(window_icon_load(base, &rgba, &w, &h)) << "a corrupt picture ends the search";
    tessaly_test::write_text(base / "tessaly.png", "");
    EXPECT_FALSE(window_icon_load(base, &rgba, &w, &h));

    tessaly_test::write_text(base / "tessaly.png", png_palette());
    ASSERT_TRUE(window_icon_load(base, &rgba, &w, &h));
    // Two pixels of four bytes: the palette is expanded and an opaque alpha is added.
    ASSERT_EQ(rgba.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(rgba.begin(), rgba.end()), (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
}

}  // namespace
