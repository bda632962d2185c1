/*
 * Drives the netplay screens by calling slots of a table of C callbacks and writing the outcome
 * into the shared LauncherModel. np_list_frame and np_room_frame run once per frame: they pump the
 * table first, then turn a waiting error into a status line, then try a pending launch. Joining
 * and hosting fill in the seat count and the direct-lobby fields, which the room functions read
 * later. A match starts when np_try_launch copies the launch into the settings and sets the
 * model's result to play. Process-wide state in s_np carries network settings and the
 * public-address fetch from one launcher run to the next.
 */
#include "launcher/ui/launcher_lobby.h"

#include "launcher/launcher_mods.h"
#include "launcher/launcher_netplay.h"
#include "launcher/launcher_setup.h"
#include "launcher/launcher_text.h"
#include "launcher/launcher_udp.h"
#include "launcher/launcher_worker.h"
#include "launcher/ui/launcher_screen_hooks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace {

using Table = RirazaLauncherCNetplayCallbacks;

// np_list_frame and np_status_is_the_servers recognise this line by its first word, "Connecting".
// With another first word the line would neither be cleared once connected nor replaced when the
// attempt fails.
constexpr const char* kConnecting = "Connecting to lobby server\u2026";
// What failed first, then what the player can do about it.
constexpr const char* kUnreachable =
    "Could not reach lobby server. Check its address in Network Settings, or play on your own network: tick "
    "LAN/Direct IP Only to host, or use Join Direct.";
// Strictly less than, so the terminator fits too. np_status_is_the_servers looks for the whole
// text at the start of the status, and a shortened copy would not match.
static_assert(std::char_traits<char>::length(kUnreachable) < sizeof LauncherModel::netplay_status, "told whole");
constexpr const char* kNoGuestPort = "No free UDP port near 7778. Try again.";
// This and kDetecting can stand in host_ip_text in place of an address. They are told from real
// addresses by exact comparison, so writers and tests must share the same text.
constexpr const char* kUnavailable = "Unavailable";
constexpr const char* kDetecting = "Detecting...";
// Also the length of the members and occupied arrays in NpRoom, which are indexed after a check
// against this value. Raising it means enlarging those arrays.
constexpr int kMaxSeats = 8;
constexpr int kMinInputDelay = 2;
constexpr int kMaxInputDelay = 20;
constexpr int kMinPrediction = 2;
constexpr int kMaxPrediction = 16;

// The answer of one external_ip call, shared with the worker that makes it; read and written under its
// lock.
struct PublicIpFetch {
    std::mutex mutex;
    bool done = false;
    int result = 0;
    char text[64] = {};

