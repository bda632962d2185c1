/*
 * Keeps a table of key bindings per host action and answers whether a key event, a key code or the
 * held keys match one. host_keymap_load fills it: read_file splits each [KeyMap] value at its
 * commas, add_item turns a piece into key code, scan code and modifier set, and defaults then go
 * to actions that still have no binding. The match, label and lookup functions only read the
 * table, so they see bindings only after a load. Modifiers are folded and compared for equality,
 * which lets F and Ctrl+F serve two actions.
 */
#include "frontend/hotkeys.h"
#include "platform/user_file.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kLineMax = 511;
constexpr size_t kValueMax = 255;
constexpr int kScancodeMax = 511;

// Indexed by HostAction, so the order must follow the enum; read_file compares these names without
// regard to case.
const char* const kActionNames[kHostActionCount] = {"Fullscreen", "Turbo",  "VolumeUp",     "VolumeDown",
                                                    "DisplayPerf", "Rewind", "SaveStateMenu"};

struct DefaultBinding {
    int action;
    HostKeyBinding binding;
};
// Order matters within an action: host_keymap_label shows the first binding, so Fullscreen reads
// Alt+RETURN, not Ctrl+F. Rewind has no row and stays unbound unless the file binds it.
const DefaultBinding kDefaults[] = {
    {kActionFullscreen, {0x0D, 40, kHotkeyModAlt}},     // Alt+Return
    {kActionFullscreen, {0x66, 9, kHotkeyModCtrl}},     // Ctrl+F
    {kActionTurbo, {0x09, 43, 0}},                      // Tab
    {kActionVolumeUp, {0x40000057, 87, 0}},             // keypad plus
    {kActionVolumeDown, {0x40000056, 86, 0}},           // keypad minus
    {kActionDisplayPerf, {0x66, 9, 0}},                 // F
    {kActionSaveStateMenu, {0x40000040, 64, 0}},        // F7
};

struct ActionBindings {
    HostKeyBinding bindings[kHostActionBindingsMax];
    int count;
};
struct KeymapState {
    ActionBindings actions[kHostActionCount];
};
KeymapState s_keymap;

std::string trim(const std::string& s, const char* chars = " \t\r\n") {
    const size_t b = s.find_first_not_of(chars);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(chars) - b + 1);
}

bool starts_with_nocase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return s.size() >= n && SDL_strncasecmp(s.c_str(), prefix, n) == 0;
}

// Either key of a group counts; GUI, Num Lock, Caps Lock and the rest are ignored.
uint32_t fold_mods(uint32_t m) {
    // Left Shift alone, 0x0001, becomes 0x0003, the value a binding stores, so callers can compare
    // with ==.
    uint32_t out = 0;
    if (m & kHotkeyModShift) out |= kHotkeyModShift;
    if (m & kHotkeyModCtrl) out |= kHotkeyModCtrl;
    if (m & kHotkeyModAlt) out |= kHotkeyModAlt;
    return out;
}

void add_item(ActionBindings& a, std::string item) {
    item = trim(item);
    if (item.empty() || SDL_strcasecmp(item.c_str(), "(unbound)") == 0 || SDL_strcasecmp(item.c_str(), "None") == 0)
        return;
    uint32_t mods = 0;
    // Repeats until a pass strips nothing, so modifiers may come in any order: Ctrl+Shift+F5 loses
    // Ctrl+ in the first pass and Shift+ in the second, leaving F5 with mods 0x00C3.
    for (bool more = true; more;) {
        more = false;
        for (auto [prefix, bits] : {std::pair{"Shift+", kHotkeyModShift}, std::pair{"Ctrl+", kHotkeyModCtrl},
                                    std::pair{"Alt+", kHotkeyModAlt}})
            if (starts_with_nocase(item, prefix)) {
                mods |= bits;
                item = item.substr(std::strlen(prefix));
                more = true;
            }
    }
    const std::string name = trim(item);
    const SDL_Keycode key = SDL_GetKeyFromName(name.c_str());
    if (key == SDLK_UNKNOWN) {
        std::fprintf(stderr, "host_keymap: unknown key '%s'\n", name.c_str());
        return;
    }
    // Items beyond the fourth are dropped without a message.
    if (a.count >= kHostActionBindingsMax) return;
    // The scan code is 0 when SDL has none by that name; such a binding matches by key code only.
    a.bindings[a.count++] = {static_cast<int32_t>(key), static_cast<int32_t>(SDL_GetScancodeFromName(name.c_str())),
                             mods};
}

void read_file(std::FILE* f) {
    char buf[kLineMax + 2];
    bool in_keymap = false;
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line = buf;
        // A missing newline means a line too long for the buffer or a last line without one; feof
        // tells them apart.
        if (!line.empty() && line.back() != '\n' && !std::feof(f)) {
            // A longer line: the rest is dropped.
            int c;
            while ((c = std::fgetc(f)) != EOF && c != '\n') {
            }
        }
        const size_t lead = line.find_first_not_of(" \t");
        if (lead == std::string::npos) continue;
        line = line.substr(lead);
        if (line[0] == '#' || line[0] == ';' || line[0] == '\n' || line[0] == '\r') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            std::string name = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
            name = trim(name);
            in_keymap = !name.empty() && SDL_strcasecmp(name.c_str(), "KeyMap") == 0;
            continue;
        }
        if (!in_keymap) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (value.size() > kValueMax) value.resize(kValueMax);
        for (int a = 0; a < kHostActionCount; ++a) {
            if (SDL_strcasecmp(key.c_str(), kActionNames[a]) != 0) continue;
            ActionBindings& ab = s_keymap.actions[a];
            ab.count = 0;  // a later line for the same action replaces an earlier one
            size_t start = 0;
            // The <= runs the loop once for an empty value and once more after a trailing comma;
            // add_item discards the empty piece, and substr at exactly size() is valid.
            while (start <= value.size()) {
                size_t comma = value.find(',', start);
                if (comma == std::string::npos) comma = value.size();
                add_item(ab, value.substr(start, comma - start));
                start = comma + 1;
            }
            break;
        }
    }
}

