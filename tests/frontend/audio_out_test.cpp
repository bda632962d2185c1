#include "frontend/audio_out.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/test_util.h"
#include "core/clock.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "frontend/frontend_settings.h"
#include "frontend/osd.h"
#include "netplay/netplay.h"

// The rollback's re-simulation flag as the sound output sees it (the fake netplay front's answers no).
namespace {
int g_replaying = 0;
}
int psx_netplay_is_resimulating() { return g_replaying; }

namespace {

constexpr uint32_t kSpucnt = 0x1F801DAA;

// An SPU that plays a constant CD-audio level, and a paused dummy device so that nothing drains the ring.
struct AudioOut : ::testing::Test {
    void SetUp() override {
        ASSERT_STREQ(std::getenv("SDL_AUDIODRIVER"), "dummy");
        spu_init();
        spu_write(0x1F801D80, 0x3FFF);
        spu_write(0x1F801D82, 0x3FFF);
        spu_write(0x1F801DB0, 0x7FFF);
        spu_write(0x1F801DB2, 0x7FFF);
        spu_write(kSpucnt, 0x8001);  // SPU on, CD audio in
        std::vector<int16_t> cd(2 * 300000, 12000);
        spu_cd_audio_push(cd.data(), 300000);
        psx_cycle_count = 1000;
        sdl_audio_open();
        ASSERT_NE(sdl_audio_device, 0u) << SDL_GetError();
        SDL_PauseAudioDevice(sdl_audio_device, 1);
        sdl_audio_pump(false);  // baseline
    }
    void TearDown() override {
        g_replaying = 0;
        sdl_audio_close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    static uint64_t spu_frames() {
        SpuDebugInfo info;
        spu_debug_info(&info);
        return info.rendered_frames;
    }
    static uint64_t pushed() {
        const Rab* r = sdl_audio_ring();
        return r ? r->stats.frames_pushed : 0;
    }
    // The newest n frames in the ring, left channel, as 16-bit values.
    static std::vector<int> ring_tail(int n) {
        const Rab* r = sdl_audio_ring();
        std::vector<int> out;
        for (uint64_t i = r->write_pos - n; i < r->write_pos; ++i)
            out.push_back(static_cast<int>(r->ring[(i % r->capacity) * 2] * 32768.0f));
        return out;
    }
    static void advance_frames(uint64_t frames) { psx_cycle_count += frames * kAudioCyclesPerFrame; }
};

// Frame n falls due at guest cycle (n + 1) * 768 however the pumps split the time, so a state holding the
// cycle count holds the SPU's place too.
TEST_F(AudioOut, FramesFallDueAtEveryMultipleOf768CyclesWhereverThePumpsHappen) {
    const uint64_t base = spu_frames();
    psx_cycle_count = 2 * kAudioCyclesPerFrame - 1;  // the baseline pump stood at 1000, in frame 1
    sdl_audio_pump(false);
    EXPECT_EQ(spu_frames() - base, 0u);
    psx_cycle_count += 1;
    sdl_audio_pump(false);
    EXPECT_EQ(spu_frames() - base, 1u);
    psx_cycle_count += 767;
    sdl_audio_pump(false);
    EXPECT_EQ(spu_frames() - base, 1u);
    psx_cycle_count += 1537;  // to the start of frame 5
    sdl_audio_pump(false);
    EXPECT_EQ(spu_frames() - base, 4u);
    EXPECT_EQ(pushed(), 4u);
    EXPECT_EQ(sdl_audio_rendered_through(), psx_cycle_count);
}

TEST_F(AudioOut, StallOfflineAdvancesTheSpuThroughEveryDueFrameAndPlaysTheNewestPiece) {
    const uint64_t base = spu_frames();
    const uint64_t cycles_before = psx_cycle_count;
    psx_cycle_count += 10000ull * kAudioCyclesPerFrame + 100;
    sdl_audio_pump(false);
    EXPECT_EQ(spu_frames() - base, (psx_cycle_count - cycles_before) / kAudioCyclesPerFrame);
    EXPECT_EQ(pushed(), 2048u);
    // The remainder of the division is carried, not dropped.
    psx_cycle_count += kAudioCyclesPerFrame - 100;
    sdl_audio_pump(false);
    EXPECT_EQ(spu_frames() - base, 10001u);
}

// A load puts the clock back to the state's count: the frames due after it are rendered once more, none of
// those between the last pump and the load; taking a state first renders what is due up to its count.
TEST_F(AudioOut, AStateHoldsTheSpuRenderedThroughItsOwnCycleCount) {
    const uint64_t base = spu_frames();
    advance_frames(10);
    psx_cycle_count += 100;
    sdl_audio_catch_up();
    EXPECT_EQ(spu_frames() - base, 10u);
    const uint64_t saved_at = psx_cycle_count;
    advance_frames(500);
    sdl_audio_pump(false);
    EXPECT_EQ(spu_frames() - base, 510u);
    psx_cycle_count = saved_at;
    sdl_audio_state_loaded();
    EXPECT_EQ(sdl_audio_rendered_through(), saved_at);
    psx_cycle_count += kAudioCyclesPerFrame;
    sdl_audio_pump(false);
    EXPECT_EQ(spu_frames() - base, 511u) << "one frame boundary since the saved count";
}

TEST_F(AudioOut, VolumeScalesEveryPassedOnSampleTruncatingTowardZero) {
    advance_frames(600);  // past the SPU's CD-audio start
    sdl_audio_pump(false);
    advance_frames(100);
    sdl_audio_pump(false);
    const int full = ring_tail(1)[0];
    ASSERT_GT(full, 1000);
    for (int s : ring_tail(100)) ASSERT_EQ(s, full);
    host_volume_set(50);
    advance_frames(100);
    sdl_audio_pump(false);
    for (int s : ring_tail(100)) ASSERT_EQ(s, full * 50 / 100);
    host_volume_set(33);
    advance_frames(100);
    sdl_audio_pump(false);
    for (int s : ring_tail(100)) ASSERT_EQ(s, full * 33 / 100);
}

TEST_F(AudioOut, MovieMuteFadesOutHoldsEightFramesThenFadesBackIn) {
    advance_frames(700);
    sdl_audio_update(false, false);
    const int full = ring_tail(1)[0];
    ASSERT_GT(full, 1000);

    uint64_t before = pushed();
    sdl_audio_update(true, false);  // 40 ms rendered and faded to silence at once
    EXPECT_EQ(pushed() - before, 1764u);
    const auto fade = ring_tail(1764);
    EXPECT_EQ(fade[0], full);
    EXPECT_LT(fade[882], full * 6 / 10);
    EXPECT_GT(fade[882], full * 4 / 10);
    EXPECT_LE(fade[1763], full / 1764 + 1);
    for (size_t i = 1; i < fade.size(); ++i) ASSERT_LE(fade[i], fade[i - 1]);

    // While muted the mid-frame pump and further mute frames add nothing.
    before = pushed();
    const uint64_t spu_before = spu_frames();
    for (int i = 0; i < 5; ++i) {
        advance_frames(735);
        sdl_audio_pump_midframe();
        sdl_audio_update(true, false);
    }
    EXPECT_EQ(pushed(), before);
    // The hangover: eight more presented frames stay silent after the skip ends.
    for (int i = 0; i < 8; ++i) {
        advance_frames(735);
        sdl_audio_update(false, false);
        ASSERT_EQ(pushed(), before) << i;
    }
    EXPECT_EQ(spu_frames(), spu_before);
    advance_frames(735);
    sdl_audio_update(false, false);  // the SPU catches up; the newest 2048 frames play, fading in
    EXPECT_EQ(pushed() - before, 2048u);
    const auto in = ring_tail(2048);
    EXPECT_EQ(in[0], 0);
    EXPECT_LT(in[882], full * 6 / 10);
    EXPECT_GT(in[882], full * 4 / 10);
    EXPECT_EQ(in[1764], full);
}

TEST_F(AudioOut, TurboSinkDiscardsThenFadesBackIn) {
    g_turbo_audio_sink_enabled = 1;
    advance_frames(700);
    sdl_audio_update(false, false);
    const int full = ring_tail(1)[0];
    const uint64_t before = pushed();
    for (int i = 0; i < 3; ++i) {
        advance_frames(735);
        sdl_audio_update(false, true);
        advance_frames(735);
        sdl_audio_pump_midframe();  // the sink gate also holds mid-frame
    }
    EXPECT_EQ(pushed(), before);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    EXPECT_EQ(g_turbo_audio_sink_frames, 6u * 735);
    advance_frames(735);
    sdl_audio_update(false, false);
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    const auto in = ring_tail(735);
    EXPECT_EQ(in[0], 0);
    EXPECT_LT(in[734], full);
    // Without the sink switch, turbo plays normally.
    g_turbo_audio_sink_enabled = 0;
    const uint64_t mid = pushed();
    advance_frames(735);
    sdl_audio_update(false, true);
    EXPECT_EQ(pushed() - mid, 735u);
}

// A replayed frame was heard when it ran first. Its SPU renders at the same pumps as then, since the SPU's
// state depends on when frames are rendered against the guest's writes, but nothing reaches the device.
TEST_F(AudioOut, AReplayedFrameRendersWhereItDidLiveAndIsNotHeardAgain) {
    const uint64_t base = spu_frames();
    const uint64_t before = pushed();
    g_replaying = 1;
    for (uint64_t i = 0; i < 3; ++i) {
        advance_frames(400);
        sdl_audio_pump_midframe();
        EXPECT_EQ(spu_frames() - base, i * 735 + 400);
        advance_frames(335);
        sdl_audio_pump(true);  // the present of a replayed frame
    }
    EXPECT_EQ(pushed(), before);
    g_replaying = 0;
    advance_frames(400);
    sdl_audio_pump_midframe();
    EXPECT_EQ(spu_frames() - base, 3u * 735 + 400);
    EXPECT_EQ(pushed() - before, 400u);
}

TEST_F(AudioOut, StatsComeFromTheRing) {
    double fill = -1, target = -1, corr = -1;
    uint64_t under = 9, over = 9;
    int32_t legacy = -1, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &over, &corr, &legacy, &rate), 1);
    EXPECT_EQ(target, 180.0);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(under, 0u);
}

