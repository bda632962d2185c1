// Stand-in until the other consoles' parts land. None of them is reached with the PS1 profile: the
// Transfer Pak, solar sensor, ROM patch, cartridge, MSU-1, HD pack and light-gun offers stay off.
// Delete this file when the real parts define these functions.
#include "launcher/ui/launcher_screen_hooks.h"

void panel_tpak_draw(LauncherModel*, const LauncherTheme*) {}
void panel_solar_draw(LauncherModel*, const LauncherTheme*) {}
void draw_tpak_modal(LauncherModel*, const LauncherTheme&) {}
void draw_rom_patch_box(LauncherModel*, const LauncherTheme&) {}
float game_panel_extra_reserve(const LauncherModel*) { return 0.0f; }
void draw_cartridge_rows(LauncherModel*, const LauncherTheme&) {}
void draw_game_panel_extras(LauncherModel*, const LauncherTheme&) {}
void draw_battery_save_row(LauncherModel*, const LauncherTheme&) {}
void draw_hdpack_row(LauncherModel*, const LauncherTheme&, bool) {}
void draw_msu1_rows(LauncherModel*, const LauncherTheme&) {}
void draw_tpak_config_section(LauncherModel*, const LauncherTheme&, int) {}
void draw_zapper_section(LauncherModel*, const LauncherTheme&) {}
void draw_other_binding_grid(LauncherModel*, const LauncherTheme&) {}
