// Stand-in for the front end's BIOS location until it lands. Weak, so the real definitions win.
#include "frontend/bios_locate.h"

#include <cctype>
#include <system_error>

namespace TessalyV4 {

namespace fs = std::filesystem;

// Takes what follows the last dash of the file name, without extension and in upper case:
// "bios-ab12.bin" gives "AB12". A name with no dash is used whole.
__attribute__((weak)) std::string bios_model_token(const fs::path& path) {
    std::string stem = path.stem().string();
    if (size_t dash = stem.rfind('-'); dash != std::string::npos) stem = stem.substr(dash + 1);
    for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

// An existing file wins; otherwise the first .bin or .rom with the same token, in directory order,
// is taken. With no match the path comes back unchanged, so a result does not prove the file
// exists.
__attribute__((weak)) fs::path resolve_bios_rom(const fs::path& path) {
    std::error_code ec;
    if (fs::exists(path, ec) && !fs::is_directory(path, ec)) return path;
    const std::string token = bios_model_token(path);
    for (const fs::path& dir : {path.parent_path(), path.parent_path() / "bios"}) {
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            // Kept apart from ec, so one unreadable entry is skipped without ending the loop.
            std::error_code fec;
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
