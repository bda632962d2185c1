// keybinds.ini of the NES runtime as the launcher reads and writes it.
#include "launcher/othersys/rui_nes_binds.h"

#include "launcher/ini_text.h"
#include "launcher/launcher_binds.h"
#include "launcher/othersys/othersys_keys.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// A key's position in this table is its index in s_nes.keys, in both default tables and in
// kRunnerOrder, so they must be reordered together. The names stay lower case because load()
// lowers a key before comparing it.
const char* const kNesKbKeyName[kNesKeys] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// Positions pair with kNesCameraDefaults: entry 4, roll_left, starts as scancode 95, which is
// keypad 7.
const char* const kNesCameraKeyName[kNesCameraKeys] = {
    "look_up",  "look_down", "look_left",      "look_right",    "roll_left", "roll_right",
    "zoom_in",  "zoom_out",  "sprite_smaller", "sprite_larger", "reset",     "toggle",
};

namespace {

// Entries follow kNesKbKeyName, so a, at index 4, defaults to scancode 29 for the first player and
// 14 for the second.
constexpr int kNesDefaultsP1[kNesKeys] = {82, 81, 80, 79, 29, 27, 40, 49};
constexpr int kNesDefaultsP2[kNesKeys] = {26, 22, 4, 7, 14, 15, 49, 229};
// Keypad 8, 2, 4, 6, 7, 9, plus, minus, 1, 3, 5, 0.
constexpr int kNesCameraDefaults[kNesCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// The order the game's runtime lists a player's keys in: a, b, select, start, up, down, left, right.
constexpr int kRunnerOrder[kNesKeys] = {4, 5, 7, 6, 0, 1, 2, 3};
constexpr size_t kLinePiece = 255;
constexpr size_t kFlagChars = 15;

const char* const kFileHead[] = {
    "# NES Controller Keybinds",
    "# Edit key names to customize. Use SDL key names.",
    "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right",
    "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift",
    "",
};
// Written once, ahead of both gamepad sections. load() files those sections under kNone and skips
// their lines, so their contents never reach s_nes.
const char* const kGamepadHelp[] = {
    "# Gamepad bindings (SDL game-controller button names).",
    "# Values may list multiple buttons separated by commas, e.g. \"a, b\".",
    "# Valid names: a b x y back start guide leftshoulder rightshoulder",
    "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).",
    "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.",
    "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).",
    "",
};
const char* const kGamepadSection[] = {
    "a = a,b",     "b = x,y",        "select = back",   "start = start", "up = dpup",
    "down = dpdown", "left = dpleft", "right = dpright", "deadzone = 16000", "analog = true",
};

// One table serves the whole process and does not remember its path. Once loaded is set, the
// getters ignore the path and the setters use it only as the place to write, so callers should
// keep to one path.
struct NesBinds {
    int keys[kNesPlayers][kNesKeys];
    int zapper_mouse;
    int zapper_crosshair;
    int camera[kNesCameraKeys];
    // Marks the camera keys the file had a line for; init writes the unmarked ones.
    bool camera_seen[kNesCameraKeys];
    bool loaded;
};
NesBinds s_nes;

void set_defaults() {
    std::memcpy(s_nes.keys[0], kNesDefaultsP1, sizeof kNesDefaultsP1);
    std::memcpy(s_nes.keys[1], kNesDefaultsP2, sizeof kNesDefaultsP2);
    std::memcpy(s_nes.camera, kNesCameraDefaults, sizeof kNesCameraDefaults);
    s_nes.zapper_mouse = 1;
    s_nes.zapper_crosshair = 1;
    // Marks left from an earlier load would hide keys that the file now lacks when init runs
    // again.
    std::memset(s_nes.camera_seen, 0, sizeof s_nes.camera_seen);
}

// Init sets the flag itself, so the file is read here once at most; calling rui_nes_binds_init
// directly still rereads it.
void ensure_loaded(const char* path) {
    if (!s_nes.loaded) rui_nes_binds_init(path);
}

// A null or empty path falls back to a name relative to the working directory.
const char* file_path(const char* path) { return (path && *path) ? path : "keybinds.ini"; }

// Players count from 0 in the code and from 1 in the file: player 0 gives "player1".
std::string player_section(int player) { return "player" + std::to_string(player + 1); }

int key_index(const char* const* names, int count, const std::string& key) {
    for (int i = 0; i < count; ++i) {
        if (key == names[i]) return i;
    }
    return -1;
}

bool flag_value(const std::string& value) {
    // The accepted words have at most 4 characters, so the cut to 15 cannot turn a longer value
    // into a match. Anything else, an empty value included, reads as false.
    const std::string v = ini_lower(value.substr(0, kFlagChars));
    return v == "true" || v == "1" || v == "yes";
}

// Lays the file over what the table already holds: a key without a line keeps its value, and of
// two lines for one key the later wins.
void load(const std::string& text) {
    enum Section { kNone, kPlayer1, kPlayer2, kZapper, kCamera };
    Section section = kNone;
    for (const std::string& piece : ini_line_pieces(text, kLinePiece)) {
        const std::string line = ini_trim(piece, " \t\r\n\f\v");
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For "[zapper]" the bracket is at 7, so 6 characters are taken. Without a closing
            // bracket the rest of the line is the name. Section names must match in case, unlike
            // key names, and an unknown one turns off reading until the next header.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            section = name == "player1" ? kPlayer1 : name == "player2" ? kPlayer2 : name == "zapper" ? kZapper
                    : name == "camera"  ? kCamera
                                        : kNone;
            continue;
        }
        // The first equals sign splits the line, so "a = =" gives the value "=". Comment signs
        // count only at the start of a line, which lets "a = ;" keep ";" as its key name.
        const size_t eq = line.find('=');
        if (section == kNone || eq == std::string::npos) continue;
        const std::string key = ini_lower(ini_trim(line.substr(0, eq), " \t\r\n\f\v"));
        const std::string value = ini_trim(line.substr(eq + 1), " \t\r\n\f\v");
        if (section == kPlayer1 || section == kPlayer2) {
            const int i = key_index(kNesKbKeyName, kNesKeys, key);
            if (i >= 0) s_nes.keys[section == kPlayer1 ? 0 : 1][i] = othersys_scancode_from_name(value.c_str());
        } else if (section == kCamera) {
            const int i = key_index(kNesCameraKeyName, kNesCameraKeys, key);
            if (i >= 0) {
                s_nes.camera[i] = othersys_scancode_from_name(value.c_str());
                // A line marks the key whatever its value is, so init leaves that line alone.
                s_nes.camera_seen[i] = true;
            }
        } else if (key == "mouse") {
            // kNone was skipped above and the other sections have their own branches, so only the
            // zapper section gets here.
            s_nes.zapper_mouse = flag_value(value);
        } else if (key == "crosshair") {
            s_nes.zapper_crosshair = flag_value(value);
        }
    }
}

// Writes the table as it stands. Init calls this right after set_defaults() and only when the file
// is missing, so the new file holds the defaults.
void create_file(const char* path) {
    std::vector<std::string> lines(std::begin(kFileHead), std::end(kFileHead));
    for (int p = 0; p < kNesPlayers; ++p) {
        lines.push_back("[" + player_section(p) + "]");
        // The first index is 4, so a player's section begins with a and ends with right.
        for (int i : kRunnerOrder) {
            lines.push_back(std::string(kNesKbKeyName[i]) + " = " + othersys_scancode_file_name(s_nes.keys[p][i]));
        }
        lines.emplace_back();
    }
    lines.emplace_back("[zapper]");
    lines.emplace_back("# Mouse as the Zapper light gun (default on for Zapper games):");
    lines.emplace_back("# left click = trigger, mouse position = aim.  Set false to disable.");
    lines.push_back(std::string("mouse = ") + (s_nes.zapper_mouse ? "true" : "false"));
    lines.emplace_back("# Show a crosshair at the aim point (and hide the OS cursor).");
    lines.push_back(std::string("crosshair = ") + (s_nes.zapper_crosshair ? "true" : "false"));
    lines.emplace_back();
    lines.emplace_back("[camera]");
    lines.emplace_back("# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.");
    for (int i = 0; i < kNesCameraKeys; ++i) {
        lines.push_back(std::string(kNesCameraKeyName[i]) + " = " + othersys_scancode_file_name(s_nes.camera[i]));
    }
    lines.emplace_back();
    lines.insert(lines.end(), std::begin(kGamepadHelp), std::end(kGamepadHelp));
    for (int pad = 1; pad <= 2; ++pad) {
        lines.push_back("[gamepad" + std::to_string(pad) + "]");
        lines.insert(lines.end(), std::begin(kGamepadSection), std::end(kGamepadSection));
        lines.emplace_back();
    }
    othersys_write_lines(path, lines);
}

// Takes the value from s_nes, so the table has to be changed before this is called.
void write_key(const char* path, int player, int index) {
    launcher_ini_kv_write(file_path(path), player_section(player).c_str(), kNesKbKeyName[index],
                          othersys_scancode_file_name(s_nes.keys[player][index]).c_str());
}

void write_camera_key(const char* path, int index) {
    launcher_ini_kv_write(file_path(path), "camera", kNesCameraKeyName[index],
                          othersys_scancode_file_name(s_nes.camera[index]).c_str());
}

}  // namespace

