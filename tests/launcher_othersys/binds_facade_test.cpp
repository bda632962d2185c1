// The bindings facade on the other consoles' profiles, and a PS1 run that reaches none of their files.
#include "launcher/launcher_binds.h"

#include "launcher/launcher_capture.h"
#include "launcher/othersys/othersys_binds.h"
#include "launcher/othersys/othersys_model.h"
#include "launcher_othersys/othersys_hosts.h"

#include "common/launcher_game.h"
#include "common/test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using othersys_test::build;
using othersys_test::cartridge_game;
using tessaly_test::read_text;
using tessaly_test::TempWorkDir;
using tessaly_test::write_text;

// Plain substring search, so the expected piece decides how strict a check is: a trailing newline,
// as in "mouse = false\n", pins the end of the value but not the start of the line.
bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Walks the tree recursively and returns paths relative to dir. Folders are entries too, so a
// folder created by mistake shows up just like a file. The set makes the comparison independent of
// the directory's own order.
std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

// Builds the model first, because loading the bindings fills the label tables inside it. Both
// paths come from the host's game info, so a test picks its files by setting them in g before the
// call.
std::unique_ptr<LauncherModel> load(const RirazaLauncherCGameInfo& g, const RirazaLauncherCSettings* s = nullptr) {
    auto m = build(&g, s);
    launcher_binds_load(m.get(), g.config_ini_path, g.keybinds_ini_path);
    return m;
}

TEST(OtherConsoleFacade, N64LabelsFollowThePlayersDevice) {
    // The relative names used below resolve inside this temporary work folder, so it has to exist
    // before the first file is written.
    TempWorkDir work;
    RirazaLauncherCGameInfo g = othersys_test::n64_game(0);
    g.keybinds_ini_path = "n64/binds.cfg";
    fs::create_directory("n64");
    // One binding is enough to tell the sources apart: input 0 reads "A" from this file, while a
    // reset later shows its default is "X". Input 2 is not in the file, so "Left Shift" and
    // "Space" must be defaults.
    write_text("n64/binds.cfg", "kb.A.0=key:4\n");
    RirazaLauncherCSettings s{};
    // Index 1 is player 2. Player 1 keeps source 0 and shows keyboard labels, while source 2
    // switches player 2 to the gamepad's.
    s.player_source[1] = 2;
    auto m = load(g, &s);
    EXPECT_STREQ(m->key_label[0][0], "A") << "the host's file";
    EXPECT_STREQ(m->key_label[0][2], "Left Shift");
    EXPECT_STREQ(m->alt_key_label[0][2], "Space");
    EXPECT_STREQ(m->key_label[1][0], "A") << "player 2 on a gamepad shows the gamepad device";
    EXPECT_STREQ(m->key_label[1][10], "R-Stick Up");
    // Players are numbered from 1 in these calls but from 0 in the label arrays: player 1 here is
    // key_label[0].
    EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 1), 0);
    EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 2), 1);

    // Player 1, input 10, second binding. The 3 and the 2 end up in the file as axis+ and 2,
    // giving kb.C_UP.1=axis+:2, and the label goes to alt_key_label instead of key_label.
    launcher_binds_set_field(m.get(), 1, 10, 1, 3, 2);
    EXPECT_STREQ(m->alt_key_label[0][10], "R-Stick Right");
    // The shorter call takes a key code alone and sets the first binding, so code 20 appears as
    // "Q" in key_label.
    launcher_binds_set_button(m.get(), 1, 1, 20);
    EXPECT_STREQ(m->key_label[0][1], "Q");
    EXPECT_TRUE(contains(read_text("n64/binds.cfg"), "kb.C_UP.1=axis+:2\n"));
    launcher_binds_set_field(m.get(), 1, 18, 0, 1, 4);  // no 19th input
    launcher_binds_set_field(m.get(), 1, 0, 0, 7, 4);   // not a kind the capture gives
    EXPECT_STREQ(m->key_label[0][0], "A");

    // A reset covers just the device the player is using, both bindings of each input. Input 10
    // has no second default, so its alternative label falls back to the dash.
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->key_label[0][0], "X");
    EXPECT_STREQ(m->alt_key_label[0][10], "\u2014");
    EXPECT_STREQ(m->key_label[1][10], "R-Stick Up") << "the gamepad device was not reset";
    // The host named its own bindings file, so nothing may be written under the name input.cfg in
    // the work folder.
    EXPECT_FALSE(fs::exists("input.cfg"));
}

