// Short texts for gamepad buttons, axes and chords as the binding screens show them.
#pragma once

#include <cstddef>

// SDL's name of the gamepad button, with the PS1's words for back, the stick presses and the shoulders
// ("select", "l3", "r3", "l1", "r1"); "button" when SDL has none.
const char* settings_pad_button_label(int button);
// The text of a pad input code (0 or below unbound; 1..99 button code - 1; 100..999 axis (code / 2) - 50,
// odd codes positive; 1000 and above a chord, bit i of code - 1000 for button i) into out.
void settings_pad_label(int code, char* out, size_t size);
