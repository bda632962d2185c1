// keybinds.ini: five player sections, 24 inputs each, primary and alternate bindings by SDL key name.
#include "config/psx_keybinds.h"

#include "config/binding_file.h"
#include "config/config_internal.h"

#include <SDL2/SDL.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Larger than any keybinds.ini this program writes, by far.
constexpr uint64_t kMaxFileBytes = 1 << 20;

// One PS1 input. name is the key in keybinds.ini and must be lower case, because read_ini lowers
// the file's text before comparing. default_code is an SDL scancode, with 0 for unbound.
struct ButtonRow {
    const char* name;
    const char* label;
    uint16_t pad_bit;  // 0 for the stick directions
    int default_code;
};

// The row index is the input number used throughout, in the binding arrays and by the public
// functions, so rows cannot be reordered without changing Input. The left stick shares its default
// keys with the D-pad: scancode 82 drives both "up" and "ls_up".
const ButtonRow s_buttons[kKeybindInputs] = {
    {"up", "Up", 0x0010, 82},
    {"down", "Down", 0x0040, 81},
    {"left", "Left", 0x0080, 80},
    {"right", "Right", 0x0020, 79},
    {"cross", "Cross (X)", 0x4000, 27},
    {"circle", "Circle (O)", 0x2000, 22},
    {"square", "Square", 0x8000, 29},
    {"triangle", "Triangle", 0x1000, 4},
    {"l1", "L1", 0x0400, 20},
    {"r1", "R1", 0x0800, 26},
    {"l2", "L2", 0x0100, 8},
    {"r2", "R2", 0x0200, 21},
    {"l3", "L3 (stick)", 0x0002, 23},
    {"r3", "R3 (stick)", 0x0004, 28},
    {"start", "Start", 0x0008, 40},
    {"select", "Select", 0x0001, 229},
    {"ls_up", "L-Stick Up", 0, 82},
    {"ls_down", "L-Stick Down", 0, 81},
    {"ls_left", "L-Stick Left", 0, 80},
    {"ls_right", "L-Stick Right", 0, 79},
    {"rs_up", "R-Stick Up", 0, 0},
    {"rs_down", "R-Stick Down", 0, 0},
    {"rs_left", "R-Stick Left", 0, 0},
    {"rs_right", "R-Stick Right", 0, 0},
};

// Row numbers in s_buttons. The jump to 16 skips the twelve buttons between the D-pad and the
// sticks, which the code reaches only by looping over the table.
enum Input { kUp = 0, kDown, kLeft, kRight, kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };

// Where the names this file uses differ from SDL2's own scancode names (written this way, read both ways).
struct KeyNameFix {
    int code;
    const char* name;
};
const KeyNameFix kKeyNameFixes[] = {
    {49, "Backslash"},  // SDL2 calls it "\"
};

// The bindings in force, indexed by player - 1 and then by input. A code is 0 for unbound, 1 to
// 511 for an SDL scancode, or one from the mouse range. The setters change only this memory;
// psx_keybinds_save puts it into the file. ini_path stays empty until psx_keybinds_init or a save
// derives it.
struct KeybindsState {
    int binds[kKeybindPlayers][kKeybindInputs];
    int alt_binds[kKeybindPlayers][kKeybindInputs];
    int default_binds[kKeybindInputs];
    char ini_path[1024];
};

KeybindsState s_keybinds;

// default_binds is filled first because each player's row is copied from it.
void reset_state() {
    for (int i = 0; i < kKeybindInputs; i++) s_keybinds.default_binds[i] = s_buttons[i].default_code;
    for (int p = 0; p < kKeybindPlayers; p++) {
        std::memcpy(s_keybinds.binds[p], s_keybinds.default_binds, sizeof s_keybinds.default_binds);
        std::memset(s_keybinds.alt_binds[p], 0, sizeof s_keybinds.alt_binds[p]);
    }
    s_keybinds.ini_path[0] = '\0';
}

// Runs during static initialisation, so the defaults are in place even if psx_keybinds_init is not
// called.
struct Init {
    Init() { reset_state(); }
} s_init;

