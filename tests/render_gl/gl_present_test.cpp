// OpenGL presentation, checked on the picture each swap shows (the capture the script's PNG takes): the
// skip of unchanged frames, fitting at the display aspect, CPU frames and movie filters, the held frame,
// the bezel and the overlays, temporal blending and the diagnostic rings.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/frontend_settings.h"
#include "frontend/osd.h"
#include "frontend/present_cadence.h"
#include "frontend/presentation_state.h"
#include "gl_fixture.h"
#include "render/gl_internal.h"

namespace {

const RenderBackendOps& B() { return *gl_backend_get(); }

constexpr uint32_t kBlack = 0xFF000000u;

// The OSD's clock: it only moves when a test moves it, so that notices shown by one test have expired
// before the next.
uint32_t g_osd_now = 1;
uint32_t osd_clock() { return g_osd_now; }

class GlPresent : public ::testing::Test {
protected:
    void SetUp() override {
        host_osd_set_clock(osd_clock);
        open(640, 480);
    }
    void TearDown() override {
        g_osd_now += 1000000;
        for (int i = 0; i < 3; ++i) {
            host_osd_needs_present();
            host_osd_present_done();
        }
        close();
        gl_renderer_set_display_aspect(4, 3);
        gl_renderer_set_menu_image_source(nullptr);
        gl_renderer_set_clock(nullptr);
        gr_set_backend(kRendererSoftware);
    }
    void open(int w, int h) {
        window_ = gl_test::open_window(w, h);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        gr_set_backend(kRendererOpenGl);
        gpu_init();
        ASSERT_EQ(gl_renderer_init_context(window_), 1);
        gl_renderer_set_capture(1);
        gl_renderer_present_probe_reset();
    }
    void close() {
        gl_renderer_shutdown();
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    void reopen(int w, int h) {
        close();
        open(w, h);
    }
    // The last swap's picture at (x, y).
    static uint32_t shown(int x, int y) {
        int w = 0, h = 0;
        const uint32_t* px = gl_renderer_captured_frame(&w, &h);
        EXPECT_NE(px, nullptr);
        if (!px || x < 0 || y < 0 || x >= w || y >= h) return 0;
        return px[size_t(y) * size_t(w) + size_t(x)];
    }
    static GlPresentRecord last_record() {
        GlPresentRecord r{};
        EXPECT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &r), 1);
        return r;
    }
    static uint64_t swaps() {
        uint64_t n = 0;
        gl_renderer_present_probe_take(nullptr, &n, nullptr, nullptr);
        return n;
    }
    SDL_Window* window_ = nullptr;
};

// A 320 x 240 picture at VRAM (0, 0): green with a red pixel block in its top-left corner.
void draw_picture() {
    B().fill_rect(0, 0, 320, 240, 0x03E0);
    B().fill_rect(0, 0, 16, 16, 0x001F);
}

TEST_F(GlPresent, AnUnchangedRectangleIsSkippedUntilSomethingInsideIsDrawn) {
    draw_picture();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(swaps(), 1u);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    uint64_t skips = 0, n = 0;
    gl_renderer_present_probe_take(&skips, &n, nullptr, nullptr);
    EXPECT_EQ(skips, 1u);
    EXPECT_EQ(n, 0u);

    B().draw_flat_triangle(300, 200, 302, 200, 300, 202, 0x7C00);  // one pixel inside
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(swaps(), 1u);
    B().draw_flat_triangle(600, 400, 602, 400, 600, 402, 0x7C00);  // outside
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(swaps(), 0u);

    host_osd_push("NOTICE", 1000);  // the OSD showing
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(swaps(), 1u);
}

TEST_F(GlPresent, AfterInvalidationTheNextEightPresentsHappen) {
    draw_picture();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    swaps();
    gl_renderer_invalidate_present();
    for (int i = 0; i < 10; ++i) gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    uint64_t skips = 0, n = 0;
    int forced = -1;
    gl_renderer_present_probe_take(&skips, &n, nullptr, &forced);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(skips, 2u);
    EXPECT_EQ(forced, 0);
}

