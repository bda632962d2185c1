// Browsing for LAN lobbies: a short window broadcasts "ZEPH1 BROWSE" to the lobby ports 7777 to 7808 and
// collects the hosts' beacons into a table of at most 16 lobbies; a lobby hosted by another instance in
// the same working directory comes from the state file even when it does not answer, and a host lists
// its own lobby. Main thread only; the browse socket is non-blocking.
#pragma once

#include <cstdint>

#include "net/lan_lobby_state.h"

constexpr int kAeLanDiscoveredMax = 16;
constexpr int kAeLanBrowseFirstPort = 7777;
constexpr int kAeLanBrowsePorts = 32;
constexpr uint32_t kAeLanBrowseWindowMs = 300;
constexpr uint32_t kAeLanHostBrowseWindowMs = 200;
// Rows not heard from for longer than this are dropped when a window ends and when the list is counted.
constexpr uint64_t kAeLanDiscoveredMaxAgeMs = 8000;

struct AeLanDiscoveredLobby {
    char endpoint[64];  // the key: the host's dotted address, ':' and the lobby port
    char name[64];
    char game[64];
    int32_t occupied;
    int32_t seat_count;
    int32_t has_password;
    int32_t latency_ms;  // from the window's start to the beacon; 0 for the own lobby, -1 unknown
    int32_t input_delay;
    int32_t input_prediction;
    int32_t rollback;
    uint32_t start_seq;
    uint64_t last_seen_ms;
};

extern AeLanDiscoveredLobby g_lnch_lan_discovered[kAeLanDiscoveredMax];
extern int32_t g_lnch_lan_discovered_n;
// What the list reports for the state file's lobby while the table is empty: 0 after a rescan while
// hosting, -1 after a promotion from the file.
extern int32_t g_lnch_lan_latency_ms;

// Opens a window of window_ms unless one is running.
void ae_np_lan_browse_start(uint32_t window_ms);
bool ae_np_lan_browse_open();
// Reads the beacons that have arrived; ends the window at its deadline.
void ae_np_lan_browse_pump();
// What the launcher's pump runs every pass: the browse pump while a window is open, else the pending
// promotion from the state file.
void ae_np_lan_browse_tick();
// The launcher's refresh.
void ae_np_lan_rescan();
// Whether the state file holds a usable lobby that has not started.
bool ae_np_lan_list_visible();
// Lists the state file's lobby (latency unknown) unless a row has its endpoint already.
void ae_np_lan_file_promote_without_rtt();
// Overwrites the row with the same endpoint, else appends, else replaces the row seen longest ago.
void ae_np_lan_store_discovered(const AeLanDiscoveredLobby& row);
// Drops rows older than kAeLanDiscoveredMaxAgeMs, keeping the order of the rest.
void ae_np_lan_age_discovered(uint64_t now_ms);
