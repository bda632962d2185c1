// settings.ini of the Genesis runtime: the two input sections as the launcher reads and writes them.
#include "launcher/othersys/rui_genesis_binds.h"

#include "launcher/ini_text.h"
#include "launcher/othersys/othersys_keys.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Holds the keyboard and gamepad bindings of two players in one table and keeps it in step with an
// ini file. The getters and setters load it on first use: set_defaults fills it, then load lays
// the file's lines over it. A setter or a reset changes the table and then has gen_write_player
// merge that one player's section back into the file. The name order here is the index order of
// the default lists and of the table, and the names are also part of the file's keys. The path is
// not remembered, so once loaded the table serves whatever path is passed.
const char* const kGenKeyName[kGenesisInputs] = {"Up", "Down", "Left", "Right", "A", "B",
                                                 "C",  "Start", "X",   "Y",     "Z", "Mode"};

namespace {

struct PadBinding {
    int kind;
    // A button or an axis number, depending on kind.
    int index;
    int direction;  // -1 or 1 for an axis, 0 otherwise
};

// Entries follow kGenKeyName, so index 4 is A with key 29. Reordering one of these lists alone
// would shift the bindings.
constexpr int kGenDefaultKeyP1[kGenesisInputs] = {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42};
constexpr int kGenDefaultKeyP2[kGenesisInputs] = {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56};
// Gamepad buttons: d-pad, east, south, west, start, north, left and right shoulder, back.
constexpr int kGenDefaultPad[kGenesisInputs] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};
constexpr size_t kLinePiece = 511;
constexpr const char* kUnbound = "(unbound)";

struct GenesisBinds {
    int keys[kGenesisPlayers][kGenesisInputs];
    PadBinding pad[kGenesisPlayers][kGenesisInputs];
    // Starts false because s_gen has static storage and is zeroed; from then on init alone sets
    // it.
    bool loaded;
};
GenesisBinds s_gen;

// The players get different keys but the same gamepad buttons.
void set_defaults() {
    std::memcpy(s_gen.keys[0], kGenDefaultKeyP1, sizeof kGenDefaultKeyP1);
    std::memcpy(s_gen.keys[1], kGenDefaultKeyP2, sizeof kGenDefaultKeyP2);
    for (auto& player : s_gen.pad) {
        for (int i = 0; i < kGenesisInputs; ++i) player[i] = {kGenPadButton, kGenDefaultPad[i], 0};
    }
}

void ensure_loaded(const char* path) {
    if (!s_gen.loaded) rui_genesis_binds_init(path);
}

bool valid(int player, int index) {
    return player >= 0 && player < kGenesisPlayers && index >= 0 && index < kGenesisInputs;
}

// The match is exact and case-sensitive; -1 lets load skip a name it does not know and keep the
// default.
int name_index(const std::string& name) {
    for (int i = 0; i < kGenesisInputs; ++i) {
        if (name == kGenKeyName[i]) return i;
    }
    return -1;
}

// Reads back what pad_field writes: "axis:2:-" becomes axis 2 with direction -1. An axis without a
// sign, as in "axis:2", counts as positive, because the last colon is then followed by the number.
// Text with neither prefix, "none" included, unbinds.
PadBinding parse_pad(const std::string& value) {
    if (value.rfind("button:", 0) == 0) return {kGenPadButton, std::atoi(value.c_str() + 7), 0};
    if (value.rfind("axis:", 0) == 0) {
        const size_t colon = value.rfind(':');
        const bool negative = colon + 1 < value.size() && value[colon + 1] == '-';
        // atoi stops at the second colon, so the sign part does not disturb the axis number.
        return {kGenPadAxis, std::atoi(value.c_str() + 5), negative ? -1 : 1};
    }
    return {kGenPadNone, 0, 0};
}