TEST_F(GlPresent, PicturesAreFittedAtTheDisplayAspect) {
    const struct {
        int w, h, num, den;
        int x, y, fw, fh;
    } cases[] = {
        {1920, 1080, 4, 3, 240, 0, 1440, 1080}, {1280, 1024, 4, 3, 0, 32, 1280, 960},
        {640, 480, 4, 3, 0, 0, 640, 480},       {1280, 1024, 16, 9, 0, 152, 1280, 720},
        {640, 480, 16, 9, 0, 60, 640, 360},     {800, 300, 16, 9, 133, 0, 533, 300},
    };
    for (const auto& c : cases) {
        reopen(c.w, c.h);
        gl_renderer_set_display_aspect(c.num, c.den);
        draw_picture();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        const GlPresentRecord r = last_record();
        EXPECT_EQ(r.kind, 0);
        EXPECT_EQ(r.dst[0], c.x);
        EXPECT_EQ(r.dst[1], c.y);
        EXPECT_EQ(r.dst[2], c.fw);
        EXPECT_EQ(r.dst[3], c.fh);
        const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(shown(c.x + c.fw / 2, c.y + c.fh / 2), 0xFF00F800u) << at << " centre";
        EXPECT_EQ(shown(c.x + 1, c.y + 1), 0xFFF80000u) << at << " top-left corner of the picture";
        if (c.x > 0) { EXPECT_EQ(shown(c.x - 1, c.y + c.fh / 2), kBlack) << at << " bar"; }
        if (c.y > 0) { EXPECT_EQ(shown(c.x + c.fw / 2, c.y - 1), kBlack) << at << " bar"; }
        EXPECT_EQ(shown(c.x + c.fw - 1, c.y + c.fh - 1), 0xFF00F800u) << at;
    }
    // Forced 4:3 at a 16:9 display aspect.
    gl_renderer_set_display_aspect(16, 9);
    B().fill_rect(0, 0, 16, 16, 0x7C00);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(last_record().dst[2], 400);
}

TEST_F(GlPresent, ShortCpuFramesKeepTheirProportionToA240LineFrame) {
    reopen(1920, 1080);
    std::vector<uint32_t> frame(320 * 176, 0xFF0000FFu);
    gl_renderer_present(frame.data(), 320, 176, 0, 1, 0);
    const GlPresentRecord r = last_record();
    EXPECT_EQ(r.kind, 2);
    EXPECT_EQ(r.dst[0], 240);
    EXPECT_EQ(r.dst[1], 144);
    EXPECT_EQ(r.dst[2], 1440);
    EXPECT_EQ(r.dst[3], 792);
    EXPECT_EQ(shown(960, 144), 0xFF0000FFu);
    EXPECT_EQ(shown(960, 143), kBlack);
    EXPECT_EQ(shown(960, 144 + 792), kBlack);
    // A visible width crops the frame on the right, keeping the left edge.
    std::vector<uint32_t> half(320 * 240, 0xFF00FF00u);
    for (int y = 0; y < 240; ++y)
        for (int x = 160; x < 320; ++x) half[size_t(y) * 320 + x] = 0xFFFF0000u;
    gl_renderer_present(half.data(), 320, 240, 0, 1, 160);
    EXPECT_EQ(last_record().dst[2], 720);
    EXPECT_EQ(shown(240 + 700, 540), 0xFF00FF00u);
    EXPECT_EQ(shown(240 + 730, 540), kBlack);
}

