// The launcher's screens: the panel registry and widgets, the header, views and footer with PLAY, the
// game, system and saves panels and the dialogs, driven in a running launcher window.
#include "screens_fixture.h"

#include "common/test_util.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_setup.h"
#include "launcher/ui/launcher_dialogs.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace screens_test;

// Stand-ins for the tables the launcher only carries the pointers of here: zeroed records read as
// tables whose every slot is absent.
alignas(64) unsigned char g_fake_table[4096];
// The table stays zeroed and the tests use only its address: a non-null mods pointer puts the Mods
// button in the header, while a read through the table finds empty slots.
RirazaLauncherCModProvider* fake_mods() { return reinterpret_cast<RirazaLauncherCModProvider*>(g_fake_table); }

bool has(const std::string& text, const char* part) { return drawn(text, part); }

// The footer's PLAY: its centre, from the window's bottom-right corner.
ImVec2 play_centre(const Ctx& c) {
    // The button is 210 points wide and ends 24 points from the right edge, so its centre is 24 +
    // 105 in from there. In a window of 1100 x 880 that gives (971, 819). The position follows the
    // current window size, so it must be worked out again after a resize.
    return ImVec2(static_cast<float>(c.platform.window_w) - 24 - 105, static_cast<float>(c.platform.window_h) - 61);
}

// The bottom row of buttons of a dialog or panel window: the centre of the n-th button of these widths.
ImVec2 bottom_button(const ImGuiWindow* w, std::initializer_list<float> widths, size_t n) {
    // A row starts 24 points inside the window and its buttons stand 16 apart. For widths {200,
    // 130, 100} and n = 1, x moves to 24 + 200 + 16 = 240 and the centre is 240 + 65 = 305 points
    // from the window's left edge. Widths must be given in drawing order, from the left.
    float x = w->Pos.x + 24;
    size_t i = 0;
    for (float width : widths) {
        if (i++ == n) return ImVec2(x + width / 2, w->Pos.y + w->Size.y - 24 - 17);
        x += width + 16;
    }
    // Reached when n is not below the number of widths: the point is then the left edge of the
    // place after the last button, not the centre of a button.
    return ImVec2(x, w->Pos.y + w->Size.y - 24 - 17);
}

// Whether this frame draws the picture anywhere.
bool picture_drawn(const LauncherTexture& t) {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        // ImGui keeps windows in its list after they stop being submitted, with their old draw
        // lists. Without this test a picture from an earlier frame would count as drawn now.
        if (!w->Active || w->Hidden) continue;
        for (const ImDrawCmd& cmd : w->DrawList->CmdBuffer) {
            // A command without elements can still carry a texture id although it puts nothing on
            // the screen, so it does not count.
            if (cmd.ElemCount > 0 && cmd.TextureId == ui_texture_id(t)) return true;
        }
    }
    return false;
}

// The match is a substring in one argument: "*.cue" is found inside a longer filter argument, and
// a title inside its option. A part that spans two arguments is not found.
bool call_has(const std::vector<std::string>& call, const std::string& arg) {
    for (const std::string& a : call) {
        if (a.find(arg) != std::string::npos) return true;
    }
    return false;
}

// Checks the registry's lookups without a window first, then composes panels and draws widgets
// inside a running launcher, since text widths and item rectangles need a live ImGui frame with
// its font.
TEST(LauncherPanels, RegistryAndWidgets) {
    EXPECT_STREQ(launcher_backend_name(), "Dear ImGui");
    const LauncherPanel* rows = launcher_panels_all();
    // Comparing with rows + 4 fixes both the panel's place, fifth in the table, and that the
    // lookup returns a pointer into the table itself rather than to a copy.
    EXPECT_EQ(launcher_panel_find("tpak"), rows + 4);
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_EQ(launcher_panel_find("nope"), nullptr);
    // Availability has to cope with null: no panel counts as unavailable, and a panel without a
    // condition on the model is available even when there is no model.
    EXPECT_EQ(launcher_panel_available(nullptr, nullptr), 0);
    EXPECT_EQ(launcher_panel_available(launcher_panel_find("video"), nullptr), 1);

    const RirazaLauncherCGameInfo game = screens_game();
    const StepsRun run = run_steps(
        {once([](Ctx& c) {
            const LauncherSystemProfile* p = c.model.profile;
            // A panel is composed when the profile's list names it and the model makes it
            // available. The four checks take these apart: listed and available, listed but
            // unavailable, available but not listed, and no list at all.
            EXPECT_NE(find_composed(p->settings_panels, "video", &c.model), nullptr);
            EXPECT_EQ(find_composed(p->settings_panels, "input", &c.model), nullptr) << "no multitap: unavailable";
            EXPECT_EQ(find_composed(p->dashboard_panels, "video", &c.model), nullptr) << "not listed";
            EXPECT_EQ(find_composed(nullptr, "game", &c.model), nullptr);

            // A bare window of fixed place and size gives the widgets below a known content area,
            // independent of the launcher's own layout.
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("probe", nullptr, ImGuiWindowFlags_NoDecoration);
            char out[64];
            // Even a width with no room for the ellipsis yields the ellipsis and not an empty
            // string, so the reader still sees that something was cut.
            elide_left("abc", 1.0f, out, sizeof out);
            EXPECT_STREQ(out, "\u2026") << "narrower than the ellipsis";
            elide_left("short", 1000.0f, out, sizeof out);
            EXPECT_STREQ(out, "short");
            // The width is measured from the expected result, so the check holds for whatever font
            // is loaded. It also pins the limit: a text that fits exactly is accepted and not cut
            // by one more character.
            elide_left("/very/long/path/to/card.mcd", ImGui::CalcTextSize("\u2026to/card.mcd").x, out, sizeof out);
            EXPECT_STREQ(out, "\u2026to/card.mcd");
            // Each accented letter is two bytes in UTF-8. The width leaves room for one of the
            // four, and a cut made byte by byte could begin the kept part with the second half of
            // a letter.
            elide_left("\u00e9\u00e9\u00e9\u00e9tail", ImGui::CalcTextSize("\u2026\u00e9tail").x, out, sizeof out);
            EXPECT_STREQ(out, "\u2026\u00e9tail") << "cut on a character boundary";

            const float x0 = ImGui::GetCursorScreenPos().x;
            // A 200 x 100 picture in a box of 100 x 100 is scaled by 0.5 to 100 x 50, keeping its
            // shape. Centred in a width of 300 it begins at (300 - 100) / 2 = 100 points from the
            // cursor.
            image_fit_centered(LauncherTexture{g_verdict_ok.id, 200, 100}, 100, 100, 300);
            EXPECT_FLOAT_EQ(ImGui::GetItemRectMin().x - x0, 100.0f);
            EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, 100.0f);
            EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, 50.0f);
            const LauncherTheme theme = launcher_theme_for_platform("psx");
            for (bool ok : {true, false}) {
                // Both marks must take a square of one text line, so that a row keeps its height
                // and its text keeps its place when the state changes.
                state_mark(ok, theme);
                EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, ImGui::GetTextLineHeight());
                EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().y, ImGui::GetTextLineHeight());
            }
            ImGui::End();
        })},
        nullptr, &game);
    // The checks above sit inside a step, so a run that stopped early would skip them without
    // failing. This line makes such a run fail.
    EXPECT_TRUE(run.finished);
}

