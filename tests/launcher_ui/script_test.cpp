// The script driver on a running launcher: splitting and the command cap, each command's effect, waits
// and screenshots, the end of a script, clicks, keys and typed text that reach Dear ImGui, and a second run.
#include "launcher_fixture.h"

#include "common/test_util.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using launcher_test::psx_game;
using launcher_test::run_launcher;

// Runs the launcher with LNG_SCRIPT set and returns what it wrote to standard error.
std::string run_script(const std::string& script, const launcher_test::FrameFn& fn, launcher_test::Run* run = nullptr) {
    // The overwrite flag of 1 replaces the script left by an earlier test in the same process; the
    // variable stays set after this function returns.
    setenv("LNG_SCRIPT", script.c_str(), 1);
    const RirazaLauncherCGameInfo game = psx_game();
    // Capture starts before the launcher does, so the "[dbg] script:" count printed while the list
    // is read is in the returned text. GetCapturedStderr ends the capture, which must happen
    // before the next test can start one.
    testing::internal::CaptureStderr();
    const auto r = run_launcher(fn, nullptr, &game);
    const std::string err = testing::internal::GetCapturedStderr();
    if (run) *run = r;
    return err;
}

// Nine commands give ten frames: one frame for each command and a last one that finds the list
// finished. An unknown command counts among the nine and uses up its frame like the rest.
TEST(LauncherScript, CommandsRunOnePerFrameAndTheEndReadsAsClosed) {
    std::vector<int> views, players;
    std::vector<int> captures, hotkeys;
    launcher_test::Run run;
    const std::string err = run_script(
        "view:settings; player:12;player:3;capbtn:5;caphk:2;view:netplay;view:credits;bogus;view:controller",
        [&](LauncherPlatform&, LauncherModel& m, int) {
            views.push_back(m.view);
            players.push_back(m.selected_player);
            // An index is recorded only while its capture is active, with -1 for none, so an index
            // left over from an ended capture can't pass for a live one.
            captures.push_back(m.capture_active ? m.capture_index : -1);
            hotkeys.push_back(m.hotkey_capture_active ? m.hotkey_capture_index : -1);
        },
        &run);
    EXPECT_NE(err.find("[dbg] script: 9 commands\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] unknown command: bogus\n"), std::string::npos) << err;
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_CLOSED);
    // The hook sees each frame before that frame's command: frame n shows commands 1..n-1.
    ASSERT_EQ(run.frames, 10);
    // Entry i shows the state after i commands. Entry 1 follows view:settings and is 1; entry 6
    // follows view:netplay and is still 1, so that command leaves the view alone for this game;
    // entry 7 follows view:credits and is 6, bogus keeps it at 6, and view:controller makes it 2.
    EXPECT_EQ(views, (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 6, 6, 2}));
    EXPECT_EQ(players[2], 7) << "a player past the last is the last";
    EXPECT_EQ(players[3], 3);
    EXPECT_EQ(captures[4], 5);
    EXPECT_EQ(captures[5], -1) << "a hotkey capture ends a binding capture";
    EXPECT_EQ(hotkeys[5], 2);
}

// The position in a script lasts for the process, so each script below runs in a test of its own.
TEST(LauncherScript, SeventyCommandsKeepTheFirst64) {
    std::string seventy;
    for (int i = 0; i < 70; ++i) seventy += "wait:0;";
    launcher_test::Run run;
    EXPECT_NE(run_script(seventy, nullptr, &run).find("[dbg] script: 64 commands\n"), std::string::npos);
    // Each wait:0 still takes a frame of its own, so 64 kept commands and the closing frame make
    // 65. Without the cap it would be 71.
    EXPECT_EQ(run.frames, 65);
}

TEST(LauncherScript, LeadingSpacesAreSkippedAndQuitEnds) {
    launcher_test::Run run;
    const std::string err = run_script("view:settings;   quit;view:credits", nullptr, &run);
    EXPECT_NE(err.find("[dbg] script: 3 commands\n"), std::string::npos) << err;
    // The quit runs in frame 2 and ends the launcher there. The view:credits behind it is counted
    // among the three commands but never gets a frame.
    EXPECT_EQ(run.frames, 2);
    EXPECT_EQ(run.result, RIRAZA_LAUNCHER_RESULT_CLOSED);
}

