// Audio trace: four PCM taps (0 SPU output, 1 CD-audio input, 2 host output, 3 SPU dry voice mix) in large
// rings with per-tap statistics, a ring of audio events, and WAV dumps of any tap.
//
// Tap 2 is fed both by the host audio pump on the emulation thread and by the audio device callback on the
// audio thread; positions and statistics are atomics (relaxed), so the two writers never race on them.
// Frames that the two threads write at the same moment may interleave in the ring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr int kAudioTapCount = 4;
constexpr uint32_t kAudioTapFrames = 1u << 22;   // 4,194,304 stereo frames per tap
constexpr uint32_t kAudioEventRingSize = 1u << 19;

enum AudioEventType : uint16_t {
    kAudioEventSpuWrite = 1,
    kAudioEventPump = 2,
    kAudioEventPumpSkip = 3,
    kAudioEventUnderrun = 4,
    kAudioEventMute = 5,
    kAudioEventUnmute = 6,
    kAudioEventCdPush = 7,
    kAudioEventSpuDmaWrite = 8,
    kAudioEventSpuRender = 10,
    kAudioEventSpuDmaRead = 11,
};

struct AudioEvent {
    uint64_t seq;
    uint64_t tap0_frames;
    uint32_t frame;
    uint16_t type;
    uint16_t zero;
    int32_t value;
    uint32_t argument;
};

struct AudioTapStats {
    uint64_t frames;
    uint64_t nonsilent_frames;
    uint64_t loud_frames;
    int32_t peak;
};

struct AudioTraceStats {
    AudioTapStats taps[kAudioTapCount];
    uint64_t pump_calls, pump_skips, underruns;
    uint32_t queue_high_water, queue_low_water;
    uint64_t mute_events, unmute_events;
    uint64_t events;
};

void audio_trace_init();
void audio_trace_set_tap_rate(int tap, uint32_t rate);
uint32_t audio_trace_tap_rate(int tap);
void audio_trace_pcm(int tap, const int16_t* frames_lr, int frames);
void audio_trace_event(uint16_t type, int32_t value, uint32_t argument);
void audio_trace_note_frame(uint32_t frame);
void audio_trace_get_stats(AudioTraceStats* out);
uint64_t audio_trace_tap_total(int tap);
uint64_t audio_trace_events_total();
size_t audio_trace_events_get(AudioEvent* out, size_t count);
// A 16-bit stereo WAV file of the tap in *out. start < 0: from the oldest retained frame; count 0: all.
// Returns the frames in it, or -1 (no such tap, nothing recorded, start past the last frame).
int64_t audio_trace_wav(int tap, int64_t start, int64_t count, std::string* out);
