// Stand-in for the launcher window until it lands: the window cannot be opened, so start-up goes on with
// its own settings. The boot-timing trace works as it will with the real launcher.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "launcher/riraza_launcher.h"

#define STANDIN __attribute__((weak))

namespace {

struct BootTiming {
    int enabled = -1;  // undecided until the first mark
    double first_ms = 0;
    double last_ms = 0;
};
BootTiming s_boot_timing;

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

bool switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

}  // namespace

extern "C" {

STANDIN int riraza_launcher_run_window(const char*, RirazaLauncherCSettings*, const RirazaLauncherCGameInfo*,
                                       const char*, const char*, char*, size_t) {
    return RIRAZA_LAUNCHER_RESULT_WINDOW_FAILED;
}

STANDIN void riraza_launcher_set_preserve_sdl(int) {}

STANDIN void launcher_boot_timing_mark(const char* label) {
    BootTiming& t = s_boot_timing;
    if (t.enabled < 0) {
        const char* v = std::getenv("PSX_LAUNCHER_BOOT_TIMING");
        t.enabled = v ? switch_on("PSX_LAUNCHER_BOOT_TIMING") : switch_on("LNG_BOOT_TIMING");
    }
    if (!t.enabled) return;
    const double now = now_ms();
    if (t.first_ms == 0) t.first_ms = t.last_ms = now;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", now - t.last_ms, now - t.first_ms,
                 label && label[0] ? label : "?");
    std::fflush(stderr);
    t.last_ms = now;
}

STANDIN int riraza_launcher_relaunch_exe(char*, size_t) { return 0; }

}  // extern "C"
