// The determinism self-check's cost: the scene disc played headless and uncapped to the same frame through
// the program's own passes, without the check and with one window of it (span 32, one warm-up pass: a raw
// snapshot, five replays of the span with the digests of every frame, four reloads); the difference of the
// best runs is the window's cost.
//
//   build/bench/bench_selfcheck [RUNS]    (default 5 runs of each)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "frontend/frontend_settings.h"
#include "frontend/vblank_present.h"
#include "scene_pass.h"

namespace {

constexpr uint32_t kFrames = 1000;  // the window opens at frame boundary 900
constexpr uint32_t kSpan = 32, kPrime = 1;

// The run's wall time in milliseconds, or a negative value when it did not end as scripted.
double timed_run(const char* argv0, bool check) {
    if (check) {
        setenv("PSX_RB_SELFCHECK", "1", 1);
        setenv("PSX_RB_SELFCHECK_SPAN", std::to_string(kSpan).c_str(), 1);
        setenv("PSX_RB_SELFCHECK_PRIME", std::to_string(kPrime).c_str(), 1);
        setenv("PSX_RB_SELFCHECK_INTERVAL", "1000000", 1);
    } else {
        unsetenv("PSX_RB_SELFCHECK");
    }
    g_headless = 1;
    g_frame_period_ms = 0;
    const auto t0 = std::chrono::steady_clock::now();
    int status = 0;
    {
        bench_scene::QuietStdout quiet_out;
        bench_scene::QuietStderr quiet_err;
        status = bench_scene::run_scene_pass(argv0, "bench_selfcheck", kFrames, {});
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return status == 0 ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
#ifndef E2E_DISC_CUE
    std::puts("bench_selfcheck: built without the guest programs");
    return 0;
#else
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // What a run leaves in its working folder (the freeze watchdog's files) goes to a folder of its own.
    const std::filesystem::path here = std::filesystem::current_path();
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("bench_selfcheck_work_" + std::to_string(getpid()));
    std::filesystem::create_directories(work);
    std::filesystem::current_path(work);
    const std::string program = std::filesystem::absolute(here / argv[0]).string();
    double best_off = 1e300, best_on = 1e300;
    for (int i = 0; i < runs; ++i) {
        const double off = timed_run(program.c_str(), false), on = timed_run(program.c_str(), true);
        if (off < 0 || on < 0) {
            std::fprintf(stderr, "bench_selfcheck: a run did not end as scripted\n");
            std::filesystem::current_path(here);
            std::filesystem::remove_all(work);
            return 1;
        }
        best_off = std::min(best_off, off);
        best_on = std::min(best_on, on);
    }
    std::filesystem::current_path(here);
    std::filesystem::remove_all(work);
    std::printf("bench_selfcheck: %u frames headless, best of %d: %.1f ms without the check, %.1f ms with one window\n",
                kFrames, runs, best_off, best_on);
    std::printf("bench_selfcheck: one window (span %u, prime %u: %u frames played again) costs %.1f ms\n", kSpan,
                kPrime, (kPrime + 3) * kSpan, best_on - best_off);
    return 0;
#endif
}
