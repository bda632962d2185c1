// The bindings facade: labels from the files, the hotkeys of config.ini and their writer, and which gamepad
// each PS1 player gets, every frame and at PLAY.
#include "launcher/launcher_binds.h"

#include "common/test_util.h"
#include "frontend/hotkeys.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_settings.h"
#include "launcher/rui_psx_binds.h"
#include "launcher/rui_psx_pad_binds.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using tessaly_test::read_text;
using tessaly_test::write_text;

// Each test works on three ini files in a temporary folder. Settings are filled in before load()
// and changed through m->settings after it. The binding setters count players from 1 while the
// model's arrays count from 0, so player 1 is key_label[0].
class BindsFacade : public ::testing::Test {
protected:
    void SetUp() override {
        keybinds_ = (dir_ / "keybinds.ini").string();
        config_ = (dir_ / "config.ini").string();
        input_ = (dir_ / "input.ini").string();
    }

    // Without config_text no config.ini is written, and the hotkey labels are the defaults. The
    // model is initialised first because the bindings load fills in its labels. The path of
    // input.ini is not passed; the facade has to derive it from the keybinds path.
    std::unique_ptr<LauncherModel> load(int players = 2, const char* config_text = nullptr) {
        if (config_text) write_text(config_, config_text);
        RirazaLauncherCGameInfo g{};
        g.players = players;
        g.console_name = "PLAYSTATION";
        g.platform_id = "psx";
        g.offers_pad_mode = g.pad_mode_selectable = 1;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), &settings_, &g, nullptr);
        launcher_binds_load(m.get(), config_.c_str(), keybinds_.c_str());
        return m;
    }

    // Both texts are copied with strcpy, so they must be non-null and fit their arrays with the
    // terminator. Other fields stay zero.
    static LauncherGamepadInfo pad(uint32_t id, const char* name, const char* guid) {
        LauncherGamepadInfo p{};
        p.instance_id = id;
        std::strcpy(p.name, name);
        std::strcpy(p.guid, guid);
        return p;
    }

    tessaly_test::TempDir dir_;
    std::string keybinds_, config_, input_;
    RirazaLauncherCSettings settings_{};
};

TEST_F(BindsFacade, LabelsComeFromTheFiles) {
    auto m = load();
    EXPECT_TRUE(fs::exists(keybinds_));
    EXPECT_TRUE(fs::exists(input_)) << "input.ini lies beside the keybinds file";
    EXPECT_EQ(launcher_binds_input_ini_path(), input_);
    EXPECT_STREQ(m->key_label[0][0], "Up");
    EXPECT_STREQ(m->key_label[0][15], "Right Shift");
    EXPECT_STREQ(m->key_label[0][20], "(unbound)");
    EXPECT_STREQ(m->alt_key_label[0][0], "(unbound)");
    EXPECT_STREQ(m->key_label[6][0], "(unbound)") << "player 7 has no keyboard bindings";
    EXPECT_STREQ(m->pad_label[0][6], "a");
    EXPECT_STREQ(m->hotkey_label[0], "Alt+Return");
    EXPECT_STREQ(m->hotkey_label[5], "");
    EXPECT_STREQ(m->hotkey_label[15], "F7");

    // Player 1, input 6, second slot, scancode 44 (SDL's Space). The label proves the model
    // changed, the read-back that the file did; the reader counts players from 0.
    launcher_binds_set_button_slot(m.get(), 1, 6, 1, 44);
    EXPECT_STREQ(m->alt_key_label[0][6], "Space");
    EXPECT_EQ(rui_psx_binds_get_slot(keybinds_.c_str(), 0, 6, 1), 44);
    // Mouse buttons are numbered from 512 up, past SDL's scancodes: 513 is button 1. This setter
    // replaces the first slot.
    launcher_binds_set_button(m.get(), 1, 6, 513);
    EXPECT_STREQ(m->key_label[0][6], "Mouse1");
    // A key captured for player 6 is not stored, so it is not shown as bound.
    launcher_binds_set_button(m.get(), 6, 6, 44);
    EXPECT_STREQ(m->key_label[5][6], "(unbound)");
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->key_label[0][6], "X");
}

TEST_F(BindsFacade, WithoutAKeybindsPathTheFilesAreInTheWorkingFolder) {
    // The working folder belongs to the whole process, so it is put back at the end. The checks in
    // between are EXPECT for that reason: an ASSERT would return before the folder is restored.
    const fs::path old = fs::current_path();
    fs::current_path(dir_.path());
    RirazaLauncherCGameInfo g{};
    g.console_name = "PLAYSTATION";
    g.platform_id = "psx";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_binds_load(m.get(), nullptr, nullptr);
    EXPECT_EQ(launcher_binds_input_ini_path(), "input.ini");
    EXPECT_TRUE(fs::exists(dir_ / "input.ini"));
    EXPECT_TRUE(fs::exists(dir_ / "keybinds.ini"));
    fs::current_path(old);
}

