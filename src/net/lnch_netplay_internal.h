// The launcher's netplay table, shared by its four files: the table itself with the slots that only report,
// the lobby list and the pump (lnch_netplay.cpp); the slots that change a lobby or carry a match out of it,
// the local BIOS offer and the session BIOS token (lnch_netplay_ops.cpp); the match options and the player's
// identity (lnch_netplay_options.cpp); the local and public addresses (lnch_netplay_addresses.cpp).
//
// Every slot decides anew at each call whether it serves the online lobby client, a hosted LAN lobby or a
// joined one (the LAN role flags of net/lobby_front.h). Main thread only: nothing here has a lock, and the
// lobby client's connect worker never touches it. external_ip alone may run on another thread: it shares no
// state with the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/lan_lobby_state.h"
#include "net/launcher_netplay_abi.h"
#include "net/lobby_settings.h"
#include "net/psx_lobby.h"

struct ifaddrs;

// Module state of the table (the LAN lobby's own lives in net/lan_lobby_state.h, the start-up function's in
// frontend/frontend_settings.h and frontend/launcher_adapter.h).
extern int32_t g_lnch_host_max_slots;       // seat count lobby_max_slots falls back to
extern int32_t g_lnch_force_turn;
extern int32_t g_lnch_force_input_relay;
// A LAN match launch waiting for fill_launch; `valid` says that one waits.
extern RirazaLauncherCNetplayLaunch g_lnch_pending_direct_launch;

constexpr int kLnchLobbySeats = 2;          // every lobby the launcher creates has two seats
constexpr int kLnchDefaultHostPort = 7777;
constexpr int kLnchDefaultGuestPort = 7778;
constexpr int kLnchPortSearchSpan = 32;
constexpr size_t kLnchCreateBindBytes = 96;  // the launcher's endpoint buffer of create
constexpr size_t kLnchJoinBindBytes = 64;    // and of join
constexpr uint64_t kLnchLanProbeWaitMs = 750;
constexpr uint64_t kLnchLanJoinWaitMs = 1000;
constexpr uint64_t kLnchLanPollSleepMs = 5;
constexpr uint64_t kLnchLanListMaxAgeMs = 8000;
constexpr const char* kLnchLanIdPrefix = "lan:";
constexpr const char* kLnchDefaultOnlineLobbyName = "Netplay Lobby";
constexpr const char* kLnchDefaultHostName = "Host";
constexpr const char* kLnchDirectLobbyName = "Direct";
constexpr const char* kLnchBiosSidecar = "bios.cfg";
constexpr const char* kLnchUnavailable = "Unavailable";
// The public-address echo service: host[:port] from this variable, else the default below on port 80.
constexpr const char* kLnchPublicIpHostEnv = "PSX_NET_PUBLIC_IP_HOST";
constexpr const char* kLnchDefaultPublicIpHost = "api.ipify.org";
constexpr int kLnchPublicIpPort = 80;
constexpr int kLnchPublicIpWaitMs = 3000;

// Which lobby a slot serves.
enum class LnchSituation { kOnline, kLanHost, kLanGuest };
LnchSituation lnch_situation();
bool lnch_in_lan();

// The lobby client's display name, "Player" when it has none.
std::string lnch_display_name_or_default();
// n clamped into lo..hi.
int32_t lnch_clamp(int32_t n, int32_t lo, int32_t hi);
// Bounded copy of a text into a character field, always terminated.
void lnch_copy(char* field, size_t size, const char* text);
template <size_t N>
void lnch_copy(char (&field)[N], const std::string& text) {
    lnch_copy(field, N, text.c_str());
}

// The slots, in table order.
const char* ae_np_default_url(void* user);
void ae_np_set_lobby_url(void* user, const char* url);
int ae_np_connect(void* user);
int ae_np_connected(void* user);
void ae_np_pump(void* user);
void ae_np_set_player_name(void* user, const char* name);
const char* ae_np_player_name(void* user);
void ae_np_request_list(void* user);
int ae_np_list_count(void* user);
int ae_np_list_get(void* user, int index, RirazaLauncherCNetplayLobby* out);
int ae_np_local_ip(void* user, char* buf, size_t size);
int ae_np_external_ip(void* user, char* buf, size_t size);
int ae_np_create(void* user, const char* name, char* endpoint, const char* password,
                 const RirazaLauncherCSettings* settings, int lan, int seats);
int ae_np_join(void* user, const char* lobby_id, const char* password, char* bind);
void ae_np_leave(void* user);
int ae_np_in_lobby(void* user);
int ae_np_is_host(void* user);
int ae_np_member_count(void* user);
int ae_np_member_get(void* user, int index, RirazaLauncherCNetplayMember* out);
int ae_np_move_member(void* user, int from_seat, int to_seat);
int ae_np_local_ready(void* user);
int ae_np_all_ready(void* user);
int ae_np_set_ready(void* user, int ready);
int ae_np_request_start(void* user, const RirazaLauncherCSettings* settings);
int ae_np_launch_pending(void* user);
void ae_np_clear_launch_pending(void* user);
int ae_np_fill_launch(void* user, RirazaLauncherCNetplayLaunch* out);
int ae_np_local_address_get(void* user, int index, RirazaLauncherCNetplayLocalAddress* out);
int ae_np_kick_member(void* user, int seat);
const char* ae_np_last_error(void* user);
void ae_np_clear_last_error(void* user);
int ae_np_input_delay_get(void* user);
void ae_np_input_delay_set(void* user, int frames);
int ae_np_force_input_relay_get(void* user);
void ae_np_force_input_relay_set(void* user, int on);
int ae_np_lobby_max_slots(void* user);
int ae_np_force_turn_get(void* user);
void ae_np_force_turn_set(void* user, int on);
int ae_np_rollback_get(void* user);
void ae_np_rollback_set(void* user, int on);
int ae_np_input_prediction_get(void* user);
void ae_np_input_prediction_set(void* user, int frames);
int ae_np_multitap_analog_get(void* user);
void ae_np_multitap_analog_set(void* user, int on);
int ae_np_connecting(void* user);

// The match capabilities the launcher's choices (null: none given) and the option values give.
PsxLobbyMatchCaps ae_netplay_caps_from_choices(const LobbyLauncherChoices* choices);
// Sends the option values to the online lobby over the caps it already has; -1 unless it hosts one.
int ae_np_push_match_caps();
// Remembers the player name and the lobby address (each may be null or empty: kept as it was) in
// settings.toml; a file that does not parse is never written from here.
void ae_np_save_identity(const char* player_name, const char* lobby_url);

// Makes every refresh of the local BIOS offer hand this one to the lobby client (null: look it up again).
void ae_np_fix_bios_offer_for_tests(const PsxLobbyBiosOffer* offer);

// The BIOS a hosted LAN lobby's occupied seats can all run: "scph1001" or "openbios".
const char* ae_np_lan_settle_session_bios(const AeLanLobbyState& state, const AeLanSeatBios bios[kAeLanSeatsMax]);

// An echo service's answer: an HTTP 200 whose body (the first chunk of a chunked one) starts with a dotted
// IPv4 address (four numbers up to 255); false for anything else (another status, no blank line after the
// headers, no address).
bool lnch_parse_public_ip_answer(std::string_view answer, std::string* address);

// The addresses to show from an adapter list as getifaddrs gives it: IPv4 only, adapters that are up and not
// loopback, without 0.0.0.0, 127.0.0.1 and repeats (the first adapter's name kept as the label).
std::vector<RirazaLauncherCNetplayLocalAddress> lnch_local_addresses_from(const ifaddrs* adapters);
