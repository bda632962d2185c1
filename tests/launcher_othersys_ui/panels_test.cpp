// The other consoles' panels in a running launcher: the Transfer Pak tiles and dialog, the password and
// battery-save row, the solar sensor, the ROM-patch box with PLAY's preparation; and a PS1 run that
// reaches none of their files.
#include "othersys_ui_fixture.h"

#include "common/test_util.h"
#include "launcher/launcher_binds.h"
#include "launcher/othersys/othersys_model.h"
#include "launcher/othersys/recompui_hash.h"
#include "launcher_othersys/othersys_hosts.h"
#include "launcher_othersys/patch_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace screens_test;
using othersys_test::TpakHost;
using othersys_ui_test::find_drawn;
using othersys_ui_test::type_text;

// One step: clicks the centre of the nth drawn run of the text.
Step click_text(std::string text, int nth = 0) {
    // The text is looked up when the step runs, not when the list of steps is built, so it finds
    // what the latest frame drew. A miss records a failure and skips the click, and the step
    // returns true just as it does after a click.
    return [text, nth](Ctx& c) {
        const othersys_ui_test::DrawnText t = find_drawn(text, nth);
        EXPECT_TRUE(t.found) << text;
        if (t.found) c.click(t.centre());
        return true;
    };
}

// An ASSERT inside fn returns from that lambda alone; it does not by itself end the test or drop
// the steps after it.
Step check(std::function<void(Ctx&)> fn) { return once(std::move(fn)); }

TEST(TransferPakScreens, TilesAndTheirDialog) {
    // The reset is a static call, so the host's state outlives a single test and has to be put
    // back before this one reads it.
    TpakHost::reset();
    RirazaLauncherCGameInfo g = othersys_test::n64_game(3);
    g.hide_controller_panel = 1;  // the cards' own "Configure" buttons stay out of the count below
    RirazaLauncherCSettings s{};
    // Slots count from 0 while the screen counts from 1: slot 0 stays empty, slot 1 is port 2 and
    // slot 2 is port 3.
    std::strcpy(s.tpak_rom_path[1], "/carts/red.gb");
    std::strcpy(s.tpak_rom_path[2], "/carts/bad.gb");
    const StepsRun run = run_steps(
        {wait_frames(3), check([](Ctx&) { othersys_ui_test::scroll_to_end("body"); }), wait_frames(3), check([](Ctx& c) {
             const std::string text = c.text();
             ImGuiWindow* tiles[3] = {child_window("tpp0"), child_window("tpp1"), child_window("tpp2")};
             // The checks below dereference all three windows, so a missing tile has to stop this
             // step here.
             for (ImGuiWindow* t : tiles) ASSERT_NE(t, nullptr);
             // Equal widths alone would also hold for three collapsed tiles; the lower bound rules
             // that out.
             EXPECT_GT(tiles[0]->Size.x, 100.0f);
             EXPECT_FLOAT_EQ(tiles[0]->Size.x, tiles[1]->Size.x);
             EXPECT_FLOAT_EQ(tiles[1]->Size.x, tiles[2]->Size.x);
             EXPECT_LT(tiles[0]->Pos.x, tiles[1]->Pos.x);
             EXPECT_FLOAT_EQ(tiles[0]->Pos.y, tiles[2]->Pos.y) << "side by side";
             // The ids run from tpp0 to tpp2 for the three ports asked of n64_game(3), so a tpp3
             // would be a fourth tile.
             EXPECT_EQ(child_window("tpp3"), nullptr);
             EXPECT_TRUE(drawn(text, "TRANSFER PAK 1"));
             EXPECT_TRUE(drawn(text, "Empty"));
             EXPECT_TRUE(drawn(text, "Insert..."));
             EXPECT_TRUE(drawn(text, "POCKET RED"));
             EXPECT_TRUE(drawn(text, "bad.gb")) << "a cartridge the host could not read shows its file name";
         }),
         // Port 3's cartridge could not be inspected: its name and "No save data".
         click_text("Configure", 1), wait_frames(3), check([](Ctx& c) {
             // The empty tile offers "Insert..." in place of "Configure", so the runs of
             // "Configure" start at slot 1: run 0 is red.gb in port 2, run 1 is bad.gb in port 3.
             // This is the dialog of run 1.
             ASSERT_TRUE(dialog_open("Transfer Pak"));
             const std::string text = c.text();
             EXPECT_TRUE(drawn(text, "TRANSFER PAK \u00b7 PORT 3"));
             EXPECT_TRUE(drawn(text, "No save data"));
             EXPECT_TRUE(drawn(text, "Default (runtime chooses)"));
         }),
         click_text("Done"), wait_frames(3), check([](Ctx&) { EXPECT_FALSE(dialog_open("Transfer Pak")); }),
         click_text("Insert..."), wait_frames(3), check([](Ctx& c) {
             // "Insert..." on the empty slot leads to the same dialog as "Configure", here without
             // a cartridge to describe.
             ASSERT_TRUE(dialog_open("Transfer Pak"));
             EXPECT_TRUE(drawn(c.text(), "No cartridge inserted"));
         }),
         click_text("Done"), wait_frames(3), click_text("Configure", 0), wait_frames(3), check([](Ctx& c) {
             // Run 0 of "Configure" is slot 1, whose cartridge the host could read, so the dialog
             // shows details from its save.
             EXPECT_TRUE(drawn(c.text(), "Trainer ASH \u00b7 ID 12345"));
         }),
         click_text("Remove cartridge"), wait_frames(3), check([](Ctx& c) {
             // Removing the cartridge has to clear the path and the enabled flag together. The
             // dialog stays open on the now empty slot, which is why a "Done" click still follows.
             EXPECT_EQ(c.model.settings.tpak_rom_path[1][0], '\0');
             EXPECT_EQ(c.model.settings.tpak_enabled[1], 0);
             EXPECT_TRUE(drawn(c.text(), "No cartridge inserted"));
         }),
         click_text("Done"), wait_frames(2)},
        &s, &g);
    EXPECT_TRUE(run.finished);
}

