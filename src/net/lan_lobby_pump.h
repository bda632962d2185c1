// The LAN lobby's UDP side: the lobby socket, the pass the launcher runs every frame (a host announces
// its lobby and answers browsers, join requests and leaves; a guest of a lobby on another machine sends
// its join pulse and takes the host's updates, start order and kick), the fan-out of the host's seat
// list to its guests and the local seat's BIOS entry. Nothing here blocks.
//
// A host answers browsers only on its own networks (private, link-local or loopback sources) and at most
// a few times a second per source, so that forged requests cannot turn it into an amplifier; a seated
// player's id moves to another machine only once the recorded one has gone quiet.
#pragma once

#include "net/lan_lobby_state.h"

constexpr int kAeLanDefaultPort = 7777;
constexpr uint64_t kAeLanJoinPulseMs = 400;
constexpr uint64_t kAeLanBeaconAnnounceMs = 2000;
// A seat's recorded address counts as gone once it has sent no join pulse for this long.
constexpr uint64_t kAeLanSeatClaimSilenceMs = 5 * kAeLanJoinPulseMs;
// Beacons and pongs per source address: a burst of this many, then this many per second.
constexpr int kAeLanAnswersBurst = 8;
constexpr int kAeLanAnswersPerSecond = 4;

// Opens the lobby socket (non-blocking; bound to 0.0.0.0 and port when bind is set); true when it is open.
bool ae_np_lan_udp_ensure(bool bind, int port);
// Closes the lobby socket and forgets every recorded guest address.
void ae_np_lan_udp_close();
void ae_np_lan_udp_sendto(const RNetSockAddr& to, std::string_view text);
// The port after the last ':' when it is 1..65535, else 7777.
int ae_np_lan_endpoint_port(const char* endpoint);
// Sends the seat list in both forms to every seat with a recorded guest address (the hosted lobby's state
// as the file holds it, or the given one).
void ae_np_lan_send_update_to_peers();
void ae_np_lan_send_update_to_peers(const AeLanLobbyState& state);
// Refreshes the local seat's BIOS entry from the local offer.
void ae_np_lan_sync_local_slot_bios();
// One pass of the LAN lobby.
void ae_np_lan_udp_pump();
