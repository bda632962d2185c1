// Where the screens of other parts of the launcher plug into the views, the dialogs and the panels. Each
// group below is defined by the files it names.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_udp.h"
#include "launcher/ui/launcher_lobby.h"

#include <cstddef>

// --- Netplay view and lobby dialogs (ui/launcher_netplay_screens.cpp, ui/launcher_lobby.cpp) -------
// The body of the Netplay view.
void draw_netplay(LauncherModel* model, const LauncherTheme& theme);
// The Host Lobby dialog (open while host_modal_open) and the lobby room dialog, drawn in the dialog list.
void draw_netplay_host_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_room_modal(LauncherModel* model, const LauncherTheme& theme);

// --- Mod screens (ui/launcher_mod_screens.cpp) -----------------------------------------------------
// The mod pages of the Mods view (page switch, packages, features), drawn when a provider is present.
void draw_mod_pages(LauncherModel* model, const LauncherTheme& theme);
// PLAY's commit of the chosen mods for the disc about to start: true when the run may start (also
// without provider or commit slot); on failure the provider's error is noted for the Mods view.
bool mod_commit_for_play(LauncherModel* model);
// The host's list in "Lobby Mods" (inside its bordered child): the provider's features, each with its
// switch and, while on, its options. A switch that changes tells the lobby through the netplay table's
// mods_changed (np_table_mods_changed); a refusal goes to the mod note.
void draw_lobby_mod_features(LauncherModel* model, const LauncherTheme& theme);
// The mod note, wrapped, when there is one: a refusal in the error colour, a success in the good one.
void draw_mod_note(const LauncherModel* model, const LauncherTheme& theme);

// --- Set-up wizard, jobs' progress window and built-in file browser (ui/launcher_setup_wizard.cpp,
// ui/launcher_file_browser.cpp)
// The first-run wizard or the job progress window; returns at once when set-up is not offered.
void draw_setup_wizard_modal(LauncherModel* model, const LauncherTheme& theme);
// Opens the launcher's own file browser for a request no desktop dialog could serve.
void open_builtin_file_picker(LauncherModel* model, int kind, const char* title, const char* const* patterns,
                              int count, const char* description, bool inline_in_wizard);
// The browser's popup, drawn in the dialog list while it is open and not inside the wizard.
void draw_builtin_picker_dialog(LauncherModel* model, const LauncherTheme& theme);
// The desktop dialog answered a request of this kind (the browser remembers the last kind).
void builtin_picker_note_kind(int kind);

// --- Other consoles' parts (launcher/othersys/ui); never reached with the PS1 profile -------------
void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme);
void draw_tpak_modal(LauncherModel* model, const LauncherTheme& theme);
// The ROM-patch box at the top of the Mods view (drawn while offers_rom_patch).
void draw_rom_patch_box(LauncherModel* model, const LauncherTheme& theme);
// Game panel: extra picture height the cartridge rows need, the status and region rows above "File",
// and the MSU-1 prompt and save rows under "Change".
float game_panel_extra_reserve(const LauncherModel* model);
void draw_cartridge_rows(LauncherModel* model, const LauncherTheme& theme);
void draw_game_panel_extras(LauncherModel* model, const LauncherTheme& theme);
// Saves panel of a console without memory cards.
void draw_battery_save_row(LauncherModel* model, const LauncherTheme& theme);
// Video and audio panels: the HD texture pack row (compact: with its Browse button), the MSU-1 rows.
void draw_hdpack_row(LauncherModel* model, const LauncherTheme& theme, bool compact);
void draw_msu1_rows(LauncherModel* model, const LauncherTheme& theme);
// Controller page: the Transfer Pak tile of player p, the light-gun section and the binding grid of a
// console other than the PS1.
void draw_tpak_config_section(LauncherModel* model, const LauncherTheme& theme, int player);
void draw_zapper_section(LauncherModel* model, const LauncherTheme& theme);
void draw_other_binding_grid(LauncherModel* model, const LauncherTheme& theme);
