// The controller and settings screens in a running launcher: the controller cards and their source menu,
// the hotkeys panel, the controller page with a virtual pad (binding capture, Map All's wait for rest,
// profile save, rename, reset and delete, the motion preview, the shortcuts), and the display and audio
// panels with the shader presets.
#include "screens_fixture.h"

#include "common/test_util.h"
#include "common/virtual_gamepad.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_settings.h"
#include "launcher/ui/launcher_av_panels.h"
#include "launcher/ui/launcher_controller_panels.h"
#include "launcher/ui/launcher_panels.h"
#include "platform/open_address.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace screens_test;

// Counts how often the phrase occurs in drawn text. The phrase loses its spaces before the search,
// so "Twin Pad" is looked up as "TwinPad"; the text passed in must therefore hold none either, as
// the text taken from a Ctx in these tests does.
size_t count_of(const std::string& text, const std::string& phrase) {
    std::string squeezed;
    for (char c : phrase) {
        if (c != ' ') squeezed += c;
    }
    size_t n = 0;
    // The search resumes one character after the last match, not after its end, so overlapping
    // matches count as well: "aa" is found twice in "aaa". An empty phrase would match at each
    // position, so callers pass real words.
    for (size_t at = text.find(squeezed); at != std::string::npos; at = text.find(squeezed, at + 1)) ++n;
    return n;
}

// A window in front of the launcher whose content region is w x h, for drawing one panel into.
template <typename Fn>
void probe(float w, float h, Fn draw) {
    // With 8 points of padding on both sides, a 700 x 1000 probe becomes a 716 x 1016 window whose
    // content region is exactly 700 x 1000. The layout figures in the tests rest on that.
    constexpr float kPad = 8;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(w + 2 * kPad, h + 2 * kPad));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPad, kPad));
    // NoDecoration leaves out the title bar and the scrollbar, which would otherwise take room
    // from the content region.
    ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
    // ImGui reads the padding in Begin, so it can be popped here; left on the stack it would also
    // change the child windows and popups that the panel opens.
    ImGui::PopStyleVar();
    draw();
    ImGui::End();
}

// SDL virtual game controllers for the running launcher.
struct VirtualPads {
    // Handles in the order of attaching. They stay open until the struct is destroyed, because the
    // buttons are set through them.
    std::vector<SDL_Joystick*> joysticks;
    // Returns SDL's device index, which is not what button() takes: that wants the position in
    // joysticks, so the first pad attached is 0 whatever its device index.
    int attach(const char* name) {
        const int index = tessaly_test::attach_virtual_gamepad(name);
        EXPECT_GE(index, 0) << SDL_GetError();
        joysticks.push_back(SDL_JoystickOpen(index));
        return index;
    }
    void button(size_t pad, int b, bool down) const {
        // This sets the state on the virtual device; the launcher sees it once SDL next updates
        // its joysticks. A test therefore has to let frames pass before it checks the effect of a
        // press or a release.
        SDL_JoystickSetVirtualButton(joysticks[pad], b, down ? SDL_PRESSED : SDL_RELEASED);
    }
    ~VirtualPads() {
        for (SDL_Joystick* j : joysticks) SDL_JoystickClose(j);
    }
};

// Draws into the probe window for a few frames (new windows and auto-height children take a frame or
// two to be laid out), then checks what the last frame drew.
Step probed(float w, float h, std::function<void(Ctx&)> draw, std::function<void(Ctx&)> check, int frames = 4) {
    // The counter sits behind a shared_ptr because a Step is a copied std::function and the
    // lambda's own captures are const. Copies of one step share the count, so a step is good for
    // one run.
    auto left = std::make_shared<int>(frames);
    return [=](Ctx& c) {
        probe(w, h, [&] { draw(c); });
        // With the default of 4, the panel is drawn in four frames, and the check runs in the
        // fourth, right after the draw. The draw callback runs each time, so state it sets on the
        // model or on g_pads is in place for all four.
        if (--*left > 0) return false;
        check(c);
        return true;
    };
}