TEST_F(GlPresent, MovieFilterThreeIsBicubicWithTheFramesSize) {
    auto get_fv = reinterpret_cast<PFNGLGETUNIFORMFVPROC>(SDL_GL_GetProcAddress("glGetUniformfv"));
    ASSERT_TRUE(get_fv);
    std::vector<uint32_t> frame(320 * 240, 0xFF808080u);
    const struct {
        int mode, filter;
    } cases[] = {{3, gl::kPresentBicubic}, {2, gl::kPresentSharp}, {1, gl::kPresentPlain}, {0, gl::kPresentPlain}};
    for (const auto& c : cases) {
        gl_renderer_set_fmv_filter(c.mode);
        gl_renderer_present(frame.data(), 320, 240, 1, 1, 0);
        EXPECT_EQ(gl::s_gl.present_filter, c.filter) << c.mode;
        if (c.filter == gl::kPresentPlain) continue;  // the plain lookup has no use for the size
        const gl::PresentProgram& p = gl::s_gl.present[c.filter];
        GLfloat size[2] = {};
        get_fv(p.prog, p.tex_size, size);
        EXPECT_EQ(size[0], 320.0f) << c.mode;
        EXPECT_EQ(size[1], 240.0f) << c.mode;
    }
    // A picture that is not a movie frame is drawn plain whatever the movie filter.
    gl_renderer_set_fmv_filter(3);
    gl_renderer_present(frame.data(), 320, 240, 0, 1, 0);
    EXPECT_EQ(gl::s_gl.present_filter, gl::kPresentPlain);
    gl_renderer_set_fmv_filter(0);
    gl_renderer_set_fmv_filter(9);
    EXPECT_EQ(gl::s_gl.fmv_filter, 0) << "out of range is ignored";
    EXPECT_EQ(shown(320, 240), 0xFF808080u);
}

TEST_F(GlPresent, TheHeldFrameIsPresentedAgain) {
    EXPECT_EQ(gl_renderer_present_hold_last(), 0) << "nothing held yet";
    std::vector<uint32_t> frame(320 * 240, 0xFF123456u);
    for (int x = 0; x < 320; ++x) frame[x] = 0xFFFFFFFFu;  // a white top row
    gl_renderer_present(frame.data(), 320, 240, 0, 1, 0);
    const std::vector<uint32_t> first(gl_renderer_captured_frame(nullptr, nullptr),
                                      gl_renderer_captured_frame(nullptr, nullptr) + 640 * 480);
    gl_renderer_present_blank();
    EXPECT_EQ(shown(320, 240), kBlack);
    gl_renderer_present(frame.data(), 320, 240, 0, 1, 0);
    EXPECT_EQ(gl::s_gl.hold_kind, 1);
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    const uint32_t* again = gl_renderer_captured_frame(nullptr, nullptr);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), again)) << "the window capture, the right way up";

    // After a blended present the captured target is redrawn, then held as a window capture.
    gl_renderer_set_interpolation(1, 60.0, 240.0, 120.0, 0);
    draw_picture();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(gl::s_gl.hold_kind, 2);
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(gl::s_gl.hold_kind, 1);
    EXPECT_EQ(shown(4, 4), 0xFFF80000u);
    EXPECT_EQ(shown(320, 240), 0xFF00F800u);
    gl_renderer_set_interpolation(0, 60.0, 0, 0, 0);
}

