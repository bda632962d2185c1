/*
 * Builds the gamepad binding tables from input.ini: a default mapping and a separate copy for each
 * device section. A load first puts the built-in sources into controller_map and empties the
 * device maps, then either creates the file or lets read_file replace entries section by section,
 * and finally starts the keyboard bindings. Built-in and file sources both go through
 * parse_source_list, so a name means the same in either. The results are the two global maps and
 * the dead zone; references from controller_map_for hold only until the next load.
 */
#include "frontend/input_config.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

#include "base/runtime_paths.h"
#include "config/psx_keybinds.h"
#include "frontend/pad_input.h"
#include "frontend/presentation_state.h"
#include "platform/user_file.h"

PsxPadMapping controller_map;
std::unordered_map<std::string, PsxPadMapping> controller_maps_by_guid;

namespace {

constexpr int kDeadzoneMax = 32767;
// An input.ini is a few KiB; anything far larger is some other file.
constexpr uint64_t kInputFileMaxBytes = 1u << 20;
// Includes the carriage return, which std::getline can leave at the end of a CR LF line.
constexpr const char* kWhite = " \t\n\v\f\r";

// default_source is in file syntax: it is parsed on reset and written into a new file. The rows of
// kEntries must stay in PadMapEntry order, because reset_default_map copies them by index. A row
// with both bits 0, such as rs_up, carries only its sources.
struct EntryRow {
    const char* name;
    uint16_t pad_bit;
    uint16_t dir_bit;
    const char* default_source;
};
// The PS1 pad word bits (active low) and, for the left stick, the d-pad bit a digital pad gets instead.
constexpr EntryRow kEntries[kPadMapEntries] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

// Source names of the file. Trigger names take a "-" suffix for their negative direction; the four stick
// axis names need a suffix; the ls/rs direction names carry their own.
enum NameKind { kButton, kTrigger, kStickAxis, kFixedAxis };
struct SourceName {
    const char* name;
    NameKind kind;
    int code;
    bool negative;  // kFixedAxis only
};
// Searched before SDL's own names, so a name listed here decides. Several names can share a code:
// leftshoulder, lb and l1 all give button 9. In the axis and trigger rows the code is the axis
// number.
constexpr SourceName kSourceNames[] = {
    {"a", kButton, 0, false},
    {"b", kButton, 1, false},
    {"x", kButton, 2, false},
    {"y", kButton, 3, false},
    {"back", kButton, 4, false},
    {"view", kButton, 4, false},
    {"select", kButton, 4, false},
    {"guide", kButton, 5, false},
    {"start", kButton, 6, false},
    {"menu", kButton, 6, false},
    {"leftstick", kButton, 7, false},
    {"rightstick", kButton, 8, false},
    {"leftshoulder", kButton, 9, false},
    {"lb", kButton, 9, false},
    {"l1", kButton, 9, false},
    {"rightshoulder", kButton, 10, false},
    {"rb", kButton, 10, false},
    {"r1", kButton, 10, false},
    {"dpup", kButton, 11, false},
    {"dpadup", kButton, 11, false},
    {"dpdown", kButton, 12, false},
    {"dpaddown", kButton, 12, false},
    {"dpleft", kButton, 13, false},
    {"dpadleft", kButton, 13, false},
    {"dpright", kButton, 14, false},
    {"dpadright", kButton, 14, false},
    {"lefttrigger", kTrigger, 4, false},
    {"lt", kTrigger, 4, false},
    {"l2", kTrigger, 4, false},
    {"righttrigger", kTrigger, 5, false},
    {"rt", kTrigger, 5, false},
    {"r2", kTrigger, 5, false},
    {"leftx", kStickAxis, 0, false},
    {"lefty", kStickAxis, 1, false},
    {"rightx", kStickAxis, 2, false},
    {"righty", kStickAxis, 3, false},
    {"lsright", kFixedAxis, 0, false},
    {"lsleft", kFixedAxis, 0, true},
    {"lsdown", kFixedAxis, 1, false},
    {"lsup", kFixedAxis, 1, true},
    {"rsright", kFixedAxis, 2, false},
    {"rsleft", kFixedAxis, 2, true},
    {"rsdown", kFixedAxis, 3, false},
    {"rsup", kFixedAxis, 3, true},
};

std::string trim(const std::string& s) {
    const size_t b = s.find_first_not_of(kWhite);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(kWhite) - b + 1);
}