bool valid_player(int player) { return player >= 1 && player <= kKeybindPlayers; }

// Accepts a directory or a file and finds keybinds.ini in or beside it. "/games/x/" and "/games/x"
// both give "/games/x/keybinds.ini", and so does "/games/x/game.toml". A last part with a dot
// counts as a file name, so a directory such as "v1.2" needs its trailing separator. A null or
// empty path, or a bare "game.toml", gives keybinds.ini in the working directory.
void derive_ini_path(const char* path, char* out, size_t cap) {
    std::string prefix;
    if (path && *path) {
        std::string p = path;
        size_t sep = p.find_last_of("/\\");
        std::string last = sep == std::string::npos ? p : p.substr(sep + 1);
        if (p.back() == '/' || p.back() == '\\')
            prefix = p;
        else if (last.find('.') == std::string::npos)
            prefix = p + "/";
        else if (sep != std::string::npos)
            prefix = p.substr(0, std::min<size_t>(sep + 1, 1023));
    }
    std::snprintf(out, cap, "%skeybinds.ini", prefix.c_str());
}

// Text that is all white space comes back empty.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
    return s.substr(a, b - a);
}

// Mouse codes test one bit of SDL's button mask: kKeybindMouseFirst + 2 looks at bit 2, the right
// button. Code 0 and codes outside both ranges are never pressed. keys is indexed up to 511, so it
// must be a full SDL keyboard state array.
bool code_pressed(int code, const uint8_t* keys, uint32_t mouse) {
    if (code >= kKeybindMouseFirst && code <= kKeybindMouseLast) return (mouse >> (code - kKeybindMouseFirst)) & 1;
    if (code >= 1 && code <= 511) return keys[code] != 0;
    return false;
}

// Primary and alternate are equal: either one holds the input. player counts from 1 and is not
// checked here, so callers run valid_player first.
bool held(const uint8_t* keys, uint32_t mouse, int player, int input) {
    return code_pressed(s_keybinds.binds[player - 1][input], keys, mouse) ||
           code_pressed(s_keybinds.alt_binds[player - 1][input], keys, mouse);
}

// The position is not needed, hence the null pointers. SDL reports the buttons as of its last
// event processing.
uint32_t mouse_buttons() { return SDL_GetMouseState(nullptr, nullptr); }

// Builds the whole file from the fixed header and the bindings in force, so comments a player
// added are not carried over.
void write_ini() {
    static const char* const kHeader[] = {
        "# Tessaly Keyboard Keybinds (keyboard -> DualShock).",
        "# Edit values and restart, or rebind live in the launcher's Controls page.",
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
        "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.",
        "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),",
        "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.",
        "# Each input accepts an optional SECOND binding after a comma - both",
        "# assert the input:  cross = X, Mouse1",
        "#",
        "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,",
        "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right",
        "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).",
        "#",
        "# Every player slot defaults to the same keyboard map. Rebind per slot",
        "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").",
    };
    std::string text;
    for (const char* l : kHeader) text += std::string(l) + "\n";
    text += "\n";
    char line[256];
    for (int p = 0; p < kKeybindPlayers; p++) {
        text += "[player" + std::to_string(p + 1) + "]\n";
        for (int i = 0; i < kKeybindInputs; i++) {
            // The alternate is written only when there is one. An unbound primary still gets its
            // place, as in "cross = None, Mouse1", so that the alternate stays behind the comma.
            int alt = s_keybinds.alt_binds[p][i];
            if (alt == 0)
                std::snprintf(line, sizeof line, "%-9s = %s\n", s_buttons[i].name, psx_keybinds_code_name(s_keybinds.binds[p][i]));
            else
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", s_buttons[i].name,
                              psx_keybinds_code_name(s_keybinds.binds[p][i]), psx_keybinds_code_name(alt));
            text += line;
        }
        text += "\n";
    }
    std::string error;
    if (!binding_file_write(s_keybinds.ini_path, text, &error)) {
        if (!error.empty()) std::fprintf(stderr, "tessaly: %s\n", error.c_str());
        return;
    }
    std::printf("[Keybinds] Wrote %s\n", s_keybinds.ini_path);
}

