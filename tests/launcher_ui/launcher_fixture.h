// Running the launcher window in a test: a small PS1 host description, and the per-frame hook as a
// lambda. Each test runs in its own process on its own X display (with_xvfb.sh).
#pragma once

#include "launcher/riraza_launcher.h"
#include "launcher/ui/launcher_ui.h"

#include "common/launcher_game.h"
#include "common/test_util.h"

#include <functional>
#include <string>

namespace launcher_test {

// Called each frame with the frame's number (1 first).
using FrameFn = std::function<void(LauncherPlatform& platform, LauncherModel& model, int frame)>;

struct Run {
    int result = -1;
    int frames = 0;
};

// Runs riraza_launcher_run_window with fn called every frame. A game without binding-file paths gets
// them in a temporary folder of the run, so the launcher's keybinds.ini and input.ini stay there.
inline Run run_launcher(const FrameFn& fn, RirazaLauncherCSettings* settings = nullptr,
                        const RirazaLauncherCGameInfo* game = nullptr, const char* title = "Test",
                        const char* media = nullptr, char* out = nullptr, size_t out_size = 0) {
    struct Ctx {
        const FrameFn* fn;
        int frames;
    } ctx{&fn, 0};
    launcher_ui_set_frame_hook(
        [](LauncherPlatform* p, LauncherModel* m, void* user) {
            auto* c = static_cast<Ctx*>(user);
            ++c->frames;
            if (*c->fn) (*c->fn)(*p, *m, c->frames);
        },
        &ctx);
    RirazaLauncherCSettings local{};
    tessaly_test::TempDir files;
    const std::string keybinds = (files / "keybinds.ini").string();
    const std::string config = (files / "config.ini").string();
    RirazaLauncherCGameInfo with_files{};
    if (game) {
        with_files = *game;
        if (!with_files.keybinds_ini_path) with_files.keybinds_ini_path = keybinds.c_str();
        if (!with_files.config_ini_path) with_files.config_ini_path = config.c_str();
    }
    Run run;
    run.result = riraza_launcher_run_window(title, settings ? settings : &local, game ? &with_files : nullptr, nullptr,
                                            media, out, out_size);
    run.frames = ctx.frames;
    launcher_ui_set_frame_hook(nullptr, nullptr);
    return run;
}

}  // namespace launcher_test