// ASCII only: bytes of other characters stay as they are, whatever the locale.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Leading white space, an optional sign and decimal digits up to the first other character; no digits: 0.
// Saturates instead of overflowing.
long long parse_leading_int(const std::string& text) {
    size_t i = text.find_first_not_of(kWhite);
    if (i == std::string::npos) return 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    long long v = 0;
    // The cap of 2^40 is applied after each digit, so v * 10 + 9 stays far below the long long
    // limit however many digits follow.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = std::min(v * 10 + (text[i] - '0'), 1LL << 40);
    return negative ? -v : v;
}

PsxButtonMap* entry_named(PsxPadMapping& map, const std::string& name) {
    for (PsxButtonMap& e : map)
        if (name == e.name) return &e;
    return nullptr;
}

void reset_default_map() {
    for (int i = 0; i < kPadMapEntries; ++i) {
        // The name must be set before apply_sources_to_map, which finds the entry by it. On the
        // first load later entries still have null names; going in index order makes the search
        // stop at entry i before it reaches one.
        PsxButtonMap& e = controller_map[i];
        e.pad_bit = kEntries[i].pad_bit;
        e.name = kEntries[i].name;
        e.dir_bit = kEntries[i].dir_bit;
        e.sources.clear();
        apply_sources_to_map(kEntries[i].name, kEntries[i].default_source);
    }
}

// Names and pad bits stay, so lookups by name or index still work, but no entry has a source left
// to press it.
void strip_all_sources() {
    for (PsxButtonMap& e : controller_map) e.sources.clear();
    for (auto& [guid, map] : controller_maps_by_guid)
        for (PsxButtonMap& e : map) e.sources.clear();
}

void write_default_file(const std::string& path) {
    std::string error;
    if (!platform_write_user_file(path, input_default_file_text(), &error))
        (void)error;  // the defaults are in force either way; the loader prints nothing
}

void read_file(std::istream& in) {
    bool enabled = true;
    std::string section;
    PsxPadMapping* target = nullptr;  // the mapping the current section's entry lines replace
    std::string line;
    while (std::getline(in, line)) {
        const size_t cut = line.find_first_of(";#");
        if (cut != std::string::npos) line.resize(cut);
        line = trim(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            // A line that starts with '[' and ends with ']' has at least two characters, so size()
            // - 2 cannot wrap. Lower-casing the header also folds the GUID text that becomes the
            // map key.
            section = lower(trim(line.substr(1, line.size() - 2)));
            // Without this reset, lines of an unrelated section would change the mapping opened
            // before it.
            target = nullptr;
            if (section == "mapping") {
                target = &controller_map;
            } else if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
                // A device's mapping starts as a copy of the default one as it stands at this line.
                auto [it, fresh] = controller_maps_by_guid.try_emplace(section.substr(8), controller_map);
                // A repeated header finds the map made earlier and goes on changing it, without a
                // new copy. The pointer survives later insertions, because an unordered_map does
                // not move its elements.
                target = &it->second;
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        if (section == "controller") {
            if (key == "enabled") {
                const std::string v = lower(value);
                if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
                else if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
            } else if (key == "deadzone") {
                // Text without digits gives 0, -5 is raised to 0 and 40000 is lowered to 32767.
                // Without such a line the value from before the load stays.
                controller_deadzone = static_cast<int>(std::clamp(parse_leading_int(value), 0LL, 1LL * kDeadzoneMax));
            }
        } else if (target) {
            // The list replaces the entry's sources: cross = b drops the default a, and an empty
            // value or none leaves the entry without a source. Unknown entry names are ignored.
            if (PsxButtonMap* e = entry_named(*target, key)) e->sources = parse_source_list(value);
        }
    }
    // Done after the last line, so no mapping section can fill entries again, wherever the switch
    // stands in the file.
    if (!enabled) strip_all_sources();
}

}  // namespace

const char* input_default_source(int entry) {
    return entry >= 0 && entry < kPadMapEntries ? kEntries[entry].default_source : "";
}

std::string input_default_file_text() {
    std::string t =
        "; Tessaly input mapping. PSX buttons are active when any listed source is pressed.\n"
        "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
        "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
        "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
        "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
        "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
        "\n"
        "[controller]\n"
        "enabled = true\n"
        "device = 0\n"
        "deadzone = 3277\n"
        "\n"
        "[mapping]\n";
    // Generated from kEntries, so a new file lists the same bindings as the built-in defaults; its
    // first entry line is up = dpup.
    for (const EntryRow& e : kEntries) t += std::string(e.name) + " = " + e.default_source + "\n";
    return t;
}

