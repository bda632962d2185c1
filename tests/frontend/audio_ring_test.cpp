#include "frontend/audio_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The ring as the front end configures it: SPU frames at 44,100 Hz into a 44,100 Hz device.
struct RingFixture : ::testing::Test {
    Rab rab{};
    void SetUp() override {
        RabConfig c;
        rab_config_defaults(&c);
        c.input_rate = 44100;
        c.output_rate = 44100;
        ASSERT_EQ(rab_init(&rab, &c), kRabOk);
    }
    void TearDown() override { rab_free(&rab); }

    void push_constant(int16_t v, int frames) {
        std::vector<int16_t> buf(static_cast<size_t>(frames) * 2, v);
        rab_push(&rab, buf.data(), frames);
    }
    std::vector<int16_t> pull(int frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x5555);
        rab_pull(&rab, out.data(), frames);
        return out;
    }
    RabStats stats() const {
        RabStats s;
        rab_get_stats(&rab, &s);
        return s;
    }
};

TEST(AudioRingInit, RefusesBadConfigurationsWithTheirCodes) {
    struct Case {
        void (*edit)(RabConfig&);
        int32_t code;
    };
    const Case cases[] = {
        {[](RabConfig& c) { c.channels = 3; }, kRabBadChannels},
        {[](RabConfig& c) { c.channels = 0; }, kRabBadChannels},
        {[](RabConfig& c) { c.taps = 2; }, kRabBadTaps},
        {[](RabConfig& c) { c.taps = 31; }, kRabBadTaps},
        {[](RabConfig& c) { c.phases = 15; }, kRabBadPhases},
        {[](RabConfig& c) { c.input_rate = 0; }, kRabBadRate},
        {[](RabConfig& c) { c.output_rate = -1; }, kRabBadRate},
        {[](RabConfig& c) { c.output_rate = NAN; }, kRabBadRate},
    };
    for (const Case& k : cases) {
        RabConfig c;
        rab_config_defaults(&c);
        k.edit(c);
        Rab r{};
        EXPECT_EQ(rab_init(&r, &c), k.code);
        rab_free(&r);
    }
    RabConfig c;
    rab_config_defaults(&c);
    EXPECT_EQ(rab_init(nullptr, &c), kRabNullArgument);
    Rab r{};
    EXPECT_EQ(rab_init(&r, nullptr), kRabNullArgument);
    rab_free(nullptr);
}

TEST_F(RingFixture, CapacityAndStartPositionFollowTheConfiguration) {
    EXPECT_EQ(rab.capacity, 12382);  // 280 ms at 44,100 Hz plus taps plus 2
    EXPECT_EQ(rab.read_pos, 15.0);
    EXPECT_EQ(rab.step, 1.0);
    // Every phase row sums to one: a constant input keeps its level.
    for (int p = 0; p < rab.config.phases; p += 37) {
        double sum = 0;
        for (int t = 0; t < rab.config.taps; ++t) sum += rab.table[p * rab.config.taps + t];
        EXPECT_NEAR(sum, 1.0, 1e-5) << "phase " << p;
    }
}

TEST_F(RingFixture, FreshRingIsSilentWithoutUnderrunsUntilTheTargetFill) {
    for (int i = 0; i < 7; ++i) {  // 7 x 1024 frames pushed: about 162 ms, under the 180 ms target
        push_constant(12000, 1024);
        for (int16_t s : pull(256)) ASSERT_EQ(s, 0);
    }
    EXPECT_EQ(rab.started, 0);
    EXPECT_EQ(stats().underrun_frames, 0u);
    push_constant(12000, 2048);  // past the target: output starts and fades in
    pull(1024);
    EXPECT_EQ(rab.started, 1);
    EXPECT_GT(stats().frames_pulled, 0u);
    EXPECT_EQ(stats().underrun_frames, 0u);
}

TEST_F(RingFixture, ConstantInputComesOutUnchangedOnceFadedIn) {
    for (int16_t v : {int16_t(10000), int16_t(-23456), int16_t(32767), int16_t(-32768)}) {
        rab_free(&rab);
        SetUp();
        push_constant(v, 9000);
        pull(512);  // fade-in (3 ms) and settle
        for (int i = 0; i < 4; ++i) {
            push_constant(v, 512);
            const auto out = pull(512);
            for (int16_t s : out) ASSERT_EQ(s, v) << "input " << v;
        }
    }
}

TEST_F(RingFixture, FullRingDropsOneOldestFramePerPushedFrame) {
    // The read position starts 15 frames ahead of the first write, so the ring holds capacity + 14 frames.
    push_constant(1, static_cast<int>(rab.capacity + 14));
    EXPECT_EQ(stats().overflow_frames, 0u);
    const double read_before = rab.read_pos;
    push_constant(2, 100);
    EXPECT_EQ(stats().overflow_frames, 100u);
    EXPECT_DOUBLE_EQ(rab.read_pos, read_before + 100.0);
    EXPECT_EQ(stats().frames_pushed, static_cast<uint64_t>(rab.capacity + 14 + 100));
    // The fill stays just below the capacity.
    EXPECT_NEAR(rab_fill_ms(&rab), (rab.capacity - 1) * 1000.0 / 44100.0, 1e-6);
}

