// The bindings facade, the hotkeys of config.ini and the gamepads of the PS1 players.
#include "launcher/launcher_binds.h"

#include "config/binding_file.h"
#include "launcher/ini_text.h"
#include "launcher/launcher_capture.h"
#include "launcher/launcher_settings.h"
#include "launcher/launcher_text.h"
#include "launcher/othersys/othersys_binds.h"
#include "launcher/rui_psx_binds.h"
#include "launcher/rui_psx_pad_binds.h"

#include <SDL.h>

#include <algorithm>
#include <iterator>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The position in this table is the hotkey's index everywhere: in kHotkeyDef, kPsxShortcutHotkeys
// and the model's hotkey_label. A new or moved entry must be matched in all of them.
constexpr const char* kHotkeyKey[kLauncherHotkeys] = {
    "Fullscreen", "Reset",      "Pause",        "PauseDimmed",    "Turbo",       "WindowBigger",
    "WindowSmaller", "VolumeUp", "VolumeDown",  "DisplayPerf",    "ToggleRenderer", "SolarBrighter",
    "SolarDimmer", "SolarLive", "Rewind",       "SaveStateMenu",
};
// What each hotkey is until config.ini says otherwise. The game binds no key to Rewind by itself.
constexpr const char* kHotkeyDef[kLauncherHotkeys] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "", "", "Keypad +", "Keypad -", "F", "R", "", "", "", "", "F7",
};
// The PS1 host's shortcuts (Rewind, Save states): the game takes their keys from these config.ini hotkeys.
constexpr int kPsxShortcutHotkeys[] = {14, 15};
constexpr const char* kUnbound = "(unbound)";
constexpr const char* kHotkeySection = "KeyMap";
constexpr int kSourceKeyboard = 1;
constexpr int kSourceGamepad = 2;
// Both sides' bits are in each mask, so testing with & accepts the left key, the right key or
// both.
constexpr uint16_t kModCtrl = KMOD_LCTRL | KMOD_RCTRL;
constexpr uint16_t kModAlt = KMOD_LALT | KMOD_RALT;
constexpr uint16_t kModShift = KMOD_LSHIFT | KMOD_RSHIFT;
// Counts the terminating null, so a hotkey's text keeps at most 63 characters.
constexpr size_t kHotkeyTextChars = 64;

// Filled by launcher_binds_load and read through keybinds_file, config_file and input_ini, which
// supply the default names when no path was given.
struct BindsState {
    std::string keybinds_path;  // as the host gave it; empty when none
    std::string config_path;
    std::string input_ini_path = "input.ini";  // fixed with the other two for the launcher run
};
BindsState s_binds;

// False for a null model too. The PS1 functions rely on this as their null check, and the ones
// that dispatch test m first so that a null model does not go to the other consoles' module.
bool is_psx(const LauncherModel* m) {
    return m && m->profile && m->profile->platform_id && std::strcmp(m->profile->platform_id, "psx") == 0;
}

// The pointer may lead into s_binds, so it must not be kept across another launcher_binds_load.
const char* keybinds_file() { return s_binds.keybinds_path.empty() ? "keybinds.ini" : s_binds.keybinds_path.c_str(); }
const char* config_file() { return s_binds.config_path.empty() ? "config.ini" : s_binds.config_path.c_str(); }

const char* input_ini() { return s_binds.input_ini_path.c_str(); }

// "Gamepad" counts as a placeholder: a pad with that name is still open to a better one from
// input.ini or from the connected device.
bool unnamed(const char* name) { return !name || !*name || std::strcmp(name, "Gamepad") == 0; }

const char* code_label(int code) { return launcher_binds_key_label(code); }