// Sets ImGui's clock to the target and runs the check in the next frame, which adds its own real frame
// time to the clock; a frame that took the clock to the latest time or past it (a loaded machine) is
// thrown away and the clock set again, so the check always sees a time in [target, latest).
Step at_time(std::function<double()> target, std::function<double()> latest, std::function<void(Ctx&)> check) {
    // False until the clock has been set once; before that the current time says nothing about the
    // target. Like the retry count, it must outlive a single call of the step.
    auto set = std::make_shared<bool>(false);
    auto tries = std::make_shared<int>(100);
    return [=](Ctx& c) {
        // Both times are functions, not numbers, because they depend on values that earlier steps
        // write during the run; they are evaluated when this step is reached, not when the step
        // list is built.
        if (*set && ImGui::GetTime() < latest()) {
            check(c);
            return true;
        }
        if (--*tries <= 0) {
            // Each pass that doesn't reach the check uses up a try, so the clock is set at most 99
            // times and the hundredth pass gives up. Returning true after the failure lets the
            // remaining steps run instead of hanging the launcher.
            ADD_FAILURE() << "no frame came soon enough after setting the clock";
            return true;
        }
        // ImGui has no public call to set its time, so the context field is written directly. The
        // next NewFrame adds its delta to this value, which is why the check waits for the
        // following frame.
        ImGui::GetCurrentContext()->Time = target();
        *set = true;
        return false;
    };
}

// Polls a condition once a frame, for things whose frame count isn't known, such as a pad being
// noticed. The condition is tested before the count, so it may come true in the last permitted
// frame; after 60 misses the failure is recorded and the run goes on.
Step until(std::function<bool(Ctx&)> done, int frames = 60) {
    auto left = std::make_shared<int>(frames);
    return [left, done](Ctx& c) {
        if (done(c)) return true;
        if (--*left <= 0) {
            ADD_FAILURE() << "a condition never came true";
            return true;
        }
        return false;
    };
}

// The expected width follows from two cards in a row with a 16 point gap: (700 - 16) / 2 = 342.
// The second card then starts 358 points to the right of the first, and the third goes below it
// with the same gap of 16.
TEST(LauncherControllerCards, ThreePlayersInA700PointColumn) {
    RirazaLauncherCGameInfo game = screens_game();
    game.players = 3;
    RirazaLauncherCSettings s{};
    s.multitap = 1;
    const StepsRun run = run_steps(
        {
            once([](Ctx& c) { launcher_model_set_view(&c.model, kViewSettings); }),
            [](Ctx& c) {
                probe(700, 1000, [&] { panel_controller_draw(&c.model, g_th); });
                return c.frame > 4;
            },
            once([](Ctx& c) {
                probe(700, 1000, [&] { panel_controller_draw(&c.model, g_th); });
                const ImGuiWindow* a = child_window("pc0");
                const ImGuiWindow* b = child_window("pc1");
                const ImGuiWindow* d = child_window("pc2");
                // ASSERT returns from this lambda alone, which is enough to keep the null windows
                // from being read below; the launcher's run still goes on to its end.
                ASSERT_TRUE(a && b && d);
                EXPECT_FLOAT_EQ(a->Size.x, 342.0f);
                EXPECT_FLOAT_EQ(b->Size.x, 342.0f);
                EXPECT_FLOAT_EQ(b->Pos.x, a->Pos.x + 342 + 16);
                EXPECT_FLOAT_EQ(d->Pos.x, a->Pos.x) << "the third card starts a second row";
                EXPECT_FLOAT_EQ(d->Pos.y, a->Pos.y + a->Size.y + 16);
            }),
        },
        &s, &game);
    EXPECT_TRUE(run.finished);
}

