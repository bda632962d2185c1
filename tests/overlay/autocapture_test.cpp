// Autocapture on a test clock and test-driven pressure counters, with a code provider of the test's own:
// the gates, the pressure thresholds, the sample interval, the spacing of captures and the futility back-off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "base/frame_counter.h"
#include "core/dirty_ram.h"
#include "core/fntrace.h"
#include "core/interp.h"
#include "core/memory.h"
#include "mini_guest.h"
#include "overlay/autocompile.h"
#include "overlay/overlay_autocapture.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_clock.h"

namespace fs = std::filesystem;

namespace {

// Time moves only when a test adds to this, so a tick sees exactly the milliseconds the test
// chose, however long the writer thread really takes.
uint64_t s_now_ms = 0;
uint64_t test_clock() { return s_now_ms; }

struct FakeProvider {
    int requests = 0;
    int accept = 1;
    int busy = 0;
};
FakeProvider s_fake;
// The lambdas capture nothing and reach their state through s_fake. The comma expression counts a
// request before it returns the answer, so a refused request counts too.
const CodeProvider kFake{"fake", [] { return 1; }, [] { return ++s_fake.requests, s_fake.accept; },
                         [] { return s_fake.busy; }, nullptr};

class AutocaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        mini_guest::reset_machine();
        overlay_capture_reset_for_testing();
        overlay_autocapture_reset_for_testing();
        overlay_clock_set_for_testing(test_clock);
        code_provider_set_for_testing(&kFake);
        s_fake = FakeProvider{};
        s_now_ms = 1;
        psx_frame_count_reset();
        fs::create_directories(dir / "store");
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a store
        // path. TearDown still runs.
        ASSERT_EQ(overlay_capture_set_path((dir / "store" / "overlay_captures.json").c_str()), 1);
    }
    // A test may end with a job still held, as the sample and spacing test does. The resets run
    // while dir still exists, because the fixture's members are destroyed only after TearDown.
    void TearDown() override {
        overlay_autocapture_reset_for_testing();
        overlay_capture_reset_for_testing();
        overlay_clock_set_for_testing(nullptr);
        code_provider_set_for_testing(nullptr);
    }
    // Before these steps a tick reports "disabled"; after them it gets as far as the "interval"
    // gate.
    static void activate() {
        fntrace_mark_game_started(&mini_guest::cpu);
        overlay_capture_set_enabled(1);
        overlay_autocapture_set_enabled(1);
        const uint8_t word[4] = {1, 2, 3, 4};
        overlay_capture_on_dma(0x1BFFFC, 4, word);
    }
    // Advances the frame counter but not s_now_ms, so a test can reach a frame limit without
    // reaching the matching time limit, and the other way round.
    static void frames(uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) psx_frame_count_advance();
    }
    // Code that ran since the last capture: the next capture differs from the one before.
    static void new_code() {
        // The serial is static and is not reset between tests, so each call marks another word.
        // The bitmap has one bit per 4-byte word: the first call gives address 0x100004, which is
        // byte 0x8000, bit 1.
        static uint32_t serial = 0;
        const uint32_t at = 0x100000 + 4 * ++serial;
        memory_get_ram_ptr()[at] = static_cast<uint8_t>(serial);
        g_dirty_ram_exec_pc_bitmap[at >> 5] |= static_cast<uint8_t>(1u << ((at >> 2) & 7));
    }
    // Adds to running totals and never sets them, because the sampler works on the difference
    // since its last sample. Totals of 127 and then 255 give a second delta of 128.
    static void pressure(uint64_t dispatches, uint64_t insns) {
        g_dirty_window_dispatches += dispatches;
        g_dirty_ram_insns_run += insns;
    }
    static bool job_held() {
        int held = 0;
        overlay_autocapture_get_gates(nullptr, nullptr, &held, nullptr, nullptr, nullptr);
        return held != 0;
    }
    // Waits for the writer thread to finish the held job, then ticks: the job is joined.
    static void finish_write() {
        // The wait uses real time, at least 10 seconds before it gives up, while the test clock
        // stands still. The tick that joins the job also asks the provider, so s_fake must be set
        // up before this call. A failed ASSERT leaves only this helper, not the calling test.
        int state = 0;
        for (int i = 0; i < 5000; ++i) {
            overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
            if (state == 2) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_EQ(state, 2) << "the writer did not finish";
        overlay_autocapture_tick();
        EXPECT_STREQ(overlay_autocapture_gate_name(), "write-join");
    }
    tessaly_test::TempDir dir;
};