// Takes the player as 1 to 8, while the model's arrays and the PS1 binding calls count from 0.
void reload_player_display(LauncherModel* m, int player) {
    if (!m || player < 1 || player > kLauncherPlayers) return;
    if (!is_psx(m)) {
        othersys_binds_reload_player(m, player);
        return;
    }
    const int p = player - 1;
    for (int i = 0; i < kLauncherInputs; ++i) {
        // Players 6 to 8 have no keyboard bindings: the table reads them as unbound.
        safe_copy(m->key_label[p][i], code_label(rui_psx_binds_get_slot(keybinds_file(), p, i, 0)));
        safe_copy(m->alt_key_label[p][i], code_label(rui_psx_binds_get_slot(keybinds_file(), p, i, 1)));
        rui_psx_pad_binds_label(input_ini(), m->settings.pad_guid[p], i, m->pad_label[p][i], kLauncherLabelChars);
    }
}

// Lays the file's values over the defaults already in hotkey_label, so the defaults must be filled
// in first. When the file is not read they simply stay, and of repeated keys the last one counts.
void read_keymap(LauncherModel* m) {
    const BindingFileRead file = binding_file_read(config_file(), kLauncherConfigIniMaxBytes, BindingFileOwner::kShared);
    if (file.state != BindingFileState::kRead) return;
    const std::string& text = file.text;
    bool in_section = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = ini_trim(text.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // A header without its closing bracket is still accepted: "[KeyMap" yields the same
            // name as "[KeyMap]".
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // The length is compared as well because the other test sees a C string, which would
            // end at a null byte inside the name. Any other header ends the section.
            in_section = name.size() == 6 && lps_streq_ci(name.c_str(), kHotkeySection);
            continue;
        }
        if (!in_section || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = ini_trim_right(line.substr(0, eq), " \t");
        std::string value = ini_trim(line.substr(eq + 1), " \t");
        // Drops a trailing comment: "Ctrl+R # again" becomes "Ctrl+R". Without a "#", find returns
        // npos and substr keeps the whole value.
        value = ini_trim_right(value.substr(0, value.find('#')), " \t");
        for (int h = 0; h < kLauncherHotkeys; ++h) {
            // An empty value replaces the default label with an empty one;
            // launcher_binds_hotkey_in_effect turns that back into the default.
            if (lps_streq_ci(key.c_str(), kHotkeyKey[h])) safe_copy(m->hotkey_label[h], value.c_str());
        }
    }
}

// Whether another player than p has the pad with this GUID.
bool held_by_other(const LauncherModel* m, int p, const char* guid) {
    if (!guid || !*guid) return false;
    for (int q = 0; q < kLauncherPlayers; ++q) {
        // A GUID left on a player who is not set to gamepad does not hold the pad.
        if (q != p && m->settings.player_source[q] == kSourceGamepad && m->settings.pad_guid[q][0] &&
            std::strcmp(m->settings.pad_guid[q], guid) == 0) {
            return true;
        }
    }
    return false;
}

