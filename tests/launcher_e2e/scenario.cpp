/*
 * Builds a throwaway installation of the launcher, runs it as a child process and reads back what
 * the run left behind. The Install constructor links or copies the files in and has
 * write_card_with_save make a real save by running a guest program in this process; the first
 * failure it records stays in setup_error, so a test checks that before calling run. Install::run
 * then puts the recording zenity first on PATH, and its calls, the program's output and its
 * screenshots are examined by the free functions below.
 */
#include "scenario.h"

#include "common/x11_window.h"

#include "devices/memcard.h"
#include "frontend/headless_machine.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

namespace scenario {

namespace {

// The report is a row of 32-bit words: the magic at +0, the result count at +4, the results from
// +8, then the done word. With four results the done word is at 8 + 4 * 4 = 24, address
// 0x80180018.
constexpr uint32_t kResultAddr = 0x80180000u;
constexpr uint32_t kResultMagic = 0x544C5352u;
constexpr uint32_t kResultDone = 0x454E4F44u;
constexpr uint32_t kSaveResults = 4;  // magic, then the three writes' results
constexpr uint32_t kSaveRunVblanks = 600;

fs::path built(const std::string& relative) { return tessaly_test::binary_dir() / relative; }

// Keeps an error that is already there, so a chain of copies reports its first failure. A folder
// that could not be made shows up as the failure of the copy, which sets ec anew.
void copy_into(const fs::path& from, const fs::path& to, std::string* error) {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec && error->empty()) *error = "cannot copy " + from.string() + ": " + ec.message();
}


}  // namespace

std::string game_toml(int players) {
    // One player writes no line at all; two give "players = 2" directly below [game], since the
    // count must stand inside that table.
    const std::string count = players != 1 ? "players = " + std::to_string(players) + "\n" : "";
    return R"([game]
)" + count + R"(name = "Scene"
id = "SCENE"
exe = "SCENE.EXE"
load_address = "0x80010000"
entry_pc = "0x80010000"
text_size = "0x2000"
stack_base = "0x801FFF00"

[recompiler]
seeds = "seeds.toml"
)";
}

// The extra text follows the [controller] table, so bare keys in it belong to that table until it
// opens another. TOML forbids defining a table twice, so it cannot open [video] or [memcard]
// again.
std::string settings_toml(const std::string& extra) {
    return R"([video]
supersampling = 1
window_width = 960

[memcard]
card1 = "cards/saved.mcd"
card2 = "cards/blank.mcd"

[controller]
p1_device = "keyboard"
p2_device = "keyboard"
p2_deadzone = 8192
)" + extra;
}

// The machine works on a card in its own temporary folder, and only a card whose writes all
// reported 0 is copied to the destination. The copy has to happen before this returns, while that
// folder still exists.
std::string write_card_with_save(const fs::path& card) {
    tessaly_test::TempDir cards;
    if (memcard_format_file((cards / "card1.mcd").c_str()) != 0) return "cannot format a card";
    headless::MachineConfig config;
    config.bios_path = SCENARIO_BIOS_ROM;
    config.disc_path = SCENARIO_SAVE_CUE;
    config.card_dir = cards.path().string();
    config.interpret_game = true;
    headless::RunOptions options;
    options.vblanks = kSaveRunVblanks;
    // The done word is compared along with the magic and the count, so a report still being filled
    // in does not count.
    const auto saved = [] {
        return headless::guest_word(kResultAddr) == kResultMagic &&
               headless::guest_word(kResultAddr + 4) == kSaveResults &&
               headless::guest_word(kResultAddr + 8 + 4 * kSaveResults) == kResultDone;
    };
    // A few vblanks more after the report, so that the card is written to its file.
    int after = -1;
    // The call that first sees the report sets the counter to 5 and already lowers it to 4; the
    // fifth call after it finds 0 and stops the run. Until then the counter stays at -1.
    options.stop_at = [&](uint32_t) {
        if (after < 0 && saved()) after = 5;
        return after >= 0 && after-- == 0;
    };
    const headless::RunResult r = headless::run_machine(config, options);
    if (!r.ok) return "the save program did not run: " + r.error;
    // The run can also end at its vblank limit, so the report is looked for again before its
    // results are read.
    if (!saved()) return "the save program did not report";
    // Result 0 is the program's own magic, not a status, so the check begins with result 1 at +12.
    for (uint32_t i = 1; i < kSaveResults; ++i) {
        if (headless::guest_word(kResultAddr + 8 + 4 * i) != 0) return "a card write failed";
    }
    std::error_code ec;
    fs::create_directories(card.parent_path(), ec);
    fs::copy_file(cards / "card1.mcd", card, fs::copy_options::overwrite_existing, ec);
    return ec ? "cannot copy the card: " + ec.message() : "";
}