TEST_F(AutocaptureTest, PressureBelowEitherThresholdTakesNoCapture) {
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "disabled") << "the store is not active yet";
    activate();
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
    // The first row is one short of both thresholds. The other two reach one threshold exactly
    // with the other counter at zero, which shows that either is enough.
    const struct {
        uint64_t dispatches, insns;
        bool capture;
    } cases[] = {{127, 99999, false}, {128, 0, true}, {0, 100000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dispatches << " dispatches, " << c.insns << " instructions");
        // 301 frames and 5001 ms pass both the sample interval and the capture spacing, so
        // pressure alone decides the outcome.
        frames(301);
        s_now_ms += 5001;
        // Without new code the second capture would equal the first, and a repeated capture brings
        // no new request, so the count of 2 at the end would not be reached.
        new_code();
        pressure(c.dispatches, c.insns);
        overlay_autocapture_tick();
        EXPECT_STREQ(overlay_autocapture_gate_name(), "none") << "a sample was taken";
        uint64_t delta = 0;
        overlay_autocapture_get_status(nullptr, nullptr, &delta);
        EXPECT_EQ(delta, c.dispatches);
        EXPECT_EQ(overlay_autocapture_last_insns_delta(), c.insns);
        EXPECT_EQ(job_held(), c.capture);
        if (c.capture) finish_write();
    }
    uint32_t triggers = 0;
    overlay_autocapture_get_status(nullptr, &triggers, nullptr);
    EXPECT_EQ(triggers, 2u);
    EXPECT_EQ(s_fake.requests, 2);
}

TEST_F(AutocaptureTest, SamplesComeAfter120FramesOrTwoSecondsAndCapturesAfter300FramesOrFiveSeconds) {
    activate();
    new_code();
    frames(119);
    // The clock starts at 1, so this gives 1999 ms, one short of two seconds, just as 119 is one
    // short of 120 frames.
    s_now_ms += 1998;  // 1999 ms
    pressure(1000, 0);
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "interval");
    frames(1);  // 120 frames
    // No pressure is added before this tick: the one stopped at "interval" took no sample, so the
    // 1000 dispatches still count here.
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    ASSERT_TRUE(job_held());
    finish_write();
    new_code();
    // Two seconds without 120 frames also take a sample, but a capture waits for 300 frames or 5 s.
    frames(10);
    s_now_ms += 2000;
    pressure(1000, 0);
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
    EXPECT_FALSE(job_held());
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 0u);
    s_now_ms += 3000;  // 5 s after the capture
    EXPECT_EQ(overlay_autocapture_ms_since_sample(), 3000u);
    // The sample just before used up the earlier pressure, so without this the capture would fail
    // on the thresholds and not on spacing.
    pressure(1000, 0);
    overlay_autocapture_tick();
    EXPECT_TRUE(job_held());
    finish_write();
    new_code();
    // Frames alone: 300 after the last capture (samples every 2 s, 4 s in all).
    frames(299);
    s_now_ms += 2000;
    pressure(1000, 0);
    overlay_autocapture_tick();
    EXPECT_FALSE(job_held());
    frames(1);
    s_now_ms += 2000;
    pressure(1000, 0);
    overlay_autocapture_tick();
    EXPECT_TRUE(job_held());
}

