// Derived discs: a plan's VCDIFF delta of the whole stock image, decoded by the trusted xdelta3 program into
// a private raw image, checked by size and SHA-256 and kept under the plan's fingerprint in the mods
// folder's "cache", so that later runs of the same plan mount it without decoding again.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "mods/mod_runtime_state.h"

namespace TessalyV4 {

// The derived disc of the plan's first derived-disc entry, from the stock image at s.disc_path, built or
// taken from the cache. `out` is emptied first; it stays empty when the plan has no derived disc.
bool materialize_derived_disc(const RuntimeMods& s, const ModResolution& plan, std::filesystem::path& out,
                              std::string* error);

// How long the decoder may run for an image of `output_size` bytes before it is killed and the build fails:
// a minute, or longer in step with the size. Past it the stock disc stays.
std::chrono::milliseconds derived_disc_time_limit(uint64_t output_size);
// Replaces that limit for every size (tests, tools); zero gives the size-scaled limit back.
void derived_disc_set_time_limit(std::chrono::milliseconds limit);

// The decoder program: TESSALY_XDELTA3 when it names an absolute path to an executable regular file, else
// "xdelta3" in `program_dir`, else the system's /usr/bin/xdelta3. Empty when none of them exists, with the
// path beside the program in *missing.
std::filesystem::path derived_disc_decoder(const std::filesystem::path& program_dir, std::filesystem::path* missing);

// One argument quoted so that the usual command-line splitting gives it back whole (the decoder's command
// line is logged in this form).
std::string quote_windows_argument(std::string_view text);

}  // namespace TessalyV4
