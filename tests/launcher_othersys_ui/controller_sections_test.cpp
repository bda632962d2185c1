// The other consoles' sections of the Controller page (Transfer Pak tile, light gun, binding grid),
// drawn in a window-free Dear ImGui frame.
#include "othersys_ui_fixture.h"

#include "common/test_util.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/ui/launcher_screen_hooks.h"
#include "launcher_othersys/othersys_hosts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using othersys_ui_test::find_drawn;
using othersys_ui_test::HeadlessUi;
using screens_test::drawn;

// The texts of the last frame (the reader needs no window or model of its own).
std::string frame_text() {
    // Both objects only fill the context's constructor; they are shared by all calls and have no
    // link to the model under test.
    static LauncherPlatform unused_platform{};
    static LauncherModel unused_model{};
    return screens_test::Ctx{unused_platform, unused_model, 0}.text();
}

// The bindings are loaded into a model that is already initialised. Tests create their TempWorkDir
// before calling this, since keybinds.ini is read from the working directory later on.
std::unique_ptr<LauncherModel> loaded(const RirazaLauncherCGameInfo& g, const RirazaLauncherCSettings* s = nullptr) {
    auto m = othersys_test::build(&g, s);
    launcher_binds_load(m.get(), nullptr, nullptr);
    return m;
}

// One model is taken through four states in turn: keyboard, capture in progress, gamepad, and a
// player beyond the Transfer Pak ports. Each step relies on what the one before left behind.
TEST(OtherControllerSections, N64GridAndTransferPakTile) {
    tessaly_test::TempWorkDir work;
    // The host's counters are static, so values from an earlier test would otherwise remain.
    othersys_test::TpakHost::reset();
    const RirazaLauncherCGameInfo g = othersys_test::n64_game(2);
    auto m = loaded(g);
    HeadlessUi ui("n64");
    // Captures by reference and reads selected_player on each draw, so later changes to the model
    // show in the next frame.
    auto body = [&] {
        draw_tpak_config_section(m.get(), ui.theme(), m->selected_player);
        draw_other_binding_grid(m.get(), ui.theme());
    };
    // Texts and click positions come from the last drawn frame, so one must be drawn before
    // anything is looked up.
    ui.frame(body);
    std::string text = frame_text();
    EXPECT_TRUE(drawn(text, "TRANSFER PAK 1"));
    EXPECT_TRUE(drawn(text, "Insert..."));
    EXPECT_TRUE(drawn(text, "KEYBOARD BINDINGS - PLAYER 1"));
    EXPECT_TRUE(drawn(text, "Z Left Shift")) << "label, then the key of its one slot";
    EXPECT_TRUE(drawn(text, "Stick Right D"));
    const auto a = find_drawn("A X");
    const auto b = find_drawn("B Z");
    // Stops the test here if either cell is missing, because the positions compared next would
    // mean nothing.
    ASSERT_TRUE(a.found && b.found);
    EXPECT_FLOAT_EQ(a.min.y, b.min.y) << "the cells fill a row of columns";
    EXPECT_FALSE(drawn(text, "Listening..."));

    // A click on Z's key starts a capture of that input; the button then prompts.
    ui.click(find_drawn("Left Shift").centre(), body);
    EXPECT_TRUE(m->capture_active);
    EXPECT_EQ(m->capture_index, 2);
    // Draws once more with the capture active, so that the prompts are in the frame being read.
    ui.frame(body);
    text = frame_text();
    EXPECT_TRUE(drawn(text, "[ press a key... ]"));
    EXPECT_TRUE(drawn(text, "Listening... (Esc cancels)"));
    // Ends the capture so that the next frames show bindings again instead of the prompt.
    launcher_model_cancel_capture(m.get());

    // A player on a gamepad: the grid shows the gamepad device; the third player has no Transfer Pak.
    m->settings.player_source[0] = 2;
    // The source was written straight into the settings, so the bindings are refreshed before the
    // grid is drawn again.
    launcher_binds_refresh(m.get());
    ui.frame(body);
    text = frame_text();
    EXPECT_TRUE(drawn(text, "CONTROLLER BINDINGS"));
    EXPECT_TRUE(drawn(text, "Z LT"));
    // The index counts from 0, so 2 is player 3, past the two ports given to n64_game. Only player
    // 1 was moved to a gamepad, hence the keyboard heading below.
    m->selected_player = 2;
    ui.frame(body);
    EXPECT_EQ(screens_test::child_window("cfg_tpak"), nullptr);
    EXPECT_TRUE(drawn(frame_text(), "KEYBOARD BINDINGS - PLAYER 3"));
}

