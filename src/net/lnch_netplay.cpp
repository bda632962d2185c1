// The launcher's netplay table: the slots that only report (presence, seats, members, errors), the lobby
// list with its LAN rows, and the pump that keeps an online player ready with the current BIOS offer.
#include "net/lnch_netplay_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/lan_lobby_browse.h"
#include "net/lan_lobby_proto.h"
#include "net/lan_lobby_pump.h"

// Answers the launcher's polls from one of two sources, the LAN lobby's record or the online lobby
// client. lnch_situation picks the source from the two LAN role flags, and the slots for presence,
// role, members and seat count branch on it. The lobby list joins both sources under one index
// range instead, online rows first and LAN rows after them, so the count and the getter have to
// agree on where the LAN part begins. The pump advances both clients and, outside a LAN lobby,
// renews the online ready state.
int32_t g_lnch_host_max_slots = kLnchLobbySeats;
int32_t g_lnch_force_turn = 0;
int32_t g_lnch_force_input_relay = 0;
// Starts zeroed, so its valid field reads as not filled until a match start is stored here.
RirazaLauncherCNetplayLaunch g_lnch_pending_direct_launch = {};

namespace {

// The table the launcher gets for a two-player game; the user pointer is unused. The slots after the 45th
// (two-console lobbies, lobby mods, seat swaps) stay empty: the launcher treats an empty slot as absent.
RirazaLauncherCNetplayCallbacks g_lnch_netplay_callbacks = {
    .user = nullptr,
    .default_url = ae_np_default_url,
    .set_lobby_url = ae_np_set_lobby_url,
    .connect = ae_np_connect,
    .connected = ae_np_connected,
    .pump = ae_np_pump,
    .set_player_name = ae_np_set_player_name,
    .player_name = ae_np_player_name,
    .request_list = ae_np_request_list,
    .list_count = ae_np_list_count,
    .list_get = ae_np_list_get,
    .local_ip = ae_np_local_ip,
    .external_ip = ae_np_external_ip,
    .create = ae_np_create,
    .join = ae_np_join,
    .leave = ae_np_leave,
    .in_lobby = ae_np_in_lobby,
    .is_host = ae_np_is_host,
    .member_count = ae_np_member_count,
    .member_get = ae_np_member_get,
    .move_member = ae_np_move_member,
    .local_ready = ae_np_local_ready,
    .all_ready = ae_np_all_ready,
    .set_ready = ae_np_set_ready,
    .request_start = ae_np_request_start,
    .launch_pending = ae_np_launch_pending,
    .clear_launch_pending = ae_np_clear_launch_pending,
    .fill_launch = ae_np_fill_launch,
    .local_address_get = ae_np_local_address_get,
    .kick_member = ae_np_kick_member,
    .last_error = ae_np_last_error,
    .clear_last_error = ae_np_clear_last_error,
    .input_delay_get = ae_np_input_delay_get,
    .input_delay_set = ae_np_input_delay_set,
    .force_input_relay_get = ae_np_force_input_relay_get,
    .force_input_relay_set = ae_np_force_input_relay_set,
    .lobby_max_slots = ae_np_lobby_max_slots,
    .force_turn_get = ae_np_force_turn_get,
    .force_turn_set = ae_np_force_turn_set,
    .rollback_get = ae_np_rollback_get,
    .rollback_set = ae_np_rollback_set,
    .input_prediction_get = ae_np_input_prediction_get,
    .input_prediction_set = ae_np_input_prediction_set,
    .multitap_analog_get = ae_np_multitap_analog_get,
    .multitap_analog_set = ae_np_multitap_analog_set,
    .connecting = ae_np_connecting,
    .reserved_46 = nullptr,
    .reserved_47 = nullptr,
    .reserved_48 = nullptr,
    .reserved_49 = nullptr,
    .mods_download_cancel = nullptr,
    .mods_download_progress = nullptr,
    .mods_transfer_error = nullptr,
    .link_supported = nullptr,
    .lobby_kind_get = nullptr,
    .lobby_kind_set = nullptr,
    .mods_changed = nullptr,
    .lobby_mod_count = nullptr,
    .lobby_mod_get = nullptr,
    .lobby_mods_missing = nullptr,
    .mods_download_start = nullptr,
    .request_seat = nullptr,
    .request_swap = nullptr,
    .swap_request_pending = nullptr,
    .swap_request_answer = nullptr,
    .swap_status = nullptr,
    .swap_status_clear = nullptr,
};

// The offer last sent with a ready message; present 0: none sent yet.
PsxLobbyBiosOffer s_last_offer = {};

// Bounds a count that comes from a file or a datagram before it limits an index: 12 gives 8, the
// size of the BIOS table, and -1 gives 0, an empty loop.
int lan_seats(const AeLanLobbyState& st) { return std::clamp(st.seat_count, 0, kAeLanSeatsMax); }

// Leaves present out of the comparison. The caller tests it on the stored offer first, because a
// zeroed record would otherwise equal a real offer whose three flags are all 0.
bool same_offer(const PsxLobbyBiosOffer& a, const PsxLobbyBiosOffer& b) {
    return a.can_openbios == b.can_openbios && a.can_scph1001 == b.can_scph1001 &&
           a.prefer_openbios == b.prefer_openbios;
}

// The n-th occupied seat among the first seat_count, or -1.
int nth_occupied_seat(const AeLanLobbyState& st, int n) {
    if (n < 0) return -1;
    for (int s = 0; s < lan_seats(st); ++s) {
        if (st.seat_names[s].empty()) continue;
        // n drops only on occupied seats. With seats 0, 2 and 5 taken, n = 1 passes seat 0, skips
        // the empty seat 1 and returns 2.
        if (n-- == 0) return s;
    }
    return -1;
}

// Reads the record anew on each call, so a guest leaving between two polls shifts the later
// indexes. An index past the last occupied seat returns 0 and leaves out untouched.
int lan_member_get(int index, RirazaLauncherCNetplayMember* out) {
    AeLanLobbyState st;
    if (!ae_np_read_lan_state(&st)) return 0;
    const int s = nth_occupied_seat(st, index);
    if (s < 0) return 0;
    // Runs before the table entry is read, so a change the sync makes to the local seat shows in
    // this same record. A local slot of -1 never matches, since s is at least 0 here.
    if (s == g_lnch_lan_my_slot) ae_np_lan_sync_local_slot_bios();
    const AeLanSeatBios& bios = g_lnch_lan_slot_bios[s];
    out->seat = s;
    lnch_copy(out->name, st.seat_names[s]);
    // No ready state is looked up for a LAN seat: being occupied is enough to count as ready.
    out->ready = 1;
    out->is_host = s == st.host_seat ? 1 : 0;
    out->latency_ms = -1;
    out->is_local = s == g_lnch_lan_my_slot ? 1 : 0;
    out->has_bios_offer = bios.present;
    out->can_scph1001 = bios.can_scph1001;
    out->prefers_openbios = bios.prefer_openbios;
    return 1;
}

int online_member_get(int index, RirazaLauncherCNetplayMember* out) {
    PsxLobbySlot slot{};
    if (!psx_lobby_member_get(index, &slot)) return 0;
    const char* host_id = psx_lobby_host_player_id();
    const char* local_id = psx_lobby_player_id();
    // Ids decide who hosts only when both the member's and the host's are known. Otherwise seat 0
    // is taken as the host, so a member in seat 2 without an id is reported as a guest.
    const bool ids = slot.player_id[0] && host_id && host_id[0];
    out->seat = slot.slot;
    lnch_copy(out->name, sizeof out->name, slot.display_name);
    out->ready = slot.ready;
    out->is_host = ids ? (std::strcmp(slot.player_id, host_id) == 0 ? 1 : 0) : (slot.slot == 0 ? 1 : 0);
    out->latency_ms = psx_lobby_member_latency_ms(slot.slot);
    // An empty id is never local; without that test, two empty ids would compare equal and mark a
    // stranger's seat as the player's own.
    out->is_local = slot.player_id[0] && local_id && std::strcmp(slot.player_id, local_id) == 0 ? 1 : 0;
    out->has_bios_offer = slot.has_bios_offer;
    out->can_scph1001 = slot.can_scph1001;
    out->prefers_openbios = slot.prefer_openbios;
    return 1;
}

// Drops LAN rows not heard from for more than 8000 ms, keeping the order of the rest.
void prune_lan_rows() { ae_np_lan_age_discovered(ae_np_lan_now_ms()); }

int lan_row_get(const AeLanDiscoveredLobby& row, RirazaLauncherCNetplayLobby* out) {
    // The longest dotted IPv4 endpoint has 21 characters; with the four of the prefix and the
    // terminator it takes 26 of the field's 40 bytes, so the id is not cut.
    std::snprintf(out->id, sizeof out->id, "%s%s", kLnchLanIdPrefix, row.endpoint);
    // The prefix uses 6 of the 64 bytes, which leaves 57 for the lobby's name; snprintf cuts the
    // rest and still terminates the text.
    std::snprintf(out->name, sizeof out->name, "LAN - %s", row.name[0] ? row.name : "Lobby");
    lnch_copy(out->game, sizeof out->game, row.game[0] ? row.game : kAeLanDefaultGameName);
    out->game_version[0] = '\0';
    out->players = row.occupied;
    out->max_players = row.seat_count;
    out->locked = row.has_password ? 1 : 0;
    out->latency_ms = row.latency_ms;
    return 1;
}

// The lobby in this machine's state file, listed while no LAN lobby answered a browse.
int same_machine_row_get(RirazaLauncherCNetplayLobby* out) {
    AeLanLobbyState st;
    // Reads the file itself, because for a guest the current state is the in-memory copy of the
    // lobby it joined, which may be on another machine.
    if (!ae_np_read_lan_state_file(&st)) return 0;
    std::snprintf(out->id, sizeof out->id, "%s%s", kLnchLanIdPrefix, st.host_endpoint.c_str());
    std::snprintf(out->name, sizeof out->name, "LAN - %s", st.name.empty() ? "Lobby" : st.name.c_str());
    lnch_copy(out->game, st.game.empty() ? std::string(kAeLanDefaultGameName) : st.game);
    out->players = ae_np_lan_occupied_seats(st);
    out->max_players = kLnchLobbySeats;
    out->locked = st.password.empty() ? 0 : 1;
    out->latency_ms = g_lnch_hosting_lan ? 0 : g_lnch_lan_latency_ms;
    return 1;
}

// An online player holds itself ready, and the ready message carries its BIOS offer: a changed offer goes
// out at once, an un-ready player is readied again.
void keep_online_player_ready() {
    // Comes before the offer is fetched, so a change made by the refresh is noticed in the same
    // pump.
    ae_np_refresh_bios_offer(nullptr);
    const PsxLobbyBiosOffer* offer = psx_lobby_bios_offer();
    if (!offer) return;
    // The first offer counts as changed because nothing has been stored yet. After that a message
    // goes out only when one of the three flags differs or the player is no longer ready, not on
    // each pump.
    const bool changed = !s_last_offer.present || !same_offer(s_last_offer, *offer);
    if (!changed && psx_lobby_local_ready()) return;
    psx_lobby_set_ready(1);
    s_last_offer = *offer;
    // Set explicitly, since the copied offer may carry 0 here, and a 0 would make the next pump
    // send the message again.
    s_last_offer.present = 1;
}

}  // namespace

