/*
 * Checks the on-screen display by reading back its pixels: the notice and the status line share
 * one image, the volume bar has its own, and the last test draws a notice and a bar onto an SDL
 * surface. Time comes from a counter that the fixture installs as the display's clock, so a test
 * can step straight to the moment before or at an expiry. The present tests pair
 * host_osd_needs_present with host_osd_present_done, which acknowledges the frame that removed the
 * old picture.
 */
#include "frontend/osd.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Milliseconds; the value moves only when a test adds to it, so 1999 and 2000 can be told apart.
uint32_t g_now = 1000;
uint32_t fake_clock() { return g_now; }

struct Osd : ::testing::Test {
    void SetUp() override {
        g_now = 1000;
        host_osd_set_clock(fake_clock);
    }
    // Gives 0 when there is no image, so a width of 0 in the tests means that nothing is shown.
    static int image_width() {
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        return host_osd_image(&px, &w, &h) ? w : 0;
    }
    static std::vector<uint32_t> image() {
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        if (!host_osd_image(&px, &w, &h)) return {};
        return std::vector<uint32_t>(px, px + w * h);
    }
};

// Glyphs are 8 pixels wide with 4 pixels of border in all, then doubled: 5 characters give (40 +
// 4) * 2 = 88.
constexpr int text_width(int chars) { return (chars * 8 + 4) * 2; }

TEST_F(Osd, LongNoticeKeepsItsFirst63Characters) {
    const std::string text(70, 'x');
    host_osd_push(text.c_str(), 1000);
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(host_osd_image(&px, &w, &h));
    EXPECT_EQ(w, text_width(63));
    EXPECT_EQ(h, 24);
    host_osd_push("", 1000);  // ignored
    host_osd_push(nullptr, 1000);
    EXPECT_EQ(image_width(), text_width(63));
}

TEST_F(Osd, NoticeTimingDefaultAndReplacement) {
    host_osd_push("hello", 0);  // 2 s
    g_now += 1999;
    EXPECT_TRUE(host_osd_needs_present());
    EXPECT_EQ(image_width(), text_width(5));
    g_now += 1;
    EXPECT_EQ(image_width(), 0);

    host_osd_push("ab", 1000);
    g_now += 500;
    host_osd_push("abcd", 1000);  // replaces and restarts the timer
    // Now 1200 ms after the first push but 700 after the second: under the old timer the notice
    // would already be gone.
    g_now += 700;
    EXPECT_EQ(image_width(), text_width(4));
    g_now += 300;
    EXPECT_EQ(image_width(), 0);
}

TEST_F(Osd, NoticeHidesTheStatusLineWhichReturnsRedrawn) {
    EXPECT_EQ(host_osd_set_status("Game 60 FPS"), 0);
    const auto status = image();
    ASSERT_EQ(status.size(), static_cast<size_t>(text_width(11) * 24));
    host_osd_push("Fullscreen", 1500);
    EXPECT_EQ(image_width(), text_width(10));
    g_now += 1500;
    // Comparing every pixel, not just the width, shows that the status text itself is back and no
    // part of the notice remains.
    EXPECT_EQ(image(), status);
    EXPECT_EQ(host_osd_set_status(nullptr), 1);
    EXPECT_EQ(image_width(), 0);
    EXPECT_TRUE(host_osd_needs_present());  // one present clears the line
    EXPECT_FALSE(host_osd_present_done());
    EXPECT_FALSE(host_osd_needs_present());
}

TEST_F(Osd, ExpiredBarAsksForOneMorePresent) {
    EXPECT_FALSE(host_osd_needs_present());
    host_osd_show_volume(70, 500);
    EXPECT_TRUE(host_osd_needs_present());
    g_now += 500;
    EXPECT_TRUE(host_osd_needs_present());  // expiry seen: one present removes the bar
    // Asking does not use up the request; it stands until host_osd_present_done.
    EXPECT_TRUE(host_osd_needs_present());
    EXPECT_FALSE(host_osd_present_done());
    EXPECT_FALSE(host_osd_needs_present());
    // Non-null and nonzero to begin with, so the checks below prove that the failing call clears
    // its outputs.
    const uint32_t* px = reinterpret_cast<const uint32_t*>(1);
    int w = 1, h = 1;
    EXPECT_FALSE(host_osd_volume_image(&px, &w, &h));
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
}

