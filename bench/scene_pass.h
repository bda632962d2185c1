// The scene disc played through the program's own passes, for the benchmarks that time them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime_paths.h"
#include "frontend/machine_pass.h"
#include "frontend/script.h"
#include "netplay/netplay_front.h"

namespace bench_scene {

// A standard stream sent to /dev/null for the object's life: the pass prints its construction lines, a load
// its timing line; they are kept off the figures.
struct QuietStream {
    int fd;
    int saved;
    explicit QuietStream(int which) : fd(which) {
        std::fflush(nullptr);
        saved = dup(fd);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, fd);
        close(null);
    }
    ~QuietStream() {
        std::fflush(nullptr);
        dup2(saved, fd);
        close(saved);
    }
    QuietStream(const QuietStream&) = delete;
    QuietStream& operator=(const QuietStream&) = delete;
};
struct QuietStdout : QuietStream {
    QuietStdout() : QuietStream(1) {}
};
struct QuietStderr : QuietStream {
    QuietStderr() : QuietStream(2) {}
};

// Runs the pass on the scene disc (E2E_DISC_CUE) with the bundled BIOS beside argv0 and the front-end
// settings the caller set, until the script quits at vblank `vblanks`; the program's writable folder is a
// fresh one under the temporary directory, named after `name` and this process, removed afterwards.
// machine_run's status; a failed run's status and reason are reported on standard error under `name`.
inline int run_scene_pass(const char* argv0, const char* name, uint32_t vblanks, const PassOptions& options) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto st = std::make_unique<StartupState>();
    std::vector<char*> argv{const_cast<char*>(argv0), nullptr};
    st->argc = 1;
    st->argv = argv.data();
    st->writable_dir = dir;
    psx_netplay_config_defaults(&st->netplay);
    LaunchPlan plan;
    plan.bios_path = resolve_existing_runtime_path("bios/openbios.bin", argv0);
    plan.disc_path = plan.effective_disc_path = E2E_DISC_CUE;
    std::string error;
    script_reset();
    script_parse(std::to_string(vblanks) + " quit", &error);
    std::fflush(stdout);
    const int status = machine_run(*st, plan, options, &error);
    std::filesystem::remove_all(dir);
    if (status != 0) std::fprintf(stderr, "%s: the run ended with status %d: %s\n", name, status, error.c_str());
    return status;
}

}  // namespace bench_scene