// Returns the first entry with the GUID, so pads that report the same GUID cannot be told apart
// here. A null list finds nothing.
const LauncherGamepadInfo* connected_pad(const LauncherGamepadInfo* pads, int count, const char* guid) {
    for (int i = 0; pads && i < count; ++i) {
        if (std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    }
    return nullptr;
}

void assign_pad(LauncherModel* m, int p, const LauncherGamepadInfo& pad) {
    launcher_model_set_source(m, p, kSourceGamepad, pad.instance_id, pad.name, pad.guid);
}

// A player with a GUID: its connected pad's instance and name, or the remembered name while it is away.
void follow_pad(LauncherModel* m, int p, const LauncherGamepadInfo* pads, int count) {
    const char* guid = m->settings.pad_guid[p];
    char stored[64];
    rui_psx_pad_binds_name(input_ini(), guid, stored, sizeof stored);
    if (const LauncherGamepadInfo* pad = connected_pad(pads, count, guid)) {
        m->pad_instance[p] = static_cast<int32_t>(pad->instance_id);
        // A custom name wins over the one the device reports, so plugging the pad in does not undo
        // a rename.
        if (rui_psx_pad_binds_name_is_custom(input_ini(), guid)) {
            if (stored[0]) safe_copy(m->pad_name[p], stored);
        } else if (!unnamed(pad->name)) {
            // input.ini is told only when the name differs from the one shown, since this runs for
            // each gamepad player on every sync. The comparison must come before the copy below,
            // which makes the two equal.
            if (std::strcmp(pad->name, m->pad_name[p]) != 0) rui_psx_pad_binds_remember(input_ini(), guid, pad->name, -1);
            safe_copy(m->pad_name[p], pad->name);
        }
        return;
    }
    // Without a connected pad the remembered name comes first, then a usable name already shown,
    // and last a label made from the GUID.
    m->pad_instance[p] = 0;
    if (!unnamed(stored)) {
        safe_copy(m->pad_name[p], stored);
    } else if (unnamed(m->pad_name[p])) {
        safe_copy(m->pad_name[p], psx_fallback_pad_label(guid).c_str());
    }
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t") == std::string::npos; }

// Reads a header by the same rules as read_keymap, missing bracket included, so the writer finds
// the section the reader would.
bool is_header_of(const std::string& line, const char* section) {
    const std::string lead = ini_trim(line, " \t");
    if (lead.empty() || lead[0] != '[') return false;
    const size_t close = lead.find(']');
    const std::string name = lead.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    return name.size() == std::strlen(section) && lps_streq_ci(name.c_str(), section);
}

// "key =", possibly commented out with "#", ignoring case and blanks.
bool is_key_line(const std::string& line, const char* key) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) return false;
    // A commented-out line counts as the key's line, which lets the writer put the new value in
    // its place.
    if (line[at] == '#') {
        at = line.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos) return false;
    }
    const size_t n = std::strlen(key);
    if (line.size() < at + n || !lps_streq_ci(line.substr(at, n).c_str(), key)) return false;
    // Requiring the "=" right after the key and its blanks keeps a longer key from matching:
    // looking for "Pause" in "PauseDimmed = P" finds "D" here and fails.
    const size_t eq = line.find_first_not_of(" \t", at + n);
    return eq != std::string::npos && line[eq] == '=';
}

}  // namespace

const char* launcher_binds_keybinds_path() { return s_binds.keybinds_path.c_str(); }

const char* launcher_binds_config_file() { return config_file(); }

const char* launcher_binds_key_label(int code) {
    if (code == 0) return kUnbound;
    const char* name = psx_kb_code_name(code);
    return std::strcmp(name, "None") == 0 ? kUnbound : name;
}

std::string launcher_binds_input_ini_path() {
    const std::string& kb = s_binds.keybinds_path;
    const size_t cut = kb.find_last_of("/\\");
    // A bare file name has no folder to share, and a folder part longer than 1023 characters is
    // not used; both fall back to the working folder. Otherwise "saves/keybinds.ini" gives
    // "saves/input.ini".
    if (kb.empty() || cut == std::string::npos || cut + 1 > 1023) return "input.ini";
    return kb.substr(0, cut + 1) + "input.ini";
}

std::string psx_fallback_pad_label(const char* guid) {
    const size_t n = guid ? std::strlen(guid) : 0;
    // A GUID of 8 characters or more shows its last 8; a shorter one is shown whole, without the
    // ellipsis.
    if (n > 7) return std::string("Controller \u2026") + (guid + n - 8);
    if (n > 0) return std::string("Controller ") + guid;
    return "Controller";
}

void launcher_binds_load(LauncherModel* m, const char* config_ini_path, const char* keybinds_ini_path) {
    s_binds.keybinds_path = keybinds_ini_path ? keybinds_ini_path : "";
    s_binds.config_path = config_ini_path ? config_ini_path : "";
    // Derived from keybinds_path, so it must follow that assignment. All three paths are set even
    // when there is no model.
    s_binds.input_ini_path = launcher_binds_input_ini_path();
    if (!m) return;
    if (is_psx(m)) {
        rui_psx_binds_init(keybinds_file());
        rui_psx_pad_binds_init(input_ini());
        // Reads names from input.ini, so it comes after that file's init.
        launcher_binds_hydrate_psx_pad_names(m);
    } else {
        othersys_binds_load(m);
    }
    launcher_binds_refresh(m);
    // Every label gets its default first, because read_keymap touches only the keys it finds.
    for (int h = 0; h < kLauncherHotkeys; ++h) safe_copy(m->hotkey_label[h], kHotkeyDef[h]);
    read_keymap(m);
}

