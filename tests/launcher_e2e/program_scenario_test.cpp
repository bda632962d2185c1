// The launcher end to end through the real program: "tessaly --launcher" opens the launcher window, its
// script picks the disc through the desktop picker, looks at every view, changes settings, makes a new
// card and presses PLAY; the program then saves the settings and the sidecars and boots the chosen disc
// in the game window. Beside it: closing the window, a broken disc with a short card file, and the
// skip-launcher switch with --launcher bringing the launcher back.
#include "scenario.h"

#include "devices/memcard.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <thread>

namespace {

using namespace scenario;

std::string shot(const Install& in, const std::string& name) { return (in.dir / (name + ".png")).string(); }

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The scene's picture: its yellow rectangle and green triangle corner, and no launcher colours.
void expect_scene_picture(const fs::path& png) {
    const Shot s = load_png(png);
    ASSERT_GT(s.w, 0) << png;
    size_t yellow = 0, green = 0;
    for (size_t i = 0; i < s.rgb.size(); i += 3) {
        const int r = s.rgb[i], g = s.rgb[i + 1], b = s.rgb[i + 2];
        if (r > 150 && g > 150 && b < 60) ++yellow;
        if (g > 150 && r < 80 && b < 80) ++green;
    }
    const size_t pixels = s.rgb.size() / 3;
    EXPECT_GT(yellow, pixels / 20) << "the scene's yellow rectangle";
    EXPECT_GT(green, pixels / 400) << "the scene's green corner";
}

// The blocks a card tile's strip shows used: runs of the accent colour along a row of a launcher shot.
int used_squares(const Shot& s, int y, int x0, int x1) {
    int runs = 0;
    bool in_run = false;
    for (int x = x0; x < x1; ++x) {
        const unsigned char* p = s.at(x, y);
        const bool accent = p[2] > 200 && p[1] > 100 && p[0] < 80;
        if (accent && !in_run) ++runs;
        in_run = accent;
    }
    return runs;
}

// Boxes of the reference pictures (half the launcher's size) whose texts are held closely to their pictures,
// with a share of differing pixels that a changed word exceeds: over the whole picture a verdict, a serial
// or a value could change and pass.
constexpr double kTextShare = 0.001;
constexpr Box kDiscPanel{20, 244, 205, 335};      // the verdict, serial, region, ISO header and file
constexpr Box kCardTiles{225, 200, 520, 250};     // the cards' names and used blocks, or why unreadable
constexpr Box kDisplayValues{20, 97, 270, 140};   // the renderer and supersampling chosen
constexpr Box kVolumeValue{285, 97, 430, 117};    // the volume chosen

std::string settings_of(const Install& in) { return tessaly_test::read_text(in / "settings.toml"); }

// The value of a "key = value" line of settings.toml (spaces around '=' left out), "" when absent.
std::string setting(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        if (name != key) continue;
        size_t v = eq + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        return line.substr(v);
    }
    return "";
}