// A handheld host with a password record and a battery save whose name is far wider than its row.
struct SaveHost {
    // Declared first because the paths below are built from it; members are initialised in
    // declaration order and destroyed in reverse, so the folder also outlives them.
    tessaly_test::TempDir dir;
    // Neither this file nor the password record is created here: the tests start from a missing
    // save and an unset password.
    std::string save = (dir / ("battery_save_of_a_game_with_a_remarkably_long_title_and_subtitle_"
                               "that_keeps_going_and_going.srm"))
                           .string();
    std::string record = (dir / "save.bin").string();
    RirazaLauncherCGameInfo game = othersys_test::cartridge_game("GAME BOY ADVANCE", "gba");
    SaveHost() {
        // The game info borrows these character pointers. The strings must not be changed
        // afterwards, and the host must stay in place for the whole run; a copy of the struct
        // would still point into the original.
        game.battery_save_path = save.c_str();
        game.password_record_path = record.c_str();
        game.password_record_label = "Password";
    }
};

TEST(SaveRowScreens, ASaveThatIsMissingOrLong) {
    tessaly_test::TempWorkDir work;  // the launcher writes its key bindings into the working folder
    SaveHost host;
    const StepsRun run = run_steps(
        {wait_frames(3), check([](Ctx& c) {
             const std::string text = c.text();
             EXPECT_TRUE(drawn(text, "no save yet"));
             const auto clear = find_drawn("Clear");
             const auto import = find_drawn("Import");
             // A text that was not found has opacity 0, so a missing "Clear" would pass the
             // comparison below as if it were disabled. Both buttons must be found first.
             ASSERT_TRUE(clear.found && import.found);
             // The opacity is compared with an enabled button of the same page, which keeps the
             // check independent of the theme's actual values.
             EXPECT_LT(clear.alpha, import.alpha) << "Clear is disabled without a save";
         }),
         click_text("Clear"), wait_frames(2), check([&host](Ctx&) {
             // The click on the disabled button must have done nothing, so no backup may exist.
             // The save is then written while the launcher is running, and the next steps expect
             // the page to notice it without being reopened.
             EXPECT_FALSE(fs::exists(host.save + ".bak"));
             tessaly_test::write_text(host.save, "sram");
         }),
         wait_frames(2), check([](Ctx& c) {
             const std::string text = c.text();
             EXPECT_FALSE(drawn(text, "no save yet"));
             // The start of the name is shown and its tail is not, which together with the
             // ellipsis proves that the row cuts at the end and not in the middle.
             EXPECT_TRUE(drawn(text, "battery_"));
             EXPECT_TRUE(drawn(text, "\u2026")) << "the name is cut at its end";
             EXPECT_FALSE(drawn(text, "going_and_going.srm"));
             // With a save present both buttons are drawn at the same opacity, so "Clear" is
             // enabled now.
             EXPECT_FLOAT_EQ(find_drawn("Clear").alpha, find_drawn("Import").alpha);
         }),
         click_text("Clear"), wait_frames(2), check([&host](Ctx& c) {
             // Clearing takes the save away from its path but leaves a copy beside it with ".bak"
             // appended, so the player can get it back.
             EXPECT_FALSE(fs::exists(host.save));
             EXPECT_TRUE(fs::exists(host.save + ".bak"));
             EXPECT_TRUE(drawn(c.text(), "no save yet"));
         })},
        nullptr, &host.game);
    EXPECT_TRUE(run.finished);
}

