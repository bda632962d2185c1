// The audio resampling ring: the emulation thread pushes 16-bit frames at the SPU's rate, the audio device
// pulls them at its own rate through a windowed-sinc polyphase resampler whose ratio a rate controller trims
// so that the ring stays near its target fill. Starved or not yet started, the ring fades its last frame
// to silence over 3 ms instead of clicking, and fades back in when input returns.
//
// Plain C++ over a caller-owned state; not thread-safe by itself: the caller keeps push and pull apart
// (the front end pushes under the audio device's lock, and the device calls pull with that lock held).
#pragma once

#include <cstdint>

struct RabConfig {
    int32_t channels;          // 1 or 2, frames interleaved
    double input_rate;         // Hz, rate of the frames given to rab_push
    double output_rate;        // Hz, rate at which rab_pull is asked for frames
    int32_t taps;              // filter length in input frames; even, at least 4
    int32_t phases;            // sub-sample positions of the filter table; at least 16
    double target_fill_ms;     // fill the controller holds; output starts once it is first reached
    double capacity_ms;        // ring size (at least target fill + 40 ms)
    double proportional_gain;  // applied to the filtered relative fill error
    double integral_gain;      // per second
    double correction_limit;   // largest relative rate correction (0.005 = 0.5 %)
    double error_filter_ms;    // time constant of the one-pole low-pass on the fill error
    double slew_pct_per_s;     // the correction moves by at most this percentage per second of output
    double dead_band_ms;       // a fill this close to the target counts as no error
    double spare_low_ms;       // carried in the record and the state; nothing reads them
    double spare_high_ms;
};

struct RabStats {
    uint64_t frames_pushed;
    uint64_t frames_pulled;
    uint64_t underrun_frames;
    uint64_t overflow_frames;
    double last_fill_ms;
    double last_correction;
};

struct Rab {
    RabConfig config;
    int32_t half_taps;
    float* table;  // phases rows of taps coefficients
    float* ring;   // capacity frames of channels samples
    int64_t capacity;
    uint64_t write_pos;  // absolute index of the next frame written; frame i lives in slot i % capacity
    double read_pos;     // absolute fractional input position of the next output frame
    double step;         // input frames consumed per output frame
    double filtered_error;
    double correction;
    double integral;
    double fade_gain;  // 0..1
    int32_t started;   // the fill has reached the target once
    float last_frame[2];
    RabStats stats;
};

// rab_init results.
enum RabInitResult : int32_t {
    kRabOk = 0,
    kRabNullArgument = 1,
    kRabBadChannels = 2,
    kRabBadTaps = 3,
    kRabBadPhases = 4,
    kRabBadRate = 5,
    kRabTableAllocFailed = 6,
    kRabRingAllocFailed = 7,
};

void rab_config_defaults(RabConfig* config);
// Zeroes the state whole, then builds the filter table and the ring. The state must not hold allocations.
int32_t rab_init(Rab* rab, const RabConfig* config);
void rab_free(Rab* rab);
void rab_push(Rab* rab, const int16_t* frames, int32_t count);
void rab_pull(Rab* rab, int16_t* out, int32_t count);
double rab_fill_ms(const Rab* rab);
void rab_get_stats(const Rab* rab, RabStats* out);
