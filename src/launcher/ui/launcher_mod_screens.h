// The Mods view's two pages, drawn over the mod provider table: the features page (switches, options,
// the files a feature needs, diagnostics) and the installed-packages page (install, versions, removal,
// details), with the option widgets and the author line the lobby room shares. The views call
// draw_mod_pages and mod_commit_for_play (launcher_screen_hooks.h); the room calls draw_lobby_mod_features
// and the option row. The rules without drawing are in launcher/launcher_mods.h.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_mods.h"
#include "launcher/launcher_theme.h"

// The page switch and the page it selects (the packages page alone for a provider without features).
void draw_mod_pages(LauncherModel* model, const LauncherTheme& theme);
// PLAY: the selection committed for the disc PLAY starts; true when the run may start.
bool mod_commit_for_play(LauncherModel* model);

void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);
// One option row of a feature; a change goes to the provider at once.
void draw_mod_feature_option(LauncherModel* model, const RirazaLauncherCModFeature& feature,
                             const RirazaLauncherCModOption& option);
// The text and integer widgets: true when a new value was written into the 128-byte buffer.
bool draw_mod_text_option(const RirazaLauncherCModOption& option, char* value);
bool draw_mod_integer_option(const RirazaLauncherCModOption& option, char* value);
// "by: " and the author text with its links (only web addresses the link opener accepts are links).
void draw_linkified_mod_author(const char* author, const RirazaLauncherCModAuthorLink* links, int count,
                               const LauncherTheme& theme);

// The host's list of the "Lobby Mods" dialog (inside the dialog's list child): features with their switches
// and, while on, their options; a switch that went through tells the lobby (the table's mods_changed).
void draw_lobby_mod_features(LauncherModel* model, const LauncherTheme& theme);
