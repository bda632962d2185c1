// The controller bindings of input.ini beside the executable: which gamepad buttons and axes press each PS1
// pad button and stick direction, a default mapping and optional per-device mappings keyed by the SDL
// joystick GUID text, a switch that turns gamepad input off, and a dead zone. Loaded once at start-up,
// before the player devices are opened; the pad sampling reads the tables every frame. Sections the
// launcher adds to the same file are passed over.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct PlayerInput;

inline constexpr const char* kInputIniName = "input.ini";
inline constexpr int kPadMapEntries = 24;

// One binding source. Button and axis numbers are SDL's game-controller numbers (axes: 0 left X, 1 left Y,
// 2 right X, 3 right Y, 4 left trigger, 5 right trigger).
enum PadSourceKind : int32_t { kPadSourceButton = 1, kPadSourceAxisPositive = 2, kPadSourceAxisNegative = 3 };
struct PadInputSource {
    int32_t kind;
    int32_t code;
    bool operator==(const PadInputSource&) const = default;
};

// One entry of a mapping: pressed when any of its sources is. The four left-stick entries also clear their
// d-pad bit when the pad is sampled as a digital pad.
struct PsxButtonMap {
    uint16_t pad_bit;  // the active-low pad word bit the entry clears; 0 for the stick entries
    const char* name;
    std::vector<PadInputSource> sources;
    uint16_t dir_bit;
};
using PsxPadMapping = std::array<PsxButtonMap, kPadMapEntries>;

// Entry indices, in file order.
enum PadMapEntry : int {
    kMapUp, kMapDown, kMapLeft, kMapRight, kMapCross, kMapCircle, kMapSquare, kMapTriangle,
    kMapL1, kMapR1, kMapL2, kMapR2, kMapL3, kMapR3, kMapStart, kMapSelect,
    kMapLsUp, kMapLsDown, kMapLsLeft, kMapLsRight, kMapRsUp, kMapRsDown, kMapRsLeft, kMapRsRight,
};

extern PsxPadMapping controller_map;                                         // the default mapping
extern std::unordered_map<std::string, PsxPadMapping> controller_maps_by_guid;  // lower-case GUID text

// The built-in source text of an entry ("dpup", "leftx-", ...).
const char* input_default_source(int entry);
// The whole text of the file written when input.ini is missing.
std::string input_default_file_text();

// Loads input.ini from the executable's folder (creating it with the defaults when missing), then the
// keyboard bindings. Never fails: what cannot be read leaves the defaults.
void load_input_config(const char* argv0);
// The same from an explicit file; the keyboard bindings come from keybinds_dir.
void load_input_config_file(const std::string& ini_path, const std::string& keybinds_dir);

std::vector<PadInputSource> parse_source_list(const std::string& text);
// Replaces the sources of the default-mapping entry with that name (no effect for an unknown name).
void apply_sources_to_map(const std::string& entry_name, const std::string& source_text);
// The player's device mapping when its GUID text has one (exact match), else the default mapping.
const PsxPadMapping& controller_map_for(const PlayerInput& player);
