// What the netplay screens do, apart from drawing: they reach the lobby only through the netplay table
// (every slot tested for null, a missing one giving the neutral answer), connect and list, join, host,
// read the seats of the room, start the match and hand a started match to the program. Failures end as
// one line of text in the model's netplay_status (the Host Lobby dialog keeps its own line).
#pragma once

#include "launcher/launcher_debug.h"
#include "launcher/launcher_model.h"

#include <cstddef>
#include <cstdint>

// --- Single slots, for the launcher's dialogs -------------------------------------------------------
// The default lobby server address into out (emptied when there is none); false when unavailable.
bool np_table_default_url(LauncherModel* model, char* out, size_t size);
void np_table_set_player_name(LauncherModel* model, const char* name);
void np_table_set_lobby_url(LauncherModel* model, const char* url);
// Whether the join slot, and the list-row and join slots together, are present.
bool np_table_can_join(const LauncherModel* model);
bool np_table_can_join_listed(const LauncherModel* model);
// Row `index` of the lobby list: its id (truncated to size - 1) and its seat count; false when it
// cannot be fetched.
bool np_table_list_row(LauncherModel* model, int index, char* id, size_t id_size, int* max_players);
// Joins the lobby with a copy of the bind endpoint; 0 seated, -2 wrong password, -3 no LAN/direct lobby
// at the address, other values other refusals (-1 without a join slot).
int np_table_join(LauncherModel* model, const char* lobby_id, const char* password, const char* bind_endpoint);
// The host changed the lobby's enabled mod features.
void np_table_mods_changed(LauncherModel* model);
// Writes the network settings file from the model; false when it could not be written.
bool np_write_network_settings(const LauncherModel* model);
// The seat number player 1's card shows in "PLAYER %d / NETPLAY" (the local lobby seat + 1, else 1).
int np_local_seat_number(LauncherModel* model);

// --- Lobby list and connection -------------------------------------------------------------------
// Rebuilds the local address list and the advertised address (host_ip_text, preferred_ip).
void np_refresh_host_ip(LauncherModel* model);
// Connects to the lobby server unless connected or connecting, and asks for the lobby list.
void np_connect_and_list(LauncherModel* model);
// The lobby list's work of one frame before it draws: the network settings (read once per process),
// the player-name prompt, the first list request of the visit, pump, error and launch checks, and the
// connection status line. False when netplay is off or there is no table (nothing is drawn).
bool np_list_frame(LauncherModel* model);
// Turns a pending error code of the table into netplay_status and clears it at the table.
void np_ingest_last_error(LauncherModel* model);
// The message shown for an error code ("Lobby error: <code>" for codes it does not know).
void np_error_message(const char* code, char* out, size_t size);
// Joins the selected row of the lobby list (a locked row asks for the password first).
void np_join_selected(LauncherModel* model);
// The Join button of a row: joins when the disc may be used for netplay, else says why.
void np_join_row(LauncherModel* model, int index);
// Whether a status line tells of the lobby server (connecting to it, or not reaching it), which a LAN/direct
// lobby does not use.
bool np_status_is_the_servers(const char* status);
// Takes a pending launch: the mods are cleared for the match, the launch goes into the settings and the
// launcher ends with PLAY. A refused mod commit keeps the launch pending (retried next frame).
void np_try_launch(LauncherModel* model);

// --- Host Lobby ----------------------------------------------------------------------------------------
// The dialog's own status line (cleared while the dialog is closed).
char* np_host_status();
inline constexpr size_t kNpHostStatusSize = 160;
// A port text of digits only, 1..65535.
bool np_host_port_valid(const char* text);
// Create Lobby may be pressed: a valid port, a known advertised address and a disc fit for netplay.
bool np_host_can_create(const LauncherModel* model);
// The seat-count bound of the dialog: the player count clamped to 2..8.
int np_host_max_players(const LauncherModel* model);
// Create Lobby pressed: checks the port, pushes the match settings and creates the lobby. True when
// the lobby was created (the dialog closes); otherwise the reason is in the dialog's status.
bool np_host_create(LauncherModel* model);

// --- Lobby room --------------------------------------------------------------------------------------
enum NpBiosNote : int32_t {
    kNpBiosNoteNone = 0,
    kNpBiosNoteOpenBiosChosen = 1,  // the host's seat has no offer or prefers OpenBIOS
    kNpBiosNoteAllScph = 2,         // every seated player can run SCPH1001
    kNpBiosNoteSomeLack = 3,
};

// The room as the table reports it in this frame.
struct NpRoom {
    bool local_is_host = false;
    int seat_count = 2;  // seats shown, 2..8
    RirazaLauncherCNetplayMember members[8] = {};
    bool occupied[8] = {};  // a member record with a name sits there
    int occupied_count = 0;  // below seat_count
    int waiting_count = 0;   // seated players neither ready nor the host
    char waiting[160] = {};  // their names, ", "-joined
    int32_t bios_note = kNpBiosNoteNone;
    int max_peer_latency_ms = 0;
};
// The room's step before drawing: pump, error and launch checks. True while in a lobby; when not, the
// direct-lobby flag and the room's dialogs are cleared.
bool np_room_frame(LauncherModel* model);
// Reads the seats (also stores a seat count the table reports in the model).
void np_room_read(LauncherModel* model, NpRoom* room);
// Play may be pressed: at least two seats taken and nobody waiting.
bool np_room_can_start(const NpRoom& room);
// The input delay Play sets from the highest peer latency, and the prediction that goes with a delay.
int np_auto_input_delay(int peer_latency_ms, bool rollback, bool forced_turn);
int np_auto_input_prediction(int input_delay);
// Play: pushes rollback, the automatic delay and prediction, readiness, and asks the lobby to start.
void np_room_start(LauncherModel* model);
// A seat row dropped on another: the local player asks to move or swap, the host moves others.
void np_room_drop(LauncherModel* model, const NpRoom& room, int from_seat, int to_seat);
// Whether the seat's drag handle is active.
bool np_room_can_drag(const LauncherModel* model, const NpRoom& room, int seat);
// Whether the local host may kick the seat's member.
bool np_room_can_kick(const LauncherModel* model, const NpRoom& room, int seat);
void np_room_kick(LauncherModel* model, int seat);
// "Leave Lobby".
void np_room_leave(LauncherModel* model);
// "Settings" (host): loads the match settings from the table and opens Lobby Settings.
void np_room_open_settings(LauncherModel* model);
// The public address of a direct lobby: asked for once per launcher run, on a worker (the answer may
// take seconds); public_ip reads "Unavailable" until it arrives. Call every frame the address shows.
void np_room_public_ip(LauncherModel* model);

// --- Script ----------------------------------------------------------------------------------------------
// The netplay commands of LNG_SCRIPT: np_host:online|lan, np_join:ROW and np_start[:measured] (each then
// waits for the match to start), np_delay:FRAMES, np_rollback:0|1, np_force_turn:0|1 (the last three in the
// room).
LauncherScriptOutcome np_script_command(LauncherModel* model, const char* command);
