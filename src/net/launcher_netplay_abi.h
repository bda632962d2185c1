// The table of plain functions through which net serves the launcher's netplay screens (the lobby list,
// the lobby, the match start) and the records it fills; net owns them and the launcher calls the table.
// The launcher's settings record crosses only as a pointer that net reads through the launcher's
// conversion (net/lobby_settings.h).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RirazaLauncherCNetplayCallbacks RirazaLauncherCNetplayCallbacks;
typedef struct RirazaLauncherCSettings RirazaLauncherCSettings;

// The match start, filled by the netplay table when a session starts and handed to the host through
// the settings record after PLAY. The launcher reads only `valid` and copies the record whole.
typedef struct RirazaLauncherCNetplayLaunch {
    int32_t valid;             // non-zero when filled
    int32_t local_slot;
    int32_t input_player;      // -1: none
    char bind[64];             // local UDP endpoint
    char peer[64];             // remote endpoint
    uint32_t session_id;
    int32_t input_delay;
    int32_t input_prediction;  // 2..16
    int32_t slot_capacity;     // the filler sets 2
    int32_t slot_count;
    uint32_t player_mask;      // bit n: seat n takes part
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t rollback;
    int32_t reserved;          // left 0
} RirazaLauncherCNetplayLaunch;

// One local address with its adapter's name (empty when unknown).
typedef struct RirazaLauncherCNetplayLocalAddress {
    char address[64];          // dotted IPv4 address
    char label[64];
} RirazaLauncherCNetplayLocalAddress;

// One row of the lobby list. The launcher zeroes it before each list_get.
typedef struct RirazaLauncherCNetplayLobby {
    char id[40];               // passed to join; LAN and same-machine rows are "lan:" + host ip:port
    char name[64];
    char game[64];
    char game_version[32];     // not read by the launcher
    int32_t players;           // occupied seats
    int32_t max_players;       // seat count
    int32_t locked;            // a password is required
    int32_t latency_ms;        // negative: unknown
    int32_t lobby_kind;        // 1: two linked consoles, 0 otherwise
} RirazaLauncherCNetplayLobby;

// One occupied seat of the current lobby. The launcher zeroes it before each member_get and places
// records by `seat`, ignoring seats outside 0..7; an empty name counts as an open seat.
typedef struct RirazaLauncherCNetplayMember {
    int32_t seat;              // 0-based
    char name[64];
    int32_t ready;
    int32_t is_host;
    int32_t latency_ms;        // negative: unknown
    int32_t is_local;          // the record of the local player
    int32_t has_bios_offer;    // the member published which BIOS it can run
    int32_t can_scph1001;      // the member owns the retail BIOS dump
    int32_t prefers_openbios;
} RirazaLauncherCNetplayMember;

// One entry of the lobby's mod plan.
typedef struct RirazaLauncherCNetplayLobbyMod {
    char reserved_key[96];     // the filler's own key of the entry; not read by the launcher
    char version[32];
    char name[64];
    int32_t installed;
    char status[96];           // why the mod is unavailable; "image" in it: made for another disc dump
    int32_t built_in;
    int32_t reserved;          // not read by the launcher
} RirazaLauncherCNetplayLobbyMod;

