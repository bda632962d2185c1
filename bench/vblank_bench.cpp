// The per-vblank present path on the scene disc, through the program's own passes: the body's time per
// vblank headless and in a window (software presenter, uncapped: neither vsync nor the pacer), with the
// present stage's share, and, in a window paced at 59.94 Hz, the input-to-swap latency from the latency
// ring's summary (median and 95th percentile).
//
//   xvfb-run -a build/bench/bench_vblank [VBLANKS]    (default 600; without a display only the headless run)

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

namespace {

struct Timing {
    std::vector<double> vblank_us;   // the whole callback
    std::vector<double> present_us;  // the present stage's part of it
    double present_now = 0;
};
Timing s_t;
VblankHost s_default;

double us_of(uint64_t ticks) { return double(ticks) * 1e6 / double(psx_host_counter_frequency()); }

bool timed_present() {
    const uint64_t t0 = psx_host_counter();
    const bool r = s_default.present();
    s_t.present_now += us_of(psx_host_counter() - t0);
    return r;
}

void timed_vblank() {
    s_t.present_now = 0;
    const uint64_t t0 = psx_host_counter();
    sdl_vblank_present();
    s_t.vblank_us.push_back(us_of(psx_host_counter() - t0));
    s_t.present_us.push_back(s_t.present_now);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// One run of the program's pass on the scene disc; false when it did not end as the script asked.
bool run(const char* argv0, bool window, bool paced, uint32_t vblanks) {
    frontend_settings_reset();
    g_headless = window ? 0 : 1;
    g_video_renderer = kVideoRendererSoftware;
    g_video_vsync = paced ? 1 : 0;
    g_frame_period_ms = paced ? kGuestFramePeriodMs : 0;
    s_t = Timing{};
    s_default = vblank_default_host();
    VblankHost host = s_default;
    host.present = timed_present;
    vblank_set_host(host);
    PassOptions options;
    options.vblank = timed_vblank;
    const int status = bench_scene::run_scene_pass(argv0, "bench_vblank", vblanks, options);
    return status == 0 && s_t.vblank_us.size() + 1 >= vblanks;  // the quitting vblank leaves by its long jump
}

void report(const char* what) {
    // The first 120 vblanks boot the BIOS and start the program; the figures are of the game's vblanks.
    const size_t first = std::min<size_t>(120, s_t.vblank_us.size());
    std::vector<double> v(s_t.vblank_us.begin() + first, s_t.vblank_us.end()), rest;
    double sum = 0, present = 0;
    for (size_t i = first; i < s_t.vblank_us.size(); ++i) {
        sum += s_t.vblank_us[i];
        present += s_t.present_us[i];
        rest.push_back(s_t.vblank_us[i] - s_t.present_us[i]);
    }
    const double n = v.empty() ? 1 : double(v.size());
    std::printf("bench_vblank: %-9s body %.1f us per vblank (median %.1f, p95 %.1f; %zu vblanks): present stage %.1f us, "
                "the rest %.1f us (median %.1f, p95 %.1f)\n",
                what, sum / n, percentile(v, 0.5), percentile(v, 0.95), v.size(), present / n, (sum - present) / n,
                percentile(rest, 0.5), percentile(rest, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
#ifndef E2E_DISC_CUE
    std::puts("bench_vblank: built without the guest programs");
    return 0;
#else
    const uint32_t vblanks = argc > 1 ? uint32_t(std::max(200, std::atoi(argv[1]))) : 600;
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    bool headless_ok = false;
    {
        bench_scene::QuietStdout quiet;
        headless_ok = run(argv[0], false, false, vblanks);
    }
    if (!headless_ok) {
        std::fprintf(stderr, "bench_vblank: the headless run did not end as scripted\n");
        return 1;
    }
    report("headless");
    if (!std::getenv("DISPLAY")) {
        std::puts("bench_vblank: no display: no window runs");
        return 0;
    }
    bool window_ok = false;
    {
        bench_scene::QuietStdout quiet;
        window_ok = run(argv[0], true, false, vblanks);
    }
    if (!window_ok) {
        std::fprintf(stderr, "bench_vblank: the window run did not end as scripted\n");
        return 1;
    }
    report("windowed");

    bool paced_ok = false;
    char summary[2048] = {};
    {
        bench_scene::QuietStdout quiet;
        paced_ok = run(argv[0], true, true, 360);
        latency_ring_summary_json(summary, sizeof summary, 240);
    }
    if (!paced_ok) {
        std::fprintf(stderr, "bench_vblank: the paced run did not end as scripted\n");
        return 1;
    }
    double p50 = 0, p95 = 0;
    int n = 0;
    if (const char* at = std::strstr(summary, "\"input_to_swap\":"))
        std::sscanf(at, "\"input_to_swap\":{\"mean_us\":%*f,\"min_us\":%*f,\"max_us\":%*f,\"p50_us\":%lf,\"p95_us\":%lf,\"n\":%d",
                    &p50, &p95, &n);
    std::printf("bench_vblank: paced window, input to swap p50 %.1f us, p95 %.1f us (%d frames)\n", p50, p95, n);
    return 0;
#endif
}