void launcher_binds_refresh(LauncherModel* m) {
    for (int player = 1; player <= kLauncherPlayers; ++player) reload_player_display(m, player);
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int input, int slot, int code) {
    if (!is_psx(m) || player < 1 || player > kLauncherPlayers || input < 0 || input >= kLauncherInputs) return;
    rui_psx_binds_set_slot(keybinds_file(), player - 1, input, slot, code);
    // The label shows what the table holds now: players without keyboard bindings store nothing.
    const int stored = rui_psx_binds_get_slot(keybinds_file(), player - 1, input, slot);
    safe_copy(slot == 1 ? m->alt_key_label[player - 1][input] : m->key_label[player - 1][input], code_label(stored));
}

void launcher_binds_set_button(LauncherModel* m, int player, int input, int code) {
    // A null model falls through to launcher_binds_set_button_slot, which ignores it.
    if (m && !is_psx(m)) {
        othersys_binds_set_button(m, player, input, code);
        return;
    }
    launcher_binds_set_button_slot(m, player, input, 0, code);
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int input, int kind, int code, int direction) {
    if (m && !is_psx(m)) {
        othersys_binds_set_pad_button(m, player, input, kind, code, direction);
        return;
    }
    // Other platforms have already left, so is_psx fails here only for a null model.
    if (!is_psx(m) || player < 1 || player > kLauncherPlayers || input < 0 || input >= kLauncherInputs) return;
    const int p = player - 1;
    const char* guid = m->settings.pad_guid[p];
    // Pad bindings are stored under the GUID, not the player, so without one there is nowhere to
    // put them.
    if (!guid[0]) return;
    rui_psx_pad_binds_set(input_ini(), guid, input, kind, code, direction);
    rui_psx_pad_binds_remember(input_ini(), guid, m->pad_name[p], -1);
    // Read back after the change, so the label comes from the stored binding and not from the
    // arguments.
    rui_psx_pad_binds_label(input_ini(), guid, input, m->pad_label[p][input], kLauncherLabelChars);
}

void launcher_binds_set_field(LauncherModel* m, int player, int input, int slot, int kind, int code) {
    if (m && !is_psx(m)) othersys_binds_set_field(m, player, input, slot, kind, code);
}

int launcher_binds_wants_pad_capture(const LauncherModel* m, int player) {
    return (m && !is_psx(m)) ? othersys_binds_wants_pad_capture(m, player) : 0;
}


void launcher_binds_reset_player(LauncherModel* m, int player) {
    if (m && !is_psx(m)) {
        othersys_binds_reset_player(m, player);
        return;
    }
    if (!is_psx(m) || player < 1 || player > kLauncherPlayers) return;
    const char* guid = m->settings.pad_guid[player - 1];
    if (guid[0]) {
        rui_psx_pad_binds_reset(input_ini(), guid);
    } else {
        rui_psx_binds_reset(keybinds_file(), player - 1);
    }
    reload_player_display(m, player);
}

int launcher_binds_shortcut_hotkey(const LauncherModel* m, int shortcut) {
    // Shortcut 0 gives hotkey 14 (Rewind) and 1 gives 15 (SaveStateMenu); any other number gives
    // -1.
    if (!is_psx(m) || shortcut < 0 || shortcut >= static_cast<int>(std::size(kPsxShortcutHotkeys))) return -1;
    return kPsxShortcutHotkeys[shortcut];
}

const char* launcher_binds_hotkey_in_effect(const LauncherModel* m, int index) {
    if (!m || index < 0 || index >= kLauncherHotkeys) return kUnbound;
    const char* set = m->hotkey_label[index];
    // The game reads these three as no binding of the file's, and keeps its own default.
    const bool none = !set[0] || lps_streq_ci(set, kUnbound) || lps_streq_ci(set, "None");
    // "None" for Pause gives its default "Shift+P"; for Rewind, whose default is empty, the next
    // line turns the result into "(unbound)".
    const char* label = none ? kHotkeyDef[index] : set;
    return label[0] ? label : kUnbound;
}

