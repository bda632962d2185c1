// Gamepad input labels.
#include "launcher/ui/launcher_controller_labels.h"

#include "launcher/launcher_text.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kUnbound = "(unbound)";
// Counted in characters, with the " + " separators included and the terminator left out.
constexpr size_t kChordTextMax = 95;

}  // namespace

const char* settings_pad_button_label(int button) {
    const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(button));
    if (!name || !*name) return "button";
    if (std::strcmp(name, "back") == 0) return "select";
    if (std::strcmp(name, "leftstick") == 0) return "l3";
    if (std::strcmp(name, "rightstick") == 0) return "r3";
    if (std::strcmp(name, "leftshoulder") == 0) return "l1";
    if (std::strcmp(name, "rightshoulder") == 0) return "r1";
    return name;
}

void settings_pad_label(int code, char* out, size_t size) {
    std::string text = kUnbound;
    if (code >= 1 && code <= 99) {
        text = settings_pad_button_label(code - 1);
    } else if (code >= 100 && code <= 999) {
        // Two codes share each axis, one per direction: 102 and 103 both give 102 / 2 - 50 = 1,
        // and the low bit makes 103 the "+" side.
        const char* axis = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(code / 2 - 50));
        text = std::string(axis && *axis ? axis : "axis") + ((code & 1) ? '+' : '-');
    } else if (code >= 1000) {
        // Code 1003 leaves bits 3, so buttons 0 and 1 are joined as "a + b". Code 1000 leaves no
        // bit set, the chord stays empty and the unbound text remains.
        const unsigned bits = static_cast<unsigned>(code - 1000);
        std::string chord;
        for (int i = 0; i < 32; ++i) {
            if (!((bits >> i) & 1u)) continue;
            const std::string part = (chord.empty() ? "" : " + ") + std::string(settings_pad_button_label(i));
            // Tested before appending, so a long chord ends after a whole button name instead of
            // in the middle of one.
            if (chord.size() + part.size() > kChordTextMax) break;
            chord += part;
        }
        if (!chord.empty()) text = chord;
    }
    safe_copy(out, size, text.c_str());
}
