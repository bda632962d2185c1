// The lobby client's state, shared by its connection and requests (psx_lobby.cpp), the server messages
// and the pump (psx_lobby_messages.cpp) and the measurements (psx_lobby_rtt.cpp). Nothing else includes it.
#pragma once

#include "net/psx_lobby.h"
#include "net/rnet_platform.h"
#include "net/rnet_repeated_line.h"
#include "net/rnet_ws.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>

struct RNetLanBeacon;
struct RNetRttProbe;
struct RNetIceRtt;

struct PsxLobbyClientState {
    RNetSocket socket = kRNetInvalidSocket;
    int32_t open = 0;
    int32_t upgraded = 0;
    char player_id[40] = {};
    char display_name[64] = {};
    char url_host[128] = {};
    int32_t url_port = 0;
    char server_peer_address[64] = {};
    char url_path[128] = {};
    char response[kRNetWsLobbyBufferBytes] = {};
    uint64_t response_len = 0;
    char ws_key[kRNetWsKeyBytes] = {};
    uint8_t rx[kRNetWsLobbyBufferBytes] = {};
    uint64_t rx_len = 0;
    RNetWsOutbox outbox;
    PsxLobbyListEntry list[kPsxLobbyListMax] = {};
    int32_t list_count = 0;
    int32_t in_lobby = 0;
    int32_t is_host = 0;
    char host_player_id[40] = {};
    char local_bind[64] = {};
    char game_name[64] = {};
    char game_version[32] = "0.0.0";
    char disc_fp[65] = {};
    PsxLobbyJoinInfo join = {};
    PsxLobbySlot slots[kPsxLobbySeats] = {};
    int32_t slot_count = 0;
    int32_t local_ready = 0;
    int32_t all_ready = 0;
    int32_t launch_pending = 0;
    PsxLobbyMatchCaps caps = {0, 4, 3, 0, 0, 0, 0, 2, 4, 0, 0, 0, 0, {}, {}};
    PsxLobbyBiosOffer bios_offer = {};
    char send_queue[kPsxLobbySendQueue][2048] = {};
    int32_t send_count = 0;
    PsxLobbySignal signals[kPsxLobbySignalQueue] = {};
    int32_t signal_head = 0, signal_tail = 0, signal_count = 0;
    int32_t accept_signals = 0;
    int32_t match_owns_signals = 0;
    PsxLobbyTurnCredentials turn = {};
    int32_t turn_request_pending = 0;
    RNetRepeatedLine turn_refusals;  // the server's answers without credentials, told sparingly
    uint64_t turn_retry_ms = 0;      // after such an answer, the waiting room asks again from then on
    int32_t member_latency[kPsxLobbySeats] = {-1, -1, -1, -1, -1, -1, -1, -1};
    uint64_t next_waiting_ping_ms = 0;
};

extern PsxLobbyClientState g_lc;

// How long the waiting room waits before it asks again for TURN credentials the server did not give.
inline constexpr uint64_t kTurnRetryMs = 10000;

// The measurements' statics (psx_lobby_rtt.cpp).
struct PsxLobbyRttState {
    int32_t host_adv_state = 0;  // 0 idle, 1 armed by "created", 2 done
    uint64_t host_adv_deadline_ms = 0;
    RNetLanBeacon* lan_beacon_pub = nullptr;
    RNetLanBeacon* lan_beacon_listen = nullptr;
    RNetRttProbe* list_probe = nullptr;
    int32_t list_active = 0;
    uint64_t list_deadline_ms = 0;
    int32_t list_on_next_list = 0;
    static constexpr int kPendingMax = 160;
    int32_t pend_lobby_idx[kPendingMax] = {};
    uint64_t pend_sent_ts[kPendingMax] = {};
    int32_t pend_active[kPendingMax] = {};
    int32_t pend_count = 0;
    RNetRttProbe* rtt_probe = nullptr;
    RNetIceRtt* ice_rtt = nullptr;
    char ice_rtt_peer_id[40] = {};
    int32_t ice_rtt_force_relay = 0;
    uint64_t ice_rtt_last_log_ms = 0;
    char ice_path_reported[16] = {};
    uint64_t ice_path_report_ms = 0;
};

extern PsxLobbyRttState g_lrtt;

// The lobby's clock: psx_host_mono_ms, unless a test set another.
uint64_t lobby_now_ms();
void lobby_set_clock_for_tests(uint64_t (*clock)());

// Connection and queue (psx_lobby.cpp).
void lobby_teardown();
// Formats into the send queue (at most 2047 characters kept); a full queue drops it.
void lobby_queue(const char* text);
void lobby_flush_queue();
// The "list" request for this game and version, queued without a flush.
void lobby_queue_list_request();
void lobby_finish_connect_worker();
// JSON-escapes src into dst (cap bytes with the NUL) as the requests write player texts; cut at max_chars.
void lobby_json_escape(const char* src, char* dst, size_t cap, size_t max_chars);
// The parts of leaving a lobby shared by "leave" and the server's "lobby_closed", "left" and "kicked".
void lobby_clear_local_lobby();
void lobby_stop_waiting_room_probes();

// Server messages (psx_lobby_messages.cpp).
void lobby_dispatch_message(const char* text);
// A number member of a server message as an int: missing or of another kind gives fallback, a fraction is
// cut toward zero and a value past the int range gives the range's end.
int lobby_json_int(const nlohmann::json& o, const char* key, int fallback);
// A boolean member as 0 or 1; missing or of another kind gives fallback.
int lobby_json_bool(const nlohmann::json& o, const char* key, int fallback);
void drain_ws_pending();
void fill_peer_bind_from_join();
// Reads the message's "match_caps" object into the client's copy (psx_lobby_caps.cpp).
void lobby_ingest_match_caps(const nlohmann::json& message);
// The seat count create asks for.
int32_t lobby_max_slots_setting();

// Measurements (psx_lobby_rtt.cpp).
void lobby_rtt_reset_all();
void lobby_host_adv_step();
void lobby_lan_beacon_step();
void lobby_lan_beacon_publish_update();
void lobby_list_rtt_start(int restart);
void lobby_list_rtt_collect();
void lobby_rtt_step();
void lobby_ice_rtt_step();
void lobby_ice_rtt_stop();
void lobby_rtt_close();
int endpoint_is_public_ipv4(const char* text);
int endpoint_host_port(const char* text, char* host, size_t cap, int* port);
int parse_ipv4_dotted(const char* text, unsigned octets[4]);
int host_is_loopback_name(const char* text);
