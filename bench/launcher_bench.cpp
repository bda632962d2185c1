// The launcher's speed on the display at hand (Xvfb with Mesa llvmpipe here): the mean frame time of the
// Dashboard, with the program's own game description and the scene disc chosen, at the scripted size of
// 1100 x 880; once waiting for events as the launcher does when nothing happens (idle), once with an event
// every frame (busy: the frame's own work of drawing, rendering and swapping). Then the program's start-up,
// "tessaly --launcher" in a temporary installation with the scene disc remembered in settings.toml: the
// time between the boot-timing marks "host:before_run_window" and "rui:first_swap"
// (PSX_LAUNCHER_BOOT_TIMING), and from the program's first mark to the first swap.
//
//   build/bench/bench_launcher [FRAMES] [STARTS]   (default 300 and 5; needs an X display: xvfb-run -a)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frontend/frontend_settings.h"
#include "frontend/launcher_adapter.h"
#include "launcher/launcher_model.h"
#include "launcher/riraza_launcher.h"
#include "launcher/ui/launcher_ui.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWarmFrames = 30;  // the first frames lay out, load pictures and build fonts
constexpr int kWidth = 1100, kHeight = 880;

struct FrameRun {
    int frames = 0;  // frames to time
    bool busy = false;
    int seen = 0;
    Clock::time_point last;
    std::vector<double> ms;
};

void frame_hook(LauncherPlatform* p, LauncherModel* m, void* user) {
    auto* r = static_cast<FrameRun*>(user);
    const Clock::time_point now = Clock::now();
    if (++r->seen == 1) SDL_SetWindowSize(p->window, kWidth, kHeight);
    if (r->seen > kWarmFrames) r->ms.push_back(std::chrono::duration<double, std::milli>(now - r->last).count());
    r->last = now;
    if (static_cast<int>(r->ms.size()) >= r->frames) {
        m->result = kLauncherScriptEnd;
        return;
    }
    if (r->busy) {
        SDL_Event e{};
        e.type = SDL_USEREVENT;
        SDL_PushEvent(&e);
    }
}

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

double mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

int dashboard(const fs::path& dir, int frames, bool busy) {
    const std::string keybinds = (dir / "keybinds.ini").string(), config = (dir / "config.ini").string();
    g_lnch_expected_serial = "SCENE";
    RirazaLauncherCGameInfo game{};
    ae_fill_psx_launcher_game_info(&game, "Scene", nullptr, 1, 0, 0, 0, 1, nullptr, 0, 0);
    game.keybinds_ini_path = keybinds.c_str();
    game.config_ini_path = config.c_str();
    RirazaLauncherCSettings settings{};
    FrameRun run;
    run.frames = frames;
    run.busy = busy;
    launcher_ui_set_frame_hook(frame_hook, &run);
    riraza_launcher_run_window("Scene", &settings, &game, nullptr, E2E_DISC_CUE, nullptr, 0);
    launcher_ui_set_frame_hook(nullptr, nullptr);
    if (static_cast<int>(run.ms.size()) < frames) {
        std::fprintf(stderr, "bench_launcher: the Dashboard ran %zu of %d frames\n", run.ms.size(), frames);
        return 1;
    }
    std::printf("launcher Dashboard %s: mean frame %.2f ms, median %.2f ms, p95 %.2f ms (%d frames)\n",
                busy ? "busy (an event every frame)" : "idle (waiting for events)", mean(run.ms),
                percentile(run.ms, 0.5), percentile(run.ms, 0.95), frames);
    return 0;
}

// The boot-timing mark's milliseconds since the first mark, or a negative value.
double mark_ms(const std::string& output, const std::string& label) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[boot-timing]", 0) != 0 || line.size() < label.size()) continue;
        if (line.compare(line.size() - label.size(), label.size(), label) != 0) continue;
        const size_t total = line.find("total");
        if (total != std::string::npos) return std::atof(line.c_str() + total + 5);
    }
    return -1;
}

