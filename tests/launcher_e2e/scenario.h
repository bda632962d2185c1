// The launcher scenario's installation and its reading of what a run leaves behind: a temporary folder
// holding the program, the bundled BIOS, the launcher's data files, the game's configuration for the
// scene disc, the player's settings, a card folder (a card with a save of the project's own guest program
// and a blank card) and the scene disc; PATH starts with a recording zenity that answers each picker by
// its title. No binding files: the launcher writes them.
#pragma once

#include "common/launcher_reference.h"
#include "common/png_picture.h"
#include "common/test_util.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace scenario {

namespace fs = std::filesystem;

// Points of the launcher window at its scripted size (1100 x 880) that the scripts click, read off the
// reference pictures (which are half that size). They move when those screens' layout changes.
struct Point {
    int x, y;
    std::string script() const { return std::to_string(x) + "," + std::to_string(y); }
};
inline constexpr Point kChangeDisc{223, 706};
inline constexpr Point kSettingsButton{905, 47};  // the Dashboard's "Settings", left of "Mods"
inline constexpr Point kRendererButton{234, 216};
inline constexpr Point kSupersamplingButton{220, 258};
inline constexpr Point kVolumeDown{731, 216};
inline constexpr Point kNewCard2{962, 590};
inline constexpr Point kSkipLauncher{40, 818};
inline constexpr Point kPlay{970, 818};
inline constexpr Point kSkipOnBoot{546, 490};  // "Skip on Boot" in "Skip the launcher on boot?"
inline constexpr Point kInputSource{245, 166};      // the Controller view's input source choice
inline constexpr Point kInputSourceNone{200, 198};  // "None", the first entry of that choice when open

inline constexpr const char* kWindowSize = "size:1100x880";
inline constexpr const char* kLauncherTitle = "Scene - Launcher";
inline constexpr int kSaveBlocks = 2;  // what guest/e2e/save.c saves

// The scene disc's configuration: its program's addresses as the PS-X EXE header gives them (the
// translated program is compiled in) and the serial the launcher's disc check expects; a game of more
// than one player says so (a two-player game offers netplay).
std::string game_toml(int players = 1);
// The player's settings: the two cards of the card folder and player 2's stick dead zone (8192, a
// quarter), and what else the caller adds.
std::string settings_toml(const std::string& extra = "");

// Formats a card and saves on it with the project's own save program (guest/e2e/save.c on its disc,
// interpreted by the headless machine in this process). Empty when it worked, else what went wrong.
std::string write_card_with_save(const fs::path& card);

// What an installation plays: the program as built with its disc; empty paths are the stock program and the
// scene disc.
struct Game {
    fs::path program, cue;
    int players = 1;
};

struct Install {
    tessaly_test::TempDir dir;
    fs::path root = dir / "install";        // the program's folder, also the working folder
    fs::path record = dir / "zenity-calls";  // the recording zenity's calls
    fs::path bin = dir / "bin";             // first on PATH: zenity
    fs::path disc = root / "discs" / "SCENE.cue";
    fs::path saved_card = root / "cards" / "saved.mcd";
    fs::path blank_card = root / "cards" / "blank.mcd";
    fs::path mods = root / "mods";  // the mod system's folder, beside the program
    std::string setup_error;  // empty when the installation is complete

    explicit Install(const std::string& settings = settings_toml(), const Game& game = {});
    fs::path operator/(const std::string& name) const { return root / name; }

    // Runs the program in its folder with the arguments; env adds to (or replaces) the scenario's own
    // variables (PATH, HOME, the zenity answers, boot timing).
    tessaly_test::ProgramRun run(const std::vector<std::string>& args,
                                 const std::vector<std::pair<std::string, std::string>>& env, int seconds = 90) const;
    // The recorded zenity calls, each its argument vector.
    std::vector<std::vector<std::string>> zenity_calls() const;
};

// The calls the recording zenity wrote into that folder, each its argument vector.
std::vector<std::vector<std::string>> zenity_calls(const fs::path& record);

// A picture read back as 8-bit RGB (empty when unreadable).
using Shot = tessaly_test::Picture;
using tessaly_test::load_png;

using launcher_reference::Box;
using launcher_reference::kWholePicture;

// Compares a launcher shot (1100 x 880) with the reference picture of that name at half size, with the
// launcher reference shots' tolerance (at most that share of the box's pixels off by more than 16 in a
// channel); with LAUNCHER_UPDATE_REFERENCES=1 the shot becomes the reference. Empty when they match, else
// why not. A small box with a small share holds a text to its picture where the whole picture's share
// would let a changed word pass.
std::string compare_with_reference(const std::string& name, const fs::path& shot, Box box = kWholePicture,
                                   double share = launcher_reference::kDifferingShare);

// The mean brightness (0..255) of a rectangle of a shot.
double mean_brightness(const Shot& s, int x0, int y0, int x1, int y1);

// Asks the X server of DISPLAY, as a window manager does, to close the top-level window with that title
// once it appears; false when none appeared within the time.
bool close_window_when_shown(const std::string& title, int seconds);
// Sends sig to the process owning the window with that title once it appears.
bool signal_window_owner_when_shown(const std::string& title, int sig, int seconds);

// The [boot-timing] mark of that label: milliseconds since the first mark, or a negative value.
double boot_mark_ms(const std::string& output, const std::string& label);

}  // namespace scenario