// Covers who gets into the source menu: connected pads merged by GUID, pads taken by another
// player, pads without a GUID, and remembered pads that aren't plugged in. Player 1 then picks a
// remembered one.
TEST(LauncherControllerCards, SourceMenuListsEachPadOnce) {
    tessaly_test::TempDir dir;
    const std::string keybinds = (dir / "keybinds.ini").string();
    // The game info names keybinds.ini alone; input.ini is found because it lies in the same
    // folder. This [gamepads] line is the one place that knows "Old Pad", so its entry in the menu
    // proves that the file was read.
    tessaly_test::write_text(dir / "input.ini", "[gamepads]\n03000000cccccccccccccccccccccccc = Old Pad\n");
    RirazaLauncherCGameInfo game = screens_game();
    game.keybinds_ini_path = keybinds.c_str();
    RirazaLauncherCSettings s{};
    // Player 2 holds the GUID shared by both Twin Pads, so for player 1 their single entry has to
    // be greyed.
    s.player_source[1] = 2;
    std::snprintf(s.pad_guid[1], sizeof s.pad_guid[1], "03000000aaaaaaaaaaaaaaaaaaaaaaaa");
    // Two instances, 41 and 42, share a name and a GUID, and a third pad has an empty GUID. The
    // list is filled again before each draw, so the menu reads these entries whatever the
    // launcher's own frame left in g_pads.
    const auto fake_pads = [] {
        g_pads[0] = LauncherGamepadInfo{41, "Twin Pad", "03000000aaaaaaaaaaaaaaaaaaaaaaaa", 0, 0.0f};
        g_pads[1] = LauncherGamepadInfo{42, "Twin Pad", "03000000aaaaaaaaaaaaaaaaaaaaaaaa", 0, 0.0f};
        g_pads[2] = LauncherGamepadInfo{43, "Nameless Guid Pad", "", 0, 0.0f};
        g_pad_count = 3;
    };
    // The menu's items drawn in a window of their own, as the open combo box draws them.
    const auto menu = [fake_pads](Ctx& c) {
        fake_pads();
        probe(400, 400, [&] { draw_source_selectables(&c.model, 0); });
    };
    const StepsRun run = run_steps(
        {
            once([](Ctx& c) { launcher_model_set_view(&c.model, kViewSettings); }),
            wait_frames(2),
            once([&](Ctx& c) {
                menu(c);
                // text(0.9f) leaves out dimmed text, and disabled items are drawn dimmed. A phrase
                // that is in the full text but not in the bright text is therefore shown but can't
                // be chosen.
                const std::string all = c.text(), bright = c.text(0.9f);
                EXPECT_EQ(count_of(all, "Twin Pad"), 1u) << "two pads with one GUID are listed once";
                EXPECT_EQ(count_of(bright, "Twin Pad"), 0u) << "player 2's pad is greyed";
                EXPECT_EQ(count_of(all, "Nameless Guid Pad"), 0u) << "a pad without GUID is not listed";
                EXPECT_TRUE(drawn(bright, "Old Pad (disconnected)")) << all;
                EXPECT_TRUE(c.click_text("Old Pad (disconnected)"));
            }),
            [&](Ctx& c) {
                // The probe exists just in frames that draw it, so the menu is drawn on while the
                // click plays out; otherwise the press would find no item under it.
                menu(c);
                return c.frame > 8;
            },
            once([](Ctx& c) {
                EXPECT_EQ(c.model.settings.player_source[0], 2);
                EXPECT_STREQ(c.model.settings.pad_guid[0], "03000000cccccccccccccccccccccccc");
                EXPECT_EQ(c.model.pad_instance[0], 0) << "an unplugged pad is chosen with instance 0";
            }),
        },
        &s, &game);
    EXPECT_TRUE(run.finished);
}

// In these settings a player_source of 1 is the keyboard and 2 a gamepad, and a pad_mode of 1 is
// analog and 2 digital. The test clicks Analog as a keyboard player, switches player 1 to a
// gamepad, then clicks both modes again.
TEST(LauncherControllerCards, AnalogModeNeedsAGamepad) {
    const RirazaLauncherCGameInfo game = screens_game();
    RirazaLauncherCSettings s{};
    s.player_source[0] = 1;
    // Player 2 is on the keyboard too, so that no other card draws a bright "Analog" and spoils
    // the check for the disabled button.
    s.player_source[1] = 1;
    const StepsRun run = run_steps(
        {
            wait_frames(3), once([](Ctx& c) { EXPECT_TRUE(c.click_text("Analog")); }), wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.settings.pad_mode[0], 2) << "a keyboard player stays digital";
                EXPECT_FALSE(drawn(c.text(0.9f), "Analog")) << "drawn disabled";
                // The mode is read straight after this call with no frame between, so it is the
                // change of source itself that turns the pad analog, not a later draw of the card.
                launcher_model_set_source(&c.model, 0, 2, 0, "Pad", "03000000dddddddddddddddddddddddd");
                EXPECT_EQ(c.model.settings.pad_mode[0], 1) << "a gamepad turns analog";
            }),
            wait_frames(2), once([](Ctx& c) { EXPECT_TRUE(c.click_text("D-Pad")); }), wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.settings.pad_mode[0], 2);
                EXPECT_TRUE(c.click_text("Analog"));
            }),
            wait_frames(3), once([](Ctx& c) { EXPECT_EQ(c.model.settings.pad_mode[0], 1) << "enabled for a gamepad"; }),
        },
        &s, &game);
    EXPECT_TRUE(run.finished);
}