void launcher_binds_set_hotkey(LauncherModel* m, int index, int key_code, int modifiers) {
    if (!m || index < 0 || index >= kLauncherHotkeys) return;
    std::string text;
    if (key_code != 0) {
        const char* name = SDL_GetKeyName(static_cast<SDL_Keycode>(key_code));
        // A key code without an SDL name leaves the text empty, modifiers included, and is then
        // written like an unbound hotkey. F5 with Ctrl and Shift held becomes "Ctrl+Shift+F5".
        if (name && *name) {
            // The prefixes always come in this order, whatever order the keys were pressed in.
            if (modifiers & kModCtrl) text += "Ctrl+";
            if (modifiers & kModAlt) text += "Alt+";
            if (modifiers & kModShift) text += "Shift+";
            text += name;
        }
    }
    if (text.size() > kHotkeyTextChars - 1) text.resize(kHotkeyTextChars - 1);
    launcher_ini_kv_write(config_file(), kHotkeySection, kHotkeyKey[index], text.c_str());
    // The file gets the empty value while the label says "(unbound)";
    // launcher_binds_hotkey_in_effect treats both as no binding and goes back to the default.
    safe_copy(m->hotkey_label[index], text.empty() ? kUnbound : text.c_str());
}

void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !section || !key) return;
    const std::string line = std::string(key) + " = " + (value ? value : "");
    std::vector<std::string> lines;
    // A file that is there but cannot be read keeps every line it has.
    const BindingFileRead file = binding_file_read(path, kLauncherConfigIniMaxBytes, BindingFileOwner::kShared);
    if (file.state == BindingFileState::kKept) return;
    if (file.state == BindingFileState::kRead) lines = ini_raw_lines(file.text);
    // No file, or one without lines, starts out with just the section and its key.
    if (lines.empty()) {
        lines = {"[" + std::string(section) + "]", line};
    } else {
        size_t header = lines.size();
        // The loop stops at the first matching header; header still equal to lines.size()
        // afterwards means there is none.
        for (size_t i = 0; i < lines.size() && header == lines.size(); ++i) {
            if (is_header_of(lines[i], section)) header = i;
        }
        if (header == lines.size()) {
            // One blank line sets the new section apart, unless the file already ends in one.
            if (!lines.back().empty()) lines.push_back("");
            lines.push_back("[" + std::string(section) + "]");
            lines.push_back(line);
        } else {
            // From here to end is the section's body: everything up to the next line that opens
            // with a bracket, or to the end of the file.
            size_t end = header + 1;
            while (end < lines.size()) {
                const std::string lead = ini_trim(lines[end], " \t");
                if (!lead.empty() && lead[0] == '[') break;
                ++end;
            }
            bool replaced = false;
            // Starting at the header puts the key directly under it when the section is empty.
            // With the header at 0, a filled line at 1, a blank at 2 and the next section at 3,
            // the key is inserted at 2.
            size_t last_filled = header;
            for (size_t i = header + 1; i < end && !replaced; ++i) {
                if (is_key_line(lines[i], key)) {
                    lines[i] = line;
                    replaced = true;
                } else if (!blank(lines[i])) {
                    last_filled = i;
                }
            }
            // A new key goes after the section's last filled line, so the blank lines before the next
            // section stay after it.
            if (!replaced) lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_filled + 1), line);
        }
    }
    std::string out;
    // ini_raw_lines has removed the line ends, so each line gets a line feed back, the last one
    // included.
    for (const std::string& l : lines) out += l + "\n";
    binding_file_write(path, out);
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
    if (!is_psx(m)) return;
    for (int p = 0; p < kLauncherPlayers; ++p) {
        const char* guid = m->settings.pad_guid[p];
        // Only players on a gamepad with a GUID and no real name yet are filled in; a usable name
        // is left alone.
        if (m->settings.player_source[p] != kSourceGamepad || !guid[0] || !unnamed(m->pad_name[p])) continue;
        rui_psx_pad_binds_name(input_ini(), guid, m->pad_name[p], sizeof m->pad_name[p]);
        if (unnamed(m->pad_name[p])) safe_copy(m->pad_name[p], psx_fallback_pad_label(guid).c_str());
    }
}

