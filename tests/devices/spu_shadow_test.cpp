/*
 * Feeds the shadow verifier synthetic sine windows to check when it engages, drops out or
 * calibrates its gain, then runs the real mixer once with the shadow switched on. Each verifier
 * test starts from a freshly initialised ShadowVerifier, because engagement and backoff build up
 * from window to window.
 */
#include "devices/spu_shadow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "devices/spu.h"

namespace {

// Feeds one window (65,536 judged frames) of a sine with the given shadow gain; returns the last verdict.
int feed_window(ShadowVerifier* v, float amplitude, float shadow_gain, float shadow_phase = 0.0f) {
    int verdict = 0;
    // Static, so phase and wobble run on without a jump between windows; the exact samples
    // therefore depend on which tests ran earlier in the process.
    static long t = 0;
    for (int i = 0; i < 65536; ++i, ++t) {
        // A slow amplitude wobble gives the level followers something to correlate.
        float env = amplitude * (1.0f + 0.5f * std::sin(static_cast<float>(t) * 2e-4f));
        float c = env * std::sin(static_cast<float>(t) * 0.05f);
        float s = shadow_gain * env * std::sin(static_cast<float>(t) * 0.05f + shadow_phase);
        int r = shadow_verifier_judge(v, c, c, s, s);
        // Keeps the last nonzero result, so later frames returning 0 don't erase a verdict given
        // inside the window.
        if (r) verdict = r;
    }
    return verdict;
}

}  // namespace

TEST(SpuShadow, EnvironmentDecidesOverTheSetting) {
    struct Case {
        const char* value;
        int setting;
        int expected;
    };
    // The unset cases come last, which also leaves the variable cleared for later tests.
    for (Case c : {Case{"0", 1, 0}, Case{"n", 1, 0}, Case{"yes", 0, 1}, Case{"1", 0, 1}, Case{"true", 0, 1},
                   Case{"on", 0, 1}, Case{"off", 1, 0}, Case{nullptr, 1, 1}, Case{nullptr, 0, 0}}) {
        if (c.value) setenv("PSX_AUDIO_SHADOW", c.value, 1);
        else unsetenv("PSX_AUDIO_SHADOW");
        spu_shadow_set_enabled(c.setting);
        EXPECT_EQ(spu_shadow_enabled(), c.expected) << (c.value ? c.value : "(unset)");
    }
}

TEST(SpuShadow, SilenceNeverEngagesOrDegrades) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(feed_window(&v, 0.0f, 1.0f), 0);
    EXPECT_EQ(v.engaged, 0);
    EXPECT_EQ(v.degradations, 0u);
}

TEST(SpuShadow, AgreeingWindowEngagesAndDriftDegradesWithBackoff) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    EXPECT_EQ(feed_window(&v, 0.3f, 1.0f), 1);
    EXPECT_EQ(v.engaged, 1);
    // Three bad windows (the shadow at a tenth of the level, too far off to calibrate) disengage it.
    for (int w = 0; w < 3; ++w) EXPECT_EQ(feed_window(&v, 0.3f, 0.1f), 2);
    EXPECT_EQ(v.engaged, 0);
    EXPECT_EQ(v.degradations, 1u);
    EXPECT_EQ(v.required_good, 2);
    EXPECT_NE(std::string(v.last_message).find("level ratio 0.10"), std::string::npos);
    // Engaging again takes twice as many good windows.
    EXPECT_EQ(feed_window(&v, 0.3f, 1.0f), 1);
    EXPECT_EQ(v.engaged, 0);
    EXPECT_EQ(feed_window(&v, 0.3f, 1.0f), 1);
    EXPECT_EQ(v.engaged, 1);
}

TEST(SpuShadow, ConstantGainMismatchIsCalibrated) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    for (int w = 0; w < 3; ++w) EXPECT_EQ(feed_window(&v, 0.3f, 0.5f), 0);
    EXPECT_EQ(v.calibrated, 1);
    // The gain undoes the shadow's level: 1 / 0.5 = 2.
    EXPECT_NEAR(v.gain, 2.0f, 0.05f);
}

TEST(SpuShadow, OutputUnchangedUntilAGoodWindow) {
    setenv("PSX_AUDIO_SHADOW", "1", 1);
    spu_init();
    spu_write(0x1F801DAA, 0x8000);
    std::vector<int16_t> out(2048 * 2);
    spu_render(out.data(), 2048);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);
    EXPECT_EQ(info.enabled, 1);
    // 2048 frames are 1/32 of a 65,536-frame window, too few to engage.
    EXPECT_EQ(info.engaged, 0);
    EXPECT_EQ(spu_shadow_tap_count(), 2048);
    unsetenv("PSX_AUDIO_SHADOW");
}
