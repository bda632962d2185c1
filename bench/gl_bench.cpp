// OpenGL renderer throughput on the host's driver (llvmpipe in CI): flat and textured triangles per
// second and fill rate at internal scales 1 and 4, CPU-to-GPU upload bandwidth and the time of one full
// read-back; frames per second of a small scene drawn without presenting (the frames of a fast forward
// between its presents), presents per second of it with the swap time, and blended presents per second.
// Opens a hidden window (SDL's offscreen driver when no display is set).
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/host_clock.h"
#include "frontend/diag_rings.h"
#include "gpu/gpu.h"
#include "gpu/gpu_render.h"
#include "render/gl_renderer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Draws everything queued and waits for the GPU.
void finish() {
    gl_renderer_flush_cpu_uploads();
    glFinish();
}

const RenderBackendOps& B() { return *gl_backend_get(); }

void bench_scale(SDL_Window* win, int scale) {
    B().set_scale(scale);
    gl_renderer_shutdown();
    if (!gl_renderer_init_context(win)) {
        std::printf("scale %d: no OpenGL pipeline\n", scale);
        return;
    }
    constexpr int kLeg = 32;
    constexpr int kTriangles = 200000;
    // A 15-bit texture to sample.
    std::vector<uint16_t> tex(64 * 64);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(i * 37 + 1);
    B().vram_transfer_in(640, 0, 64, 64, tex.data());
    const uint16_t page15 = uint16_t((640 / 64) | 2 << 7);
    B().set_color_modulation(128, 128, 128, 0);
    finish();

    uint32_t seed = 1;
    auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(range));
    };
    auto t0 = Clock::now();
    for (int i = 0; i < kTriangles; ++i) {
        const int x = next(600), y = next(440);
        B().draw_flat_triangle(x, y, x + kLeg, y, x, y + kLeg, uint16_t(i));
    }
    finish();
    const double flat_s = seconds_since(t0);

    t0 = Clock::now();
    for (int i = 0; i < kTriangles; ++i) {
        const int x = next(600), y = next(440);
        B().draw_textured_triangle(x, y, 0, 0, x + kLeg, y, 63, 0, x, y + kLeg, 0, 63, 0, 0, page15);
    }
    finish();
    const double tex_s = seconds_since(t0);
    const double tri_pixels = double(kLeg) * kLeg / 2 * scale * scale;

    constexpr int kFills = 200;
    t0 = Clock::now();
    // A one-pixel triangle after each fill keeps the driver from folding back-to-back clears of the target
    // into the last one, and each fill is drawn before the next, which would drop it undrawn, so that
    // every fill is drawn.
    for (int i = 0; i < kFills; ++i) {
        B().fill_rect(0, 0, 1024, 512, uint16_t(i));
        B().draw_flat_triangle(0, 0, 1, 0, 0, 1, uint16_t(~i));
        gl_renderer_flush_cpu_uploads();
    }
    finish();
    const double fill_s = seconds_since(t0);

    std::printf("scale %d: flat %.0f triangles/s (%.1f Mpixel/s), textured %.0f triangles/s (%.1f Mpixel/s), "
                "fill %.1f Mpixel/s\n",
                scale, kTriangles / flat_s, kTriangles * tri_pixels / flat_s / 1e6, kTriangles / tex_s,
                kTriangles * tri_pixels / tex_s / 1e6, kFills * 1024.0 * 512 * scale * scale / fill_s / 1e6);

    std::vector<uint16_t> vram(1024 * 512);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = uint16_t(i * 2654435761u >> 16);
    constexpr int kUploads = 50;
    t0 = Clock::now();
    for (int i = 0; i < kUploads; ++i) {
        B().vram_transfer_in(0, 0, 1024, 512, vram.data());
        finish();
    }
    const double up_s = seconds_since(t0);

    constexpr int kReadBacks = 20;
    double read_s = 0;
    for (int i = 0; i < kReadBacks; ++i) {
        B().fill_rect(0, 0, 16, 16, uint16_t(i));
        finish();
        t0 = Clock::now();
        gl_renderer_sync_cpu();
        read_s += seconds_since(t0);
    }
    std::printf("scale %d: upload %.0f MB/s (whole VRAM), read-back %.2f ms\n", scale,
                kUploads * 1024.0 * 512 * 2 / up_s / 1e6, read_s / kReadBacks * 1e3);
}

