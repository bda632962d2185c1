/*
 * Pushes small stereo buffers and events into the audio trace, then checks its statistics, event
 * list and WAV output, the last also by running soxi, which must be installed. Each test calls
 * audio_trace_init first so that it starts from empty taps.
 */
#include "devices/audio_trace.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/test_util.h"

using tessaly_test::TempDir;

TEST(AudioTrace, TapStatisticsAndEvents) {
    audio_trace_init();
    // Four left/right pairs: one silent, three with a nonzero sample. Of those only the pairs with
    // 300 and -1000 count as loud, and the peak is a magnitude.
    std::vector<int16_t> frames = {0, 0, 100, -5, 300, 2, -1000, 0};
    audio_trace_pcm(2, frames.data(), 4);
    audio_trace_pcm(7, frames.data(), 4);  // no such tap
    audio_trace_pcm(2, nullptr, 4);
    AudioTraceStats st;
    audio_trace_event(kAudioEventPump, 0, 900);
    audio_trace_event(kAudioEventPump, 0, 300);
    audio_trace_event(kAudioEventUnderrun, 0, 0);
    audio_trace_get_stats(&st);
    EXPECT_EQ(st.taps[2].frames, 4u);
    EXPECT_EQ(st.taps[2].nonsilent_frames, 3u);
    EXPECT_EQ(st.taps[2].loud_frames, 2u);
    EXPECT_EQ(st.taps[2].peak, 1000);
    EXPECT_EQ(st.pump_calls, 2u);
    EXPECT_EQ(st.queue_high_water, 900u);
    // The underrun's argument of 0 does not lower this mark; only the pump events feed it.
    EXPECT_EQ(st.queue_low_water, 300u);
    EXPECT_EQ(st.underruns, 1u);
    EXPECT_EQ(audio_trace_tap_total(2), 4u);
    EXPECT_EQ(audio_trace_tap_total(9), 0u);
    std::vector<AudioEvent> ev(10);
    ASSERT_EQ(audio_trace_events_get(ev.data(), ev.size()), 3u);
    EXPECT_EQ(ev[0].argument, 900u);
    EXPECT_EQ(ev[2].type, kAudioEventUnderrun);
    EXPECT_EQ(audio_trace_tap_rate(5), 44100u);
    // A rate of 0 is refused and the tap keeps its default.
    audio_trace_set_tap_rate(2, 0);
    EXPECT_EQ(audio_trace_tap_rate(2), 44100u);
}

TEST(AudioTrace, WavDumpIsReadableBySox) {
    TempDir dir;
    audio_trace_init();
    audio_trace_set_tap_rate(0, 48000);
    std::string wav;
    EXPECT_EQ(audio_trace_wav(1, -1, 0, &wav), -1) << "no CD audio pushed yet";
    std::vector<int16_t> frames(1000 * 2);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<int16_t>(i * 7);
    audio_trace_pcm(0, frames.data(), 1000);
    EXPECT_EQ(audio_trace_wav(0, -1, 0, &wav), 1000);
    tessaly_test::write_text(dir / "all.wav", wav);
    // Frames run from 0 to 999, so a start of 1000 has nothing to write, while 500 frames from 900
    // are cut to 100.
    EXPECT_EQ(audio_trace_wav(0, 1000, 1, &wav), -1);
    EXPECT_EQ(audio_trace_wav(0, 900, 500, &wav), 100);

    // A 44-byte header, then 100 frames of 4 bytes.
    ASSERT_EQ(wav.size(), 44u + 400u);
    EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
    int16_t first;
    std::memcpy(&first, wav.data() + 44, 2);
    // Frame 900 starts at sample 1800, two samples to a frame.
    EXPECT_EQ(first, static_cast<int16_t>(1800 * 7));

    const std::string f = "'" + (dir / "all.wav").string() + "'";
    std::string cmd = "soxi -r " + f + " && soxi -c " + f + " && soxi -b " + f + " && soxi -s " + f + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[256] = {};
    std::string out;
    while (fgets(buf, sizeof buf, p)) out += buf;
    int status = pclose(p);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "48000\n2\n16\n1000\n");
}