void load(const std::string& text) {
    // The section in force; -1 before the first header and inside foreign sections, whose lines
    // are then skipped even if their keys look alike.
    int player = -1;
    for (const std::string& piece : ini_line_pieces(text, kLinePiece)) {
        std::string line = piece;
        const size_t lead = line.find_first_not_of(" \t");
        line = lead == std::string::npos ? std::string() : line.substr(lead);
        line = ini_trim_right(line, "\t\r\n ");
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // For "[input.p1]" the bracket is at 9, so 8 characters from index 1 give "input.p1".
            // Without a closing bracket the rest of the line is the name.
            const std::string name = line.substr(1, line.find(']') == std::string::npos ? std::string::npos
                                                                                         : line.find(']') - 1);
            player = name == "input.p1" ? 0 : name == "input.p2" ? 1 : -1;
            continue;
        }
        const size_t eq = line.find('=');
        if (player < 0 || eq == std::string::npos) continue;
        const std::string key = ini_trim(line.substr(0, eq));
        const std::string value = ini_trim(line.substr(eq + 1));
        if (key.rfind("key.", 0) == 0) {
            const int i = name_index(key.substr(4));
            // Text that is not a number gives 0 from atoi.
            if (i >= 0) s_gen.keys[player][i] = std::atoi(value.c_str());
        } else if (key.rfind("pad.", 0) == 0) {
            const int i = name_index(key.substr(4));
            if (i >= 0) s_gen.pad[player][i] = parse_pad(value);
        }
    }
}

// The longest text, a button or axis with an 11-character number, fits the 32 bytes. A kind other
// than button or axis is written as "none".
std::string pad_field(const PadBinding& b) {
    char text[32];
    if (b.kind == kGenPadButton) {
        std::snprintf(text, sizeof text, "button:%d", b.index);
    } else if (b.kind == kGenPadAxis) {
        std::snprintf(text, sizeof text, "axis:%d:%c", b.index, b.direction < 0 ? '-' : '+');
    } else {
        return "none";
    }
    return text;
}

std::string strip_lead(const std::string& line) {
    const size_t at = line.find_first_not_of(" \t");
    return at == std::string::npos ? std::string() : line.substr(at);
}

// "key =" with optional blanks before the '=', matching the key exactly.
bool line_has_key(const std::string& line, const std::string& key) {
    const std::string lead = strip_lead(line);
    if (lead.compare(0, key.size(), key) != 0) return false;
    // Whatever follows the key must be '=' after blanks, so "key.A" matches "key.A = 29" but not
    // "key.AB = 29".
    const size_t eq = lead.find_first_not_of(" \t", key.size());
    return eq != std::string::npos && lead[eq] == '=';
}

// Rewrites the player's section: each of its 24 lines replaces the section's line of the same key or
// joins the section after its last filled line; other sections are left as they were.
void gen_write_player(const char* path, int player) {
    // The file is read again for each write, so lines changed since the table was loaded are kept
    // unless they are this player's bindings.
    std::string text;
    othersys_read_text(path, &text);
    std::vector<std::string> lines = ini_raw_lines(text);

    std::vector<std::pair<std::string, std::string>> entries;  // key, whole line
    char line[96];
    for (int i = 0; i < kGenesisInputs; ++i) {
        std::snprintf(line, sizeof line, "key.%s = %d", kGenKeyName[i], s_gen.keys[player][i]);
        entries.emplace_back(std::string("key.") + kGenKeyName[i], line);
    }
    for (int i = 0; i < kGenesisInputs; ++i) {
        std::snprintf(line, sizeof line, "pad.%s = %s", kGenKeyName[i], pad_field(s_gen.pad[player][i]).c_str());
        entries.emplace_back(std::string("pad.") + kGenKeyName[i], line);
    }

    // Players count from 0 in the table and from 1 in the file: player 0 owns "[input.p1]".
    const std::string header = "[input.p" + std::to_string(player + 1) + "]";
    // lines.size() stands for "not found" and also ends the search at the first matching header.
    size_t start = lines.size();
    for (size_t i = 0; i < lines.size() && start == lines.size(); ++i) {
        if (strip_lead(lines[i]).rfind(header, 0) == 0) start = i;
    }
    if (start == lines.size()) {
        // Sets the new section off with a blank line, unless the file is empty or already ends
        // with one.
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.push_back(header);
        for (const auto& entry : entries) lines.push_back(entry.second);
    } else {
        for (const auto& [key, whole] : entries) {
            // Worked out anew for each entry, because an insertion moves the next section down by
            // one.
            size_t end = start + 1;
            while (end < lines.size() && strip_lead(lines[end]).rfind('[', 0) != 0) ++end;
            // Starts at the header, so in an empty section the first line goes directly below it.
            size_t last_filled = start;
            bool replaced = false;
            for (size_t i = start + 1; i < end && !replaced; ++i) {
                if (line_has_key(lines[i], key)) {
                    lines[i] = whole;
                    replaced = true;
                }
            }
            if (replaced) continue;
            for (size_t i = start + 1; i < end; ++i) {
                // Blank lines before the next section stay behind the new line. With the header at
                // 4, filled lines at 5 and 6 and a blank at 7, the insertion is at 7 and the blank
                // moves to 8.
                if (lines[i].find_first_not_of(" \t") != std::string::npos) last_filled = i;
            }
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_filled + 1), whole);
        }
    }
    othersys_write_lines(path, lines);
}

}  // namespace

