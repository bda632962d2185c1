// Pieces of the other consoles' screens that more than one screen draws: the Transfer Pak tile of a port
// (the Dashboard's Transfer Pak panel and the Controller page) and the password and battery-save row
// (the game panel and the saves panel). The registered panels and the screens' other entry points are
// declared with the screens' hooks (launcher/ui/launcher_screen_hooks.h).
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

void draw_tpak_tile(LauncherModel* model, const LauncherTheme* theme, int port);
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);
