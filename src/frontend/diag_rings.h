// What the present path did, kept for the whole run in fixed rings that the debug server and the crash
// report read without locks: every presented frame, every change of disc loading or turbo state, the host
// stack depth, and the input, pacing and swap times of each frame. With PSX_RUNTIME_PERF_DIAG a periodic line
// of cadence figures is printed, and PSX_BENCH_WINDOW=start:end prints one "[BENCH]" line over a window.
//
// Every ring is an array indexed by sequence modulo its capacity with a 64-bit running total; a getter by
// sequence succeeds only while the record is still inside the ring. Written on the emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Present kinds.
enum PresentKind : uint8_t { kPresentBlank = 0, kPresentNative43 = 1, kPresentWide = 2, kPresentCanonical = 3 };

inline constexpr uint32_t kPresentRingSize = 4096;
inline constexpr uint32_t kLoadTransitionRingSize = 512;
inline constexpr uint32_t kStackProfileSize = 512;
inline constexpr uint32_t kStackProfileStride = 128;  // frames between two stack samples
inline constexpr uint32_t kLatencyRingSize = 4096;

struct PresentRingEntry {
    uint32_t frame;
    uint16_t display_width;
    uint16_t display_height;
    uint16_t present_width;
    uint16_t nw_extra;  // native-wide extra pixels (negative stored as 0)
    uint8_t kind;
    uint8_t fallback;   // a wide render failed and the frame was shown as canonical
    uint8_t ws_2d_screen;
    uint8_t ws_native_43;
    int32_t frames_since_tag;  // 0x7FFFFFFF when the difference does not fit
    uint16_t gte_prev_verts;
    uint16_t ovh_prev;
};

struct LoadTransitionEntry {
    uint32_t frame;
    uint32_t host_ms;
    uint16_t loading_vblanks;
    uint8_t data_read;
    uint8_t load;
    uint8_t turbo;
};

struct StackSample {
    uint32_t frame;
    uint32_t kib;
};

struct LatencyEntry {
    uint64_t input;       // counter at the frame's begin, or at the late input resample
    uint64_t paced;       // after the pacing wait (mark 1); 0 = none this frame
    uint64_t swap_begin;  // mark 2
    uint64_t swap_end;    // mark 3
    uint64_t seq;         // valid only while this equals the record's sequence
};

PresentRingEntry* present_ring_commit(uint8_t kind, int width, int height, int present_width);
uint64_t present_ring_total();
int present_ring_get(uint64_t seq, PresentRingEntry* out);

void load_transition_record(uint32_t frame, uint32_t host_ms, uint32_t loading_vblanks, bool data_read, bool load,
                            bool turbo);
uint64_t load_transition_total();
int load_transition_get(uint64_t seq, LoadTransitionEntry* out);

// The present path's stack sample: the depth below the thread's stack base at this call, every 128th frame
// appended to the ring.
void stack_profile_sample(uint32_t frame);
void stack_profile_record(uint32_t frame, uint32_t kib);
int stack_profile_json(char* buffer, size_t size);
extern uint32_t g_stack_used_now_kb, g_stack_used_max_kb, g_stack_frame_now;

uint64_t latency_ring_frame_begin();
void latency_ring_mark(int k);  // 1 paced, 2 swap begin, 3 swap end
void latency_ring_restamp_input();
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
int latency_ring_summary_json(char* buffer, size_t size, int window);
int latency_ring_dump_json(char* buffer, size_t size, int count);
int latency_ring_get(uint64_t seq, LatencyEntry* out);

// Runtime diagnostics. runtime_perf_setup reads the environment (the first tick does it by itself).
void runtime_perf_setup();
bool runtime_perf_enabled();
uint32_t runtime_perf_interval_ms();
bool runtime_perf_bench_armed(uint64_t* start, uint64_t* end);
// Body entry and exit of the present path, and time spent in the pacer, autocapture and provider poll.
void runtime_perf_body_enter();
void runtime_perf_body_exit();
void runtime_perf_add_pacer_ticks(uint64_t ticks);
void runtime_perf_add_autocapture_ticks(uint64_t ticks);
void runtime_perf_add_provider_poll_ticks(uint64_t ticks);
// Once per body call: the bench window and the periodic cadence line.
void runtime_perf_diag_tick();
