// Float shadow mix of the SPU: an optional floating-point re-mix of the voices with cubic interpolation.
// It keeps comparing itself with the integer mixer's output and replaces that output only while the two
// agree in level and shape; when they drift apart it reverts to the mixer's output with a message.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kSpuShadowTapFrames = 2048;

// Per-frame voice record the mixer writes for the shadow mix (488 bytes a frame).
struct SpuShadowVoiceTap {
    int16_t samples[4];  // decoded samples at index - 1, index, index + 1, index + 2
    float position;      // pitch counter / 4096
    int16_t envelope;
    int16_t vol_left_half;
    int16_t vol_right_half;
    uint8_t active;
};
struct SpuShadowFrameTap {
    SpuShadowVoiceTap voices[24];
    int16_t main_left_half;
    int16_t main_right_half;
    int32_t enabled;
};
static_assert(sizeof(SpuShadowFrameTap) == 488, "voice tap frame layout");

struct SpuShadowInfo {
    int32_t enabled;
    int32_t engaged;
    uint64_t degradation_count;
    float last_correlation;
    float last_level_ratio;
    float gain;
    char last_reason[160];
};
static_assert(sizeof(SpuShadowInfo) == 192, "shadow information record layout");

constexpr int kShadowRingEntries = 1024;

struct ShadowVerifier {
    float follow_canon_l, follow_canon_r, follow_shadow_l, follow_shadow_r;
    float ring_canon[kShadowRingEntries][2];
    float ring_shadow[kShadowRingEntries][2];
    int fill;
    int decimation;
    int strikes;
    float gain;
    int calibrated;
    float calibration_ratios[3];
    int calibration_count;
    int engaged;
    int required_good;
    int consecutive_good;
    uint64_t degradations;
    char last_message[160];
    float last_correlation;
    float last_ratio;
    int reason_pending;
};

void spu_shadow_set_enabled(int flag);
int spu_shadow_enabled();
int spu_shadow_reset();
void spu_shadow_process(int16_t* out, int frames);
void spu_shadow_get_info(SpuShadowInfo* out);

void shadow_verifier_init(ShadowVerifier* v);
// 0 collecting, 1 window agreed, 2 window disagreed.
int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);

// The mixer's tap of the last render call (written by the SPU while the shadow mix is enabled).
const SpuShadowFrameTap* spu_shadow_tap_buffer();
int spu_shadow_tap_count();
