// The launcher's sections of input.ini.
#include "launcher/rui_psx_pad_binds.h"

#include "config/binding_file.h"
#include "launcher/ini_text.h"
#include "launcher/launcher_text.h"
#include "launcher/rui_psx_binds.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Keeps one in-memory table, s_pad, holding the global mapping and the pad profiles, and mirrors
// it to the ini file. Public operations start with ensure_init, which loads the file unless the
// same path is already loaded; those that change something then call write_ini, which regenerates
// the launcher's sections from the table. Loading goes from text pieces through a section-driven
// parser into the table, followed by a repair of clashing d-pad sources. Array positions tie
// everything together: input i has the same index in the names, the defaults and each mapping.
constexpr const char* kPsxPadDefaults[kPsxInputs] = {
    "dpup", "dpdown", "dpleft", "dpright", "y", "b", "a", "x", "leftshoulder", "lefttrigger", "rightshoulder",
    "righttrigger", "leftstick", "rightstick", "start", "back", "lefty-", "lefty+", "leftx-", "leftx+",
    "righty-", "righty+", "rightx-", "rightx+",
};
// The start of a file in which nothing but the launcher's own sections would otherwise stand, so a
// new file also gets a [controller] section.
constexpr const char* kDefaultFileLines[] = {
    "; Tessaly input mapping. PSX buttons are active when any listed",
    "; source is pressed. Per-device overrides live in [mapping.<guid>].",
    "; [gamepads] lists previously used pads (guid = display name).",
    "",
    "[controller]",
    "enabled = true",
    "device = 0",
    "deadzone = 3277",
    "",
};
// On the 0..100 scale of PsxPadMap::deadzone; given to new profiles and reported for pads without
// one.
constexpr int kDefaultDeadzonePct = 10;
// Counts the terminating zero, so the parser cuts values to 47 characters.
constexpr size_t kSourceChars = 48;
constexpr size_t kLinePiece = 255;
constexpr uint64_t kMaxFileBytes = 1 << 20;

using Sources = char[kPsxInputs][kSourceChars];

// One slot of the profile table. Only in_use tells whether it is taken; clearing the slot frees it
// for alloc_map. An empty string in binds is an unbound input, and guid holds 39 characters plus
// the terminator.
struct PsxPadMap {
    char guid[40];
    char name[64];
    int name_custom;
    int deadzone;
    Sources binds;
    bool in_use;
};

// The path is part of the state: ensure_init compares it with the caller's to decide whether the
// table still belongs to the requested file.
struct PadBindsState {
    Sources global;
    PsxPadMap maps[kPsxPadProfiles];
    char path[1024];
    bool init;
};
PadBindsState s_pad;

bool empty(const char* s) { return !s || !*s; }

void set_defaults(Sources& sources) {
    for (int i = 0; i < kPsxInputs; ++i) safe_copy(sources[i], kPsxPadDefaults[i]);
}

// The comparison is case-sensitive. Guids read from the file were lowered while parsing, so a
// caller has to pass lower case to reach a loaded profile.
PsxPadMap* find_map(const char* guid) {
    if (empty(guid)) return nullptr;
    for (PsxPadMap& m : s_pad.maps) {
        if (m.in_use && std::strcmp(m.guid, guid) == 0) return &m;
    }
    return nullptr;
}

// Takes the first free slot, or returns null when all are taken; callers then leave the table as
// it is.
PsxPadMap* alloc_map(const char* guid) {
    for (PsxPadMap& m : s_pad.maps) {
        if (m.in_use) continue;
        m = PsxPadMap{};
        m.in_use = true;
        safe_copy(m.guid, guid);
        m.deadzone = kDefaultDeadzonePct;
        set_defaults(m.binds);
        // Bound global sources replace the defaults, while an input unbound globally keeps its
        // default. During a load the global table may still hold defaults, because write_ini puts
        // [gamepads] before [mapping]; the profile's own lines then overwrite these starting
        // values.
        for (int i = 0; i < kPsxInputs; ++i) {
            if (s_pad.global[i][0]) safe_copy(m.binds[i], s_pad.global[i]);
        }
        return &m;
    }
    return nullptr;
}

PsxPadMap* find_or_alloc(const char* guid) {
    if (empty(guid)) return nullptr;
    PsxPadMap* m = find_map(guid);
    return m ? m : alloc_map(guid);
}