// There are three outcomes: a file that was read is laid over the defaults, a missing one is
// created, and one that exists but cannot be read is left untouched while the defaults apply.
void rui_nes_binds_init(const char* path) {
    set_defaults();
    // Set whatever the read brings, so a failed read is not tried again on every get or set.
    s_nes.loaded = true;
    std::string text;
    bool missing = false;
    if (othersys_read_text(file_path(path), &text, &missing)) {
        load(text);
        // Files from before the camera keys get them with their defaults, so players can find them.
        for (int i = 0; i < kNesCameraKeys; ++i) {
            if (!s_nes.camera_seen[i]) write_camera_key(path, i);
        }
    } else if (missing) {
        create_file(file_path(path));
    }
}

int rui_nes_binds_get(const char* path, int player, int index) {
    ensure_loaded(path);
    if (player < 0 || player >= kNesPlayers || index < 0 || index >= kNesKeys) return 0;
    return s_nes.keys[player][index];
}

void rui_nes_binds_set(const char* path, int player, int index, int scancode) {
    ensure_loaded(path);
    if (player < 0 || player >= kNesPlayers || index < 0 || index >= kNesKeys) return;
    s_nes.keys[player][index] = scancode;
    write_key(path, player, index);
}

void rui_nes_binds_reset(const char* path, int player) {
    ensure_loaded(path);
    if (player < 0 || player >= kNesPlayers) return;
    // The player was checked first because any value but 0 picks the second table here. Both
    // tables hold 8 ints, so one size serves both.
    std::memcpy(s_nes.keys[player], player == 0 ? kNesDefaultsP1 : kNesDefaultsP2, sizeof kNesDefaultsP1);
    for (int i = 0; i < kNesKeys; ++i) write_key(path, player, i);
}