// The held frame is the window's picture of the last present, whatever changed after it: the VRAM drawn over,
// the bezel, the movie filter, the display aspect. Each case presents at the internal scale and filter given
// and then changes what it names before the held frame is asked for.
TEST_F(GlPresent, TheHeldFrameShowsTheWindowsPictureWhateverChangedAfterThePresent) {
    std::vector<uint8_t> bezel(8 * 8 * 4, 0xFF);
    for (size_t i = 0; i < bezel.size(); i += 4) bezel[i + 1] = 0x40;
    std::vector<uint32_t> movie(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) movie[size_t(y) * 320 + x] = 0xFF000000u | uint32_t(x * 0x0B0301 + y * 0x010507);
    enum Present { kVram, kVramSmooth, kMovie, kBlank };
    const struct {
        const char* name;
        int scale;
        Present present;
        int fmv_filter;
        bool with_bezel;
    } cases[] = {
        {"VRAM, letter-boxed in its bezel", 1, kVram, 0, true},
        {"VRAM smoothed at scale 2", 2, kVramSmooth, 0, true},
        {"a bicubic movie frame", 1, kMovie, 3, false},
        {"a sharp bilinear movie frame", 1, kMovie, 2, true},
        {"black", 1, kBlank, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        close();
        window_ = gl_test::open_window(1280, 720);
        ASSERT_NE(window_, nullptr);
        gr_set_backend(kRendererOpenGl);
        gpu_init();
        gr_set_scale(c.scale);
        ASSERT_EQ(gl_renderer_init_context(window_), 1);
        gl_renderer_set_capture(1);
        if (c.with_bezel) {
            ASSERT_EQ(gl_renderer_set_bezel(bezel.data(), 8, 8), 1);
        }
        gl_renderer_set_fmv_filter(c.fmv_filter);
        draw_picture();
        B().draw_flat_triangle(40, 30, 200, 60, 90, 220, 0x7FFF);
        switch (c.present) {
        case kVram: gl_renderer_present_vram(0, 0, 320, 240, 0, 1); break;
        case kVramSmooth: gl_renderer_present_vram(0, 0, 320, 240, 1, 1); break;
        case kMovie: gl_renderer_present(movie.data(), 320, 240, 1, 1, 0); break;
        case kBlank: gl_renderer_present_blank(); break;
        }
        int w = 0, h = 0;
        const uint32_t* px = gl_renderer_captured_frame(&w, &h);
        ASSERT_NE(px, nullptr);
        ASSERT_EQ(w, 1280);
        const std::vector<uint32_t> presented(px, px + size_t(w) * size_t(h));

        B().fill_rect(0, 0, 320, 240, 0x7C00);
        gl_renderer_set_bezel(nullptr, 0, 0);
        gl_renderer_set_fmv_filter(0);
        gl_renderer_set_display_aspect(16, 9);
        ASSERT_EQ(gl_renderer_present_hold_last(), 1);
        px = gl_renderer_captured_frame(&w, &h);
        ASSERT_EQ(size_t(w) * size_t(h), presented.size());
        size_t differ = 0;
        for (size_t i = 0; i < presented.size(); ++i) differ += px[i] != presented[i];
        EXPECT_EQ(differ, 0u) << "pixels unlike the presented picture";
        EXPECT_EQ(gl_renderer_present_hold_last(), 1) << "and again";
        px = gl_renderer_captured_frame(&w, &h);
        EXPECT_TRUE(std::equal(presented.begin(), presented.end(), px));
        gl_renderer_set_display_aspect(4, 3);
    }

    // A window made smaller before the held frame is asked for shows the old window's picture fitted into it.
    ASSERT_EQ(gl_renderer_set_bezel(bezel.data(), 8, 8), 1);
    draw_picture();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const uint32_t bezel_shown = shown(10, 360), picture_shown = shown(640, 360);
    EXPECT_EQ(picture_shown, 0xFF00F800u);
    SDL_SetWindowSize(window_, 640, 480);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    ASSERT_EQ(w, 640);
    B().fill_rect(0, 0, 320, 240, 0x7C00);
    gl_renderer_set_bezel(nullptr, 0, 0);
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(shown(320, 240), picture_shown);
    EXPECT_EQ(shown(5, 240), bezel_shown) << "the bezel beside the picture, as the window showed it";
    EXPECT_EQ(shown(320, 30), kBlack) << "the old window's shape letter-boxed in the new one";
}

TEST_F(GlPresent, TheBezelFramesTheLetterBoxedPicture) {
    reopen(1280, 720);
    std::vector<uint8_t> bezel(8 * 8 * 4);
    for (size_t i = 0; i < bezel.size(); i += 4) {
        bezel[i] = 0;
        bezel[i + 1] = 0;
        bezel[i + 2] = 255;
        bezel[i + 3] = 255;
    }
    EXPECT_EQ(gl_renderer_set_bezel(bezel.data(), 8, 8), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 1);
    draw_picture();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(shown(10, 360), 0xFF0000FFu) << "left of the picture";
    EXPECT_EQ(shown(1270, 360), 0xFF0000FFu) << "right of the picture";
    EXPECT_EQ(shown(640, 360), 0xFF00F800u) << "the picture";
    EXPECT_EQ(gl_renderer_set_bezel(bezel.data(), 1 << 20, 1), 0) << "wider than any texture";
    EXPECT_EQ(gl_renderer_has_bezel(), 1) << "the old bezel stays";
    EXPECT_EQ(gl_renderer_set_bezel(nullptr, 0, 0), 1);
    EXPECT_EQ(gl_renderer_has_bezel(), 0);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(shown(10, 360), kBlack);
}

std::vector<uint32_t> g_menu;
int menu_image(const uint32_t** px, int* w, int* h) {
    *px = g_menu.data();
    *w = 64;
    *h = 48;
    return 1;
}

TEST_F(GlPresent, TheOsdTextAndTheMenuImageAreInThePicture) {
    host_osd_push("SAVED", 5000);
    draw_picture();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    const uint32_t* osd = nullptr;
    int ow = 0, oh = 0;
    ASSERT_TRUE(host_osd_image(&osd, &ow, &oh));
    int lit = 0, matching = 0;
    for (int y = 0; y < oh; ++y)
        for (int x = 0; x < ow; ++x) {
            const uint32_t want = osd[size_t(y) * ow + x] | 0xFF000000u;
            if (want != kBlack) ++lit;
            matching += shown(8 + x, 8 + y) == want;
        }
    EXPECT_GT(lit, 50);
    EXPECT_EQ(matching, ow * oh) << "the text image at (8, 8), drawn opaque";

    g_menu.assign(64 * 48, 0xFF00FFFFu);
    gl_renderer_set_menu_image_source(menu_image);
    gl_renderer_present_blank();
    EXPECT_EQ(shown(0, 0), 0xFF00FFFFu) << "the menu covers the window";
    EXPECT_EQ(shown(639, 479), 0xFF00FFFFu);
}

// The blending clock, driven by the test: microsecond ticks; a sleep moves it on by the time asked for and
// each reading by a little, as spinning on a real counter does.
uint64_t g_fake_us = 0;
const PacerClock kFakeClock = {
    [] { return g_fake_us += 10; },
    [] { return uint64_t(1000000); },
    [](uint64_t ms) { g_fake_us += ms * 1000; },
};

TEST_F(GlPresent, TemporalBlendingSpreadsAFrameOverSeveralPresents) {
    gl_renderer_set_clock(&kFakeClock);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 60.0, 120.0, 60.0, 1);
    gl_renderer_set_interpolation(1, 60.0, 50.0, 60.0, 0);  // guest faster than the target: refused
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("tessaly: GL temporal frame blending enabled: 120.0 presents/s from 60.000 guest frames/s on "
                       "the render thread (change-adaptive blend; no motion vectors)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("tessaly: GL temporal frame blending disabled (host 60.0 Hz)\n"), std::string::npos) << out;
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);

    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 60.0, 240.0, 60.0, 0);
    testing::internal::GetCapturedStdout();
    gl_renderer_set_capture(0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
    // The front end leaves the cadence to the renderer: no wall-clock pacing of its own while blending runs.
    frontend_settings_reset();
    g_frame_interpolation = 1;
    g_frame_period_ms = 1000.0 / 60.0;
    g_gl_active = true;
    EXPECT_FALSE(present_should_wall_pace());
    draw_picture();
    uint64_t before = 0, blended = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &before);
    for (int i = 0; i < 6; ++i) {
        B().fill_rect(0, 0, 16, 16, uint16_t(i * 3));
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
    }
    int history = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, &history, nullptr, nullptr, &blended);
    blended -= before;
    EXPECT_EQ(history, 2);
    EXPECT_EQ(blended, 6u * 4) << "four presents per game frame of 60 at 240 a second";
    EXPECT_EQ(last_record().kind, 4);
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    EXPECT_TRUE(present_should_wall_pace()) << "suspended: the front end paces again";
    g_gl_active = false;
    frontend_settings_reset();
    gl_renderer_interpolation_diag(nullptr, nullptr, &history, nullptr, nullptr, nullptr);
    EXPECT_EQ(history, 0) << "suspension drops the history";
    gl_renderer_set_interpolation_suspended(0);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(0, 60.0, 0, 0, 0);
    testing::internal::GetCapturedStdout();
}