// The table has static storage: the pointer stays valid for the whole run and must not be freed.
RirazaLauncherCNetplayCallbacks* ae_np_launcher_callbacks() { return &g_lnch_netplay_callbacks; }

// Hosting is tested first, so it wins if both flags are ever set.
LnchSituation lnch_situation() {
    if (g_lnch_hosting_lan) return LnchSituation::kLanHost;
    if (g_lnch_joined_lan) return LnchSituation::kLanGuest;
    return LnchSituation::kOnline;
}

bool lnch_in_lan() { return lnch_situation() != LnchSituation::kOnline; }

std::string lnch_display_name_or_default() {
    const char* name = psx_lobby_display_name();
    return name && *name ? name : kAeLanDefaultPlayerName;
}

// Needs lo <= hi; std::clamp is undefined otherwise.
int32_t lnch_clamp(int32_t n, int32_t lo, int32_t hi) { return std::clamp(n, lo, hi); }

// size counts the terminator, so a 64-byte field keeps at most 63 bytes of text. A null text
// empties the field, which keeps it from holding an older value.
void lnch_copy(char* field, size_t size, const char* text) {
    if (!field || size == 0) return;
    std::snprintf(field, size, "%s", text ? text : "");
}

// These four report the online client alone, whichever LAN role is held.
int ae_np_connected(void*) { return psx_lobby_connected(); }
int ae_np_connecting(void*) { return psx_lobby_connecting(); }
int ae_np_local_ready(void*) { return psx_lobby_local_ready(); }
int ae_np_all_ready(void*) { return psx_lobby_all_ready(); }

