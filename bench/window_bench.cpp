// The scene disc played in the game window through the program's own passes, per renderer and factor:
// emulated vblanks per second with pacing off, the paced game rate, and the input-to-swap latency from the
// latency ring's summary (median and 95th percentile) of the paced run. Each configuration runs in a process
// of its own, so that each renderer starts as it does in the program.
//
//   build/bench/bench_window [VBLANKS]    (default 600; needs an X display: xvfb-run -a, or the suite's)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/host_clock.h"
#include "frontend/diag_rings.h"
#include "frontend/frontend_settings.h"
#include "frontend/machine_pass.h"
#include "frontend/vblank_present.h"
#include "scene_pass.h"

extern char** environ;

namespace {

// The first 120 vblanks boot the BIOS and start the program; the figures are of the game's vblanks.
constexpr uint32_t kBootVblanks = 120;
constexpr uint32_t kPacedVblanks = 480;

std::vector<uint64_t> s_stamps;  // host counter at each vblank

void stamped_vblank() {
    s_stamps.push_back(psx_host_counter());
    sdl_vblank_present();
}

// Vblanks per host second from the game's start to the end of the run.
double vblank_rate() {
    if (s_stamps.size() < kBootVblanks + 2) return 0;
    const uint64_t ticks = s_stamps.back() - s_stamps[kBootVblanks];
    return double(s_stamps.size() - 1 - kBootVblanks) * double(psx_host_counter_frequency()) / double(ticks);
}

// One run of the program's pass on the scene disc in a 640-pixel window; false when it did not end as the
// script asked.
bool run(const char* argv0, int renderer, int factor, bool paced, uint32_t vblanks) {
    frontend_settings_reset();
    g_headless = 0;
    g_video_renderer = renderer;
    g_video_scale = factor;
    g_video_win_w = 640;
    g_video_win_w_explicit = true;
    g_video_vsync = paced ? 1 : 0;
    g_frame_period_ms = paced ? kGuestFramePeriodMs : 0;
    s_stamps.clear();
    s_stamps.reserve(vblanks + 1);
    PassOptions options;
    options.vblank = stamped_vblank;
    const int status = bench_scene::run_scene_pass(argv0, "bench_window", vblanks, options);
    return status == 0 && s_stamps.size() + 1 >= vblanks;
}

const char* renderer_name(int r) { return r == kVideoRendererVulkan ? "vulkan" : r == kVideoRendererOpenGl ? "opengl" : "software"; }

// One configuration, in this process: the uncapped run, then the paced one with its latency summary.
int one(const char* argv0, int renderer, int factor, uint32_t vblanks) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    double uncapped = 0, paced = 0, p50 = 0, p95 = 0;
    int n = 0;
    char summary[2048] = {};
    char backend[32] = "?";
    {
        bench_scene::QuietStdout quiet;
        if (!run(argv0, renderer, factor, false, vblanks)) return 1;
        uncapped = vblank_rate();
        if (!run(argv0, renderer, factor, true, kPacedVblanks)) return 1;
        paced = vblank_rate();
        latency_ring_summary_json(summary, sizeof summary, 240);
    }
    std::sscanf(summary, "{\"backend\":\"%31[^\"]\"", backend);
    if (const char* at = std::strstr(summary, "\"input_to_swap\":"))
        std::sscanf(at, "\"input_to_swap\":{\"mean_us\":%*f,\"min_us\":%*f,\"max_us\":%*f,\"p50_us\":%lf,\"p95_us\":%lf,\"n\":%d",
                    &p50, &p95, &n);
    std::printf("bench_window: %-8s x%d (%s): uncapped %.1f vblanks/s, paced %.2f vblanks/s, input to swap p50 %.1f us, "
                "p95 %.1f us (%d frames)\n",
                renderer_name(renderer), factor, backend, uncapped, paced, p50, p95, n);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef E2E_DISC_CUE
    std::puts("bench_window: built without the guest programs");
    return 0;
#else
    if (argc == 5 && std::strcmp(argv[1], "--one") == 0)
        return one(argv[0], std::atoi(argv[2]), std::atoi(argv[3]), uint32_t(std::atoi(argv[4])));
    if (!std::getenv("DISPLAY")) {
        std::puts("bench_window: no display: no window runs");
        return 0;
    }
    const uint32_t vblanks = argc > 1 ? uint32_t(std::max(200, std::atoi(argv[1]))) : 600;
    const struct {
        int renderer, factor;
    } configs[] = {{kVideoRendererSoftware, 1}, {kVideoRendererOpenGl, 1}, {kVideoRendererOpenGl, 4},
                   {kVideoRendererVulkan, 1}, {kVideoRendererVulkan, 4}};
    int failed = 0;
    for (const auto& c : configs) {
        std::string r = std::to_string(c.renderer), f = std::to_string(c.factor), v = std::to_string(vblanks);
        char* args[] = {argv[0], const_cast<char*>("--one"), r.data(), f.data(), v.data(), nullptr};
        std::fflush(stdout);
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, args, environ) != 0 || waitpid(pid, &status, 0) != pid ||
            !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_window: %s x%d did not run\n", renderer_name(c.renderer), c.factor);
            ++failed;
        }
    }
    return failed ? 1 : 0;
#endif
}
