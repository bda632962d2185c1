/*
 * Mixes the tapped voices again in floating point and lets the result replace the integer output
 * only while a running comparison supports it. spu_shadow_process hands both versions of a frame
 * to the verifier, which smooths their levels, collects them into windows and engages or drops the
 * shadow mix by the verdicts. One static state holds the cached on/off decision, the verifier and
 * the published info. spu_shadow_reset has to run before the first frame, because it sets the gain
 * to 1 where static storage starts it at 0.
 */
#include "devices/spu_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One-pole smoothing per frame: the level follower settles with a time constant of about 1 /
// 0.0075 = 133 frames, roughly 3 ms.
constexpr float kFollowRate = 0.0075f;
// One ring entry per 64 frames makes a window of 1024 * 64 = 65,536 frames, about 1.5 s at 44,100
// Hz.
constexpr int kDecimation = 64;
constexpr float kSilenceLevel = 0.002f;
// Counted in ring entries, so the search reaches 56 * 64 = 3584 frames, about 81 ms.
constexpr int kMaxLag = 56;
constexpr int kCompareEntries = kShadowRingEntries - kMaxLag;  // 968
constexpr int kMaxRequiredGood = 16;
constexpr int kStrikesToDegrade = 3;

struct ShadowState {
    int default_enabled = 0;
    int decision = -1;  // -1: not taken yet
    ShadowVerifier verifier;
    SpuShadowInfo info;
};
ShadowState s_shadow;

float ring_mean(const float (*ring)[2], int channel) {
    double sum = 0;
    for (int i = 0; i < kShadowRingEntries; ++i) sum += ring[i][channel];
    return static_cast<float>(sum / kShadowRingEntries);
}

// Divides by count, which must be at least 1; first + count must stay within the ring.
double mean_squared_deviation(const float (*ring)[2], int channel, int first, int count) {
    double mean = 0;
    for (int i = 0; i < count; ++i) mean += ring[first + i][channel];
    mean /= count;
    double msd = 0;
    for (int i = 0; i < count; ++i) {
        double d = ring[first + i][channel] - mean;
        msd += d * d;
    }
    return msd / count;
}

// Pearson correlation of canonical entries [kMaxLag, kMaxLag + 968) with shadow entries starting at
// shadow_first; false when either side does not vary.
bool pearson(const ShadowVerifier* v, int channel, int shadow_first, double* out) {
    double mc = 0, ms = 0;
    for (int i = 0; i < kCompareEntries; ++i) {
        mc += v->ring_canon[kMaxLag + i][channel];
        ms += v->ring_shadow[shadow_first + i][channel];
    }
    mc /= kCompareEntries;
    ms /= kCompareEntries;
    double cov = 0, vc = 0, vs = 0;
    for (int i = 0; i < kCompareEntries; ++i) {
        double a = v->ring_canon[kMaxLag + i][channel] - mc;
        double b = v->ring_shadow[shadow_first + i][channel] - ms;
        cov += a * b;
        vc += a * a;
        vs += b * b;
    }
    vc /= kCompareEntries;
    vs /= kCompareEntries;
    cov /= kCompareEntries;
    // A constant side would make the divisor below zero or nearly so; *out is then left unset.
    if (vc <= 1e-12 || vs <= 1e-12) return false;
    *out = cov / std::sqrt(vc * vs);
    return true;
}

bool env_says_on(const char* v) {
    switch (v[0]) {
        case '1': case 'y': case 'Y': case 't': case 'T': return true;
        // "on" turns it on; "off" must not.
        case 'o': case 'O': return !(v[1] == 'f' || v[1] == 'F');
        default: return false;
    }
}

float catmull_rom(float t, float p0, float p1, float p2, float p3) {
    return p1 + t * (0.5f * (p2 - p0) +
                     t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + t * (1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3)));
}

}  // namespace

void shadow_verifier_init(ShadowVerifier* v) {
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    // The first good window after a reset is enough to engage; each degradation raises the
    // requirement.
    v->required_good = 1;
}