// Stores one "input = source" line. Unknown input names are ignored, and a repeated name
// overwrites the earlier line.
void parse_mapping_line(Sources& sources, const std::string& key, const std::string& value) {
    const std::string name = ini_lower(key.substr(0, 31));
    int input = -1;
    for (int i = 0; i < kPsxInputs; ++i) {
        if (name == kPsxKbKeyName[i]) input = i;
    }
    if (input < 0) return;
    // Only the first source of a list is kept; "none" and "disabled" are unbound.
    std::string source = value.substr(0, kSourceChars - 1);
    // "A , B" becomes "A " at the comma, then "a". Without a comma, find gives npos and the whole
    // value is taken.
    source = ini_lower(ini_trim(source.substr(0, source.find(','))));
    if (source == "none" || source == "disabled") source.clear();
    safe_copy(sources[input], source.c_str());
}

// Two d-pad inputs on the same d-pad direction: the one that left its own direction gets it back.
bool heal_dpad_cardinal_collisions(Sources& s) {
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
        // Inputs 0..3 are the d-pad directions. With "dpdown" on both input 0 and input 1, input 0
        // goes back to "dpup". A plain swap, "dpdown" on 0 and "dpup" on 1, is left alone because
        // the two sources differ.
        if (!s[i][0] || std::strcmp(s[i], kPsxPadDefaults[i]) == 0) continue;
        for (int j = 0; j < 4; ++j) {
            if (j != i && std::strcmp(s[i], kPsxPadDefaults[j]) == 0 && std::strcmp(s[j], s[i]) == 0) {
                safe_copy(s[i], kPsxPadDefaults[i]);
                changed = true;
                break;
            }
        }
    }
    return changed;
}

// Expects a line that starts with '['. "[Mapping] x" has its bracket at index 8, so 7 characters
// from index 1 give "mapping"; without a closing bracket the rest of the line is the name.
std::string section_name(const std::string& line) {
    const size_t close = line.find(']');
    return ini_lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1).substr(0, 95));
}

// Names the sections write_ini drops and regenerates. A section written there but absent here
// would be copied and written again, growing the file with each rewrite.
bool launcher_section(const std::string& name) {
    return name == "mapping" || name.rfind("mapping.", 0) == 0 || name == "gamepads";
}

// Reads the file into the tables; whether it exists and whether it has stick lines.
void load_ini(bool* exists, bool* has_stick_lines) {
    // Everything is reset first, so whatever the file does not mention ends up at its default and
    // no profile of an earlier path remains.
    set_defaults(s_pad.global);
    for (PsxPadMap& m : s_pad.maps) m = PsxPadMap{};
    *exists = false;
    *has_stick_lines = false;
    const BindingFileRead file = binding_file_read(s_pad.path, kMaxFileBytes, BindingFileOwner::kShared);
    *exists = file.state != BindingFileState::kMissing;
    const std::string& text = file.text;
    std::string section;
    PsxPadMap* profile = nullptr;
    for (const std::string& raw : ini_line_pieces(text, kLinePiece)) {
        const std::string line = ini_trim(raw);
        // Looked for in any section. When no such line turns up, ensure_init rewrites the file so
        // that all inputs are listed.
        if (line.rfind("ls_", 0) == 0 || line.rfind("rs_", 0) == 0) *has_stick_lines = true;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            section = section_name(line);
            // Cleared at each header, so lines under a section that gets no profile (an empty guid
            // or a full table) are skipped instead of landing in the previous pad's profile.
            profile = nullptr;
            if (section.rfind("mapping.", 0) == 0 && section.size() > 8) profile = find_or_alloc(section.c_str() + 8);
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = ini_trim_right(line.substr(0, eq), " \t");
        const std::string value = ini_trim(line.substr(eq + 1));
        if (section == "mapping") {
            parse_mapping_line(s_pad.global, key, value);
        } else if (section.rfind("mapping.", 0) == 0 && profile) {
            const std::string k = ini_lower(key.substr(0, 31));
            if (k == "deadzone") {
                // atoi gives 0 for text that is not a number, and "250" is stored as 100.
                profile->deadzone = std::clamp(std::atoi(value.c_str()), 0, 100);
            } else if (k == "name_custom") {
                profile->name_custom = std::atoi(value.c_str()) != 0 ? 1 : 0;
            } else if (k == "name") {
                // Fills only an empty name, whereas a [gamepads] line overwrites; so [gamepads]
                // wins whichever section comes first.
                if (!profile->name[0]) safe_copy(profile->name, value.c_str());
            } else {
                parse_mapping_line(profile->binds, key, value);
            }
        } else if (section == "gamepads") {
            // Cut to what PsxPadMap::guid can hold, so a later lookup with the same key still
            // equals the stored text.
            const std::string guid = ini_lower(key.substr(0, 39));
            if (PsxPadMap* m = find_or_alloc(guid.c_str())) safe_copy(m->name, value.c_str());
        }
    }
}