bool valid_action(int action) { return action >= 0 && action < kHostActionCount; }

// Characters such as [ and ` lie above 'Z' and would become '?' in host_keymap_label without a
// word here. Null leaves the character to that function's own filter.
const char* punctuation_word(char c) {
    switch (c) {
        case '"': case '\'': return "APOS";
        case '+': return "PLUS";
        case ',': case '<': return "COMMA";
        case '-': case '_': return "MINUS";
        case '.': case '>': return "DOT";
        case '/': case '?': return "SLASH";
        case ':': case ';': return "SEMI";
        case '=': return "EQUAL";
        case '[': case '{': return "LBRK";
        case '\\': case '|': return "BSLH";
        case ']': case '}': return "RBRK";
        case '`': case '~': return "GRAVE";
        default: return nullptr;
    }
}

}  // namespace

void host_keymap_load(const char* path) {
    s_keymap = KeymapState{};
    if (path && *path) {
        // Only a regular file: a FIFO in its place would block the start.
        if (std::FILE* f = platform_open_regular_file(path, nullptr)) {
            read_file(f);
            std::fclose(f);
        }
    }
    // Defaults go to every action the file left without a binding.
    bool had[kHostActionCount];
    // Recorded before any default is added: testing the count in the loop instead would let
    // Fullscreen's first default block its second. An action set only to None or to unknown names
    // also counts as having no binding here.
    for (int a = 0; a < kHostActionCount; ++a) had[a] = s_keymap.actions[a].count > 0;
    for (const DefaultBinding& d : kDefaults) {
        ActionBindings& a = s_keymap.actions[d.action];
        if (!had[d.action] && a.count < kHostActionBindingsMax) a.bindings[a.count++] = d.binding;
    }
}

bool host_keymap_match_event(int action, int32_t key, int32_t scancode, uint32_t modifiers) {
    if (!valid_action(action)) return false;
    const ActionBindings& a = s_keymap.actions[action];
    const uint32_t mods = fold_mods(modifiers);
    for (int i = 0; i < a.count; ++i) {
        const HostKeyBinding& b = a.bindings[i];
        // Either the key code or the scan code is enough, so a key is found by its meaning or its
        // position; an event's scan code of 0, SDL's unknown, never matches by position. Alt+Tab
        // does not match a plain Tab binding, as the modifiers differ.
        if ((b.key == key || (scancode > 0 && b.scancode == scancode)) && b.mods == mods) return true;
    }
    return false;
}

bool host_keymap_match(int action, int32_t key, uint32_t modifiers) {
    if (!valid_action(action)) return false;
    const ActionBindings& a = s_keymap.actions[action];
    const uint32_t mods = fold_mods(modifiers);
    for (int i = 0; i < a.count; ++i)
        if (a.bindings[i].key == key && a.bindings[i].mods == mods) return true;
    return false;
}

bool host_keymap_down(int action, const uint8_t* keyboard_state, uint32_t modifiers) {
    if (!valid_action(action) || !keyboard_state) return false;
    const ActionBindings& a = s_keymap.actions[action];
    const uint32_t mods = fold_mods(modifiers);
    for (int i = 0; i < a.count; ++i) {
        const HostKeyBinding& b = a.bindings[i];
        // The range tests come before the array read, since a binding may hold scan code 0 and the
        // array ends at SDL_NUM_SCANCODES.
        if (b.scancode >= 1 && b.scancode <= kScancodeMax && b.scancode < SDL_NUM_SCANCODES &&
            keyboard_state[b.scancode] && b.mods == mods)
            return true;
    }
    return false;
}

const char* host_keymap_label(int action, char* buffer, size_t size) {
    if (!buffer || size == 0) return "";
    std::string label;
    if (valid_action(action)) {
        const ActionBindings& a = s_keymap.actions[action];
        if (a.count == 0) {
            // Reached only before the first load, because a load leaves this action at least its
            // F7 default.
            if (action == kActionSaveStateMenu) label = "F7";
        } else {
            const HostKeyBinding& b = a.bindings[0];
            if (b.mods & kHotkeyModCtrl) label += "Ctrl+";
            if (b.mods & kHotkeyModAlt) label += "Alt+";
            if (b.mods & kHotkeyModShift) label += "Shift+";
            const char* name = SDL_GetKeyName(b.key);
            std::string key = name && *name ? name : "?";
            if (key.size() == 1)
                if (const char* word = punctuation_word(key[0])) key = word;
            // Anything outside space to 'Z' after upper-casing becomes '?', one for each byte of a
            // non-ASCII character.
            for (char c : key) {
                if (c >= 'a' && c <= 'z') label += static_cast<char>(c - 'a' + 'A');
                else if (c >= ' ' && c <= 'Z') label += c;
                else label += '?';
            }
        }
    }
    // Keeps room for the terminator: with size 8, Alt+RETURN is cut to Alt+RET.
    const size_t n = std::min(label.size(), size - 1);
    std::memcpy(buffer, label.data(), n);
    buffer[n] = '\0';
    return buffer;
}

const HostKeyBinding* host_keymap_bindings(int action, int* count) {
    if (!valid_action(action)) {
        if (count) *count = 0;
        return nullptr;
    }
    if (count) *count = s_keymap.actions[action].count;
    // Points into the table itself, where only the first count entries are meaningful; the next
    // host_keymap_load overwrites them.
    return s_keymap.actions[action].bindings;
}