// Of the calls that fill ec, only the hard link's result is looked at; the copies and the cards
// report through setup_error instead. Every step runs even after a failure.
Install::Install(const std::string& settings, const Game& game) {
    const fs::path program = game.program.empty() ? built("tessaly") : game.program;
    const fs::path cue = game.cue.empty() ? fs::path(SCENARIO_SCENE_CUE) : game.cue;
    // Replaces the member's default SCENE.cue, because the copy must keep the name of the game's
    // own sheet and image.
    disc = root / "discs" / cue.filename();  // the sheet names its image
    std::error_code ec;
    fs::create_directories(root, ec);
    fs::create_directories(record, ec);
    fs::create_directories(bin, ec);
    fs::create_directories(blank_card.parent_path(), ec);
    // A hard link is the program as built, without copying it for every run.
    fs::create_hard_link(program, root / "tessaly", ec);
    // Hard links do not work across file systems, for instance with the temporary folder on
    // another mount, so a copy is the fallback. A linked program shares its contents with the
    // build's file and must not be written in place.
    if (ec) copy_into(program, root / "tessaly", &setup_error);
    fs::create_directories(mods, ec);
    fs::create_directories(root / "cache", ec);
    fs::create_directory_symlink(built("assets"), root / "assets", ec);
    copy_into(built("bios/openbios.bin"), root / "bios" / "openbios.bin", &setup_error);
    copy_into(cue, disc, &setup_error);
    // The image is expected beside the sheet under the same name with .bin. The paths are built
    // anew because replace_extension changes the path it is called on.
    copy_into(fs::path(cue).replace_extension(".bin"), fs::path(disc).replace_extension(".bin"), &setup_error);
    fs::create_symlink(SCENARIO_ZENITY, bin / "zenity", ec);
    tessaly_test::write_text(root / "game.toml", game_toml(game.players));
    tessaly_test::write_text(root / "settings.toml", settings);
    if (memcard_format_file(blank_card.c_str()) != 0 && setup_error.empty()) setup_error = "cannot format a card";
    if (const std::string e = write_card_with_save(saved_card); !e.empty() && setup_error.empty()) setup_error = e;
}

tessaly_test::ProgramRun Install::run(const std::vector<std::string>& args,
                                      const std::vector<std::pair<std::string, std::string>>& env, int seconds) const {
    const char* path = std::getenv("PATH");
    std::vector<std::pair<std::string, std::string>> all = {
        {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"HOME", dir.path().string()},
        {"SCENARIO_ZENITY_RECORD", record.string()},
        {"SCENARIO_DISC", disc.string()},
        {"PSX_LAUNCHER_BOOT_TIMING", "1"},
        {"SDL_AUDIODRIVER", "dummy"},
    };
    // The caller's pairs come after the scenario's, so a repeated name such as PATH has the
    // caller's value last.
    all.insert(all.end(), env.begin(), env.end());
    return tessaly_test::run_program(root / "tessaly", root, args, all, seconds);
}

std::vector<std::vector<std::string>> Install::zenity_calls() const { return scenario::zenity_calls(record); }

std::vector<std::vector<std::string>> zenity_calls(const fs::path& record) {
    return tessaly_test::recorded_calls(record);
}

std::string compare_with_reference(const std::string& name, const fs::path& shot, Box box, double share) {
    return launcher_reference::compare(name, shot, fs::path(LAUNCHER_TEST_REFERENCES) / (name + ".png"), box, share);
}

// The rectangle excludes x1 and y1 and is cut at the right and bottom edges; x0 and y0 must not be
// negative. A pixel counts as the plain mean of its channels, so pure red (255, 0, 0) gives 85. A
// rectangle with no pixels gives 0, the same as black.
double mean_brightness(const Shot& s, int x0, int y0, int x1, int y1) {
    double sum = 0;
    size_t n = 0;
    for (int y = y0; y < y1 && y < s.h; ++y) {
        for (int x = x0; x < x1 && x < s.w; ++x) {
            const unsigned char* p = s.at(x, y);
            sum += (p[0] + p[1] + p[2]) / 3.0;
            ++n;
        }
    }
    return n ? sum / static_cast<double>(n) : 0;
}


// Takes the first line that starts with the tag, ends with the label and contains "total"; for the
// label "window", the line "[boot-timing] total 12.5 ms window" gives 12.5. The label is matched
// as a suffix, so a short one also matches a longer label with the same ending.
double boot_mark_ms(const std::string& output, const std::string& label) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[boot-timing]", 0) != 0) continue;
        if (line.size() < label.size() || line.compare(line.size() - label.size(), label.size(), label) != 0) continue;
        const size_t total = line.find("total");
        if (total == std::string::npos) continue;
        // The 5 skips the word "total"; atof passes over blanks and stops at the first character
        // that is not part of the number.
        return std::atof(line.c_str() + total + 5);
    }
    return -1;
}

bool close_window_when_shown(const std::string& title, int seconds) {
    return tessaly_test::close_window_when_shown(title, seconds);
}

bool signal_window_owner_when_shown(const std::string& title, int sig, int seconds) {
    return tessaly_test::signal_window_owner_when_shown(title, sig, seconds);
}

}  // namespace scenario
