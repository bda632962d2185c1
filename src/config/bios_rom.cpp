/*
 * Finds a ROM dump for a path that may not exist by comparing model tokens instead of whole file
 * names. The filesystem queries take error codes, so a folder that cannot be listed counts as
 * holding no match. When several files share the token, the directory's own listing order decides,
 * which is unspecified.
 */
#include "config/bios_rom.h"

#include <cctype>
#include <system_error>

namespace TessalyV4 {

namespace fs = std::filesystem;

std::string bios_model_token(const fs::path& path) {
    std::string stem = path.stem().string();
    if (size_t dash = stem.rfind('-'); dash != std::string::npos) stem = stem.substr(dash + 1);
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

fs::path resolve_bios_rom(const fs::path& path) {
    if (path.empty()) return {};
    std::error_code ec;
    if (fs::exists(path, ec) && !fs::is_directory(path, ec)) return path;
    const std::string token = bios_model_token(path);
    if (token.empty()) return path;
    const fs::path parent = path.parent_path();
    if (parent.empty() || !fs::is_directory(parent, ec)) return path;
    for (const fs::path& dir : {parent, parent / "bios"}) {
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code fec;
            // A separate error code, so that one entry that cannot be examined is skipped without
            // ending the walk.
            if (!it->is_regular_file(fec)) continue;
            std::string ext = it->path().extension().string();
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if ((ext == ".bin" || ext == ".rom") && bios_model_token(it->path()) == token) return it->path();
        }
        ec.clear();
    }
    return path;
}

}  // namespace TessalyV4