TEST(LauncherEndToEnd, ThePlayerPicksTheDiscLooksAtEveryViewAndPlays) {
    Install in;
    ASSERT_EQ(in.setup_error, "");
    const fs::path new_card = in / "cards" / "new.mcd";
    const std::string script = std::string(kWindowSize) + ";wait:6;shot:" + shot(in, "1_no_disc") +
                               ";click:" + kChangeDisc.script() + ";wait:8;shot:" + shot(in, "2_disc") +
                               ";click:" + kSettingsButton.script() + ";wait:5;click:" + kRendererButton.script() +
                               ";wait:2;click:" + kSupersamplingButton.script() + ";wait:2;click:" +
                               kVolumeDown.script() + ";wait:4;shot:" + shot(in, "3_settings") +
                               ";player:1;view:controller;wait:5;shot:" + shot(in, "4_controller") +
                               ";player:0;view:dashboard;wait:3;click:" + kNewCard2.script() +
                               ";wait:6;key:Backspace;wait:2;key:Return;wait:60";
    const fs::path picture = in.dir / "game.png";
    const tessaly_test::ProgramRun run =
        in.run({"--launcher"}, {{"LNG_SCRIPT", script},
                                {"SCENARIO_NEW_CARD", new_card.string()},
                                {"TESSALY_SCRIPT", "90 png " + picture.string() + "; 91 quit"}});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(has(run.output, "launcher closed")) << run.output;

    // The views, as the player saw them: no disc and PLAY held back; the host's verdict of the scene
    // disc with its serial and PLAY ready; the card tiles with the save's blocks and the blank card's
    // 0 / 15; the Settings page without a system panel (no BIOS to choose in this program) after the
    // changes; player 2's controller page with the dead zone of settings.toml.
    for (const char* name : {"1_no_disc", "2_disc", "3_settings", "4_controller"}) {
        EXPECT_EQ(compare_with_reference(std::string("program_") + name, shot(in, name)), "") << name;
    }
    // "No disc selected", then "Disc verified" with the serial SCENE; the tiles' "2 / 15" and "0 / 15";
    // the renderer "Software", supersampling "2x" and the volume "95%" after the clicks.
    for (const char* name : {"1_no_disc", "2_disc"}) {
        EXPECT_EQ(compare_with_reference(std::string("program_") + name, shot(in, name), kDiscPanel, kTextShare), "")
            << name << ": the disc panel";
        EXPECT_EQ(compare_with_reference(std::string("program_") + name, shot(in, name), kCardTiles, kTextShare), "")
            << name << ": the card tiles";
    }
    for (const Box& box : {kDisplayValues, kVolumeValue})
        EXPECT_EQ(compare_with_reference("program_3_settings", shot(in, "3_settings"), box, kTextShare), "");
    const Shot no_disc = load_png(shot(in, "1_no_disc")), disc = load_png(shot(in, "2_disc"));
    ASSERT_GT(no_disc.w, 0);
    ASSERT_GT(disc.w, 0);
    EXPECT_LT(mean_brightness(no_disc, 866, 796, 1076, 842) + 10, mean_brightness(disc, 866, 796, 1076, 842))
        << "PLAY is dimmed without a disc";
    // The card tiles' block strips (through the middle of their squares): the save's blocks, and none on
    // the blank card, whose true summary is shown rather than a sample pattern.
    EXPECT_EQ(used_squares(disc, 534, 464, 716), kSaveBlocks);
    EXPECT_EQ(used_squares(disc, 534, 772, 1024), 0);

    // One plain argument vector per picker, each answered by its title.
    const std::vector<std::vector<std::string>> calls = in.zenity_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"--file-selection", "--title=Select Disc",
                                                  "--file-filter=PlayStation disc (.cue/.bin/.car) | *.cue *.bin *.car"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                                  "--title=Create new memory card",
                                                  "--file-filter=PS1 memory card (.mcd) | *.mcd *.mcr *.mc"}));

    // What PLAY left behind: the settings of the Settings page, the cards, player 2's dead zone as it was
    // read (the launcher shows it as 25 %, and the player did not change it), the disc.
    const std::string settings = settings_of(in);
    EXPECT_EQ(setting(settings, "renderer"), "\"software\"") << settings;
    EXPECT_EQ(setting(settings, "supersampling"), "2") << settings;
    EXPECT_EQ(setting(settings, "skip_launcher"), "false") << settings;
    EXPECT_EQ(setting(settings, "card1"), "\"cards/saved.mcd\"") << settings;
    EXPECT_EQ(setting(settings, "card2"), "\"" + new_card.string() + "\"") << settings;
    EXPECT_EQ(setting(settings, "p2_deadzone"), "8192") << settings;
    EXPECT_EQ(setting(settings, "path"), "\"" + in.disc.string() + "\"") << settings;
    // The cue sheet holds one data track covering its bin, so the drive mounts the bin and disc.cfg
    // remembers the mounted image.
    EXPECT_EQ(tessaly_test::read_text(in / "disc.cfg"), fs::path(in.disc).replace_extension(".bin").string() + "\n");
    EXPECT_EQ(tessaly_test::read_text(in / "bios.cfg"), "\n") << "no BIOS chosen: the built-in one";
    MemcardSummary card{};
    ASSERT_EQ(memcard_summary_path(new_card.c_str(), &card), 0);
    EXPECT_EQ(card.formatted, 1) << "the new card is a formatted card";
    EXPECT_EQ(card.used_blocks, 0);
    // The binding files the game reads, written by the launcher.
    EXPECT_TRUE(has(tessaly_test::read_text(in / "keybinds.ini"), "[")) << "keybinds.ini";
    EXPECT_TRUE(has(tessaly_test::read_text(in / "input.ini"), "[mapping]")) << "input.ini";

    // The game: the built-in BIOS boots the chosen disc with the chosen renderer and shows the scene.
    EXPECT_TRUE(has(run.output, "image=OPENBIOS")) << run.output;
    EXPECT_TRUE(has(run.output, "renderer backend requested: software")) << run.output;
    EXPECT_TRUE(has(run.output, "executing from PC=0xBFC00000")) << run.output;
    EXPECT_TRUE(has(run.output, "picture of vblank 90 written")) << run.output;
    expect_scene_picture(picture);

    // The launcher's start-up marks.
    const double before = boot_mark_ms(run.output, "host:before_run_window");
    const double first_swap = boot_mark_ms(run.output, "rui:first_swap");
    EXPECT_GE(before, 0) << run.output;
    EXPECT_GT(first_swap, before) << run.output;
}