TEST_F(RingFixture, StarvedRingFadesItsLastFrameOutHoldsPositionAndFadesBackIn) {
    push_constant(16000, 8192);  // 186 ms: starts
    // Drain everything that has look-ahead, then starve.
    std::vector<int16_t> out;
    uint64_t underruns = 0;
    for (int i = 0; i < 40 && underruns == 0; ++i) {
        out = pull(256);
        underruns = stats().underrun_frames;
    }
    ASSERT_GT(underruns, 0u);
    const double held = rab.read_pos;
    out = pull(256);  // fully starved now
    EXPECT_EQ(stats().underrun_frames, underruns + 256);
    EXPECT_EQ(rab.read_pos, held);
    EXPECT_EQ(out.back(), 0);  // faded out: 3 ms is 132 frames
    // The fade out is gradual, never a jump from full level to zero.
    rab_free(&rab);
    SetUp();
    push_constant(16000, 8192);
    int prev = 0;
    bool saw_partial = false;
    for (int i = 0; i < 8192 / 64 + 20; ++i) {
        const auto o = pull(64);
        for (size_t k = 0; k < o.size(); k += 2) {
            if (rab.fade_gain < 1.0 || stats().underrun_frames > 0) {
                EXPECT_LE(std::abs(o[k] - prev), 16000 / 132 + 2);
                if (o[k] > 0 && o[k] < 16000) saw_partial = true;
            }
            prev = o[k];
        }
    }
    EXPECT_TRUE(saw_partial);
    EXPECT_EQ(prev, 0);
    // Input returns: output fades back in over 3 ms and reaches the level again.
    push_constant(16000, 4096);
    const auto back = pull(256);
    EXPECT_LT(back[0], 16000);
    EXPECT_GT(back[0], 0);
    EXPECT_EQ(back[2 * 200], 16000);
}

TEST_F(RingFixture, CorrectionTracksTheFillWithinItsLimitAndSlewRate) {
    // Hold a steady 200 ms fill: the relative error is 20/180 = 0.111 and the correction heads for
    // 0.02 x 0.111 = 0.00222, moving by at most 0.0075 per second of pulled audio.
    push_constant(0, 8820);
    const int kPull = 441;  // 10 ms
    const double max_move = 0.0075 * kPull / 44100.0;
    double prev = 0.0;
    for (int i = 0; i < 600; ++i) {  // 6 s of output
        // Keep the fill at 200 ms whatever the step consumed.
        const double fill = static_cast<double>(rab.write_pos) - rab.read_pos;
        const int top_up = static_cast<int>(std::lround(8820 - fill));
        if (top_up > 0) push_constant(0, top_up);
        pull(kPull);
        const double corr = stats().last_correction;
        ASSERT_LE(std::fabs(corr), 0.005);
        ASSERT_LE(std::fabs(corr - prev), max_move + 1e-12);
        prev = corr;
    }
    EXPECT_NEAR(rab.filtered_error, 20.0 / 180.0, 0.002);
    EXPECT_NEAR(prev, 0.02 * 20.0 / 180.0, 0.0001);
    EXPECT_GT(rab.step, 1.0);

    // Back within 1 ms of the target: the error counts as none and the correction returns toward 0.
    for (int i = 0; i < 600; ++i) {
        const double fill = static_cast<double>(rab.write_pos) - rab.read_pos;
        const int top_up = static_cast<int>(std::lround(7938 + 20 - fill));  // 180.45 ms
        if (top_up > 0) push_constant(0, top_up);
        pull(kPull);
        ASSERT_LE(std::fabs(stats().last_correction - prev), max_move + 1e-12);
        prev = stats().last_correction;
    }
    EXPECT_NEAR(prev, 0.0, 1e-4);
}

TEST(AudioRingMono, WritesOneSamplePerFrame) {
    RabConfig c;
    rab_config_defaults(&c);
    c.channels = 1;
    c.input_rate = 22050;
    c.output_rate = 44100;  // upsampling: two output frames per input frame
    Rab r{};
    ASSERT_EQ(rab_init(&r, &c), kRabOk);
    std::vector<int16_t> in(5000, 777);
    rab_push(&r, in.data(), 5000);
    std::vector<int16_t> out(2049, -1);
    rab_pull(&r, out.data(), 2048);
    EXPECT_EQ(out[2047], 777);
    EXPECT_EQ(out[2048], -1);  // nothing written past count samples
    EXPECT_NEAR(r.read_pos - 15.0, 1024.0, 2.0);
    rab_free(&r);
}

}  // namespace
