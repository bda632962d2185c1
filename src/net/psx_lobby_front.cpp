// The lobby client's entry points that the front end calls around a match: leave, disconnect and the
// match capabilities. They sit in an object of their own, which nothing else in the client calls, so a
// front-end test can stand in for them while the rest of the client stays real.
#include "net/lobby_front.h"

#include "net/psx_lobby.h"
#include "net/psx_lobby_internal.h"

const PsxLobbyMatchCaps* psx_lobby_match_caps() { return &g_lc.caps; }

void psx_lobby_disconnect() { lobby_teardown(); }

void psx_lobby_leave() {
    lobby_queue("{\"op\":\"leave\"}");
    if (psx_lobby_connected() && g_lc.upgraded) lobby_flush_queue();
    lobby_clear_local_lobby();
    psx_lobby_clear_signals();
    g_lc.accept_signals = 0;
}

