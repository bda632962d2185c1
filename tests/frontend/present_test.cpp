/*
 * Checks which picture each vblank puts on the screen, and through which presenter. One call of
 * present_stage reads the display state through a set of source hooks, chooses a blank, canonical
 * or wide picture, hands it to the active presenter's hooks and adds an entry to the present ring.
 * Most tests replace both sets: the global m feeds the stage and the global p records what came
 * out. The later fixtures put real parts back, first the software renderer's wide target, then the
 * SDL presenter on a hidden window. Fixtures reset the shared settings before a test and put the
 * hooks back after it.
 */
#include "frontend/present.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/diag_rings.h"
#include "frontend/frontend_settings.h"
#include "frontend/osd.h"
#include "frontend/present_cadence.h"
#include "frontend/presentation_state.h"
#include "frontend/sw_present.h"
#include "gpu/widescreen.h"
#include "gpu/ws_fixture.h"

namespace {

// ---- A fake GPU, MDEC, netplay and window behind the present stage ----

struct FakeMachine {
    // Starts as an enabled 320x240 display that is not in 24-bit mode.
    GpuDisplayInfo info{0, 0, 320, 240, 0, 0};
    int movie3 = 0, movie30 = 0, movie2 = 0;  // mdec_recently_active(3), (30), (2)
    int native_wide = 0, wide_supported = 0, nw_extra = 0, native43 = 0;
    int vertical_split = 0, viewport_width = 0, viewport_base = 0;
    int netplay = 0, slot = -1, scale = 1;
    int wide_result = 1;  // > 0: the wide render succeeds
    int wide_calls = 0, wide_pitch = 0;
    int rgb_limit = 0;
    int window_w = 0, window_h = 0;
};
// The hooks below capture nothing, so they reach the machine through this global; a test changes a
// field and the next present_stage sees it.
FakeMachine m;

// Writes the position into the colour, so a test can tell which source pixel landed where: column
// 159 of row 100 is 0xFF06409F. Columns must stay below 4096 or they run into the row bits.
uint32_t pixel_at(int col, int row) { return 0xFF000000u | (uint32_t(row) << 12) | uint32_t(col); }
constexpr uint32_t kWidePixel = 0xFF00FF00u;

PresentSource fake_source() {
    // Begins with the default hooks, so one that is not replaced here keeps its normal behaviour.
    PresentSource s = present_default_source();
    s.display_info = [](GpuDisplayInfo* info) { *info = m.info; };
    s.mdec_recently_active = [](uint32_t n) { return n == 3 ? m.movie3 : n == 30 ? m.movie30 : m.movie2; };
    s.native_wide_active = [] { return m.native_wide; };
    s.wide_supported = [] { return m.wide_supported; };
    s.nw_extra = [] { return m.nw_extra; };
    s.present_native_43 = [] { return m.native43; };
    s.vertical_split_screen = [] { return m.vertical_split; };
    s.local_viewport_width = [] { return m.viewport_width; };
    s.local_viewport_base_x = [] { return m.viewport_base; };
    s.netplay_active = [] { return m.netplay; };
    s.netplay_local_slot = [] { return m.slot; };
    s.render_scale = [] { return m.scale; };
    s.render_wide = [](uint32_t* dst, int pitch, int, int, int h) {
        // Counted before the result is looked at, so a declined render counts too and a count of 0
        // means that the renderer was not asked at all.
        ++m.wide_calls;
        m.wide_pitch = pitch;
        if (m.wide_result <= 0) return m.wide_result;
        // The pitch is in bytes, hence the division by 4. Every row is filled over its whole
        // pitch, so the last pixel of a frame shows whether the wide picture reached its end.
        for (int i = 0; i < h * m.scale * pitch / 4; ++i) dst[i] = kWidePixel;
        return h * m.scale * pitch / 4;
    };
    s.render_hires = [](uint32_t* dst, int pitch, int, int, int w, int h) {
        for (int row = 0; row < h * m.scale; ++row)
            for (int col = 0; col < w * m.scale; ++col) dst[row * pitch / 4 + col] = pixel_at(col, row);
        return w * h * m.scale * m.scale;
    };
    s.display_row = [](const GpuDisplayInfo*, int row, uint32_t* dst, int n) {
        for (int i = 0; i < n; ++i) dst[i] = pixel_at(i, row);
    };
    s.depth24_row = [](const GpuDisplayInfo*, int row, uint32_t* dst, int n) {
        for (int i = 0; i < n; ++i) dst[i] = pixel_at(i, row);
    };
    s.depth24_rgb_limit = [](int, int) { return m.rgb_limit; };
    s.window_size = [](int* w, int* h) {
        *w = m.window_w;
        *h = m.window_h;
        return m.window_w > 0;
    };
    return s;
}

// ---- A fake presenter that records what reached it ----

struct Presented {
    bool sw_fails = false;  // the software presenter cannot make its objects
    int sw_blanks = 0, gl_blanks = 0, vk_blanks = 0, frames = 0;
    std::vector<uint32_t> pixels;  // the last software frame
    SwFrame frame;
    std::vector<std::string> calls;
    int aspect_changes = 0;
};
Presented p;

PresenterOps fake_presenters() {
    PresenterOps o{};
    o.gl_present_wide_fbo = [](int, int, int, int) {
        p.calls.push_back("gl_wide");
        // 0 declines the wide picture, which sends the stage on to its CPU path; the Vulkan
        // counterpart below accepts with 1.
        return 0;
    };
    o.gl_present_vram = [](int, int, int w, int, int, int force43) {
        p.calls.push_back("gl_vram " + std::to_string(w) + " " + std::to_string(force43));
    };
    o.gl_present = [](const uint32_t*, int w, int h, int, int force43, int) {
        p.calls.push_back("gl_cpu " + std::to_string(w) + "x" + std::to_string(h) + " " + std::to_string(force43));
    };
    o.gl_present_blank = [] { ++p.gl_blanks; };
    o.gl_present_hold_last = [] { return 0; };
    o.gl_sync_cpu = [] { p.calls.push_back("gl_sync"); };
    o.gl_flush_cpu_uploads = [] {};
    o.gl_set_interpolation_suspended = [](int) {};
    o.gl_set_fmv_filter = [](int) {};
    o.gl_set_display_aspect = [](int, int) { ++p.aspect_changes; };
    o.vk_present_wide = [](int, int, int, int) {
        p.calls.push_back("vk_wide");
        return 1;
    };
    o.vk_present_vram = [](int, int, int w, int, int) {
        p.calls.push_back("vk_vram " + std::to_string(w));
        return 1;
    };
    o.vk_present_cpu = [](const uint32_t*, int w, int h, int) {
        p.calls.push_back("vk_cpu " + std::to_string(w) + "x" + std::to_string(h));
    };
    o.vk_present_blank = [] { ++p.vk_blanks; };
    // Ready only while the staging buffer exists.
    o.sw_ensure = [] { return sdl_pixel_buf ? 0 : -1; };
    o.sw_present_frame = [](const SwFrame& f) {
        ++p.frames;
        p.frame = f;
        // Copied, because the frame only points at its pixels and the next vblank may overwrite
        // them; p.frame keeps the sizes, and tests read the colours from this copy.
        p.pixels.assign(f.pixels, f.pixels + size_t(f.width) * size_t(f.height));
        return true;
    };
    o.sw_present_blank = [] {
        if (p.sw_fails) return false;
        ++p.sw_blanks;
        return true;
    };
    o.sw_present_hold = [] {};
    return o;
}

class PresentStage : public ::testing::Test {
protected:
    void SetUp() override {
        frontend_settings_reset();
        present_reset();
        m = FakeMachine{};
        p = Presented{};
        present_set_source(fake_source());
        present_set_presenters(fake_presenters());
        g_gl_active = g_vk_active = false;
        // Allocated after the settings are reset and at scale 1; the tests of oversized frames
        // rely on this size.
        ASSERT_TRUE(present_staging_alloc(1));
    }
    void TearDown() override {
        // The fixture frees the buffer itself and clears the pointer and both sizes with it, so
        // the next test starts without a buffer.
        std::free(sdl_pixel_buf);
        sdl_pixel_buf = nullptr;
        sdl_pixel_buf_w = sdl_pixel_buf_h = 0;
        g_gl_active = g_vk_active = false;
        // The fakes read m and p, so they must not stay installed for other tests.
        present_set_source(present_default_source());
        present_set_presenters(present_default_presenters());
    }
    // Entries are numbered from 0 and the total keeps count, so the newest is at total - 1.
    static PresentRingEntry last_entry() {
        PresentRingEntry e{};
        EXPECT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
        return e;
    }
    // Rows are frame.width pixels apart, so this also holds for frames narrower than the display,
    // such as a split-screen half.
    uint32_t shown(int col, int row) const { return p.pixels[size_t(row) * p.frame.width + col]; }
};

TEST_F(PresentStage, DisabledDisplayPresentsOneBlankAndAStateLoadOneMore) {
    struct Case {
        bool gl, vk;
        // A pointer to member picks the blank counter of the presenter under test.
        int Presented::*blanks;
    } cases[] = {{false, false, &Presented::sw_blanks}, {true, false, &Presented::gl_blanks},
                 {false, true, &Presented::vk_blanks}};
    for (const Case& c : cases) {
        present_reset();
        p = Presented{};
        g_gl_active = c.gl;
        g_vk_active = c.vk;
        m.info.disabled = 1;
        // The difference is used because the total need not start at 0; 1 + 10 calls must add 11
        // entries, although ten of them present nothing.
        const uint64_t before = present_ring_total();
        EXPECT_TRUE(present_stage());
        for (int i = 0; i < 10; ++i) EXPECT_FALSE(present_stage());
        EXPECT_EQ(p.*c.blanks, 1);
        EXPECT_EQ(present_ring_total() - before, 11u) << "every vblank is recorded";
        EXPECT_EQ(last_entry().kind, kPresentBlank);
        present_request_after_load();
        EXPECT_TRUE(present_stage());
        EXPECT_FALSE(present_stage());
        EXPECT_EQ(p.*c.blanks, 2);
        m.info.disabled = 0;
        EXPECT_TRUE(present_stage());
        m.info.disabled = 1;
        // An enabled frame in between arms the blank again, so the third one comes without a
        // request.
        EXPECT_TRUE(present_stage()) << "the display was enabled in between";
        EXPECT_EQ(p.*c.blanks, 3);
    }
    // A blank the software presenter could not show is tried again at the next vblank.
    g_gl_active = g_vk_active = false;
    present_reset();
    p = Presented{};
    // The display is still disabled from the loop above. The failed blank must not be remembered
    // as shown, or the screen would keep its old picture.
    p.sw_fails = true;
    EXPECT_FALSE(present_stage());
    p.sw_fails = false;
    EXPECT_TRUE(present_stage());
    EXPECT_EQ(p.sw_blanks, 1);
}

TEST_F(PresentStage, MovieAfterAGapShowsTwoBlackFramesAndOther24BitFramesLoseTheirTail) {
    m.info.depth24 = 1;
    auto all_black = [] {
        for (uint32_t px : p.pixels)
            if (px != 0xFF000000u) return false;
        return true;
    };
    // Samples every 60th row: the last column before the tail must still hold its own pixel and
    // everything from first on must be black. 312 is the frame's 320 columns less 8.
    auto tail_black_from = [this](int first) {
        for (int row = 0; row < 240; row += 60) {
            if (shown(first - 1, row) != pixel_at(first - 1, row)) return false;
            for (int col = first; col < 320; ++col)
                if (shown(col, row) != 0xFF000000u) return false;
        }
        return true;
    };
    for (int i = 0; i < 31; ++i) ASSERT_TRUE(present_stage());  // no movie for 31 vblanks
    EXPECT_TRUE(tail_black_from(312));
    EXPECT_TRUE(p.frame.depth24 && p.frame.pillarbox);

    m.movie3 = m.movie30 = 1;  // a movie starts
    present_stage();
    EXPECT_TRUE(all_black());
    present_stage();
    EXPECT_TRUE(all_black());
    present_stage();
    EXPECT_TRUE(tail_black_from(312));

    // movie30 stays 1 while movie3 drops, so the longer window still sees the movie and its return
    // does not count as a new start.
    m.movie3 = 0;  // a short pause inside the movie: no second cut-over
    present_stage();
    m.movie3 = 1;
    present_stage();
    EXPECT_TRUE(tail_black_from(312));

    m.rgb_limit = 300;  // VRAM holds RGB data for only 300 pixels of the row
    // The tail begins at the smaller of the two limits, here 300 instead of 312; in the frames
    // above a limit of 0 meant none.
    present_stage();
    EXPECT_TRUE(tail_black_from(300));
}

TEST_F(PresentStage, SplitScreenWithoutTheWidePathShowsTheLocalHalf) {
    g_netplay_local_viewport = 1;
    m.netplay = 1;
    m.vertical_split = 1;
    for (int slot : {0, 1}) {
        m.slot = slot;
        // native_wide is 0, so the stage takes the canonical path and cuts it: slot 0 gets columns
        // 0..159 of the 320, slot 1 columns 160..319.
        ASSERT_TRUE(present_stage());
        EXPECT_EQ(last_entry().kind, kPresentCanonical);
        ASSERT_EQ(p.frame.width, 160);
        ASSERT_EQ(p.frame.height, 240);
        EXPECT_FALSE(p.frame.pillarbox);
        const int first = slot == 0 ? 0 : 160;
        for (int row : {0, 100, 239})
            for (int col : {0, 1, 159}) EXPECT_EQ(shown(col, row), pixel_at(first + col, row)) << slot;
    }
}

TEST_F(PresentStage, WideFramesRenderWithAPitchOrFallBackToCanonical) {
    m.native_wide = m.wide_supported = 1;
    // 320 + 106 = 426 pixels across, which also fixes the pitch at 426 * 4 = 1704 bytes.
    m.nw_extra = 106;
    ASSERT_TRUE(present_stage());
    PresentRingEntry e = last_entry();
    EXPECT_EQ(e.kind, kPresentWide);
    EXPECT_EQ(e.present_width, 426);
    EXPECT_EQ(m.wide_pitch, 426 * 4);
    EXPECT_EQ(p.frame.width, 426);
    EXPECT_EQ(shown(425, 239), kWidePixel);

    m.wide_result = 0;  // the renderer has no wide picture
    // The wide choice is undone after the render declined: the entry reads canonical with fallback
    // set, and the picture is back to the display's own 320 columns.
    ASSERT_TRUE(present_stage());
    e = last_entry();
    EXPECT_EQ(e.kind, kPresentCanonical);
    EXPECT_EQ(e.fallback, 1);
    EXPECT_EQ(e.present_width, 320);
    EXPECT_EQ(p.frame.width, 320);
    EXPECT_EQ(shown(319, 0), pixel_at(319, 0));

    // Wider, or at a factor, than the staging buffer holds: never rendered, shown canonical.
    m.wide_result = 1;
    m.wide_calls = 0;
    struct {
        int width, extra, scale;
    } too_big[] = {{640, 200, 1}, {320, 106, 2}};
    for (const auto& c : too_big) {
        m.info.width = uint32_t(c.width);
        m.nw_extra = c.extra;
        m.scale = c.scale;
        // The first case needs 840 columns, the second (320 + 106) * 2 = 852 by 480, both more
        // than the buffer for scale 1. In the second the canonical picture also comes out
        // unscaled, 320 wide.
        ASSERT_TRUE(present_stage());
        e = last_entry();
        EXPECT_EQ(e.kind, kPresentCanonical);
        EXPECT_EQ(e.fallback, 1);
        EXPECT_EQ(p.frame.width, c.width);
    }
    // The size is checked before the renderer is called, so nothing can be written past the
    // buffer.
    EXPECT_EQ(m.wide_calls, 0);
}

TEST_F(PresentStage, HardwarePresentersGetTheVramOrWidePath) {
    g_gl_active = true;
    m.native_wide = m.wide_supported = 1;
    m.nw_extra = 106;
    present_stage();  // wide target declined: the CPU copy is synced and a CPU frame is shown
    m.native_wide = 0;
    present_stage();  // canonical from the hi-res target
    g_gl_active = false;
    g_vk_active = true;
    m.native_wide = 1;
    present_stage();
    // native_wide is still 1, but a 24-bit frame goes through the CPU path at its own width:
    // vk_cpu 320x240.
    m.info.depth24 = 1;
    present_stage();
    const std::vector<std::string> want = {"gl_wide", "gl_sync", "gl_cpu 426x240 0", "gl_vram 320 1", "vk_wide",
                                           "vk_cpu 320x240"};
    EXPECT_EQ(p.calls, want);
    // While a hardware presenter is active, the software one gets no frame.
    EXPECT_EQ(p.frames, 0);
}

TEST_F(PresentStage, AdaptiveAspectFollowsTheWindow) {
    struct {
        int w, h, max_num, max_den, num, den;
    } cases[] = {{3200, 900, 21, 9, 21, 9}, {1280, 800, 21, 9, 8, 5}, {1920, 1080, 16, 9, 16, 9},
                 {2560, 1080, 16, 9, 16, 9}, {1024, 768, 21, 9, 4, 3}, {800, 900, 21, 9, 4, 3}};
    for (const auto& c : cases) {
        int num = 0, den = 0;
        // The result is the window's ratio in lowest terms, held between 4:3 and the given
        // maximum: 1280x800 becomes 8:5, 3200x900 is cut to 21:9, and 800x900, taller than wide,
        // is raised to 4:3.
        present_adaptive_aspect(c.w, c.h, c.max_num, c.max_den, &num, &den);
        EXPECT_EQ(num, c.num) << c.w << "x" << c.h;
        EXPECT_EQ(den, c.den) << c.w << "x" << c.h;
    }
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = 21;
    g_ws_adaptive_max_den = 9;
    m.window_w = 1280;
    m.window_h = 800;
    present_adaptive_aspect_update();
    present_adaptive_aspect_update();
    EXPECT_EQ(g_video_aspect_num, 8);
    EXPECT_EQ(g_video_aspect_den, 5);
    EXPECT_EQ(p.aspect_changes, 1) << "applied only on a change";
}

TEST_F(PresentStage, ProjectionModeFromTheAspectAppliedOnlyOnAChange) {
    struct {
        int num, den, native_wide, mode;
    } cases[] = {{4, 3, 1, WS_OFF}, {16, 9, 1, WS_NATIVE_WIDE}, {16, 9, 0, WS_SQUASH}, {21, 9, 1, WS_NATIVE_WIDE}};
    for (const auto& c : cases) {
        g_video_aspect_num = c.num;
        g_video_aspect_den = c.den;
        g_ws_native_wide = c.native_wide;
        // 4:3 needs no widening, so the mode is off even with native_wide set; for wider aspects
        // native_wide chooses between the wide render and the squash.
        present_widescreen_refresh();
        EXPECT_EQ(ws_mode, c.mode) << c.num << ":" << c.den;
    }
    // 7 is a marker and no mode of the table. It survives the refresh because the refresh goes by
    // the inputs it last applied and does not look at ws_mode.
    ws_mode = 7;  // nothing changed: not applied again
    present_widescreen_refresh();
    EXPECT_EQ(ws_mode, 7);
    present_widescreen_engage();
    EXPECT_EQ(ws_mode, WS_NATIVE_WIDE) << "engaging applies it whatever was applied before";
    // ws_mode is a global that the fixture does not restore, so the test turns it off again.
    ws_mode = WS_OFF;
}

// ---- The real software renderer's wide target behind the stage (run under AddressSanitizer too) ----

class WidePresent : public ws_test::WsTest {
protected:
    void SetUp() override {
        ws_test::WsTest::SetUp();
        frontend_settings_reset();
        present_reset();
        p = Presented{};
        // Only the presenters are faked here; the source is left at its default, so the picture
        // comes from the real GPU state and renderer.
        present_set_presenters(fake_presenters());
        gpu_write_gp1(0x08000000 | 3 | 4 | 0x20);  // 640 pixels, 480 interlaced lines
        wide(WS_NATIVE_WIDE, 21, 9);
    }
    void TearDown() override {
        std::free(sdl_pixel_buf);
        sdl_pixel_buf = nullptr;
        sdl_pixel_buf_w = sdl_pixel_buf_h = 0;
        gr_wide_configure(0, 0);
        present_set_presenters(present_default_presenters());
    }
    // The renderer's wide target for framebuffer base 0, `extra` pixels wider than the frame.
    static void wide_target(int extra) {
        // extra makes the target's rows longer than the rows of the frame, which is what the pitch
        // test needs.
        gr_wide_configure(ws_nw_present_width() + extra, ws_nw_offset());
        gr_wide_set_target(0);
        // 0x7FFF has all fifteen colour bits set, so it appears as 0xFFFFFFFF in the presented
        // frame.
        gr_wide_clear(0, 0, 512, 0x7FFF);
    }
};

TEST_F(WidePresent, AWideFrameLargerThanTheStagingBufferIsShownCanonical) {
    ASSERT_TRUE(present_staging_alloc(1));  // sized while the aspect was 4:3
    wide_target(0);
    // Makes sure that the frame really exceeds the buffer; otherwise the fallback below would have
    // some other cause.
    ASSERT_GT(ws_nw_present_width(), sdl_pixel_buf_w);
    ASSERT_TRUE(present_stage());
    PresentRingEntry e{};
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
    EXPECT_EQ(e.kind, kPresentCanonical);
    EXPECT_EQ(e.fallback, 1);
    EXPECT_EQ(p.frame.width, 640);
    EXPECT_EQ(p.frame.height, 480);
}

TEST_F(WidePresent, AWideTargetWiderThanTheFrameIsCutAtThePitch) {
    // Set before the allocation, so that this time the buffer is sized for 21:9 and the wide frame
    // fits.
    g_video_aspect_num = 21;
    g_video_aspect_den = 9;
    ASSERT_TRUE(present_staging_alloc(1));
    const int w = ws_nw_present_width();
    ASSERT_LE(w, sdl_pixel_buf_w);
    wide_target(300);
    // A marker over the whole buffer. If rows were written at the target's length, 300 pixels over
    // the frame's, the last one would run past w * 480 and destroy the marker there.
    std::fill(sdl_pixel_buf, sdl_pixel_buf + size_t(sdl_pixel_buf_w) * sdl_pixel_buf_h, 0x12345678u);
    ASSERT_TRUE(present_stage());
    EXPECT_EQ(sdl_pixel_buf[size_t(w) * 480], 0x12345678u) << "nothing written past the frame";
    PresentRingEntry e{};
    ASSERT_EQ(present_ring_get(present_ring_total() - 1, &e), 1);
    EXPECT_EQ(e.kind, kPresentWide);
    EXPECT_EQ(p.frame.width, w);
    EXPECT_EQ(p.frame.height, 480);
    // The last pixel is white, so cutting the rows did not leave the end of the frame unwritten.
    EXPECT_EQ(p.pixels.back(), 0xFFFFFFFFu);
}

// ---- The SDL software presenter on a hidden window ----

uint64_t g_clock_ms = 0;
uint64_t slow_clock() { return g_clock_ms += 300; }  // every present call appears to take 300 ms

class SoftwarePresenter : public ::testing::Test {
protected:
    void SetUp() override {
        frontend_settings_reset();
        // Without an X display SDL's offscreen driver is used; the final 0 leaves a driver already
        // chosen in the environment as it is.
        if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
        // A machine without any video driver skips these tests instead of failing them.
        if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << SDL_GetError();
        sdl_window = SDL_CreateWindow("tessaly test", 0, 0, 640, 480, SDL_WINDOW_HIDDEN);
        if (!sdl_window) GTEST_SKIP() << SDL_GetError();
        g_video_aa = 0;
        ASSERT_EQ(ensure_sw_sdl_present(), 0);
        sw_present_set_capture(true);
    }
    void TearDown() override {
        sw_present_set_capture(false);
        sw_present_set_clock(nullptr);
        // Comes before the window is destroyed, because the presenter's SDL objects were made for
        // that window.
        sw_present_release();
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        // The slow-present test sets this global, and it would keep vsync off for the tests that
        // follow.
        g_present_vsync_disabled = 0;
    }
    // Red follows x and green follows y, so a shifted, flipped or scaled picture does not match:
    // at (10, 10) red is 70 and green 50, giving 0xFF463240.
    static std::vector<uint32_t> pattern(int w, int h) {
        std::vector<uint32_t> px(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = 0xFF000000u | uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 | 0x40;
        return px;
    }
};

TEST_F(SoftwarePresenter, TheCapturedPictureIsTheFrameWithTheOnScreenDisplay) {
    EXPECT_EQ(g_logical_w, 640);
    const auto px = pattern(320, 240);
    SwFrame f;
    f.pixels = px.data();
    f.width = 320;
    f.height = 240;
    f.display_height = 240;
    f.pillarbox = true;
    ASSERT_TRUE(sw_present_frame(f));
    std::vector<uint32_t> pic;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(sw_present_captured_picture(&pic, &w, &h));
    // The captured picture has the frame's size, not that of the 640x480 window, so it can be
    // compared pixel by pixel.
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 240u);
    EXPECT_EQ(pic, px);