// Walks through the pages by real clicks on the header and checks on the way the width at which
// the Dashboard changes its layout. The click positions are computed from the button sizes, so a
// change to the header's measures shows up here as a missed click.
TEST(LauncherViews, DashboardWidthHeaderButtonsAndPages) {
    RirazaLauncherCGameInfo game = screens_game();
    // The provider and the credits text bring the Mods and Credits buttons into the header, which
    // makes the row three buttons wide.
    game.mods = fake_mods();
    game.credits_text = "Made by the team.";
    // The new size has to be read back into the platform's metrics after SDL is told of it. The
    // frames waited after each resize let the layout follow before it is examined.
    const auto resize = [](int w) {
        return once([w](Ctx& c) {
            SDL_SetWindowSize(c.platform.window, w, 880);
            launcher_platform_refresh_metrics(&c.platform);
        });
    };
    const StepsRun run = run_steps(
        {
            resize(820), wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.platform.window_w, 820);
                // The left Dashboard column is a child window of its own in the wide layout only,
                // so its presence tells the layouts apart. The limit belongs to the wide side: 820
                // has the column, 819 does not.
                EXPECT_NE(child_window("dash_l"), nullptr) << "820 points: wide";
            }),
            resize(819), wait_frames(3),
            once([](Ctx&) { EXPECT_EQ(child_window("dash_l"), nullptr) << "819 points: narrow"; }),
            resize(1100), wait_frames(3),
            // Settings, Mods, Credits: 3 x 110 + 2 x 6 = 342 points left of the content edge (1076).
            once([](Ctx& c) { c.click(1076 - 342 + 2, 24 + 6 + 17); }), wait_frames(3),
            once([](Ctx& c) {
                // The click went to x = 736, two points inside the row's left edge at 734. If a
                // button or gap were narrower, the row would begin further right and the click
                // would miss it.
                EXPECT_EQ(c.model.view, kViewSettings) << "the row starts at content edge - 342";
                c.click(1076 - 55, 24 + 6 + 17);  // "< Back"
            }),
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.view, kViewDashboard);
                // The second button starts one button and one gap after the first, 110 + 6 = 116
                // points, and its centre is another 55 in: 734 + 116 + 55 = 905.
                c.click(1076 - 342 + 116 + 55, 24 + 6 + 17);  // Mods
            }),
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.view, kViewMods);
                // This page is opened through the model, not by a click, and the flag that offers
                // the assist mode is set directly because the game's record does not set it here.
                launcher_model_set_view(&c.model, kViewAssistTools);
                c.model.offers_assist_mode = 1;
            }),
            texts([](const std::string& t) {
                EXPECT_TRUE(has(t, "This optional host mode enables game-specific convenience features. The game "
                                   "window should disclose when it is active."))
                    << t;
            }),
            once([](Ctx& c) {
                // The run began with a credits text. Clearing the model's pointer in mid-run lets
                // the page show what it falls back to when a title supplies none.
                c.model.credits_text = nullptr;
                launcher_model_set_view(&c.model, kViewCredits);
            }),
            texts([](const std::string& t) { EXPECT_TRUE(has(t, "Credits have not been supplied for this title.")) << t; }),
            once([](Ctx& c) { c.click(1076 - 55, 24 + 6 + 17); }), wait_frames(3),
            once([](Ctx& c) { EXPECT_EQ(c.model.view, kViewDashboard) << "< Back returns to the Dashboard"; }),
        },
        nullptr, &game);
    EXPECT_TRUE(run.finished);
}

// The PS1's host shortcuts take their keys from config.ini's hotkeys: Assist Tools shows the one in
// effect (the game's F7 for the save states while the file binds nothing) and its button rebinds it there.
TEST(LauncherViews, AssistToolsShowsTheShortcutKeysInEffect) {
    static const char* const kLabels[] = {"Rewind", "Save states"};
    tessaly_test::TempDir dir;
    const std::string config = (dir / "config.ini").string();
    RirazaLauncherCGameInfo game = screens_game();
    game.offers_shortcuts = 1;
    game.shortcut_labels = kLabels;
    game.shortcut_count = 2;
    // The record holds a bare pointer into this string, so config must stay alive and unchanged
    // through all the runs below.
    game.config_ini_path = config.c_str();
    // The second case matters most: None in the file counts as binding nothing, so the game's own
    // F7 is still what is shown. In the third case both keys come from the file.
    const struct {
        const char* file;  // nullptr: no config.ini
        const char* shown;
    } cases[] = {{nullptr, "Save states F7"},
                 {"[KeyMap]\nSaveStateMenu = None\n", "Save states F7"},
                 {"[KeyMap]\nSaveStateMenu = F9\nRewind = Backspace\n", "Save states F9"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "no file");
        // The file of the previous case is removed first, so a case without a file really has
        // none. Removing a file that is not there is no error.
        fs::remove(config);
        if (c.file) tessaly_test::write_text(config, c.file);
        const StepsRun run = run_steps(
            {
                once([](Ctx& c) { launcher_model_set_view(&c.model, kViewAssistTools); }),
                texts([&](const std::string& t) {
                    // The step borrows the loop's variable by reference, which works because
                    // run_steps has finished the script before the loop moves on.
                    EXPECT_TRUE(has(t, c.shown)) << t;
                    // The expected text is derived from the case itself: Rewind has no key of its
                    // own to fall back on, so it reads as unbound unless the file names it.
                    EXPECT_TRUE(has(t, c.file && std::strstr(c.file, "Rewind") ? "Rewind Backspace" : "Rewind (unbound)"))
                        << "the game binds no key to Rewind by itself: " << t;
                }),
            },
            nullptr, &game);
        EXPECT_TRUE(run.finished);
    }
    // The file still holds the last case, with F9 for the save states, so the button to click
    // carries the text F9.
    const StepsRun run = run_steps(
        {
            once([](Ctx& c) { launcher_model_set_view(&c.model, kViewAssistTools); }), wait_frames(3),
            once([](Ctx& c) { EXPECT_TRUE(c.click_text("F9")); }), wait_frames(3),
            once([](Ctx& c) {
                // The click only starts the capture. The index names the hotkey that waits for a
                // key, and the file check at the end shows that it is the one stored as
                // SaveStateMenu.
                EXPECT_EQ(c.model.hotkey_capture_active, 1);
                EXPECT_EQ(c.model.hotkey_capture_index, 15);
                c.key(SDLK_F10, true);
                c.key(SDLK_F10, false);
            }),
            texts([](const std::string& t) { EXPECT_TRUE(has(t, "Save states F10")) << t; }),
        },
        nullptr, &game);
    EXPECT_TRUE(run.finished);
    // The file is read after the run, so this proves that the new key was written and not just
    // displayed. The line break in the pattern makes the value end right after F10.
    EXPECT_NE(tessaly_test::read_text(config).find("SaveStateMenu = F10\n"), std::string::npos)
        << tessaly_test::read_text(config);
}

