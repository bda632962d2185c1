// The frame loop: the smoke limit, its switches, the navigation highlight, data files beside the
// program and the pictures it loads.
#include "launcher_fixture.h"

#include "common/test_util.h"
#include "common/virtual_gamepad.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdlib>
#include <string>

namespace {

using launcher_test::psx_game;
using launcher_test::run_launcher;

TEST(LauncherFrameLoop, SmokeLimitDrawsThatManyFramesAndEndsAsClosed) {
    setenv("LNG_SMOKE_FRAMES", "3", 1);
    const RirazaLauncherCGameInfo game = psx_game();
    // The null hook becomes an empty function, which the fixture does not call, though it still
    // counts the frame.
    const auto run = run_launcher(nullptr, nullptr, &game);
    EXPECT_EQ(run.frames, 3);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_CLOSED);
}

TEST(LauncherFrameLoop, SwitchesFromTheEnvironment) {
    struct Case {
        const char* smoke;
        const char* scale;
        const char* nav;
        int smoke_frames;
        bool force_scale;
        bool nav_always;
    };
    // A null entry means unset. Text that is no number gives 0 smoke frames, while a negative
    // number is passed through. A scale of 1 does not count as forced, and the highlight switch
    // goes by a leading 1, so "1x" turns it on and "true" does not.
    const Case cases[] = {
        {"3", "1.5", "1x", 3, true, true},
        {"0", "1", "true", 0, false, false},
        {"-2", "", "0", -2, false, false},
        {"many", "2", "1", 0, true, true},
        {nullptr, nullptr, nullptr, 0, false, false},
    };
    for (const Case& c : cases) {
        for (const auto& [name, value] : {std::pair{"LNG_SMOKE_FRAMES", c.smoke}, std::pair{"LNG_FORCE_SCALE", c.scale},
                                          std::pair{"LNG_NAV_ALWAYS", c.nav}}) {
            if (value) {
                setenv(name, value, 1);
            } else {
                // Needed because the values of the row before are still in the environment.
                unsetenv(name);
            }
        }
        // Reads the environment on every call, which lets one process go through all the rows.
        const LauncherLoopSwitches s = launcher_loop_switches();
        EXPECT_EQ(s.smoke_frames, c.smoke_frames) << (c.smoke ? c.smoke : "(unset)");
        EXPECT_EQ(s.force_scale, c.force_scale) << (c.scale ? c.scale : "(unset)");
        EXPECT_EQ(s.nav_always, c.nav_always) << (c.nav ? c.nav : "(unset)");
    }
}

TEST(LauncherFrameLoop, ForcedScaleSetsDisplaySizeAndFramebufferScale) {
    setenv("LNG_FORCE_SCALE", "1.5", 1);
    setenv("LNG_SMOKE_FRAMES", "2", 1);
    const RirazaLauncherCGameInfo game = psx_game();
    ImVec2 size, scale;
    float display_scale = 0;
    int window_w = 0, window_h = 0;
    run_launcher(
        [&](LauncherPlatform& p, LauncherModel&, int) {
            // Copied out inside the hook, while the launcher's ImGui context is current. The hook
            // runs each frame, so the last frame's values are the ones compared.
            size = ImGui::GetIO().DisplaySize;
            scale = ImGui::GetIO().DisplayFramebufferScale;
            display_scale = p.display_scale;
            window_w = p.window_w;
            window_h = p.window_h;
        },
        nullptr, &game);
    // ImGui's display size is in window units, and the scale to pixels is carried separately by
    // the framebuffer scale.
    EXPECT_EQ(size.x, static_cast<float>(window_w));
    EXPECT_EQ(size.y, static_cast<float>(window_h));
    EXPECT_EQ(scale.x, display_scale);
    EXPECT_EQ(scale.y, display_scale);
}

TEST(LauncherFrameLoop, NavAlwaysKeepsTheHighlightShown) {
    const RirazaLauncherCGameInfo game = psx_game();
    setenv("LNG_SMOKE_FRAMES", "2", 1);
    for (const auto& [value, shown] : {std::pair{"1x", true}, std::pair{"true", false}}) {
        setenv("LNG_NAV_ALWAYS", value, 1);
        // Starts as the opposite of what is expected, so the check fails if the hook never runs.
        bool highlight_shown = !shown;
        run_launcher([&](LauncherPlatform&, LauncherModel&, int) {
            // ImGui's internal flag says the highlight is hidden, hence the negation.
            highlight_shown = !ImGui::GetCurrentContext()->NavDisableHighlight;
        },
                     nullptr, &game);
        EXPECT_EQ(highlight_shown, shown) << value;
    }
}