int rui_genesis_binds_init(const char* path) {
    // The defaults come first so that keys absent from the file have a value; calling init again
    // discards what the table held.
    set_defaults();
    s_gen.loaded = true;
    std::string text;
    if (!othersys_read_text(path, &text)) return 0;
    load(text);
    return 1;
}

int rui_genesis_binds_get_key(const char* path, int player, int index) {
    ensure_loaded(path);
    // 0 also answers an index or player out of range.
    return valid(player, index) ? s_gen.keys[player][index] : 0;
}

int rui_genesis_binds_get_pad(const char* path, int player, int index, int* kind, int* input, int* direction) {
    ensure_loaded(path);
    // Out-of-range requests take the same path with an empty binding, so the outputs that were
    // passed are still filled. Any of the three pointers may be null.
    const PadBinding b = valid(player, index) ? s_gen.pad[player][index] : PadBinding{0, 0, 0};
    if (kind) *kind = b.kind;
    if (input) *input = b.index;
    if (direction) *direction = b.direction;
    return b.direction;
}

void rui_genesis_binds_set_key(const char* path, int player, int index, int scancode) {
    // Without this the write would put out the zeroed table for the player's other inputs.
    ensure_loaded(path);
    if (!valid(player, index)) return;
    s_gen.keys[player][index] = scancode;
    gen_write_player(path, player);
}

void rui_genesis_binds_set_pad(const char* path, int player, int index, int kind, int input, int sign) {
    ensure_loaded(path);
    if (!valid(player, index)) return;
    // The sign is reduced to -1 or 1, with 0 counting as positive: kind 2, input 3, sign -5 is
    // saved as "axis:3:-".
    s_gen.pad[player][index] = {kind, input, kind == kGenPadAxis ? (sign < 0 ? -1 : 1) : 0};
    gen_write_player(path, player);
}

void rui_genesis_binds_reset(const char* path, int player) {
    ensure_loaded(path);
    if (player < 0 || player >= kGenesisPlayers) return;
    // One size serves both players because the two key lists have the same length.
    std::memcpy(s_gen.keys[player], player == 0 ? kGenDefaultKeyP1 : kGenDefaultKeyP2, sizeof kGenDefaultKeyP1);
    for (int i = 0; i < kGenesisInputs; ++i) s_gen.pad[player][i] = {kGenPadButton, kGenDefaultPad[i], 0};
    gen_write_player(path, player);
}

void genesis_pad_label(int kind, int input, int sign, char out[32]) {
    if (!out) return;
    const char* name = nullptr;
    if (kind == kGenPadButton) {
        // The range is tested before the cast to SDL's enum; a number outside it, or a name SDL
        // does not supply, ends as the unbound text.
        if (input >= 0 && input < SDL_CONTROLLER_BUTTON_MAX) {
            name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(input));
        }
        std::snprintf(out, 32, "%s", (name && *name) ? name : kUnbound);
    } else if (kind == kGenPadAxis) {
        if (input >= 0 && input < SDL_CONTROLLER_AXIS_MAX) {
            name = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(input));
        }
        // An unknown axis still shows its direction, as "axis-" or "axis+".
        std::snprintf(out, 32, "%s%c", (name && *name) ? name : "axis", sign < 0 ? '-' : '+');
    } else {
        std::snprintf(out, 32, "%s", kUnbound);
    }
}
