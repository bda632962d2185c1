// The launcher's entry point on a real window: title, start failure, close, PLAY and relaunch with what
// they hand back, the fit rule and the boot-timing lines.
#include "launcher_fixture.h"

#include "launcher/launcher_platform.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

namespace {

using launcher_test::psx_game;
using launcher_test::run_launcher;

// Drives the whole launcher through run_launcher with a callback that gets the platform, the model
// and the frame number, then checks the result, settings, output path and frame count handed back.
// Writing m.result in the callback ends a run; the close test pushes a quit event instead. The
// built executable's path and the SDL-preserve switch outlive a run and have functions of their
// own, so the order of runs matters.
void end_as_closed(LauncherModel& m) { m.result = kLauncherScriptEnd; }

TEST(LauncherWindow, NullTitleOpensLauncherAndAScriptEndReadsAsClosed) {
    std::string title;
    int w = 0, h = 0;
    const RirazaLauncherCGameInfo game = psx_game();
    const auto run = run_launcher(
        [&](LauncherPlatform& p, LauncherModel& m, int) {
            title = SDL_GetWindowTitle(p.window);
            SDL_GetWindowSize(p.window, &w, &h);
            end_as_closed(m);
        },
        nullptr, &game, nullptr);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_CLOSED);
    EXPECT_EQ(run.frames, 1);
    EXPECT_EQ(title, "Launcher");
    EXPECT_EQ(w, 1100);
    EXPECT_EQ(h, 880);
}

TEST(LauncherWindow, SdlStartFailureReturnsWindowFailed) {
    // SDL has no driver of this name, so starting video fails before there is a window; the
    // settings and the path buffer hold marker values to show that this exit writes to neither.
    setenv("SDL_VIDEODRIVER", "bogus", 1);
    RirazaLauncherCSettings settings{};
    settings.volume = 33;
    char out[64] = "untouched";
    testing::internal::CaptureStderr();
    const auto run = run_launcher(nullptr, &settings, nullptr, "Test", "/games/disc.cue", out, sizeof out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_WINDOW_FAILED);
    EXPECT_NE(err.find("[launcher] SDL_Init failed: "), std::string::npos) << err;
    EXPECT_EQ(settings.volume, 33);
    EXPECT_STREQ(out, "untouched");
}

TEST(LauncherWindow, ClosingReturnsClosedAndTouchesNothing) {
    RirazaLauncherCSettings settings{};
    settings.volume = 33;
    char out[64] = "untouched";
    const RirazaLauncherCGameInfo game = psx_game();
    const auto run = run_launcher(
        [](LauncherPlatform&, LauncherModel& m, int frame) {
            m.settings.volume = 90;  // an edit that closing must not hand back
            // The close goes through SDL's event queue and m.result stays unset, so the run must
            // end by the launcher's own handling of SDL_QUIT.
            if (frame == 2) {
                SDL_Event quit{};
                quit.type = SDL_QUIT;
                SDL_PushEvent(&quit);
            }
        },
        &settings, &game, "Test", "/games/disc.cue", out, sizeof out);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_CLOSED);
    EXPECT_EQ(run.frames, 3) << "the frame in which the close arrives is still drawn";
    EXPECT_EQ(settings.volume, 33);
    EXPECT_STREQ(out, "untouched");
}

TEST(LauncherWindow, PlayCopiesTheSettingsBackAndWritesTheDiscToStart) {
    const RirazaLauncherCGameInfo game = psx_game();
    struct Case {
        const char* initial;
        const char* chosen;  // set by the player in the run; null: none
        const char* expected;
    };
    const Case cases[] = {
        {"/games/initial.cue", nullptr, "/games/initial.cue"},
        {"/games/initial.cue", "/games/chosen.cue", "/games/chosen.cue"},
        {nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        RirazaLauncherCSettings settings{};
        // Set beforehand so that the later check for 0 proves that PLAY clears a stale match.
        settings.netplay_launch.valid = 1;
        char out[64] = "untouched";
        const auto run = run_launcher(
            [&](LauncherPlatform&, LauncherModel& m, int) {
                m.settings.volume = 55;
                // An unchosen disc leaves the model without one, and the launcher then falls back
                // to the initial path; a chosen one wins over it.
                launcher_model_set_rom(&m, c.chosen ? c.chosen : "");
                m.result = kLauncherPlay;
            },
            &settings, &game, "Test", c.initial, out, sizeof out);
        EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_PLAY);
        EXPECT_EQ(settings.volume, 55);
        EXPECT_EQ(settings.netplay_launch.valid, 0) << "no match was started in this run";
        EXPECT_STREQ(out, c.expected);
    }
    // A small output buffer is cut; none at all is skipped.
    RirazaLauncherCSettings settings{};
    // Eight bytes hold seven characters and the terminator, so "/games/initial.cue" is cut to
    // "/games/".
    char small[8];
    run_launcher([](LauncherPlatform&, LauncherModel& m, int) { m.result = kLauncherPlay; }, &settings, &game,
                 "Test", "/games/initial.cue", small, sizeof small);
    EXPECT_STREQ(small, "/games/");
    // A size of 64 with a null buffer shows that the pointer is tested apart from the size and
    // that PLAY is still the result.
    EXPECT_EQ(run_launcher([](LauncherPlatform&, LauncherModel& m, int) { m.result = kLauncherPlay; }, &settings,
                           &game, "Test", "/games/initial.cue", nullptr, 64)
                  .result,
              RIRAZA_LAUNCHER_RESULT_PLAY);
}

