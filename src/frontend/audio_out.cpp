#include "frontend/audio_out.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/frame_counter.h"
#include "core/clock.h"
#include "core/host_hooks.h"
#include "core/interrupts.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "frontend/frontend_settings.h"
#include "frontend/osd.h"
#include "netplay/netplay.h"
#include "netplay/psx_selfcheck.h"

uint32_t sdl_audio_device = 0;
int g_audio_unmute_resync = 0;
uint64_t g_legacy_underruns = 0;
int g_turbo_audio_sink_active = 0;
uint64_t g_turbo_audio_sink_frames = 0;
int g_audio_host_rate = kAudioSpuRate;

namespace {

constexpr int kHostOutputTap = 2;
constexpr int kBytesPerFrame = 4;          // 16-bit stereo
constexpr int kFeedChunkBytes = 16384;
constexpr int kMuteHangoverFrames = 8;     // presented vblanks of silence after a movie skip ends
constexpr uint32_t kDeviceBufferFrames = 1024;
constexpr double kLegacyBytesPerSecond = kAudioSpuRate * kBytesPerFrame;

// The one SDL device: the stream wrapper's statics.
struct AudioDevice {
    SDL_AudioDeviceID id = 0;
    PsxAudioCallback callback = nullptr;
    void* userdata = nullptr;
};
AudioDevice s_device;

// The front end's sound output: ring, render buffer, fades, gates and the pump's clock.
struct AudioOut {
    Rab drc{};
    std::atomic<bool> drc_ready{false};  // read by the device thread
    int16_t buf[kAudioPumpMaxFrames * 2] = {};
    int fadein_left = 0;
    int gate = 0;  // 0 normal, 1 muted, 2 sink
    int legacy_cache = -1;
    // pump
    // The guest cycle count the SPU has been rendered through (0 = not yet set). SPU frame n falls due at
    // guest cycle (n + 1) * 768, wherever the pumps happen, so this count alone says where the SPU stands.
    uint64_t last_cycles = 0;
    uint64_t prev_underruns = 0;
    int had_audio = 0;
    // per-vblank step
    int muted = 0;
    int hangover = 0;
    int sink_was_active = 0;
};
AudioOut s_out;

void sdl_feed(void* /*userdata*/, Uint8* stream, int len) {
    // SDL holds the device lock around this call.
    while (len > 0 && s_device.callback) {
        const int chunk = std::min(len, kFeedChunkBytes);
        s_device.callback(s_device.userdata, stream, chunk);
        stream += chunk;
        len -= chunk;
    }
    if (len > 0) std::memset(stream, 0, static_cast<size_t>(len));
}

// A linear gain over the first frames, each sample truncated toward zero.
void apply_fade_in(int16_t* frames, int n) {
    const int left = s_out.fadein_left;
    if (left <= 0 || n <= 0) return;
    const int m = std::min(left, n);
    const double start = 1.0 - static_cast<double>(left) / kAudioFadeFrames;
    const double end = 1.0 - static_cast<double>(left - m) / kAudioFadeFrames;
    for (int i = 0; i < m; ++i) {
        const double gain = start + i * (end - start) / m;
        frames[2 * i] = static_cast<int16_t>(frames[2 * i] * gain);
        frames[2 * i + 1] = static_cast<int16_t>(frames[2 * i + 1] * gain);
    }
    s_out.fadein_left = left - m;
}

void apply_volume(int16_t* frames, int n) {
    const int volume = host_volume_get();
    if (volume >= 100) return;
    for (int i = 0; i < 2 * n; ++i) frames[i] = static_cast<int16_t>(frames[i] * volume / 100);
}

// Hands rendered frames to the device: queued in legacy mode, pushed into the ring under the device lock.
void pass_on(const int16_t* frames, int n) {
    if (!sdl_audio_device || n <= 0) return;
    if (audio_legacy_mode()) {
        audio_trace_pcm(kHostOutputTap, frames, n);
        psx_sdl_audio_queue(sdl_audio_device, frames, static_cast<uint32_t>(n) * kBytesPerFrame);
        s_out.had_audio = 1;
    } else if (s_out.drc_ready.load(std::memory_order_acquire)) {
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_out.drc, frames, n);
        psx_sdl_audio_unlock(sdl_audio_device);
    }
}

// What the device holds no longer follows on from the SPU: legacy mode drops its queue, ring mode takes the
// ring's underrun count afresh.
void restart_device_side() {
    if (audio_legacy_mode() && sdl_audio_device) psx_sdl_audio_clear();
    else g_audio_unmute_resync = 1;
}

void render_piece(int n, bool sink) {
    spu_render(s_out.buf, n);
    if (sink) {
        g_turbo_audio_sink_frames += static_cast<uint64_t>(n);
        audio_trace_event(kAudioEventSpuRender, n, 0);
    }
}

}  // namespace

