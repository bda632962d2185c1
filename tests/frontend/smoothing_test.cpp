/*
 * Checks two ways of showing more frames than the game draws: a blend that averages a new frame
 * with the previous one in the caller's buffer, and a schedule that works out when in-between
 * frames are due and how they are weighted. The blend keeps its history between calls outside the
 * caller's buffers, so the order and size of earlier presents decide what is expected. The
 * schedule's state lives in a struct: begin opens an interval, next hands out presents until it
 * returns 0, and end gives the finish time.
 */
#include "frontend/smoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frontend/frontend_settings.h"

namespace {

std::vector<uint32_t> frame(uint32_t w, uint32_t h, uint32_t colour) { return std::vector<uint32_t>(w * h, colour); }

// Halving before adding keeps a channel from carrying into its neighbour; the mask drops the bit
// shifted in from the channel above. For 0xFF203040 and 0xFF102030 the result is 0xFF182838.
uint32_t average(uint32_t a, uint32_t b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F)); }

TEST(Smooth60, ThirtyFpsOnTheVblankBlendsEverySecondFrame) {
    const uint32_t colours[] = {0xFF102030, 0xFF203040, 0xFF304050, 0xFF405060};
    std::vector<uint32_t> shown;
    testing::internal::CaptureStdout();
    for (uint32_t c : colours)
        for (int repeat = 0; repeat < 2; ++repeat) {
            // Each present gets a fresh buffer because the blend writes into it; reusing one would
            // feed a blended picture back in as the repeat.
            auto f = frame(64, 48, c);
            smooth_60_present(f.data(), 64, 48);
            shown.push_back(f[100]);
        }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tessaly: 60 FPS smoothing active (guest timing preserved)\n");
    const std::vector<uint32_t> want = {colours[0], colours[0], average(colours[1], colours[0]), colours[1],
                                        average(colours[2], colours[1]), colours[2],
                                        average(colours[3], colours[2]), colours[3]};
    EXPECT_EQ(shown, want);
}

TEST(Smooth60, SceneCutIsShownUnblendedAndASizeChangeRestarts) {
    auto a = frame(100, 100, 0xFF000000);
    smooth_60_present(a.data(), 100, 100);
    smooth_60_present(a.data(), 100, 100);  // repeated
    auto cut = frame(100, 100, 0xFFFFFFFF);
    smooth_60_present(cut.data(), 100, 100);
    EXPECT_EQ(cut[0], 0xFFFFFFFFu);

    // A large frame is sampled every (n / 4096)-th pixel; a blend still covers every pixel.
    auto big = frame(640, 480, 0xFF101010);
    smooth_60_present(big.data(), 640, 480);  // size change: stored, shown as is
    EXPECT_EQ(big[0], 0xFF101010u);
    smooth_60_present(big.data(), 640, 480);
    auto next = frame(640, 480, 0xFF303030);
    smooth_60_present(next.data(), 640, 480);
    // With 307200 pixels the sampling step is 75. The last index, 307199, is no multiple of it, so
    // this pixel shows that unsampled pixels are blended too.
    EXPECT_EQ(next[640 * 480 - 1], average(0xFF303030, 0xFF101010));
    auto small = frame(32, 32, 0xFF505050);
    smooth_60_present(small.data(), 32, 32);
    EXPECT_EQ(small[0], 0xFF505050u);
    smooth_60_present(nullptr, 0, 0);
    EXPECT_FALSE(smooth_60_has_state());
    EXPECT_EQ(psx_smooth_60fps_set(5), 1);
    EXPECT_EQ(g_smooth_60fps, 1);
}

constexpr uint64_t kFreq = 1000000;

TEST(InterpolationSchedule, PresentsOfOneGameFrameAtTwiceTheRate) {
    FrameInterpolationSchedule s{};
    const uint64_t now = 5000000;
    // At 1000000 ticks a second the game frame lasts 16683.35 ticks and a display slot 6944.44.
    // Slots fall at 6944 and 13889, with weights 6944.4 / 16683.35 = 0.42 and 0.83; the third, at
    // 20833, lies past the end and is left for the next interval.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kFreq, 59.94, 144.0), 1);
    uint64_t t = 0;
    float w = 0;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, now, &t, &w), 1);
    EXPECT_EQ(t, now + 6944);
    EXPECT_NEAR(w, 0.42, 0.01);
    ASSERT_EQ(frame_interpolation_schedule_next(&s, now, &t, &w), 1);
    EXPECT_EQ(t, now + 13889);
    EXPECT_NEAR(w, 0.83, 0.01);
    EXPECT_EQ(frame_interpolation_schedule_next(&s, now, &t, &w), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), now + 16683);

    // The next game frame continues from the anchor; the present slot carries over.
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, now + 16000, kFreq, 59.94, 144.0), 1);
    EXPECT_DOUBLE_EQ(s.start, now + 1e6 / 59.94);
    ASSERT_EQ(frame_interpolation_schedule_next(&s, now + 16000, &t, &w), 1);
    EXPECT_EQ(t, now + 20833);
    // A present slot already passed is taken at now, not earlier.
    ASSERT_EQ(frame_interpolation_schedule_next(&s, now + 30000, &t, &w), 1);
    EXPECT_EQ(t, now + 30000);
}

TEST(InterpolationSchedule, RejectsAndRestarts) {
    FrameInterpolationSchedule s{};
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, kFreq, 59.94, 30.0), 0);  // game faster than display
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, 0, 59.94, 144.0), 0);
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, kFreq, 0.5, 144.0), 0);
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, kFreq, 59.94, 2000.0), 0);
    // NaN makes every ordered comparison false, so it needs a range check that does not rely on
    // "too small" or "too large" being true.
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, kFreq, NAN, 144.0), 0);
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 100, kFreq, 59.94, 144.0), 0);
    EXPECT_EQ(s.present_interval, 0.0);
    uint64_t t;
    float w;
    EXPECT_EQ(frame_interpolation_schedule_next(&s, 100, &t, &w), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);

    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000000, kFreq, 60.0, 120.0), 1);
    const double end = s.end;
    // More than four frame times after the interval ended: restart at now.
    const uint64_t late = static_cast<uint64_t>(end + 4 * 1e6 / 60.0) + 10;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, late, kFreq, 60.0, 120.0), 1);
    EXPECT_EQ(s.start, static_cast<double>(late));
    EXPECT_NEAR(s.next_present, late + 1e6 / 120.0, 1e-6);
    // Three frame times late: continues from the anchor and skips the missed present slots.
    const double anchor = s.anchor;
    // Three frame times are 50000 ticks, or six slots of 8333.33. The slot kept must be the latest
    // one not after now.
    const uint64_t now = static_cast<uint64_t>(anchor + 3 * 1e6 / 60.0);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kFreq, 60.0, 120.0), 1);
    EXPECT_EQ(s.start, anchor);
    EXPECT_LE(s.next_present, static_cast<double>(now));
    EXPECT_GT(s.next_present + 1e6 / 120.0, static_cast<double>(now));
}

}  // namespace