void rui_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
    ensure_loaded(path);
    if (mouse) *mouse = s_nes.zapper_mouse;
    if (crosshair) *crosshair = s_nes.zapper_crosshair;
}

void rui_nes_zapper_set(const char* path, int mouse, int crosshair) {
    // With the table not yet loaded, the first later use resets both flags to their defaults and
    // rereads the file, so it is the two writes below that carry the new values over.
    s_nes.zapper_mouse = mouse ? 1 : 0;
    s_nes.zapper_crosshair = crosshair ? 1 : 0;
    launcher_ini_kv_write(file_path(path), "zapper", "mouse", s_nes.zapper_mouse ? "true" : "false");
    launcher_ini_kv_write(file_path(path), "zapper", "crosshair", s_nes.zapper_crosshair ? "true" : "false");
}

int rui_nes_camera_bind_get(const char* path, int index) {
    ensure_loaded(path);
    return (index >= 0 && index < kNesCameraKeys) ? s_nes.camera[index] : 0;
}

void rui_nes_camera_bind_set(const char* path, int index, int code) {
    ensure_loaded(path);
    if (index < 0 || index >= kNesCameraKeys) return;
    s_nes.camera[index] = code;
    write_camera_key(path, index);
}

void rui_nes_camera_bind_reset(const char* path) {
    ensure_loaded(path);
    std::memcpy(s_nes.camera, kNesCameraDefaults, sizeof kNesCameraDefaults);
    for (int i = 0; i < kNesCameraKeys; ++i) write_camera_key(path, i);
}
