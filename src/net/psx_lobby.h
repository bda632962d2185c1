// The online lobby client: one connection per process to a lobby server (JSON text messages over a
// WebSocket, ws:// only), the player's identity, the lobby list, the lobby the player created or joined,
// the match capabilities and session BIOS, round-trip measurements, the ICE signals of the match and the
// TURN credentials. Everything runs on the main thread except one connect worker per attempt. Lobby
// passwords and the TURN credential are never logged. The front end's subset is in net/lobby_front.h.
#pragma once

#include "net/lobby_front.h"

#include <cstddef>
#include <cstdint>

// A lobby server run on this machine; a player names another with PSX_NET_LOBBY_URL or settings.toml.
constexpr char kPsxLobbyDefaultUrl[] = "ws://127.0.0.1:8765";
constexpr int kPsxLobbyDefaultPort = 8765;
constexpr int kPsxLobbySeats = 8;
constexpr int kPsxLobbyListMax = 32;
constexpr int kPsxLobbySendQueue = 8;
constexpr int kPsxLobbySignalQueue = 32;
// The last error of a pending launch that a member's leaving ended: the prefix, then that member's name.
constexpr char kPsxLobbyMemberLeftPrefix[] = "member_left:";

struct PsxLobbySlot {
    int32_t slot;
    char player_id[40];
    char display_name[64];
    int32_t ready;
    int32_t has_bios_offer;
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t prefer_openbios;
};

struct PsxLobbyListEntry {
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[32];
    int32_t player_count;
    int32_t max_slots;
    int32_t has_password;
    char host_endpoint[64];
    char lan_endpoints[4][64];
    int32_t lan_endpoint_count;
    int32_t rtt_ms;
};

struct PsxLobbySignal {
    int32_t type;
    int32_t flag;
    char text[2048];
};

struct PsxLobbyBiosOffer {
    int32_t present;
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t prefer_openbios;
};

// Connection (the address, whether connected, the lobby's join record, the signals and the TURN credentials
// are in lobby_front.h).
// 0 when started (or already connected or connecting), -1 for a wss:// address, -3 when no thread starts.
int psx_lobby_connect(const char* url);
int psx_lobby_connecting();

// Identity (kept across teardowns, except the player id).
void psx_lobby_set_display_name(const char* name);
const char* psx_lobby_player_id();
void psx_lobby_set_game_identity(const char* game_name, const char* version);
const char* psx_lobby_game_version();
const char* psx_lobby_disc_fp();

// Lobby list and lobby.
int psx_lobby_request_list();
int psx_lobby_list_count();
int psx_lobby_list_get(int index, PsxLobbyListEntry* out);
int psx_lobby_create(const char* name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps);
int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind);
int psx_lobby_kick(int seat);
int psx_lobby_move_member(int from_seat, int to_seat);
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps);
const char* psx_lobby_host_player_id();
int psx_lobby_member_count();
int psx_lobby_member_get(int index, PsxLobbySlot* out);
int psx_lobby_member_latency_ms(int seat);
int psx_lobby_member_is_host(const PsxLobbySlot* member);
int psx_lobby_local_ready();
int psx_lobby_all_ready();
int psx_lobby_launch_pending();

// Match capabilities and the session BIOS.
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
void psx_lobby_match_caps_reset(PsxLobbyMatchCaps* caps);
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
const PsxLobbyBiosOffer* psx_lobby_bios_offer();
int psx_lobby_settle_session_bios(char* out, size_t cap);
// The ","match_caps":{...}" member of a request: its length, or -1 when it does not fit.
int append_match_caps_json(char* buf, size_t size, const PsxLobbyMatchCaps* caps);
// Reads the "match_caps" object of a server message into the client's copy; nothing changes without one.
void ingest_match_caps_from_json(const char* message);

// The server's relay carries the match's inputs (forced by the capabilities or implied by the endpoints).
int using_server_input_relay();
