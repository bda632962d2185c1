/*
 * Blends a new frame with the one before it when that one was shown twice, working in place on the
 * presenter's pixels. smooth_60_present compares each picture with the unblended copy in
 * g_smooth_60_state, first by a sampled hash and then in full. For frames A A B B it shows A, A,
 * the average of A and B, then B. The state is one global, so the calls must follow a single
 * stream of frames in order.
 */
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

// Small frames use every pixel; larger ones are thinned to 4096 samples or somewhat more. 320 x
// 240 is 76800 pixels, so the stride is 18 and 4267 are read.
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

// The announced flag is kept, so the start message is printed once per run and not after each
// reset.
void smooth_60_reset() {
    Smooth60State& s = g_smooth_60_state;
    s.previous.clear();
    s.hash = 0;
    s.width = s.height = 0;
    s.valid = s.repeated = false;
}

bool smooth_60_has_state() { return g_smooth_60_state.valid; }

// Changes only the setting; the stored frame is left as it is.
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
    // The hash covers a sample, so equal hashes prove nothing and the full comparison decides.
    // Different hashes do prove a change and save that comparison.
    if (hash == s.hash && std::memcmp(px, s.previous.data(), n * sizeof(uint32_t)) == 0) {
        s.repeated = true;
        return;
    }
    if (s.repeated) {
        const uint32_t stride = sample_stride(n);
        // With 4267 samples, a cut needs both at least 3201 strong changes and a sum above
        // 1536120.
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
            // The unblended pixel is saved before px is overwritten. Were the average stored
            // instead, the repeat on the next vblank would not match and the following frame would
            // not be blended.
            for (uint64_t i = 0; i < n; ++i) {
                const uint32_t cur = px[i], old = s.previous[i];
                s.previous[i] = cur;
                px[i] = argb_average(cur, old);
            }
            return;
        }
    }
    // Reached by a cut or by a frame whose predecessor was not repeated; it is shown untouched and
    // becomes the new reference.
    s.repeated = false;
    store(s, px, n, hash, width, height);
}
