// The two guards of every file the mod system takes from a package: which relative names may be used inside
// a package folder, and reading a whole file with a size cap.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/toml_file.h"
#include "mods/mod_package.h"

namespace TessalyV4 {

inline constexpr size_t kMaxPackageNameBytes = 512;
// The largest file read whole: an overlay payload or a package archive.
inline constexpr uint64_t kMaxModFileBytes = 268'435'456;

// What a manifest.toml or the state file may hold: at most 2 MiB, 32,768 values, and no line of many values
// that is long as well (the TOML reader's time grows with their product). A file at these limits reads in
// about a second with well under 100 MB; larger ones are refused before they are parsed.
inline constexpr TomlLimits kModTomlLimits{2u << 20, 32'768, 1u << 28};
// The most features one package may declare.
inline constexpr size_t kMaxModFeatures = 1024;

// 1 to 512 bytes, no control byte (NUL included), not absolute, no drive prefix, and no empty, "." or ".." component once lexically
// normalised (so no trailing separator and no escape above the package folder).
bool safe_archive_name(std::string_view name);

// The whole regular file at path. Fails with "cannot open <path>" (anything but a regular file included, so
// a FIFO never blocks the reader), "archive is too large" or "cannot read <path>".
bool read_file(const std::filesystem::path& path, ModBytes& out, std::string* error);

}  // namespace TessalyV4