TEST_F(GlPresent, TheCadenceLineComesEveryFiveSecondsWithTheDiagnosticSwitch) {
    setenv("PSX_GL_INTERP_DIAG", "1", 1);
    gl_renderer_set_clock(&kFakeClock);
    gl_renderer_set_capture(0);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(1, 60.0, 120.0, 30.0, 0);
    draw_picture();
    // 30 game frames a second, each spread over four presents: the line after five seconds of them.
    int frames = 0;
    std::string out;
    for (; frames < 200 && out.find("cadence") == std::string::npos; ++frames) {
        B().fill_rect(0, 0, 16, 16, uint16_t(frames & 31));
        gl_renderer_present_vram(0, 0, 320, 240, 0, 1);
        out += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
    }
    gl_renderer_set_interpolation(0, 60.0, 0, 0, 0);
    out += testing::internal::GetCapturedStdout();
    unsetenv("PSX_GL_INTERP_DIAG");
    const size_t at = out.find("tessaly: GL temporal-blend cadence: ");
    ASSERT_NE(at, std::string::npos) << out;
    // The first game frame sets the baseline; the line follows the game frame that ends five seconds later.
    EXPECT_GE(frames, 151) << "not before five seconds of game frames";
    EXPECT_LE(frames, 152);
    double captures = 0, presents = 0;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "tessaly: GL temporal-blend cadence: %lf captures/s, %lf presents/s",
                          &captures, &presents),
              2);
    EXPECT_NEAR(captures, 30.0, 0.5);
    EXPECT_NEAR(presents, 120.0, 2.0);
    EXPECT_NE(out.find(" presents/s (single context)\n", at), std::string::npos) << out;
}