TEST(LauncherEndToEnd, ClosingTheWindowEndsTheProgram) {
    Install in;
    ASSERT_EQ(in.setup_error, "");
    const std::string settings_before = settings_of(in);
    bool closed = false;
    std::thread closer([&] { closed = close_window_when_shown(kLauncherTitle, 60); });
    const tessaly_test::ProgramRun run = in.run({}, {{"TESSALY_SCRIPT", "30 quit"}});
    closer.join();
    EXPECT_TRUE(closed) << "no window titled " << kLauncherTitle;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(has(run.output, "tessaly: launcher closed; exiting.")) << run.output;
    EXPECT_FALSE(has(run.output, "executing from PC")) << run.output;
    EXPECT_EQ(settings_of(in), settings_before) << "nothing is saved when the launcher is closed";
    EXPECT_FALSE(fs::exists(in / "disc.cfg"));
}

// A termination signal closes the launcher at once, as its close button does: no game frame is there to
// take it.
TEST(LauncherEndToEnd, ATerminationSignalClosesTheLauncher) {
    Install in;
    ASSERT_EQ(in.setup_error, "");
    bool signalled = false;
    std::thread sender([&] { signalled = signal_window_owner_when_shown(kLauncherTitle, SIGTERM, 60); });
    const tessaly_test::ProgramRun run = in.run({}, {{"TESSALY_SCRIPT", "600 quit"}});
    sender.join();
    ASSERT_TRUE(signalled) << "no window titled " << kLauncherTitle;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(has(run.output, "tessaly: signal 15: ending the run")) << run.output;
    EXPECT_TRUE(has(run.output, "tessaly: launcher closed; exiting.")) << run.output;
    EXPECT_FALSE(has(run.output, "no frame took the request")) << run.output;
}

TEST(LauncherEndToEnd, ABrokenDiscKeepsPlayDisabledAndAShortCardShowsUnreadable) {
    Install in(settings_toml() + "");
    ASSERT_EQ(in.setup_error, "");
    // The scene disc cut before its ISO volume, and a card path naming a file of 1,000 bytes.
    const fs::path broken = in / "discs" / "broken" / "SCENE.cue";
    fs::create_directories(broken.parent_path());
    fs::copy_file(in.disc, broken);
    const std::vector<uint8_t> bin = tessaly_test::read_file(fs::path(in.disc).replace_extension(".bin"));
    tessaly_test::write_file(fs::path(broken).replace_extension(".bin"),
                             std::vector<uint8_t>(bin.begin(), bin.begin() + 12 * 2352));
    tessaly_test::write_file(in.blank_card, std::vector<uint8_t>(1000, 0));
    const std::string script = std::string(kWindowSize) + ";wait:6;click:" + kChangeDisc.script() +
                               ";wait:6;click:" + kPlay.script() + ";wait:40;shot:" + shot(in, "broken") + ";quit";
    const tessaly_test::ProgramRun run = in.run({}, {{"LNG_SCRIPT", script}, {"SCENARIO_DISC", broken.string()}});
    EXPECT_EQ(run.status, 0) << run.output;
    // "Disc verification failed", PLAY dimmed and its reason on hover, the short card "Card unreadable".
    EXPECT_EQ(compare_with_reference("program_broken_disc", shot(in, "broken")), "");
    EXPECT_EQ(compare_with_reference("program_broken_disc", shot(in, "broken"), kDiscPanel, kTextShare), "")
        << "the disc panel";
    EXPECT_EQ(compare_with_reference("program_broken_disc", shot(in, "broken"), kCardTiles, kTextShare), "")
        << "the card tiles";
    EXPECT_TRUE(has(run.output, "tessaly: launcher closed; exiting.")) << "PLAY did not start: " << run.output;
    EXPECT_FALSE(has(run.output, "executing from PC")) << run.output;
    EXPECT_FALSE(fs::exists(in / "disc.cfg"));
    EXPECT_EQ(tessaly_test::read_file(in.blank_card).size(), 1000u) << "the short card is left as it is";
}

