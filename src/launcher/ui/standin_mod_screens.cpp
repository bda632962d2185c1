// Stand-in until the mod screens land: the Mods view shows no mod pages and PLAY commits nothing (the
// program passes no mod provider yet). Delete this file when the real screens define these functions.
#include "launcher/ui/launcher_screen_hooks.h"

#include "launcher/launcher_text.h"

void draw_mod_pages(LauncherModel*, const LauncherTheme&) {}
bool mod_commit_for_play(LauncherModel*) { return true; }
bool mod_commit_for_netplay(LauncherModel*, char* note, size_t size) {
    safe_copy(note, size, "");
    return true;
}
int mod_enabled_features(LauncherModel*, char* first, size_t size) {
    safe_copy(first, size, "");
    return 0;
}
void draw_lobby_mod_features(LauncherModel*, const LauncherTheme&) {}
const char* mod_note_text(const LauncherModel*) { return ""; }
void mod_note_set(LauncherModel*, const char*) {}
