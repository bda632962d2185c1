/*
 * Stores pushed 16-bit frames as floats in a circular buffer and, on each pull, resamples them to
 * the output rate through a filter table computed once by rab_init. A pull first lets the
 * controller choose the step from the present fill, then makes its whole block with that step.
 * Push and pull meet in the two positions and the buffered samples. Output frames that cannot be
 * made repeat the last one under a falling gain.
 */
#include "frontend/audio_ring.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCutoff = 0.92;           // of the lower of the two Nyquist rates
constexpr double kFadeSeconds = 0.003;     // a full fade in or out
constexpr double kMinPullMs = 0.1, kMaxPullMs = 100.0;
constexpr double kSampleScale = 1.0 / 32768.0;

// Before the first push, write_pos is 0 while read_pos already stands at half_taps - 1 (15 for 32
// taps), so the raw difference is negative and counts as empty.
double fill_frames(const Rab* r) { return std::max(0.0, static_cast<double>(r->write_pos) - r->read_pos); }

// Row p is the filter for a read position p / phases past a whole frame. Tap half - 1 sits on that
// whole frame (x = -f), which is why rab_pull starts its window at base - half + 1; the two must
// change together.
void build_table(Rab* r) {
    const RabConfig& c = r->config;
    // Downsampling lowers the cutoff so that content above the output's Nyquist rate does not fold
    // back: 48,000 to 44,100 Hz gives 0.92 * 44,100 / 48,000 = 0.845.
    const double cutoff = c.input_rate <= c.output_rate ? kCutoff : kCutoff * c.output_rate / c.input_rate;
    const int half = r->half_taps;
    for (int p = 0; p < c.phases; ++p) {
        float* row = r->table + static_cast<size_t>(p) * c.taps;
        const double f = static_cast<double>(p) / c.phases;
        double sum = 0.0;
        for (int t = 0; t < c.taps; ++t) {
            const double x = (t + 1 - half) - f;
            const double u = x / half;
            double w = 0.0;
            if (u > -1.0 && u < 1.0) {  // Blackman window over the filter's span
                const double a = (u + 1.0) * kPi;
                w = 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(2.0 * a);
            }
            const double y = x * cutoff;
            const double s = (y > -1e-9 && y < 1e-9) ? cutoff : std::sin(kPi * y) / (kPi * y) * cutoff;
            row[t] = static_cast<float>(w * s);
            sum += static_cast<double>(row[t]);
        }
        if (sum > 1e-12) {  // unity gain at DC for every phase
            const float inv = static_cast<float>(1.0 / sum);
            for (int t = 0; t < c.taps; ++t) row[t] *= inv;
        }
    }
}

// With the defaults, a fill of 198 ms against 180 is an error of 0.1; once the filter has settled,
// the gain of 0.02 asks for 0.002, so input is read 0.2 % faster. Errors beyond 0.25 either way
// are held at the 0.005 limit.
void run_controller(Rab* r, int32_t count) {
    const RabConfig& c = r->config;
    const double fill = fill_frames(r) * 1000.0 / c.input_rate;
    r->stats.last_fill_ms = fill;
    // An underrun does not clear started, so a starved ring resumes as soon as it has look-ahead
    // again instead of first refilling to the target.
    if (!r->started && fill >= c.target_fill_ms) r->started = 1;

    double dt = count * 1000.0 / c.output_rate;
    // dt is the time this pull covers: 480 frames at 48,000 Hz are 10 ms. The clamp bounds how far
    // one odd-sized request can move the filter and the slew.
    dt = dt < kMinPullMs ? kMinPullMs : std::min(dt, kMaxPullMs);
    const double dt_s = dt / 1000.0;

    const double target = c.target_fill_ms;
    const double error = (fill > target - c.dead_band_ms && fill < target + c.dead_band_ms)
                             ? 0.0
                             : (fill - target) / target;
    r->filtered_error += dt / (c.error_filter_ms + dt) * (error - r->filtered_error);

    const double limit = c.correction_limit;
    const double u = c.proportional_gain * r->filtered_error + r->integral;
    // Anti-windup: the integral only grows while the output is inside its limit or the error pulls it back.
    if ((u >= -limit && u <= limit) || (u > limit && r->filtered_error < 0) ||
        (u < -limit && r->filtered_error > 0))
        r->integral = std::clamp(r->integral + c.integral_gain * dt_s * r->filtered_error, -limit, limit);

    const double wanted = std::clamp(u, -limit, limit);
    const double max_move = c.slew_pct_per_s / 100.0 * dt_s;
    r->correction += std::clamp(wanted - r->correction, -max_move, max_move);
    r->stats.last_correction = r->correction;
    // A fill above the target consumes input faster.
    r->step = c.input_rate / c.output_rate * (1.0 + r->correction);
}

// Called once per output frame: 0.003 s at 48,000 Hz makes 144 steps, and min and max stop the
// gain exactly at the goal.
void move_fade(Rab* r, double goal) {
    const double delta = 1.0 / (kFadeSeconds * r->config.output_rate);
    if (goal > r->fade_gain) r->fade_gain = std::min(goal, r->fade_gain + delta);
    else r->fade_gain = std::max(goal, r->fade_gain - delta);
}

int16_t to_i16(double v) {
    v = std::clamp(v, -32768.0, 32767.0);
    return static_cast<int16_t>(std::nearbyint(v));  // default rounding: nearest, ties to even
}

}  // namespace