int ae_np_in_lobby(void*) {
    switch (lnch_situation()) {
    case LnchSituation::kLanHost: {
        AeLanLobbyState st;
        // A host whose record can no longer be read counts as outside the lobby even though its
        // hosting flag is still set.
        return ae_np_read_lan_state(&st) ? 1 : 0;
    }
    case LnchSituation::kLanGuest:
        return 1;  // a KICK, an ERR or an update without the guest's seat ends it (the LAN pump)
    case LnchSituation::kOnline:
        break;
    }
    return psx_lobby_in_lobby();
}

int ae_np_is_host(void*) {
    switch (lnch_situation()) {
    case LnchSituation::kLanHost:
        return 1;
    case LnchSituation::kLanGuest:
        return 0;
    case LnchSituation::kOnline:
        break;
    }
    return psx_lobby_is_host();
}

int ae_np_member_count(void*) {
    if (lnch_in_lan()) {
        AeLanLobbyState st;
        // The local player still counts when the record cannot be read. ae_np_member_get then
        // returns 0 for that index, so a count of 1 does not promise a record.
        if (!ae_np_read_lan_state(&st)) return 1;
        return std::max(1, ae_np_lan_occupied_seats(st));
    }
    const int n = psx_lobby_member_count();
    // Inside a lobby the count is at least 1, even with an empty member list; outside, the
    // client's own number passes through.
    return psx_lobby_in_lobby() ? std::max(1, n) : n;
}