// ---- Stream wrapper ----

uint32_t psx_sdl_audio_open(const PsxAudioSpec* requested, PsxAudioSpec* obtained) {
    if (!requested || s_device.id) return 0;
    s_device.callback = requested->callback;
    s_device.userdata = requested->userdata;
    SDL_AudioSpec want{};
    want.freq = requested->rate;
    want.format = static_cast<SDL_AudioFormat>(requested->format);
    want.channels = requested->channels;
    want.samples = requested->buffer_frames ? requested->buffer_frames : kDeviceBufferFrames;
    want.callback = requested->callback ? sdl_feed : nullptr;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to the device's own format behind the callback or the queue.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!id) {
        s_device = {};
        return 0;
    }
    s_device.id = id;
    if (obtained) {
        *obtained = PsxAudioSpec{};
        obtained->rate = requested->rate;
        obtained->format = requested->format;
        obtained->channels = requested->channels;
        obtained->buffer_frames = requested->buffer_frames;
    }
    return id;
}

int psx_sdl_audio_resume(uint32_t) {
    if (!s_device.id) return -1;
    SDL_PauseAudioDevice(s_device.id, 0);
    return 0;
}

void psx_sdl_audio_close(uint32_t) {
    if (s_device.id) SDL_CloseAudioDevice(s_device.id);
    s_device = {};
}

void psx_sdl_audio_clear() {
    if (s_device.id) SDL_ClearQueuedAudio(s_device.id);
}

uint32_t psx_sdl_audio_queued_size() { return s_device.id ? SDL_GetQueuedAudioSize(s_device.id) : 0; }