// ---- Diagnostics ----

TEST_F(GlPresent, ThePresentRingKeepsTheNewest4096) {
    gl_renderer_present_blank();
    const uint64_t base = gl_renderer_pres_total() - 1;
    GlPresentRecord r{};
    ASSERT_EQ(gl_renderer_pres_get(base, &r), 1);
    EXPECT_EQ(r.kind, 3);
    EXPECT_EQ(r.dst[2], 640) << "a blank's destination is the window";
    // The rest of 5000 records written straight into the ring (a real present costs a swap each).
    const int src[4] = {0, 0, 0, 0}, dst[4] = {0, 0, 640, 480};
    for (int i = 1; i < 5000; ++i) gl::pres_record(i & 3, src, dst);
    EXPECT_EQ(gl_renderer_pres_total(), base + 5000);
    EXPECT_EQ(gl_renderer_pres_get(base + 903, &r), 0);
    EXPECT_EQ(gl_renderer_pres_get(base + 904, &r), 1);
    EXPECT_EQ(r.kind, 904 & 3);
    EXPECT_EQ(gl_renderer_pres_get(base + 5000, &r), 0) << "not written yet";
}

TEST_F(GlPresent, VramDiffAndPeek) {
    uint32_t count = 9;
    int32_t box[4] = {};
    int32_t samples[16] = {};
    uint32_t values[8] = {};
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, samples, values), 1);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[1], 512);
    EXPECT_EQ(box[2], -1);
    EXPECT_EQ(box[3], -1);

    B().fill_rect(0, 0, 1000, 2, 0x7FFF);  // GPU only: 2000 pixels differ from the CPU copy
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, samples, values), 4);
    EXPECT_EQ(count, 2000u);
    const int32_t want[6] = {0, 0, 977, 0, 954, 1};  // the 1st, 978th and 1955th
    for (int i = 0; i < 6; ++i) EXPECT_EQ(samples[i], want[i]) << i;
    EXPECT_EQ(values[0], 0x7FFFu);
    EXPECT_EQ(box[2], 999);
    EXPECT_EQ(box[3], 1);

    uint16_t out[32];
    EXPECT_EQ(gl_renderer_fbo_peek(1000, 0, 32, 1, out), 0);
    EXPECT_EQ(gl_renderer_fbo_peek(1, 0, 0x7FFFFFFF, 1, out), 0) << "a width past every column";
    EXPECT_EQ(gl_renderer_fbo_peek(990, 0, 32, 1, out), 1);
    EXPECT_EQ(out[0], 0x7FFF);
    EXPECT_EQ(out[15], 0);
}