// Goes through both reasons for a disabled PLAY, no disc and a disc that failed its check, and
// shows that clicking it leads to the set-up instead of starting a game.
TEST(LauncherPlay, DisabledPlayExplainsItself) {
    Disc disc;
    disc_answer().verdict = 3;
    RirazaLauncherCGameInfo game = screens_game();
    game.setup_offered = 1;
    const StepsRun run = run_steps(
        {
            wait_frames(2),
            once([](Ctx& c) {
                // The set-up is offered in this test, so it is closed by hand first. Otherwise it
                // could cover PLAY, and the later check could not tell that the click was what
                // opened it.
                c.model.wizard_open = 0;
                c.hover(play_centre(c).x, play_centre(c).y);
            }),
            wait_frames(2),
            texts([](const std::string& t) { EXPECT_TRUE(has(t, "Select a valid Disc first")) << t; }),
            once([](Ctx& c) { c.click(play_centre(c)); }), wait_frames(3),
            once([&](Ctx& c) {
                EXPECT_EQ(c.model.wizard_open, 1) << "a click on the disabled PLAY opens the set-up";
                // The result still says running, so the click did not start the game or close the
                // launcher.
                EXPECT_EQ(c.model.result, kLauncherRunning);
                c.model.wizard_open = 0;
                // Now there is a disc, but its verdict is 3. PLAY stays disabled and the reason
                // changes from a missing disc to an unverified one.
                launcher_model_set_rom(&c.model, disc.path.c_str());
                // The pointer moves by three points so that this is a real movement, while it
                // stays well inside the 210 points of the button.
                c.hover(play_centre(c).x + 3, play_centre(c).y);
            }),
            wait_frames(2),
            texts([](const std::string& t) { EXPECT_TRUE(has(t, "Select a verified Disc first")) << t; }),
        },
        nullptr, &game);
    EXPECT_TRUE(run.finished);
    // The script ran to its end without PLAY being accepted, and the caller of the launcher sees
    // that as a plain close.
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_CLOSED);
}

// Runs the launcher once per case and expects both the PLAY result and the disc's path in the
// caller's buffer. A disc with warnings, verdict 2, must start just as a verified one does.
TEST(LauncherPlay, EnabledPlayStartsTheChosenDisc) {
    Disc disc;
    const RirazaLauncherCGameInfo game = screens_game();
    // Verdict 1 by a click; verdict 2 by Backspace (focus to PLAY) and Space or Return (activate).
    const struct {
        int verdict;
        SDL_Keycode activate;  // 0: a click
    } cases[] = {{1, 0}, {2, SDLK_SPACE}, {2, SDLK_RETURN}, {1, SDLK_KP_ENTER}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.activate ? SDL_GetKeyName(k.activate) : "click");
        // The verdict has to be in place before the run, because the disc is handed to the
        // launcher at its start.
        disc_answer().verdict = k.verdict;
        // The buffer is new and empty in each case, so a path left by an earlier case cannot
        // satisfy the comparison below.
        char out[512] = "";
        std::vector<Step> steps = {wait_frames(2)};
        if (!k.activate) {
            steps.push_back(once([](Ctx& c) { c.click(play_centre(c)); }));
        } else {
            const SDL_Keycode key = k.activate;
            // Press and release are separate steps, so the launcher sees the key held and then let
            // go. Backspace must be complete before the activating key, since it is what puts the
            // focus on PLAY.
            steps.push_back(once([](Ctx& c) { c.key(SDLK_BACKSPACE, true); }));
            steps.push_back(once([](Ctx& c) { c.key(SDLK_BACKSPACE, false); }));
            steps.push_back(once([key](Ctx& c) { c.key(key, true); }));
            steps.push_back(once([key](Ctx& c) { c.key(key, false); }));
        }
        // The launcher needs some frames to act on the press. If the press starts nothing, the
        // script runs out during this wait and the result is not PLAY.
        steps.push_back(wait_frames(30));
        RirazaLauncherCSettings s{};
        const StepsRun run = run_steps(steps, &s, &game, disc.path.c_str(), out, sizeof out);
        EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_PLAY) << "verdict " << k.verdict;
        EXPECT_STREQ(out, disc.path.c_str());
    }
}

// Return presses the focused control once, like Space: Return held down (with its key repeats) on the
// focused skip switch opens its confirmation once, and its repeats do not press the dialog's buttons.
TEST(LauncherPlay, ReturnPressesTheFocusedControlOnce) {
    // The skip switch is reached by keyboard alone: Backspace focuses PLAY and Left moves to the
    // switch beside it.
    const RirazaLauncherCGameInfo game = screens_game();
    RirazaLauncherCSettings s{};
    const auto repeat = [](Ctx& c) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = SDL_GetWindowID(c.platform.window);
        e.key.state = SDL_PRESSED;
        // The repeat flag marks the event as one that a held key produces, without a release in
        // between. The window id addresses it to the launcher's window, as a real key event would
        // be.
        e.key.repeat = 1;
        e.key.keysym.sym = SDLK_RETURN;
        e.key.keysym.scancode = SDL_SCANCODE_RETURN;
        SDL_PushEvent(&e);
    };
    const StepsRun run = run_steps(
        {
            wait_frames(2), once([](Ctx& c) { c.key(SDLK_BACKSPACE, true); }),
            once([](Ctx& c) { c.key(SDLK_BACKSPACE, false); }), once([](Ctx& c) { c.key(SDLK_LEFT, true); }),
            once([](Ctx& c) { c.key(SDLK_LEFT, false); }), wait_frames(2),
            once([](Ctx& c) {
                // Moving the focus must not have pressed anything; otherwise the dialog found
                // later would prove nothing about Return.
                EXPECT_EQ(c.model.confirm_skip_launcher, 0);
                c.key(SDLK_RETURN, true);
            }),
            once(repeat), once(repeat), once(repeat), once([](Ctx& c) { c.key(SDLK_RETURN, false); }), wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.confirm_skip_launcher, 1) << "Return pressed the focused skip switch";
                EXPECT_TRUE(dialog_open("Skip the launcher on boot?"));
                // Had a repeat reached the dialog, one button would have set skip_launcher and the
                // other would have closed the dialog. With the dialog still open and the setting
                // at 0, neither was pressed.
                EXPECT_EQ(c.model.settings.skip_launcher, 0);
                // Ends the run from within. The launcher reports this result to its caller as
                // closed, which is checked after the run.
                c.model.result = kLauncherScriptEnd;
            }),
        },
        &s, &game);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_CLOSED);
}