void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!is_psx(m)) return;
    if (!pads) count = 0;
    const int visible = launcher_model_visible_player_count(m);
    // Players beyond the visible count are left as they are, though the pads they hold still count
    // as taken in held_by_other.
    for (int p = 0; p < visible; ++p) {
        if (m->settings.player_source[p] != kSourceGamepad) continue;
        if (!m->settings.pad_guid[p][0]) {
            if (count > 0) {
                // The first pad is the fallback when every pad is held, so two players may share
                // one. With pads A and B and player 1 on A, player 2 gets B; with A alone, both
                // get A.
                const LauncherGamepadInfo* pick = &pads[0];
                for (int i = 0; i < count; ++i) {
                    if (pads[i].guid[0] && !held_by_other(m, p, pads[i].guid)) {
                        pick = &pads[i];
                        break;
                    }
                }
                assign_pad(m, p, *pick);
                // A pad that brought no GUID cannot be followed by GUID, so the player is tried
                // again on the next call.
                if (!m->settings.pad_guid[p][0]) continue;
            } else {
                // With nothing connected, the player gets the first remembered pad no other player
                // holds. Instance 0 marks it as away, as in follow_pad.
                const int known = rui_psx_pad_binds_known_count(input_ini());
                for (int k = 0; k < known; ++k) {
                    char guid[40], name[64];
                    if (!rui_psx_pad_binds_known_at(input_ini(), k, guid, sizeof guid, name, sizeof name)) break;
                    if (held_by_other(m, p, guid)) continue;
                    launcher_model_set_source(m, p, kSourceGamepad, 0, name, guid);
                    break;
                }
                continue;
            }
        }
        // Reached by players who had a GUID already and by those just given one, so both get their
        // instance and name in the same call.
        follow_pad(m, p, pads, count);
    }
}

