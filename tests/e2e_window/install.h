// The program installed as a player has it, in a fresh folder of the test: the program, the bundled BIOS, the
// game's configuration, the player's settings and the scene disc; runs of it in the background with their own
// environment; and what a run leaves behind (pictures, slot files, the memory card).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/png_picture.h"
#include "common/test_util.h"

namespace e2e_window {

namespace fs = std::filesystem;

// The scene's entry address as its PS-X EXE header gives it: save-state files are named after it.
inline constexpr uint32_t kSceneEntry = 0x80010000u;

using Environment = std::vector<std::pair<std::string, std::string>>;

struct Install {
    // The stock program on the scene disc.
    Install();
    // Another build's program and disc: `program` is hard-linked in as "tessaly", the disc `disc`.cue/.bin of
    // the built discs is copied in and named by the game's configuration.
    // With a configuration of its own, `game_toml` replaces the scene's and `entry` (the program's entry
    // address) names the save states.
    Install(const fs::path& program, const std::string& disc, const std::string& game_toml = "",
            uint32_t entry = kSceneEntry);
    Install(const Install&) = delete;
    Install& operator=(const Install&) = delete;

    fs::path operator/(const std::string& name) const { return dir.path() / name; }
    // A file of the run's diagnostics folder (the writable-state folder is the program's own).
    fs::path diagnostic(const std::string& name) const { return dir.path() / "diagnostics" / name; }
    // The freeze dumps of the diagnostics folder, by name.
    std::vector<fs::path> freeze_dumps() const;
    // The slot files of the bundled BIOS (slot 0..11).
    fs::path slot_file(int slot) const;
    fs::path thumb_file(int slot) const;

    tessaly_test::TempDir dir;
    fs::path exe;
    uint32_t entry = kSceneEntry;
};

// A run of the installed program started in the background (so that runs of one test go side by side), its
// standard output and standard error collected together in a file of the installation, and its temporary
// folder (TMPDIR, unless env names one) the installation's "tmp".
class Launch {
public:
    Launch(const Install& in, const std::vector<std::string>& args, const Environment& env, const std::string& log_name);
    Launch(const Launch&) = delete;
    Launch& operator=(const Launch&) = delete;
    ~Launch();

    // Waits for the end (killed after `seconds`): the exit status, kTimedOut or -1 for any other end. Once
    // finished, output() holds what the run printed.
    static constexpr int kTimedOut = -2;
    int wait(int seconds = 120);
    // True once the program has ended, without waiting: it is then reaped and status(), output() and
    // seconds() hold.
    bool done();
    int status() const { return status_; }
    // Sends the signal to the running program; false once it has ended.
    bool send_signal(int signal) const;
    const std::string& output() const { return output_; }
    double seconds() const { return seconds_; }

private:
    void finish(int status);
    pid_t pid_ = -1;
    fs::path log_;
    std::string output_;
    int status_ = -1;
    double started_ = 0, seconds_ = 0;
};

using tessaly_test::load_png;
using tessaly_test::Picture;

// True when the suite gives no X display (a window test then skips).
bool skip_without_display();

// A JSON file the program wrote (discarded when it is missing or not JSON).
nlohmann::json read_json(const fs::path& p);

// Waits up to `seconds` until the run's heartbeat shows it has presented this many frames.
bool presented(const Install& in, uint64_t frames, int seconds);

// One section of a save-state file, read with the program's own snapshot reader (empty when the file or the
// section is missing or damaged).
std::vector<uint8_t> slot_section(const fs::path& slot_file, uint32_t type);

// The scene's result block in a RAM section (empty when the block is not there or not finished).
std::vector<uint32_t> result_block(const std::vector<uint8_t>& ram);
// The same from the block's own bytes, read from the guest at kResultAddress onwards.
inline constexpr uint32_t kResultAddress = 0x80180000u;
std::vector<uint32_t> result_block_at(const uint8_t* block, size_t size);

// The checksum the scene computes over DATA.BIN as it streams it from the disc.
uint32_t data_file_checksum();

}  // namespace e2e_window
