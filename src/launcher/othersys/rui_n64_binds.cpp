// input.cfg as the launcher reads and writes it.
#include "launcher/othersys/rui_n64_binds.h"

#include "launcher/ini_text.h"
#include "launcher/othersys/othersys_keys.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Keeps up to two bindings per input for a keyboard and a gamepad, loads them from a text file and
// saves them back. The first get, set or reset fills the table with defaults and lets read_line
// lay the file's lines over them. A change goes to the table first, and write_file then produces
// the whole file from it, so foreign lines and comments are not carried over. Names, default
// tables and the in-memory table share one input order. rui_n64_binds_label is separate and turns
// a kind and value into display text.
const char* const kN64InputKey[kN64Inputs] = {
    "A",     "B",    "Z",    "START",  "DPAD_UP", "DPAD_DOWN", "DPAD_LEFT",  "DPAD_RIGHT", "L",
    "R",     "C_UP", "C_DOWN", "C_LEFT", "C_RIGHT", "STICK_UP", "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT",
};

namespace {

struct Binding {
    int kind;
    int value;
};
// The value -1 keeps an empty slot apart from button, axis or key number 0.
constexpr Binding kEmpty{kN64None, -1};

using DeviceTable = Binding[kN64Inputs][kN64BindingsPerInput];

// Rows follow kN64InputKey and columns are the binding slots: the third row is "Z", bound to keys
// 225 and 44.
constexpr DeviceTable kN64DefaultsKb = {
    {{kN64Key, 27}, kEmpty},  {{kN64Key, 29}, kEmpty},  {{kN64Key, 225}, {kN64Key, 44}}, {{kN64Key, 40}, {kN64Key, 88}},
    {{kN64Key, 82}, kEmpty},  {{kN64Key, 81}, kEmpty},  {{kN64Key, 80}, kEmpty},         {{kN64Key, 79}, kEmpty},
    {{kN64Key, 20}, kEmpty},  {{kN64Key, 8}, kEmpty},   {{kN64Key, 12}, kEmpty},         {{kN64Key, 14}, kEmpty},
    {{kN64Key, 13}, kEmpty},  {{kN64Key, 15}, kEmpty},  {{kN64Key, 26}, kEmpty},         {{kN64Key, 22}, kEmpty},
    {{kN64Key, 4}, kEmpty},   {{kN64Key, 7}, kEmpty},
};
// Same row order as the keyboard table. "Z" takes the positive side of axes 4 and 5, which the
// labels below call LT and RT.
constexpr DeviceTable kN64DefaultsPad = {
    {{kN64Button, 0}, kEmpty},   {{kN64Button, 1}, kEmpty},   {{kN64AxisPos, 4}, {kN64AxisPos, 5}},
    {{kN64Button, 6}, kEmpty},   {{kN64Button, 11}, kEmpty},  {{kN64Button, 12}, kEmpty},
    {{kN64Button, 13}, kEmpty},  {{kN64Button, 14}, kEmpty},  {{kN64Button, 9}, kEmpty},
    {{kN64Button, 10}, kEmpty},  {{kN64AxisNeg, 3}, kEmpty},  {{kN64AxisPos, 3}, kEmpty},
    {{kN64AxisNeg, 2}, kEmpty},  {{kN64AxisPos, 2}, kEmpty},  {{kN64AxisNeg, 1}, kEmpty},
    {{kN64AxisPos, 1}, kEmpty},  {{kN64AxisNeg, 0}, kEmpty},  {{kN64AxisPos, 0}, kEmpty},
};

// The position is the device number used throughout: 0 keyboard, 1 gamepad.
constexpr const char* kDeviceWord[kN64Devices] = {"kb", "pad"};
// Kinds 1..7 as the file spells them.
constexpr const char* kKindWord[] = {nullptr, "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};
// Counts the null entry at 0 as well, so a kind can index kKindWord directly.
constexpr int kKindCount = 8;
constexpr size_t kLinePiece = 255;

const char* const kHeader[] = {
    "# Fernhollow input bindings - managed by the launcher's",
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>",
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)",
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none",
};

// Indexed by the button number of a binding, so the order must stay as it is.
constexpr const char* kButtonLabel[] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",      "Start", "L3",
                                        "R3", "LB", "RB",       "D-Pad Up",   "D-Pad Down", "D-Pad Left", "D-Pad Right"};
