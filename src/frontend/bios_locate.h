// Which BIOS image a run uses, and the proof that it is one of the images whose translation is compiled into
// the build (its size and CRC-32 equal a back end's). The file comes from the command line, bios.cfg, a
// same-model search beside a given path, an upward search from the program, or a scan for a retail dump;
// the build's own open BIOS is used without asking when the game allows it, and otherwise the player is
// asked until a matching image is chosen.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "config/bios_rom.h"

struct BiosBackend;

// The CRC-32 of the one retail dump (SCPH1001, 512 KiB) the build was validated against; used where the
// registry cannot answer (a build without back ends) and by the launcher's BIOS check.
uint32_t validated_retail_bios_crc32();
inline constexpr uint64_t kRetailBiosBytes = 524288;
// Test builds name another validated dump (a generated image).
void bios_locate_set_retail_crc_for_testing(uint32_t crc);

// A BIOS text resolved against the working directory, the program's folder and the folders above it (by name
// and by model token); the text unchanged when nothing is found, empty for empty.
std::filesystem::path resolve_bios_path(const char* text, const char* argv0);
// The registry's back end whose image has the file's size and CRC-32; null when none or unreadable.
const BiosBackend* bios_backend_for_file(const std::filesystem::path& path, uint32_t* crc = nullptr,
                                         uint64_t* size = nullptr);
// The retail images the build accepts, "(this build ships its own BIOS)" when there are none.
std::string bios_accepted_images();
// Activates the back end the file matches; otherwise shows "BIOS Mismatch" and returns false.
bool validate_bios_for_launch(const std::filesystem::path& path);
// A retail dump the build accepts, in the usual folders and names at the program's folder and above.
std::filesystem::path discover_retail_bios_near(const char* argv0);
// The BIOS to load for the run, or empty (give up; the reason was shown).
std::filesystem::path resolve_bios_for_runtime(const char* command_line, const char* argv0, bool command_line_given);
// The retail image a match's agreed BIOS ("openbios" or "scph1001" in g_lnch_session_bios) needs. True when
// the token was handled (*out set, empty for the open BIOS or no qualifying dump); false otherwise.
bool resolve_match_session_bios_path(const std::filesystem::path& current, const char* command_line,
                                     const char* argv0, std::filesystem::path* out);