TEST_F(BindsFacade, HotkeyLabelsFollowTheKeyMapSection) {
    // Section and key names match in any letter case, and the spaces before reset and the remark
    // behind the value are dropped. The Q under [Other] must not reach Reset.
    auto m = load(2, "[Other]\nReset = Q\n[keymap]\n  reset = Ctrl+Q   # mine\n#Pause = X\nTURBO =\nUnknown = Z\n"
                     "[KeyMapExtra]\nFullscreen = F11\n");
    EXPECT_STREQ(m->hotkey_label[1], "Ctrl+Q");
    EXPECT_STREQ(m->hotkey_label[2], "Shift+P") << "a commented line is skipped";
    EXPECT_STREQ(m->hotkey_label[4], "") << "an empty value gives an empty label";
    EXPECT_STREQ(m->hotkey_label[0], "Alt+Return") << "only the six-letter section counts";
    // What the game does with each: its own key where the file binds none.
    EXPECT_STREQ(launcher_binds_hotkey_in_effect(m.get(), 1), "Ctrl+Q");
    // Turbo's label is empty, yet the game still uses its own Tab. To show what a key really does,
    // ask this function, not hotkey_label.
    EXPECT_STREQ(launcher_binds_hotkey_in_effect(m.get(), 4), "Tab");
    EXPECT_STREQ(launcher_binds_hotkey_in_effect(m.get(), 14), "(unbound)") << "the game binds no key to Rewind";
}

TEST_F(BindsFacade, ACapturedHotkeyIsWrittenInAFixedOrder) {
    auto m = load(2, "[KeyMap]\nTurbo = Tab\n");
    // The mask names Alt before Ctrl, but the text starts with Ctrl. Left and right modifiers give
    // the same word.
    launcher_binds_set_hotkey(m.get(), 1, SDLK_r, KMOD_RALT | KMOD_LCTRL | KMOD_LSHIFT);
    EXPECT_STREQ(m->hotkey_label[1], "Ctrl+Alt+Shift+R");
    // Key 0 clears the hotkey even with a modifier held, and the file keeps an empty Turbo line.
    launcher_binds_set_hotkey(m.get(), 4, 0, KMOD_LCTRL);
    EXPECT_STREQ(m->hotkey_label[4], "(unbound)");
    // F9 is sent to 15 and then 16, but the file gains a single F9 line.
    launcher_binds_set_hotkey(m.get(), 15, SDLK_F9, 0);
    launcher_binds_set_hotkey(m.get(), 16, SDLK_F9, 0);
    EXPECT_EQ(read_text(config_), "[KeyMap]\nTurbo = \nReset = Ctrl+Alt+Shift+R\nSaveStateMenu = F9\n");

    // The runtime's hotkey map reads what was written.
    host_keymap_load(config_.c_str());
    int count = 0;
    const HostKeyBinding* b = host_keymap_bindings(kActionSaveStateMenu, &count);
    ASSERT_GE(count, 1);
    EXPECT_EQ(b[0].key, SDLK_F9);
}

