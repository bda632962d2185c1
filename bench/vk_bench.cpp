// Vulkan renderer on whatever Vulkan device the loader offers (lavapipe here), on an X display:
// whole-VRAM upload throughput, whole-VRAM read-back latency, and the work-synchronisation counters of a
// frame that uploads and reads back. Run it under xvfb-run when there is no display.
#include <SDL2/SDL.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/vk_internal.h"
#include "render/vk_renderer.h"

namespace {

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int scale = argc > 1 ? std::atoi(argv[1]) : 1;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "bench_vk: no display: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* w = SDL_CreateWindow("bench_vk", 0, 0, 640, 480, SDL_WINDOW_VULKAN);
    gr_set_backend(kRendererVulkan);
    gpu_init();
    gr_set_scale(scale);
    if (!w || !vk_renderer_init_context(w)) return 1;
    uint16_t* vram = gpu_get_vram();
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = uint16_t(i * 2654435761u >> 16);

    constexpr int kRounds = 20;
    vkr::vk_gpu_sync_internal();
    double t0 = now_ms();
    for (int i = 0; i < kRounds; ++i) {
        vk_renderer_restage_vram_after_savestate();
        vkr::vk_gpu_sync_internal();
    }
    const double upload_ms = (now_ms() - t0) / kRounds;
    double readback_ms = 0;
    for (int i = 0; i < kRounds; ++i) {
        vk_renderer_restage_vram_after_savestate();
        vkr::vk_gpu_sync_internal();
        t0 = now_ms();
        vk_renderer_sync_cpu();
        readback_ms += now_ms() - t0;
    }
    readback_ms /= kRounds;
    // One frame's worth of CPU writes followed by a read-back, as the software presenter would cause.
    vk_renderer_restage_vram_after_savestate();
    vkr::vk_gpu_sync_internal();
    vkr::s_vk.cur = vkr::FrameCounters{};
    std::vector<uint16_t> block(64 * 64, 0x1234);
    for (int i = 0; i < 40; ++i) gr_vram_transfer_in((i * 97) % 960, (i * 53) % 448, 64, 64, block.data());
    vk_renderer_sync_cpu();
    const vkr::FrameCounters c = vkr::s_vk.cur;
    std::printf("bench_vk: scale %d: upload %.1f MB/s (%.2f ms per 1 MiB VRAM), read-back %.2f ms\n", scale,
                1.0 / (upload_ms / 1000.0), upload_ms, readback_ms);
    std::printf("bench_vk: frame of 40 transfers and one read-back: submit %u, sync %u, "
                "wait_us %u, upload %u, blit %u, pack %u\n",
                c.submit, c.sync, c.wait_us, c.upload, c.blit, c.pack);
    vk_renderer_shutdown();
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}