// The code of a binding's text, telling on standard error (with the file's line) a name that is no key, which
// leaves the input unbound.
int code_of(const std::string& name, int line_no, int player, const char* input) {
    const int code = psx_keybinds_name_to_code(name.c_str());
    // The lookup gives 0 both for "none" and for an unknown name; only the unknown one deserves a
    // message. Empty text unbinds silently.
    if (code == 0 && !name.empty() && TessalyV4::lower_c(name) != "none") {
        std::fprintf(stderr, "tessaly: %s line %d: \"%s\" is no key name; player %d's %s is left unbound\n",
                     s_keybinds.ini_path, line_no, name.c_str(), player, input);
    }
    return code;
}

// Returns how many lines named an input of a player section. A line of a player section that names no input,
// or a key name that is none, is told on standard error.
int read_ini(std::FILE* f) {
    int named = 0;
    char buf[256];
    // 0 means outside a player section, where bindings are skipped.
    int current = 0;
    int line_no = 0;
    bool line_start = true;  // the piece read starts a line of the file (longer lines come in pieces)
    while (std::fgets(buf, sizeof buf, f)) {
        if (line_start) ++line_no;
        // A piece without a newline leaves its line unfinished, so the next piece does not raise
        // line_no and messages keep the file's own numbering.
        line_start = std::strchr(buf, '\n') != nullptr;
        std::string line = trim(buf);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            // For "[player2]" the bracket is at index 8, so 7 characters from index 1 give
            // "player2". Without a closing bracket the rest of the line is taken.
            std::string sec = line.substr(1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
            // Cleared before the name is examined, so the lines below "[player9]" or a foreign
            // section do not land in the previous player's bindings.
            current = 0;
            if (sec.rfind("player", 0) == 0) {
                long n = std::strtol(sec.c_str() + 6, nullptr, 10);
                if (n >= 1 && n <= kKeybindPlayers) current = static_cast<int>(n);
            }
            continue;
        }
        // Splitting at the first '=' lets the equals key itself be a value: "cross = =" binds the
        // key SDL names "=".
        size_t eq = line.find('=');
        if (eq == std::string::npos || current == 0) continue;
        std::string key = TessalyV4::lower_c(trim(line.substr(0, eq)));
        std::string value = trim(line.substr(eq + 1));
        std::string primary = value, alternate;
        bool has_alt = false;
        if (size_t comma = value.find(','); comma != std::string::npos) {
            primary = trim(value.substr(0, comma));
            alternate = trim(value.substr(comma + 1));
            has_alt = true;
        }
        bool known = false;
        for (int i = 0; i < kKeybindInputs && !known; i++) {
            if (key != s_buttons[i].name) continue;
            s_keybinds.binds[current - 1][i] = code_of(primary, line_no, current, s_buttons[i].name);
            // A line sets both bindings, so one without a comma clears the alternate. Inputs the
            // file does not name keep what they had, and a repeated line overrides the earlier
            // one.
            s_keybinds.alt_binds[current - 1][i] =
                has_alt ? code_of(alternate, line_no, current, s_buttons[i].name) : 0;
            ++named;
            known = true;
        }
        if (!known) {
            std::fprintf(stderr, "tessaly: %s line %d: \"%s\" is no PS1 input; the line is not used\n",
                         s_keybinds.ini_path, line_no, key.c_str());
        }
    }
    return named;
}

}  // namespace

// Yields constant strings or SDL's own names, so the caller frees nothing. A code without a name
// becomes "None", and would be saved as unbound.
const char* psx_keybinds_code_name(int code) {
    static const char* const kMouse[] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};
    if (code == 0) return "None";
    if (code >= kKeybindMouseFirst && code <= kKeybindMouseLast) return kMouse[code - kKeybindMouseFirst];
    // Looked up before SDL so that code 49 is written as "Backslash".
    for (const auto& fix : kKeyNameFixes)
        if (fix.code == code) return fix.name;
    if (code < 1 || code > 511) return "None";
    const char* n = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    return (n && *n) ? n : "None";
}