// First draws the panel without a system profile, then with the launcher's own, and last rebinds a
// hotkey by clicking its key and pressing another.
TEST(LauncherHotkeys, ShownHotkeysAndCapture) {
    const RirazaLauncherCGameInfo game = screens_game();
    const StepsRun run = run_steps(
        {
            once([](Ctx& c) { launcher_model_set_view(&c.model, kViewSettings); }), wait_frames(3),
            probed(
                900, 600,
                [](Ctx& c) {
                    const LauncherSystemProfile* profile = c.model.profile;
                    // Without a profile the panel falls back to its general list, hotkeys 0 to 10
                    // of the 16 names checked. The profile is put back right after the draw, since
                    // the launcher's own settings view uses the same model.
                    c.model.profile = nullptr;
                    panel_hotkeys_draw(&c.model, g_th);
                    c.model.profile = profile;
                },
                [](Ctx& c) {
                    // Limited to the probe because the settings view behind it shows a hotkeys
                    // panel of its own, with other rows.
                    const std::string t = c.text_in("probe");
                    for (int i = 0; i <= 10; ++i) EXPECT_TRUE(drawn(t, launcher_hotkey_name(i))) << i;
                    for (int i = 11; i < 16; ++i) EXPECT_FALSE(drawn(t, launcher_hotkey_name(i))) << i;
                }),
            probed(
                900, 600,
                [](Ctx& c) {
                    // Reset cleared in config.ini: the game keeps its own Ctrl+R.
                    std::snprintf(c.model.hotkey_label[1], sizeof c.model.hotkey_label[1], "%s", "");
                    const LauncherSystemProfile* profile = c.model.profile;
                    c.model.profile = nullptr;
                    panel_hotkeys_draw(&c.model, g_th);
                    c.model.profile = profile;
                },
                [](Ctx& c) { EXPECT_TRUE(drawn(c.text_in("probe"), "Ctrl+R")); }),
            wait_frames(2),
            once([](Ctx& c) {
                // The probe is no longer drawn by now, so the whole screen's text holds the
                // launcher's own panel and not the rows of the general list.
                const std::string t = c.text();
                EXPECT_TRUE(drawn(t, "Save states menu")) << "the PS1 profile's hotkeys";
                EXPECT_FALSE(drawn(t, "Window bigger"));
                // Alt+Return is the key of hotkey 0, so the capture that this click starts must
                // have index 0, and the F11 pressed next must end up in label 0.
                EXPECT_TRUE(c.click_text("Alt+Return"));
            }),
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.hotkey_capture_active, 1);
                EXPECT_EQ(c.model.hotkey_capture_index, 0);
                EXPECT_TRUE(drawn(c.text(), "[ press... ]"));
                c.key(SDLK_F11, true);
            }),
            once([](Ctx& c) { c.key(SDLK_F11, false); }), wait_frames(2),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.hotkey_capture_active, 0);
                EXPECT_STREQ(c.model.hotkey_label[0], "F11");
            }),
        },
        nullptr, &game);
    EXPECT_TRUE(run.finished);
}

// The controller page of player 1 on a virtual pad.
class LauncherControllerPage : public ::testing::Test {
protected:
    // The settings ask for a gamepad but name none; the launcher fills in the GUID and the
    // instance once a pad is attached. keybinds_ has to stay unchanged after this, because game_
    // keeps a pointer into it.
    void SetUp() override {
        keybinds_ = (dir_ / "keybinds.ini").string();
        game_ = screens_game();
        game_.keybinds_ini_path = keybinds_.c_str();
        settings_.player_source[0] = 2;
    }
    // Read afresh from disk on each call, so a check inside a step sees what the launcher has
    // saved up to that moment, not what it will write at the end.
    std::string input_ini() const { return tessaly_test::read_text(dir_ / "input.ini"); }

    // First steps: the pad attached and assigned, the Controller page shown.
    std::vector<Step> open_page(const char* pad_name = "P") {
        // The pad is attached from a step, while the launcher runs, so it arrives as a newly
        // plugged one. The page is opened only when the GUID is set and the instance is no longer
        // 0, the value of an unplugged pad; opened earlier, it might have no pad to show.
        return {
            once([this, pad_name](Ctx&) { pads_.attach(pad_name); }),
            until([](Ctx& c) { return c.model.settings.pad_guid[0][0] != '\0' && c.model.pad_instance[0] != 0; }),
            once([](Ctx& c) { launcher_model_open_config(&c.model, 0); }),
            wait_frames(3),
        };
    }