void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherGamepadInfo* pads, int count) {
    if (!is_psx(m)) return;
    if (!pads) count = 0;
    RirazaLauncherCSettings& s = m->settings;
    // Goes through all eight players, not just the visible ones that
    // launcher_binds_sync_psx_pad_sources handles.
    for (int p = 0; p < kLauncherPlayers; ++p) {
        if (s.player_source[p] != kSourceGamepad) continue;
        if (!s.pad_guid[p][0] && count > 0) {
            const LauncherGamepadInfo* pick = &pads[0];
            // The first player takes the first pad without a search. The others look for one that
            // no earlier player holds; later players are not asked, as their turn is still to
            // come.
            if (p > 0) {
                for (int i = 0; i < count; ++i) {
                    bool taken = false;
                    for (int q = 0; q < p && !taken; ++q) {
                        taken = s.player_source[q] == kSourceGamepad && s.pad_guid[q][0] &&
                                std::strcmp(s.pad_guid[q], pads[i].guid) == 0;
                    }
                    if (!taken) {
                        pick = &pads[i];
                        break;
                    }
                }
            }
            assign_pad(m, p, *pick);
        }
        // Taken after the assignment above, which may have just filled it in.
        const char* guid = s.pad_guid[p];
        if (!guid[0]) continue;
        const int custom = rui_psx_pad_binds_name_is_custom(input_ini(), guid);
        std::string name;
        // A custom name is read from input.ini and saved back as it is. Otherwise a connected
        // pad's own name wins, then the name shown, then the GUID label.
        if (custom) {
            char stored[64];
            rui_psx_pad_binds_name(input_ini(), guid, stored, sizeof stored);
            name = stored[0] ? stored : psx_fallback_pad_label(guid);
        } else {
            name = unnamed(m->pad_name[p]) ? psx_fallback_pad_label(guid) : m->pad_name[p];
            if (const LauncherGamepadInfo* pad = connected_pad(pads, count, guid); pad && pad->name[0]) {
                name = pad->name;
                safe_copy(m->pad_name[p], pad->name);
                m->pad_instance[p] = static_cast<int32_t>(pad->instance_id);
            }
        }
        // The deadzone is a percentage and is clamped on the way out: 130 is saved as 100, while
        // the settings keep their value.
        rui_psx_pad_binds_save_profile(input_ini(), guid, name.c_str(), custom, std::clamp(s.deadzone_pct[p], 0, 100));
    }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player_index) {
    if (!is_psx(m)) return;
    // This index counts from 0, unlike the player numbers of the neighbouring functions, and is
    // clamped instead of refused: 9 becomes 7. The reload below therefore adds 1.
    const int p = std::clamp(player_index, 0, kLauncherPlayers - 1);
    const char* guid = m->settings.pad_guid[p];
    if (m->settings.player_source[p] != kSourceGamepad || !guid[0]) return;
    char stored[64];
    rui_psx_pad_binds_name(input_ini(), guid, stored, sizeof stored);
    // A profile without a real name leaves the shown one in place; the deadzone is taken over
    // either way.
    if (!unnamed(stored)) safe_copy(m->pad_name[p], stored);
    m->settings.deadzone_pct[p] = rui_psx_pad_binds_deadzone(input_ini(), guid);
    reload_player_display(m, p + 1);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
    if (!is_psx(m) || player < 1 || player > kLauncherPlayers) return;
    const int p = player - 1;
    const char* guid = m->settings.pad_guid[p];
    if (m->settings.player_source[p] != kSourceGamepad || !guid[0]) return;
    const std::string name = unnamed(m->pad_name[p]) ? psx_fallback_pad_label(guid) : std::string(m->pad_name[p]);
    // The custom flag is passed on as it stands, so saving a profile does not by itself turn a
    // device name into a custom one.
    rui_psx_pad_binds_save_profile(input_ini(), guid, name.c_str(), rui_psx_pad_binds_name_is_custom(input_ini(), guid),
                                   std::clamp(m->settings.deadzone_pct[p], 0, 100));
    // Shows the name that was saved, which matters when it was the GUID label.
    safe_copy(m->pad_name[p], name.c_str());
    reload_player_display(m, player);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
    if (!is_psx(m) || player < 1 || player > kLauncherPlayers || !name || !*name) return;
    const char* guid = m->settings.pad_guid[player - 1];
    if (!guid[0]) return;
    rui_psx_pad_binds_rename(input_ini(), guid, name);
    safe_copy(m->pad_name[player - 1], name);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
    if (!is_psx(m) || player < 1 || player > kLauncherPlayers || !m->settings.pad_guid[player - 1][0]) return;
    // Compared from a copy: switching the first player clears the GUID the others are compared with.
    char guid[40];
    safe_copy(guid, m->settings.pad_guid[player - 1]);
    rui_psx_pad_binds_delete(input_ini(), guid);
    // Covers all eight players, so a hidden player does not keep a GUID whose profile is gone.
    for (int q = 0; q < kLauncherPlayers; ++q) {
        if (m->settings.player_source[q] == kSourceGamepad && std::strcmp(m->settings.pad_guid[q], guid) == 0) {
            launcher_model_set_source(m, q, kSourceKeyboard, 0, nullptr, nullptr);
        }
    }
    // Comes after the switch, because the pad labels are looked up by each player's current GUID.
    launcher_binds_refresh(m);
}

int launcher_binds_psx_known_count() { return rui_psx_pad_binds_known_count(input_ini()); }

// Valid indexes run from 0 to launcher_binds_psx_known_count() - 1; the caller supplies both
// buffers and their sizes.
int launcher_binds_psx_known_at(int index, char* guid, int guid_size, char* name, int name_size) {
    return rui_psx_pad_binds_known_at(input_ini(), index, guid, guid_size, name, name_size);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
    // Without a GUID there is no profile to ask about, so the answer is no.
    if (!guid || !*guid) return 0;
    return rui_psx_pad_binds_name_is_custom(input_ini(), guid);
}