TEST_F(AutocaptureTest, TheSameCaptureWithNothingNewCompiledDoublesTheBackOffUpTo64) {
    activate();
    // No code runs between the captures, so each one is the same (empty) capture.
    uint32_t factor = 0, futile = 0;
    // Entry k is the factor after capture k, and it also sets the wait before capture k + 1. For k
    // = 3 the wait uses factor 4: at 1199 frames the capture is held, at 1200 it goes.
    const uint32_t expected_factors[] = {1, 2, 4, 8, 16, 32, 64, 64};
    for (uint32_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        if (k == 0) {
            frames(120);
        } else {
            // Samples every 2 s; the capture waits for factor x 300 frames (or factor x 5 s).
            frames(expected_factors[k - 1] * 300 - 1);
            pressure(1000, 0);
            s_now_ms += 2000;
            overlay_autocapture_tick();
            EXPECT_STREQ(overlay_autocapture_gate_name(), "none");
            EXPECT_FALSE(job_held()) << "the back-off holds the capture until its mark";
            frames(1);
            // A single frame cannot bring the next sample, so time must. The round adds 4000 ms in
            // all, below the 5000 ms of factor 1, so only the frame count can release the capture.
            s_now_ms += 2000;
        }
        pressure(1000, 0);
        overlay_autocapture_tick();
        ASSERT_TRUE(job_held());
        finish_write();
        overlay_autocapture_get_futility(&factor, &futile);
        EXPECT_EQ(factor, expected_factors[k]);
        EXPECT_EQ(futile, k) << "the first request is never futile";
    }
    // Eight captures lead to one request: the seven repeats do not reach the provider.
    EXPECT_EQ(s_fake.requests, 1);
}

TEST_F(AutocaptureTest, AFailedWriteIsHeldAndRetriedAfterSixFrames) {
    // The history cannot be written (its directory's name is a file): the commit fails.
    tessaly_test::write_text(dir / "store" / "overlay_captures.json.d", "not a folder\n");
    activate();
    frames(120);
    pressure(1000, 0);
    overlay_autocapture_tick();
    ASSERT_TRUE(job_held());
    int state = 0;
    // State 2 means that the writer has ended, not that it succeeded, so this loop ends for the
    // failed commit as well.
    for (int i = 0; i < 5000 && state != 2; ++i) {
        overlay_autocapture_get_gates(nullptr, &state, nullptr, nullptr, nullptr, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    overlay_autocapture_tick();  // joined, failed: held for 6 frames
    uint32_t attempts = 0;
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, &attempts, nullptr, nullptr);
    EXPECT_EQ(attempts, 1u);
    frames(5);
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "write-retry");
    // The obstacle goes before the sixth frame, so the retry can write. No pressure is added,
    // because the retry uses the job already held.
    fs::remove(dir / "store" / "overlay_captures.json.d");
    frames(1);
    overlay_autocapture_tick();  // the retry starts
    finish_write();
    EXPECT_EQ(s_fake.requests, 1);
}

TEST_F(AutocaptureTest, ABusyOrRefusingProviderKeepsTheCapturePending) {
    activate();
    frames(120);
    pressure(1000, 0);
    overlay_autocapture_tick();
    // Set before finish_write, whose joining tick makes the request that is to be refused.
    s_fake.accept = 0;
    finish_write();
    EXPECT_EQ(s_fake.requests, 1);
    int pending = 0;
    uint32_t attempts = 0;
    // The last two outputs belong to the provider request; the write attempts checked in the
    // failed-write test are the fourth.
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, &attempts);
    EXPECT_EQ(pending, 1);
    EXPECT_EQ(attempts, 1u);
    frames(5);
    overlay_autocapture_tick();
    EXPECT_STREQ(overlay_autocapture_gate_name(), "provider-pending");
    EXPECT_EQ(s_fake.requests, 1) << "asked again after 6 frames";
    s_fake.accept = 1;
    s_fake.busy = 1;
    frames(1);
    overlay_autocapture_tick();
    EXPECT_EQ(s_fake.requests, 1) << "a busy provider is not asked";
    s_fake.busy = 0;
    // No frame passes between the busy tick and this one, so finding the provider busy does not
    // start another six-frame wait.
    overlay_autocapture_tick();
    EXPECT_EQ(s_fake.requests, 2);
    overlay_autocapture_get_gates(nullptr, nullptr, nullptr, nullptr, &pending, nullptr);
    EXPECT_EQ(pending, 0);
}

}  // namespace
