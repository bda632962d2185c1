// The mod package manager: reads installed package versions from their manifests.
#pragma once

#include <filesystem>
#include <string>

#include "mods/mod_package.h"

namespace TessalyV4 {

class ModPackageManager {
public:
    // Reads one manifest.toml into `out` (reset first). On failure returns false and sets *error to the
    // manifest's path, ": " and the first broken rule (or the TOML reader's message); `out` then holds what
    // was read before and is to be discarded. Every overlay payload is read and hashed on each call.
    static bool read_manifest(const std::filesystem::path& path, ModPackage& out, std::string* error);
};

}  // namespace TessalyV4
