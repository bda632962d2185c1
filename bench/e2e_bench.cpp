// Emulated vblanks per host second: the scene program on the project's BIOS, booted from its cue/bin
// image, headless with the software renderer. Measures the translated program, then the same program
// with PSX_FORCE_INTERP=1 in a child process (the switch is read once per process), and prints both with
// their ratio to real time (60 vblanks a second). Each figure is the best of three runs, each from a fresh
// boot (the machine is shared with whatever else runs on the host).
//
//   bench_e2e [VBLANKS]          both measurements (default 600 vblanks per run)
//   bench_e2e --one VBLANKS      one measurement in this process, as the environment sets it up
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "frontend/headless_machine.h"

namespace {

#ifdef E2E_BIOS_ROM
constexpr int kRounds = 3;

// One run from a fresh boot; its host seconds, or a negative value when the machine failed.
double run_once(unsigned vblanks, bool forced) {
    namespace fs = std::filesystem;
    fs::path cards = fs::temp_directory_path() / ("bench_e2e_cards_" + std::to_string(getpid()));
    fs::create_directories(cards);
    headless::MachineConfig config;
    config.bios_path = E2E_BIOS_ROM;
    config.disc_path = E2E_DISC_CUE;
    config.card_dir = cards.string();
    config.interpret_game = forced;
    headless::RunOptions options;
    options.vblanks = vblanks;
    options.pad1 = [](uint32_t frame) { return static_cast<uint16_t>((frame / 60) % 2 ? ~0x0020 : 0xFFFF); };
    const auto t0 = std::chrono::steady_clock::now();
    headless::RunResult r = headless::run_machine(config, options);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::error_code ec;
    fs::remove_all(cards, ec);
    if (!r.ok || r.frames != vblanks) {
        std::fprintf(stderr, "bench_e2e: %s\n", r.ok ? "the run stopped early" : r.error.c_str());
        return -1;
    }
    return s;
}

int measure(unsigned vblanks) {
    const char* interp = std::getenv("PSX_FORCE_INTERP");
    const bool forced = interp && interp[0] == '1';
    double best = 0;
    for (int round = 0; round < kRounds; ++round) {
        const double s = run_once(vblanks, forced);
        if (s < 0) return 1;
        if (round == 0 || s < best) best = s;
    }
    std::printf("e2e %-12s %u vblanks in %.3f s = %.1f vblanks/s (%.2fx real time), best of %d%s\n",
                forced ? "interpreted" : "translated", vblanks, best, vblanks / best, vblanks / best / 60.0, kRounds,
                forced && !E2E_HAVE_INTERPRETER ? " [no interpreter in this build: ran translated]" : "");
    return 0;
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
    if (argc == 3 && std::strcmp(argv[1], "--one") == 0) return measure(static_cast<unsigned>(std::atoi(argv[2])));
    const unsigned vblanks = argc >= 2 ? static_cast<unsigned>(std::atoi(argv[1])) : 600;
    if (vblanks == 0) {
        std::fprintf(stderr, "bench_e2e: bad vblank count\n");
        return 1;
    }
    unsetenv("PSX_FORCE_INTERP");
    if (measure(vblanks) != 0) return 1;
    std::fflush(stdout);
    const std::string count = std::to_string(vblanks);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("PSX_FORCE_INTERP", "1", 1);
        execl("/proc/self/exe", argv[0], "--one", count.c_str(), static_cast<char*>(nullptr));
        std::perror("bench_e2e: exec");
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
#endif
}