TEST(LauncherScript, WaitThenShotTakesItOnTheFourthFrameAfter) {
    tessaly_test::TempDir dir;
    const fs::path shot = dir / "after-wait.png";
    // One entry per frame, taken before that frame's command. The file written in frame 5 is
    // therefore first seen by frame 6, at index 5.
    std::vector<bool> seen;
    launcher_test::Run run;
    run_script("wait:3;shot:" + shot.string(), [&](LauncherPlatform&, LauncherModel&, int) { seen.push_back(fs::exists(shot)); },
               &run);
    // Frame 1 runs the wait, frames 2-4 wait, frame 5 shoots, frame 6 finds the list done.
    EXPECT_EQ(seen, (std::vector<bool>{false, false, false, false, false, true}));
}

TEST(LauncherScript, ShotHasTheDrawablesSizeWithTheTopRowFirst) {
    tessaly_test::TempDir dir;
    const fs::path shot = dir / "frame.png";
    int drawable_w = 0, drawable_h = 0;
    const std::string err = run_script("shot:" + shot.string(), [&](LauncherPlatform& p, LauncherModel&, int) {
        // The sizes are copied out here because the platform object is only at hand inside the
        // hook. The drawable is what the picture is measured against, as it can differ from the
        // window size on a scaled display.
        drawable_w = p.drawable_w;
        drawable_h = p.drawable_h;
        // A red band along the top of the window.
        ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(0, 0), ImVec2(static_cast<float>(p.window_w), 10),
                                                      IM_COL32(255, 0, 0, 255));
    });
    int w = 0, h = 0, n = 0;
    // The last argument makes stb_image deliver three bytes per pixel whatever the file holds,
    // while n still reports the file's own channel count. The check that n is 3 thus shows that
    // the PNG was written without alpha.
    unsigned char* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << err;
    EXPECT_EQ(w, drawable_w);
    EXPECT_EQ(h, drawable_h);
    EXPECT_EQ(n, 3);
    // The red band covers only the top ten units of the window, so a picture saved bottom row
    // first would have background here and red in its last row.
    EXPECT_EQ(px[0], 255);
    EXPECT_EQ(px[1], 0);
    // Rows are packed without padding, so the last one starts at (h - 1) * w * 3 bytes. The casts
    // make the product size_t from the start.
    const unsigned char* bottom = px + static_cast<size_t>(h - 1) * static_cast<size_t>(w) * 3;
    EXPECT_NE(bottom[0], 255) << "the bottom row is the background";
    stbi_image_free(px);
    EXPECT_NE(err.find("[dbg] shot -> " + shot.string() + " (" + std::to_string(w) + "x" + std::to_string(h) + ")"),
              std::string::npos);
}

TEST(LauncherScript, AFailedShotIsReportedAndTheScriptGoesOn) {
    tessaly_test::TempDir dir;
    launcher_test::Run run;
    // TempDir gives an existing folder, but "missing-folder" is not created in it, so the file
    // can't be opened for writing.
    const std::string err = run_script("shot:" + (dir / "missing-folder" / "x.png").string() + ";view:settings",
                                       nullptr, &run);
    EXPECT_NE(err.find("[dbg] shot FAILED -> "), std::string::npos) << err;
    // Failed shot, view change and closing frame: the failure costs one frame and doesn't stop the
    // list.
    EXPECT_EQ(run.frames, 3);
}

TEST(LauncherScript, SizeChangesTheWindowOnlyWithBothNumbersPositive) {
    std::vector<std::pair<int, int>> sizes;
    run_script("size:0x500;size:900x700;size:abc", [&](LauncherPlatform& p, LauncherModel&, int) {
        sizes.emplace_back(p.window_w, p.window_h);
    });
    // Three commands and the closing frame. The assertion also keeps the indexing below in range.
    ASSERT_EQ(sizes.size(), 4u);
    // Entry 1 is the size after size:0x500: one positive number is not enough, and the height
    // isn't applied by itself. Entry 3 shows that size:abc leaves the 900x700 of the command
    // before it.
    EXPECT_EQ(sizes[1], std::make_pair(1100, 880));
    EXPECT_EQ(sizes[2], std::make_pair(900, 700));
    EXPECT_EQ(sizes[3], std::make_pair(900, 700));
}