// Tries the name fixes, then SDL's names, then the aliases and last Mouse1 to Mouse5, without
// regard to case. 0 stands for null, empty, "none" and unknown names alike; code_of tells the last
// apart.
int psx_keybinds_name_to_code(const char* name_c) {
    if (!name_c || !*name_c) return 0;
    for (const auto& fix : kKeyNameFixes)
        if (SDL_strcasecmp(fix.name, name_c) == 0) return fix.code;
    SDL_Scancode sc = SDL_GetScancodeFromName(name_c);
    if (sc != SDL_SCANCODE_UNKNOWN) return static_cast<int>(sc);
    std::string t = TessalyV4::lower_c(std::string(name_c).substr(0, 31));
    struct Alias {
        const char* name;
        int code;
    };
    static const Alias kAliases[] = {
        {"enter", 40},        {"return", 40},      {"tab", 43},          {"space", 44},      {"lshift", 225},
        {"rshift", 229},      {"lctrl", 224},      {"rctrl", 228},       {"lalt", 226},      {"ralt", 230},
        {"backslash", 49},    {"escape", 41},      {"esc", 41},          {"backspace", 42},  {"none", 0},
        {"lmb", 513},         {"mouse left", 513}, {"mmb", 514},         {"mouse middle", 514},
        {"rmb", 515},         {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
    };
    for (const auto& a : kAliases)
        if (t == a.name) return a.code;
    // "mouse3" has '3' at index 5 and gives kKeybindMouseFirst + 2.
    if (t.size() == 6 && t.rfind("mouse", 0) == 0 && t[5] >= '1' && t[5] <= '5') return kKeybindMouseFirst + (t[5] - '1');
    return 0;
}

// Loads the player's bindings over those in force, or writes a file when there is none to read.
// The path is derived first because reading, messages and later saves all use it.
void psx_keybinds_init(const char* path) {
    derive_ini_path(path, s_keybinds.ini_path, sizeof s_keybinds.ini_path);
    const BindingFileRead file = binding_file_read(s_keybinds.ini_path, kMaxFileBytes, BindingFileOwner::kGame);
    if (file.state != BindingFileState::kRead) {
        // A missing file is made from the bindings in force, and so is a new one beside the player's file
        // that was set aside; a file left as it is is never written this run.
        if (file.state != BindingFileState::kKept) write_ini();
        return;
    }
    int named = 0;
    // An empty text skips fmemopen, which may refuse a zero size. It then counts as loaded: the
    // bindings stay as they were and the file is not rewritten.
    if (!file.text.empty()) {
        // Read as lines of at most 255 characters, the rest of a longer line as lines of its own.
        std::FILE* f = ::fmemopen(const_cast<char*>(file.text.data()), file.text.size(), "r");
        if (!f) {
            std::fprintf(stderr, "tessaly: key bindings not read: %s: %s\n", s_keybinds.ini_path, std::strerror(errno));
            return;
        }
        named = read_ini(f);
        std::fclose(f);
    }
    // Text without a single recognised input changed no bindings, so write_ini puts out those
    // still in force, and only once the old file is really out of the way.
    if (named == 0 && !trim(file.text).empty()) {
        // Some other file under this name: the player's text is kept beside a fresh one.
        if (binding_file_set_aside(s_keybinds.ini_path, "holds no PS1 key bindings", BindingFileOwner::kGame) ==
            BindingFileState::kSetAside)
            write_ini();
        return;
    }
    for (int p = 0; p < kKeybindPlayers; p++) {
        bool all_zero = true;
        // Only primaries count: a player with none bound gets the default primaries back, while
        // any alternates remain.
        for (int i = 0; i < kKeybindInputs; i++) all_zero = all_zero && s_keybinds.binds[p][i] == 0;
        if (all_zero) std::memcpy(s_keybinds.binds[p], s_keybinds.default_binds, sizeof s_keybinds.default_binds);
    }
    std::printf("[Keybinds] Loaded %s\n", s_keybinds.ini_path);
}

// The pad word is active low: all bits start at 1 and a held button clears its own. Cross (0x4000)
// with Up (0x0010) gives 0xFFFFBFEF. The -1 for a null array or a bad player has every bit set, so
// it reads as nothing pressed.
int psx_keybinds_pad_word(const uint8_t* keys, int player) {
    if (!keys || !valid_player(player)) return -1;
    const uint32_t mouse = mouse_buttons();
    uint32_t word = 0xFFFFFFFFu;
    for (int i = 0; i < kKeybindInputs; i++)
        if (s_buttons[i].pad_bit && held(keys, mouse, player, i)) word &= ~uint32_t(s_buttons[i].pad_bit);
    return static_cast<int>(word);
}

// out takes four bytes: left X, left Y, right X, right Y. Only axes with a held direction are
// written, so the caller must fill in the resting or real stick values beforehand.
void psx_keybinds_sticks(const uint8_t* keys, int player, uint8_t* out) {
    if (!keys || !out || !valid_player(player)) return;
    const uint32_t mouse = mouse_buttons();
    // The positive direction is tested last, so holding Left and Right together gives 255.
    auto axis = [&](int byte, int neg, int pos) {
        if (held(keys, mouse, player, neg)) out[byte] = 0;
        if (held(keys, mouse, player, pos)) out[byte] = 255;
    };
    axis(0, kLsLeft, kLsRight);
    axis(1, kLsUp, kLsDown);
    axis(2, kRsLeft, kRsRight);
    axis(3, kRsUp, kRsDown);
}

// Tells whether any D-pad direction is held, through its primary or its alternate binding.
int psx_keybinds_dpad_active(const uint8_t* keys, int player) {
    if (!keys || !valid_player(player)) return 0;
    const uint32_t mouse = mouse_buttons();
    for (int i : {kUp, kDown, kLeft, kRight})
        if (held(keys, mouse, player, i)) return 1;
    return 0;
}

// Points at the live primary bindings, row 0 being player 1, so later changes show through it.
// Alternates are not included.
const KeybindRecord* psx_keybinds_get() { return s_keybinds.binds; }
int psx_keybinds_button_count() { return kKeybindInputs; }
const char* psx_keybinds_button_name(int i) { return (i >= 0 && i < kKeybindInputs) ? s_buttons[i].name : "?"; }
const char* psx_keybinds_button_label(int i) { return (i >= 0 && i < kKeybindInputs) ? s_buttons[i].label : "?"; }

// 0 is returned for a bad player or input as well as for an unbound one.
int psx_keybinds_get_button(int player, int i) {
    return (valid_player(player) && i >= 0 && i < kKeybindInputs) ? s_keybinds.binds[player - 1][i] : 0;
}
// The code is stored unchecked and takes effect with the next query; the file stays as it is until
// psx_keybinds_save.
void psx_keybinds_set_button(int player, int i, int code) {
    if (valid_player(player) && i >= 0 && i < kKeybindInputs) s_keybinds.binds[player - 1][i] = code;
}
// Unlike the primary accessors, this one and its setter use player 1's row when the player number
// is out of range.
int psx_keybinds_get_button_alt(int player, int i) {
    if (i < 0 || i >= kKeybindInputs) return 0;
    return s_keybinds.alt_binds[valid_player(player) ? player - 1 : 0][i];
}
void psx_keybinds_set_button_alt(int player, int i, int code) {
    if (i < 0 || i >= kKeybindInputs) return;
    s_keybinds.alt_binds[valid_player(player) ? player - 1 : 0][i] = code;
}
// Restores one player's primaries and clears the alternates, in memory only.
void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    std::memcpy(s_keybinds.binds[player - 1], s_keybinds.default_binds, sizeof s_keybinds.default_binds);
    std::memset(s_keybinds.alt_binds[player - 1], 0, sizeof s_keybinds.alt_binds[player - 1]);
}
void psx_keybinds_save() {
    // Without an earlier psx_keybinds_init the file goes to the working directory.
    if (!s_keybinds.ini_path[0]) derive_ini_path(nullptr, s_keybinds.ini_path, sizeof s_keybinds.ini_path);
    write_ini();
}
// Forgets the file path too, so a save that follows without psx_keybinds_init derives the default
// one.
void psx_keybinds_reset() { reset_state(); }