TEST(LauncherWindow, RelaunchRemembersTheBuiltExecutable) {
    const RirazaLauncherCGameInfo game = psx_game();
    RirazaLauncherCSettings settings{};
    char out[64];
    auto run = run_launcher(
        [](LauncherPlatform&, LauncherModel& m, int) {
            std::strcpy(m.built_exe_path, "/build/release/tessaly");
            m.settings.volume = 12;
            m.result = kLauncherRelaunch;
        },
        &settings, &game, "Test", "/games/disc.cue", out, sizeof out);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_RELAUNCH);
    EXPECT_EQ(settings.volume, 12);
    EXPECT_STREQ(out, "/games/disc.cue");

    char exe[64] = "x";
    EXPECT_EQ(riraza_launcher_relaunch_exe(exe, sizeof exe), 1);
    EXPECT_STREQ(exe, "/build/release/tessaly");
    // Seven bytes take "/build" and the terminator. A cut path still returns 1, and this second
    // read succeeds because the first did not use the path up.
    char cut[7];
    EXPECT_EQ(riraza_launcher_relaunch_exe(cut, sizeof cut), 1);
    EXPECT_STREQ(cut, "/build");
    EXPECT_EQ(riraza_launcher_relaunch_exe(nullptr, 64), 0);
    char untouched[4] = "abc";
    // With size 0 there is no room even for a terminator, so nothing may be written.
    EXPECT_EQ(riraza_launcher_relaunch_exe(untouched, 0), 0);
    EXPECT_STREQ(untouched, "abc");

    // The next run forgets it; a relaunch without a built executable leaves none.
    run = run_launcher([](LauncherPlatform&, LauncherModel& m, int) { m.result = kLauncherRelaunch; }, &settings,
                       &game);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_RELAUNCH);
    EXPECT_EQ(riraza_launcher_relaunch_exe(exe, sizeof exe), 0);
}

TEST(LauncherWindow, FitRuleForRoomyAndTightAreas) {
    struct Case {
        int area_w, area_h, w, h;
    };
    // The sizes follow from a margin of 64 on each axis: 1280x720 leaves 1216x656, the height is
    // the tighter limit, and 1100 * 656 / 880 gives 820. For 900x700 the scale 636/880 gives a
    // width of 795, raised to 820 since 836 are free, while the height stays 636. 800x500 leaves a
    // width of 736, too little for 820, so 545x436 stands.
    const Case cases[] = {
        {3000, 2000, 1100, 880},  // fits
        {1280, 720, 820, 656},    // scaled by 656/880
        {900, 700, 820, 636},     // too narrow after scaling: widened to 820 where 836 are available
        {800, 500, 545, 436},     // no minimum can be met: scaled only
        {60, 2000, 1100, 880},    // no room left after the margin: unchanged
    };
    for (const Case& c : cases) {
        int w = 0, h = 0;
        launcher_fit_window_size(1100, 880, c.area_w, c.area_h, &w, &h);
        EXPECT_EQ(w, c.w) << c.area_w << "x" << c.area_h;
        EXPECT_EQ(h, c.h) << c.area_w << "x" << c.area_h;
    }

    // On the display: a forced tight area is used, bad values fall back to the display's (1920x1080).
    const RirazaLauncherCGameInfo game = psx_game();
    for (const auto& [bounds, w_expected, h_expected] :
         {std::tuple{"1280x720", 820, 656}, std::tuple{"abc", 1100, 880}, std::tuple{"0x500", 1100, 880}}) {
        setenv("LNG_FORCE_USABLE_BOUNDS", bounds, 1);
        int w = 0, h = 0;
        run_launcher(
            [&](LauncherPlatform& p, LauncherModel& m, int) {
                w = p.window_w;
                h = p.window_h;
                end_as_closed(m);
            },
            nullptr, &game);
        EXPECT_EQ(w, w_expected) << bounds;
        EXPECT_EQ(h, h_expected) << bounds;
    }
}

TEST(LauncherWindow, PreservedSdlStaysInitialisedForTheGame) {
    const RirazaLauncherCGameInfo game = psx_game();
    const auto end = [](LauncherPlatform&, LauncherModel& m, int) { end_as_closed(m); };
    riraza_launcher_set_preserve_sdl(1);
    run_launcher(end, nullptr, &game);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    // The switch stays as set until changed, so it is cleared here; the second run must then shut
    // video down although the first one left it running.
    riraza_launcher_set_preserve_sdl(0);
    run_launcher(end, nullptr, &game);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

TEST(LauncherWindow, BootTimingLines) {
    setenv("PSX_LAUNCHER_BOOT_TIMING", "1", 1);
    testing::internal::CaptureStderr();
    launcher_boot_timing_mark("host:main_enter");
    launcher_boot_timing_mark(nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    // The times vary, so only their form with one decimal is fixed. The raw string holds real line
    // breaks and regex_match must cover the whole text, so exactly two lines are accepted, the
    // second showing a question mark for the null label.
    const std::regex line(R"(\[boot-timing\] \+ *[0-9]+\.[0-9] ms  total +[0-9]+\.[0-9] ms  host:main_enter
\[boot-timing\] \+ *[0-9]+\.[0-9] ms  total +[0-9]+\.[0-9] ms  \?
)");
    EXPECT_TRUE(std::regex_match(err, line)) << err;
}

TEST(LauncherWindow, BootTimingOffWhenTheFirstSwitchStartsWithZero) {
    // LNG_BOOT_TIMING is switched on below, so the silence shows that PSX_LAUNCHER_BOOT_TIMING is
    // consulted first and its zero is final.
    setenv("PSX_LAUNCHER_BOOT_TIMING", "0", 1);
    setenv("LNG_BOOT_TIMING", "1", 1);
    testing::internal::CaptureStderr();
    launcher_boot_timing_mark("host:main_enter");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