int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r) {
    // Levels are followed rather than raw samples, so the comparison is about loudness over time
    // and tolerates waveform differences from the other interpolation.
    v->follow_canon_l += (std::fabs(canon_l) - v->follow_canon_l) * kFollowRate;
    v->follow_canon_r += (std::fabs(canon_r) - v->follow_canon_r) * kFollowRate;
    v->follow_shadow_l += (std::fabs(shadow_l) - v->follow_shadow_l) * kFollowRate;
    v->follow_shadow_r += (std::fabs(shadow_r) - v->follow_shadow_r) * kFollowRate;

    if (++v->decimation < kDecimation) return 0;
    v->decimation = 0;
    v->ring_canon[v->fill][0] = v->follow_canon_l;
    v->ring_canon[v->fill][1] = v->follow_canon_r;
    v->ring_shadow[v->fill][0] = v->follow_shadow_l;
    v->ring_shadow[v->fill][1] = v->follow_shadow_r;
    if (++v->fill < kShadowRingEntries) return 0;

    // A full window: judge it, then start the next one in every case.
    v->fill = 0;
    const float canon_level = (ring_mean(v->ring_canon, 0) + ring_mean(v->ring_canon, 1)) * 0.5f;
    // A silent window says nothing about agreement: streaks, strikes and calibration stay as they
    // are. It also keeps the ratio below from dividing by zero.
    if (canon_level < kSilenceLevel) return 0;
    const float shadow_level = (ring_mean(v->ring_shadow, 0) + ring_mean(v->ring_shadow, 1)) * 0.5f;
    const float ratio = shadow_level / canon_level;
    v->last_ratio = ratio;

    // Both canonical channels must vary for a shape comparison; otherwise the window is judged on
    // level alone.
    const bool varies = mean_squared_deviation(v->ring_canon, 0, 0, kShadowRingEntries) > 1e-10 &&
                        mean_squared_deviation(v->ring_canon, 1, 0, kShadowRingEntries) > 1e-10;
    const bool flat = !varies;
    float correlation = 1.0f;
    bool found = true;
    if (varies) {
        double best = -2.0;
        found = false;
        // Moves the shadow window back in steps of two entries, so only a canonical output that
        // trails the shadow is matched. The largest lag starts at shadow entry 0, the smallest
        // ends at the last entry.
        for (int lag = 0; lag <= kMaxLag; lag += 2) {
            double sum = 0;
            int counted = 0;
            for (int ch = 0; ch < 2; ++ch) {
                double r;
                if (pearson(v, ch, kMaxLag - lag, &r)) {
                    sum += r;
                    ++counted;
                }
            }
            if (counted) {
                found = true;
                best = std::max(best, sum / counted);
            }
        }
        correlation = found ? static_cast<float>(best) : 0.0f;
    }
    v->last_correlation = correlation;

    int verdict;  // 1 good, 2 bad
    // Until calibrated, a window of matching shape but wrong level may correct the gain instead of
    // counting as bad. Very large mismatches are rejected outright, and after six collected ratios
    // the wider level band decides.
    if (!v->calibrated && (correlation >= 0.7f || flat)) {
        if (ratio >= 0.85f && ratio <= 1.15f) {
            verdict = 1;
        } else if (ratio < 0.2f || ratio > 5.0f) {
            verdict = 2;
        } else if (v->calibration_count < 6) {
            v->calibration_ratios[v->calibration_count % 3] = ratio;
            ++v->calibration_count;
            if (v->calibration_count >= 3) {
                float mean = (v->calibration_ratios[0] + v->calibration_ratios[1] + v->calibration_ratios[2]) / 3.0f;
                bool close = true;
                // Three ratios must lie within 10% of their mean: 0.48, 0.50 and 0.52 average
                // 0.50, so a gain of 1 becomes 2. Later shadow samples arrive with that gain
                // already applied.
                for (float r : v->calibration_ratios) close = close && std::fabs(r - mean) <= 0.1f * mean;
                if (close) {
                    v->gain = std::clamp(v->gain / mean, 0.25f, 4.0f);
                    v->calibrated = 1;
                    v->strikes = 0;
                }
            }
            return 0;
        } else {
            verdict = (ratio >= 0.55f && ratio <= 1.6f) ? 1 : 2;
        }
    } else if (ratio < 0.55f || ratio > 1.6f) {
        verdict = 2;
    } else {
        verdict = (flat || (found && correlation >= 0.5f)) ? 1 : 2;
    }

    if (verdict == 1) {
        if (!v->engaged) {
            if (++v->consecutive_good >= v->required_good) {
                v->engaged = 1;
                v->strikes = 0;
            }
        } else if (v->strikes > 0) {
            // A good window takes back one strike, so bad, bad, good, bad leaves two strikes and
            // the mix stays engaged.
            --v->strikes;
        }
        return 1;
    }
    if (!v->engaged) {
        v->consecutive_good = 0;
    } else if (++v->strikes >= kStrikesToDegrade) {
        std::snprintf(v->last_message, sizeof v->last_message,
                      "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                      static_cast<double>(correlation), static_cast<double>(ratio));
        v->reason_pending = 1;
        // Each degradation doubles the good windows needed to engage again, 1, 2, 4, 8, then 16 at
        // most, so an unsuitable mix does not keep switching in and out.
        v->required_good = std::min(v->required_good * 2, kMaxRequiredGood);
        v->engaged = 0;
        v->consecutive_good = 0;
        v->strikes = 0;
        ++v->degradations;
    }
    return 2;
}

void spu_shadow_set_enabled(int flag) {
    s_shadow.default_enabled = flag ? 1 : 0;
    // Forgets the cached decision so that the next query reads the environment again; a set
    // variable overrides this default.
    s_shadow.decision = -1;
}

int spu_shadow_enabled() {
    if (s_shadow.decision < 0) {
        const char* v = std::getenv("PSX_AUDIO_SHADOW");
        s_shadow.decision = v ? (env_says_on(v) ? 1 : 0) : s_shadow.default_enabled;
    }
    return s_shadow.decision;
}

int spu_shadow_reset() {
    shadow_verifier_init(&s_shadow.verifier);
    std::memset(&s_shadow.info, 0, sizeof s_shadow.info);
    s_shadow.info.gain = 1.0f;
    s_shadow.decision = -1;
    int on = spu_shadow_enabled();
    s_shadow.info.enabled = on;
    return on;
}

void spu_shadow_process(int16_t* out, int frames) {
    if (!spu_shadow_enabled() || !out || frames <= 0) return;
    ShadowVerifier* v = &s_shadow.verifier;
    const SpuShadowFrameTap* tap = spu_shadow_tap_buffer();
    // Frames beyond the recorded tap keep the mixer's output.
    const int recorded = std::min(spu_shadow_tap_count(), frames);
    const int was_engaged = v->engaged;

    // The shadow is mixed even while disengaged, since the verifier needs it to decide on
    // engaging.
    for (int f = 0; f < recorded; ++f) {
        const SpuShadowFrameTap& ft = tap[f];
        float left = 0.0f, right = 0.0f;
        if (ft.enabled) {
            float sum_l = 0.0f, sum_r = 0.0f;
            for (const SpuShadowVoiceTap& vt : ft.voices) {
                if (!vt.active) continue;
                float value = catmull_rom(vt.position, vt.samples[0], vt.samples[1], vt.samples[2], vt.samples[3]) *
                              (static_cast<float>(vt.envelope) / 32768.0f);
                // Volumes are halved values where 16384 is unity: a value of 8192 at volume 8192
                // contributes 4096.
                sum_l += value * vt.vol_left_half / 16384.0f;
                sum_r += value * vt.vol_right_half / 16384.0f;
            }
            left = sum_l * ft.main_left_half / 16384.0f * v->gain;
            right = sum_r * ft.main_right_half / 16384.0f * v->gain;
        }
        // Must run before the writes below, because out still holds the canonical frame here.
        // Dividing by 32768 puts both sides on the full-scale range the silence threshold uses.
        shadow_verifier_judge(v, out[2 * f] / 32768.0f, out[2 * f + 1] / 32768.0f, left / 32768.0f,
                              right / 32768.0f);
        if (v->engaged) {
            // Clamped before the cast, as converting an out-of-range float to int16_t is
            // undefined.
            out[2 * f] = static_cast<int16_t>(std::clamp(left, -32768.0f, 32767.0f));
            out[2 * f + 1] = static_cast<int16_t>(std::clamp(right, -32768.0f, 32767.0f));
        }
    }

    SpuShadowInfo& info = s_shadow.info;
    info.enabled = 1;
    info.engaged = v->engaged;
    info.degradation_count = v->degradations;
    info.last_correlation = v->last_correlation;
    info.last_level_ratio = v->last_ratio;
    info.gain = v->gain;
    // The pending flag is cleared after printing, so one degradation is reported once.
    if (was_engaged && !v->engaged && v->reason_pending) {
        std::snprintf(info.last_reason, sizeof info.last_reason, "%s", v->last_message);
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix — %s\n", v->last_message);
        v->reason_pending = 0;
    }
}

// Returns the copy published by the last processed call or reset, not the verifier's live state.
void spu_shadow_get_info(SpuShadowInfo* out) {
    if (out) *out = s_shadow.info;
}