TEST_F(BindsFacade, IniLineWriterKeepsEveryOtherLine) {
    // Names match as a whole and in any letter case: [keymap] is the section, ResetAll is not
    // Reset. A commented-out line counts as the key's place, so "# reset" becomes the live line
    // and the later Reset = X stays. CRLF comes out as LF.
    struct Case {
        const char* before;
        const char* after;
    };
    // A new key goes behind the last non-blank line of its section, so blank lines before the next
    // section stay where they are. A missing section is appended after one blank line, which is
    // not doubled if the text already ends with one.
    const Case cases[] = {
        {nullptr, "[KeyMap]\nReset = F5\n"},
        {"", "[KeyMap]\nReset = F5\n"},
        {"[Video]\nscale = 2", "[Video]\nscale = 2\n\n[KeyMap]\nReset = F5\n"},
        {"[Video]\nscale = 2\n\n", "[Video]\nscale = 2\n\n[KeyMap]\nReset = F5\n"},
        {"[KeyMap]\nPause = P\n\n\n[Video]\n", "[KeyMap]\nPause = P\nReset = F5\n\n\n[Video]\n"},
        {"[keymap]\n  # reset\t= Ctrl+R\nReset = X\n", "[keymap]\nReset = F5\nReset = X\n"},
        {"[KeyMap]\r\nPause = P\r\n[Audio]\r\nrate = 1\r\n", "[KeyMap]\nPause = P\nReset = F5\n[Audio]\nrate = 1\n"},
        {"[KeyMap]\n\n\n", "[KeyMap]\nReset = F5\n\n\n"},
        {"[Video]\n[KeyMap]", "[Video]\n[KeyMap]\nReset = F5\n"},
        {"[KeyMap]\nResetAll = 1\n", "[KeyMap]\nResetAll = 1\nReset = F5\n"},
    };
    for (const Case& c : cases) {
        // Without this, the case with a null before would not start from a missing file if it were
        // moved down the table.
        fs::remove(config_);
        if (c.before) write_text(config_, c.before);
        launcher_ini_kv_write(config_.c_str(), "KeyMap", "Reset", "F5");
        EXPECT_EQ(read_text(config_), c.after) << (c.before ? c.before : "(no file)");
    }
    // A config file that is there but cannot be read (here: over the read limit) keeps all it has.
    const std::string big = "[Video]\nscale = 2\n; " + std::string(4 << 20, 'x') + "\n";
    // The filler alone is 4 << 20 = 4194304 bytes. A writer that took the failed read for an empty
    // file would replace all of this with a new [KeyMap] section.
    write_text(config_, big);
    launcher_ini_kv_write(config_.c_str(), "KeyMap", "Reset", "F5");
    EXPECT_EQ(read_text(config_), big);
}

TEST_F(BindsFacade, PlayersOnGamepadGetPadsEachFrameAndAtPlay) {
    settings_.player_source[0] = settings_.player_source[1] = 2;
    auto m = load();
    const LauncherGamepadInfo pads[] = {pad(5, "Wireless Pad", "030000001234")};
    for (int frame = 0; frame < 2; ++frame) {
        launcher_binds_sync_psx_pad_sources(m.get(), pads, 1);
        for (int p = 0; p < 2; ++p) {
            EXPECT_STREQ(m->settings.pad_guid[p], "030000001234") << p;
            EXPECT_EQ(m->pad_instance[p], 5) << p;
            EXPECT_STREQ(m->pad_name[p], "Wireless Pad");
            EXPECT_EQ(m->settings.pad_mode[p], 1) << "a gamepad player is analog";
        }
    }
    // Player 2 loses the pad here, so PLAY has to assign it again without a sync in between.
    m->settings.pad_guid[1][0] = '\0';
    m->settings.deadzone_pct[0] = 35;
    // Both players save to the same GUID: player 1's 35 first, then player 2's 140, which is
    // limited to 100.
    m->settings.deadzone_pct[1] = 140;
    launcher_binds_prepare_psx_launch(m.get(), pads, 1);
    EXPECT_STREQ(m->settings.pad_guid[1], "030000001234") << "the only pad, whoever holds it";
    EXPECT_EQ(rui_psx_pad_binds_deadzone(input_.c_str(), "030000001234"), 100) << "the last player saved wins";
    const std::string text = read_text(input_);
    EXPECT_NE(text.find("030000001234 = Wireless Pad\n"), std::string::npos) << text;
}

TEST_F(BindsFacade, PlaySavesEachAssignedPadWithItsDeadZone) {
    settings_.player_source[0] = settings_.player_source[1] = 2;
    auto m = load();
    const LauncherGamepadInfo pads[] = {pad(1, "Left Pad", "guid-left-0001"), pad(2, "Gamepad", "guid-right-0002")};
    // Dead zones are stored by GUID, so two different pads keep two values. No sync ran before;
    // PLAY assigns the pads itself.
    m->settings.deadzone_pct[0] = 15;
    m->settings.deadzone_pct[1] = 30;
    launcher_binds_prepare_psx_launch(m.get(), pads, 2);
    EXPECT_STREQ(m->settings.pad_guid[0], "guid-left-0001");
    EXPECT_STREQ(m->settings.pad_guid[1], "guid-right-0002") << "player 2 takes a pad player 1 does not hold";
    EXPECT_EQ(rui_psx_pad_binds_deadzone(input_.c_str(), "guid-left-0001"), 15);
    EXPECT_EQ(rui_psx_pad_binds_deadzone(input_.c_str(), "guid-right-0002"), 30);
}

