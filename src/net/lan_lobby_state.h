// The LAN lobby's record and its module state: the seats with their names, ids and BIOS entries, the
// role flags, the lobby socket and the guests' recorded addresses. A hosting instance keeps the record
// in "netplay_lan_lobby.txt" in the working directory and re-reads it whenever it needs it, so that
// another instance started in the same directory lists the lobby; every guest, one on this machine
// included, joins by datagrams and keeps the record in memory (g_lnch_remote_lan_state), filled from the
// host's updates.
//
// The file is replaced whole through a temporary file and a rename, so a reader never sees half of it;
// every read-modify-write holds AeLanFileLock so that two instances seating guests at once keep both.
// Passwords are stored only as a salted SHA-256 verifier. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "net/lobby_front.h"
#include "net/psx_lobby.h"
#include "net/rnet_platform.h"

constexpr int kAeLanSeatsMax = 8;
constexpr int kAeLanSeatsMin = 2;
constexpr const char* kAeLanStateFileName = "netplay_lan_lobby.txt";
constexpr const char* kAeLanDefaultPlayerName = "Player";

// What one seat's player can run in a match; the default is the entry of a seat without an offer.
struct AeLanSeatBios {
    int32_t present = 0;
    int32_t prefer_openbios = 1;
    int32_t can_openbios = 1;
    int32_t can_scph1001 = 0;
};

// The role flags, the endpoint text and the pulse stamp are declared in net/lobby_front.h.
extern AeLanLobbyState g_lnch_remote_lan_state;  // the guest's copy of the joined lobby
extern int32_t g_lnch_lan_my_slot;                // the local seat in a joined lobby, -1 for none
extern RNetSocket g_lnch_lan_udp;                 // the lobby socket
extern RNetSockAddr g_lnch_lan_peers[kAeLanSeatsMax];  // the recorded address of each seat's guest
extern uint8_t g_lnch_lan_peer_ok[kAeLanSeatsMax];
extern AeLanSeatBios g_lnch_lan_slot_bios[kAeLanSeatsMax];
extern std::string g_lnch_lan_player_id;  // cached local player id
extern uint64_t g_lnch_lan_beacon_announce_ms;  // stamp of the last unprompted beacon, 0 for none
// The lobby's match options: announced in beacons and sent in START.
extern int32_t g_lnch_lobby_input_delay;
extern int32_t g_lnch_lobby_input_prediction;
extern int32_t g_lnch_rollback;

// The LAN lobby's clock in milliseconds (the network core's monotonic clock unless a test set another).
uint64_t ae_np_lan_now_ms();
void ae_np_lan_set_clock_for_test(uint64_t (*now_ms)());

// The state file: the working directory joined with kAeLanStateFileName.
std::filesystem::path ae_np_lan_file();

// Holds an exclusive lock on the lock file beside the state file for one read-modify-write (nothing while
// the lobby lives in memory). Nests within the process. held() is false when another process kept the
// lock for longer than a second; the caller then leaves the file alone.
class AeLanFileLock {
public:
    AeLanFileLock();
    ~AeLanFileLock();
    AeLanFileLock(const AeLanFileLock&) = delete;
    AeLanFileLock& operator=(const AeLanFileLock&) = delete;
    bool held() const { return held_; }

private:
    bool held_ = false;
    bool counted_ = false;
};

// The state file's lobby, even while this instance is a guest of a lobby on another machine.
bool ae_np_read_lan_state_file(AeLanLobbyState* state);
// Clamps the seat count to 2..8 and the host seat into it, copies the host's seat name into host_name
// (or host_name into an empty host seat) and names the first other occupied seat guest_name.
void ae_np_lan_sync_legacy_names(AeLanLobbyState& state);
// Seats a guest under its id: the seat that already holds the id (renamed), else the first free seat
// other than the host's; -1 for an empty id, the host's own id or a full lobby.
int ae_np_lan_seat_guest(AeLanLobbyState& state, const char* player_id, const char* display_name);
// The name itself, else "name (2)" ... "name (64)", else the name with the start of the local id; seat
// skip (-1 for none) does not count as taking a name.
std::string ae_np_lan_unique_display_name(const AeLanLobbyState& state, const char* display_name, int skip);
// The lobby client's player id, else a random id in UUID layout made once per process.
const std::string& ae_np_lan_local_player_id();
// Removes the state file when this instance hosts (registered at exit by the create operation).
void ae_np_lan_atexit_cleanup();

// The file's text and back, as ae_np_write_lan_state and ae_np_read_lan_state use them. The reader turns
// a password in clear (an earlier writer's) into a verifier and answers whether the state is usable (it
// names a host endpoint); the writer refuses (false) when it cannot make a verifier.
bool ae_np_lan_parse_state_file(std::string_view text, AeLanLobbyState* out);
// Whether the state names a hosting process of this machine that is no longer running (a later process
// with the same id does not count as it). A state without one is never gone.
bool ae_np_lan_host_is_gone(const AeLanLobbyState& state);
bool ae_np_lan_format_state_file(const AeLanLobbyState& state, std::string* out);

// Texts travel one per line: every control character becomes a blank.
std::string ae_np_lan_single_line(std::string_view text);

// Password verifiers: 32 hex digits of salt, ':', 64 hex digits of SHA-256(salt bytes, password bytes).
bool ae_np_lan_is_password_verifier(std::string_view text);
// A verifier of password with a fresh salt; empty for an empty password or when no random bytes came.
std::string ae_np_lan_make_password_verifier(std::string_view password);
// Whether a typed password matches the lobby's stored one (a verifier; an empty one takes only "").
bool ae_np_lan_password_matches(std::string_view stored, std::string_view typed);

// Seat ranges of a state, and the default entry put into every BIOS table slot.
int ae_np_lan_occupied_seats(const AeLanLobbyState& state);
void ae_np_lan_reset_slot_bios();
