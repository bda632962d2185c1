// The default keyboard file as the launcher reads and writes it.
#include "launcher/othersys/recompui_keybinds.h"

#include "launcher/ini_text.h"
#include "launcher/othersys/othersys_keys.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps one process-wide table of key scancodes for two players, loads it from an INI file, writes
// it back, and turns a keyboard snapshot into a button mask. The init call picks the path, fills
// in the defaults and lays the file's values over them; the getters, setters and mask reader run
// it without a path if it has not run yet. Setter changes stay in memory until the save call.
constexpr const char* s_buttons[kRecompKeybindButtons] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                                          "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
// X, Z, S, A, C, V, Return, Right Shift, the arrows, Q, E; l3 and r3 unbound.
constexpr int s_default_binds[kRecompKeybindButtons] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};
// SNES joypad bits (shifted down by four) of the first twelve buttons; l2..r3 are not read.
constexpr uint32_t kButtonBits[12] = {0x008, 0x800, 0x004, 0x400, 0x002, 0x001,
                                      0x100, 0x200, 0x080, 0x040, 0x020, 0x010};
constexpr size_t kLinePiece = 255;
constexpr size_t kMaxPathChars = 510;
constexpr int kKeyboardStateSize = 512;
constexpr const char* kFileName = "keybinds.ini";

const char* const kFileHead[] = {
    "# Controller Keybinds",
    "# Edit values to customize. Restart the game to apply.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.",
    "#",
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than",
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.",
    "#",
    "# Player 2 is unbound by default \u2014 fill in keys to enable a second",
    "# keyboard player.",
    "",
};

struct Keybinds {
    int table[kRecompKeybindPlayers][kRecompKeybindButtons];
    std::string ini_path;  // s_ini_path: empty until a file was chosen
    bool loaded;
};
Keybinds s_keybinds;

// Any player number other than 2 selects the first table, so the index is always valid.
int table_of(int player) { return player == 2 ? 1 : 0; }

void ensure_loaded() {
    if (!s_keybinds.loaded) recompui_keybinds_init(nullptr);
}

std::string choose_path(const char* path) {
    if (path) {
        const char* cut = std::strrchr(path, '/');
        const char* back = std::strrchr(path, '\\');
        if (!cut || (back && back > cut)) cut = back;
        if (cut) {
            std::string folder(path, cut + 1);
            // The file name has 12 characters, so a folder of up to 498 fits; a longer one falls
            // through to the bare file name.
            if (folder.size() + std::strlen(kFileName) <= kMaxPathChars) return folder + kFileName;
        }
    }
    return kFileName;
}

void load(const std::string& text) {
    int table = -1;
    for (const std::string& piece : ini_line_pieces(text, kLinePiece)) {
        const std::string line = ini_trim(piece);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For "[player1]" close is 8, so 7 characters are taken; without a closing bracket the
            // rest of the line is the name.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // The match is exact, including case. An unknown section sets -1, and its entries are
            // skipped until the next known header.
            table = name == "player1" ? 0 : name == "player2" ? 1 : -1;
            continue;
        }
        const size_t eq = line.find('=');
        if (table < 0 || eq == std::string::npos) continue;
        const std::string name = ini_lower(ini_trim(line.substr(0, eq)));
        const std::string value = ini_trim(line.substr(eq + 1));
        for (int b = 0; b < kRecompKeybindButtons; ++b) {
            // Of duplicate entries the last one wins, and a button the file does not list keeps
            // the value already in the table.
            if (name == s_buttons[b]) s_keybinds.table[table][b] = othersys_scancode_from_name(value.c_str());
        }
    }
}

}  // namespace

void recompui_keybinds_init(const char* path) {
    s_keybinds.ini_path = choose_path(path);
    s_keybinds.loaded = true;
    // The defaults go in before the file is read, so buttons it leaves out keep them. Calling init
    // again also drops unsaved changes.
    std::memcpy(s_keybinds.table[0], s_default_binds, sizeof s_default_binds);
    std::memset(s_keybinds.table[1], 0, sizeof s_keybinds.table[1]);
    std::string text;
    bool missing = false;
    if (othersys_read_text(s_keybinds.ini_path.c_str(), &text, &missing)) {
        load(text);
        std::printf("[Keybinds] Loaded %s\n", s_keybinds.ini_path.c_str());
    } else if (missing) {
        // Only a missing file is created; one that cannot be read for another reason is not
        // overwritten, and the defaults stay in use.
        recompui_keybinds_save();
    }
}

// The pointer leads to the live table, so later changes show through it.
const int (*recompui_keybinds_get())[kRecompKeybindButtons] {
    ensure_loaded();
    return s_keybinds.table;
}

int recompui_keybinds_button_count() { return kRecompKeybindButtons; }

const char* recompui_keybinds_button_name(int index) {
    return index >= 0 && index < kRecompKeybindButtons ? s_buttons[index] : "?";
}

int recompui_keybinds_get_button(int player, int button) {
    ensure_loaded();
    if (button < 0 || button >= kRecompKeybindButtons) return 0;
    return s_keybinds.table[table_of(player)][button];
}

void recompui_keybinds_set_button(int player, int button, int scancode) {
    ensure_loaded();
    if (button < 0 || button >= kRecompKeybindButtons) return;
    // Stored unchecked; the mask reader skips values outside 1 to 511.
    s_keybinds.table[table_of(player)][button] = scancode;
}

void recompui_keybinds_reset_player(int player) {
    ensure_loaded();
    if (player == 2) {
        std::memset(s_keybinds.table[1], 0, sizeof s_keybinds.table[1]);
    } else {
        std::memcpy(s_keybinds.table[0], s_default_binds, sizeof s_default_binds);
    }
}

void recompui_keybinds_save() {
    if (s_keybinds.ini_path.empty()) s_keybinds.ini_path = kFileName;
    // The lines come only from the fixed head and the table, so comments a user added to the file
    // are not carried over.
    std::vector<std::string> lines(std::begin(kFileHead), std::end(kFileHead));
    char line[96];
    for (int t = 0; t < kRecompKeybindPlayers; ++t) {
        lines.push_back(t == 0 ? "[player1]" : "[player2]");
        for (int b = 0; b < kRecompKeybindButtons; ++b) {
            std::snprintf(line, sizeof line, "%-7s = %s", s_buttons[b],
                          othersys_scancode_file_name(s_keybinds.table[t][b]).c_str());
            lines.emplace_back(line);
        }
        lines.emplace_back();
    }
    if (othersys_write_lines(s_keybinds.ini_path.c_str(), lines)) {
        std::printf("[Keybinds] Wrote %s\n", s_keybinds.ini_path.c_str());
    }
}

uint32_t recompui_keybinds_read_player(const uint8_t* keyboard_state, int player) {
    if (!keyboard_state) return 0;
    ensure_loaded();
    uint32_t mask = 0;
    const int* keys = s_keybinds.table[table_of(player)];
    for (int b = 0; b < 12; ++b) {
        const int code = keys[b];
        // Code 0 means unbound and is passed over; the upper limit keeps the index inside the
        // snapshot, which must hold 512 entries. With the default keys, holding Z (b) and Return
        // (start) gives 0x800 | 0x100 = 0x900.
        if (code > 0 && code < kKeyboardStateSize && keyboard_state[code]) mask |= kButtonBits[b];
    }
    return mask;
}
