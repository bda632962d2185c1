// Emulated vblanks per host second on the project's BIOS, headless with the software renderer: the
// benchmark program (N Gouraud and flat triangles a frame through an ordering table, a wait for vblank
// through the BIOS's event functions) for N = 0, 100, 400 and 1,600; the register-polling program (with
// interrupts masked: N triangles written word by word to GP0 after a GPUSTAT wait each, vblank found by
// spinning on I_STAT) for N = 0 and 400; the counter program (frames paced by root counter 1 counting
// horizontal blanks, DMA transfers waited for on their CHCR busy bit); the scene program; then the shapes
// program's three discs (calls: 400 triangles a frame built with a call for every primitive and more inside
// it; waits: 400 triangles written word by word to GP0, waits for GPUSTAT that call a function each turn
// and a vblank wait that counts its turns in RAM, which the polling fast-forward cannot take; ramcode:
// 400 triangles built by a routine the program loads from the disc into RAM, which runs in the
// interpreter, translated program or not; changed: the calls disc with another release of the program,
// whose random-number function differs from the translation and so runs in the interpreter). Each is
// measured translated and then interpreted, in a child process each, as the program runs them for a
// player: the machine set up as `tessaly` sets it up, with `--interpret` for the interpreted runs and no
// other switch (the child's environment has none of the interpreter's private switches). Each figure is
// the median of five runs from a fresh boot; it times the game loop, the vblanks after the first
// kBootVblanks (the BIOS boot and the program's loading), and gives its multiple of real time (60 vblanks
// a second) and the share of host time spent in the rasteriser (one further run that times every drawing
// call of the software renderer).
//
// One game translation goes into an executable, so each program but the first runs in an executable of
// its own beside this one (bench_e2e_poll, bench_e2e_counters, bench_e2e_scene, bench_e2e_shapes), started
// by it.
//
//   bench_e2e [VBLANKS]             everything (default 600 vblanks per run)
//   bench_e2e --own VBLANKS         the programs of this executable only
//   bench_e2e --one NAME VBLANKS [--interpret]    one measurement in this process
//
// Pin it to one core for figures that can be compared: taskset -c 2 build/bench/bench_e2e
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/host_hooks.h"
#include "frontend/headless_machine.h"
#include "gpu/gpu_render.h"
#include "gpu/sw_renderer.h"