constexpr const char* kAxisPosLabel[] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
// The triggers at 4 and 5 read the same in both axis tables, while the sticks name the direction.
constexpr const char* kAxisNegLabel[] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};

struct N64Binds {
    DeviceTable table[kN64Devices];
    // False at start through static storage; init sets it even when the file cannot be read, so
    // later calls do not try again.
    bool loaded;
};
N64Binds s_n64;

void set_defaults() {
    std::memcpy(s_n64.table[0], kN64DefaultsKb, sizeof kN64DefaultsKb);
    std::memcpy(s_n64.table[1], kN64DefaultsPad, sizeof kN64DefaultsPad);
}

void ensure_loaded(const char* path) {
    if (!s_n64.loaded) rui_n64_binds_init(path);
}

// Guards the table accesses of the getter and the setter; the three numbers come straight from the
// caller.
bool valid(int device, int input, int index) {
    return device >= 0 && device < kN64Devices && input >= 0 && input < kN64Inputs && index >= 0 &&
           index < kN64BindingsPerInput;
}

int find(const char* const* names, int count, const std::string& word) {
    for (int i = 0; i < count; ++i) {
        // Null names are skipped, so the empty entry of kKindWord is not compared and kind 0
        // cannot come from a word.
        if (names[i] && word == names[i]) return i;
    }
    return -1;
}

// One "<dev>.<input>.<idx>=<field>" line into the table; anything malformed is ignored.
void read_line(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty() || line[0] == '#') return;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string name = line.substr(0, eq);
    const std::string field = line.substr(eq + 1);
    const size_t first = name.find('.');
    const size_t last = name.rfind('.');
    // Two separate dots are required. "kb.A.0" has them at 2 and 4, which gives device "kb", input
    // "A" and index 0; "kb.A" is ignored.
    if (first == std::string::npos || first == last) return;
    const int device = find(kDeviceWord, kN64Devices, name.substr(0, first));
    const int input = find(kN64InputKey, kN64Inputs, name.substr(first + 1, last - first - 1));
    int index = -1;
    // Checked before the table is touched, so an unknown device or input or a slot out of range
    // changes nothing.
    if (device < 0 || input < 0 || std::sscanf(name.c_str() + last + 1, "%d", &index) != 1 || index < 0 ||
        index >= kN64BindingsPerInput) {
        return;
    }
    Binding binding = kEmpty;
    if (field != "none") {
        const size_t colon = field.find(':');
        if (colon == std::string::npos) return;
        const int kind = find(kKindWord, kKindCount, field.substr(0, colon));
        int value = 0;
        // An unknown kind or a missing number drops the line and leaves the slot's earlier
        // binding, unlike "none", which empties it.
        if (kind < 0 || std::sscanf(field.c_str() + colon + 1, "%d", &value) != 1) return;
        binding = {kind, value};
    }
    Binding (&slots)[kN64BindingsPerInput] = s_n64.table[device][input];
    // Slot 0 has to be listed before slot 1, because reading index 0 clears the second slot;
    // write_file emits them in that order.
    slots[index] = binding;
    // A file that lists only the first binding of an input means just that one.
    if (index == 0) slots[1] = kEmpty;
}

