// The per-console profiles the model picks by console name. Only the PS1 profile is reached by this
// program (its host always names the console "PLAYSTATION"); the others keep the launcher shared with
// hosts of cartridge consoles.
#include "launcher/launcher_model.h"

namespace {

// Builds the constant descriptions of each console: button labels, panel names, file patterns,
// pictures and limits. The cartridge helper fills the fields that those consoles share, and a
// profile then sets its few extras on the returned copy; the PS1 profile is filled field by field.
// All of it is computed at compile time, so a profile can be read before any start-up code has
// run. Profiles hold pointers to these arrays and to string literals, which last for the whole run
// and are never freed. Where a count travels beside an array, the two have to change together.
constexpr LauncherButtonLabel kPsxPadButtons[] = {
    {"Up", 0},           {"Down", 1},          {"Left", 2},          {"Right", 3},
    {"Triangle", 4},     {"Circle", 5},        {"Cross", 6},         {"Square", 7},
    {"L1", 8},           {"L2", 9},            {"R1", 10},           {"R2", 11},
    {"L3", 12},          {"R3", 13},           {"Start", 14},        {"Select", 15},
    {"L-Stick Up", 16},  {"L-Stick Down", 17}, {"L-Stick Left", 18}, {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23},
};
// In these label tables the number beside a name equals the entry's position, so a new button
// belongs at the end; inserting one would shift the numbers after it.
constexpr LauncherButtonLabel kSnesPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},      {"B", 5},
    {"X", 6},  {"Y", 7},    {"L", 8},    {"R", 9},     {"Start", 10}, {"Select", 11},
};
// Numbers have a meaning only within their own table: 0 is "A" here but "Up" in the other pads'
// tables.
constexpr LauncherButtonLabel kN64PadButtons[] = {
    {"A", 0},           {"B", 1},           {"Z", 2},            {"Start", 3},         {"D-Pad Up", 4},
    {"D-Pad Down", 5},  {"D-Pad Left", 6},  {"D-Pad Right", 7},  {"L", 8},             {"R", 9},
    {"C-Up", 10},       {"C-Down", 11},     {"C-Left", 12},      {"C-Right", 13},      {"Stick Up", 14},
    {"Stick Down", 15}, {"Stick Left", 16}, {"Stick Right", 17},
};
constexpr LauncherButtonLabel kNesPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4}, {"B", 5}, {"Start", 6}, {"Select", 7},
};
// Order matters here: the eight entries up to Start are the ones the 3-button mode counts, and X,
// Y, Z and Mode follow them.
constexpr LauncherButtonLabel kGenesisPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},  {"B", 5},
    {"C", 6},  {"Start", 7}, {"X", 8},   {"Y", 9},     {"Z", 10}, {"Mode", 11},
};
constexpr LauncherButtonLabel kGbaPadButtons[] = {
    {"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3}, {"A", 4},
    {"B", 5},  {"L", 6},    {"R", 7},    {"Start", 8}, {"Select", 9},
};
// Being a pointer, this name carries no length: count_of would not compile on it, so the two
// profiles that use it pass 8 by hand.
constexpr const LauncherButtonLabel* kGbPadButtons = kNesPadButtons;  // same eight inputs

// The last number fits a leading part of kGenesisPadButtons: 8 stops after Start, 12 takes in the
// whole table.
constexpr LauncherPadMode kGenesisPadModes[] = {{0, "3-Button", 8}, {1, "6-Button", 12}};

// Panel lists carry no count in the profile; the closing nullptr is the only mark of their end, so
// it must stay last when a panel is added.
constexpr const char* kPanelsDashboardPsx[] = {"game", "controller", "save", nullptr};
constexpr const char* kPanelsSettingsPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
constexpr const char* kPanelsControllerCommon[] = {"controller_config", nullptr};
constexpr const char* kPanelsDashboardCommon[] = {"game", "controller", nullptr};
constexpr const char* kPanelsDashboardN64[] = {"game", "controller", "tpak", nullptr};
constexpr const char* kPanelsDashboardNds[] = {"game", "controller", "identity", nullptr};
constexpr const char* kPanelsSettingsSnes[] = {"video", "audio", "hotkeys", nullptr};
constexpr const char* kPanelsSettingsGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
constexpr const char* kPanelsSettingsCommon[] = {"video", "audio", nullptr};
constexpr const char* kPanelsSettingsStub[] = {"video", "audio", "hotkeys", nullptr};

// Unlike the panel lists, the screen names have no closing nullptr. Their length goes into
// screen_kind_count, and the position of a name is the value stored in the screen_kind setting, so
// reordering changes what a saved setting shows.
constexpr const char* kGbaScreenKindNames[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
constexpr const char* kGbScreenKindNames[] = {"DMG", "Game Boy Pocket", "Game Boy Light", "Black & White",
                                              "Amber (Phosphor)", "Super Game Boy",
                                              "Super Game Boy (No Border)"};
// The renderer label code reads a profile's list with a fixed length of 2, so both entries are
// required: renderer 0 shows "Accelerated" and any other value "Software".
constexpr const char* kNesRendererLabels[] = {"Accelerated", "Software"};

// Patterns keep to the "*.ext" form, because the file pickers leave other texts out of the
// dialog's filter, apart from the "*" and "*.*" wildcards.
constexpr const char* kPsxPatterns[] = {"*.cue", "*.bin", "*.car"};
constexpr const char* kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
constexpr const char* kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
constexpr const char* kNesPatterns[] = {"*.nes"};
constexpr const char* kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
constexpr const char* kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
constexpr const char* kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
constexpr const char* kNdsPatterns[] = {"*.nds", "*.srl"};

constexpr int32_t kSaveNone = 0;
constexpr int32_t kSaveBattery = 1;
constexpr int32_t kSaveMemcards = 2;
constexpr int32_t kMediaCartridge = 0;
constexpr int32_t kMediaDisc = 1;

// Hotkeys shown for the PS1: Fullscreen, Fast-forward, Volume up, Volume down, FPS readout, Save states menu.
constexpr uint32_t kPsxHotkeyMask = 0x8391;

// The bound N is deduced from a reference to the array, so a pointer is rejected at compile time
// instead of giving a wrong count. For kPsxPatterns the result is 3.
template <typename T, int N>
constexpr int32_t count_of(const T (&)[N]) {
    return N;
}

// A cartridge profile: media noun "ROM", cartridge media, the common controller page.
constexpr LauncherSystemProfile cartridge(const char* id, const char* binds, const char* name,
                                          const LauncherButtonLabel* buttons, int32_t button_count,
                                          int32_t players, const char* pad, const char* brand,
                                          int32_t save_kind, const char* const* dashboard,
                                          const char* const* settings, const char* const* patterns,
                                          int32_t pattern_count, const char* description,
                                          uint32_t hotkey_mask) {
    // Fields that are not assigned below keep what the empty braces give them: null or zero,
    // unless the type declares another default. The pad modes, screen kinds, renderer labels and
    // wordmark stay that way until a profile sets them.
    LauncherSystemProfile p{};
    p.platform_id = id;
    p.console_name = name;
    p.binds_platform = binds;
    p.media_noun = "ROM";
    p.button_labels = buttons;
    // Taken as given, not checked against the array: a number larger than the table would let a
    // reader run past its end.
    p.button_count = button_count;
    p.pad_picture = pad;
    p.max_players = players;
    p.key_slot_count = 1;
    p.save_kind = save_kind;
    p.memcard_slots = 0;
    p.media_kind = kMediaCartridge;
    p.hotkey_mask = hotkey_mask;
    p.dashboard_panels = dashboard;
    p.settings_panels = settings;
    p.controller_panels = kPanelsControllerCommon;
    p.file_patterns = patterns;
    p.file_pattern_count = pattern_count;
    p.file_description = description;
    p.brand_picture = brand;
    return p;
}

}  // namespace

// The lambda is called on the spot and constinit demands a compile-time result, so a call in it
// that cannot be evaluated then stops the build. The profile therefore does not depend on the
// order in which source files are initialised.
constinit const LauncherSystemProfile kSystemProfilePsx = [] {
    LauncherSystemProfile p{};
    // The multitap functions of the settings code compare this text with "psx"; another spelling
    // would make the multitap unavailable.
    p.platform_id = "psx";
    p.console_name = "PLAYSTATION";
    p.binds_platform = "psx";
    p.media_noun = "Disc";
    p.button_labels = kPsxPadButtons;
    p.button_count = count_of(kPsxPadButtons);
    p.pad_picture = "pad.tga";
    p.pad_picture_analog = "pad_analog.tga";
    p.pad_picture_digital = "pad_digital.tga";
    // More than two players is also what makes the multitap available; while it is switched off
    // the settings code shows 2 players.
    p.max_players = 8;
    p.key_slot_count = 2;
    p.save_kind = kSaveMemcards;
    // Agrees with the two slots that the settings code accepts, 0 and 1; a third slot here would
    // be refused there.
    p.memcard_slots = 2;
    p.media_kind = kMediaDisc;
    p.hotkey_mask = kPsxHotkeyMask;
    p.dashboard_panels = kPanelsDashboardPsx;
    p.settings_panels = kPanelsSettingsPsx;
    p.controller_panels = kPanelsControllerCommon;
    p.file_patterns = kPsxPatterns;
    p.file_pattern_count = count_of(kPsxPatterns);
    p.file_description = "PlayStation disc (.cue/.bin/.car)";
    p.brand_picture = "brand_psx.tga";
    return p;
}();

// Needs no extras, so the helper's result is used directly. The literal 12 is the length of
// kSnesPadButtons.
constinit const LauncherSystemProfile kSystemProfileSnes =
    cartridge("snes", nullptr, "SUPER NINTENDO", kSnesPadButtons, 12, 2, "pad.tga", nullptr, kSaveBattery,
              kPanelsDashboardCommon, kPanelsSettingsSnes, kSnesPatterns, count_of(kSnesPatterns),
              "SNES ROM (.sfc .smc .fig .swc)", 0x7FF);

constinit const LauncherSystemProfile kSystemProfileN64 = [] {
    LauncherSystemProfile p =
        cartridge("n64", "n64", "NINTENDO 64", kN64PadButtons, 18, 4, "pad_n64.tga", "", kSaveBattery,
                  kPanelsDashboardN64, kPanelsSettingsCommon, kN64Patterns, count_of(kN64Patterns),
                  "N64 ROM (.z64 .n64 .v64)", 0);
    // The helper has no parameter for the wordmark, so it is set on the copy before that becomes
    // the constant.
    p.wordmark_picture = "wordmark_n64.tga";
    return p;
}();

constinit const LauncherSystemProfile kSystemProfileNes = [] {
    LauncherSystemProfile p =
        cartridge("nes", "nes", "NINTENDO ENTERTAINMENT SYSTEM", kNesPadButtons, 8, 2, "pad_nes.tga",
                  "brand_nes.tga", kSaveBattery, kPanelsDashboardCommon, kPanelsSettingsCommon, kNesPatterns,
                  count_of(kNesPatterns), "NES ROM (.nes)", 0);
    p.hide_sample_rate = 1;
    // Replaces the general "Software" and "OpenGL" names, but only as long as the model brings no
    // renderer list of its own.
    p.renderer_labels = kNesRendererLabels;
    return p;
}();

constinit const LauncherSystemProfile kSystemProfileGenesis = [] {
    LauncherSystemProfile p =
        cartridge("genesis", "genesis", "SEGA GENESIS", kGenesisPadButtons, 12, 2, "pad_genesis.tga",
                  "brand_genesis.tga", kSaveBattery, kPanelsDashboardCommon, kPanelsSettingsCommon,
                  kGenesisPatterns, count_of(kGenesisPatterns), "Sega Genesis ROM (.bin/.md/.gen/.smd)", 0);
    // The modes and their count are set as a pair; the count is 2 here.
    p.pad_modes = kGenesisPadModes;
    p.pad_mode_count = count_of(kGenesisPadModes);
    return p;
}();

constinit const LauncherSystemProfile kSystemProfileGba = [] {
    LauncherSystemProfile p =
        cartridge("gba", "gba", "GAME BOY ADVANCE", kGbaPadButtons, 10, 1, "pad_gba.tga", nullptr, kSaveBattery,
                  kPanelsDashboardCommon, kPanelsSettingsGba, kGbaPatterns, count_of(kGbaPatterns),
                  "Game Boy Advance ROM (.gba)", 0x3F5);
    // List and count are both needed: with either one missing, the settings code falls back to its
    // own four screen names. With these five, cycling runs from 0 to 4 and back to 0.
    p.screen_kinds = kGbaScreenKindNames;
    p.screen_kind_count = count_of(kGbaScreenKindNames);
    return p;
}();

constinit const LauncherSystemProfile kSystemProfileGbc = [] {
    LauncherSystemProfile p =
        cartridge("gbc", "gbc", "GAME BOY COLOR", kGbPadButtons, 8, 1, "pad_gbc.tga", "brand_gbc.tga",
                  kSaveBattery, kPanelsDashboardCommon, kPanelsSettingsCommon, kGbPatterns, count_of(kGbPatterns),
                  "Game Boy Color ROM (.gbc/.gb)", 0);
    p.screen_kinds = kGbScreenKindNames;
    p.screen_kind_count = count_of(kGbScreenKindNames);
    return p;
}();

// Shares buttons, patterns and screen names with the Game Boy Color profile, so an edit to one of
// those arrays reaches both.
constinit const LauncherSystemProfile kSystemProfileGb = [] {
    LauncherSystemProfile p =
        cartridge("gb", "gb", "GAME BOY", kGbPadButtons, 8, 1, "pad_gb.tga", "brand_gb.tga", kSaveBattery,
                  kPanelsDashboardCommon, kPanelsSettingsCommon, kGbPatterns, count_of(kGbPatterns),
                  "Game Boy ROM (.gb/.gbc)", 0);
    p.screen_kinds = kGbScreenKindNames;
    p.screen_kind_count = count_of(kGbScreenKindNames);
    return p;
}();

// Borrows the SNES labels, whose twelve inputs carry the same names, and offers no save kind.
constinit const LauncherSystemProfile kSystemProfileNds = [] {
    LauncherSystemProfile p =
        cartridge("nds", "nds", "NINTENDO DS", kSnesPadButtons, 12, 1, "pad_nds.tga", "brand_nds.tga", kSaveNone,
                  kPanelsDashboardNds, kPanelsSettingsCommon, kNdsPatterns, count_of(kNdsPatterns),
                  "Nintendo DS ROM (.nds .srl)", 0);
    p.hide_sample_rate = 1;
    return p;
}();

// No patterns and a count of 0 go together: given such a pair, the file pickers show no filter and
// accept every extension.
constinit const LauncherSystemProfile kSystemProfile_smsgg =
    cartridge("smsgg", nullptr, "MASTER SYSTEM", kSnesPadButtons, 12, 2, "pad.tga", nullptr, kSaveNone,
              kPanelsDashboardCommon, kPanelsSettingsStub, nullptr, 0, nullptr, 0x7FF);

constinit const LauncherSystemProfile kSystemProfile_vb =
    cartridge("vb", nullptr, "VIRTUAL BOY", kSnesPadButtons, 12, 2, "pad.tga", nullptr, kSaveNone,
              kPanelsDashboardCommon, kPanelsSettingsStub, nullptr, 0, nullptr, 0x7FF);