    tessaly_test::TempDir dir_;
    std::string keybinds_;
    RirazaLauncherCGameInfo game_{};
    RirazaLauncherCSettings settings_{};
    VirtualPads pads_;
};

// A button that is already down when a capture starts must not become the binding. A is held
// during the click, so the capture first asks for its release, and the Y pressed after that is
// what Square gets.
TEST_F(LauncherControllerPage, CaptureWaitsForRestThenBinds) {
    std::vector<Step> steps = open_page();
    for (Step s : std::vector<Step>{
             once([this](Ctx& c) {
                 pads_.button(0, SDL_CONTROLLER_BUTTON_A, true);
                 EXPECT_TRUE(c.click_text("x"));  // the Square binding's source
             }),
             wait_frames(4),
             once([](Ctx& c) {
                 // Binding 7 is Square, the same index that pad_label is read with further down.
                 EXPECT_EQ(c.model.capture_index, 7);
                 EXPECT_EQ(c.model.map_all_wait_rest, 1);
                 const std::string t = c.text();
                 EXPECT_TRUE(drawn(t, "[ release button... ]")) << t;
                 EXPECT_TRUE(drawn(t, "Release Button (Esc cancels)")) << t;
             }),
             once([this](Ctx&) { pads_.button(0, SDL_CONTROLLER_BUTTON_A, false); }),
             until([](Ctx& c) { return c.model.map_all_wait_rest == 0; }),
             wait_frames(2),
             once([this](Ctx& c) {
                 const std::string t = c.text();
                 EXPECT_TRUE(drawn(t, "[ press a button... ]")) << t;
                 EXPECT_TRUE(drawn(t, "Map an input to Square (Esc cancels)")) << t;
                 pads_.button(0, SDL_CONTROLLER_BUTTON_Y, true);
             }),
             until([](Ctx& c) { return c.model.capture_active == 0; }),
             once([this](Ctx& c) {
                 EXPECT_STREQ(c.model.pad_label[0][7], "y");
                 pads_.button(0, SDL_CONTROLLER_BUTTON_Y, false);
                 // A window close during a key capture leaves it running; the launcher ends as closed.
                 launcher_model_begin_capture(&c.model, 0);
                 SDL_Event quit{};
                 quit.type = SDL_QUIT;
                 SDL_PushEvent(&quit);
             }),
             [](Ctx& c) {
                 // Waits for the launcher to notice the close, then looks at the capture in that
                 // same frame. The loop ends through the close and not by running out of steps,
                 // hence the check of run.result below.
                 if (!c.platform.quit_requested) return false;
                 EXPECT_EQ(c.model.capture_active, 1) << "the frame after the close still has the capture";
                 return true;
             },
         }) {
        steps.push_back(s);
    }
    const StepsRun run = run_steps(steps, &settings_, &game_);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_CLOSED);
    // Names in input.ini are padded to ten characters before the equals sign, so the spaces are
    // part of the text searched for; "cross" in the next test has five of them.
    EXPECT_NE(input_ini().find("square    = y"), std::string::npos) << input_ini();
}

