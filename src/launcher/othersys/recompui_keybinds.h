// The default two-player keyboard file keybinds.ini of the consoles without a binding file of their
// own: 16 buttons per player (a, b, x, y, l, r, start, select, up, down, left, right, l2, r2, l3, r3) as
// SDL key names. Players are 1 and 2 here (2 the second table, any other value the first).
#pragma once

#include <cstdint>

inline constexpr int kRecompKeybindPlayers = 2;
inline constexpr int kRecompKeybindButtons = 16;

// Chooses the file (keybinds.ini beside a given path, else in the working folder), then loads it, or
// writes a new one with the defaults when there is none.
void recompui_keybinds_init(const char* path);
const int (*recompui_keybinds_get())[kRecompKeybindButtons];
int recompui_keybinds_button_count();
// The button's name, or "?" for 16 and above.
const char* recompui_keybinds_button_name(int index);
int recompui_keybinds_get_button(int player, int button);
void recompui_keybinds_set_button(int player, int button, int scancode);
// Player 2 unbound; any other the player 1 defaults.
void recompui_keybinds_reset_player(int player);
// Writes the whole file.
void recompui_keybinds_save();
// The player's pressed buttons from SDL's keyboard state array as a SNES-style mask: 0x001 r, 0x002 l,
// 0x004 x, 0x008 a, 0x010 right, 0x020 left, 0x040 down, 0x080 up, 0x100 start, 0x200 select, 0x400 y,
// 0x800 b. A null state gives 0.
uint32_t recompui_keybinds_read_player(const uint8_t* keyboard_state, int player);