TEST(LauncherScript, ClicksAndKeysReachTheInterface) {
    int clicks = 0;
    bool escape_down = false, escape_released_later = false;
    const std::string err = run_script(
        "wait:2;click:100,90;wait:2;key:escape;wait:2;key:nosuchkey", [&](LauncherPlatform&, LauncherModel&, int) {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("script target", nullptr, ImGuiWindowFlags_NoDecoration);
            // The window sits at the origin, so these window coordinates are also screen
            // coordinates. The button covers x 40 to 240 and y 40 to 140, and the scripted click
            // at 100,90 lands inside it.
            ImGui::SetCursorPos(ImVec2(40, 40));
            // An ImGui button reports a click when the mouse is released over it, so a count of 1
            // needs both a press and a release to arrive, and no repeat of either.
            if (ImGui::Button("hit", ImVec2(200, 100))) ++clicks;
            ImGui::End();
            const bool down = ImGui::GetIO().KeysDown[SDL_SCANCODE_ESCAPE];
            // This test comes before the flag is updated below, so a release counts only when the
            // key was seen down in an earlier frame. The wait:2 after key:escape leaves frames in
            // which to see it.
            if (escape_down && !down) escape_released_later = true;
            escape_down = escape_down || down;
        });
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(escape_down) << "the press is seen in its own frame";
    EXPECT_TRUE(escape_released_later);
    EXPECT_NE(err.find("[dbg] unknown key: nosuchkey\n"), std::string::npos) << err;
}

// "text:" types into the focused field, a text longer than one text event's room whole, a character across
// the pieces' boundary included.
TEST(LauncherScript, TextIsTypedIntoTheFocusedField) {
    // An SDL text event has 32 bytes, the last for the terminator, which leaves 31 for text. A cut
    // after byte 30 would split this two-byte character, so the first piece has to stop before it
    // and the rest goes in the next.
    const std::string typed = "Ana Lund of the north, player \u00e9\u00e9 two";  // the first é spans bytes 30 and 31
    static char field[128];
    // A static buffer keeps its contents when the test is repeated in one process, so it is
    // emptied before each run.
    field[0] = '\0';
    run_script("wait:2;text:" + typed + ";wait:2", [&](LauncherPlatform&, LauncherModel&, int frame) {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("script target", nullptr, ImGuiWindowFlags_NoDecoration);
        // The call focuses the next widget, so it must stand before InputText. Once is enough, and
        // the wait:2 at the head of the script lets the focus settle before any text arrives.
        if (frame == 1) ImGui::SetKeyboardFocusHere();
        ImGui::InputText("##name", field, sizeof field);
        ImGui::End();
    });
    EXPECT_EQ(std::string(field), typed);
}

TEST(LauncherScript, ASecondRunGoesOnWhereTheFirstStopped) {
    // The variable is set once and the launcher is then started three times, so only the position
    // kept in the process decides which commands each run gets.
    setenv("LNG_SCRIPT", "view:settings;quit;view:controller;quit", 1);
    const RirazaLauncherCGameInfo game = psx_game();
    int last_view = -1;
    const auto fn = [&](LauncherPlatform&, LauncherModel& m, int) { last_view = m.view; };
    launcher_test::Run first = run_launcher(fn, nullptr, &game);
    EXPECT_EQ(last_view, kViewSettings);
    // The view command and quit take a frame each. The quit is used up too, so the second run
    // starts at view:controller instead of ending at once.
    EXPECT_EQ(first.frames, 2);
    launcher_test::Run second = run_launcher(fn, nullptr, &game);
    EXPECT_EQ(last_view, kViewController);
    EXPECT_EQ(second.frames, 2);
    launcher_test::Run third = run_launcher(fn, nullptr, &game);
    EXPECT_EQ(third.frames, 1) << "a finished script ends the next run at once";
    EXPECT_EQ(third.result, RIRAZA_LAUNCHER_RESULT_CLOSED);
}

}  // namespace