// One frame of a small scene: a background fill, a shaded triangle and a flat quad that changes.
void draw_scene_frame(int frame) {
    B().fill_rect(0, 0, 320, 240, 0x2108);
    B().draw_gouraud_triangle(32, 32, uint16_t(frame & 31), 96, 208, 0x03E0, 288, 64, 0x7C00);
    B().draw_flat_rect(224 + (frame & 15), 160, 80, 64, 0x6318);
}

// Frames per second of that scene and a small raw-textured quad without presenting, as the frames of a
// fast forward between its presents are (each frame's fill drops the last frame undrawn), and with every
// frame drawn, as a presented frame is.
void bench_scene_draws(SDL_Window* win, int scale) {
    B().set_scale(scale);
    gl_renderer_shutdown();
    if (!gl_renderer_init_context(win)) return;
    std::vector<uint16_t> tex(16 * 16);
    for (size_t i = 0; i < tex.size(); ++i) tex[i] = uint16_t(i * 37 + 1);
    B().vram_transfer_in(640, 0, 16, 16, tex.data());
    const uint16_t page15 = uint16_t((640 / 64) | 2 << 7);
    B().set_color_modulation(128, 128, 128, 1);
    finish();
    constexpr int kFrames = 2000;
    auto frames_per_second = [&](bool draw_each) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kFrames; ++i) {
            draw_scene_frame(i);
            const int x = 140 + (i & 7), y = 100;
            B().draw_textured_triangle(x, y, 0, 0, x + 32, y, 15, 0, x, y + 32, 0, 15, 0, 0, page15);
            B().draw_textured_triangle(x + 32, y, 15, 0, x, y + 32, 0, 15, x + 32, y + 32, 15, 15, 0, 0, page15);
            if (draw_each) gl_renderer_flush_cpu_uploads();
        }
        finish();
        return kFrames / seconds_since(t0);
    };
    const double skipped = frames_per_second(false);
    const double drawn = frames_per_second(true);
    std::printf("scale %d: %.0f scene frames/s without presenting, %.0f with each frame drawn\n", scale, skipped,
                drawn);
}

// Presents per second of that scene in a 640 x 480 window, swap time from the latency ring, and blended
// presents per second at a 120 Hz target.
void bench_present(SDL_Window* win, int scale) {
    B().set_scale(scale);
    gl_renderer_shutdown();
    gl_renderer_set_swap_interval(0);
    if (!gl_renderer_init_context(win)) return;
    constexpr int kFrames = 300;
    double swap_s = 0;
    static uint64_t latency_base = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        draw_scene_frame(i);
        latency_ring_frame_begin();
        const uint64_t seq = uint64_t(i) + latency_base;
        gl_renderer_present_vram(0, 0, 320, 240, 1, 1);
        LatencyEntry e{};
        if (latency_ring_get(seq, &e) && e.swap_end >= e.swap_begin)
            swap_s += double(e.swap_end - e.swap_begin) / double(psx_host_counter_frequency());
    }
    glFinish();
    const double present_s = seconds_since(t0);
    latency_base += kFrames;

    gl_renderer_set_interpolation(1, 60.0, 120.0, 60.0, 0);
    uint64_t swaps0 = 0, swaps1 = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps0);
    t0 = Clock::now();
    constexpr int kBlendFrames = 120;
    for (int i = 0; i < kBlendFrames; ++i) {
        draw_scene_frame(i);
        gl_renderer_present_vram(0, 0, 320, 240, 1, 1);
    }
    const double blend_s = seconds_since(t0);
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps1);
    gl_renderer_set_interpolation(0, 60.0, 0, 0, 0);
    std::printf("scale %d: %.0f presents/s of the scene (swap %.2f ms), blended %.1f presents/s at a 120 Hz target\n",
                scale, kFrames / present_s, swap_s / kFrames * 1e3, double(swaps1 - swaps0) / blend_s);
}

}  // namespace

int main() {
    if (!std::getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_Window* win = SDL_CreateWindow("tessaly bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!win) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 1;
    }
    gr_set_backend(kRendererOpenGl);
    gpu_init();
    for (int scale : {1, 4}) bench_scale(win, scale);
    for (int scale : {1, 4}) bench_scene_draws(win, scale);
    for (int scale : {1, 4}) bench_present(win, scale);
    gl_renderer_shutdown();
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
}