    // The worker sets text, result and done under one hold of this lock, so true means the other
    // two are complete. The mutex is not recursive: don't call this while already holding it.
    bool finished() {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
};

// What the network settings file held when it was read, and what was written since: a later launcher
// run of the same process (after a match) starts from it instead of reading the file again.
struct NetworkSettings {
    // Set by a save as well as by the first read. Once true, np_list_frame takes the values from
    // here and leaves the file alone.
    bool loaded = false;
    char lobby_url_kept[256] = {};
    char preferred_ip[64] = {};
    char host_port[16] = {};
};

// Lives as long as the process, while a LauncherModel belongs to one launcher run. Anything that
// must survive from one run to the next is kept here.
struct NetplayScreensState {
    NetworkSettings network;
    char host_create_status[kNpHostStatusSize] = {};
    std::shared_ptr<PublicIpFetch> public_ip;  // the fetch of this run, or one still running from a run before
    // The model that still waits for the address, or null once it was served. It is only compared
    // with the current model, never dereferenced.
    const LauncherModel* public_ip_model = nullptr;
    LauncherWorker public_ip_worker;           // declared last: let go first, before the record it fills
};
NetplayScreensState s_np;

// May be null, so callers test the table first and then the slot they want to use.
const Table* table(const LauncherModel* m) { return launcher_netplay_table(m); }

void set_status(LauncherModel* m, const char* text) { safe_copy(m->netplay_status, text); }

bool starts_with(const char* text, const char* prefix) {
    return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Zero or one player still gives two seats, and larger counts stop at eight: 1 gives 2, 5 gives 5,
// 12 gives 8. The result is therefore a valid upper bound for a clamp that starts at 2.
int seats_from_players(const LauncherModel* m) { return m->players <= 1 ? 2 : std::clamp(m->players, 2, kMaxSeats); }

// The flag is set even when the slot is missing. Otherwise np_list_frame would connect and reset
// the selection again on every frame.
void request_list(LauncherModel* m, const Table* t) {
    if (t->request_list) t->request_list(t->user);
    m->list_requested = 1;
}

// Joined: the room of a LAN/direct lobby shows its endpoint, the seat count comes from the row or the game.
void seat_joined(LauncherModel* m, const char* lobby_id, int max_players) {
    const bool lan = starts_with(lobby_id, "lan:");
    m->direct_lobby = lan ? 1 : 0;
    // Skips the four characters of "lan:", so "lan:HOST:7777" leaves "HOST:7777". For a lobby of
    // the server the endpoint is emptied, which removes one left by an earlier join.
    safe_copy(m->direct_endpoint, lan ? lobby_id + 4 : "");
    m->seat_count = max_players >= 2 ? max_players : seats_from_players(m);
}

void remember_network_settings(const LauncherModel* m) {
    NetworkSettings& n = s_np.network;
    n.loaded = true;
    safe_copy(n.lobby_url_kept, m->lobby_url_kept);
    // Without a preferred address the shown one is kept, and that may be a placeholder such as
    // "Unavailable". apply_remembered_network_settings filters those out when it reads the value
    // back.
    safe_copy(n.preferred_ip, m->preferred_ip[0] ? m->preferred_ip : m->host_ip_text);
    safe_copy(n.host_port, m->host_port);
}

// Only non-empty values are copied, so a setting that was never stored leaves the model's own
// value in place.
void apply_remembered_network_settings(LauncherModel* m) {
    const NetworkSettings& n = s_np.network;
    if (n.lobby_url_kept[0]) {
        safe_copy(m->lobby_url, n.lobby_url_kept);
        safe_copy(m->lobby_url_kept, n.lobby_url_kept);
    }
    if (n.preferred_ip[0] && std::strcmp(n.preferred_ip, kDetecting) != 0 && std::strcmp(n.preferred_ip, kUnavailable) != 0) {
        safe_copy(m->preferred_ip, n.preferred_ip);
        safe_copy(m->host_ip_text, n.preferred_ip);
    }
    if (n.host_port[0]) safe_copy(m->host_port, n.host_port);
}

// The same fallback serves the endpoint and the error texts, so a message names the port that was
// really tried.
const char* port_text(const LauncherModel* m) { return m->host_port[0] ? m->host_port : "7777"; }

void online_port_message(const LauncherModel* m, char* out, size_t size) {
    std::snprintf(out, size, "No free UDP port near %s. Try again.", port_text(m));
}

void lan_port_message(const LauncherModel* m, char* out, size_t size) {
    std::snprintf(out, size, "Port %s is already in use. Choose a different port for this LAN lobby.", port_text(m));
}

// strncat's limit counts the characters to add without the terminator, hence the extra -1. The
// list must already be terminated; one that is full is cut and does not overflow. "Ann" followed
// by "Bob" becomes "Ann, Bob".
void append_name(char* list, size_t size, const char* name) {
    if (list[0]) std::strncat(list, ", ", size - std::strlen(list) - 1);
    std::strncat(list, name, size - std::strlen(list) - 1);
}

}  // namespace

// --- Single slots --------------------------------------------------------------------------------------

bool np_table_default_url(LauncherModel* m, char* out, size_t size) {
    const Table* t = table(m);
    const bool present = t && t->default_url;
    // The output is written in both cases, so the caller never reads an old buffer. The return
    // value tells whether the slot exists, not whether the text is non-empty.
    safe_copy(out, size, present ? t->default_url(t->user) : "");
    return present;
}

void np_table_set_player_name(LauncherModel* m, const char* name) {
    const Table* t = table(m);
    // A null name is passed on as an empty string, so the slot does not receive a null pointer.
    if (t && t->set_player_name) t->set_player_name(t->user, name ? name : "");
}

void np_table_set_lobby_url(LauncherModel* m, const char* url) {
    const Table* t = table(m);
    if (t && t->set_lobby_url) t->set_lobby_url(t->user, url ? url : "");
}

bool np_table_can_join(const LauncherModel* m) {
    const Table* t = table(m);
    return t && t->join;
}

bool np_table_can_join_listed(const LauncherModel* m) {
    const Table* t = table(m);
    return t && t->join && t->list_get;
}

bool np_table_list_row(LauncherModel* m, int index, char* id, size_t id_size, int* max_players) {
    const Table* t = table(m);
    // A negative index, the value that means no selection, is refused before it reaches the table.
    // On any failure id and max_players are left untouched.
    if (!t || !t->list_get || index < 0) return false;
    RirazaLauncherCNetplayLobby row{};
    if (!t->list_get(t->user, index, &row)) return false;
    // One byte more than the field, so an id that fills the whole field still has room for its
    // terminator.
    char row_id[sizeof row.id + 1];
    safe_copy_field(row_id, row.id);
    safe_copy(id, id_size, row_id);
    if (max_players) *max_players = row.max_players;
    return true;
}

// Hands back the slot's result unchanged and sets neither a status line nor the seat fields,
// unlike np_join_selected. The caller has to handle both.
int np_table_join(LauncherModel* m, const char* lobby_id, const char* password, const char* bind_endpoint) {
    const Table* t = table(m);
    if (!t || !t->join) return -1;
    char bind[64];
    safe_copy(bind, bind_endpoint);
    return t->join(t->user, lobby_id ? lobby_id : "", password ? password : "", bind);
}

void np_table_mods_changed(LauncherModel* m) {
    const Table* t = table(m);
    if (t && t->mods_changed) t->mods_changed(t->user);
}

bool np_write_network_settings(const LauncherModel* m) {
    if (!m) return false;
    // Done before the file is written, so a later launcher run in this process sees the new values
    // even if the write fails.
    remember_network_settings(m);
    return launcher_network_settings_write(m, nullptr);
}

// Tries the most exact source first: the seat in a valid launch, then the member whose name equals
// the local player's, then plain 1. Seats count from 0 in the table and from 1 on the card, so
// local_slot 1 reads as 2.
int np_local_seat_number(LauncherModel* m) {
    const Table* t = table(m);
    // The program's own table has no user pointer; its card then always reads seat 1.
    if (!t || !t->user) return 1;
    if (t->fill_launch) {
        RirazaLauncherCNetplayLaunch launch{};
        if (t->fill_launch(t->user, &launch) && launch.valid && launch.local_slot >= 0) return launch.local_slot + 1;
    }
    char name[64];
    safe_copy(name, m->settings.player_name[0] ? m->settings.player_name
                                               : (t->player_name ? t->player_name(t->user) : ""));
    if (!name[0] || !t->member_count || !t->member_get) return 1;
    const int count = t->member_count(t->user);
    for (int i = 0; i < count; ++i) {
        RirazaLauncherCNetplayMember member{};
        if (!t->member_get(t->user, i, &member)) continue;
        char member_name[sizeof member.name + 1];
        safe_copy_field(member_name, member.name);
        // The first member with that name wins, so two players with the same name both resolve to
        // the earlier record. A member without a seat counts by position: index 2 with seat -1
        // gives 3.
        if (std::strcmp(member_name, name) == 0) return (member.seat >= 0 ? member.seat : i) + 1;
    }
    return 1;
}

// --- Lobby list and connection ---------------------------------------------------------------------

void np_refresh_host_ip(LauncherModel* m) {
    const Table* t = table(m);
    if (!t) return;
    m->local_address_count = 0;
    if (t->local_address_get) {
        // Stops at eight addresses or at the first index the table refuses, whichever comes first.
        // A refused index ends the list; an empty address is merely skipped.
        for (int i = 0; i < 8; ++i) {
            RirazaLauncherCNetplayLocalAddress a{};
            if (!t->local_address_get(t->user, i, &a)) break;
            // Only the text fields are carried into a fresh record, in terminated form, because
            // the comparisons here and further down use strcmp.
            RirazaLauncherCNetplayLocalAddress cut{};
            safe_copy_field(cut.address, a.address);
            safe_copy_field(cut.label, a.label);
            if (!cut.address[0]) continue;
            bool known = false;
            for (int k = 0; k < m->local_address_count; ++k) {
                known = known || std::strcmp(m->local_addresses[k].address, cut.address) == 0;
            }
            // An address reported twice is listed once, with the label of its first appearance.
            if (!known) m->local_addresses[m->local_address_count++] = cut;
        }
    }
    // Reached when the list slot is missing or gave nothing usable. The single-address slot then
    // supplies one entry, so the choice below works on the list in either case.
    if (m->local_address_count == 0) {
        if (!t->local_ip) {
            safe_copy(m->host_ip_text, kUnavailable);
            return;
        }
        char ip[64] = {};
        if (t->local_ip(t->user, ip, sizeof ip)) {
            ip[sizeof ip - 1] = '\0';
            if (ip[0]) {
                RirazaLauncherCNetplayLocalAddress& a = m->local_addresses[m->local_address_count++];
                a = RirazaLauncherCNetplayLocalAddress{};
                safe_copy(a.address, ip);
                safe_copy(a.label, "Local network");
            }
        }
    }
    if (m->local_address_count == 0) {
        // preferred_ip is left as it was, so the same address can be picked again when a later
        // refresh finds it.
        safe_copy(m->host_ip_text, kUnavailable);
        return;
    }
    // The earlier choice wins if it is still in the list; otherwise the first address replaces it
    // in both fields. The pointer refers to the model's own buffers, so the search has to end
    // before they are overwritten.
    const char* wanted = m->preferred_ip[0] ? m->preferred_ip : m->host_ip_text;
    const char* found = m->local_addresses[0].address;
    for (int k = 0; k < m->local_address_count; ++k) {
        if (std::strcmp(m->local_addresses[k].address, wanted) == 0) found = m->local_addresses[k].address;
    }
    char chosen[64];
    safe_copy(chosen, found);
    safe_copy(m->host_ip_text, chosen);
    safe_copy(m->preferred_ip, chosen);
}

void np_connect_and_list(LauncherModel* m) {
    const Table* t = table(m);
    if (!t) return;
    // The name goes to the table before any connection attempt, so the attempt can already use it.
    if (m->settings.player_name[0] && t->set_player_name) t->set_player_name(t->user, m->settings.player_name);
    if (t->connected && t->connected(t->user)) {
        request_list(m, t);
        return;
    }
    // This function can run again while an attempt is under way, for instance from np_host_create.
    // The test keeps it from calling connect a second time.
    const bool attempt_running = t->connecting && t->connecting(t->user);
    if (!attempt_running && t->connect) t->connect(t->user);
    // Asked for even though the connection is not up yet. It also sets list_requested, without
    // which np_list_frame would not replace the "Connecting" line after a failed attempt.
    request_list(m, t);
    set_status(m, kConnecting);
}

bool np_list_frame(LauncherModel* m) {
    const Table* t = table(m);
    if (!t) return false;
    // Must come before the first connect below, because the stored server address has to be at the
    // table by then. This flag belongs to the model, while s_np.network.loaded belongs to the
    // process.
    if (!m->network_settings_taken) {
        m->network_settings_taken = 1;
        if (!s_np.network.loaded) {
            launcher_network_settings_read(m);
            remember_network_settings(m);
            if (m->lobby_url[0] && t->set_lobby_url) t->set_lobby_url(t->user, m->lobby_url);
        } else {
            // A later run of this process starts from what was read or saved before.
            apply_remembered_network_settings(m);
        }
        // Runs after the settings are in the model, since the preferred address decides which
        // local address is chosen.
        np_refresh_host_ip(m);
    }
    // name_prompt_seen keeps the prompt from opening again on each frame after the player closes
    // it without giving a name.
    if (!m->settings.player_name[0] && !m->name_prompt_open && !m->name_prompt_seen) {
        m->name_prompt_open = 1;
        m->name_prompt_seen = 1;
    }
    if (!m->list_requested) {
        np_connect_and_list(m);
        // The selection is a row index, which means nothing for a list that has just been
        // requested anew.
        m->selected_lobby = -1;
    }
    // Pumped before the slots are read, so the checks below see the errors, launches and
    // connection changes of this frame.
    if (t->pump) t->pump(t->user);
    np_ingest_last_error(m);
    if (t->launch_pending && t->launch_pending(t->user)) np_try_launch(m);

    const bool connected = t->connected && t->connected(t->user);
    if (connected) {
        // Only the connecting line is removed; an error message stays readable after the
        // connection is up.
        if (starts_with(m->netplay_status, "Connecting")) m->netplay_status[0] = '\0';
    } else if (!(t->connecting && t->connecting(t->user)) && m->list_requested &&
               starts_with(m->netplay_status, "Connecting")) {
        // Shown once the attempt has ended without a connection. The new text no longer starts
        // with "Connecting", so the condition is false on the next frame and later messages are
        // not overwritten.
        set_status(m, kUnreachable);
    }
    return true;
}

// Codes are compared as whole strings, except for the "member_left:" form, which carries a name. A
// null code matches nothing and ends as "Lobby error: " with nothing after it.
void np_error_message(const char* code, char* out, size_t size) {
    static const struct {
        const char* code;
        const char* message;
    } kMessages[] = {
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing \u2014 have guests rejoin, then retry Play."},
        {"relay_unavailable",
         "Lobby UDP SFU is unavailable. Fix INPUT_RELAY_* on the lobby server (online matches require it)."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy davuzo-rav-ididud main."},
        {"connect_timeout_ice", "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
    };
    // A launch that a member's leaving ended names that member after the code.
    static constexpr char kMemberLeft[] = "member_left:";
    // sizeof counts the terminator, so -1 gives the length of the prefix. "member_left:Ann"
    // becomes "Ann left the lobby before the match started."
    if (code && std::strncmp(code, kMemberLeft, sizeof kMemberLeft - 1) == 0) {
        std::snprintf(out, size, "%s left the lobby before the match started.", code + sizeof kMemberLeft - 1);
        return;
    }
    for (const auto& e : kMessages) {
        if (code && std::strcmp(code, e.code) == 0) {
            safe_copy(out, size, e.message);
            return;
        }
    }
    std::snprintf(out, size, "Lobby error: %s", code ? code : "");
}

void np_ingest_last_error(LauncherModel* m) {
    const Table* t = table(m);
    if (!t || !t->last_error) return;
    const char* code = t->last_error(t->user);
    if (!code || !*code) return;
    // The table's text lives only until its next call.
    const std::string kept(code);
    np_error_message(kept.c_str(), m->netplay_status, sizeof m->netplay_status);
    // Cleared once the message is stored. If the code stayed at the table, every frame would write
    // it again over newer status lines.
    if (t->clear_last_error) t->clear_last_error(t->user);
}

void np_join_selected(LauncherModel* m) {
    const Table* t = table(m);
    if (!t) return;
    if (m->selected_lobby < 0) {
        set_status(m, "Select a lobby from the server list.");
        return;
    }
    RirazaLauncherCNetplayLobby row{};
    // The row is fetched again at the moment of joining, because the list may have changed since
    // it was drawn. A row that is gone ends here with a message.
    if (!t->list_get || !t->list_get(t->user, m->selected_lobby, &row)) {
        set_status(m, "Selected lobby is no longer available.");
        return;
    }
    // A locked lobby is not joined here. The old password is wiped and the prompt opened, and the
    // join has to follow from there with the password entered.
    if (row.locked) {
        m->join_password[0] = '\0';
        m->password_prompt_open = 1;
        return;
    }
    if (!t->join) return;
    char bind[64];
    // The local UDP endpoint has to be settled first, because the join call takes it as an
    // argument. Without a free port no join is attempted.
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
        set_status(m, kNoGuestPort);
        return;
    }
    char id[sizeof row.id + 1];
    safe_copy_field(id, row.id);
    const int joined = t->join(t->user, id, "", bind);
    if (joined == -3) {
        set_status(m, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    } else if (joined != 0) {
        set_status(m, "Could not join lobby.");
    } else {
        // The seat fields are set only after a successful join, so a refused one leaves the
        // model's room state as it was.
        seat_joined(m, id, row.max_players);
    }
}

void np_join_row(LauncherModel* m, int index) {
    m->selected_lobby = index;
    // Removes the message of an earlier attempt, so whatever shows afterwards belongs to this one.
    m->netplay_status[0] = '\0';
    if (!launcher_model_netplay_disc_ok(m)) {
        set_status(m, m->disc_result.note[0] ? m->disc_result.note : "Mount the supported .cue dump before joining.");
        return;
    }
    np_join_selected(m);
}

void np_try_launch(LauncherModel* m) {
    const Table* t = table(m);
    if (!t || !t->fill_launch) return;
    RirazaLauncherCNetplayLaunch launch{};
    if (!t->fill_launch(t->user, &launch) || !launch.valid) return;
    // A refusal leaves the launch pending: the next frame tries again, with the same status.
    if (m->mods && !mod_commit_for_netplay(m, launcher_model_rom_path(m))) {
        std::string line = "Cannot start: ";
        line += m->mod_note;
        safe_copy(m->netplay_status, line.c_str());
        return;
    }
    // The launch is stored before the table is told to drop it, and play is set last. All of this
    // comes after the mod commit, so a refused commit changes none of the three.
    m->settings.netplay_launch = launch;
    if (t->clear_launch_pending) t->clear_launch_pending(t->user);
    m->result = kLauncherPlay;
}

// --- Host Lobby ----------------------------------------------------------------------------------------

char* np_host_status() { return s_np.host_create_status; }

bool np_host_port_valid(const char* text) { return launcher_port_text_value(text) > 0; }

bool np_host_can_create(const LauncherModel* m) {
    // An empty field and both placeholder texts count as no address, since guests could not
    // connect to any of them.
    const bool address_known = m->host_ip_text[0] && std::strcmp(m->host_ip_text, kUnavailable) != 0 &&
                               std::strcmp(m->host_ip_text, kDetecting) != 0;
    return np_host_port_valid(m->host_port) && address_known && launcher_model_netplay_disc_ok(m);
}

int np_host_max_players(const LauncherModel* m) { return seats_from_players(m); }

bool np_host_create(LauncherModel* m) {
    char* status = s_np.host_create_status;
    if (!launcher_model_netplay_disc_ok(m)) {
        safe_copy(status, kNpHostStatusSize, m->disc_result.note[0] ? m->disc_result.note : "Disc TOC not valid for netplay.");
        return false;
    }
    const Table* t = table(m);
    if (!t || !t->create) return false;
    // A lobby on the server needs the connection, so it is started or reused here. A LAN lobby
    // skips this and never touches the server.
    if (!m->lan_only) np_connect_and_list(m);

    char endpoint[96];
    std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->host_ip_text[0] ? m->host_ip_text : "127.0.0.1", port_text(m));
    const int port = launcher_endpoint_port(endpoint);
    if (!m->lan_only) {
        // An online lobby may move to a nearby port: with 7777 taken and 7778 free, the endpoint
        // is rewritten to end in 7778. A LAN lobby keeps the exact port entered or fails.
        const int free_port = launcher_udp_find_free_port(static_cast<unsigned>(port), LAUNCHER_UDP_SEARCH_COUNT);
        if (free_port < 0 ||
            (free_port != port && launcher_endpoint_set_port(endpoint, sizeof endpoint, static_cast<unsigned>(free_port)) != 0)) {
            online_port_message(m, status, kNpHostStatusSize);
            return false;
        }
    } else if (!launcher_udp_port_available(static_cast<unsigned>(port))) {
        lan_port_message(m, status, kNpHostStatusSize);
        return false;
    }

    const char* name = m->lobby_name[0] ? m->lobby_name : "Netplay Lobby";
    // std::clamp requires the lower bound not to exceed the upper one. np_host_max_players returns
    // at least 2, so this holds for every player count.
    m->max_slots = std::clamp(m->max_slots, 2, np_host_max_players(m));
    // The match settings are pushed before create, so they are already at the table when the lobby
    // comes into being.
    if (t->rollback_set) t->rollback_set(t->user, m->rollback);
    if (t->input_prediction_set) t->input_prediction_set(t->user, m->input_prediction);
    if (t->input_delay_set) t->input_delay_set(t->user, m->input_delay);

    const int created = t->create(t->user, name, endpoint, m->host_password, &m->settings, m->lan_only, m->max_slots);
    // This code is reported as a port conflict. The check above cannot rule that out, since
    // another program may take the port between the check and the create call.
    if (created == -4) {
        if (m->lan_only) lan_port_message(m, status, kNpHostStatusSize); else online_port_message(m, status, kNpHostStatusSize);
        return false;
    }
    if (created != 0) {
        // Looked up after the failure, to tell a server that is not connected from one that
        // answered with a refusal.
        const bool server_gone = !m->lan_only && !(t->connected && t->connected(t->user));
        safe_copy(status, kNpHostStatusSize,
                  server_gone ? "Could not create lobby: the lobby server does not answer. Check its address in "
                                "Network Settings, or tick LAN/Direct IP Only to host on your own network."
                  : m->lan_only ? "Could not create lobby: the LAN lobby could not start on this address and port. "
                                  "Choose another port, then try again."
                                : "Could not create lobby: the lobby server refused it. Try again in a moment.");
        return false;
    }
    endpoint[sizeof endpoint - 1] = '\0';
    // Splitting at the last colon keeps a host part that contains colons whole. The port is read
    // back because the search above may have changed it, so the model then shows the port really
    // in use.
    const char* colon = std::strrchr(endpoint, ':');
    if (colon) safe_copy(m->host_port, colon + 1);
    safe_copy(m->direct_endpoint, endpoint);
    char ip[64];
    safe_copy(ip, m->host_ip_text);
    safe_copy(m->preferred_ip, ip);
    // The port and preferred address must be in the model by now, since the write takes them from
    // there. Its result is not used: a failed save does not undo the created lobby.
    np_write_network_settings(m);
    m->seat_count = m->max_slots;
    status[0] = '\0';
    const bool connected = t->connected && t->connected(t->user);
    // A lobby made without a server connection counts as direct too, even if LAN only was not
    // ticked.
    m->direct_lobby = (m->lan_only || !connected) ? 1 : 0;
    m->host_modal_open = 0;
    return true;
}

// --- Lobby room --------------------------------------------------------------------------------------

bool np_status_is_the_servers(const char* status) {
    // Matches by prefix, and starts_with answers false for a null status.
    return starts_with(status, "Connecting") || starts_with(status, kUnreachable);
}

bool np_room_frame(LauncherModel* m) {
    const Table* t = table(m);
    if (!t) return false;
    if (t->pump) t->pump(t->user);
    np_ingest_last_error(m);
    if (t->launch_pending && t->launch_pending(t->user)) np_try_launch(m);
    // Without an in_lobby slot the model's own flag decides. It is set on joining or hosting and
    // cleared by np_room_leave.
    const bool in_lobby = t->in_lobby ? t->in_lobby(t->user) != 0 : m->direct_lobby != 0;
    if (!in_lobby) {
        m->direct_lobby = 0;
        m->lobby_settings_open = 0;
        m->lobby_mods_open = 0;
    }
    return in_lobby;
}

void np_room_read(LauncherModel* m, NpRoom* room) {
    *room = NpRoom{};
    const Table* t = table(m);
    if (!t) return;
    room->local_is_host = t->is_host && t->is_host(t->user);
    int n = 0;
    // The seat count comes from the table if it reports more than one, else from the value stored
    // at joining or hosting, else from the game's player count.
    const int reported = t->lobby_max_slots ? t->lobby_max_slots(t->user) : 0;
    if (reported > 1) {
        n = reported;
        m->seat_count = reported;
    } else if (m->seat_count > 0) {
        n = m->seat_count;
    } else {
        n = m->players;
    }
    room->seat_count = std::clamp(n <= 1 ? 2 : n, 2, kMaxSeats);

    const int count = (t->member_count && t->member_get) ? t->member_count(t->user) : 0;
    for (int i = 0; i < count; ++i) {
        RirazaLauncherCNetplayMember rec{};
        if (!t->member_get(t->user, i, &rec)) continue;
        // The name is later printed with %s and appended to the waiting list, both of which need a
        // terminator.
        rec.name[sizeof rec.name - 1] = '\0';
        // Taken before the seat check, so a peer without a valid seat still counts towards the
        // highest latency. The local player's own record does not.
        if (!rec.is_local) room->max_peer_latency_ms = std::max(room->max_peer_latency_ms, rec.latency_ms);
        // Keeps the seat inside the eight-entry arrays; -1 or 8 would write outside them.
        if (rec.seat < 0 || rec.seat >= kMaxSeats) continue;
        // A later record for a seat replaces an earlier one.
        room->members[rec.seat] = rec;
        room->occupied[rec.seat] = rec.name[0] != '\0';
    }

    bool all_scph = true;
    bool host_found = false;
    bool openbios_chosen = false;
    // Runs over the seats shown, so a member seated beyond seat_count is in the arrays but not in
    // the counts or the BIOS note.
    for (int s = 0; s < room->seat_count; ++s) {
        if (!room->occupied[s]) continue;
        const RirazaLauncherCNetplayMember& p = room->members[s];
        ++room->occupied_count;
        // The host is never waited for, because pressing Play sets the host's own readiness in
        // np_room_start.
        if (!p.ready && !p.is_host) {
            ++room->waiting_count;
            append_name(room->waiting, sizeof room->waiting, p.name);
        }
        if (!p.has_bios_offer || !p.can_scph1001) all_scph = false;
        // Only the first host found decides, so a second record marked as host cannot change the
        // choice.
        if (p.is_host && !host_found) {
            host_found = true;
            openbios_chosen = !p.has_bios_offer || p.prefers_openbios;
        }
    }
    // Without a seated host the note stays at none. The host's choice of OpenBIOS outranks the
    // other two notes, even when every player could run SCPH1001.
    if (room->occupied_count > 0 && host_found) {
        room->bios_note = openbios_chosen ? kNpBiosNoteOpenBiosChosen : all_scph ? kNpBiosNoteAllScph : kNpBiosNoteSomeLack;
    }
}

bool np_room_can_start(const NpRoom& room) { return room.occupied_count >= 2 && room.waiting_count == 0; }

int np_auto_input_delay(int t, bool rollback, bool forced_turn) {
    // Adding 32 before dividing rounds up: one frame per started 33 ms, plus 3. A latency of 50
    // gives 82 / 33 = 2, so 5 frames. Zero or less gives 4, the same as 1 to 33 ms, and the result
    // stops at 20.
    if (!rollback) return t <= 0 ? 4 : std::min((t + 32) / 33 + 3, kMaxInputDelay);
    // A forced relay path counts as at least 80 ms and adds 40, so u starts at 120 and the delay
    // is never below 7. A latency of 100 becomes 140 and gives 7; 170 becomes 210 and gives 9.
    const int u = forced_turn ? std::max(t, 80) + 40 : t;
    if (!forced_turn) {
        if (u <= 49) return 3;
        if (u <= 79) return 4;
        if (u <= 119) return 6;
    }
    if (u <= 159) return 7;
    if (u <= 199) return 8;
    if (u <= 259) return 9;
    return 10;
}

int np_auto_input_prediction(int input_delay) {
    // Four frames above the delay, capped at 16: a delay of 3 gives 7, 10 gives 14, and 20 gives
    // 16. A delay below 2 is treated as 2 and gives 6.
    return std::min(std::max(input_delay, kMinInputDelay) + 4, kMaxPrediction);
}

void np_room_start(LauncherModel* m) {
    const Table* t = table(m);
    if (!t) return;
    if (t->rollback_set) t->rollback_set(t->user, m->rollback);
    NpRoom room;
    // Reads the room anew for the current peer latency, which the automatic delay is computed
    // from.
    np_room_read(m, &room);
    if (!m->manual_input_delay && t->input_delay_set) {
        // The table's setting takes precedence; the model's copy is used only when the slot is
        // missing.
        const bool forced_turn = t->force_turn_get ? t->force_turn_get(t->user) != 0 : m->force_turn != 0;
        m->input_delay = np_auto_input_delay(room.max_peer_latency_ms, m->rollback != 0, forced_turn);
        t->input_delay_set(t->user, m->input_delay);
    }
    // Comes after the delay step because it is derived from m->input_delay, whether that was just
    // computed or set by hand. Without rollback the prediction is left alone.
    if (m->rollback && !m->manual_input_prediction && t->input_prediction_set) {
        m->input_prediction = std::clamp(np_auto_input_prediction(m->input_delay), kMinPrediction, kMaxPrediction);
        t->input_prediction_set(t->user, m->input_prediction);
    }
    const bool mods_missing = t->lobby_mods_missing && t->lobby_mods_missing(t->user) != 0;
    // The local player is reported as not ready while lobby mods are missing. The start request
    // still goes out, and the table decides on it.
    if (t->set_ready) t->set_ready(t->user, mods_missing ? 0 : 1);
    if (!t->request_start || t->request_start(t->user, &m->settings) != 0) {
        set_status(m, "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    // Cleared before np_try_launch, which may write its own reason if the mods are refused.
    m->netplay_status[0] = '\0';
    // The launch may be ready as soon as the request returns, and is then taken at once. Otherwise
    // np_room_frame picks it up on a later frame.
    if (t->launch_pending && t->launch_pending(t->user)) {
        np_try_launch(m);
    } else {
        set_status(m, "Starting match\u2026");
    }
}

void np_room_drop(LauncherModel* m, const NpRoom& room, int from, int to) {
    const Table* t = table(m);
    // Both seats index the room's eight-entry arrays below, so the range check has to come first.
    if (!t || from < 0 || from >= kMaxSeats || to < 0 || to >= kMaxSeats) return;
    const bool host_moves = room.local_is_host && t->move_member;
    if (room.members[from].is_local && room.occupied[from]) {
        if (from == to) return;
        // A host's table without seat requests moves the host's own seat like any other.
        if (host_moves && !t->request_seat && !t->request_swap) {
            t->move_member(t->user, from, to);
            return;
        }
        // An occupied target calls for a swap request to the member sitting there, an empty one
        // for a plain seat request. A nonzero result means refusal in both cases.
        if (room.occupied[to]) {
            if (t->request_swap && t->request_swap(t->user, to) != 0) {
                std::snprintf(m->netplay_status, sizeof m->netplay_status, "Could not ask %s to swap seats.",
                              room.members[to].name);
            }
        } else if (!t->request_seat || t->request_seat(t->user, to) != 0) {
            std::snprintf(m->netplay_status, sizeof m->netplay_status, "Could not move to P%d (seat refused by the host).",
                          to + 1);
        }
        return;
    }
    // Someone else's row moves only when the local player is the host and the table can move
    // members; for a guest the drop does nothing.
    if (from != to && host_moves) t->move_member(t->user, from, to);
}

bool np_room_can_drag(const LauncherModel* m, const NpRoom& room, int seat) {
    const Table* t = table(m);
    if (!t || seat < 0 || seat >= kMaxSeats || !room.occupied[seat]) return false;
    // The same condition as in np_room_drop, so a handle shows as active only where a drop has a
    // slot to call. Keep the two in step.
    const bool host_moves = room.local_is_host && t->move_member;
    if (room.members[seat].is_local) return host_moves || t->request_seat || t->request_swap;
    return host_moves;
}

bool np_room_can_kick(const LauncherModel* m, const NpRoom& room, int seat) {
    const Table* t = table(m);
    return t && t->kick_member && room.local_is_host && seat >= 0 && seat < kMaxSeats && room.occupied[seat] &&
           !room.members[seat].is_host;
}

void np_room_kick(LauncherModel* m, int seat) {
    const Table* t = table(m);
    // Passes the seat on as given. Whether the local player is the host and whether the seat holds
    // a guest is answered by np_room_can_kick, which callers should ask first.
    if (t && t->kick_member) t->kick_member(t->user, seat);
}

void np_room_leave(LauncherModel* m) {
    m->direct_lobby = 0;
    m->lobby_settings_open = 0;
    m->lobby_mods_open = 0;
    // Zero makes np_room_read fall back to the game's player count, so the size of this room does
    // not carry over to the next one. The model is reset even when there is no table to tell.
    m->seat_count = 0;
    const Table* t = table(m);
    if (t && t->leave) t->leave(t->user);
}

void np_room_open_settings(LauncherModel* m) {
    const Table* t = table(m);
    if (!t) return;
    // A value outside the range is pulled in before the dialog shows it: 1 becomes 2 and 30
    // becomes 20. A missing slot leaves the model's value.
    if (t->input_delay_get) m->input_delay = std::clamp(t->input_delay_get(t->user), kMinInputDelay, kMaxInputDelay);
    if (t->input_prediction_get) {
        m->input_prediction = std::clamp(t->input_prediction_get(t->user), kMinPrediction, kMaxPrediction);
    }
    if (t->rollback_get) m->rollback = t->rollback_get(t->user) ? 1 : 0;
    // A direct lobby does not go through the server, so both relay options are turned off without
    // asking the table.
    if (m->direct_lobby) {
        m->force_input_relay = 0;
        m->force_turn = 0;
    } else {
        if (t->force_input_relay_get) m->force_input_relay = t->force_input_relay_get(t->user) ? 1 : 0;
        if (t->force_turn_get) m->force_turn = t->force_turn_get(t->user) ? 1 : 0;
    }
    // Opened last, so the dialog starts with the loaded values.
    m->lobby_settings_open = 1;
}

void np_room_public_ip(LauncherModel* m) {
    const Table* t = table(m);
    if (!t) return;
    if (!m->public_ip_fetched) {
        // Set before the slot is tested, so a table without external_ip is asked about once and
        // not on every frame.
        m->public_ip_fetched = 1;
        s_np.public_ip_model = m;
        if (!t->external_ip) return;
        // A fetch still blocked from an earlier run is waited for instead of starting a second one.
        if (!s_np.public_ip || (s_np.public_ip->finished() && !s_np.public_ip_worker.busy())) {
            auto fetch = std::make_shared<PublicIpFetch>();
            // The lambda holds its own reference to the record, which therefore outlives a
            // replacement of s_np.public_ip. The table is captured as a bare pointer and must stay
            // valid until the call returns.
            const bool started = s_np.public_ip_worker.start([fetch, t] {
                char text[64] = {};
                // The slow call runs without the lock; only the copying of its answer is guarded.
                // Otherwise the frame would block on the mutex until the answer arrived.
                const int result = t->external_ip(t->user, text, sizeof text);
                std::lock_guard<std::mutex> lock(fetch->mutex);
                safe_copy(fetch->text, text);
                fetch->result = result;
                fetch->done = true;
            });
            // If the worker could not be started the pointer becomes null and the test below
            // returns, leaving the placeholder in public_ip.
            s_np.public_ip = started ? fetch : nullptr;
        }
    }
    if (s_np.public_ip_model != m || !s_np.public_ip) return;
    std::lock_guard<std::mutex> lock(s_np.public_ip->mutex);
    if (!s_np.public_ip->done) return;
    // Only a successful, non-empty answer replaces the text, so a failed fetch keeps showing the
    // address as unavailable.
    if (s_np.public_ip->result && s_np.public_ip->text[0]) safe_copy(m->public_ip, s_np.public_ip->text);
    // This model has its answer, good or bad, and later frames return early. The record itself
    // stays in s_np, so the next run can see that the fetch has finished.
    s_np.public_ip_model = nullptr;
}
