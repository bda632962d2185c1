// The netplay diagnostics: the match's identity as the diagnostics report it.
#include <cstdio>
#include <cstring>

#include "netplay/psx_netplay_internal.h"

namespace {

struct DiagIdentity {
    char mode[24] = "off";
    int configured = 0;
    int players = 0;
    int seats = kNpPlayers;
};
DiagIdentity s_id;

}  // namespace

void np_diag_set_identity(const char* mode, int player_count) {
    std::snprintf(s_id.mode, sizeof s_id.mode, "%s", mode ? mode : "off");
    s_id.configured = 1;
    s_id.players = player_count;
    s_id.seats = kNpPlayers;
}

int psx_netplay_diag_snapshot(char* mode, size_t size, int* seats, int* players) {
    if (mode && size) std::snprintf(mode, size, "%s", s_id.mode);
    if (seats) *seats = s_id.seats;
    if (players) *players = s_id.players;
    return s_id.configured;
}

void psx_netplay_diag_tick() {}
void np_diag_close() {}
void np_diag_reset_traces() {}
void np_cd_bisect_crumb(uint32_t) {}
