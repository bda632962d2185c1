/*
 * Keeps everything in one static AudioTrace that audio_trace_pcm and audio_trace_event fill and
 * the query functions read. Positions are running totals that are not wrapped; masking one with
 * the ring size, a power of two, gives its slot. The totals alone tell which part of a ring is
 * valid, so a reader derives the oldest retained entry from them. Each event is stamped with tap
 * 0's frame total and the last noted video frame, which ties the event list to the recorded sound.
 * audio_trace_wav copies a stretch of a tap's ring into a complete WAV image in memory.
 */
#include "devices/audio_trace.h"


#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kDefaultRate = 44100;
constexpr int kLoudMagnitude = 256;

struct Tap {
    // Left and right interleaved: frame slot k occupies elements 2k and 2k + 1.
    int16_t ring[kAudioTapFrames * 2];
    // Frames ever written, not frames held; it goes on counting after the ring has wrapped.
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> nonsilent{0};
    std::atomic<uint64_t> loud{0};
    std::atomic<int32_t> peak{0};
    std::atomic<uint32_t> rate{kDefaultRate};
};

struct AudioTrace {
    Tap taps[kAudioTapCount];
    AudioEvent events[kAudioEventRingSize];
    std::atomic<uint64_t> event_count{0};
    std::atomic<uint32_t> noted_frame{0};
    uint64_t pump_calls = 0, pump_skips = 0, underruns = 0;
    // The low mark starts at the largest value so that the first pump event replaces it.
    uint32_t queue_high = 0, queue_low = 0xFFFFFFFFu;
    uint64_t mutes = 0, unmutes = 0;
};

// Large rings (80 MiB): static storage, touched only where written.
AudioTrace s_trace;

// Bytes are placed by shifting, so the WAV fields come out little-endian on any host.
void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void raise_peak(std::atomic<int32_t>& peak, int32_t value) {
    int32_t cur = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads cur, so the loop ends either when value is stored or when another
    // thread has set a peak at least as high.
    while (value > cur && !peak.compare_exchange_weak(cur, value, std::memory_order_relaxed)) {
    }
}

}  // namespace

// Samples and events stay in memory, but with the totals at 0 no reader reaches them. The tap
// rates are kept.
void audio_trace_init() {
    for (Tap& t : s_trace.taps) {
        t.frames.exchange(0);
        t.nonsilent.store(0, std::memory_order_relaxed);
        t.loud.store(0, std::memory_order_relaxed);
        t.peak.store(0, std::memory_order_relaxed);
    }
    s_trace.event_count.exchange(0);
    s_trace.noted_frame.exchange(0);
    s_trace.pump_calls = s_trace.pump_skips = s_trace.underruns = 0;
    s_trace.queue_high = 0;
    s_trace.queue_low = 0xFFFFFFFFu;
    s_trace.mutes = s_trace.unmutes = 0;
}

void audio_trace_set_tap_rate(int tap, uint32_t rate) {
    // A zero rate is ignored, so the WAV header always has a usable one.
    if (tap < 0 || tap >= kAudioTapCount || rate == 0) return;
    s_trace.taps[tap].rate.store(rate, std::memory_order_relaxed);
}

uint32_t audio_trace_tap_rate(int tap) {
    if (tap < 0 || tap >= kAudioTapCount) return kDefaultRate;
    return s_trace.taps[tap].rate.load(std::memory_order_relaxed);
}

void audio_trace_pcm(int tap, const int16_t* frames_lr, int frames) {
    if (tap < 0 || tap >= kAudioTapCount || !frames_lr || frames <= 0) return;
    Tap& t = s_trace.taps[tap];
    // Claim the positions first so that a second writer appends behind this one.
    uint64_t base = t.frames.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed);
    // Counted locally and added once per call, which costs a few atomic operations per block
    // instead of several per frame.
    uint64_t nonsilent = 0, loud = 0;
    int32_t peak = 0;
    for (int i = 0; i < frames; ++i) {
        int16_t l = frames_lr[2 * i], r = frames_lr[2 * i + 1];
        // Wraps at the ring's end: with base 4194302, four frames go to slots 4194302, 4194303, 0
        // and 1.
        uint32_t slot = static_cast<uint32_t>((base + static_cast<uint64_t>(i)) & (kAudioTapFrames - 1));
        t.ring[2 * slot] = l;
        t.ring[2 * slot + 1] = r;
        // The louder channel decides. The work is done in 32 bits because -32768 has magnitude
        // 32768, which int16_t cannot hold; the peak can therefore reach 32768.
        int32_t m = std::max(std::abs(static_cast<int32_t>(l)), std::abs(static_cast<int32_t>(r)));
        if (m != 0) ++nonsilent;
        if (m > kLoudMagnitude) ++loud;
        peak = std::max(peak, m);
    }
    t.nonsilent.fetch_add(nonsilent, std::memory_order_relaxed);
    t.loud.fetch_add(loud, std::memory_order_relaxed);
    raise_peak(t.peak, peak);
}

// Every type is put in the ring; the switch only adds running totals for some of them, and these
// outlast the ring entries. For a pump event the argument is taken as the queue level.
void audio_trace_event(uint16_t type, int32_t value, uint32_t argument) {
    uint64_t seq = s_trace.event_count.fetch_add(1, std::memory_order_relaxed);
    AudioEvent& e = s_trace.events[seq & (kAudioEventRingSize - 1)];
    e.seq = seq;
    e.tap0_frames = s_trace.taps[0].frames.load(std::memory_order_relaxed);
    e.frame = s_trace.noted_frame.load(std::memory_order_relaxed);
    e.type = type;
    e.zero = 0;
    e.value = value;
    e.argument = argument;
    switch (type) {
        case kAudioEventPump:
            ++s_trace.pump_calls;
            s_trace.queue_high = std::max(s_trace.queue_high, argument);
            s_trace.queue_low = std::min(s_trace.queue_low, argument);
            break;
        case kAudioEventPumpSkip: ++s_trace.pump_skips; break;
        case kAudioEventUnderrun: ++s_trace.underruns; break;
        case kAudioEventMute: ++s_trace.mutes; break;
        case kAudioEventUnmute: ++s_trace.unmutes; break;
        default: break;
    }
}

