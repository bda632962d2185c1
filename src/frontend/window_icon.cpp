/*
 * Finds a PNG near the program, decodes it to RGBA and gives it to SDL as the window's icon. The
 * program's folder is worked out from several sources in turn, then a short list of places
 * relative to it is tried. Pixels stay in a vector owned by the caller, and a failure at any stage
 * returns without touching the window.
 */
#include "frontend/window_icon.h"

#include <SDL.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include <stb_image.h>

#include "platform/process.h"
#include "platform/user_file.h"

namespace fs = std::filesystem;

namespace {

// No icon is this large; a bigger file is not read.
constexpr uint64_t kIconFileMaxBytes = 16u << 20;

// The path is made absolute first, since a bare name has an empty parent: "game" started in /opt/x
// becomes /opt/x/game and gives /opt/x. An empty result tells icon_base to try its next source.
fs::path parent_of_absolute(const fs::path& p) {
    std::error_code ec;
    const fs::path a = fs::absolute(p, ec);
    return ec ? fs::path() : a.parent_path();
}

fs::path icon_base(const char* argv0) {
    if (fs::path m = platform_module_path(); !m.empty()) return m.parent_path();
    // Inside an AppImage this variable names the image file itself, so a picture lying beside it
    // is found.
    if (const char* app = std::getenv("APPIMAGE"); app && *app)
        if (fs::path d = parent_of_absolute(app); !d.empty()) return d;
    if (argv0 && *argv0)
        if (fs::path d = parent_of_absolute(argv0); !d.empty()) return d;
    if (char* base = SDL_GetBasePath()) {
        fs::path d(base);
        SDL_free(base);
        if (!d.empty()) return d;
    }
    return ".";
}

}  // namespace

bool window_icon_load(const fs::path& base, std::vector<uint8_t>* rgba, int* width, int* height) {
    const fs::path candidates[] = {base / "assets" / "tessaly.png", base / "tessaly.png",
                                   base / ".." / "assets" / "tessaly.png"};
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (!fs::is_regular_file(c, ec)) continue;
        std::string bytes;
        if (!platform_read_regular_file(c, kIconFileMaxBytes, &bytes, nullptr) || bytes.empty()) return false;
        int w = 0, h = 0, channels = 0;
        stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &w, &h, &channels, 4);
        if (!px) return false;
        const bool ok = w > 0 && h > 0;
        // The 4 asked of the decoder forces four channels whatever the picture has, so the size is
        // w * h * 4. Widening w first keeps the product out of int.
        if (ok) rgba->assign(px, px + static_cast<size_t>(w) * h * 4);
        stbi_image_free(px);
        *width = w;
        *height = h;
        return ok;
    }
    return false;
}

void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
    if (!window) return;
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    if (!window_icon_load(icon_base(argv0), &rgba, &w, &h)) return;
    // Bytes R, G, B, A in memory.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    // The surface borrows the pixels of rgba, which must outlive it; SDL_SetWindowIcon copies
    // them, so both may go afterwards.
    if (!s) return;
    SDL_SetWindowIcon(window, s);
    SDL_FreeSurface(s);
}
