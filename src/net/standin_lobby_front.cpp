// Stand-in for the LAN lobby and the launcher callbacks until they land: there is never a LAN lobby and
// no callback table. The session BIOS token is still kept.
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
