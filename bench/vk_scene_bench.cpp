// The scene program on the project's BIOS, booted from its disc image on the headless machine, drawn and
// presented by the Vulkan renderer (lavapipe under Xvfb here) at factors 1 and 4: presents per host second
// and the per-present counters of the renderer's ring (acquire and present times, geometry and textured
// batch flushes). Run it under xvfb-run when there is no display.
//
//   bench_vk_scene [VBLANKS]     default 600 vblanks per factor
#include <SDL2/SDL.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/headless_machine.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/vk_renderer.h"

namespace {

#ifdef E2E_BIOS_ROM
// Mean of one field over the records of a JSON array written by vk_perf_json.
double mean_of(const std::string& json, const char* field) {
    const std::string key = std::string("\"") + field + "\":";
    double sum = 0;
    int n = 0;
    for (size_t p = json.find(key); p != std::string::npos; p = json.find(key, p + 1)) {
        sum += std::strtod(json.c_str() + p + key.size(), nullptr);
        ++n;
    }
    return n ? sum / n : 0.0;
}

int bench_factor(SDL_Window* window, int factor, unsigned vblanks) {
    namespace fs = std::filesystem;
    gr_set_backend(kRendererVulkan);
    gpu_init();
    gr_set_scale(factor);
    vk_renderer_set_present_mode(0);
    if (!vk_renderer_init_context(window)) {
        std::fprintf(stderr, "bench_vk_scene: the Vulkan renderer did not start\n");
        return 1;
    }
    const fs::path cards = fs::temp_directory_path() / ("bench_vk_scene_" + std::to_string(getpid()));
    fs::create_directories(cards);
    headless::MachineConfig config;
    config.bios_path = E2E_BIOS_ROM;
    config.disc_path = E2E_DISC_CUE;
    config.card_dir = cards.string();
    config.renderer = kRendererVulkan;
    headless::RunOptions options;
    options.vblanks = vblanks;
    // Right held for 40 frames: the textured quad moves 80 pixels and stays in the picture.
    options.pad1 = [](uint32_t frame) { return static_cast<uint16_t>(frame >= 100 && frame < 140 ? ~0x0020 : 0xFFFF); };
    options.on_vblank = [](uint32_t) {
        SDL_PumpEvents();
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        if (d.disabled) vk_renderer_present_blank();
        else vk_renderer_present_vram(int(d.display_x), int(d.display_y), int(d.width), int(d.height), 0);
    };
    const auto t0 = std::chrono::steady_clock::now();
    const headless::RunResult r = headless::run_machine(config, options);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::error_code ec;
    fs::remove_all(cards, ec);
    if (!r.ok || r.frames != vblanks) {
        std::fprintf(stderr, "bench_vk_scene: %s\n", r.ok ? "the run stopped early" : r.error.c_str());
        vk_renderer_shutdown();
        return 1;
    }
    // The last 256 presents: the scene has long been running by then.
    static char json[0x40000];
    vk_perf_json(json, sizeof json, 256);
    const std::string j(json);
    std::printf("bench_vk_scene: factor %d: %u presents in %.2f s = %.1f presents/s; per present: acquire_us %.0f, "
                "present_us %.0f, wait_us %.0f, geo %.2f, tex %.2f, pack %.2f\n",
                factor, vblanks, s, vblanks / s, mean_of(j, "acquire_us"), mean_of(j, "present_us"),
                mean_of(j, "wait_us"), mean_of(j, "geo"), mean_of(j, "tex"), mean_of(j, "pack"));
    vk_renderer_shutdown();
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef E2E_BIOS_ROM
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "bench_vk_scene: built without the scene disc\n");
    return 1;
#else
    const unsigned vblanks = argc > 1 ? unsigned(std::atoi(argv[1])) : 600;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "bench_vk_scene: no display: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("bench_vk_scene", 0, 0, 960, 720, SDL_WINDOW_VULKAN);
    if (!window) {
        std::fprintf(stderr, "bench_vk_scene: %s\n", SDL_GetError());
        return 1;
    }
    int status = 0;
    for (int factor : {1, 4}) status |= bench_factor(window, factor, vblanks);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
#endif
}