// The field the password editor shows, and what it holds.
std::string password_field_text() {
    // ImGui keeps the state of the last edited field after the field loses focus, so the text
    // counts only while that field is also the active item. The "(not active)" result keeps an
    // unfocused field from passing as an empty one.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.InputTextState.ID != 0 && g.ActiveId == g.InputTextState.ID ? std::string(g.InputTextState.TextA.Data)
                                                                          : std::string("(not active)");
}

// Clicks just left of the editor's Save button, inside the text field.
Step click_password_field() {
    // An empty field draws no text to aim at, so the button beside it serves as the landmark: with
    // "Save" starting at x 500 the click lands at x 440, at the button's middle height. The field
    // has to reach at least 60 points to the left of the button.
    return [](Ctx& c) {
        const othersys_ui_test::DrawnText save = find_drawn("Save");
        EXPECT_TRUE(save.found);
        if (save.found) c.click(save.min.x - 60, save.centre().y);
        return true;
    };
}

// Two rounds in one run: the first stores a password with "Save", the second changes the text and
// leaves with "Cancel". The second needs the first, as it starts from the stored value.
TEST(SaveRowScreens, PasswordEditorStartsFromTheStoredPassword) {
    SaveHost host;
    const StepsRun run = run_steps(
        {wait_frames(3), check([](Ctx& c) { EXPECT_TRUE(drawn(c.text(), "(Not set)")); }),
         click_text("Edit"), wait_frames(2), click_password_field(), wait_frames(2), check([](Ctx& c) {
             EXPECT_FALSE(drawn(c.text(), "(Not set)"));
             // This checks two things at once, since an unfocused field would give "(not active)"
             // and fail.
             EXPECT_EQ(password_field_text(), "") << "an empty password opens an empty editor";
             // The text travels as an SDL event and reaches the field in a later frame, so the
             // steps wait before they click "Save". One event holds a short text; these 14
             // characters fit.
             type_text(c, "1234-5678-1234");
         }),
         wait_frames(2), click_text("Save"), wait_frames(3), check([](Ctx& c) {
             EXPECT_STREQ(c.model.password_text, "1234-5678-1234");
             EXPECT_TRUE(drawn(c.text(), "1234-5678-1234"));
         }),
         click_text("Edit"), wait_frames(2), click_password_field(), wait_frames(2), check([](Ctx& c) {
             // Opening the editor again must load the stored password into the field, not the
             // empty text of the first round.
             EXPECT_EQ(password_field_text(), "1234-5678-1234");
             // One more character makes the editor differ from the stored password, so that
             // "Cancel" has something to drop.
             type_text(c, "5");
         }),
         wait_frames(2), click_text("Cancel"), wait_frames(3), check([&host](Ctx& c) {
             EXPECT_STREQ(c.model.password_text, "1234-5678-1234") << "Cancel keeps the stored password";
             EXPECT_TRUE(drawn(c.text(), "1234-5678-1234"));
             // The record written by "Save" takes 2048 bytes for a password of 14 characters, and
             // "Cancel" leaves that size as it was.
             EXPECT_EQ(fs::file_size(host.record), 2048u);
         })},
        nullptr, &host.game);
    EXPECT_TRUE(run.finished);
}

