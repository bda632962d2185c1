// Reference screenshots of launcher pages: the launcher is shot at its own window size after a script and
// compared at half size (2 x 2 pixel averages) with a picture of the references folder the test program
// names (LAUNCHER_TEST_REFERENCES). Tolerance: at most 0.5% of the pixels may differ by more than 16 in a
// channel (font rasterisation and blending differ a little between Mesa versions). With
// LAUNCHER_UPDATE_REFERENCES=1 the shot is written as the reference instead (scripts/update_launcher_references.sh).
#pragma once

#include "screens_fixture.h"

#include "common/test_util.h"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace screens_test {

namespace fs = std::filesystem;

inline constexpr int kShotW = 1100;
inline constexpr int kShotH = 880;
inline constexpr int kChannelTolerance = 16;
inline constexpr double kDifferingShare = 0.005;

inline bool updating() {
    const char* v = std::getenv("LAUNCHER_UPDATE_REFERENCES");
    return v && *v == '1';
}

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
    const Picture got = tessaly_test::half_size(load_png(shot));
    ASSERT_EQ(got.w, kShotW / 2);
    if (updating()) {
        ASSERT_TRUE(stbi_write_png(reference.c_str(), got.w, got.h, 3, got.rgb.data(), got.w * 3));
        return;
    }
    const Picture want = load_png(reference);
    ASSERT_EQ(want.w, got.w) << "no reference picture " << reference << " (scripts/update_launcher_references.sh)";
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    size_t differing = 0;
    for (size_t i = 0; i < got.rgb.size(); i += 3) {
        for (int ch = 0; ch < 3; ++ch) {
            if (std::abs(got.rgb[i + ch] - want.rgb[i + ch]) > kChannelTolerance) {
                ++differing;
                break;
            }
        }
    }
    const size_t pixels = got.rgb.size() / 3;
    EXPECT_LE(static_cast<double>(differing), kDifferingShare * static_cast<double>(pixels))
        << name << ": " << differing << " of " << pixels << " pixels differ";
}

}  // namespace screens_test
