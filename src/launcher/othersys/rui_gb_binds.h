// The Game Boy runtime's runtime_prefs.ini: one keyboard player of 8 keys, as lines
// "keyboard.<name>.0=key:<scancode>" (or "=none"). A change rewrites those 8 lines in place, keeping every
// other line. A null path keeps the table in memory only; nothing is reported.
#pragma once

inline constexpr int kGbKeys = 8;

// Names in order: up, down, left, right, a, b, start, select.
extern const char* const kGbActionName[kGbKeys];

void rui_gb_binds_init(const char* path);
int rui_gb_binds_get(const char* path, int index);
void rui_gb_binds_set(const char* path, int index, int scancode);
void rui_gb_binds_reset(const char* path);
