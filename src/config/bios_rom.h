// A BIOS ROM named by a path that may not exist as written: a profile or the command line names a model
// (scph1001.bin) and the dump beside it is called PSX-SCPH1001.rom.
#pragma once

#include <filesystem>
#include <string>

namespace TessalyV4 {

// The file name's stem after its last '-', upper-cased: scph1001.bin and PSX-scph1001.rom give SCPH1001.
std::string bios_model_token(const std::filesystem::path& path);
// The path itself when it names an existing file; else the first .bin or .rom file of the same model token in
// its folder, then in the "bios" folder inside it; else the path unchanged (empty for empty).
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

}  // namespace TessalyV4