TEST_F(Osd, VolumeBarFillsRowsInProportion) {
    struct Case {
        int level, rows;
    };
    // Levels are limited to 0..100, and 232 rows is a full bar: 50 gives 116, 150 counts as 100
    // and -5 as 0.
    for (const Case k : {Case{50, 116}, Case{100, 232}, Case{0, 0}, Case{150, 232}, Case{-5, 0}}) {
        host_osd_show_volume(k.level, 1000);
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        ASSERT_TRUE(host_osd_volume_image(&px, &w, &h));
        ASSERT_EQ(w, 32);
        ASSERT_EQ(h, 240);
        int rows = 0;
        // Column 16 is the middle of the bar; pure white counts the fill and leaves out the greyer
        // frame.
        for (int y = 0; y < h; ++y) rows += px[y * w + 16] == 0xFFFFFFFF;
        EXPECT_EQ(rows, k.rows) << "level " << k.level;
        if (k.rows) {
            EXPECT_EQ(px[235 * w + 16], 0xFFFFFFFFu);
        }
        EXPECT_EQ(px[2 * w + 16], 0xFFE0E0E0u);  // frame
        EXPECT_EQ(px[100 * w + 1], 0xFFE0E0E0u);
    }
    host_volume_set(40);
    // 40 + 70 stops at 100, and the next step starts from that limited value: 95, not 105.
    EXPECT_EQ(host_volume_adjust(+70), 100);
    EXPECT_EQ(host_volume_adjust(-5), 95);
    EXPECT_EQ(host_volume_get(), 95);
}

TEST_F(Osd, GlyphsAreDoubledAndUnknownCharactersDrawnAsQuestionMarks) {
    rasterize_text("\x01");
    std::vector<uint32_t> unknown = image();  // no notice: host_osd_image gives nothing
    EXPECT_TRUE(unknown.empty());
    // The known glyph starts at x = 4 and the unknown one at 4 + 16 = 20, so equal 16-pixel cells
    // mean equal glyphs.
    host_osd_push("?\x01", 1000);
    const auto img = image();
    const int w = text_width(2);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(img[y * w + 4 + x], img[y * w + 20 + x]) << x << "," << y;
    // '?' row 0 is 0x1E: glyph bits 1..4 lit, each two pixels wide and two high.
    for (int k = 0; k < 8; ++k) {
        // Bit 0 is the leftmost column: k = 1 is lit and covers x = 6 and 7 in rows 4 and 5.
        const uint32_t want = (0x1E >> k) & 1 ? 0xFFFFFFFF : 0xFF202020;
        for (int d = 0; d < 2; ++d) {
            EXPECT_EQ(img[4 * w + 4 + 2 * k + d], want);
            EXPECT_EQ(img[5 * w + 4 + 2 * k + d], want);
        }
    }
    EXPECT_EQ(img[0], 0xFF202020u);
}

TEST_F(Osd, SoftwareDrawingScalesWithTheTargetHeight) {
    struct Case {
        int w, h, scale, margin;
    };
    for (const Case k : {Case{1920, 1080, 2, 16}, Case{640, 400, 1, 8}, Case{640, 480, 1, 8}}) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, k.w, k.h, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface, nullptr);
        SDL_Renderer* r = SDL_CreateSoftwareRenderer(surface);
        ASSERT_NE(r, nullptr);
        SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
        SDL_RenderClear(r);
        host_osd_push("OK", 1000);
        host_osd_show_volume(100, 1000);
        host_osd_draw_sdl(r);
        SDL_RenderPresent(r);
        const auto* px = static_cast<const uint32_t*>(surface->pixels);
        const int pitch = surface->pitch / 4;
        auto at = [&](int x, int y) { return px[y * pitch + x] & 0xFFFFFF; };
        const int m = k.margin, c = k.scale;
        EXPECT_EQ(at(m, m), 0x202020u) << k.h;
        EXPECT_EQ(at(m - 1, m), 0u) << k.h;
        // The last pixel inside the box; at 1080 lines that is x = 16 + 80 - 1 = 95, y = 16 + 48 -
        // 1 = 63.
        EXPECT_EQ(at(m + c * text_width(2) - 1, m + c * 24 - 1), 0x202020u) << k.h;
        EXPECT_EQ(at(m + c * text_width(2), m), 0u) << k.h;
        // The bar sits at the right margin, centred vertically, its frame at its left edge.
        const int bar_x = k.w - c * 32 - m, bar_y = (k.h - c * 240) / 2;
        EXPECT_EQ(at(bar_x, bar_y + c * 120), 0xE0E0E0u) << k.h;
        EXPECT_EQ(at(bar_x - 1, bar_y + c * 120), 0u) << k.h;
        // Must come before the renderer goes, since SDL_DestroyRenderer frees its textures and the
        // next case draws with a new renderer.
        host_osd_release_textures();
        SDL_DestroyRenderer(r);
        SDL_FreeSurface(surface);
    }
}

}  // namespace
