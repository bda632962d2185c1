#include "frontend/smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "frontend/frontend_settings.h"

namespace {

constexpr uint64_t kHashSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kHashPrime = 0x100000001B3ull;
constexpr uint32_t kSampleAllBelow = 8192;   // frames this small are sampled whole
constexpr uint32_t kSampleTarget = 4096;
constexpr int kStrongChange = 320;           // |dR| + |dG| + |dB| of one pixel

struct Smooth60State {
    std::vector<uint32_t> previous;  // the last frame seen, unblended
    uint64_t hash = 0;
    uint32_t width = 0, height = 0;
    bool valid = false;
    bool repeated = false;  // the last frame equalled the one before it
    bool announced = false;
};
Smooth60State g_smooth_60_state;

uint32_t sample_stride(uint64_t n) { return n < kSampleAllBelow ? 1 : static_cast<uint32_t>(n / kSampleTarget); }

uint64_t frame_hash(const uint32_t* px, uint64_t n) {
    uint64_t h = kHashSeed;
    const uint32_t stride = sample_stride(n);
    for (uint64_t i = 0; i < n; i += stride) h = (h ^ px[i]) * kHashPrime;
    return (n ^ h) * kHashPrime;
}

int channel_delta(uint32_t a, uint32_t b, int shift) {
    return std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
}

void store(Smooth60State& s, const uint32_t* px, uint64_t n, uint64_t hash, uint32_t w, uint32_t h) {
    s.previous.assign(px, px + n);
    s.hash = hash;
    s.width = w;
    s.height = h;
    s.valid = true;
}

}  // namespace

void smooth_60_reset() {
    Smooth60State& s = g_smooth_60_state;
    s.previous.clear();
    s.hash = 0;
    s.width = s.height = 0;
    s.valid = s.repeated = false;
}

bool smooth_60_has_state() { return g_smooth_60_state.valid; }

int psx_smooth_60fps_set(int on) {
    g_smooth_60fps = on ? 1 : 0;
    return g_smooth_60fps;
}

void smooth_60_present(uint32_t* px, uint32_t width, uint32_t height) {
    Smooth60State& s = g_smooth_60_state;
    const uint64_t n = static_cast<uint64_t>(width) * height;
    if (n == 0 || !px) {
        smooth_60_reset();
        return;
    }
    const uint64_t hash = frame_hash(px, n);
    if (!s.valid || s.width != width || s.height != height) {
        store(s, px, n, hash, width, height);
        s.repeated = false;
        return;
    }
    if (hash == s.hash && std::memcmp(px, s.previous.data(), n * sizeof(uint32_t)) == 0) {
        s.repeated = true;
        return;
    }
    if (s.repeated) {
        const uint32_t stride = sample_stride(n);
        uint64_t sampled = 0, strong = 0, sum = 0;
        for (uint64_t i = 0; i < n; i += stride) {
            const uint32_t a = px[i], b = s.previous[i];
            const int t = channel_delta(a, b, 16) + channel_delta(a, b, 8) + channel_delta(a, b, 0);
            ++sampled;
            strong += t > kStrongChange;
            sum += static_cast<uint64_t>(t);
        }
        // At most three quarters changed strongly, or a mean change of at most 360: not a scene cut.
        if (3 * sampled >= 4 * strong || 360 * sampled >= sum) {
            s.repeated = false;
            s.hash = hash;
            if (!s.announced) {
                s.announced = true;
                std::printf("tessaly: 60 FPS smoothing active (guest timing preserved)\n");
            }
            for (uint64_t i = 0; i < n; ++i) {
                const uint32_t cur = px[i], old = s.previous[i];
                s.previous[i] = cur;
                px[i] = argb_average(cur, old);
            }
            return;
        }
    }
    s.repeated = false;
    store(s, px, n, hash, width, height);
}

void frame_interpolation_schedule_reset(FrameInterpolationSchedule* s) {
    if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule* s, uint64_t now_ticks, uint64_t frequency,
                                       double game_hz, double display_hz) {
    if (!s) return 0;
    const double f = static_cast<double>(frequency);
    const bool bad = frequency == 0 || !std::isfinite(game_hz) || !std::isfinite(display_hz) || game_hz < 1.0 ||
                     game_hz > display_hz || game_hz > 1000.0 || display_hz > 1000.0 || f / game_hz < 1.0 ||
                     f / display_hz < 1.0;
    if (bad) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const double now = static_cast<double>(now_ticks);
    const double frame_ticks = f / game_hz, present_ticks = f / display_hz;
    if (s->anchor <= 0.0 || s->anchor > now + frame_ticks || now > s->anchor + 4.0 * frame_ticks) {
        // Restart (first frame, clock jumped, or more than four game frames late).
        s->start = now;
        s->end = now + frame_ticks;
        s->next_present = now + present_ticks;
    } else {
        s->start = s->anchor;
        s->end = s->anchor + frame_ticks;
    }
    s->anchor = s->end;
    s->present_interval = present_ticks;
    if (s->next_present + present_ticks <= now)
        s->next_present += std::floor((now - s->next_present) / present_ticks) * present_ticks;
    return 1;
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule* s, uint64_t now_ticks, uint64_t* present_time,
                                      float* weight) {
    if (!s || s->present_interval <= 0.0 || s->next_present > s->end + 0.5) return 0;
    double t = s->next_present;
    s->next_present += s->present_interval;
    t = std::min(std::max(t, static_cast<double>(now_ticks)), s->end);
    const double span = s->end - s->start;
    const double w = span <= 0.0 ? 1.0 : std::clamp((t - s->start) / span, 0.0, 1.0);
    if (present_time) *present_time = static_cast<uint64_t>(t + 0.5);
    if (weight) *weight = static_cast<float>(w);
    return 1;
}

uint64_t frame_interpolation_schedule_end(const FrameInterpolationSchedule* s) {
    if (!s || s->end <= 0.0) return 0;
    return static_cast<uint64_t>(s->end + 0.5);
}