TEST(OtherConsoleFacade, NesKeysZapperAndCamera) {
    TempWorkDir work;
    RirazaLauncherCGameInfo g = cartridge_game("NINTENDO ENTERTAINMENT SYSTEM", "nes");
    g.offers_zapper = 1;
    auto m = load(g);
    // Loading creates keybinds.ini when there is none. This is an ASSERT because the checks below
    // read that file.
    ASSERT_TRUE(fs::exists("keybinds.ini"));
    EXPECT_TRUE(m->zapper_mouse);
    EXPECT_TRUE(m->zapper_crosshair);
    EXPECT_STREQ(m->key_label[0][4], "Z");
    EXPECT_STREQ(m->camera_label[0], "Keypad 8");

    // Each toggle is saved at once, without a separate save call, which is why the file can be
    // read right after it.
    launcher_model_toggle_zapper_mouse(m.get());
    EXPECT_FALSE(m->zapper_mouse);
    EXPECT_TRUE(contains(read_text("keybinds.ini"), "mouse = false\n"));
    launcher_model_toggle_zapper_crosshair(m.get());
    // The expected piece spans three lines: changing the crosshair must keep the mouse setting
    // changed before it and the explanatory line between the two keys.
    EXPECT_TRUE(contains(read_text("keybinds.ini"), "mouse = false\n# Show a crosshair at the aim point (and hide the OS cursor).\ncrosshair = false\n"));

    // A mouse code has no key name: the file says "None", the label "Mouse1".
    launcher_binds_set_camera(m.get(), 0, 513);
    EXPECT_STREQ(m->camera_label[0], "Mouse1");
    EXPECT_TRUE(contains(read_text("keybinds.ini"), "look_up = None\n"));
    launcher_binds_set_camera(m.get(), 12, 4);
    // Restores the camera keys to their defaults, here from a mouse code that the file could not
    // name.
    launcher_binds_reset_camera(m.get());
    EXPECT_STREQ(m->camera_label[0], "Keypad 8");

    // Player 2 lands in key_label[1] and in the [player2] section, where input 4 is the key named
    // a.
    launcher_binds_set_button(m.get(), 2, 4, 20);
    EXPECT_STREQ(m->key_label[1][4], "Q");
    EXPECT_TRUE(contains(read_text("keybinds.ini"), "[player2]\na = Q\n"));
    // The same call with player 3 leaves the label unbound, where player 2 got "Q".
    launcher_binds_set_button(m.get(), 3, 4, 20);
    EXPECT_STREQ(m->key_label[2][4], "(unbound)");
    launcher_binds_reset_player(m.get(), 2);
    EXPECT_STREQ(m->key_label[1][4], "K");
}

TEST(OtherConsoleFacade, GenesisKeysAndPadButtons) {
    TempWorkDir work;
    const RirazaLauncherCGameInfo g = cartridge_game("SEGA GENESIS", "genesis");
    auto m = load(g);
    EXPECT_STREQ(m->key_label[0][4], "Z");
    EXPECT_STREQ(m->pad_label[0][4], "b");
    EXPECT_STREQ(m->key_label[1][0], "I");
    // Kind 2 is an axis: code 5 with direction -1 is stored as axis:5:- and labelled
    // "righttrigger-".
    launcher_binds_set_pad_button(m.get(), 1, 4, 2, 5, -1);
    EXPECT_STREQ(m->pad_label[0][4], "righttrigger-");
    EXPECT_TRUE(contains(read_text("settings.ini"), "[input.p1]\n"));
    EXPECT_TRUE(contains(read_text("settings.ini"), "pad.A = axis:5:-\n"));
    launcher_binds_set_button(m.get(), 2, 11, 4);
    EXPECT_STREQ(m->key_label[1][11], "A");
    // Resetting a player restores the pad buttons as well as the keys, so the trigger bound above
    // goes back to "b".
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->pad_label[0][4], "b");
}