void append_sources(std::string& text, const Sources& sources) {
    char line[96];
    for (int i = 0; i < kPsxInputs; ++i) {
        // An unbound input is written as "none", which parse_mapping_line turns back into an empty
        // source. The padding is trimmed again on load.
        std::snprintf(line, sizeof line, "%-9s = %s\n", kPsxKbKeyName[i], sources[i][0] ? sources[i] : "none");
        text += line;
    }
}

// Rewrites the file: every line outside the launcher's sections as it was, then the launcher's sections.
void write_ini() {
    // The runtime's sections live in the same file: one that is there but cannot be read is not replaced.
    const BindingFileRead file = binding_file_read(s_pad.path, kMaxFileBytes, BindingFileOwner::kShared);
    if (file.state == BindingFileState::kKept) return;
    const std::string& old = file.text;
    std::string text;
    bool dropping = false;
    size_t start = 0;
    while (start < old.size()) {
        size_t end = old.find('\n', start);
        if (end == std::string::npos) end = old.size();
        std::string line = old.substr(start, end - start);
        start = end + 1;
        // Lines are compared and stored without the carriage return, so a file with CRLF endings
        // is written back with "\n".
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string lead = ini_trim(line, " \t");
        // Only a header switches the state: comments inside a launcher section go with it, and
        // lines before the first header are kept.
        if (!lead.empty() && lead[0] == '[') dropping = launcher_section(section_name(lead));
        if (!dropping) text += line + "\n";
    }
    // Also reached when the old file held nothing but launcher sections and blank lines.
    if (text.empty()) {
        for (const char* line : kDefaultFileLines) text += std::string(line) + "\n";
    }
    bool named = false;
    for (const PsxPadMap& m : s_pad.maps) named = named || (m.in_use && m.name[0]);
    if (named) {
        text += "[gamepads]\n";
        for (const PsxPadMap& m : s_pad.maps) {
            if (m.in_use && m.name[0]) text += std::string(m.guid) + " = " + m.name + "\n";
        }
        text += "\n";
    }
    text += "[mapping]\n";
    append_sources(text, s_pad.global);
    text += "\n";
    char line[96];
    for (const PsxPadMap& m : s_pad.maps) {
        if (!m.in_use) continue;
        text += std::string("[mapping.") + m.guid + "]\n";
        std::snprintf(line, sizeof line, "%-9s = %d\n%-9s = %d\n", "deadzone", std::clamp(m.deadzone, 0, 100),
                      "name_custom", m.name_custom ? 1 : 0);
        text += line;
        append_sources(text, m.binds);
        text += "\n";
    }
    binding_file_write(s_pad.path, text);
}

void ensure_init(const char* path) {
    // A missing path never equals the loaded one: it reloads "input.ini" every time.
    if (s_pad.init && path && std::strcmp(path, s_pad.path) == 0) return;
    // Has to be set before load_ini and write_ini, which both take the file from s_pad.path.
    safe_copy(s_pad.path, empty(path) ? "input.ini" : path);
    bool exists = false, has_stick_lines = false;
    load_ini(&exists, &has_stick_lines);
    bool healed = heal_dpad_cardinal_collisions(s_pad.global);
    for (PsxPadMap& m : s_pad.maps) {
        // The call stands left of the ||, so each profile is repaired even when healed is already
        // true.
        if (m.in_use) healed = heal_dpad_cardinal_collisions(m.binds) || healed;
    }
    if (!exists || healed || !has_stick_lines) write_ini();
    s_pad.init = true;
}

// Null or zero-sized buffers are skipped, so a caller can leave out a result it does not need.
void copy_out(char* out, int size, const char* text) {
    if (out && size > 0) safe_copy(out, static_cast<size_t>(size), text);
}

}  // namespace

void rui_psx_pad_binds_init(const char* path) {
    s_pad.init = false;
    ensure_init(path);
}

void rui_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
    ensure_init(path);
    PsxPadMap* m = find_or_alloc(guid);
    if (!m) return;
    // A custom name survives a reconnecting pad's reported one, unless the stored name is empty.
    if (!empty(name) && std::strcmp(name, "Gamepad") != 0 && (!m->name_custom || !m->name[0])) safe_copy(m->name, name);
    if (deadzone >= 0) m->deadzone = std::min(deadzone, 100);
    write_ini();
}

void rui_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {
    ensure_init(path);
    PsxPadMap* m = find_or_alloc(guid);
    if (!m) return;
    if (!empty(name)) safe_copy(m->name, name);
    m->name_custom = custom ? 1 : 0;
    // A negative dead zone means the default here, while rui_psx_pad_binds_remember leaves the
    // stored value alone.
    m->deadzone = deadzone < 0 ? kDefaultDeadzonePct : std::min(deadzone, 100);
    write_ini();
}