// Each click is checked twice, in the model and in keybinds.ini, with no save call between: the
// toggle itself must write the file.
TEST(OtherControllerSections, ZapperOptionsReachTheNesFile) {
    tessaly_test::TempWorkDir work;
    RirazaLauncherCGameInfo g = othersys_test::cartridge_game("NINTENDO ENTERTAINMENT SYSTEM", "nes");
    g.offers_zapper = 1;
    auto m = loaded(g);
    HeadlessUi ui("nes");
    auto body = [&] { draw_zapper_section(m.get(), ui.theme()); };
    ui.frame(body);
    EXPECT_TRUE(drawn(frame_text(), "ZAPPER (LIGHT GUN)"));
    ui.click(find_drawn("Mouse acts as the Zapper").centre(), body);
    EXPECT_FALSE(m->zapper_mouse);
    // The newlines on both sides make the match a whole line, not part of a longer key or value.
    EXPECT_NE(tessaly_test::read_text("keybinds.ini").find("\nmouse = false\n"), std::string::npos);
    ui.click(find_drawn("Show crosshair").centre(), body);
    EXPECT_FALSE(m->zapper_crosshair);
    EXPECT_NE(tessaly_test::read_text("keybinds.ini").find("\ncrosshair = false\n"), std::string::npos);

    // The description changed, so a second model is built from it; the section must then draw none
    // of its texts.
    g.offers_zapper = 0;
    auto off = loaded(g);
    ui.frame([&] { draw_zapper_section(off.get(), ui.theme()); });
    EXPECT_FALSE(drawn(frame_text(), "ZAPPER"));
}

TEST(OtherControllerSections, HostShortcutsUseTheSettingsBindings) {
    tessaly_test::TempWorkDir work;
    // The description takes a pointer to this array, and shortcut_count must match its length.
    static const char* const kShortcuts[] = {"Rewind"};
    RirazaLauncherCGameInfo g = othersys_test::cartridge_game("SUPER NINTENDO", "snes");
    g.offers_shortcuts = 1;
    g.shortcut_labels = kShortcuts;
    g.shortcut_count = 1;
    RirazaLauncherCSettings s{};
    // The only binding set: the first input of player 1 gets a key and no pad input, which gives
    // the row "Up Up (unbound)", while Down has neither.
    s.key_binding[0][0] = 82;
    // Keeps what loading prints out of the test output. The matching GetCapturedStdout call ends
    // the capture, and its text is dropped.
    testing::internal::CaptureStdout();
    auto m = loaded(g, &s);
    testing::internal::GetCapturedStdout();
    HeadlessUi ui("snes");
    auto body = [&] { draw_other_binding_grid(m.get(), ui.theme()); };
    ui.frame(body);
    const std::string text = frame_text();
    EXPECT_TRUE(drawn(text, "INPUT BINDINGS - PLAYER 1"));
    EXPECT_TRUE(drawn(text, "Up Up (unbound)")) << "a key and a pad input per button";
    EXPECT_TRUE(drawn(text, "Down (unbound) (unbound)"));
    // Up already has a key, so the first "(unbound)" drawn is its pad slot; that is why the
    // capture is for a pad and has index 0.
    ui.click(find_drawn("(unbound)", 0).centre(), body);
    EXPECT_TRUE(m->capture_active);
    EXPECT_TRUE(m->capture_pad);
    EXPECT_EQ(m->capture_index, 0);
}

}  // namespace
