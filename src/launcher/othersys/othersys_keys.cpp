// Key names and file access of the other consoles' binding files.
#include "launcher/othersys/othersys_keys.h"

#include "config/binding_file.h"
#include "launcher/ini_text.h"

#include <SDL.h>

namespace {

// 1 << 20 is 1048576 bytes, or 1 MiB.
constexpr uint64_t kMaxBindingFileBytes = 1 << 20;
constexpr size_t kAliasNameChars = 31;

}  // namespace

std::string othersys_scancode_file_name(int code) {
    if (code <= 0 || code >= SDL_NUM_SCANCODES) return "None";
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    return (name && *name) ? name : "None";
}

int othersys_scancode_from_name(const char* name) {
    if (!name || !*name) return 0;
    // SDL's lookup already ignores case, so the aliases matter for spellings it does not know:
    // "lshift" is no SDL name ("Left Shift" is) and gives 225 from the table.
    const SDL_Scancode sdl = SDL_GetScancodeFromName(name);
    if (sdl != SDL_SCANCODE_UNKNOWN) return static_cast<int>(sdl);
    // The name is cut to 31 characters before the comparison; the aliases are all far shorter, so
    // the cut cannot turn a long name into one of them.
    const std::string n = ini_lower(std::string(name).substr(0, kAliasNameChars));
    struct Alias {
        const char* name;
        int code;
    };
    static const Alias kAliases[] = {
        {"enter", 40},  {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225},   {"rshift", 229},
        {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41}, {"esc", 41},       {"backspace", 42},
    };
    for (const Alias& a : kAliases) {
        if (n == a.name) return a.code;
    }
    return 0;
}

// On failure *out keeps its old content. A false result with *missing also false means that a file
// is there but could not be read, so callers can avoid replacing it.
bool othersys_read_text(const char* path, std::string* out, bool* missing) {
    BindingFileRead file = binding_file_read(path ? path : "", kMaxBindingFileBytes, BindingFileOwner::kLauncher);
    const bool ok = file.state == BindingFileState::kRead;
    if (ok && out) *out = std::move(file.text);
    // A file set aside is gone: it is made again like a missing one.
    if (missing) *missing = file.state == BindingFileState::kMissing || file.state == BindingFileState::kSetAside;
    return ok;
}

bool othersys_write_lines(const char* path, const std::vector<std::string>& lines) {
    if (!path || !*path) return false;
    std::string text;
    // No lines at all give an empty file, not an error.
    for (const std::string& line : lines) text += line + "\n";
    return binding_file_write(path, text);
}