TEST(SolarScreens, TheCheckMarkFollowsTheSource) {
    RirazaLauncherCGameInfo g = othersys_test::cartridge_game("GAME BOY ADVANCE", "gba");
    g.offers_solar = 1;
    const StepsRun run = run_steps(
        {check([](Ctx& c) { launcher_model_set_view(&c.model, kViewSettings); }), wait_frames(3), check([](Ctx& c) {
             const std::string text = c.text();
             EXPECT_TRUE(drawn(text, "SOLAR SENSOR"));
             EXPECT_TRUE(drawn(text, "Live \u2713"));
             EXPECT_FALSE(drawn(text, "Fixed \u2713"));
             EXPECT_TRUE(drawn(text, "(not set \u2014 sensor stays dark)"));
             EXPECT_TRUE(drawn(text, "900 W/m\u00b2")) << "an unset full sun shows 900";
         }),
         click_text("Fixed"), wait_frames(3), check([](Ctx& c) {
             // Source 1 is "Fixed". The level, shown as "0 / 8", is expected once that source is
             // chosen.
             EXPECT_EQ(c.model.settings.solar_source, 1);
             const std::string text = c.text();
             EXPECT_TRUE(drawn(text, "Fixed \u2713"));
             EXPECT_FALSE(drawn(text, "Live \u2713"));
             EXPECT_TRUE(drawn(text, "0 / 8"));
         }),
         click_text("Live"), wait_frames(2), click_text("Edit"), wait_frames(4), check([](Ctx& c) {
             // Typed with blanks on both sides on purpose: the exact comparison with "90210" below
             // proves that they are trimmed before the code is stored.
             type_text(c, "  90210 ");
             // Return goes down here and comes up in a later step, so there are frames in between
             // that see the key held; ImGui reads key state frame by frame.
             c.key(SDLK_RETURN, true);
         }),
         wait_frames(2), check([](Ctx& c) { c.key(SDLK_RETURN, false); }), wait_frames(2), check([](Ctx& c) {
             EXPECT_STREQ(c.model.settings.solar_postal_code, "90210");
             EXPECT_TRUE(drawn(c.text(), "90210"));
         })},
        nullptr, &g);
    EXPECT_TRUE(run.finished);
}

// A ROM-patch host: a cartridge checked by its CRC-32 and SHA-1, a patch and a cache folder.
struct PatchHost {
    // Declared first so that the paths below can be built from it and the folder is removed after
    // them.
    tessaly_test::TempDir dir;
    othersys_test::Bytes rom = othersys_test::Bytes(4096, 0x21);
    std::string rom_path = (dir / "game.sfc").string();
    std::string patch_path = (dir / "fix.ips").string();
    std::string cache = (dir / "cache").string();
    std::string sha1;
    // The game info takes this array by address, and its one entry points into sha1. Both live in
    // this struct, so a PatchHost must stay where it was built until its run is over.
    const char* sha1_list[1] = {nullptr};
    RirazaLauncherCGameInfo game = othersys_test::cartridge_game("SUPER NINTENDO", "snes");
    PatchHost() {
        tessaly_test::write_file(rom_path, rom);
        // One record that puts the three bytes "NEW" at offset 16, well inside the 4096 bytes of
        // the cartridge.
        tessaly_test::write_file(patch_path, othersys_test::IpsBuilder().record(16, othersys_test::bytes("NEW")).end());
        uint8_t digest[20];
        // Twenty digest bytes make 40 hex digits, plus the terminating zero.
        char hex[41];
        recompui_sha1_compute(rom.data(), rom.size(), digest);
        recompui_sha1_hex(digest, hex);
        sha1 = hex;
        // Taken after the assignment above, since assigning to the string can move its characters.
        sha1_list[0] = sha1.c_str();
        game.has_expected_crc32 = 1;
        // Both expected checksums come from the very bytes written to the file, so the cartridge
        // passes as the right source and the tests exercise the patch step.
        game.expected_crc32 = recompui_crc32_compute(rom.data(), rom.size());
        game.expected_sha1_list = sha1_list;
        game.expected_sha1_count = 1;
        game.offers_rom_patch = 1;
        game.rom_patch_cache_dir = cache.c_str();
        game.rom_patch_note = "Only for the 1.1 release of the game.";
    }
};

// The footer's PLAY, from the window's bottom-right corner.
ImVec2 play_centre(const Ctx& c) {
    // Measured from the corner, so it follows the window's size: at 1100 by 880 the click goes to
    // (971, 819). The offsets mirror the footer's layout and have to change with it.
    return ImVec2(static_cast<float>(c.platform.window_w) - 24 - 105, static_cast<float>(c.platform.window_h) - 61);
}