int psx_sdl_audio_queue(uint32_t, const void* data, uint32_t bytes) {
    if (!s_device.id) return -1;
    return SDL_QueueAudio(s_device.id, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(uint32_t) {
    if (s_device.id) SDL_LockAudioDevice(s_device.id);
}

void psx_sdl_audio_unlock(uint32_t) {
    if (s_device.id) SDL_UnlockAudioDevice(s_device.id);
}

// ---- Sound output ----

bool audio_legacy_mode() {
    if (s_out.legacy_cache < 0) {
        const char* v = std::getenv("TESSALY_AUDIO_LEGACY");
        s_out.legacy_cache = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_out.legacy_cache != 0;
}

void sdl_drc_callback(void*, uint8_t* buffer, int length_bytes) {
    if (!buffer || length_bytes <= 0) return;
    if (!s_out.drc_ready.load(std::memory_order_acquire)) {
        std::memset(buffer, 0, static_cast<size_t>(length_bytes));
        return;
    }
    const int frames = length_bytes / kBytesPerFrame;
    auto* out = reinterpret_cast<int16_t*>(buffer);
    rab_pull(&s_out.drc, out, frames);
    audio_trace_pcm(kHostOutputTap, out, frames);
}

namespace {

void ignore_alsa_message(const char*, int, const char*, int, const char*, ...) {}

// On a machine without a sound card the ALSA library that SDL loads prints its own errors, eight lines for
// one failed open, although the run goes on well. Its error handler is process-wide, so a quiet one set
// before SDL opens a device keeps them off standard error; TESSALY_AUDIO_MESSAGES=1 lets them through.
void quiet_alsa_messages() {
    const char* wanted = std::getenv("TESSALY_AUDIO_MESSAGES");
    if (wanted && wanted[0] && wanted[0] != '0') return;
    // Kept loaded for the rest of the run: the handler lives in the library.
    static void* const alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!alsa) return;
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    const auto set_handler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set_handler) set_handler(ignore_alsa_message);
}

// SDL's audio and the one device of the run; false when either does not start (the subsystem is then down).
bool open_sound_device() {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
        const bool legacy = audio_legacy_mode();
        PsxAudioSpec want{};
        want.rate = g_audio_freq;
        want.format = kAudioFormatS16Lsb;
        want.channels = 2;
        want.buffer_frames = kDeviceBufferFrames;
        want.callback = legacy ? nullptr : sdl_drc_callback;
        PsxAudioSpec have{};
        sdl_audio_device = psx_sdl_audio_open(&want, &have);
        if (sdl_audio_device && !legacy) {
            RabConfig c;
            rab_config_defaults(&c);
            c.channels = 2;
            c.input_rate = kAudioSpuRate;
            c.output_rate = have.rate;
            // A failed init leaves the device open and silent; the pump still renders and discards.
            s_out.drc_ready.store(rab_init(&s_out.drc, &c) == kRabOk, std::memory_order_release);
        }
        if (sdl_audio_device) {
            g_audio_host_rate = have.rate;
            audio_trace_set_tap_rate(kHostOutputTap, static_cast<uint32_t>(have.rate));
            psx_sdl_audio_resume(sdl_audio_device);
            return true;
        }
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
}

}  // namespace

void sdl_audio_open() {
    audio_trace_init();
    quiet_alsa_messages();
    if (!open_sound_device()) {
        // No device: SDL's dummy driver takes the sound at the device's pace, so the game runs as with sound.
        const std::string why = SDL_GetError();
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
        if (open_sound_device()) {
            std::fprintf(stderr, "tessaly: no sound device could be opened (%s); the game runs without sound\n",
                         why.empty() ? "no driver" : why.c_str());
        }
    }
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
}

void sdl_audio_close() {
    psx_set_midframe_audio_pump(nullptr);
    psx_sdl_audio_clear();
    psx_sdl_audio_close(sdl_audio_device);
    sdl_audio_device = 0;
    // The device thread is gone: the ring can go.
    if (s_out.drc_ready.exchange(false, std::memory_order_acq_rel)) rab_free(&s_out.drc);
}

void sdl_audio_reset_run_state() {
    s_out.fadein_left = 0;
    s_out.gate = 0;
    s_out.last_cycles = 0;
    s_out.had_audio = 0;
    s_out.muted = 0;
    s_out.hangover = 0;
    s_out.sink_was_active = 0;
    g_turbo_audio_sink_active = 0;
    g_audio_unmute_resync = 1;  // the ring's underrun count carries over from the last pass
}

void sdl_audio_pump(bool sink) {
    const bool legacy = audio_legacy_mode();
    bool discard = false;
    int32_t queue_level = 0;
    if (sink || !sdl_audio_device) {
        discard = true;
    } else if (legacy) {
        const uint32_t q = psx_sdl_audio_queued_size();
        if (q > kAudioLegacyQueueMaxBytes) {
            audio_trace_event(kAudioEventPumpSkip, static_cast<int32_t>(q), 0);
            discard = true;
        } else if (q == 0 && s_out.had_audio) {
            ++g_legacy_underruns;
            audio_trace_event(kAudioEventUnderrun, 0, 0);
        }
        queue_level = static_cast<int32_t>(std::min<uint32_t>(q, INT32_MAX));
    } else if (!s_out.drc_ready.load(std::memory_order_acquire)) {
        discard = true;
    } else {
        // The device's callback updates the ring's statistics under the device lock.
        psx_sdl_audio_lock(sdl_audio_device);
        const uint64_t underruns = s_out.drc.stats.underrun_frames;
        const double fill_ms = s_out.drc.stats.last_fill_ms;
        psx_sdl_audio_unlock(sdl_audio_device);
        if (g_audio_unmute_resync) {
            s_out.prev_underruns = underruns;
            g_audio_unmute_resync = 0;
        } else if (underruns > s_out.prev_underruns) {
            audio_trace_event(kAudioEventUnderrun, static_cast<int32_t>(underruns - s_out.prev_underruns), 1);
            s_out.prev_underruns = underruns;
        }
        queue_level = static_cast<int32_t>(fill_ms);
    }

    const uint64_t now = psx_cycle_count;
    // A clock that went back (a new pass) only moves the baseline.
    if (s_out.last_cycles && now < s_out.last_cycles) {
        s_out.last_cycles = now;
        restart_device_side();
        return;
    }
    const uint64_t last = s_out.last_cycles ? s_out.last_cycles : now;
    s_out.last_cycles = now;
    const uint64_t due = now / kAudioCyclesPerFrame - last / kAudioCyclesPerFrame;
    if (due == 0) return;

    audio_trace_event(kAudioEventPump, static_cast<int32_t>(std::min<uint64_t>(due, INT32_MAX)),
                      static_cast<uint32_t>(queue_level));
    // The SPU advances through every due frame so that it keeps the guest's time (voice ends, SPU
    // interrupts). Offline, after a stall only the newest piece of at most 2048 frames is played: the rest
    // is rendered first and dropped. Under netplay the pieces run front to back and the last one is played.
    uint64_t left = due;
    if (!psx_netplay_active() && due > kAudioPumpMaxFrames) {
        uint64_t lead = due - kAudioPumpMaxFrames;
        while (lead > 0) {
            const int n = static_cast<int>(std::min<uint64_t>(lead, kAudioPumpMaxFrames));
            render_piece(n, sink);
            lead -= static_cast<uint64_t>(n);
        }
        left = kAudioPumpMaxFrames;
    }
    int last_piece = 0;
    while (left > 0) {
        last_piece = static_cast<int>(std::min<uint64_t>(left, kAudioPumpMaxFrames));
        render_piece(last_piece, sink);
        left -= static_cast<uint64_t>(last_piece);
    }
    if (discard || !sdl_audio_device) return;
    apply_fade_in(s_out.buf, last_piece);
    apply_volume(s_out.buf, last_piece);
    pass_on(s_out.buf, last_piece);
}

void sdl_audio_pump_midframe() {
    if (s_out.gate == 1) return;
    // A replayed frame was heard when it ran first: its SPU renders as it did then (its state depends on when
    // frames are rendered against the guest's writes), into the discarding sink.
    sdl_audio_pump(s_out.gate == 2 || psx_netplay_is_resimulating() || psx_selfcheck_replay_input());
}

void sdl_audio_catch_up() {
    if (s_out.last_cycles) sdl_audio_pump_midframe();
}

void sdl_audio_state_loaded() {
    if (!s_out.last_cycles) return;
    s_out.last_cycles = psx_cycle_count;
    restart_device_side();
}

uint64_t sdl_audio_rendered_through() { return s_out.last_cycles; }

void sdl_audio_update(bool movie_mute, bool turbo) {
    audio_trace_note_frame(psx_frame_number());
    if (movie_mute) {
        if (!s_out.muted) {
            // A 40 ms fade to silence from wherever the fade-in and the volume stood.
            const double start = (1.0 - static_cast<double>(s_out.fadein_left) / kAudioFadeFrames) *
                                 host_volume_get() / 100.0;
            spu_render(s_out.buf, kAudioFadeFrames);
            for (int i = 0; i < kAudioFadeFrames; ++i) {
                const double gain = start * (kAudioFadeFrames - i) / kAudioFadeFrames;
                s_out.buf[2 * i] = static_cast<int16_t>(s_out.buf[2 * i] * gain);
                s_out.buf[2 * i + 1] = static_cast<int16_t>(s_out.buf[2 * i + 1] * gain);
            }
            s_out.fadein_left = 0;
            audio_trace_event(kAudioEventMute, kAudioFadeFrames, 0);
            pass_on(s_out.buf, kAudioFadeFrames);
            s_out.muted = 1;
        }
        s_out.gate = 1;
        s_out.hangover = kMuteHangoverFrames;
        return;
    }
    if (s_out.muted) {
        if (s_out.hangover > 0) {
            --s_out.hangover;
            return;
        }
        s_out.muted = 0;
        s_out.fadein_left = kAudioFadeFrames;
        audio_trace_event(kAudioEventUnmute, kAudioFadeFrames, 0);
        g_audio_unmute_resync = 1;
    }
    if (turbo && g_turbo_audio_sink_enabled) {
        if (!s_out.sink_was_active) {
            s_out.sink_was_active = 1;
            audio_trace_event(kAudioEventMute, 0, 2);
        }
        g_turbo_audio_sink_active = 1;
        s_out.gate = 2;
        sdl_audio_pump(true);
        return;
    }
    g_turbo_audio_sink_active = 0;
    if (s_out.sink_was_active) {
        s_out.sink_was_active = 0;
        s_out.fadein_left = kAudioFadeFrames;
        audio_trace_event(kAudioEventUnmute, kAudioFadeFrames, 2);
        g_audio_unmute_resync = 1;
    }
    s_out.gate = 0;
    sdl_audio_pump(false);
}

int psx_audio_out_stats(double* fill_ms, double* target_ms, uint64_t* underruns, uint64_t* overflows,
                        double* correction, int32_t* legacy, int32_t* device_rate) {
    const bool is_legacy = audio_legacy_mode();
    if (legacy) *legacy = is_legacy ? 1 : 0;
    if (device_rate) *device_rate = g_audio_host_rate;
    if (!is_legacy && s_out.drc_ready.load(std::memory_order_acquire)) {
        psx_sdl_audio_lock(sdl_audio_device);
        const RabStats s = s_out.drc.stats;
        psx_sdl_audio_unlock(sdl_audio_device);
        if (fill_ms) *fill_ms = s.last_fill_ms;
        if (target_ms) *target_ms = s_out.drc.config.target_fill_ms;
        if (underruns) *underruns = s.underrun_frames;
        if (overflows) *overflows = s.overflow_frames;
        if (correction) *correction = s.last_correction;
        return 1;
    }
    if (fill_ms)
        *fill_ms = sdl_audio_device ? psx_sdl_audio_queued_size() / kLegacyBytesPerSecond * 1000.0 : 0.0;
    if (target_ms) *target_ms = 0.0;
    if (underruns) *underruns = g_legacy_underruns;
    if (overflows) *overflows = 0;
    if (correction) *correction = 0.0;
    return sdl_audio_device ? 1 : 0;
}

const Rab* sdl_audio_ring() { return s_out.drc_ready.load(std::memory_order_acquire) ? &s_out.drc : nullptr; }
