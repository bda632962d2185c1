// Which disc image a run mounts: the command line, the run's configured or chosen disc, disc.cfg or a
// prompt; each checked by disc identification before the machine is built. And the region label of a serial.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cdrom/disc_identity.h"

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
// The whole program an image boots, or empty when it cannot be read (the image, SYSTEM.CNF or the program).
std::vector<uint8_t> disc_boot_program_file(const std::filesystem::path& image);

// A chosen image as the run settles it, once: the file the drive mounts, what identification found, and why
// it cannot be used at all (it cannot be opened as the drive opens it: a missing file, a cue sheet that cannot
// be read or names a missing or WAVE file, a truncated .bin, a damaged CHD) or may not start the game (no ISO
// volume, another game's serial, no boot program, an image shorter than its track table).
struct DiscCheck {
    std::filesystem::path mount_path;
    TessalyV4::DiscIdentity identity;
    std::string refusal;  // empty: the drive can mount it
    std::string warning;  // empty: nothing speaks against it
};
DiscCheck check_disc_for_launch(const std::filesystem::path& chosen, const std::string& expected_serial);

// The check told to the player once: a refusal as "Disc Image Not Found" (nothing at the path) or "Disc Image
// Cannot Be Used" with its reason, and false; a warning as "Disc Image Warning", and the run goes on.
bool validate_disc_for_launch(const std::filesystem::path& path, const std::string& expected_serial,
                              DiscCheck* check = nullptr);

// The disc of the run: the command line's disc alone when given; else the run's disc, disc.cfg, then the
// picker until a usable image is chosen (remembered in disc.cfg). Empty: give up; *refused is then true
// when the command line's disc was refused (its reason already told).
std::filesystem::path resolve_disc_for_runtime(const std::filesystem::path& run_disc, const char* command_line,
                                               const std::string& expected_serial, const char* argv0,
                                               DiscCheck* check = nullptr, bool* refused = nullptr);