int ae_np_member_get(void*, int index, RirazaLauncherCNetplayMember* out) {
    if (!out) return 0;
    return lnch_in_lan() ? lan_member_get(index, out) : online_member_get(index, out);
}

int ae_np_lobby_max_slots(void*) {
    if (lnch_in_lan()) {
        AeLanLobbyState st;
        // A seat count below 2 is not believed, and the locally held maximum stands in for it. If
        // that is below 2 as well, the answer is 0, which the launcher reads as unknown.
        if (ae_np_read_lan_state(&st) && st.seat_count >= kAeLanSeatsMin) return st.seat_count;
        return g_lnch_host_max_slots >= kAeLanSeatsMin ? g_lnch_host_max_slots : 0;
    }
    if (!psx_lobby_in_lobby()) return 0;
    const PsxLobbyJoinInfo* join = psx_lobby_join_info();
    if (join && join->seat_count > 1) return join->seat_count;
    return g_lnch_host_max_slots > 1 ? g_lnch_host_max_slots : 0;
}

const char* ae_np_last_error(void*) {
    const PsxLobbyJoinInfo* join = psx_lobby_join_info();
    // Points into the join record rather than to a copy, so ae_np_clear_last_error empties the
    // text under a caller that kept the pointer.
    return join && join->last_error[0] ? join->last_error : nullptr;
}

void ae_np_clear_last_error(void*) {
    if (PsxLobbyJoinInfo* join = psx_lobby_join_info()) join->last_error[0] = '\0';
}

void ae_np_request_list(void*) {
    ae_np_lan_rescan();
    psx_lobby_request_list();
}

int ae_np_list_count(void*) {
    // Pruning happens here and again in ae_np_list_get, so a row can expire between the two calls;
    // the getter then returns 0 for the last index.
    prune_lan_rows();
    const int online = psx_lobby_list_count();
    if (g_lnch_lan_discovered_n > 0) return online + g_lnch_lan_discovered_n;
    // The state file's lobby adds one row only when no LAN row exists: 3 online rows and 2 LAN
    // rows give 5, while 3 online rows and a visible file give 4.
    return online + (ae_np_lan_list_visible() ? 1 : 0);
}

int ae_np_list_get(void*, int index, RirazaLauncherCNetplayLobby* out) {
    prune_lan_rows();
    if (!out || index < 0) return 0;
    const int online = psx_lobby_list_count();
    if (index < online) {
        PsxLobbyListEntry e{};
        if (!psx_lobby_list_get(index, &e)) return 0;
        lnch_copy(out->id, sizeof out->id, e.lobby_id);
        lnch_copy(out->name, sizeof out->name, e.name);
        lnch_copy(out->game, sizeof out->game, e.game_name);
        lnch_copy(out->game_version, sizeof out->game_version, e.game_version);
        out->players = e.player_count;
        out->max_players = e.max_slots;
        out->locked = e.has_password ? 1 : 0;
        out->latency_ms = e.rtt_ms;
        return 1;
    }
    // With 3 online rows, index 3 becomes LAN row 0 and index 4 LAN row 1.
    const int lan = index - online;
    // Has to follow the same choice as ae_np_list_count, or the launcher would be promised rows
    // that cannot be fetched.
    if (g_lnch_lan_discovered_n > 0)
        return lan < g_lnch_lan_discovered_n ? lan_row_get(g_lnch_lan_discovered[lan], out) : 0;
    if (lan == 0 && ae_np_lan_list_visible()) return same_machine_row_get(out);
    return 0;
}

void ae_np_pump(void*) {
    psx_lobby_pump();
    ae_np_lan_browse_tick();
    ae_np_lan_udp_pump();
    // Tested last, so it sees the lobby and the LAN roles as the pumps above left them. LAN
    // lobbies are excluded because the ready message goes through the online client.
    if (!lnch_in_lan() && psx_lobby_in_lobby()) keep_online_player_ready();
}