// With a verified disc the BIOS alone holds PLAY back. The click must bring up the question
// instead of the game, and choosing OpenBIOS must solve the problem without starting the game by
// itself.
TEST(LauncherPlay, BlockingRetailBiosAsksFirst) {
    tessaly_test::TempWorkDir work;  // Play writes the disc and ROM choices into the working folder
    Disc disc;
    disc_answer().verdict = 1;
    const std::string bios = (disc.dir / "SCPH1001.BIN").string();
    tessaly_test::write_text(bios, "retail");
    // The text in this answer is the reason the BIOS cannot be used, and the dialog is expected to
    // repeat it word for word.
    bios_answer() = BiosAnswer{1, 1, "Not compiled in."};
    const RirazaLauncherCGameInfo game = bios_game();
    RirazaLauncherCSettings s{};
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
    const StepsRun run = run_steps(
        {
            wait_frames(2), once([](Ctx& c) { c.click(play_centre(c)); }), wait_frames(3),
            once([](Ctx& c) {
                EXPECT_TRUE(dialog_open("BIOS not ready to Play"));
                EXPECT_EQ(c.model.result, kLauncherRunning);
                const ImGuiWindow* w = window_named("BIOS not ready to Play");
                ASSERT_NE(w, nullptr);
                // The dialog has three buttons. Hovering the first, 200 points wide, brings up the
                // explanation of why it is disabled.
                const ImVec2 generate = bottom_button(w, {200, 130, 100}, 0);
                c.hover(generate.x, generate.y);
            }),
            wait_frames(2),
            texts([](const std::string& t) {
                EXPECT_TRUE(has(t, "Generate is unavailable (project/SDK not found).")) << t;
                EXPECT_TRUE(has(t, "Not compiled in.")) << t;
            }),
            once([](Ctx& c) { c.click(bottom_button(window_named("BIOS not ready to Play"), {200, 130, 100}, 1)); }),
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_STREQ(c.model.settings.bios_path, "") << "Use OpenBIOS";
                EXPECT_FALSE(dialog_open("BIOS not ready to Play"));
                // The choice clears the path and closes the dialog, but the launcher goes on
                // running: PLAY has to be pressed again.
                EXPECT_EQ(c.model.result, kLauncherRunning);
            }),
        },
        &s, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
}

