// The lobby client and the LAN lobby as the front end reaches them around a match and a rematch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct RNetIceSignal;

// The lobby's match capabilities: what the host chose for everyone in the match.
struct PsxLobbyMatchCaps {
    int32_t valid;
    int32_t aspect_num;
    int32_t aspect_den;
    int32_t turbo_loads;
    int32_t bios_hle;
    int32_t fast_boot;
    int32_t auto_skip_fmv;
    int32_t input_delay;
    int32_t input_prediction;
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
    int32_t multitap_analog;
    char language[16];
    char session_bios[16];
};

// The lobby's record of the match being joined: its id and the endpoints the match runs between.
struct PsxLobbyJoinInfo {
    int32_t set;
    char lobby_id[40];
    int32_t session_id;
    int32_t local_slot;
    char host_endpoint[64];
    char guest_endpoint[64];
    char bind[64];
    char peer[64];
    int32_t player_count;
    int32_t seat_count;
    char last_error[64];
};

// STUN and TURN servers the lobby hands out for an ICE match. The password is a secret: never printed or
// stored.
struct PsxLobbyTurnCredentials {
    int32_t ok;
    char stun_host[128];
    int32_t stun_port;
    char turn_host[128];
    int32_t turn_port;
    char username[192];
    char password[128];
    uint32_t ttl_secs;
    int64_t received_at;  // wall-clock seconds
};

// The stored LAN lobby state.
struct AeLanLobbyState {
    std::string name;
    std::string game;
    std::string host_endpoint;
    std::string host_name;
    std::string guest_name;
    std::string password;
    uint8_t started = 0;
    int32_t host_seat = 0;
    int32_t seat_count = 2;
    uint32_t start_seq = 1;
    std::array<std::string, 8> seat_names;
    std::array<std::string, 8> seat_ids;
    // The hosting process on this machine and its start stamp (platform_process_start_stamp), so that a
    // file its crashed host left behind is no lobby; 0 when not known (a file of an earlier writer).
    int64_t host_pid = 0;
    uint64_t host_started = 0;
};

// The client's copy of the match capabilities, or null when there is no lobby.
const PsxLobbyMatchCaps* psx_lobby_match_caps();
void psx_lobby_pump();
void psx_lobby_leave();
void psx_lobby_disconnect();
void psx_lobby_clear_launch_pending();
void psx_lobby_clear_signals();
void psx_lobby_set_ice_signal_accept(int accept);
void psx_lobby_set_ready(int ready);
void psx_lobby_resume_waiting_room_rtt();
void psx_lobby_set_max_slots(int count);
void psx_lobby_set_disc_fp(const char* fingerprint);
const char* psx_lobby_display_name();
// What a match needs of the lobby client: whether it is in a lobby (and hosts it), the lobby's address and
// join record, the match's ICE signals both ways and the TURN credentials (requested, then polled).
// PSX_NET_LOBBY_URL when it is set and not empty, else the built-in address.
const char* psx_lobby_default_url();
// PSX_NET_LOBBY_URL when it is set and not empty, else null: an address for this run only, which nothing
// saves as the player's.
const char* psx_lobby_url_override();
int psx_lobby_connected();
int psx_lobby_in_lobby();
int psx_lobby_is_host();
PsxLobbyJoinInfo* psx_lobby_join_info();
int psx_lobby_send_signal(int type, int flag, const char* text);
// 1 and the oldest received signal (text cut to cap - 1 characters), 0 when none is queued.
int psx_lobby_poll_signal(int* type, int* flag, char* text, size_t cap);
// The same signal as this side's ICE agent takes it in: the peer's local description and candidates are
// remote ones here; every other type passes as it came.
int psx_lobby_poll_ice_signal(RNetIceSignal* out);
int psx_lobby_request_turn_credentials();
PsxLobbyTurnCredentials* psx_lobby_turn_credentials();
// Looks up what this machine can run (bios_path: the player's chosen image, null for none) and hands the
// offer to the lobby client.
void ae_np_refresh_bios_offer(const char* bios_path);

// Stores the BIOS agreed for a match in g_lnch_session_bios: "openbios" or "scph1001", anything else clears it.
void ae_np_set_session_bios_token(const char* token);

bool ae_np_read_lan_state(AeLanLobbyState* state);
bool ae_np_write_lan_state(const AeLanLobbyState& state);
// Clears the hosted or joined lobby's started flag (the file's under its lock); false when unusable.
bool ae_np_lan_clear_started();
int ae_np_lan_endpoint_port(const char* endpoint);
bool ae_np_lan_udp_ensure(bool bind, int port);
void ae_np_lan_udp_close();
void ae_np_lan_send_update_to_peers();

// Forgets a LAN match launch the launcher's table still holds (on the way back to the lobby).
void ae_np_clear_pending_lan_launch();

// The network layer's launcher callbacks (the netplay lobby pages).
struct RirazaLauncherCNetplayCallbacks;
RirazaLauncherCNetplayCallbacks* ae_np_launcher_callbacks();

extern std::string g_lnch_lan_endpoint;  // endpoint of the hosted or joined LAN lobby, empty when none
extern bool g_lnch_hosting_lan;
extern bool g_lnch_joined_lan;
extern bool g_lnch_remote_lan;
extern uint64_t g_lnch_lan_join_pulse_ms;