// Without a sound device (here ALSA with a configuration that names none) the run goes on with SDL's dummy
// driver, told in one line, and the ALSA library's own messages stay off standard error.
TEST(AudioDevice, WithoutASoundDeviceTheDummyDriverTakesTheSoundAndOneLineSaysSo) {
    tessaly_test::TempDir dir;
    tessaly_test::write_text(dir / "asound.conf", "");
    setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    testing::internal::CaptureStderr();
    sdl_audio_open();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(sdl_audio_device, 0u);
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
    EXPECT_EQ(err.rfind("tessaly: no sound device could be opened (", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    sdl_audio_close();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    unsetenv("ALSA_CONFIG_PATH");
}

TEST(AudioLegacyMode, ZeroKeepsRingMode) {
    setenv("TESSALY_AUDIO_LEGACY", "0", 1);
    EXPECT_FALSE(audio_legacy_mode());
}

TEST(AudioLegacyMode, EmptyKeepsRingMode) {
    setenv("TESSALY_AUDIO_LEGACY", "", 1);
    EXPECT_FALSE(audio_legacy_mode());
}

TEST(AudioLegacyMode, QueueAboveItsLimitDropsTheRenderedFrames) {
    setenv("TESSALY_AUDIO_LEGACY", "1", 1);
    ASSERT_TRUE(audio_legacy_mode());
    spu_init();
    psx_cycle_count = 1000;
    sdl_audio_open();
    ASSERT_NE(sdl_audio_device, 0u);
    SDL_PauseAudioDevice(sdl_audio_device, 1);
    EXPECT_EQ(sdl_audio_ring(), nullptr);
    sdl_audio_pump(false);
    psx_cycle_count += 100 * kAudioCyclesPerFrame;
    sdl_audio_pump(false);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 400u);

    std::vector<uint8_t> fill(kAudioLegacyQueueMaxBytes + 1 - 400);
    ASSERT_EQ(psx_sdl_audio_queue(sdl_audio_device, fill.data(), static_cast<uint32_t>(fill.size())), 0);
    SpuDebugInfo info;
    spu_debug_info(&info);
    const uint64_t spu_before = info.rendered_frames;
    psx_cycle_count += 100 * kAudioCyclesPerFrame;
    sdl_audio_pump(false);
    spu_debug_info(&info);
    EXPECT_EQ(info.rendered_frames - spu_before, 100u);  // rendered ...
    EXPECT_EQ(psx_sdl_audio_queued_size(), kAudioLegacyQueueMaxBytes + 1);  // ... and dropped
    AudioTraceStats ts;
    audio_trace_get_stats(&ts);
    EXPECT_EQ(ts.pump_skips, 1u);

    psx_sdl_audio_clear();  // an empty queue after audio was played counts as an underrun
    psx_cycle_count += 10 * kAudioCyclesPerFrame;
    sdl_audio_pump(false);
    EXPECT_EQ(g_legacy_underruns, 1u);
    EXPECT_EQ(psx_sdl_audio_queued_size(), 40u);
    sdl_audio_close();
}

}  // namespace