// One pass through the page's profile buttons, each building on the last: the rename needs the
// pad's one-letter name, the reset needs a changed binding to undo, and the delete looks for the
// new name to be gone.
TEST_F(LauncherControllerPage, SaveRenameResetAndDelete) {
    std::vector<Step> steps = open_page();
    // ImGui's clock is set by hand around the notice's 2.5 seconds (at_time keeps a slow frame from
    // carrying it past the time a check is about).
    auto saved_at = std::make_shared<double>(0.0);
    // Both times are shared between steps: one step writes them and a later at_time reads them
    // through its functions. Plain locals captured by value would still be 0 there.
    auto clicked_at = std::make_shared<double>(0.0);
    for (Step s : std::vector<Step>{
             once([](Ctx& c) { EXPECT_TRUE(c.click_text("Save Profile")); }),
             // The notice appears in the frame of the press: that frame's time is the press's.
             until([saved_at](Ctx& c) {
                 *saved_at = ImGui::GetTime();
                 return drawn(c.text(), "Input Profile Saved!");
             }),
             at_time([saved_at] { return *saved_at + 1.5; }, [saved_at] { return *saved_at + 2.4; },
                     [clicked_at](Ctx& c) {
                         EXPECT_TRUE(drawn(c.text(), "Input Profile Saved!")) << "within the 2.5 seconds";
                         // The second press comes in a later frame, so it restarts the notice at this time
                         // or later.
                         *clicked_at = ImGui::GetTime();
                         EXPECT_TRUE(c.click_text("Save Profile"));
                     }),
             wait_frames(3),
             // Past the first notice's end, within the second's.
             at_time([saved_at] { return *saved_at + 2.6; }, [clicked_at] { return *clicked_at + 2.4; },
                     [](Ctx& c) {
                         EXPECT_TRUE(drawn(c.text(), "Input Profile Saved!")) << "a second click restarts the notice";
                         // Three seconds are more than a whole notice, so the next frame is past
                         // the end of the second one without a real wait.
                         ImGui::GetCurrentContext()->Time = ImGui::GetTime() + 3.0;
                     }),
             wait_frames(1),
             once([](Ctx& c) {
                 EXPECT_FALSE(drawn(c.text(), "Input Profile Saved!"));
                 EXPECT_TRUE(c.click_text("Rename Gamepad"));
             }),
             wait_frames(3),
             once([](Ctx& c) {
                 EXPECT_TRUE(dialog_open("Rename Gamepad"));
                 c.key(SDLK_BACKSPACE, true);  // the field holds the pad's one-letter name
             }),
             once([](Ctx& c) { c.key(SDLK_BACKSPACE, false); }), wait_frames(2),
             once([](Ctx& c) {
                 EXPECT_FALSE(drawn(c.text(0.9f), "OK")) << "OK is disabled while the name is empty";
                 SDL_Event e{};
                 e.type = SDL_TEXTINPUT;
                 // Text arrives as an SDL event of its own, apart from key presses; it carries the
                 // launcher window's ID so that it counts as typed into that window.
                 e.text.windowID = SDL_GetWindowID(c.platform.window);
                 std::snprintf(e.text.text, sizeof e.text.text, "Joy");
                 SDL_PushEvent(&e);
             }),
             wait_frames(2), once([](Ctx& c) { c.key(SDLK_RETURN, true); }),
             once([](Ctx& c) { c.key(SDLK_RETURN, false); }), wait_frames(3),
             once([this](Ctx& c) {
                 EXPECT_FALSE(dialog_open("Rename Gamepad")) << "Enter renames at once";
                 EXPECT_STREQ(c.model.pad_name[0], "Joy");
                 EXPECT_NE(input_ini().find("= Joy"), std::string::npos) << input_ini();
                 // Binding 6 is Cross. The file is checked right after the call, so the change is
                 // saved at once, and the reset then has something to undo: the label must go back
                 // to "a".
                 launcher_binds_set_pad_button(&c.model, 1, 6, 1, SDL_CONTROLLER_BUTTON_B, 0);
                 EXPECT_NE(input_ini().find("cross     = b"), std::string::npos);
                 EXPECT_TRUE(c.click_text("Reset to Defaults"));
             }),
             wait_frames(3),
             once([this](Ctx& c) {
                 EXPECT_EQ(input_ini().find("cross     = b"), std::string::npos) << input_ini();
                 EXPECT_STREQ(c.model.pad_label[0][6], "a");
                 EXPECT_TRUE(c.click_text("Delete Gamepad"));
             }),
             wait_frames(3),
             once([this](Ctx& c) {
                 EXPECT_EQ(input_ini().find("Joy"), std::string::npos) << input_ini();
                 // The virtual pad is still attached here, so the move to the keyboard comes from
                 // the deletion and not from an unplugged pad.
                 EXPECT_EQ(c.model.settings.player_source[0], 1) << "back to the keyboard";
             }),
         }) {
        steps.push_back(s);
    }
    EXPECT_TRUE(run_steps(steps, &settings_, &game_).finished);
}

