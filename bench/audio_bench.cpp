// Sound output benchmark: rab_pull time per 1024 device frames, and the audio pump's time per vblank
// (735 SPU frames rendered and pushed into the ring) with the SPU playing CD audio.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/clock.h"
#include "devices/spu.h"
#include "frontend/audio_out.h"
#include "frontend/audio_ring.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
    // rab_pull: the ring kept at its target fill, pulled in device-sized pieces.
    RabConfig c;
    rab_config_defaults(&c);
    c.input_rate = 44100;
    c.output_rate = 48000;
    Rab rab{};
    if (rab_init(&rab, &c) != kRabOk) return 1;
    std::vector<int16_t> in(2 * 1024), out(2 * 1024);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
    for (int i = 0; i < 8; ++i) rab_push(&rab, in.data(), 1024);
    const int pulls = 20000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < pulls; ++i) {
        rab_push(&rab, in.data(), 941);  // 1024 x 44,100 / 48,000
        rab_pull(&rab, out.data(), 1024);
    }
    const double pull_s = seconds_since(t0);
    std::printf("rab_pull: %.2f us per 1024 frames (push included)\n", pull_s * 1e6 / pulls);
    rab_free(&rab);

    // The pump on the dummy device, paused so that only the main thread's side is measured.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    spu_init();
    spu_write(0x1F801D80, 0x3FFF);
    spu_write(0x1F801D82, 0x3FFF);
    spu_write(0x1F801DB0, 0x7FFF);
    spu_write(0x1F801DB2, 0x7FFF);
    spu_write(0x1F801DAA, 0x8001);
    psx_cycle_count = 1;
    sdl_audio_open();
    if (sdl_audio_device) SDL_PauseAudioDevice(sdl_audio_device, 1);
    std::vector<int16_t> cd(2 * 735, 9000);
    sdl_audio_pump(false);
    const int vblanks = 3000;
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < vblanks; ++i) {
        spu_cd_audio_push(cd.data(), 735);
        psx_cycle_count += 564480;
        sdl_audio_pump(false);
    }
    const double pump_s = seconds_since(t0);
    std::printf("audio pump: %.2f us per vblank (735 frames)%s\n", pump_s * 1e6 / vblanks,
                sdl_audio_device ? "" : " (no device: rendered and discarded)");
    sdl_audio_close();
    SDL_Quit();
    return 0;
}
