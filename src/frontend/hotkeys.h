// The front end's keyboard hotkeys, read from the [KeyMap] section of config.ini with built-in defaults for
// every action the file leaves without a binding. The present path asks whether a key event or the held keys
// match an action; the save-state menu asks for a printable label of its key. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum HostAction : int {
    kActionFullscreen = 0,
    kActionTurbo = 1,
    kActionVolumeUp = 2,
    kActionVolumeDown = 3,
    kActionDisplayPerf = 4,
    kActionRewind = 5,
    kActionSaveStateMenu = 6,
};
inline constexpr int kHostActionCount = 7;
inline constexpr int kHostActionBindingsMax = 4;

// Modifier sets of a binding, in SDL's modifier bits; either key of a group counts.
inline constexpr uint32_t kHotkeyModShift = 0x0003;
inline constexpr uint32_t kHotkeyModCtrl = 0x00C0;
inline constexpr uint32_t kHotkeyModAlt = 0x0300;

struct HostKeyBinding {
    int32_t key;       // SDL key code
    int32_t scancode;  // SDL scan code
    uint32_t mods;     // a combination of the three groups, 0 for none
};

// Clears the table, reads the file (null, empty or unreadable: nothing) and gives every action left without
// a binding its defaults. Unknown key names are reported on standard error and skipped.
void host_keymap_load(const char* path);
bool host_keymap_match_event(int action, int32_t key, int32_t scancode, uint32_t modifiers);
bool host_keymap_match(int action, int32_t key, uint32_t modifiers);
// keyboard_state is SDL's array indexed by scan code.
bool host_keymap_down(int action, const uint8_t* keyboard_state, uint32_t modifiers);
// A short label of the action's first binding ("Ctrl+A", "F7", "BSLH"), cut to size - 1 characters.
const char* host_keymap_label(int action, char* buffer, size_t size);
// The bindings in force (count out), for the launcher-side readers' tests and diagnostics.
const HostKeyBinding* host_keymap_bindings(int action, int* count);
