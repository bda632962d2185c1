// Stand-in until the set-up wizard and the built-in file browser land: no wizard (this program's host
// offers no set-up), and a request no desktop dialog could serve is reported and changes nothing.
// Delete this file when the real screens define these functions.
#include "launcher/ui/launcher_screen_hooks.h"

#include <cstdio>

void draw_setup_wizard_modal(LauncherModel*, const LauncherTheme&) {}

void open_builtin_file_picker(LauncherModel*, int, const char* title, const char* const*, int, const char*, bool) {
    std::fprintf(stderr, "[launcher] no file dialog could be shown for \"%s\"\n", title ? title : "");
}

void draw_builtin_picker_dialog(LauncherModel*, const LauncherTheme&) {}
void builtin_picker_note_kind(int) {}
