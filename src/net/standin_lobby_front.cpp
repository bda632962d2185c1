// Stand-in for the launcher callbacks until they land: no callback table, and no look-up of the local
// BIOS offer (the lobby client keeps whatever offer it was given). The session BIOS token is still kept.
#include <cstring>

#include "frontend/frontend_settings.h"
#include "net/lobby_front.h"

#define STANDIN __attribute__((weak))

STANDIN void ae_np_refresh_bios_offer(const char*) {}

STANDIN void ae_np_set_session_bios_token(const char* token) {
    const bool known = token && (std::strcmp(token, "openbios") == 0 || std::strcmp(token, "scph1001") == 0);
    g_lnch_session_bios = known ? token : "";
}

STANDIN RirazaLauncherCNetplayCallbacks* ae_np_launcher_callbacks() { return nullptr; }