TEST(LauncherEndToEnd, SkipLauncherOnBootSkipsTheNextStartAndLauncherBringsItBack) {
    Install in(settings_toml("\n[disc]\npath = \"discs/SCENE.cue\"\n"));
    ASSERT_EQ(in.setup_error, "");
    const fs::path first = in.dir / "first.png", second = in.dir / "second.png";
    // First start: the switch asks first (naming the switches that bring the launcher back), then PLAY.
    // The shot waits 12 frames: the dialog's dimmed background fades in over a sixth of a second and an
    // idle frame lasts at least 16 ms, so the picture is the same on a fast machine as on a loaded one.
    const std::string script = std::string(kWindowSize) + ";wait:6;click:" + kSkipLauncher.script() +
                               ";wait:12;shot:" + shot(in, "skip") + ";click:" + kSkipOnBoot.script() +
                               ";wait:4;key:Backspace;wait:2;key:Return;wait:60";
    tessaly_test::ProgramRun run =
        in.run({}, {{"LNG_SCRIPT", script}, {"TESSALY_SCRIPT", "90 png " + first.string() + "; 91 quit"}});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(compare_with_reference("program_skip_launcher", shot(in, "skip")), "");
    // The confirmation's text, held closely to its picture: it names the switches that bring the launcher
    // back ("--launcher", skip_launcher under [launcher] in settings.toml).
    EXPECT_EQ(compare_with_reference("program_skip_launcher", shot(in, "skip"), {165, 196, 385, 240}, 0.001), "");
    EXPECT_TRUE(has(run.output, "picture of vblank 90 written")) << run.output;
    EXPECT_EQ(setting(settings_of(in), "skip_launcher"), "true") << settings_of(in);

    // Second start: no launcher, straight into the game, which shows what it showed after PLAY.
    run = in.run({}, {{"LNG_SCRIPT", "quit"}, {"TESSALY_SCRIPT", "90 png " + second.string() + "; 91 quit"}});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(has(run.output, "[dbg] script")) << "the launcher did not open: " << run.output;
    EXPECT_LT(boot_mark_ms(run.output, "host:before_run_window"), 0) << run.output;
    EXPECT_TRUE(has(run.output, "picture of vblank 90 written")) << run.output;
    const Shot a = load_png(first), b = load_png(second);
    EXPECT_GT(a.w, 0);
    EXPECT_EQ(a.w, b.w);
    EXPECT_EQ(a.h, b.h);
    EXPECT_TRUE(a.rgb == b.rgb) << "the game shows the same picture whether the launcher ran first or not";

    // --launcher shows it again.
    run = in.run({"--launcher"}, {{"LNG_SCRIPT", "wait:3;quit"}, {"TESSALY_SCRIPT", "30 quit"}});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(has(run.output, "[dbg] script: 2 commands")) << run.output;
    EXPECT_TRUE(has(run.output, "tessaly: launcher closed; exiting.")) << run.output;
}

// game.toml's lock_device: the Controller view shows the device the game gives (player 2's "none" over
// the settings file's "keyboard" as well), a click on its choice and then on where "None" would be listed
// changes nothing, and PLAY saves the game's devices.
TEST(LauncherEndToEnd, AGameThatLocksTheDeviceKeepsItThroughTheControllerViewAndPlay) {
    Install in(settings_toml("\n[disc]\npath = \"discs/SCENE.cue\"\n"));
    ASSERT_EQ(in.setup_error, "");
    tessaly_test::write_text(in / "game.toml", game_toml() + "\n[controller]\np1_device = \"keyboard\"\n"
                                                             "p2_device = \"none\"\nlock_device = true\n");
    const std::string script = std::string(kWindowSize) + ";wait:6;view:controller;wait:5;click:" +
                               kInputSource.script() + ";wait:4;click:" + kInputSourceNone.script() +
                               ";wait:4;key:Backspace;wait:2;key:Return;wait:60";
    const tessaly_test::ProgramRun run =
        in.run({"--launcher"}, {{"LNG_SCRIPT", script}, {"TESSALY_SCRIPT", "30 quit"}});
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_FALSE(has(run.output, "launcher closed")) << "PLAY started the game: " << run.output;
    const std::string saved = settings_of(in);
    EXPECT_EQ(setting(saved, "p1_device"), "\"keyboard\"") << saved;
    EXPECT_EQ(setting(saved, "p2_device"), "\"none\"") << saved;
}

}  // namespace