// Keeps the order given and any duplicates: "a, lefty-" gives button 0, then the negative side of
// axis 1. Pieces that name nothing known are dropped without a message, so the result may be
// empty.
std::vector<PadInputSource> parse_source_list(const std::string& text) {
    std::vector<PadInputSource> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = lower(trim(text.substr(start, comma - start)));
        // Advanced before the continue statements below; otherwise a skipped piece would be read
        // again forever.
        start = comma + 1;
        if (piece.empty() || piece == "none" || piece == "disabled") continue;
        int suffix = 0;  // +1 positive, -1 negative
        // The sign is cut off only after a word character, so a lone + or a doubled sign stays in
        // the name and finds no table row.
        if (piece.size() >= 2 && (piece.back() == '+' || piece.back() == '-') && is_word_char(piece[piece.size() - 2])) {
            suffix = piece.back() == '+' ? 1 : -1;
            piece.pop_back();
        }
        const SourceName* known = nullptr;
        for (const SourceName& n : kSourceNames)
            if (piece == n.name) {
                known = &n;
                break;
            }
        if (known) {
            // Buttons and the ls/rs direction names ignore a sign, and a trigger without one means
            // its positive direction. A bare leftx names no direction, so it adds nothing.
            switch (known->kind) {
                case kButton: out.push_back({kPadSourceButton, known->code}); break;
                case kTrigger:
                    out.push_back({suffix < 0 ? kPadSourceAxisNegative : kPadSourceAxisPositive, known->code});
                    break;
                case kStickAxis:
                    if (suffix != 0)
                        out.push_back({suffix < 0 ? kPadSourceAxisNegative : kPadSourceAxisPositive, known->code});
                    break;
                case kFixedAxis:
                    out.push_back({known->negative ? kPadSourceAxisNegative : kPadSourceAxisPositive, known->code});
                    break;
            }
            continue;
        }
        // Serves buttons the table lacks, such as paddles, as far as the SDL in use knows their
        // names.
        const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(piece.c_str());
        if (b != SDL_CONTROLLER_BUTTON_INVALID) {
            out.push_back({kPadSourceButton, static_cast<int32_t>(b)});
            continue;
        }
        const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(piece.c_str());
        if (a != SDL_CONTROLLER_AXIS_INVALID)
            out.push_back({suffix < 0 ? kPadSourceAxisNegative : kPadSourceAxisPositive, static_cast<int32_t>(a)});
    }
    return out;
}

void apply_sources_to_map(const std::string& entry_name, const std::string& source_text) {
    if (PsxButtonMap* e = entry_named(controller_map, entry_name)) e->sources = parse_source_list(source_text);
}

const PsxPadMapping& controller_map_for(const PlayerInput& player) {
    if (player.guid[0]) {
        // Stored keys are lower case, so player.guid must be too for the lookup to succeed.
        const auto it = controller_maps_by_guid.find(player.guid);
        if (it != controller_maps_by_guid.end()) return it->second;
    }
    return controller_map;
}

void load_input_config_file(const std::string& ini_path, const std::string& keybinds_dir) {
    // Comes before the file is touched, so a missing or unreadable file leaves the built-in
    // sources, and read_file has a complete map to copy for each device section.
    reset_default_map();
    controller_maps_by_guid.clear();
    std::error_code ec;
    const auto status = std::filesystem::status(ini_path, ec);
    // A failed status query is treated like a missing file. The new file is not read back, since
    // its entries equal the map just reset.
    if (ec || !std::filesystem::exists(status)) {
        write_default_file(ini_path);
    } else {
        // Only a regular file: a FIFO in its place would block the start, a device would never end.
        std::string text, why;
        if (platform_read_regular_file(ini_path, kInputFileMaxBytes, &text, &why)) {
            std::istringstream in(text);
            read_file(in);
        } else {
            std::fprintf(stderr, "tessaly: %s; the default controller bindings serve this run\n", why.c_str());
        }
    }
    // A trailing separator: the keyboard bindings' loader would take a folder name with a dot for a file.
    std::string folder = keybinds_dir;
    // /opt/game.d becomes /opt/game.d/, while an empty name stays empty, since a slash alone would
    // mean the root folder.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    psx_keybinds_init(folder.c_str());
}

void load_input_config(const char* argv0) {
    const std::filesystem::path dir = exe_dir_from_argv(argv0);
    load_input_config_file((dir / kInputIniName).string(), dir.string());
}