TEST(OtherConsoleFacade, GameBoyHasOneKeyboardPlayer) {
    TempWorkDir work;
    const RirazaLauncherCGameInfo g = cartridge_game("GAME BOY COLOR", "gbc");
    auto m = load(g);
    EXPECT_STREQ(m->key_label[0][5], "X");
    // Input 5 is the b button: key code 4 in its first binding is written as keyboard.b.0=key:4
    // and labelled "A".
    launcher_binds_set_button(m.get(), 1, 5, 4);
    launcher_binds_set_button(m.get(), 2, 5, 4);
    EXPECT_STREQ(m->key_label[0][5], "A");
    EXPECT_TRUE(contains(read_text("runtime_prefs.ini"), "keyboard.b.0=key:4\n"));
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->key_label[0][5], "X");
}

TEST(OtherConsoleFacade, SnesAndGbaUseTheDefaultKeyboardFile) {
    TempWorkDir work;
    RirazaLauncherCGameInfo g = cartridge_game("SUPER NINTENDO", "snes");
    g.config_ini_path = "config.ini";
    // Loading prints a line when it writes the keyboard file, so the capture has to start before
    // load. The exact comparison below also proves that the line is printed once and nothing else
    // with it.
    testing::internal::CaptureStdout();
    auto m = load(g);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
    // Up, A, L, Start, Select of the launcher's list: the file's up, a, l, start and select.
    EXPECT_STREQ(m->key_label[0][0], "Up");
    EXPECT_STREQ(m->key_label[0][4], "X");
    EXPECT_STREQ(m->key_label[0][8], "C");
    EXPECT_STREQ(m->key_label[0][10], "Return");
    EXPECT_STREQ(m->key_label[1][4], "(unbound)");
    // The pad labels come from the gamepad order: A is slot 6 ("B"), Start slot 5, Select slot 4.
    EXPECT_STREQ(m->pad_label[0][0], "D-Pad Up");
    EXPECT_STREQ(m->pad_label[0][4], "B");
    EXPECT_STREQ(m->pad_label[0][10], "Start");
    EXPECT_STREQ(m->pad_label[0][11], "Back");

    // Kind 1 is a plain pad button, where the direction is 0: button 0 is labelled "A", replacing
    // the default "B".
    launcher_binds_set_pad_button(m.get(), 1, 4, 1, 0, 0);
    EXPECT_STREQ(m->pad_label[0][4], "A");
    testing::internal::CaptureStdout();
    launcher_binds_set_button(m.get(), 2, 4, 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
    EXPECT_STREQ(m->key_label[1][4], "A");
    // This file pads its names to eight columns, so the a is followed by seven spaces before the
    // equals sign. The NES file above has no such padding.
    EXPECT_TRUE(contains(read_text("keybinds.ini"), "[player2]\na       = A\n"));
    // The output of both resets is captured and dropped, since the labels alone are checked here.
    testing::internal::CaptureStdout();
    launcher_binds_reset_player(m.get(), 1);
    launcher_binds_reset_player(m.get(), 2);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(m->pad_label[0][4], "B");
    EXPECT_STREQ(m->key_label[1][4], "(unbound)");

    // The GBA host runs in the same work folder and therefore loads the keybinds.ini that the SNES
    // part has just written.
    RirazaLauncherCGameInfo gba = cartridge_game("GAME BOY ADVANCE", "gba");
    testing::internal::CaptureStdout();
    auto a = load(gba);
    launcher_binds_set_button(a.get(), 1, 6, 20);  // the GBA's L is the file's l
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(a->key_label[0][6], "Q");
    EXPECT_STREQ(a->key_label[0][9], "Right Shift");
    // The leading newline makes sure the match is a line that starts with l, not the end of a
    // longer name.
    EXPECT_TRUE(contains(read_text("keybinds.ini"), "\nl       = Q\n"));
}

// The PS1 host as this program fills it: every other-console operation and facade branch stays away
// from the other consoles' files, and nothing prints their lines.
TEST(OtherConsoleFacade, APsxRunTouchesNoneOfTheirFiles) {
    TempWorkDir work;
    const RirazaLauncherCGameInfo g = launcher_test::psx_game();
    write_text("battery.srm", "save");
    // A complete IPS patch, so that a branch that did run would have something to apply: offset 00
    // 00 01, length 00 01, the byte Z, then the EOF marker.
    tessaly_test::write_file("patch.ips", {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 1, 'Z', 'E', 'O', 'F'});
    RirazaLauncherCSettings s{};
    std::strcpy(s.tpak_rom_path[0], "red.gb");
    s.rom_patch_enabled = 1;
    std::strcpy(s.rom_patch_path, "patch.ips");
    // Both streams are needed: the keyboard file's line goes to standard output, the patch errors
    // to standard error.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto m = build(&g, &s, "game.cue");
    // With no paths given, the launcher falls back to the names keybinds.ini and input.ini in the
    // work folder, the two extra files in the set expected below.
    launcher_binds_load(m.get(), nullptr, nullptr);

    launcher_model_set_tpak_rom(m.get(), 0, "red.gb");
    launcher_model_import_sram(m.get(), "battery.srm");
    launcher_model_clear_sram(m.get());
    launcher_model_apply_msu1_patch(m.get());
    launcher_model_password_commit(m.get(), "1234-5678-1234");
    launcher_model_toggle_zapper_mouse(m.get());
    launcher_model_toggle_zapper_crosshair(m.get());
    launcher_model_set_rom_patch(m.get(), "patch.ips");
    // The result 1 lets PLAY go on, although a patch is named in the settings and nothing is
    // prepared.
    EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 1);
    launcher_model_set_solar_zip(m.get(), "12345");
    launcher_binds_set_field(m.get(), 1, 0, 0, 1, 4);
    launcher_binds_refresh_camera(m.get());
    launcher_binds_set_camera(m.get(), 0, 4);
    launcher_binds_reset_camera(m.get());
    EXPECT_EQ(launcher_binds_wants_pad_capture(m.get(), 1), 0);
    launcher_binds_set_button(m.get(), 1, 4, 20);
    launcher_binds_reset_player(m.get(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    // The set is compared as a whole: the two files this test wrote plus the two PS1 bindings
    // files. A backup, a leftover temporary or another console's settings file would make it fail.
    EXPECT_EQ(files_in(work.path()), (std::set<std::string>{"battery.srm", "patch.ips", "keybinds.ini", "input.ini"}));
    // rfind with position 0 tries a match at the very start only, so this is a "begins with"
    // check.
    EXPECT_EQ(read_text("keybinds.ini").rfind("# Tessaly Keyboard Keybinds", 0), 0u) << "the PS1 file";
    EXPECT_EQ(m->settings.rom_patch_enabled, 0);
    EXPECT_EQ(m->tpak_count, 0);
    EXPECT_EQ(m->password_text[0], '\0');
    EXPECT_EQ(m->settings.solar_postal_code[0], '\0');
    EXPECT_FALSE(contains(out, "[Keybinds]"));
    EXPECT_FALSE(contains(err, "launcher: "));
    EXPECT_EQ(m->camera_label[0][0], '\0');
}

}  // namespace