TEST(LauncherGamePanel, ChangeDiscAsksWithTheDiscPatternsAndTakesTheChoice) {
    FakeZenity zenity;
    Disc disc;
    const std::string other = (disc.dir / "other.cue").string();
    // The picked cue sheet has to exist as a file. The track it names is not created, because the
    // verdict comes from the prepared answer.
    tessaly_test::write_text(other, "FILE \"other.bin\" BINARY\n");
    zenity.answer(other);
    disc_answer().verdict = 1;
    const RirazaLauncherCGameInfo game = screens_game();
    const StepsRun run = run_steps(
        {
            wait_frames(3),
            once([](Ctx& c) {
                const ImGuiWindow* w = child_window("game");
                ASSERT_NE(w, nullptr);
                // The button is found from the panel's own rectangle: centred across it, 24 points
                // of padding and half a button height of 17 above the lower edge.
                c.click(centre(w).x, w->Pos.y + w->Size.y - 24 - 17);
            }),
            wait_frames(3),
            once([&](Ctx& c) {
                EXPECT_STREQ(c.model.rom_path, other.c_str());
                EXPECT_STREQ(c.model.rom_file_name, "other.cue");
            }),
        },
        nullptr, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
    const auto calls = zenity.calls();
    // One click must ask once. Exactly one recorded call also makes calls[0] below the one for the
    // disc.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(call_has(calls[0], "Select Disc"));
    EXPECT_TRUE(call_has(calls[0], "*.cue"));
    EXPECT_TRUE(call_has(calls[0], "*.bin"));
    EXPECT_TRUE(call_has(calls[0], "*.car"));
}

// Drives the verdict block through one launcher run by changing the prepared answer and setting
// the same disc again, so it also shows that a new verdict replaces the former title and icon.
TEST(LauncherGamePanel, VerdictBlockStatesAndRows) {
    Disc disc;
    RirazaLauncherCGameInfo game = screens_game();
    struct Case {
        int verdict;
        const char* title;
        const LauncherTexture* icon;
    };
    const Case cases[] = {{1, "Disc verified", &g_verdict_ok},
                          {2, "Disc verified (warnings)", &g_verdict_warn},
                          {3, "Disc verification failed", &g_verdict_bad},
                          {0, "Disc not recognized", &g_verdict_none}};
    // Each state draws its own icon and none of the others.
    const auto icon_is = [](const LauncherTexture* icon) {
        return once([icon](Ctx&) {
            for (const LauncherTexture* t : {&g_verdict_ok, &g_verdict_warn, &g_verdict_bad, &g_verdict_none}) {
                // An id of 0 means that the picture was not loaded. The check for its absence
                // would then pass without showing anything, so the step stops here.
                ASSERT_NE(t->id, 0u);
                EXPECT_EQ(picture_drawn(*t), t == icon) << "texture " << t->id;
            }
        });
    };
    std::vector<Step> steps = {
        wait_frames(2),
        texts([](const std::string& t) {
            EXPECT_TRUE(has(t, "No disc selected")) << t;
            EXPECT_TRUE(has(t, "ISO header")) << t;
        }),
        icon_is(&g_verdict_none),
    };
    for (const Case& k : cases) {
        // The case is copied into the step because the steps run after this loop has ended. The
        // disc is borrowed, as it outlives the run.
        steps.push_back(once([&, k](Ctx& c) {
            // The answer must be changed before the disc is set, because setting the disc is what
            // asks for the verdict.
            disc_answer().verdict = k.verdict;
            launcher_model_set_rom(&c.model, disc.path.c_str());
        }));
        steps.push_back(texts([k](const std::string& t) {
            EXPECT_TRUE(has(t, k.title)) << t;
            EXPECT_TRUE(has(t, "SLUS-00001")) << t;
            EXPECT_FALSE(has(t, "Tracks")) << "three rows without netplay";
        }));
        steps.push_back(icon_is(k.icon));
    }
    // With netplay: the Tracks row, and the note while the fingerprint is not valid.
    steps.push_back(once([&](Ctx& c) {
        c.model.netplay_enabled = 1;
        // The answer goes back to its defaults before two members are changed, so the verdict of
        // the last case does not carry over into the netplay check.
        disc_answer() = DiscAnswer{};
        disc_answer().fingerprint_valid = 0;
        disc_answer().note = "Track layout differs from the known dump.";
        // The path is the same as before. Setting it again makes the launcher take up the new
        // answer.
        launcher_model_set_rom(&c.model, disc.path.c_str());
    }));
    steps.push_back(texts([](const std::string& t) {
        EXPECT_TRUE(has(t, "Tracks")) << t;
        EXPECT_TRUE(has(t, "Track layout differs from the known dump.")) << t;
    }));
    const StepsRun run = run_steps(steps, nullptr, &game);
    EXPECT_TRUE(run.finished);
    // The answer is shared between tests, so the invalid fingerprint and its note are cleared for
    // whichever test comes next.
    disc_answer() = DiscAnswer{};
}

// Colours of a screenshot: PLAY's face and the verdict title's red, from shots taken by the script.
TEST(LauncherGamePanel, PlayFaceAndFailedVerdictColours) {
    Disc disc;
    const std::string shot = (disc.dir / "failed.png").string();
    // The script waits six frames so that the layout has settled, saves the picture and quits. The
    // variable must be set before the launcher is run.
    setenv("LNG_SCRIPT", ("wait:6;shot:" + shot + ";quit").c_str(), 1);
    disc_answer().verdict = 3;
    const RirazaLauncherCGameInfo game = screens_game();
    launcher_test::run_launcher(nullptr, nullptr, &game, "Test", disc.path.c_str());
    const Picture p = load_png(shot);
    // The positions below assume a window of 1100 x 880 with one pixel to a point. A picture of
    // another width would make them meaningless, so the test stops here.
    ASSERT_EQ(p.w, 1100);
    // The verdict red in the game column (left 424 points), and none of it elsewhere.
    int red = 0, red_outside = 0;
    for (int y = 0; y < p.h; ++y) {
        for (int x = 0; x < p.w; ++x) {
            const unsigned char* px = p.at(x, y);
            // The tolerance of 6 per channel takes in the solid parts of the letters. Pixels on
            // their smoothed edges are mixed with the background and mostly fall outside it.
            const bool is_red = std::abs(px[0] - 241) <= 6 && std::abs(px[1] - 82) <= 6 && std::abs(px[2] - 82) <= 6;
            // The condition picks one of the two counters and that one is incremented. The limit
            // of 424 is the margin of 24 plus the game column of 400.
            if (is_red) (x < 424 ? red : red_outside)++;
        }
    }
    // More than twenty matching pixels are asked for, so that a few stray ones cannot pass for the
    // title.
    EXPECT_GT(red, 20);
    EXPECT_EQ(red_outside, 0);
    // A disabled PLAY is drawn at ImGui's disabled alpha; its face at 10 points in and half height
    // lies between the accent and the strong accent over the background.
    const unsigned char* face = p.at(1100 - 24 - 210 + 10, 880 - 61);
    // The exact colour depends on blending, so the check asks only that blue clearly exceeds red.
    EXPECT_GT(face[2], face[0] + 60) << "blue face";
}

// Follows the two card slots through a card with saves, a path without a file name, a broken file
// and an empty slot, and then through making a card and choosing one with the file dialog.
TEST(LauncherSavesPanel, CardTilesNamesCountsAndActions) {
    FakeZenity zenity;
    tessaly_test::TempDir dir;
    const std::string used = (dir / "cards" / "used.mcd").string();
    fs::create_directories(dir / "cards");
    ASSERT_EQ(memcard_format_file(used.c_str()), 0);
    {
        std::vector<uint8_t> bytes = tessaly_test::read_file(used);
        // The directory entry of block n begins at byte n * 128, so the marks go to bytes 256 and
        // 640. The other entries keep their formatted state, which gives 2 used blocks of 15.
        bytes[2 * 128] = 0x51;  // directory blocks 2 and 5 hold a save
        bytes[5 * 128] = 0x51;
        tessaly_test::write_file(used, bytes);
    }
    const std::string broken = (dir / "broken.mcd").string();
    tessaly_test::write_text(broken, "not a card");
    const std::string fresh = (dir / "fresh.mcd").string();
    zenity.answer(fresh);
    RirazaLauncherCGameInfo game = screens_game();
    game.hide_controller_panel = 1;  // the tiles right under the header, in view
    RirazaLauncherCSettings s{};
    std::snprintf(s.memcard_path[0], sizeof s.memcard_path[0], "%s", used.c_str());
    // The second slot gets a folder with a trailing separator. There is no file name to show, so
    // its tile falls back to the slot's own name.
    std::snprintf(s.memcard_path[1], sizeof s.memcard_path[1], "%s/", dir.path().c_str());
    const StepsRun run = run_steps(
        {
            once([](Ctx& c) {
                // The width adds up to 964: margins of 24, a left column of 400, a gap of 16 and a
                // right column of 500. That is above 820, so the Dashboard stays in its wide
                // layout.
                SDL_SetWindowSize(c.platform.window, 24 + 400 + 16 + 500 + 24, 880);
                launcher_platform_refresh_metrics(&c.platform);
            }),
            wait_frames(4),
            texts([](const std::string& t) {
                EXPECT_TRUE(has(t, "used.mcd")) << t;
                EXPECT_TRUE(has(t, "2 / 15")) << t;
                EXPECT_TRUE(has(t, "Memory Card 2")) << "a path ending in a separator";
            }),
            once([](Ctx&) {
                const ImGuiWindow* a = child_window("mcc0");
                const ImGuiWindow* b = child_window("mcc1");
                ASSERT_TRUE(a && b);
                // Two tiles of 300 points need more than the 500 available, so the second has to
                // go below the first with the same left edge.
                EXPECT_FLOAT_EQ(a->Size.x, 300.0f);
                EXPECT_FLOAT_EQ(b->Size.x, 300.0f);
                EXPECT_FLOAT_EQ(a->Pos.x, b->Pos.x) << "a 500-point column stacks the tiles";
                EXPECT_GT(b->Pos.y, a->Pos.y + a->Size.y);
            }),
            once([&](Ctx& c) {
                // One slot now has a file that is not a card and the other has no path. The tiles
                // must tell these apart, and neither may keep the count of the card shown before.
                launcher_model_set_memcard_path(&c.model, 0, broken.c_str());
                launcher_model_set_memcard_path(&c.model, 1, "");
            }),
            texts([](const std::string& t) {
                EXPECT_TRUE(has(t, "Card unreadable")) << t;
                EXPECT_TRUE(has(t, "No card")) << t;
                EXPECT_TRUE(has(t, "Memory Card 2")) << t;
                EXPECT_FALSE(has(t, "/ 15")) << "no count without a summary";
            }),
            once([](Ctx& c) {
                const ImGuiWindow* w = child_window("mcp1");
                ASSERT_NE(w, nullptr);
                // New is the last button of the tile's row, so it is reached from the right edge,
                // and Browse from the left edge. The click lands 20 points inside the button.
                c.click(w->Pos.x + w->Size.x - 24 - 20, w->Pos.y + w->Size.y - 24 - 16);  // New
            }),
            wait_frames(3),
            texts([&](const std::string& t) {
                EXPECT_TRUE(has(t, "fresh.mcd")) << t;
                EXPECT_TRUE(has(t, "0 / 15")) << t;
            }),
            // Browse puts the chosen card in the slot and reads its summary.
            once([&](Ctx& c) {
                // The answer is replaced between the two dialogs, so the second one returns the
                // card with saves and not the file just created.
                zenity.answer(used);
                const ImGuiWindow* w = child_window("mcp0");
                ASSERT_NE(w, nullptr);
                c.click(w->Pos.x + 24 + 20, w->Pos.y + w->Size.y - 24 - 16);  // Browse
            }),
            wait_frames(3),
            once([&](Ctx& c) {
                EXPECT_STREQ(c.model.settings.memcard_path[0], used.c_str());
                // The path alone would not prove that the card was read. The valid summary does,
                // and the count of 2 follows from it.
                EXPECT_EQ(c.model.memcard_summary_valid[0], 1);
            }),
            texts([&](const std::string& t) { EXPECT_TRUE(has(t, "2 / 15")) << t; }),
        },
        &s, &game);
    EXPECT_TRUE(run.finished);
    // A card image is 128 KiB, that is 16 blocks of 8192 bytes. One block holds the directory,
    // which leaves the 15 shown in the count.
    EXPECT_EQ(fs::file_size(fresh), 131072u);
    const auto calls = zenity.calls();
    ASSERT_EQ(calls.size(), 2u);
    // The calls are in the order of the clicks: New asks for a place to save, and Browse must not,
    // since it picks a file that already exists.
    EXPECT_TRUE(call_has(calls[0], "--save"));
    EXPECT_TRUE(call_has(calls[0], "Create new memory card"));
    EXPECT_FALSE(call_has(calls[1], "--save"));
    EXPECT_TRUE(call_has(calls[1], "Select memory card image"));
    EXPECT_TRUE(call_has(calls[1], "*.mcd"));
}

// A picked path of 600 characters for a 512-byte field: New card, Browse card and Change Disc refuse it
// with the dialog's warning, and nothing changes. The path's first 511 characters name a file in a
// folder that is there, which a cut path would have created or chosen.
TEST(LauncherPickers, APathLongerThanItsFieldIsRefusedAndChangesNothing) {
    FakeZenity zenity;
    Disc disc;
    tessaly_test::TempDir dir;
    // The length is spread over two folders of 200 characters because file systems commonly limit
    // a single name to 255.
    const fs::path folder = dir / std::string(200, 'd') / std::string(200, 'e');
    fs::create_directories(folder);
    std::string name = "card";
    // The filler brings the whole path to 600: that length less the folder and its separator, the
    // word already in name and the four characters of the extension. With a folder of 430
    // characters this is 600 - 431 - 4 - 4 = 161.
    name += std::string(600 - (folder.string().size() + 1) - name.size() - 4, 'f');
    const std::string long_path = (folder / (name + ".mcd")).string();
    ASSERT_EQ(long_path.size(), 600u);
    // A field of 512 bytes holds 511 characters and the terminator, so this is the path that a
    // plain truncating copy would leave.
    const std::string cut = long_path.substr(0, 511);
    // The cut has to fall inside the file name. In a longer temporary folder it could fall in a
    // folder's name, and the test would no longer cover a usable cut path.
    ASSERT_TRUE(fs::is_directory(fs::path(cut).parent_path()));
    // The cut path names a real file with known contents, so both writing a card over it and
    // taking it as the choice would be noticed.
    tessaly_test::write_text(cut, "a cut path names this file");
    zenity.answer(long_path);

    RirazaLauncherCGameInfo game = screens_game();
    game.hide_controller_panel = 1;
    RirazaLauncherCSettings s{};
    // Neither card file exists. The slots need only distinct paths to compare, and a card wrongly
    // made in the second slot would show up as a new file.
    const std::string card0 = (dir / "card1.mcd").string(), card1 = (dir / "card2.mcd").string();
    std::snprintf(s.memcard_path[0], sizeof s.memcard_path[0], "%s", card0.c_str());
    std::snprintf(s.memcard_path[1], sizeof s.memcard_path[1], "%s", card1.c_str());
    // Builds the click for either button of either tile. The tile's window is looked up when the
    // step runs, because it does not exist while the steps are being put together.
    const auto tile_button = [](const char* tile, bool browse) {
        return [tile, browse](Ctx& c) {
            const ImGuiWindow* w = child_window(tile);
            ASSERT_NE(w, nullptr);
            c.click(browse ? w->Pos.x + 24 + 20 : w->Pos.x + w->Size.x - 24 - 20, w->Pos.y + w->Size.y - 24 - 16);
        };
    };

    // Runs after every pick and compares all three fields, so a picker that wrote into the wrong
    // one is caught too.
    const auto unchanged = [&](Ctx& c) {
        EXPECT_STREQ(c.model.settings.memcard_path[0], card0.c_str());
        EXPECT_STREQ(c.model.settings.memcard_path[1], card1.c_str());
        EXPECT_STREQ(c.model.rom_path, disc.path.c_str());
    };
    const StepsRun run = run_steps(
        {
            once([](Ctx& c) {
                SDL_SetWindowSize(c.platform.window, 24 + 400 + 16 + 500 + 24, 880);
                launcher_platform_refresh_metrics(&c.platform);
            }),
            // The resize reaches the window when the display gets to it: wait until the tile stays put.
            [last = std::make_shared<ImVec2>(-1.0f, -1.0f), same = std::make_shared<int>(0)](Ctx&) {
                const ImGuiWindow* w = child_window("mcp1");
                // A step that returns false is run again on a later frame, so the script waits
                // here until the tile exists.
                if (!w) return false;
                *same = (w->Pos.x == last->x && w->Pos.y == last->y) ? *same + 1 : 0;
                *last = w->Pos;
                // Three frames in a row without movement count as settled, and a movement sets the
                // count back to 0. The state is held through shared pointers so that it lasts from
                // one call to the next.
                return *same >= 3;
            },
            once(tile_button("mcp1", false)), wait_frames(3), once(unchanged),
            once(tile_button("mcp0", true)), wait_frames(3), once(unchanged),
            once([](Ctx& c) {
                const ImGuiWindow* w = child_window("game");
                ASSERT_NE(w, nullptr);
                c.click(centre(w).x, w->Pos.y + w->Size.y - 24 - 17);  // Change Disc
            }),
            wait_frames(3), once(unchanged),
        },
        &s, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
    EXPECT_FALSE(fs::exists(long_path));
    // The old contents are still there, so New did not format a card at the shortened path.
    EXPECT_EQ(tessaly_test::read_text(cut), "a cut path names this file") << "no card made over it";
    EXPECT_FALSE(fs::exists(card1)) << "no card made in the slot either";
    const auto calls = zenity.calls();
    // Three pickers with two dialogs each, the selection and then the warning, make six calls.
    ASSERT_EQ(calls.size(), 6u);
    for (size_t i = 0; i < calls.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(call_has(calls[i], "--file-selection"));
        // The warning directly follows the selection that caused it, so the odd entries are the
        // warnings. The message states the real length and the limit of 511.
        EXPECT_EQ(calls[i + 1][0], "--warning");
        EXPECT_TRUE(call_has(calls[i + 1], "--text=The path is too long (600 characters; at most 511)"));
    }
}

TEST(LauncherSystemPanel, BiosPathAndUseOpenBios) {
    bios_answer() = BiosAnswer{};
    tessaly_test::TempDir dir;
    // The folder of 60 characters makes the path too long for its row. It has to be shortened from
    // the left, so that the file name stays readable.
    const std::string bios = (dir / std::string(60, 'd') / "SCPH1001.BIN").string();
    fs::create_directories(fs::path(bios).parent_path());
    tessaly_test::write_text(bios, "bios");
    const RirazaLauncherCGameInfo game = bios_game();
    RirazaLauncherCSettings s{};
    std::snprintf(s.bios_path, sizeof s.bios_path, "%s", bios.c_str());
    // The button comes after the BIOS label, so its place depends on the label's measured width:
    // padding of 24, the label, a gap of 16 and then 20 points into the button.
    const auto use_openbios = [](Ctx& c) {
        const ImGuiWindow* w = child_window("system");
        ASSERT_NE(w, nullptr);
        c.click(w->Pos.x + 24 + ImGui::CalcTextSize("BIOS").x + 16 + 20, w->Pos.y + w->Size.y - 24 - 17);
    };
    const StepsRun run = run_steps(
        {
            once([](Ctx& c) { launcher_model_set_view(&c.model, kViewSettings); }), wait_frames(4),
            texts([](const std::string& t) {
                EXPECT_TRUE(has(t, "\u2026")) << "cut at the left: " << t;
                EXPECT_TRUE(has(t, "/SCPH1001.BIN")) << t;
            }),
            once(use_openbios), wait_frames(3),
            once([&](Ctx& c) {
                EXPECT_STREQ(c.model.settings.bios_path, "") << "the empty path is the built-in BIOS";
                // The second click falls on the button while it is disabled. It leaves the pointer
                // there, which brings up the explanation checked next.
                use_openbios(c);
            }),
            wait_frames(3),
            texts([](const std::string& t) {
                EXPECT_TRUE(has(t, "OpenBIOS is already selected.")) << "disabled without a path";
            }),
        },
        &s, &game);
    EXPECT_TRUE(run.finished);
}

// Sets one flag at a time in the model and compares the complete list of open dialogs, so a flag
// that opens a second dialog fails as well as one that opens none.
TEST(LauncherDialogs, EachIsOpenExactlyWhileItsFlagIsSet) {
    const RirazaLauncherCGameInfo game = screens_game();
    struct Case {
        // A pointer to the member lets one loop set and clear ten different flags. The flag must
        // therefore stay a uint8_t member of the model.
        uint8_t LauncherModel::*flag;
        const char* title;
    };
    const Case cases[] = {
        {&LauncherModel::bios_confirm_open, "Switch BIOS?"},
        {&LauncherModel::bios_play_prompt_open, "BIOS not ready to Play"},
        {&LauncherModel::confirm_pgo, "Optimize FMV Playback?"},
        {&LauncherModel::confirm_fmv_timing, "Apply FMV Timing Opt?"},
        {&LauncherModel::confirm_skip_launcher, "Skip the launcher on boot?"},
        {&LauncherModel::name_prompt_open, "Player Name"},
        {&LauncherModel::network_settings_open, "Network Settings"},
        {&LauncherModel::password_prompt_open, "Join Lobby"},
        {&LauncherModel::join_direct_open, "Join Direct"},
        {&LauncherModel::confirm_restore_defaults, "Restore default settings?"},
    };
    std::vector<Step> steps = {wait_frames(2)};
    for (const Case& k : cases) {
        steps.push_back(once([k](Ctx& c) { c.model.*k.flag = 1; }));
        steps.push_back(wait_frames(2));
        steps.push_back(once([k](Ctx& c) {
            // The list must consist of this one title. Clearing the flag in the same step prepares
            // the check that the dialog closes with it.
            EXPECT_EQ(open_dialogs(), std::vector<std::string>{k.title});
            c.model.*k.flag = 0;
        }));
        steps.push_back(wait_frames(2));
        steps.push_back(once([k](Ctx&) { EXPECT_TRUE(open_dialogs().empty()) << k.title << " closes with its flag"; }));
    }
    EXPECT_TRUE(run_steps(steps, nullptr, &game).finished);
}

// One run goes through three confirmations in turn. Each part leaves the launcher without an open
// dialog, which the next click relies on, since an open one would take it.
TEST(LauncherDialogs, ButtonsClearTheirFlags) {
    Disc disc;
    bios_answer() = BiosAnswer{1, 1, ""};
    RirazaLauncherCGameInfo game = bios_game();
    RirazaLauncherCSettings defaults{};
    // The default volume of 35 differs from the 90 in use, so restoring the defaults leaves a
    // visible trace.
    defaults.volume = 35;
    game.defaults = &defaults;
    RirazaLauncherCSettings s{};
    s.volume = 90;
    const std::string retail = (disc.dir / "retail.bin").string();
    tessaly_test::write_text(retail, "retail");
    const StepsRun run = run_steps(
        {
            wait_frames(2),
            // "Switch BIOS?": its Cancel keeps the selection.
            once([&](Ctx& c) { launcher_model_request_bios_path(&c.model, retail.c_str()); }), wait_frames(2),
            once([](Ctx& c) {
                EXPECT_TRUE(dialog_open("Switch BIOS?"));
                const ImVec2 generate = bottom_button(window_named("Switch BIOS?"), {200, 130, 100}, 0);
                c.hover(generate.x, generate.y);
            }),
            wait_frames(2),
            texts([](const std::string& t) {
                EXPECT_TRUE(has(t, "Generate is unavailable (project/SDK not found).")) << "this host cannot build";
            }),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.job_running, 0) << "the disabled button started nothing";
                // Cancel is the third button, with its centre 24 + 200 + 16 + 130 + 16 + 50 = 436
                // points from the window's left edge.
                c.click(bottom_button(window_named("Switch BIOS?"), {200, 130, 100}, 2));
            }),
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.bios_confirm_open, 0);
                EXPECT_FALSE(dialog_open("Switch BIOS?"));
                EXPECT_STREQ(c.model.settings.bios_path, "");
                // The skip switch: off asks first.
                c.click(24 + 10, 880 - 61);
            }),
            wait_frames(3),
            texts([](const std::string& t) {
                // The user has to be told how to get the launcher back, with the key spelled as it
                // stands in settings.toml.
                EXPECT_TRUE(has(t, "Run with \"--launcher\" or set \"skip_launcher = false\" under [launcher] in "
                                   "settings.toml to bring it back."))
                    << t;
                EXPECT_FALSE(has(t, "SkipLauncher")) << t;
            }),
            once([](Ctx& c) { c.click(bottom_button(window_named("Skip the launcher on boot?"), {120, 140}, 1)); }),
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.settings.skip_launcher, 1);
                EXPECT_FALSE(dialog_open("Skip the launcher on boot?"));
                c.click(24 + 10, 880 - 61);
            }),
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_EQ(c.model.settings.skip_launcher, 0) << "on switches off at once";
                EXPECT_TRUE(open_dialogs().empty());
                launcher_model_set_view(&c.model, kViewSettings);
            }),
            wait_frames(2),
            once([](Ctx& c) { c.click(24 + 75, 880 - 24 - 92 + 8 + 23.75f + 6 + 17); }),  // Restore Defaults
            wait_frames(3),
            once([](Ctx& c) {
                EXPECT_TRUE(dialog_open("Restore default settings?"));
                c.click(bottom_button(window_named("Restore default settings?"), {120, 150}, 1));
            }),
            wait_frames(3),
            once([](Ctx& c) {
                // The volume went from 90 to 35, so the game's defaults were applied and not the
                // zeros of an empty record.
                EXPECT_EQ(c.model.settings.volume, 35);
                EXPECT_FALSE(dialog_open("Restore default settings?"));
            }),
        },
        &s, &game, disc.path.c_str());
    EXPECT_TRUE(run.finished);
}