// The same page is drawn four times with changed state: a valid sample, one too large, no sensor,
// and player 2. Each check sets up the model for the draw that follows it.
TEST_F(LauncherControllerPage, SectionsByPlayerAndOffers) {
    static const char* labels[] = {"Shortcut A", "Shortcut B", "Shortcut C", "Shortcut D", "Shortcut E"};
    game_.offers_shortcuts = 1;
    game_.shortcut_labels = labels;
    game_.shortcut_count = 5;
    game_.offers_gyro = 1;
    std::vector<Step> steps = open_page("Motion Pad");
    // The page drawn whole into a tall probe, with player 1's pad reporting a gyro sample.
    const auto page = [](float sample, int valid) {
        return [=](Ctx& c) {
            // Written before each draw, so that the page reads this sample and not what the
            // launcher last polled from the virtual pad, which has no motion of its own set here.
            g_pads[0].gyro_valid = valid;
            g_pads[0].gyro_z = sample;
            panel_controller_config_draw(&c.model, g_th);
        };
    };
    for (Step s : std::vector<Step>{
             once([](Ctx& c) {
                 c.model.settings.gyro_sensitivity = 1.0f;
                 // Leaves the controller page that open_page showed, so the page is drawn by the
                 // probe alone.
                 launcher_model_set_view(&c.model, kViewSettings);
             }),
             probed(1000, 1400, page(0.5f, 1),
                    [](Ctx& c) {
                        const std::string t = c.text_in("probe");
                        EXPECT_TRUE(drawn(t, "MOTION"));
                        EXPECT_TRUE(drawn(t, "Motion Pad")) << "the pad's name while its sample is valid";
                        // Half a radian per second at sensitivity 1 gives 64, with the sign
                        // turned. At that scale, 4.0 rad/s at sensitivity 4 would be -2048, so the
                        // next check expects the limit of -1536.
                        EXPECT_TRUE(drawn(t, "Output -64 / 1536")) << t;
                        EXPECT_TRUE(drawn(t, "Sensor +0.50 rad/s")) << t;
                        c.model.settings.gyro_sensitivity = 4.0f;
                    }),
             probed(1000, 1400, page(4.0f, 1),
                    [](Ctx& c) { EXPECT_TRUE(drawn(c.text_in("probe"), "Output -1536 / 1536")) << "clamped"; }),
             probed(1000, 1400, page(0.0f, 0),
                    [](Ctx& c) {
                        const std::string t = c.text_in("probe");
                        EXPECT_TRUE(drawn(t, "Selected controller has no gyro sensor")) << t;
                        EXPECT_TRUE(drawn(t, "Output +0 / 1536")) << t;
                        c.model.selected_player = 1;
                    }),
             probed(1000, 1400, page(0.0f, 0),
                    [](Ctx& c) {
                        const std::string t = c.text_in("probe");
                        EXPECT_TRUE(drawn(t, "CONTROLLER - PLAYER 2"));
                        EXPECT_FALSE(drawn(t, "MOTION")) << "player 2 has no motion section";
                        // Player 2's short page shows the shortcuts within the window.
                        EXPECT_TRUE(drawn(t, "HOST SHORTCUTS")) << t;
                        EXPECT_TRUE(drawn(t, "Shortcut A")) << t;
                        EXPECT_TRUE(drawn(t, "Shortcut B")) << t;
                        EXPECT_FALSE(drawn(t, "Shortcut C")) << "a count of 5 lists the first two";
                    }),
         }) {
        steps.push_back(s);
    }
    EXPECT_TRUE(run_steps(steps, &settings_, &game_).finished);
}

// Of the seven files, three are left out: one in a folder starting with an underscore, one
// starting with a dot, and a .txt. A.GLSL stays, so the extension's case doesn't matter.
TEST(LauncherShaderPresets, ScanSkipsHiddenAndPrivateNamesAndSortsByLabel) {
    // The scan takes no path and looks in assets/shaders under the working directory, so the test
    // has to move into a folder of its own first.
    tessaly_test::TempWorkDir work;
    for (const char* file : {"assets/shaders/_wip/test.glsl", "assets/shaders/.hidden.glslp", "assets/shaders/A.GLSL",
                             "assets/shaders/crt/crt-royale_fast.glslp", "assets/shaders/abc.glsl",
                             "assets/shaders/abC.glsl", "assets/shaders/notes.txt"}) {
        fs::create_directories((work / file).parent_path());
        tessaly_test::write_text(work / file, "void main() {}\n");
    }
    refresh_shader_presets();
    std::vector<std::string> labels;
    for (const ShaderPresetEntry& e : g_shader_presets) labels.push_back(e.label);
    // A label is the path below the shader folder without its extension, with separators, dashes
    // and underscores as spaces and each word's first letter raised: crt/crt-royale_fast.glslp
    // gives "Crt Crt Royale Fast". The other letters keep their case, and the sort compares them
    // as they are, so "AbC" precedes "Abc".
    EXPECT_EQ(labels, (std::vector<std::string>{"A", "AbC", "Abc", "Crt Crt Royale Fast"}));
    ASSERT_EQ(g_shader_presets.size(), 4u);
    EXPECT_EQ(g_shader_presets[3].path, fs::absolute(work / "assets/shaders/crt/crt-royale_fast.glslp").generic_string());
    fs::remove_all(work / "assets");
    // A second scan has to replace the list, not add to it; with the folder gone, the four old
    // entries must go as well.
    refresh_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty()) << "no folder, no presets";
}