namespace {

#ifdef E2E_BIOS_ROM
constexpr int kRounds = 5;
constexpr unsigned kBootVblanks = 120;

struct Program {
    const char* name;
    const char* disc;
};

#if defined(BENCH_SCENE)
const Program kPrograms[] = {{"scene", E2E_SCENE_CUE}};
#elif defined(BENCH_POLL)
const Program kPrograms[] = {{"poll0", E2E_POLL0_CUE}, {"poll400", E2E_POLL400_CUE}};
#elif defined(BENCH_COUNTERS)
const Program kPrograms[] = {{"counters", E2E_COUNTERS_CUE}};
#elif defined(BENCH_SHAPES)
const Program kPrograms[] = {{"calls", E2E_SHAPESCALLS_CUE},
                             {"waits", E2E_SHAPESWAITS_CUE},
                             {"ramcode", E2E_SHAPESRAMCODE_CUE},
                             {"changed", E2E_SHAPESCHANGED_CUE}};
#else
const Program kPrograms[] = {{"bench0", E2E_BENCH0_CUE},
                             {"bench100", E2E_BENCH100_CUE},
                             {"bench400", E2E_BENCH400_CUE},
                             {"bench1600", E2E_BENCH1600_CUE}};
#endif

// ---- the rasteriser's share: the software table with every drawing call timed ----

using Clock = std::chrono::steady_clock;
double s_raster_seconds = 0;
RenderBackendOps s_timed;

struct Timed {
    Clock::time_point t0 = Clock::now();
    ~Timed() { s_raster_seconds += std::chrono::duration<double>(Clock::now() - t0).count(); }
};

template <auto Slot, class... A>
void timed(A... a) {
    Timed t;
    (SW_BACKEND.*Slot)(a...);
}

const RenderBackendOps* timed_table() {
    s_timed = SW_BACKEND;
    s_timed.name = "software, timed";
    s_timed.fill_rect = timed<&RenderBackendOps::fill_rect, int, int, int, int, uint16_t>;
    s_timed.copy_rect = timed<&RenderBackendOps::copy_rect, int, int, int, int, int, int>;
    s_timed.draw_flat_triangle = timed<&RenderBackendOps::draw_flat_triangle, int, int, int, int, int, int, uint16_t>;
    s_timed.draw_gouraud_triangle = timed<&RenderBackendOps::draw_gouraud_triangle, int, int, uint16_t, int, int,
                                          uint16_t, int, int, uint16_t>;
    s_timed.draw_textured_triangle = timed<&RenderBackendOps::draw_textured_triangle, int, int, int, int, int, int,
                                           int, int, int, int, int, int, uint16_t, uint16_t, uint16_t>;
    s_timed.draw_shaded_textured_triangle =
        timed<&RenderBackendOps::draw_shaded_textured_triangle, int, int, int, int, uint32_t, int, int, int, int,
              uint32_t, int, int, int, int, uint32_t, uint16_t, uint16_t, uint16_t, int>;
    s_timed.draw_flat_rect = timed<&RenderBackendOps::draw_flat_rect, int, int, int, int, uint16_t>;
    s_timed.draw_textured_rect = timed<&RenderBackendOps::draw_textured_rect, int, int, int, int, int, int, uint16_t,
                                       uint16_t, uint16_t>;
    s_timed.draw_textured_rect_scaled = timed<&RenderBackendOps::draw_textured_rect_scaled, int, int, int, int, int,
                                              int, int, int, uint16_t, uint16_t, uint16_t>;
    s_timed.draw_line = timed<&RenderBackendOps::draw_line, int, int, int, int, uint16_t>;
    s_timed.draw_shaded_line = timed<&RenderBackendOps::draw_shaded_line, int, int, uint16_t, int, int, uint16_t>;
    return &s_timed;
}

// One run from a fresh boot; its host seconds, or a negative value when the machine failed. With timed
// drawing the software renderer is reached as if it were the OpenGL back end.
double run_once(const Program& p, unsigned vblanks, bool interpreted, bool timed_drawing) {
    namespace fs = std::filesystem;
    fs::path cards = fs::temp_directory_path() / ("bench_e2e_cards_" + std::to_string(getpid()));
    fs::create_directories(cards);
    headless::MachineConfig config;
    config.bios_path = E2E_BIOS_ROM;
    config.disc_path = p.disc;
    config.card_dir = cards.string();
    config.interpret_game = interpreted;
    if (timed_drawing) {
        g_host.gl_backend_get = timed_table;
        config.renderer = kRendererOpenGl;
    }
    headless::RunOptions options;
    options.vblanks = kBootVblanks + vblanks;
    options.pad1 = [](uint32_t frame) { return static_cast<uint16_t>((frame / 60) % 2 ? ~0x0020 : 0xFFFF); };
    Clock::time_point t0 = Clock::now();
    double raster_at_boot = 0;
    options.on_vblank = [&](uint32_t frame) {
        if (frame != kBootVblanks) return;
        t0 = Clock::now();
        raster_at_boot = s_raster_seconds;
    };
    s_raster_seconds = 0;
    headless::RunResult r = headless::run_machine(config, options);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    s_raster_seconds -= raster_at_boot;
    std::error_code ec;
    fs::remove_all(cards, ec);
    if (!r.ok || r.frames != kBootVblanks + vblanks) {
        std::fprintf(stderr, "bench_e2e: %s: %s\n", p.name, r.ok ? "the run stopped early" : r.error.c_str());
        return -1;
    }
    return s;
}

int measure(const Program& p, unsigned vblanks, bool interpreted) {
    std::vector<double> runs;
    for (int round = 0; round < kRounds; ++round) {
        const double s = run_once(p, vblanks, interpreted, false);
        if (s < 0) return 1;
        runs.push_back(s);
    }
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    const double timed_run = run_once(p, vblanks, interpreted, true);
    if (timed_run < 0) return 1;
    std::printf("e2e %-10s %-11s %u vblanks after boot in %.3f s = %7.1f vblanks/s (%6.2fx real time), rasteriser %4.1f %% "
                "of host time, median of %d (%.2fx to %.2fx)%s\n",
                p.name, interpreted ? "interpreted" : "translated", vblanks, median, vblanks / median,
                vblanks / median / 60.0, 100.0 * s_raster_seconds / timed_run, kRounds, vblanks / runs.back() / 60.0,
                vblanks / runs.front() / 60.0,
                interpreted && !E2E_HAVE_INTERPRETER ? " [no interpreter in this build: ran translated]" : "");
    std::fflush(stdout);
    return 0;
}

// The interpreter's private switches, which a player does not set: a child runs without them.
const char* const kPrivateSwitches[] = {"PSX_FORCE_INTERP", "PSX_SHELLWIN_INTERP", "PSX_POLL_FORWARD",
                                        "PSX_DIRTY_ENTRY_POLL", "PSX_PRECISE_SLICE", "PSX_FNTRACE_ALL"};

// Runs exe with the arguments; its exit status.
int run_child(const std::string& exe, std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        for (const char* name : kPrivateSwitches) unsetenv(name);
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        std::perror("bench_e2e: exec");
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef E2E_BIOS_ROM
    (void)argc;
    (void)argv;
    std::printf("e2e: not built (needs the mipsel cross compiler, genisoimage and chdman)\n");
    return 0;
#else
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--one") == 0) {
        const bool interpreted = argc == 5 && std::strcmp(argv[4], "--interpret") == 0;
        for (const Program& p : kPrograms)
            if (std::strcmp(p.name, argv[2]) == 0)
                return measure(p, static_cast<unsigned>(std::atoi(argv[3])), interpreted);
        std::fprintf(stderr, "bench_e2e: no program %s\n", argv[2]);
        return 1;
    }
    const bool own_only = argc == 3 && std::strcmp(argv[1], "--own") == 0;
    const char* count_arg = own_only ? argv[2] : (argc >= 2 ? argv[1] : "600");
    const unsigned vblanks = static_cast<unsigned>(std::atoi(count_arg));
    if (vblanks == 0) {
        std::fprintf(stderr, "bench_e2e: bad vblank count\n");
        return 1;
    }
    const std::string count = std::to_string(vblanks);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int rc = 0;
    for (bool interpreted : {false, true})
        for (const Program& p : kPrograms) {
            std::vector<std::string> args{"--one", p.name, count};
            if (interpreted) args.push_back("--interpret");
            rc |= run_child(self, args);
        }
#if !defined(BENCH_SCENE) && !defined(BENCH_POLL) && !defined(BENCH_COUNTERS) && !defined(BENCH_SHAPES)
    if (!own_only) {
        for (const char* sibling : {"bench_e2e_poll", "bench_e2e_counters", "bench_e2e_scene", "bench_e2e_shapes"}) {
            const std::string exe = (std::filesystem::path(self).parent_path() / sibling).string();
            if (!std::filesystem::exists(exe)) continue;
            rc |= run_child(exe, {"--own", count});
        }
    }
#endif
    return rc;
#endif
}
