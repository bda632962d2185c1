// Reference screenshots of launcher pages, shot in this process after a script and compared with the
// references folder the test program names (LAUNCHER_TEST_REFERENCES) by the rule of launcher_reference.h.
#pragma once

#include "screens_fixture.h"

#include "common/launcher_reference.h"
#include "common/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace screens_test {

namespace fs = std::filesystem;

using launcher_reference::kShotH;
using launcher_reference::kShotW;

// Shoots the launcher after the script's commands and compares the shot with the reference of that name.
// frame, when given, runs each frame as run_launcher's hook does (to scroll a page before the shot).
// The shot waits 40 frames: a modal dialog's dimmed background fades in over a sixth of a second of real
// frame time, and 40 frames pass that even when the machine draws a frame in 5 ms.
inline void check_reference(const char* name, const std::string& commands, const RirazaLauncherCGameInfo& game,
                            RirazaLauncherCSettings* settings = nullptr, const char* media = nullptr,
                            const launcher_test::FrameFn& frame = nullptr) {
    tessaly_test::TempDir dir;
    const fs::path reference = fs::path(LAUNCHER_TEST_REFERENCES) / (std::string(name) + ".png");
    const fs::path shot = dir / "shot.png";
    const std::string script = "size:" + std::to_string(kShotW) + "x" + std::to_string(kShotH) + ";" + commands +
                               ";wait:40;shot:" + shot.string() + ";quit";
    setenv("LNG_SCRIPT", script.c_str(), 1);
    // The pointer rests in the window's top-left corner, over nothing that lights up.
    launcher_test::run_launcher(
        [&](LauncherPlatform& p, LauncherModel& m, int n) {
            if (n == 1) {
                SDL_WarpMouseInWindow(p.window, 2, 2);
                SDL_Event e{};
                e.type = SDL_MOUSEMOTION;
                e.motion.windowID = SDL_GetWindowID(p.window);
                e.motion.x = e.motion.y = 2;
                SDL_PushEvent(&e);
            }
            if (frame) frame(p, m, n);
        },
        settings, &game, "Test", media);
    const std::string why = launcher_reference::compare(name, shot, reference);
    EXPECT_TRUE(why.empty()) << why;
}

}  // namespace screens_test