std::string read_all(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// One start of the program in the installation, its standard output and error in log; the exit status.
int start_program(const fs::path& install, const fs::path& home, const fs::path& log) {
    const std::string exe = (install / "tessaly").string();
    std::vector<std::string> env_text;
    const auto replaced = [](const std::string& v) {
        for (const char* name : {"LNG_SCRIPT=", "PSX_LAUNCHER_BOOT_TIMING=", "HOME=", "PSX_NO_LAUNCHER="}) {
            if (v.rfind(name, 0) == 0) return true;
        }
        return false;
    };
    for (char** e = environ; *e; ++e) {
        if (!replaced(*e)) env_text.emplace_back(*e);
    }
    env_text.push_back("LNG_SCRIPT=quit");
    env_text.push_back("PSX_LAUNCHER_BOOT_TIMING=1");
    env_text.push_back("HOME=" + home.string());
    if (!std::getenv("SDL_AUDIODRIVER")) env_text.push_back("SDL_AUDIODRIVER=dummy");
    std::vector<char*> env;
    for (std::string& v : env_text) env.push_back(v.data());
    env.push_back(nullptr);
    std::string arg0 = exe, arg1 = "--launcher";
    char* args[] = {arg0.data(), arg1.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, install.c_str());
    pid_t pid = 0;
    int status = -1;
    const bool ran = posix_spawn(&pid, exe.c_str(), &actions, nullptr, args, env.data()) == 0 &&
                     waitpid(pid, &status, 0) == pid;
    posix_spawn_file_actions_destroy(&actions);
    return ran && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int startup(const fs::path& dir, int starts) {
    const fs::path install = dir / "install", home = dir / "home";
    std::error_code ec;
    fs::create_directories(install / "bios", ec);
    fs::create_directories(install / "discs", ec);
    fs::create_directories(home, ec);
    const fs::path build = TESSALY_BUILD_DIR;
    fs::copy_file(TESSALY_PROGRAM, install / "tessaly", ec);
    fs::copy_file(build / "bios" / "openbios.bin", install / "bios" / "openbios.bin", ec);
    fs::create_directory_symlink(build / "assets", install / "assets", ec);
    const fs::path cue = E2E_DISC_CUE;
    fs::copy_file(cue, install / "discs" / "SCENE.cue", ec);
    fs::copy_file(fs::path(cue).replace_extension(".bin"), install / "discs" / "SCENE.bin", ec);
    write_text(install / "game.toml",
               "[game]\nname = \"Scene\"\nid = \"SCENE\"\nexe = \"SCENE.EXE\"\nload_address = \"0x80010000\"\n"
               "entry_pc = \"0x80010000\"\ntext_size = \"0x2000\"\nstack_base = \"0x801FFF00\"\n\n"
               "[recompiler]\nseeds = \"seeds.toml\"\n");
    write_text(install / "settings.toml", "[disc]\npath = \"discs/SCENE.cue\"\n");

    std::vector<double> to_swap, whole;
    for (int i = 0; i < starts; ++i) {
        const fs::path log = dir / ("start-" + std::to_string(i) + ".log");
        const int status = start_program(install, home, log);
        const std::string out = read_all(log);
        const double before = mark_ms(out, "host:before_run_window"), swap = mark_ms(out, "rui:first_swap");
        if (status != 0 || before < 0 || swap < before) {
            std::fprintf(stderr, "bench_launcher: start %d gave status %d without both marks:\n%s\n", i, status,
                         out.c_str());
            return 1;
        }
        to_swap.push_back(swap - before);
        whole.push_back(swap);
    }
    std::printf("launcher start-up: host:before_run_window to rui:first_swap mean %.1f ms, median %.1f ms, "
                "min %.1f ms; first mark to first swap mean %.1f ms (%d starts)\n",
                mean(to_swap), percentile(to_swap, 0.5), *std::min_element(to_swap.begin(), to_swap.end()),
                mean(whole), starts);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::puts("bench_launcher: no display: no window runs");
        return 0;
    }
    const int frames = argc > 1 ? std::max(30, std::atoi(argv[1])) : 300;
    const int starts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    char pattern[] = "/tmp/bench_launcher.XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    const fs::path before = fs::current_path();
    fs::current_path(dir);  // what the launcher writes beside itself stays in the temporary folder
    int failed = dashboard(dir, frames, false);
    failed |= dashboard(dir, frames, true);
    fs::current_path(before);
    failed |= startup(dir, starts);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return failed;
}
