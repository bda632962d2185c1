// The LAN lobby's datagrams: ASCII text, a tag line ("ZEPH<version> <KIND>") and one value per line, every
// line ended by one LF. The formatters build what this system sends; the parsers read what a peer sent,
// including the legacy forms this system no longer sends. Parsers take the received bytes as they are
// (cut at the first NUL, as the text they are); a missing required line break refuses the message.
// Every text that goes out passes ae_np_lan_single_line first, so no name can forge a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/lan_lobby_state.h"

// Tags, and how many leading bytes of a datagram a receiver compares to recognise each.
struct AeLanTag {
    const char* text;
    size_t compared;
};
inline constexpr AeLanTag kAeLanBrowse{"ZEPH1 BROWSE\n", 12};
inline constexpr AeLanTag kAeLanBeacon{"ZEPH1 BEACON\n", 13};
inline constexpr AeLanTag kAeLanPing{"ZEPH1 PING\n", 10};
inline constexpr AeLanTag kAeLanPong{"ZEPH1 PONG\n", 10};
inline constexpr AeLanTag kAeLanJoin3{"ZEPH3 JOIN\n", 11};
inline constexpr AeLanTag kAeLanJoin1{"ZEPH1 JOIN\n", 11};
inline constexpr AeLanTag kAeLanLeave3{"ZEPH3 LEAVE\n", 12};
inline constexpr AeLanTag kAeLanLeave1{"ZEPH1 LEAVE\n", 12};
inline constexpr AeLanTag kAeLanUpdate4{"ZEPH4 UPDATE\n", 13};
inline constexpr AeLanTag kAeLanUpdate3{"ZEPH3 UPDATE\n", 13};
inline constexpr AeLanTag kAeLanUpdate2{"ZEPH2 UPDATE\n", 13};
inline constexpr AeLanTag kAeLanUpdate1{"ZEPH1 UPDATE\n", 13};
inline constexpr AeLanTag kAeLanStart{"ZEPH1 START\n", 12};
inline constexpr AeLanTag kAeLanKick{"ZEPH1 KICK\n", 11};
inline constexpr AeLanTag kAeLanErr{"ZEPH1 ERR\n", 10};
inline constexpr const char* kAeLanErrBadPassword = "ZEPH1 ERR\nbad_password\n";
inline constexpr const char* kAeLanErrFull = "ZEPH1 ERR\nfull\n";
inline constexpr const char* kAeLanReasonBadPassword = "bad_password";

constexpr const char* kAeLanDefaultLobbyName = "LAN Lobby";
constexpr const char* kAeLanDefaultGameName = "PSX";
constexpr const char* kAeLanBiosOpen = "openbios";
constexpr const char* kAeLanBiosRetail = "scph1001";
constexpr int kAeLanInputDelayMin = 2;
constexpr int kAeLanInputDelayMax = 20;
constexpr int kAeLanPredictionMin = 2;
constexpr int kAeLanPredictionMax = 16;
constexpr int kAeLanDefaultInputDelay = 2;
constexpr int kAeLanDefaultPrediction = 4;

// The received text up to its first NUL.
std::string_view ae_np_lan_text_of(const char* data, size_t len);
bool ae_np_lan_has_tag(std::string_view datagram, const AeLanTag& tag);

// Numbers as the protocol reads them: an optional sign and leading digits (anything else is 0), and the
// unsigned form of the same; both saturate instead of overflowing.
int ae_np_lan_read_int(std::string_view text);
uint32_t ae_np_lan_read_uint(std::string_view text);

// The lobby announcement: lobby name, game, host endpoint, occupied seats, seat count, password flag,
// start generation and the host's delay, prediction and rollback options (g_lnch_lobby_*).
std::string ae_np_lan_format_beacon(const AeLanLobbyState& state);
struct AeLanBeaconInfo {
    std::string name;
    std::string game;
    std::string endpoint;  // line 3 as the host wrote it
    int32_t occupied = 0;
    int32_t seat_count = kAeLanSeatsMin;
    int32_t has_password = 0;
    uint32_t start_seq = 1;
    int32_t input_delay = kAeLanDefaultInputDelay;
    int32_t input_prediction = kAeLanDefaultPrediction;
    int32_t rollback = 1;
};
// Lines 1 to 6 must end with LF; 7 may be empty; 8 to 10 are optional. Values come clamped.
bool ae_np_lan_parse_beacon(std::string_view datagram, AeLanBeaconInfo* out);

// A join request: the player id, display name and typed password, then the BIOS offer lines (when the
// offer is missing or not present: "openbios", 1, 0).
std::string ae_np_lan_format_join(std::string_view player_id, std::string_view display_name,
                                  std::string_view password, const PsxLobbyBiosOffer* offer);
struct AeLanJoinRequest {
    std::string player_id;
    std::string display_name;
    std::string password;
    AeLanSeatBios bios;  // the default entry unless the request carried a valid offer
};
bool ae_np_lan_parse_join(std::string_view datagram, AeLanJoinRequest* out);
// The legacy form (name and password only); the id and BIOS entry are the caller's.
bool ae_np_lan_parse_legacy_join(std::string_view datagram, AeLanJoinRequest* out);
std::string ae_np_lan_format_leave(std::string_view player_id);
// Either LEAVE form: the text after the tag up to the next LF, possibly empty.
std::string ae_np_lan_parse_leave_argument(std::string_view datagram);

// Seat lists: the ZEPH3 form carries id and name per seat, the ZEPH4 form also each seat's BIOS entry.
// Both are cut where the system's buffers would cut them (seats stop being added past 1407 and 1887
// bytes, the texts end at 1535 and 2047 bytes).
std::string ae_np_lan_format_zeph3_update(const AeLanLobbyState& state);
std::string ae_np_lan_format_zeph4_update(const AeLanLobbyState& state, const AeLanSeatBios bios[kAeLanSeatsMax]);
// Parse onto *copy (the guest's current copy, so the lobby's name, game and typed password stay). False
// leaves *copy as it was. The ZEPH4 parser resets bios once its header is read, and fills it only when
// the whole message is accepted.
bool ae_np_lan_parse_zeph4_update(std::string_view datagram, AeLanLobbyState* copy, AeLanSeatBios bios[kAeLanSeatsMax]);
bool ae_np_lan_parse_zeph3_update(std::string_view datagram, AeLanLobbyState* copy);
bool ae_np_lan_parse_zeph2_update(std::string_view datagram, AeLanLobbyState* copy);
// The two-seat legacy form, written straight into *state; false (nothing changed) without its breaks.
bool ae_np_lan_parse_zeph1_update(std::string_view datagram, AeLanLobbyState* state);

// The start order: start generation, delay, prediction, rollback and the session BIOS token.
std::string ae_np_lan_format_start(uint32_t start_seq, int input_delay, int input_prediction, int rollback,
                                   std::string_view bios_token);
struct AeLanStartOrder {
    uint32_t start_seq = 0;     // 0: leave the lobby's as it is
    bool options = false;       // the first field ended with a line break: the rest applies
    int fields = 0;             // of delay, prediction, rollback and token: how many were read, in order
    int32_t input_delay = 0;    // clamped
    int32_t input_prediction = 0;
    int32_t rollback = 0;
    std::string bios_token;     // "openbios" unless a non-empty token was read
};
bool ae_np_lan_parse_start(std::string_view datagram, AeLanStartOrder* out);
// The reason line of an ERR.
std::string ae_np_lan_parse_err_reason(std::string_view datagram);
