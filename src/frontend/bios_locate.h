// BIOS image location by model token ("SCPH1001" of ".../bios-scph1001.bin").
#pragma once

#include <filesystem>
#include <string>

namespace TessalyV4 {

// The file name's stem, cut to the text after its last '-', in upper case.
std::string bios_model_token(const std::filesystem::path& path);
// The path itself when it names an existing non-directory; else the first .bin/.rom file with the same
// model token in the path's folder, then in its "bios" subfolder; else the path unchanged.
std::filesystem::path resolve_bios_rom(const std::filesystem::path& path);

}  // namespace TessalyV4