TEST(RomPatchScreens, TheBoxAndPlaysPreparation) {
    PatchHost host;
    host.game.rom_patch_cache_dir = nullptr;  // the first PLAY cannot prepare
    const StepsRun refused = run_steps(
        {check([](Ctx& c) { launcher_model_set_view(&c.model, kViewMods); }), wait_frames(3), check([](Ctx& c) {
             const std::string text = c.text();
             EXPECT_TRUE(drawn(text, "ROM PATCH"));
             EXPECT_TRUE(drawn(text, "No patch selected"));
             EXPECT_TRUE(drawn(text, "Only for the 1.1 release of the game."));
             EXPECT_LT(find_drawn("Clear").alpha, find_drawn("Browse...").alpha) << "Clear waits for a patch";
         }),
         click_text("Enable ROM patch"), wait_frames(3), check([](Ctx& c) {
             // Without a patch the switch must not stay on: the setting remains 0 and the box says
             // what is missing.
             EXPECT_EQ(c.model.settings.rom_patch_enabled, 0);
             EXPECT_TRUE(drawn(c.text(), "Select a patch file first."));
         }),
         check([&host](Ctx& c) {
             // The patch is chosen through the model, without the file dialog behind "Browse...".
             // No later step clicks the switch, yet PLAY below tries to prepare the image.
             launcher_model_set_rom_patch(&c.model, host.patch_path.c_str());
             launcher_model_set_view(&c.model, kViewDashboard);
         }),
         wait_frames(3), check([](Ctx& c) { c.click(play_centre(c)); }), wait_frames(4), check([&host](Ctx& c) {
             // A failed preparation must not end the launcher or start the unpatched cartridge.
             EXPECT_EQ(c.model.result, kLauncherRunning);
             EXPECT_EQ(c.model.view, kViewMods) << "a refused patch shows its box";
             const std::string text = c.text();
             EXPECT_TRUE(drawn(text, "Patch file or cache directory is unavailable."));
             // The chosen patch is still listed after the refusal, so the player need not select
             // it again.
             EXPECT_TRUE(drawn(text, "fix.ips"));
         })},
        nullptr, &host.game, host.rom_path.c_str());
    EXPECT_TRUE(refused.finished);

    // With the cache folder PLAY starts the prepared image.
    PatchHost ready;
    // This run gets its patch from the settings passed in, already enabled, instead of from
    // clicks.
    RirazaLauncherCSettings s{};
    s.rom_patch_enabled = 1;
    std::strcpy(s.rom_patch_path, ready.patch_path.c_str());
    // A marker for the output path: if PLAY wrote nothing, its parent folder would be empty and
    // the comparison with the cache folder would fail.
    char out[512] = "unchanged";
    const StepsRun played = run_steps({wait_frames(3), check([](Ctx& c) { c.click(play_centre(c)); }), wait_frames(6)},
                                      &s, &ready.game, ready.rom_path.c_str(), out, sizeof out);
    EXPECT_EQ(played.result, RIRAZA_LAUNCHER_RESULT_PLAY);
    // The path handed to the game lies in the cache folder, so it is the patched image and not the
    // original cartridge.
    EXPECT_EQ(fs::path(out).parent_path(), fs::path(ready.cache));
    EXPECT_TRUE(fs::exists(out));
    EXPECT_EQ(std::string(s.rom_patch_source_path), ready.rom_path) << "the settings handed back name the source";
    // A SHA-1 in hex is 40 digits, so the result's checksum was filled in as well.
    EXPECT_EQ(std::strlen(s.rom_patch_result_sha1), 40u);
}

// This program's host: a whole launcher run on the PS1 profile writes only the PS1 binding files.
TEST(PsxLauncherRun, TouchesNoneOfTheOtherConsolesFiles) {
    tessaly_test::TempWorkDir work;
    RirazaLauncherCGameInfo g = launcher_test::psx_game();
    std::set<std::string> binding_files;
    // Capturing has to begin before the run, since the check below is about what the launcher
    // prints while it works.
    testing::internal::CaptureStdout();
    const StepsRun run = run_steps(
        {wait_frames(3), check([](Ctx& c) { launcher_model_set_view(&c.model, kViewSettings); }), wait_frames(3),
         check([](Ctx& c) { launcher_model_set_view(&c.model, kViewMods); }), wait_frames(3),
         check([&binding_files](Ctx& c) {
             EXPECT_FALSE(drawn(c.text(), "ROM PATCH"));
             EXPECT_EQ(child_window("solar"), nullptr);
             EXPECT_EQ(child_window("tpp0"), nullptr);
             // Listed during the run, from the folder that holds the key bindings. A set is used
             // because directory iteration has no fixed order.
             for (const auto& e : fs::directory_iterator(fs::path(launcher_binds_keybinds_path()).parent_path())) {
                 binding_files.insert(e.path().filename().string());
             }
         })},
        nullptr, &g);
    EXPECT_FALSE(drawn(testing::internal::GetCapturedStdout(), "[Keybinds]"));
    EXPECT_TRUE(run.finished);
    // An exact comparison: a binding file of another console in that folder fails the test, and so
    // does a missing PS1 file.
    EXPECT_EQ(binding_files, (std::set<std::string>{"keybinds.ini", "input.ini"}));
    EXPECT_TRUE(fs::is_empty(work.path())) << "nothing in the working folder";
}

}  // namespace
