// Stand-in until the set-up wizard lands: no wizard (this program's host offers no set-up).
// Delete this file when the real wizard defines this function.
#include "launcher/ui/launcher_screen_hooks.h"

void draw_setup_wizard_modal(LauncherModel*, const LauncherTheme&) {}