TEST_F(GlPresent, CoherenceKindsMarkThePresentTiles) {
    auto clean = [] { gl::clear_tiles(0, 0, 1023, 511); };
    auto last_kind = [] {
        GlCoherenceRecord r{};
        gl_renderer_coh_get(gl_renderer_coh_total() - 1, &r);
        return int(r.kind);
    };
    std::vector<uint16_t> words(16 * 16, 0x1234);
    clean();
    B().vram_transfer_in(100, 100, 16, 16, words.data());
    EXPECT_EQ(last_kind(), 9);
    EXPECT_EQ(gl_renderer_present_rect_dirty(100, 100, 16, 16), 0) << "a CPU transfer marks nothing";
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(last_kind(), 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(100, 100, 16, 16), 1) << "its upload does";

    clean();
    B().fill_rect(208, 0, 16, 16, 0x1111);
    EXPECT_EQ(last_kind(), 2);
    EXPECT_EQ(gl_renderer_present_rect_dirty(208, 0, 16, 16), 1);

    clean();
    B().copy_rect(208, 0, 400, 200, 16, 16);
    EXPECT_EQ(gl_renderer_present_rect_dirty(208, 0, 16, 16), 0) << "the source (kind 3)";
    EXPECT_EQ(gl_renderer_present_rect_dirty(400, 200, 16, 16), 1) << "the destination (kind 4)";

    clean();
    B().draw_flat_triangle(500, 300, 520, 300, 500, 320, 0x03E0);
    EXPECT_EQ(last_kind(), 5);
    EXPECT_EQ(gl_renderer_present_rect_dirty(500, 300, 16, 16), 1);

    clean();
    uint16_t px[4];
    gl_renderer_fbo_peek(500, 300, 4, 1, px);  // pack (6) and peek (10)
    gl_renderer_sync_cpu();                    // read-back (7)
    gl_renderer_vram_diff(nullptr, nullptr, nullptr, nullptr);  // diff (11)
    gl_renderer_present_vram(0, 0, 320, 240, 0, 1);              // present (8)
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 1024, 512), 0);
    std::vector<int> kinds;
    for (uint64_t s = gl_renderer_coh_total() - 6; s < gl_renderer_coh_total(); ++s) {
        GlCoherenceRecord r{};
        gl_renderer_coh_get(s, &r);
        kinds.push_back(r.kind);
    }
    EXPECT_EQ(kinds, (std::vector<int>{6, 10, 7, 6, 11, 8}));
}

}  // namespace