void audio_trace_note_frame(uint32_t frame) { s_trace.noted_frame.store(frame, std::memory_order_relaxed); }

// The numbers are loaded one by one, so while a tap is being fed they may stem from slightly
// different moments: its frame total rises before its loudness counts.
void audio_trace_get_stats(AudioTraceStats* out) {
    if (!out) return;
    for (int i = 0; i < kAudioTapCount; ++i) {
        const Tap& t = s_trace.taps[i];
        out->taps[i].frames = t.frames.load(std::memory_order_relaxed);
        out->taps[i].nonsilent_frames = t.nonsilent.load(std::memory_order_relaxed);
        out->taps[i].loud_frames = t.loud.load(std::memory_order_relaxed);
        out->taps[i].peak = t.peak.load(std::memory_order_relaxed);
    }
    out->pump_calls = s_trace.pump_calls;
    out->pump_skips = s_trace.pump_skips;
    out->underruns = s_trace.underruns;
    out->queue_high_water = s_trace.queue_high;
    // No pump event has been seen yet, so the starting value is reported as 0.
    out->queue_low_water = s_trace.queue_low == 0xFFFFFFFFu ? 0 : s_trace.queue_low;
    out->mute_events = s_trace.mutes;
    out->unmute_events = s_trace.unmutes;
    out->events = s_trace.event_count.load(std::memory_order_relaxed);
}

uint64_t audio_trace_tap_total(int tap) {
    if (tap < 0 || tap >= kAudioTapCount) return 0;
    return s_trace.taps[tap].frames.load(std::memory_order_relaxed);
}

uint64_t audio_trace_events_total() { return s_trace.event_count.load(std::memory_order_relaxed); }

// Gives the newest events, oldest of them first: with 10 recorded and room for 3, out receives
// numbers 7, 8 and 9. The result is also bounded by what the ring holds.
size_t audio_trace_events_get(AudioEvent* out, size_t count) {
    if (!out) return 0;
    uint64_t total = audio_trace_events_total();
    uint64_t n = std::min<uint64_t>({count, total, kAudioEventRingSize});
    for (uint64_t i = 0; i < n; ++i) out[i] = s_trace.events[(total - n + i) & (kAudioEventRingSize - 1)];
    return static_cast<size_t>(n);
}

int64_t audio_trace_wav(int tap, int64_t start, int64_t count, std::string* out) {
    if (tap < 0 || tap >= kAudioTapCount || !out) return -1;
    const Tap& t = s_trace.taps[tap];
    const uint64_t written = t.frames.load(std::memory_order_relaxed);
    if (written == 0) return -1;
    if (start >= 0 && static_cast<uint64_t>(start) >= written) return -1;
    // After 5000000 frames the ring holds the last 4194304, so the oldest one left is number
    // 805696.
    const uint64_t retained = std::min<uint64_t>(written, kAudioTapFrames);
    const uint64_t oldest = written - retained;
    uint64_t first, frames;
    // A negative start with a count takes that many frames from the oldest end, not the latest
    // ones.
    if (start < 0) {
        first = oldest;
        frames = (count <= 0 || static_cast<uint64_t>(count) >= retained) ? retained : static_cast<uint64_t>(count);
    } else {
        // A start that has already been overwritten moves up to the oldest frame, and count runs
        // from there: start 100 in the example above begins at 805696.
        first = std::max<uint64_t>(static_cast<uint64_t>(start), oldest);
        uint64_t available = written - first;
        frames = count <= 0 ? available : std::min<uint64_t>(static_cast<uint64_t>(count), available);
        frames = std::min<uint64_t>(frames, kAudioTapFrames);
    }

    const uint32_t rate = t.rate.load(std::memory_order_relaxed);
    // Four bytes per stereo frame; a full ring makes 16777216 bytes, well within the header's
    // 32-bit sizes.
    const uint32_t data_bytes = static_cast<uint32_t>(frames * 4);
    std::string& wav = *out;
    wav.assign(44 + static_cast<size_t>(data_bytes), '\0');
    uint8_t* header = reinterpret_cast<uint8_t*>(wav.data());
    std::memcpy(header, "RIFF", 4);
    // This size leaves out the first 8 bytes of the file, so of the 44 header bytes 36 count.
    put_le32(header + 4, 36 + data_bytes);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    put_le32(header + 16, 16);
    // Format 1 is plain PCM, followed by two channels.
    put_le16(header + 20, 1);
    put_le16(header + 22, 2);
    put_le32(header + 24, rate);
    // Bytes per second, then below it bytes per frame and bits per sample; all three must agree
    // with the 4-byte frames written at the end.
    put_le32(header + 28, rate * 4);
    put_le16(header + 32, 4);
    put_le16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put_le32(header + 40, data_bytes);
    uint8_t* sample = header + 44;
    for (uint64_t i = 0; i < frames; ++i, sample += 4) {
        // Numbers are masked one at a time, so a stretch that crosses the ring's end comes out in
        // order.
        uint32_t slot = static_cast<uint32_t>((first + i) & (kAudioTapFrames - 1));
        put_le16(sample, static_cast<uint16_t>(t.ring[2 * slot]));
        put_le16(sample + 2, static_cast<uint16_t>(t.ring[2 * slot + 1]));
    }
    return static_cast<int64_t>(frames);
}