void rui_psx_pad_binds_rename(const char* path, const char* guid, const char* name) {
    ensure_init(path);
    // Checked before find_or_alloc, so an empty name does not create a profile.
    if (empty(name)) return;
    PsxPadMap* m = find_or_alloc(guid);
    if (!m) return;
    safe_copy(m->name, name);
    // Marks the name as custom, which stops rui_psx_pad_binds_remember from replacing it.
    m->name_custom = 1;
    write_ini();
}

void rui_psx_pad_binds_delete(const char* path, const char* guid) {
    ensure_init(path);
    // Uses find_map, so deleting an unknown pad neither creates a profile nor rewrites the file.
    PsxPadMap* m = find_map(guid);
    if (!m) return;
    *m = PsxPadMap{};
    write_ini();
}

void rui_psx_pad_binds_set(const char* path, const char* guid, int input, int kind, int code, int direction) {
    ensure_init(path);
    if (input < 0 || input >= kPsxInputs) return;
    PsxPadMap* m = find_or_alloc(guid);
    if (!m) return;
    // Stays empty for other kinds and for a button SDL has no name for, which unbinds the input.
    std::string source;
    if (kind == 1) {
        const char* button = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(code));
        source = button ? button : "";
    } else if (kind == 2) {
        const char* axis = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(code));
        // SDL's axis 1 with direction -1 gives "lefty-"; a direction of 0 counts as positive.
        source = std::string(axis ? axis : "axis") + (direction >= 0 ? "+" : "-");
    }
    safe_copy(m->binds[input], source.c_str());
    write_ini();
}

void rui_psx_pad_binds_reset(const char* path, const char* guid) {
    ensure_init(path);
    PsxPadMap* m = find_or_alloc(guid);
    if (!m) return;
    // Goes back to the built-in defaults, not to the global mapping a new profile starts from.
    // Name and dead zone stay.
    set_defaults(m->binds);
    write_ini();
}

void rui_psx_pad_binds_label(const char* path, const char* guid, int input, char* out, int out_size) {
    ensure_init(path);
    if (!out || out_size <= 0) return;
    if (input < 0 || input >= kPsxInputs) {
        copy_out(out, out_size, "(unbound)");
        return;
    }
    const PsxPadMap* m = find_map(guid);
    if (m && m->binds[input][0]) {
        copy_out(out, out_size, m->binds[input]);
    } else if (s_pad.global[input][0]) {
        copy_out(out, out_size, s_pad.global[input]);
    } else {
        copy_out(out, out_size, kPsxPadDefaults[input]);
    }
}

int rui_psx_pad_binds_known_count(const char* path) {
    ensure_init(path);
    int n = 0;
    for (const PsxPadMap& m : s_pad.maps) n += m.in_use ? 1 : 0;
    return n;
}

int rui_psx_pad_binds_known_at(const char* path, int index, char* guid_out, int guid_size, char* name_out,
                               int name_size) {
    ensure_init(path);
    if (index < 0) return 0;
    for (const PsxPadMap& m : s_pad.maps) {
        // The index counts used slots only, since a free slot skips the decrement. With slots 0
        // and 2 in use, index 1 passes slot 0, becomes 0, and returns slot 2.
        if (!m.in_use || index-- > 0) continue;
        copy_out(guid_out, guid_size, m.guid);
        std::string name;
        if (m.name[0] && std::strcmp(m.name, "Gamepad") != 0) {
            name = m.name;
        } else {
            const size_t n = std::strlen(m.guid);
            // Tells unnamed pads apart by the last eight characters of the guid; a 32-character
            // guid shows characters 24 to 31.
            name = n >= 8 ? std::string("Controller \u2026") + (m.guid + n - 8) : std::string("Controller");
        }
        copy_out(name_out, name_size, name.c_str());
        return 1;
    }
    return 0;
}

void rui_psx_pad_binds_name(const char* path, const char* guid, char* out, int out_size) {
    ensure_init(path);
    const PsxPadMap* m = find_map(guid);
    copy_out(out, out_size, m ? m->name : "");
}

int rui_psx_pad_binds_name_is_custom(const char* path, const char* guid) {
    ensure_init(path);
    const PsxPadMap* m = find_map(guid);
    return m ? m->name_custom : 0;
}

int rui_psx_pad_binds_deadzone(const char* path, const char* guid) {
    ensure_init(path);
    const PsxPadMap* m = find_map(guid);
    return m ? std::clamp(m->deadzone, 0, 100) : kDefaultDeadzonePct;
}