// Saving a new player name changes the lobby name if that still is the one made from the old
// player name. Cancelling without a saved name leaves the netplay page.
TEST(LauncherDialogs, PlayerNameRenamesTheAutomaticLobbyNameOnly) {
    const RirazaLauncherCGameInfo game = screens_game();
    // The sequence sets the old name itself, so it can be used twice although its first use leaves
    // Bob as the player.
    const auto rename = [](const char* lobby) {
        return std::vector<Step>{
            once([lobby](Ctx& c) {
                std::snprintf(c.model.settings.player_name, 64, "Ann");
                std::snprintf(c.model.lobby_name, 96, "%s", lobby);
                std::snprintf(c.model.player_name_edit, 64, "Bob");
                c.model.name_prompt_open = 1;
            }),
            wait_frames(2),
            once([](Ctx& c) { c.click(bottom_button(window_named("Player Name"), {120, 120}, 1)); }),
            wait_frames(3),
        };
    };
    std::vector<Step> steps = {wait_frames(2)};
    for (const Step& s : rename("Ann's Lobby")) steps.push_back(s);
    steps.push_back(once([](Ctx& c) {
        EXPECT_STREQ(c.model.settings.player_name, "Bob");
        // The lobby name matched the old player name followed by 's Lobby, so it counts as
        // automatic and is made again from Bob.
        EXPECT_STREQ(c.model.lobby_name, "Bob's Lobby");
        EXPECT_EQ(c.model.name_prompt_open, 0);
    }));
    for (const Step& s : rename("Friday Night")) steps.push_back(s);
    steps.push_back(once([](Ctx& c) {
        EXPECT_STREQ(c.model.settings.player_name, "Bob");
        EXPECT_STREQ(c.model.lobby_name, "Friday Night") << "a typed lobby name stays";
        // Cancel while no name was ever saved goes back to the Dashboard.
        c.model.settings.player_name[0] = '\0';
        c.model.player_name_edit[0] = '\0';
        // The prompt is marked as seen to show that Cancel takes the mark back, which lets the
        // page ask for a name again next time.
        c.model.name_prompt_seen = 1;
        launcher_model_set_view(&c.model, kViewNetplay);
        c.model.name_prompt_open = 1;
    }));
    steps.push_back(wait_frames(2));
    steps.push_back(once([](Ctx& c) { c.click(bottom_button(window_named("Player Name"), {120, 120}, 0)); }));
    steps.push_back(wait_frames(3));
    steps.push_back(once([](Ctx& c) {
        EXPECT_EQ(c.model.name_prompt_open, 0);
        EXPECT_EQ(c.model.name_prompt_seen, 0);
        EXPECT_EQ(c.model.view, kViewDashboard);
        EXPECT_FALSE(dialog_open("Player Name"));
    }));
    EXPECT_TRUE(run_steps(steps, nullptr, &game).finished);
}

// A valid port is written in digits alone, without a leading zero, and lies between 1 and 65535.
// Signs, spaces and trailing letters are refused rather than skipped.
TEST(LauncherDialogs, DirectJoinPortRule) {
    for (const char* good : {"1", "80", "65535"}) EXPECT_TRUE(launcher_direct_port_valid(good)) << good;
    // The last value is too large for 32 bits: a parser that let it wrap around could end up with
    // a number inside the range.
    for (const char* bad : {"", "0", "00080", "65536", "80a", "-1", " 80", "999999999999"}) {
        EXPECT_FALSE(launcher_direct_port_valid(bad)) << bad;
    }
    EXPECT_FALSE(launcher_direct_port_valid(nullptr));
}

}  // namespace
