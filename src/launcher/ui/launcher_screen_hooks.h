// Where the screens that are not built yet plug into the views, the dialogs and the panels. Each group
// below is stood in for by one file, ui/standin_<group>.cpp, whose functions draw nothing and answer
// "not available"; the real screens define the same functions and the stand-in file is deleted.
#pragma once

#include "launcher/launcher_model.h"
#include "launcher/launcher_theme.h"

#include <cstddef>

// --- Netplay view and lobby dialogs (ui/standin_netplay_screens.cpp) -------------------------------
// The body of the Netplay view.
void draw_netplay(LauncherModel* model, const LauncherTheme& theme);
// The Host Lobby dialog (open while host_modal_open) and the lobby room dialog, drawn in the dialog list.
void draw_netplay_host_modal(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_room_modal(LauncherModel* model, const LauncherTheme& theme);
// Connects to the lobby server and asks for the lobby list; refreshes the host address text.
void np_connect_and_list(LauncherModel* model);
void np_refresh_host_ip(LauncherModel* model);
// The netplay table's slots. Each does nothing, and answers "absent", while netplay is off, the table
// is missing or the slot is null.
// The default lobby server address into out (emptied when there is none); false when unavailable.
bool np_table_default_url(LauncherModel* model, char* out, size_t size);
void np_table_set_player_name(LauncherModel* model, const char* name);
void np_table_set_lobby_url(LauncherModel* model, const char* url);
// Whether the join slot, and the list-row and join slots together, are present.
bool np_table_can_join(const LauncherModel* model);
bool np_table_can_join_listed(const LauncherModel* model);
// Row `index` of the lobby list: its id (truncated to size - 1) and its seat count; false when it
// cannot be fetched.
bool np_table_list_row(LauncherModel* model, int index, char* id, size_t id_size, int* max_players);
// Joins the lobby; 0 seated, -2 wrong password, -3 no LAN/direct lobby at the address, other refusals.
int np_table_join(LauncherModel* model, const char* lobby_id, const char* password, const char* bind_endpoint);
// Reserves a local UDP endpoint for a guest ("0.0.0.0:port", ports from 7778); 0 on success, -1 when no
// port is free or the buffer is too small (then it is left as it was).
int launcher_udp_prepare_guest_bind(char* out, size_t size);
// Writes the network settings file ("saves/netplay/network settings") from the model's lobby address,
// preferred address and port; false when it could not be written.
bool np_write_network_settings(const LauncherModel* model);
// The seat number player 1's card shows in "PLAYER %d / NETPLAY" (the local lobby seat + 1, else 1).
int np_local_seat_number(LauncherModel* model);

// --- Mod screens (ui/standin_mod_screens.cpp) ------------------------------------------------------
// The mod pages of the Mods view (page switch, packages, features), drawn when a provider is present.
void draw_mod_pages(LauncherModel* model, const LauncherTheme& theme);
// PLAY's commit of the chosen mods for the disc about to start: true when the run may start (also
// without provider or commit slot); on failure the provider's error is noted for the Mods view.
bool mod_commit_for_play(LauncherModel* model);

// --- Set-up wizard, jobs' progress window and built-in file browser (ui/standin_periphery_screens.cpp)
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