    host_osd_push("NOTICE", 5000);  // drawn over the top-left corner, 8 pixels in
    ASSERT_TRUE(sw_present_frame(f));
    ASSERT_TRUE(sw_present_captured_picture(&pic, &w, &h));
    EXPECT_EQ(pic[size_t(10) * 320 + 10], 0xFF202020u);
    // Far from the notice the frame must be unchanged; the same spot turns black once the blank
    // replaces the frame.
    EXPECT_EQ(pic[size_t(200) * 320 + 300], px[size_t(200) * 320 + 300]);

    ASSERT_TRUE(sw_present_blank());
    ASSERT_TRUE(sw_present_captured_picture(&pic, &w, &h));
    EXPECT_EQ(pic[size_t(200) * 320 + 300], 0xFF000000u);
}

TEST_F(SoftwarePresenter, ShortDisplayIsCentredAndSlowPresentsTurnVsyncOff) {
    const auto px = pattern(320, 224);
    SwFrame f;
    f.pixels = px.data();
    f.width = 320;
    f.height = 224;
    f.display_height = 224;
    f.pillarbox = true;
    g_host_refresh_hz = 60.0;  // a panel whose vsync would pace the frames
    // Vsync has to be pacing at the start, or giving it up later would show no change.
    ASSERT_FALSE(present_should_wall_pace());
    sw_present_set_clock(slow_clock);
    ASSERT_TRUE(sw_present_frame(f));
    // The 320x224 picture is doubled to 640x448, and the 480 - 448 = 32 spare lines are split into
    // 16 above and 16 below.
    const SwPresentRects r = sw_present_last_rects();
    EXPECT_EQ(r.dst_x, 0);
    EXPECT_EQ(r.dst_y, 16);
    EXPECT_EQ(r.dst_w, 640);
    EXPECT_EQ(r.dst_h, 448);
    EXPECT_EQ(g_present_vsync_disabled, 0);
    ASSERT_TRUE(sw_present_frame(f));
    // Two slow presents in a row are still tolerated.
    EXPECT_EQ(g_present_vsync_disabled, 0);
    ASSERT_TRUE(sw_present_frame(f));
    EXPECT_EQ(g_present_vsync_disabled, 1) << "the third slow present gives up vsync";
    EXPECT_EQ(present_effective_swap_interval(), 0);
    EXPECT_TRUE(present_should_wall_pace()) << "the wall clock paces instead";

    SwFrame too_wide = f;
    // px holds only 320 columns, so the frame must be refused by its width before any of its
    // pixels are read.
    too_wide.width = sdl_pixel_buf_w + 16;
    EXPECT_FALSE(sw_present_frame(too_wide));
}

}  // namespace
