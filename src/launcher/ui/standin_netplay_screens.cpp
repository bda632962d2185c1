// Stand-in until the netplay screens land: no Netplay view body and no lobby dialogs, and every slot of
// the netplay table reads as absent. Delete this file when the real screens define these functions.
#include "launcher/launcher_text.h"
#include "launcher/ui/launcher_screen_hooks.h"

void draw_netplay(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_host_modal(LauncherModel*, const LauncherTheme&) {}
void draw_netplay_room_modal(LauncherModel*, const LauncherTheme&) {}
void np_connect_and_list(LauncherModel*) {}
void np_refresh_host_ip(LauncherModel*) {}

bool np_table_default_url(LauncherModel*, char* out, size_t size) {
    safe_copy(out, size, "");
    return false;
}

void np_table_set_player_name(LauncherModel*, const char*) {}
void np_table_set_lobby_url(LauncherModel*, const char*) {}
bool np_table_can_join(const LauncherModel*) { return false; }
bool np_table_can_join_listed(const LauncherModel*) { return false; }
bool np_table_list_row(LauncherModel*, int, char*, size_t, int*) { return false; }
int np_table_join(LauncherModel*, const char*, const char*, const char*) { return -1; }
int launcher_udp_prepare_guest_bind(char*, size_t) { return -1; }
// The network settings file is written by the netplay screens (saves/netplay/network settings).
bool np_write_network_settings(const LauncherModel*) { return false; }
int np_local_seat_number(LauncherModel*) { return 1; }
