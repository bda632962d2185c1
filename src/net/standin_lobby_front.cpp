// Stand-in for the lobby client until the network layer lands: there is never a lobby, so there are no
// match capabilities and every lobby operation does nothing. The session BIOS token is still kept.
#include <cstdlib>
#include <cstring>

#include "frontend/frontend_settings.h"
#include "net/lobby_front.h"

#define STANDIN __attribute__((weak))

STANDIN std::string g_lnch_lan_endpoint;
STANDIN bool g_lnch_hosting_lan = false;
STANDIN bool g_lnch_joined_lan = false;
STANDIN bool g_lnch_remote_lan = false;
STANDIN uint64_t g_lnch_lan_join_pulse_ms = 0;

STANDIN const PsxLobbyMatchCaps* psx_lobby_match_caps() { return nullptr; }
STANDIN void psx_lobby_pump() {}
STANDIN void psx_lobby_leave() {}
STANDIN void psx_lobby_disconnect() {}
STANDIN void psx_lobby_clear_launch_pending() {}
STANDIN void psx_lobby_clear_signals() {}
STANDIN void psx_lobby_set_ice_signal_accept(int) {}
STANDIN void psx_lobby_set_ready(int) {}
STANDIN void psx_lobby_resume_waiting_room_rtt() {}
STANDIN void psx_lobby_set_max_slots(int) {}
STANDIN void psx_lobby_set_disc_fp(const char*) {}
STANDIN const char* psx_lobby_display_name() { return ""; }

STANDIN void ae_np_set_session_bios_token(const char* token) {
    const bool known = token && (std::strcmp(token, "openbios") == 0 || std::strcmp(token, "scph1001") == 0);
    g_lnch_session_bios = known ? token : "";
}

STANDIN bool ae_np_read_lan_state(AeLanLobbyState*) { return false; }
STANDIN void ae_np_write_lan_state(const AeLanLobbyState&) {}
STANDIN int ae_np_lan_endpoint_port(const char* endpoint) {
    const char* colon = endpoint ? std::strrchr(endpoint, ':') : nullptr;
    return colon ? std::atoi(colon + 1) : 0;
}
STANDIN void ae_np_lan_udp_ensure(bool, int) {}
STANDIN void ae_np_lan_udp_close() {}
STANDIN void ae_np_lan_send_update_to_peers() {}
STANDIN RirazaLauncherCNetplayCallbacks* ae_np_launcher_callbacks() { return nullptr; }
