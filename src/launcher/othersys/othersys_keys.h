// Keyboard key names as the other consoles' binding files write them, and the file access those
// modules share. Keys are SDL scancodes, written by SDL's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A file's name for a scancode: SDL's name, or "None" for 0 and codes SDL has no name for (mouse codes
// 513..517 among them).
std::string othersys_scancode_file_name(int code);
// The scancode of a key name: 0 for an empty or unknown name; SDL's names first, then a few aliases
// ("enter", "return", "tab", "space", "lshift", "rshift", "lctrl", "rctrl", "backslash", "escape",
// "esc", "backspace"), matched ignoring case.
int othersys_scancode_from_name(const char* name);

// A binding file's text; false when it cannot be read (*missing tells whether it does not exist).
bool othersys_read_text(const char* path, std::string* out, bool* missing = nullptr);
// The lines joined with LF after each, written over the file in one step; false when it failed.
bool othersys_write_lines(const char* path, const std::vector<std::string>& lines);