void write_file(const char* path) {
    std::vector<std::string> lines(std::begin(kHeader), std::end(kHeader));
    char line[96];
    for (int d = 0; d < kN64Devices; ++d) {
        for (int i = 0; i < kN64Inputs; ++i) {
            for (int b = 0; b < kN64BindingsPerInput; ++b) {
                // An empty second slot beside a filled first needs no line either, since reading
                // the first one clears it.
                const Binding& binding = s_n64.table[d][i][b];
                // An empty first binding writes no line: the next load shows the default again.
                if (binding.kind == kN64None) continue;
                char field[32];
                if (binding.kind > kN64None && binding.kind < kKindCount) {
                    std::snprintf(field, sizeof field, "%s:%d", kKindWord[binding.kind], binding.value);
                } else {
                    // Reached by a kind outside the known range, which rui_n64_binds_set stores
                    // unchecked; the next load finds the slot empty.
                    std::snprintf(field, sizeof field, "none");
                }
                std::snprintf(line, sizeof line, "%s.%s.%d=%s", kDeviceWord[d], kN64InputKey[i], b, field);
                lines.emplace_back(line);
            }
        }
    }
    othersys_write_lines(path, lines);
}

// N is deduced from the table, so the bound follows when labels are added; a negative index also
// gets the fallback.
template <size_t N>
const char* entry(const char* const (&table)[N], int index, const char* other) {
    return index >= 0 && index < static_cast<int>(N) ? table[index] : other;
}

}  // namespace

void rui_n64_binds_init(const char* path) {
    // Inputs the file does not mention keep these values; a repeated init drops changes held in
    // memory.
    set_defaults();
    s_n64.loaded = true;
    std::string text;
    if (!othersys_read_text(path, &text)) return;
    for (const std::string& line : ini_line_pieces(text, kLinePiece)) read_line(line);
}

void rui_n64_binds_get(const char* path, int device, int input, int index, int* kind, int* value) {
    // Filled before the index check, so a request out of range reports an empty binding. Either
    // pointer may be null.
    if (kind) *kind = kN64None;
    if (value) *value = -1;
    ensure_loaded(path);
    if (!valid(device, input, index)) return;
    const Binding& binding = s_n64.table[device][input][index];
    if (kind) *kind = binding.kind;
    if (value) *value = binding.value;
}

void rui_n64_binds_set(const char* path, int device, int input, int index, int kind, int value) {
    // Needed before the change: a later load would overwrite it, and the write below puts out both
    // devices.
    ensure_loaded(path);
    if (!valid(device, input, index)) return;
    s_n64.table[device][input][index] = {kind, value};
    write_file(path);
}

void rui_n64_binds_reset_device(const char* path, int device) {
    ensure_loaded(path);
    if (device < 0 || device >= kN64Devices) return;
    // Both default tables are of type DeviceTable, so one size fits either. The other device keeps
    // its bindings but is written again too.
    std::memcpy(s_n64.table[device], device == 0 ? kN64DefaultsKb : kN64DefaultsPad, sizeof(DeviceTable));
    write_file(path);
}

void rui_n64_binds_label(int kind, int value, char* buf, size_t size) {
    if (!buf || size == 0) return;
    switch (kind) {
        case kN64Key: {
            const std::string name = othersys_scancode_file_name(value);
            // "None" is taken as having no name, and the number is shown instead, such as "Key
            // 300".
            if (name == "None") {
                std::snprintf(buf, size, "Key %d", value);
            } else {
                std::snprintf(buf, size, "%s", name.c_str());
            }
            break;
        }
        // Numbers past the table show the bare word "Button". The joystick kinds below have no
        // name table and print the number: axis 2 negative is "Axis 2-".
        case kN64Button: std::snprintf(buf, size, "%s", entry(kButtonLabel, value, "Button")); break;
        case kN64AxisPos: std::snprintf(buf, size, "%s", entry(kAxisPosLabel, value, "Axis+")); break;
        case kN64AxisNeg: std::snprintf(buf, size, "%s", entry(kAxisNegLabel, value, "Axis-")); break;
        case kN64JoyButton: std::snprintf(buf, size, "Btn %d", value); break;
        case kN64JoyAxisPos: std::snprintf(buf, size, "Axis %d+", value); break;
        case kN64JoyAxisNeg: std::snprintf(buf, size, "Axis %d-", value); break;
        // An empty binding or an unknown kind shows a dash.
        default: std::snprintf(buf, size, "%s", "\u2014"); break;
    }
}