TEST(LauncherFrameLoop, AssetPathsResolveAgainstTheProgramsFolder) {
    char* base_c = SDL_GetBasePath();
    ASSERT_NE(base_c, nullptr);
    // SDL hands over an allocated string that must be released with SDL_free, so it is copied
    // first. It ends in a separator, which is why the expected paths simply append to it.
    const std::string base = base_c;
    SDL_free(base_c);
    EXPECT_EQ(launcher_asset_path("assets\\img\\pad.tga"), base + "assets/img/pad.tga");
    // A drive letter followed by a slash counts as absolute on this platform too and is left
    // alone. "C:" without the slash is treated as a relative name.
    EXPECT_EQ(launcher_asset_path("D:/x.ttf"), "D:/x.ttf");
    EXPECT_EQ(launcher_asset_path("\\\\server\\share\\x.ttf"), "//server/share/x.ttf");
    EXPECT_EQ(launcher_asset_path("/usr/share/x.ttf"), "/usr/share/x.ttf");
    EXPECT_EQ(launcher_asset_path("C:"), base + "C:");
    EXPECT_EQ(launcher_asset_path(nullptr), base);
}

TEST(LauncherFrameLoop, LoadsThePicturesAndFontsBesideTheProgram) {
    setenv("LNG_SMOKE_FRAMES", "1", 1);
    const RirazaLauncherCGameInfo game = psx_game();
    // Zeroed so that an id still at 0 after the run means the picture was not loaded.
    LauncherTexture pad{}, boxart{}, brand{}, memcard{}, ok{};
    int fonts = 0;
    ImWchar missing_kana = 0;
    run_launcher(
        [&](LauncherPlatform&, LauncherModel&, int) {
            pad = g_pad;
            boxart = g_boxart;
            brand = g_brand;
            memcard = g_memcard;
            ok = g_verdict_ok;
            // ConfigData has one entry for each face added to the atlas, merged faces included.
            fonts = ImGui::GetIO().Fonts->ConfigData.Size;
            ImFont* font = ImGui::GetFont();
            // The ordinary lookup would return the fallback glyph and hide a missing face; this
            // one returns null.
            if (!font->FindGlyphNoFallback(0x3042)) missing_kana = 0x3042;  // hiragana A, from the Japanese face
        },
        nullptr, &game);
    EXPECT_NE(pad.id, 0u);
    EXPECT_EQ(pad.width, 320);
    EXPECT_NE(boxart.id, 0u);
    EXPECT_NE(brand.id, 0u);
    EXPECT_NE(memcard.id, 0u);
    EXPECT_NE(ok.id, 0u);
    EXPECT_EQ(fonts, 3) << "main, Japanese and symbol faces";
    EXPECT_EQ(missing_kana, 0);
}

TEST(LauncherFrameLoop, PadsPolledEachFrameGoToThePlayersAndArePlayedWith) {
    tessaly_test::TempDir dir;
    // Named explicitly so the test knows the folder: input.ini is read from beside this file
    // afterwards. The string must outlive the run, since the game description holds only a pointer
    // to it.
    const std::string keybinds = (dir / "keybinds.ini").string();
    RirazaLauncherCGameInfo game = psx_game();
    game.keybinds_ini_path = keybinds.c_str();
    RirazaLauncherCSettings settings{};
    settings.player_source[0] = 2;
    int joystick = -1;
    std::string guid_seen;
    int instance_seen = 0;
    const auto run = run_launcher(
        [&](LauncherPlatform&, LauncherModel& m, int frame) {
            if (frame == 1) {
                // Attached from inside the first frame, when the launcher is already running, so
                // the pad arrives as a hot-plugged one. The frames up to the fourth give the loop
                // time to notice it and assign it to a player.
                joystick = tessaly_test::attach_virtual_gamepad("Loop Pad");
            }
            if (frame == 4) {
                guid_seen = m.settings.pad_guid[0];
                instance_seen = m.pad_instance[0];
                m.settings.deadzone_pct[0] = 25;
                // Ends the loop as if PLAY had been chosen. No smoke limit is set here, so this is
                // what stops the run, even if attaching the pad failed.
                m.result = kLauncherPlay;
            }
        },
        &settings, &game);
    ASSERT_GE(joystick, 0) << SDL_GetError();
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_PLAY);
    // An SDL joystick GUID is 16 bytes, written as 32 hexadecimal digits.
    EXPECT_EQ(guid_seen.size(), 32u);
    EXPECT_NE(instance_seen, 0);
    EXPECT_EQ(std::string(settings.pad_guid[0]), guid_seen) << "the pad travels to the game in the settings";
    const std::string ini = tessaly_test::read_text(dir / "input.ini");
    EXPECT_NE(ini.find(guid_seen + " = Loop Pad\n"), std::string::npos) << ini;
    // The match is exact, including the two spaces after "deadzone". The 25 was set in the hook,
    // so finding it here shows that late changes to the model are saved.
    EXPECT_NE(ini.find("[mapping." + guid_seen + "]\ndeadzone  = 25\n"), std::string::npos) << ini;
}

}  // namespace