TEST(LauncherVideoAudio, RowsFollowTheOffers) {
    tessaly_test::TempWorkDir work;
    tessaly_test::TempDir dir;
    fs::create_directories(dir / "calls");
    setenv("FAKE_ZENITY_DIR", (dir / "calls").c_str(), 1);
    platform_open_address_set_program(LAUNCHER_TEST_FAKE_ZENITY);
    // Static, so the captureless lambda below can name it and the pointer given to the model stays
    // valid for the whole run.
    static const char* devices[] = {"Speakers", "Headphones"};
    RirazaLauncherCGameInfo game = screens_game();
    game.offers_antialiasing = game.offers_fmv_filter = game.offers_frame_interp = game.offers_shader = 1;
    RirazaLauncherCSettings s{};
    s.renderer = 0;
    s.volume = 50;
    s.fmv_filter = 2;
    std::snprintf(s.shader_path, sizeof s.shader_path, "/elsewhere/custom.glsl");
    const StepsRun run = run_steps(
        {
            once([](Ctx& c) { launcher_model_set_view(&c.model, kViewSettings); }), wait_frames(3),
            once([](Ctx& c) {
                const std::string t = c.text();
                EXPECT_FALSE(drawn(t, "Frame interpolation")) << "hidden with the software renderer";
                EXPECT_FALSE(drawn(t, "Output device")) << "no devices listed";
                EXPECT_TRUE(drawn(t, "FMV filtering"));
                EXPECT_FALSE(drawn(c.text(0.9f), "Nearest")) << "Nearest, disabled while antialiasing is off";
                EXPECT_TRUE(c.click_text("Nearest"));
            }),
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.settings.fmv_filter, 2) << "cannot be pressed";
                c.model.settings.renderer = 1;
                c.model.audio_devices = devices;
                c.model.audio_device_count = 2;
            }),
            wait_frames(3),
            once([](Ctx& c) {
                const std::string t = c.text();
                EXPECT_TRUE(drawn(t, "Frame interpolation"));
                EXPECT_TRUE(drawn(t, "Output device"));
                EXPECT_TRUE(drawn(t, "(system default)")) << "the default device is the preview";
                EXPECT_TRUE(drawn(c.text(0.9f), "Custom")) << "a shader outside the folder";
                EXPECT_TRUE(c.click_text("+"));  // the volume stepper
            }),
            wait_frames(3),
            once([](Ctx& c) {
                // One press on the stepper moves the volume by 5, from 50 to 55.
                EXPECT_EQ(c.model.settings.volume, 55);
                EXPECT_TRUE(c.click_text("Custom"));
            }),
            wait_frames(3),
            once([](Ctx& c) {
                const std::string all = c.text(), bright = c.text(0.9f);
                EXPECT_EQ(count_of(all, "Custom"), 2u) << "the preview and the entry";
                EXPECT_EQ(count_of(bright, "Custom"), 1u) << "the entry is disabled";
                // Escape closes the open list first; while it is open, a click on Folder would go
                // to closing the popup instead of to the button.
                c.key(SDLK_ESCAPE, true);
            }),
            once([](Ctx& c) { c.key(SDLK_ESCAPE, false); }), wait_frames(2),
            once([](Ctx& c) { EXPECT_TRUE(c.click_text("Folder")); }), wait_frames(2),
        },
        &s, &game);
    EXPECT_TRUE(run.finished);
    EXPECT_TRUE(fs::is_directory(work / "assets/shaders")) << "Folder makes the folder";
    const fs::path call = dir / "calls" / "call-0";
    // The opener runs as a process of its own and may write its file after the launcher has ended,
    // so the test polls for up to 100 x 20 ms, two seconds.
    for (int i = 0; i < 100 && !fs::exists(call); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string args = tessaly_test::read_text(call);
    EXPECT_EQ(args, fs::absolute(work / "assets/shaders").string() + '\0') << "one argument: the folder";
}

}  // namespace