void rab_config_defaults(RabConfig* c) {
    if (!c) return;
    *c = RabConfig{};
    c->channels = 2;
    c->input_rate = 48000.0;
    c->output_rate = 48000.0;
    c->taps = 32;
    c->phases = 512;
    c->target_fill_ms = 180.0;
    c->capacity_ms = 280.0;
    c->proportional_gain = 0.02;
    c->integral_gain = 0.0;
    c->correction_limit = 0.005;
    c->error_filter_ms = 75.0;
    c->slew_pct_per_s = 0.75;
    c->dead_band_ms = 1.0;
    c->spare_low_ms = 12.0;
    c->spare_high_ms = 235.0;
}

int32_t rab_init(Rab* r, const RabConfig* c) {
    if (!r || !c) return kRabNullArgument;
    if (c->channels != 1 && c->channels != 2) return kRabBadChannels;
    if (c->taps < 4 || (c->taps & 1)) return kRabBadTaps;
    if (c->phases < 16) return kRabBadPhases;
    if (!(c->input_rate > 0.0) || !(c->output_rate > 0.0)) return kRabBadRate;

    std::memset(static_cast<void*>(r), 0, sizeof(*r));
    r->config = *c;
    r->half_taps = c->taps / 2;
    r->table = new (std::nothrow) float[static_cast<size_t>(c->phases) * c->taps];
    if (!r->table) return kRabTableAllocFailed;
    build_table(r);

    const double span_ms = std::max(c->target_fill_ms + 40.0, c->capacity_ms);
    // The defaults give 280 ms * 48 frames + 32 + 2 = 13,474 frames.
    r->capacity = static_cast<int64_t>(span_ms * c->input_rate / 1000.0) + c->taps + 2;
    const size_t samples = static_cast<size_t>(r->capacity) * c->channels;
    r->ring = new (std::nothrow) float[samples];
    // Both pointers are null after this failure, so rab_push ignores its input and rab_pull writes
    // zeros.
    if (!r->ring) {
        delete[] r->table;
        r->table = nullptr;
        return kRabRingAllocFailed;
    }
    std::fill(r->ring, r->ring + samples, 0.0f);
    r->read_pos = r->half_taps - 1;
    r->step = c->input_rate / c->output_rate;
    return kRabOk;
}

void rab_free(Rab* r) {
    if (!r) return;
    delete[] r->table;
    delete[] r->ring;
    r->table = nullptr;
    r->ring = nullptr;
}

void rab_push(Rab* r, const int16_t* frames, int32_t count) {
    if (!r || !r->ring || !frames || count <= 0) return;
    const int ch = r->config.channels;
    double fill = static_cast<double>(r->write_pos) - r->read_pos;
    for (int32_t i = 0; i < count; ++i) {
        // Checked for each frame, so even a push longer than the ring ends with its newest frames
        // kept.
        if (fill >= static_cast<double>(r->capacity - 1)) {
            // Full: drop the oldest frame; the read position keeps its fraction.
            r->read_pos += 1.0;
            r->stats.overflow_frames++;
            fill -= 1.0;
        }
        float* slot = r->ring + static_cast<size_t>((r->write_pos + i) % r->capacity) * ch;
        for (int c = 0; c < ch; ++c) slot[c] = static_cast<float>(frames[i * ch + c] * kSampleScale);
        fill += 1.0;
    }
    r->write_pos += count;
    r->stats.frames_pushed += count;
}

void rab_pull(Rab* r, int16_t* out, int32_t count) {
    if (!r || !out || count <= 0) return;
    const int ch = r->config.channels;
    if (!r->ring) {
        std::fill(out, out + static_cast<size_t>(count) * ch, int16_t{0});
        return;
    }
    run_controller(r, count);
    const int half = r->half_taps, taps = r->config.taps, phases = r->config.phases;
    for (int32_t i = 0; i < count; ++i) {
        bool produced = false;
        if (r->started) {
            const int64_t base = static_cast<int64_t>(std::floor(r->read_pos));
            // The last tap reads frame base + half, which must already be written: with base 100
            // and half 16, write_pos must be at least 117.
            if (static_cast<int64_t>(r->write_pos) <= base + half) {
                r->stats.underrun_frames++;  // too little look-ahead: hold the position, fade out
            } else {
                int phase = static_cast<int>((r->read_pos - static_cast<double>(base)) * phases);
                phase = std::min(phase, phases - 1);
                const float* row = r->table + static_cast<size_t>(phase) * taps;
                const int64_t first = base - half + 1;
                for (int c = 0; c < ch; ++c) {
                    float acc = 0.0f;
                    for (int t = 0; t < taps; ++t)
                        acc += row[t] * r->ring[static_cast<size_t>((first + t) % r->capacity) * ch + c];
                    r->last_frame[c] = acc;
                }
                r->read_pos += r->step;
                produced = true;
            }
        }
        // Also runs for frames that were not produced: last_frame then stays as it is while the
        // gain falls, and before the start it is zero, which gives silence.
        move_fade(r, produced ? 1.0 : 0.0);
        for (int c = 0; c < ch; ++c)
            out[static_cast<size_t>(i) * ch + c] = to_i16(r->last_frame[c] * r->fade_gain * 32768.0);
    }
    r->stats.frames_pulled += count;
}

double rab_fill_ms(const Rab* r) {
    if (!r || !(r->config.input_rate > 0.0)) return 0.0;
    return fill_frames(r) * 1000.0 / r->config.input_rate;
}

void rab_get_stats(const Rab* r, RabStats* out) {
    if (!r || !out) return;
    *out = r->stats;
}
