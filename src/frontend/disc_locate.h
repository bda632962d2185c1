// Which disc image a run mounts: the command line, the run's configured or chosen disc, disc.cfg or a
// prompt; each checked by disc identification before the machine is built. And the region label of a serial.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PS1 {
class ISOReader;
}

// The absolute path to mount for a chosen image. A cue sheet that describes exactly one data track covering
// the whole of the .bin beside it (same stem, ".bin" in any letter case) is mounted as that file; any other sheet
// (several tracks, a pregap, a track that starts inside its file or another file) is mounted as the sheet,
// so its track table is kept.
std::filesystem::path normalize_disc_path_for_launch(const std::filesystem::path& path);

// "(USA)", "(Europe)", "(Japan)" from a serial's prefix (any case), else empty.
std::string region_label_from_serial(const std::string& serial);

// The program that SYSTEM.CNF of an open image names: its name on the disc and, when asked for, the whole
// file. False with the reason for the player (no SYSTEM.CNF, no BOOT line, the program missing, no valid
// PS-X EXE header, a size no program can have).
struct BootProgram {
    std::string name;           // as SYSTEM.CNF names it, without "cdrom:\" and the version
    std::vector<uint8_t> bytes;  // the header, or the whole file when asked for
};
bool read_boot_program(PS1::ISOReader& iso, bool whole_file, BootProgram* out, std::string* reason);

// Identifies the image and checks that it can start the game. False only when it cannot be opened ("Disc
// Image Not Found"); other faults (no ISO volume, another game's serial, no boot program, an image shorter
// than its track table) show "Disc Image Warning" and the run goes on with it.
bool validate_disc_for_launch(const std::filesystem::path& path, const std::string& expected_serial);

// The disc of the run: the command line's disc alone when given; else the run's disc, disc.cfg, then the
// picker until a usable image is chosen (remembered in disc.cfg). Empty: give up.
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& run_disc, const char* command_line,
                                               const std::string& expected_serial, const char* argv0);
