// Present-stage benchmark: time per frame of the present stage building the software frame (320 x 240
// display) at factors 1 and 4, without a presenter and then with the SDL software presenter on a hidden
// window (no vsync), and of 60 fps smoothing on frames of those sizes, a new frame every second vblank.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frontend/frontend_settings.h"
#include "frontend/present.h"
#include "frontend/presentation_state.h"
#include "frontend/smoothing.h"
#include "frontend/sw_present.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"

namespace {

double us_per(std::chrono::steady_clock::time_point t0, int n) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / n;
}

void setup_gpu(int factor) {
    gr_set_backend(kRendererSoftware);
    gpu_init();
    gr_set_scale(factor);
    gpu_write_gp1(0x03000000);  // display on
    gpu_write_gp1(0x08000001);  // 320 pixels, 240 lines
    uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) vram[y * 1024 + x] = uint16_t((x * 31 + y * 7) & 0x7FFF);
    gr_vram_transfer_in(0, 0, 1024, 512, vram);
    g_video_scale = factor;
}

double time_stage(int frames) {
    present_stage();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) present_stage();
    return us_per(t0, frames);
}

double time_smoothing(int w, int h, int frames) {
    std::vector<uint32_t> a(size_t(w) * h), b(a.size()), f(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        b[i] = a[i] ^ 0x00101010u;
    }
    smooth_60_reset();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        f = (i / 2) % 2 ? b : a;  // each frame shown on two vblanks, as a 30 fps game does
        smooth_60_present(f.data(), uint32_t(w), uint32_t(h));
    }
    const double copy_t0 = us_per(t0, frames);
    // The copy that stands in for the frame build is measured alone and taken off.
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) f = (i / 2) % 2 ? b : a;
    return copy_t0 - us_per(t1, frames);
}

}  // namespace

int main() {
    frontend_settings_reset();
    g_video_aa = 0;
    PresenterOps none = present_default_presenters();
    none.sw_present_frame = [](const SwFrame&) { return true; };
    none.sw_ensure = [] { return sdl_pixel_buf ? 0 : -1; };

    if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    const bool video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    for (int factor : {1, 4}) {
        setup_gpu(factor);
        present_set_presenters(none);
        present_staging_alloc(factor);
        const int frames = factor == 1 ? 3000 : 300;
        std::printf("present stage, factor %d (%dx%d frame): %.1f us per frame without a presenter\n", factor,
                    320 * factor, 240 * factor, time_stage(frames));
        std::free(sdl_pixel_buf);
        sdl_pixel_buf = nullptr;
        if (video) {
            present_set_presenters(present_default_presenters());
            sdl_window = SDL_CreateWindow("bench", 0, 0, 640 * factor, 480 * factor, SDL_WINDOW_HIDDEN);
            if (sdl_window && ensure_sw_sdl_present() == 0) {
                SDL_RenderSetVSync(sdl_renderer, 0);
                std::printf("present stage, factor %d: %.1f us per frame with the SDL software presenter\n", factor,
                            time_stage(frames));
            }
            sw_present_release();
            if (sdl_window) SDL_DestroyWindow(sdl_window);
            sdl_window = nullptr;
        }
        std::printf("60 fps smoothing, factor %d (%dx%d): %.1f us per frame\n", factor, 320 * factor, 240 * factor,
                    time_smoothing(320 * factor, 240 * factor, factor == 1 ? 3000 : 300));
    }
    SDL_Quit();
    return 0;
}