TEST_F(BindsFacade, ARememberedPadThatIsAwayKeepsItsGuid) {
    // The order of the two remembered pads counts: player 1 gets the first, player 2 the next.
    rui_psx_pad_binds_init(input_.c_str());
    rui_psx_pad_binds_remember(input_.c_str(), "03000000stored01", "Stored Pad", -1);
    rui_psx_pad_binds_remember(input_.c_str(), "03000000nameless", "", -1);
    settings_.player_source[0] = settings_.player_source[1] = 2;
    auto m = load();
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    EXPECT_STREQ(m->settings.pad_guid[0], "03000000stored01");
    EXPECT_STREQ(m->pad_name[0], "Stored Pad");
    EXPECT_EQ(m->pad_instance[0], 0);
    EXPECT_STREQ(m->settings.pad_guid[1], "03000000nameless") << "the next remembered pad nobody holds";
    launcher_binds_sync_psx_pad_sources(m.get(), nullptr, 0);
    // A pad stored without a name is shown by the last eight characters of its GUID:
    // 03000000nameless ends in nameless.
    EXPECT_STREQ(m->pad_name[1], "Controller \u2026nameless");
    EXPECT_EQ(m->pad_instance[1], 0);

    // Plugged in, it takes the live instance; a pad reporting "Gamepad" keeps the fallback name.
    const LauncherGamepadInfo pads[] = {pad(9, "Gamepad", "03000000nameless")};
    // The match is by GUID, not by position: the pad is entry 0 of the list but goes to player 2,
    // who holds its GUID.
    launcher_binds_sync_psx_pad_sources(m.get(), pads, 1);
    EXPECT_EQ(m->pad_instance[1], 9);
    EXPECT_STREQ(m->pad_name[1], "Controller \u2026nameless");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Controller \u2026nameless");
}

TEST_F(BindsFacade, DeletingASharedPadSwitchesEveryPlayerOnItToKeyboard) {
    for (int p : {1, 2, 4}) {
        settings_.player_source[p] = 2;
        std::strcpy(settings_.pad_guid[p], "shared-guid");
    }
    settings_.player_source[0] = 2;
    std::strcpy(settings_.pad_guid[0], "other-guid");
    auto m = load(8);
    rui_psx_pad_binds_remember(input_.c_str(), "shared-guid", "Shared", -1);
    // Player 3 is index 2. The call removes the pad this player holds, and the others are found by
    // the equal GUID.
    launcher_binds_delete_psx_gamepad(m.get(), 3);
    for (int p : {1, 2, 4}) {
        EXPECT_EQ(m->settings.player_source[p], 1) << p;
        EXPECT_STREQ(m->settings.pad_guid[p], "") << p;
        EXPECT_EQ(m->settings.pad_mode[p], 2) << "a keyboard player is digital";
    }
    EXPECT_EQ(m->settings.player_source[0], 2);
    EXPECT_EQ(launcher_binds_psx_known_count(), 0);
}

TEST_F(BindsFacade, PadBindingsLabelsAndProfiles) {
    settings_.player_source[0] = 2;
    std::strcpy(settings_.pad_guid[0], "0300feedbeef0000");
    auto m = load();
    launcher_binds_set_pad_button(m.get(), 1, 6, 1, 1, 0);
    EXPECT_STREQ(m->pad_label[0][6], "b");
    launcher_binds_set_pad_button(m.get(), 2, 6, 1, 1, 0);  // player 2 has no pad: nothing
    EXPECT_STREQ(m->pad_label[1][6], "a");
    launcher_binds_rename_psx_gamepad(m.get(), 1, "Couch Pad");
    EXPECT_STREQ(m->pad_name[0], "Couch Pad");
    EXPECT_EQ(launcher_binds_psx_name_is_custom("0300feedbeef0000"), 1);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);
    m->settings.deadzone_pct[0] = 5;
    launcher_binds_save_psx_gamepad(m.get(), 1);
    // This value is not saved, so applying the profile must bring back the 5. The save counts
    // players from 1, the apply from 0.
    m->settings.deadzone_pct[0] = 40;
    launcher_binds_apply_psx_pad_profile(m.get(), 0);
    EXPECT_EQ(m->settings.deadzone_pct[0], 5);
    EXPECT_STREQ(m->pad_name[0], "Couch Pad");
    launcher_binds_reset_player(m.get(), 1);
    EXPECT_STREQ(m->pad_label[0][6], "a");
    char guid[40], name[64];
    // ASSERT, because name is left uninitialised if there is no entry 0.
    ASSERT_EQ(launcher_binds_psx_known_at(0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(name, "Couch Pad");
    // A GUID this short is shown whole, without the ellipsis; an empty one leaves the bare word.
    EXPECT_EQ(psx_fallback_pad_label("abc"), "Controller abc");
    EXPECT_EQ(psx_fallback_pad_label(""), "Controller");
}

}  // namespace
