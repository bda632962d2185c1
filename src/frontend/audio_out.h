// Sound output: the SPU's stereo frames (one per 768 guest cycles, 44,100 a second) reach the SDL audio
// device. In ring mode the main thread renders frames in proportion to elapsed guest cycles and pushes them
// into the resampling ring, which the device callback drains; in legacy mode (TESSALY_AUDIO_LEGACY) the
// main thread queues 16-bit PCM on the device itself. A per-vblank step fades audio out while a movie is
// skipped, renders into a discarding sink while loads are accelerated, and fades back in afterwards.
//
// Entry points by caller:
//   machine construction  sdl_audio_open() once per pass (after the player devices), sdl_audio_close() at
//                         shutdown and the lobby return; sdl_audio_reset_run_state() at each pass head
//   present path          sdl_audio_update(movie_mute, turbo) once per presented vblank, not while a netplay
//                         or self-check re-simulation runs
//   interrupt controller  sdl_audio_pump_midframe() (installed by sdl_audio_open) once per raised vblank; a
//                         frame that a rollback or the self-check replays renders unheard
//   machine-state snapshot sdl_audio_catch_up() before a state is taken, sdl_audio_state_loaded() after one is
//                         loaded: a state holds the SPU rendered through its own cycle count
//   diagnostics           psx_audio_out_stats()
#pragma once

#include <cstdint>

#include "frontend/audio_ring.h"

inline constexpr int kAudioCyclesPerFrame = 768;
inline constexpr int kAudioSpuRate = 44100;
inline constexpr int kAudioPumpMaxFrames = 2048;     // one render piece, 46 ms
inline constexpr int kAudioFadeFrames = 1764;        // 40 ms fades after a mute or the turbo sink
inline constexpr uint32_t kAudioLegacyQueueMaxBytes = 35280;  // 200 ms of 16-bit stereo at 44,100 Hz
inline constexpr uint16_t kAudioFormatS16Lsb = 0x8010;

// ---- One SDL audio device per process (the device-id arguments are ignored) ----

using PsxAudioCallback = void (*)(void* userdata, uint8_t* buffer, int length_bytes);
struct PsxAudioSpec {
    int32_t rate;
    uint32_t format;
    uint8_t channels;
    uint16_t buffer_frames;
    PsxAudioCallback callback;  // null: the device plays what psx_sdl_audio_queue queues
    void* userdata;
};

// Opens the default playback device, paused. 0 on failure, when spec is null or a device is already open.
uint32_t psx_sdl_audio_open(const PsxAudioSpec* requested, PsxAudioSpec* obtained);
int psx_sdl_audio_resume(uint32_t device);  // 0, or -1 without a device
void psx_sdl_audio_close(uint32_t device);
void psx_sdl_audio_clear();
uint32_t psx_sdl_audio_queued_size();
int psx_sdl_audio_queue(uint32_t device, const void* data, uint32_t bytes);  // 0, or -1
void psx_sdl_audio_lock(uint32_t device);
void psx_sdl_audio_unlock(uint32_t device);

// ---- The front end's sound output ----

extern uint32_t sdl_audio_device;          // 0 while no device is open
extern int g_audio_unmute_resync;
extern uint64_t g_legacy_underruns;
extern int g_turbo_audio_sink_active;
extern uint64_t g_turbo_audio_sink_frames;
extern int g_audio_host_rate;              // rate of the opened device (44,100 until one opens)

// TESSALY_AUDIO_LEGACY set to a value that neither is empty nor starts with "0"; read once.
bool audio_legacy_mode();

// Opens the device at g_audio_freq (the run has no sound when that fails), sets up the ring and installs
// the mid-frame pump. Never fails the run.
void sdl_audio_open();
void sdl_audio_close();
// The pump's cycle baseline, the fades and the gates back to their start (each pass head).
void sdl_audio_reset_run_state();

// Renders the SPU frames due since the last pump and passes them on; with sink set they are discarded.
void sdl_audio_pump(bool sink);
void sdl_audio_pump_midframe();
// Renders the frames due up to the clock now, as the mid-frame pump does; nothing before the first pump of
// the pass.
void sdl_audio_catch_up();
// After a state load, which holds the SPU rendered through its cycle count: the next pump goes on from that
// count, and the device's queue or the ring's underrun count starts over. Nothing before the first pump.
void sdl_audio_state_loaded();
// The guest cycle count the SPU has been rendered through (0 before the first pump of the pass).
uint64_t sdl_audio_rendered_through();
void sdl_audio_update(bool movie_mute, bool turbo);
// The device callback in ring mode (SDL's audio thread).
void sdl_drc_callback(void* userdata, uint8_t* buffer, int length_bytes);

// Sound output figures for the diagnostics: 1 when they come from an open device or a ready ring.
int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                        double* correction, int32_t* legacy, int32_t* device_rate);
// The ring as the last pull left it (null before it is ready): read without its lock, for diagnostics.
const Rab* sdl_audio_ring();