// The launcher's only road to the network layer: a user pointer handed back to every function and 66
// slots. Every slot is optional: the launcher tests each for null before the call and falls back to the
// neutral value (0, empty text, no record filled). All calls come from the launcher's thread inside its
// frame loop; nothing is pushed, the launcher polls. Out-records are zeroed before each call; a zero
// result means nothing was filled. Texts the table returns stay valid at least until its next call.
// Only external_ip, create and join may block.
struct RirazaLauncherCNetplayCallbacks {
    void* user;
    const char* (*default_url)(void* user);                                   // lobby server URL in use
    void (*set_lobby_url)(void* user, const char* url);
    int (*connect)(void* user);                                               // starts an attempt; result unused
    int (*connected)(void* user);
    void (*pump)(void* user);                                                 // one step of the lobby clients
    void (*set_player_name)(void* user, const char* name);
    const char* (*player_name)(void* user);
    void (*request_list)(void* user);                                         // server and LAN lobbies
    int (*list_count)(void* user);
    int (*list_get)(void* user, int index, RirazaLauncherCNetplayLobby* out);
    int (*local_ip)(void* user, char* buf, size_t size);
    int (*external_ip)(void* user, char* buf, size_t size);                  // may block for seconds
    // endpoint: 96-byte in/out "ip:port". 0 success, -4 the port could not be used, other values failure.
    int (*create)(void* user, const char* name, char* endpoint, const char* password,
                  const RirazaLauncherCSettings* settings, int lan_only, int max_players);
    // bind_endpoint: 64-byte in/out. 0 seated, -2 wrong password, -3 no LAN/direct lobby answers there.
    int (*join)(void* user, const char* lobby_id, const char* password, char* bind_endpoint);
    void (*leave)(void* user);
    int (*in_lobby)(void* user);
    int (*is_host)(void* user);
    int (*member_count)(void* user);
    int (*member_get)(void* user, int index, RirazaLauncherCNetplayMember* out);
    int (*move_member)(void* user, int from_seat, int to_seat);              // host; result unused
    int (*local_ready)(void* user);                                           // not called by the launcher
    int (*all_ready)(void* user);                                             // not called by the launcher
    int (*set_ready)(void* user, int ready);                                  // result unused
    int (*request_start)(void* user, const RirazaLauncherCSettings* settings);  // 0: the request went out
    int (*launch_pending)(void* user);
    void (*clear_launch_pending)(void* user);
    int (*fill_launch)(void* user, RirazaLauncherCNetplayLaunch* out);
    int (*local_address_get)(void* user, int index, RirazaLauncherCNetplayLocalAddress* out);  // 0 past the end
    int (*kick_member)(void* user, int seat);                                 // host; result unused
    const char* (*last_error)(void* user);                                    // an error code, null/empty: none
    void (*clear_last_error)(void* user);
    int (*input_delay_get)(void* user);                                       // frames, 2..20
    void (*input_delay_set)(void* user, int frames);
    int (*force_input_relay_get)(void* user);
    void (*force_input_relay_set)(void* user, int on);                        // not called by the launcher
    int (*lobby_max_slots)(void* user);                                       // below 2: unknown
    int (*force_turn_get)(void* user);
    void (*force_turn_set)(void* user, int on);                               // not called by the launcher
    int (*rollback_get)(void* user);                                          // 0: delay-based lockstep
    void (*rollback_set)(void* user, int on);
    int (*input_prediction_get)(void* user);                                  // frames, 2..16
    void (*input_prediction_set)(void* user, int frames);
    int (*multitap_analog_get)(void* user);
    void (*multitap_analog_set)(void* user, int on);
    int (*connecting)(void* user);                                            // an attempt is under way
    void (*reserved_46)(void);                                                // never called; null
    void (*reserved_47)(void);
    void (*reserved_48)(void);
    void (*reserved_49)(void);
    // Two-console lobbies, the lobby's mod plan with download from the host, and seat swaps.
    void (*mods_download_cancel)(void* user);
    int (*mods_download_progress)(void* user);                                // 0..99 percent, else none runs
    int (*mods_transfer_error)(void* user, char* buf, size_t size);
    int (*link_supported)(void* user);
    int (*lobby_kind_get)(void* user);                                        // 0 standard, 1 two consoles
    void (*lobby_kind_set)(void* user, int kind);
    void (*mods_changed)(void* user);
    int (*lobby_mod_count)(void* user);
    int (*lobby_mod_get)(void* user, int index, RirazaLauncherCNetplayLobbyMod* out);
    int (*lobby_mods_missing)(void* user);
    int (*mods_download_start)(void* user);                                   // 0 success
    int (*request_seat)(void* user, int seat);                                // 0 accepted for sending
    int (*request_swap)(void* user, int seat);                                // non-zero on failure
    // Non-zero while another player asks to swap: their name (64-byte buffer) and seat (-1 unknown).
    int (*swap_request_pending)(void* user, char* name, size_t size, int* from_seat);
    void (*swap_request_answer)(void* user, int accept);
    int (*swap_status)(void* user);                                           // 1 waiting, -1 declined, 2 accepted
    void (*swap_status_clear)(void* user);
};

#ifdef __cplusplus
}
#endif
