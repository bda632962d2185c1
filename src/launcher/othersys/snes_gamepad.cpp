// The "GamepadMap" order of config.ini as the launcher reads and writes it.
#include "launcher/othersys/snes_gamepad.h"

#include "config/binding_file.h"
#include "launcher/ini_text.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_text.h"
#include "launcher/othersys/othersys_keys.h"

#include <cstring>
#include <string>

// The last two entries cross over: button 10 feeds slot 5 (Start) and button 11 feeds slot 4
// (Select). Buttons 4 to 9 feed slots 6 to 11.
const int kSnesUiToGamepadConfig[kSnesGamepadSlots] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};

namespace {

// Positional names of an Xbox-style pad.
constexpr const char* kSnesGamepadDefaultControls[kSnesGamepadSlots] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb"};
// Gamepad buttons 0..14 as tokens.
constexpr const char* kButtonTokens[] = {"A",  "B",  "X",      "Y",        "Back",     "Guide",    "Start",    "L3",
                                         "R3", "Lb", "Rb",     "DpadUp",   "DpadDown", "DpadLeft", "DpadRight"};
constexpr int kAxisLeftTrigger = 4;
constexpr int kAxisRightTrigger = 5;
constexpr int kKindButton = 1;
constexpr int kKindAxis = 2;
constexpr const char* kSection = "GamepadMap";
constexpr size_t kJoinedChars = 767;

const char* controls_key(int player) { return player == 1 ? "ControlsP2" : "Controls"; }

void fill_defaults(char slots[12][48]) {
    for (int i = 0; i < kSnesGamepadSlots; ++i) safe_copy(slots[i], kSnesTokenChars, kSnesGamepadDefaultControls[i]);
}

// The value of the player's key, or false when the section or key is missing.
bool find_controls(const std::string& text, int player, std::string* value) {
    bool in_section = false;
    for (const std::string& raw : ini_raw_lines(text)) {
        const std::string line = ini_trim(raw, " \t\r\n");
        if (line.empty()) continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // c_str() ends at the first NUL, so the length check rejects a name that matches only
            // up to an embedded one.
            in_section = name.size() == std::strlen(kSection) && lps_streq_ci(name.c_str(), kSection);
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_section || eq == std::string::npos) continue;
        if (lps_streq_ci(ini_trim(line.substr(0, eq), " \t").c_str(), controls_key(player))) {
            *value = line.substr(eq + 1);
            // The first matching key wins; later duplicates are not looked at.
            return true;
        }
    }
    return false;
}

}  // namespace

// All slots get their defaults first, so an unreadable file, a missing key or a short list still
// leaves twelve usable tokens: a list of three names replaces slots 0 to 2 only.
void snes_gamepad_read_config_order(int player, char slots[12][48]) {
    fill_defaults(slots);
    std::string value;
    // config.ini is the game's file too: one that cannot be read is left where it is.
    const BindingFileRead file = binding_file_read(launcher_binds_config_file(), kLauncherConfigIniMaxBytes, BindingFileOwner::kShared);
    if (file.state != BindingFileState::kRead || !find_controls(file.text, player, &value)) return;
    // Cuts a trailing comment; without a '#', find gives npos and the whole value stays.
    value = value.substr(0, value.find('#'));
    int slot = 0;
    size_t start = 0;
    while (slot < kSnesGamepadSlots && start <= value.size()) {
        size_t comma = value.find(',', start);
        // The last token has no comma and runs to the end of the value. start then becomes size +
        // 1, which ends the loop.
        if (comma == std::string::npos) comma = value.size();
        const std::string raw = value.substr(start, comma - start);
        start = comma + 1;
        // Adjacent commas leave no token, as the game's own reader splits them.
        if (raw.empty()) continue;
        // A piece of blanks only has no first character to find, so the minimum keeps the offset
        // within the string. Unlike an empty piece, it becomes an empty token and uses up a slot.
        std::string token = raw.substr(std::min(raw.find_first_not_of(" \t"), raw.size()));
        token = ini_trim_right(token, " \t\r\n");
        safe_copy(slots[slot++], kSnesTokenChars, token.substr(0, kSnesTokenChars - 1).c_str());
    }
}

void snes_gamepad_write_config_order(int player, const char slots[12][48]) {
    std::string joined;
    for (int i = 0; i < kSnesGamepadSlots; ++i) {
        if (i) joined += ", ";
        // The length is bounded, so a slot without a NUL is read for 48 characters and no further.
        joined.append(slots[i], strnlen(slots[i], kSnesTokenChars));
    }
    // Twelve slots of 48 characters and eleven separators of two make 598, so slots of the present
    // size stay below this limit.
    if (joined.size() > kJoinedChars) joined.resize(kJoinedChars);
    launcher_ini_kv_write(launcher_binds_config_file(), kSection, controls_key(player), joined.c_str());
}

// Changes the file only; the model's pad labels are not touched here, unlike in
// snes_gamepad_set_button.
void snes_gamepad_reset_player(int player) {
    char slots[kSnesGamepadSlots][kSnesTokenChars];
    fill_defaults(slots);
    snes_gamepad_write_config_order(player, slots);
}

// The input becomes a token first, and one without a token, such as button 15 or a trigger axis
// with a negative sign, returns before the file is read or written.
void snes_gamepad_set_button(LauncherModel* m, int player, int button, int input_kind, int input, int sign) {
    if (!m || button < 0 || button >= kSnesGamepadSlots) return;
    const char* token = nullptr;
    if (input_kind == kKindButton && input >= 0 && input < static_cast<int>(std::size(kButtonTokens))) {
        token = kButtonTokens[input];
    } else if (input_kind == kKindAxis && sign > 0 && input == kAxisLeftTrigger) {
        token = "L2";
    } else if (input_kind == kKindAxis && sign > 0 && input == kAxisRightTrigger) {
        token = "R2";
    }
    if (!token) return;
    char slots[kSnesGamepadSlots][kSnesTokenChars];
    // The key holds all twelve tokens in one line, so the other eleven are read back and written
    // again with the changed one. Slots that were still on their defaults are thereby spelled out
    // in the file.
    snes_gamepad_read_config_order(player, slots);
    safe_copy(slots[kSnesUiToGamepadConfig[button]], kSnesTokenChars, token);
    snes_gamepad_write_config_order(player, slots);
    // The label goes by the launcher's button number, not by the slot: gamepad button 9 on list
    // button 10 stores "Lb" in slot 5 and shows "L1" at label 10.
    snes_gamepad_label(token, m->pad_label[player == 1 ? 1 : 0][button]);
}

void snes_gamepad_label(const char* token, char out[32]) {
    if (!out) return;
    struct Label {
        const char* token;
        const char* label;
    };
    static const Label kLabels[] = {
        {"L1", "L1"},       {"Lb", "L1"},           {"L2", "L2"},           {"L3", "L3"},
        {"R1", "R1"},       {"Rb", "R1"},           {"R2", "R2"},           {"R3", "R3"},
        {"Back", "Back"},   {"Guide", "Guide"},     {"Start", "Start"},     {"DpadUp", "D-Pad Up"},
        {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
    };
    // Case is ignored, and two spellings can share a label: "Lb" and "L1" both show "L1". Face
    // buttons such as "A" are not listed and fall through to the copy below.
    for (const Label& l : kLabels) {
        if (lps_streq_ci(token, l.token)) {
            safe_copy(out, kLauncherLabelChars, l.label);
            return;
        }
    }
    safe_copy(out, kLauncherLabelChars, token);
}
