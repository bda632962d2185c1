// Stand-in until the mod screens land: the Mods view shows no mod pages and PLAY commits nothing (the
// program passes no mod provider yet). Delete this file when the real screens define these functions.
#include "launcher/ui/launcher_screen_hooks.h"

void draw_mod_pages(LauncherModel*, const LauncherTheme&) {}
bool mod_commit_for_play(LauncherModel*) { return true; }
void draw_lobby_mod_features(LauncherModel*, const LauncherTheme&) {}
