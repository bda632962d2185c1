// The lobby server's messages and the lobby pump. Each message is parsed as JSON and every key is read at
// its own level (the message's, a list entry's, a seat's, the capabilities'); a message that does not
// parse is treated as an unknown op. Texts are cut to their fields' capacities.
#include "net/psx_lobby.h"

#include "net/psx_lobby_internal.h"
#include "net/rnet_tcp.h"
#include "net/rnet_ws.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using json = nlohmann::json;

// Upper bound in milliseconds that parse_latency accepts; a report of 60000 is taken, 60001 is
// ignored.
constexpr int kLatencyReportMax = 60000;
constexpr uint64_t kHostAdvertiseWaitMs = 500;
// Signal types that on_signal handles itself. A report of this type updates member_latency and is
// never queued; the two below are discarded unread.
constexpr int kSignalRoundTripReport = 102;
constexpr int kSignalDroppedA = 100;
constexpr int kSignalDroppedB = 101;
constexpr int kDefaultStunTurnPort = 3478;

// A string member cut to cap - 1 characters: missing gives "", a value of another kind leaves out as it was.
void get_text(const json& o, const char* key, char* out, size_t cap) {
    const auto it = o.find(key);
    if (it == o.end()) {
        out[0] = '\0';
        return;
    }
    // Because out stays untouched here, callers that read into a local buffer set it to "" first.
    // For a field of g_lc, a value of the wrong kind keeps the text of an earlier message.
    if (!it->is_string()) return;
    std::snprintf(out, cap, "%s", it->get_ref<const std::string&>().c_str());
}

// Gives 0 both for a text that is not host:port and for port 0, so callers can test "> 0" for a
// usable endpoint.
int endpoint_port(const char* text) {
    char host[64];
    int port = 0;
    return endpoint_host_port(text, host, sizeof host, &port) ? port : 0;
}

// Only a dotted address can be private here; a host name gives false. In the 172 block the second
// number decides: 16 to 31 is private, 32 is not.
bool is_private_ipv4(const char* host) {
    unsigned o[4];
    if (!parse_ipv4_dotted(host, o)) return false;
    return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
}

bool is_port(int port) { return port >= 1 && port <= 65535; }

bool is_seat(int seat) { return seat >= 0 && seat < kPsxLobbySeats; }

// Rebuilds the member list from nothing, so a message without a "slots" array leaves it empty.
// Entries past slot_count keep old data and must not be read. It also sets local_ready and
// join.local_slot when our own player is among the members; otherwise the seat stays as the caller
// left it.
void parse_slots_array(const json& message) {
    g_lc.slot_count = 0;
    g_lc.local_ready = 0;
    const auto it = message.find("slots");
    if (it == message.end() || !it->is_array()) return;
    int index = 0;
    for (const json& o : *it) {
        if (g_lc.slot_count >= kPsxLobbySeats) break;
        if (!o.is_object()) {
            // Skipped entries still count, so the fallback seat is the position in the message.
            // After one entry that is no object, a second entry without "slot" gets seat 1, not 0.
            ++index;
            continue;
        }
        PsxLobbySlot s{};
        s.slot = lobby_json_int(o, "slot", index);
        if (!is_seat(s.slot)) {
            // Every reader of the members indexes or counts by seat; one past them is no member at all.
            std::fprintf(stderr, "psx_lobby: member with seat %d dropped (seats are 0..%d)\n", s.slot,
                         kPsxLobbySeats - 1);
            std::fflush(stderr);
            ++index;
            continue;
        }
        get_text(o, "player_id", s.player_id, sizeof s.player_id);
        get_text(o, "display_name", s.display_name, sizeof s.display_name);
        s.ready = lobby_json_bool(o, "ready", 0);
        const auto offer = o.find("bios_offer");
        if (offer != o.end() && offer->is_object()) {
            s.has_bios_offer = 1;
            // The defaults differ: an offer that does not mention OpenBIOS counts as able to use
            // it, while one that does not mention SCPH1001 counts as unable.
            s.can_openbios = lobby_json_bool(*offer, "can_openbios", 1);
            s.can_scph1001 = lobby_json_bool(*offer, "can_scph1001", 0);
            char prefer[32] = "";
            get_text(*offer, "prefer", prefer, sizeof prefer);
            s.prefer_openbios = std::strcmp(prefer, "openbios") == 0;
        }
        // Without the test for an empty own id, a member sent without a player_id would match us
        // before "welcome" has given us one.
        if (g_lc.player_id[0] && std::strcmp(g_lc.player_id, s.player_id) == 0) {
            g_lc.local_ready = s.ready;
            g_lc.join.local_slot = s.slot;
        }
        // Members are packed in message order, so the index in slots is not the seat; read the
        // seat from the slot field.
        g_lc.slots[g_lc.slot_count++] = s;
        ++index;
    }
}

// Stores our id, which later messages are compared with to find our seat and the host, and queues
// the first requests. Nothing is sent from here; the queue goes out at a later lobby_flush_queue,
// such as the one in the next pump.
void on_welcome(const json& m) {
    get_text(m, "player_id", g_lc.player_id, sizeof g_lc.player_id);
    if (g_lc.display_name[0]) {
        // The fixed parts of the hello take 32 characters and the escaped name at most 191, so 223
        // fit into text and the JSON is never cut off in the middle.
        char name[192], text[256];
        lobby_json_escape(g_lc.display_name, name, sizeof name, 126);
        std::snprintf(text, sizeof text, "{\"op\":\"hello\",\"display_name\":\"%s\"}", name);
        lobby_queue(text);
    }
    lobby_queue_list_request();
    lobby_queue("{\"op\":\"get_turn_credentials\"}");
    g_lc.turn_request_pending = 1;
}

// An answer without usable credentials: told the first time and then as a count once a minute, since the
// waiting room asks again (every kTurnRetryMs) for as long as it waits.
void turn_refused(const char* what) {
    const uint64_t now = lobby_now_ms();
    // Set before the check whether a line is due, so a refusal that is not printed still moves the
    // next request. With the clock at 50000 the waiting room asks again from 60000 on.
    g_lc.turn_retry_ms = now + kTurnRetryMs;
    uint32_t repeats = 0;
    if (!rnet_repeated_line_due(g_lc.turn_refusals, now, &repeats)) return;
    if (repeats == 0) {
        std::fprintf(stderr, "psx_lobby: turn_credentials %s \xE2\x80\x94 online ICE requires Coturn (or PSX_NET_TURN_* / "
                             "PSX_NET_ALLOW_STUN_ONLY=1)\n", what);
    } else {
        std::fprintf(stderr, "psx_lobby: turn_credentials %s again, %u times since the last report\n", what, repeats);
    }
    std::fflush(stderr);
}

void on_turn_credentials(const json& m) {
    // Cleared before anything can return, since a refusal answers the request as much as
    // credentials do. The reset below then drops the previous credentials, and ok stays 0 on every
    // path that does not reach the end.
    g_lc.turn_request_pending = 0;
    g_lc.turn = PsxLobbyTurnCredentials{};
    PsxLobbyTurnCredentials& t = g_lc.turn;
    if (!lobby_json_bool(m, "ok", 0)) {
        char error[64] = "";
        get_text(m, "error", error, sizeof error);
        char what[96];
        std::snprintf(what, sizeof what, "failed (%s)", error[0] ? error : "unknown");
        turn_refused(what);
        return;
    }
    get_text(m, "stun_host", t.stun_host, sizeof t.stun_host);
    get_text(m, "turn_host", t.turn_host, sizeof t.turn_host);
    get_text(m, "username", t.username, sizeof t.username);
    get_text(m, "password", t.password, sizeof t.password);
    t.stun_port = lobby_json_int(m, "stun_port", kDefaultStunTurnPort);
    t.turn_port = lobby_json_int(m, "turn_port", kDefaultStunTurnPort);
    const int ttl = lobby_json_int(m, "ttl_secs", 86400);
    // A negative lifetime becomes 0, because the cast alone would turn -1 into 4294967295 seconds.
    t.ttl_secs = ttl > 0 ? static_cast<uint32_t>(ttl) : 0;
    // The fields that did arrive stay in g_lc.turn, so readers have to go by ok and not by a
    // filled host name.
    if (!t.turn_host[0] || !t.username[0] || !t.password[0]) {
        turn_refused("ok but incomplete fields");
        return;
    }
    // A port past 16 bits would be cut to some other port where it is used: refuse it instead.
    if (!is_port(t.turn_port)) {
        char what[96];
        std::snprintf(what, sizeof what, "refused: turn_port %d is outside 1..65535", t.turn_port);
        // The line in what is formatted first, because this reset also wipes the port it reports.
        t = PsxLobbyTurnCredentials{};
        turn_refused(what);
        return;
    }
    // A bad STUN port costs only the STUN server: its host is emptied and the TURN credentials are
    // still accepted. A bad TURN port above refuses the whole answer.
    if (!is_port(t.stun_port)) {
        if (t.stun_host[0]) {
            std::fprintf(stderr, "psx_lobby: turn_credentials stun_port %d is outside 1..65535; STUN server %s not used\n",
                         t.stun_port, t.stun_host);
            std::fflush(stderr);
        }
        t.stun_host[0] = '\0';
        t.stun_port = kDefaultStunTurnPort;
    }
    t.ok = 1;
    t.received_at = static_cast<int64_t>(std::time(nullptr));
    // Forgets the earlier refusals, so that the next one is told in full again and not as a repeat
    // count, and lifts the wait before the next request.
    g_lc.turn_refusals = {};
    g_lc.turn_retry_ms = 0;
    std::fprintf(stderr, "psx_lobby: turn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n",
                 t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.username,
                 t.ttl_secs);
    std::fflush(stderr);
}

// One text for all LAN endpoints, used to compare an old list entry with a new one. Four endpoints
// of at most 63 characters and three bars make 255, so the cut loses nothing.
std::string joined_lan(const PsxLobbyListEntry& e) {
    std::string s;
    for (int i = 0; i < e.lan_endpoint_count; ++i) {
        if (i) s += '|';
        s += e.lan_endpoints[i];
    }
    return s.substr(0, 255);
}

// Replaces the list with the entries that match our game and version and carries over round trips
// already measured. The restart request is taken and cleared first, so it applies to this one list
// only.
void on_lobby_list(const json& m) {
    const int restart = g_lrtt.list_on_next_list;
    g_lrtt.list_on_next_list = 0;
    // The old entries are copied as strings because the new list is written over g_lc.list from
    // index 0 while the old one is still being compared.
    struct Old {
        std::string id, host, lan;
        int rtt;
    };
    Old old[kPsxLobbyListMax];
    const int old_count = g_lc.list_count;
    for (int i = 0; i < old_count; ++i)
        old[i] = {g_lc.list[i].lobby_id, g_lc.list[i].host_endpoint, joined_lan(g_lc.list[i]), g_lc.list[i].rtt_ms};
    g_lc.list_count = 0;
    const auto lobbies = m.find("lobbies");
    if (lobbies != m.end() && lobbies->is_array()) {
        for (const json& o : *lobbies) {
            // The limit counts kept entries only; lobbies filtered out below do not use up room.
            if (g_lc.list_count >= kPsxLobbyListMax) break;
            if (!o.is_object()) continue;
            PsxLobbyListEntry e{};
            // -1 means not measured, which differs from a round trip of 0 ms.
            e.rtt_ms = -1;
            get_text(o, "lobby_id", e.lobby_id, sizeof e.lobby_id);
            get_text(o, "name", e.name, sizeof e.name);
            get_text(o, "game_name", e.game_name, sizeof e.game_name);
            get_text(o, "game_version", e.game_version, sizeof e.game_version);
            e.player_count = lobby_json_int(o, "player_count", 0);
            e.max_slots = lobby_json_int(o, "max_slots", 2);
            e.has_password = lobby_json_bool(o, "has_password", 0);
            get_text(o, "host_endpoint", e.host_endpoint, sizeof e.host_endpoint);
            const auto lan = o.find("lan_endpoints");
            if (lan != o.end() && lan->is_array()) {
                for (const json& v : *lan) {
                    // A value that is no string ends the endpoints, while an empty string is
                    // merely skipped. At most four are kept.
                    if (!v.is_string()) break;
                    const std::string& text = v.get_ref<const std::string&>();
                    if (text.empty()) continue;
                    if (e.lan_endpoint_count >= 4) break;
                    std::snprintf(e.lan_endpoints[e.lan_endpoint_count++], 64, "%s", text.c_str());
                }
            }
            // Without a game name of our own, lobbies of all games are listed.
            if (g_lc.game_name[0] && std::strcmp(e.game_name, g_lc.game_name) != 0) continue;
            // A lobby without a version is shown as "dev" and always kept. Otherwise the versions
            // must be equal unless ours is "dev": with "1.2.0" here, "1.2.1" is left out, and so
            // is a lobby that itself sends "dev".
            if (!e.game_version[0]) {
                std::strcpy(e.game_version, "dev");
            } else {
                const char* mine = g_lc.game_version[0] ? g_lc.game_version : "0.0.0";
                if (std::strcmp(mine, "dev") != 0 && std::strcmp(mine, e.game_version) != 0) continue;
            }
            // A round trip is kept only while id, host and LAN endpoints are all unchanged, since
            // it was measured against those addresses. On a restart every entry stays at -1 and is
            // measured anew.
            if (!restart) {
                const std::string lan_text = joined_lan(e);
                for (int i = 0; i < old_count; ++i)
                    if (old[i].id == e.lobby_id && old[i].host == e.host_endpoint && old[i].lan == lan_text)
                        e.rtt_ms = old[i].rtt;
            }
            g_lc.list[g_lc.list_count++] = e;
        }
    }
    // A requested restart runs even if a measurement is active or the list is empty. Otherwise a
    // new one starts only when there are entries and none is running, so frequent lists do not
    // keep interrupting it.
    if (restart)
        lobby_list_rtt_start(1);
    else if (g_lc.list_count > 0 && !g_lrtt.list_active)
        lobby_list_rtt_start(0);
}

// Shared by "created" and "joined". It sets the role and resets the previous room's state before
// reading the message, because filling the peer and bind depends on the role, the endpoints, the
// counts and the capabilities all being in place.
void enter_lobby(const json& m, bool created) {
    PsxLobbyJoinInfo& j = g_lc.join;
    j.set = 1;
    for (int32_t& l : g_lc.member_latency) l = -1;
    g_lc.in_lobby = 1;
    g_lc.is_host = created ? 1 : 0;
    g_lc.all_ready = 0;
    g_lc.launch_pending = 0;
    g_lc.next_waiting_ping_ms = 0;
    get_text(m, "lobby_id", j.lobby_id, sizeof j.lobby_id);
    j.session_id = lobby_json_int(m, "session_id", 1);
    const int default_seat = created ? 0 : 1;
    j.local_slot = lobby_json_int(m, "local_slot", default_seat);
    if (!is_seat(j.local_slot)) {
        std::fprintf(stderr, "psx_lobby: local_slot %d ignored (seats are 0..%d), seat %d taken\n", j.local_slot,
                     kPsxLobbySeats - 1, default_seat);
        std::fflush(stderr);
        // The creator falls back to seat 0 and a guest to seat 1. The member list read further
        // down can still replace this seat if it names our player.
        j.local_slot = default_seat;
    }
    get_text(m, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    get_text(m, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    j.player_count = created ? 1 : lobby_json_int(m, "player_count", 2);
    j.seat_count = lobby_json_int(m, "max_slots", created ? lobby_max_slots_setting() : 2);
    j.last_error[0] = '\0';
    // A creator is the host even if the message does not say so; a host_player_id in the message,
    // read next, takes precedence.
    if (created && g_lc.player_id[0]) std::snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "%s", g_lc.player_id);
    char host_id[40] = "";
    get_text(m, "host_player_id", host_id, sizeof host_id);
    if (host_id[0]) std::snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "%s", host_id);
    // The capabilities come first because fill_peer_bind_from_join asks them whether the relay is
    // in use.
    lobby_ingest_match_caps(m);
    fill_peer_bind_from_join();
    parse_slots_array(m);
    if (!created) return;
    // If the server's "created" lists no members, we enter ourselves in seat 0, so the creator's
    // room is not shown empty.
    if (g_lc.slot_count == 0) {
        PsxLobbySlot& s = g_lc.slots[0];
        s = PsxLobbySlot{};
        std::snprintf(s.player_id, sizeof s.player_id, "%s", g_lc.player_id);
        std::snprintf(s.display_name, sizeof s.display_name, "%s", g_lc.display_name);
        g_lc.slot_count = 1;
        g_lc.local_ready = 0;
    }
    // Arms lobby_host_adv_step, which the pump calls, with a deadline half a second from now. A
    // launch disarms it again.
    g_lrtt.host_adv_state = 1;
    g_lrtt.host_adv_deadline_ms = lobby_now_ms() + kHostAdvertiseWaitMs;
    lobby_lan_beacon_publish_update();
}

// The first member of the launch's seats whose player is not among the update's, or null.
const PsxLobbySlot* launch_member_gone(const PsxLobbySlot* launch, int count, const json& m) {
    const auto slots = m.find("slots");
    if (slots == m.end() || !slots->is_array()) return nullptr;  // an update without seats says nothing of them
    for (int i = 0; i < count; ++i) {
        if (!launch[i].player_id[0]) continue;
        // Members are compared by player id alone, so one who only changed seats still counts as
        // present.
        bool present = false;
        for (const json& o : *slots) {
            if (!o.is_object()) continue;
            const auto id = o.find("player_id");
            present = present || (id != o.end() && id->is_string() && *id == launch[i].player_id);
        }
        if (!present) return &launch[i];
    }
    return nullptr;
}

// A pending launch keeps the endpoints, capabilities and seats it was accepted with: an update in between
// would refill the peer from a room that has moved on. A member of the launch who has left ends it, and
// the lobby goes on as a waiting room with a line that says who left.
bool keep_pending_launch(const json& m) {
    // gone points into g_lc.slots, and so does who. Both must be used before the caller goes on to
    // parse_slots_array, which overwrites those seats.
    const PsxLobbySlot* gone = launch_member_gone(g_lc.slots, g_lc.slot_count, m);
    if (!gone) return true;
    const char* who = gone->display_name[0] ? gone->display_name : gone->player_id;
    std::fprintf(stderr, "psx_lobby: launch cancelled: %s left the lobby\n", who);
    std::fflush(stderr);
    const std::string code = std::string(kPsxLobbyMemberLeftPrefix) + who;  // a long name is cut
    std::snprintf(g_lc.join.last_error, sizeof g_lc.join.last_error, "%s", code.c_str());
    g_lc.launch_pending = 0;
    lobby_stop_waiting_room_probes();
    psx_lobby_clear_signals();
    // Tells on_lobby_update to go on and apply the whole message, which brings the waiting room up
    // to date.
    return false;
}

void on_lobby_update(const json& m) {
    PsxLobbyJoinInfo& j = g_lc.join;
    g_lc.in_lobby = 1;
    // With the launch still standing, nothing further of the message is read, neither counts nor
    // host.
    if (g_lc.launch_pending && keep_pending_launch(m)) return;
    get_text(m, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    get_text(m, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    // Counts and session missing from an update keep their present values, whereas a missing
    // all_ready counts as not ready.
    j.player_count = lobby_json_int(m, "player_count", j.player_count);
    j.seat_count = lobby_json_int(m, "max_slots", j.seat_count);
    j.session_id = lobby_json_int(m, "session_id", j.session_id);
    g_lc.all_ready = lobby_json_bool(m, "all_ready", 0);
    char host_id[40] = "";
    get_text(m, "host_player_id", host_id, sizeof host_id);
    if (host_id[0]) std::snprintf(g_lc.host_player_id, sizeof g_lc.host_player_id, "%s", host_id);
    // The role is worked out anew with each update, so it follows when the host id changes to
    // another player. It has to be settled before the peer is filled, which differs for host and
    // guest.
    if (g_lc.host_player_id[0] && g_lc.player_id[0])
        g_lc.is_host = std::strcmp(g_lc.host_player_id, g_lc.player_id) == 0 ? 1 : 0;
    lobby_ingest_match_caps(m);
    fill_peer_bind_from_join();
    parse_slots_array(m);
}

// A relay endpoint announced with a public or loopback host is rewritten to the address the lobby
// server was reached at when that lies on the local network (server and relay on one machine there).
void rewrite_relay_endpoint(char* relay, size_t cap) {
    char host[64];
    int port = 0;
    if (!endpoint_host_port(relay, host, sizeof host, &port)) return;
    // A private host is taken as announced; only other hosts are candidates for rewriting.
    if (is_private_ipv4(host)) return;
    const char* better = nullptr;
    const char* peer = g_lc.server_peer_address;
    // The address actually connected to is preferred if it is private or loopback. Failing that, a
    // loopback relay is replaced by the host of the lobby URL, since loopback would otherwise mean
    // this very machine. The port always stays the announced one.
    if (peer[0] && (is_private_ipv4(peer) || host_is_loopback_name(peer)))
        better = peer;
    else if (host_is_loopback_name(host) && g_lc.url_host[0] && !host_is_loopback_name(g_lc.url_host))
        better = g_lc.url_host;
    if (!better || std::strcmp(better, host) == 0) return;
    char rewritten[160];
    std::snprintf(rewritten, sizeof rewritten, "%s:%d", better, port);
    // Written back only if it fits whole, because a cut text could name another host or port.
    if (std::strlen(rewritten) < cap) {
        std::fprintf(stderr, "psx_lobby: relay_endpoint %s → %s (WS peer/host)\n", relay, rewritten);
        std::fflush(stderr);
        std::snprintf(relay, cap, "%s", rewritten);
    }
}

void on_launch(const json& m) {
    PsxLobbyJoinInfo& j = g_lc.join;
    get_text(m, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
    get_text(m, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
    char relay[64] = "";
    get_text(m, "relay_endpoint", relay, sizeof relay);
    j.player_count = lobby_json_int(m, "player_count", j.player_count);
    j.seat_count = lobby_json_int(m, "max_slots", j.seat_count);
    j.session_id = lobby_json_int(m, "session_id", j.session_id);
    char transport[24] = "";
    get_text(m, "transport", transport, sizeof transport);
    lobby_ingest_match_caps(m);
    // A usable relay endpoint replaces both players' endpoints and forces relay mode, overriding
    // the capabilities just read, which is why those are ingested before. Without one the flag is
    // cleared, even if the capabilities had set it.
    if (endpoint_port(relay) > 0) {
        rewrite_relay_endpoint(relay, sizeof relay);
        std::snprintf(j.host_endpoint, sizeof j.host_endpoint, "%s", relay);
        std::snprintf(j.guest_endpoint, sizeof j.guest_endpoint, "%s", relay);
        g_lc.caps.valid = 1;
        g_lc.caps.force_input_relay = 1;
    } else if (g_lc.caps.valid) {
        g_lc.caps.force_input_relay = 0;
    }
    fill_peer_bind_from_join();
    parse_slots_array(m);
    const int relay_used = using_server_input_relay();
    // A player count below 2 is no basis for a match, so the seat count stands in: 1 player and 4
    // seats give n = 4, which makes a host without a relay a mesh host.
    const int n = j.player_count < 2 ? j.seat_count : j.player_count;
    const bool mesh = g_lc.is_host && n > 2 && !relay_used;
    const bool peer_missing = endpoint_port(j.peer) == 0;
    const char* refusal = nullptr;
    // Decides whether the launch can be played. Through the relay, or as a guest with a host
    // endpoint, a peer with a usable port is needed. A host without a relay needs the guest's
    // endpoint only for two players, as a mesh has no single peer.
    if (std::strcmp(transport, "ice_p2p") == 0 && !relay_used) {
        std::fprintf(stderr,
                     "psx_lobby: launch transport=ice_p2p refused — online lobbies require SFU (§108; upgrade lobby "
                     "server)\n");
        std::fflush(stderr);
        refusal = "sfu_required";
    } else if (relay_used || (!g_lc.is_host && j.host_endpoint[0])) {
        if (peer_missing) refusal = "missing_endpoints";
    } else if (g_lc.is_host && j.host_endpoint[0]) {
        if (!mesh && !j.guest_endpoint[0]) refusal = "missing_endpoints";
    } else {
        refusal = "missing_endpoints";
    }
    // A refusal leaves us in the lobby with the reason in last_error; the signals and waiting-room
    // probes are not touched.
    if (refusal) {
        std::snprintf(j.last_error, sizeof j.last_error, "%s", refusal);
        g_lc.launch_pending = 0;
        return;
    }
    j.last_error[0] = '\0';
    g_lc.launch_pending = 1;
    g_lc.match_owns_signals = 1;
    lobby_ice_rtt_stop();
    lobby_rtt_close();
    // Emptied before signals are accepted, so the match begins with none left over from the
    // waiting room.
    psx_lobby_clear_signals();
    g_lc.accept_signals = 1;
    lobby_lan_beacon_publish_update();
    g_lrtt.host_adv_state = 0;
    g_lrtt.host_adv_deadline_ms = 0;
}

// Takes the whole text or nothing: "35" gives 35, while "35ms", "-1" and an empty text fail and
// leave out unchanged. A number too large for strtol comes back as its limit and fails the range
// check.
bool parse_latency(const char* text, int* out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < 0 || v > kLatencyReportMax) return false;
    *out = static_cast<int>(v);
    return true;
}

void on_signal(const json& m) {
    const int type = lobby_json_int(m, "type", 0);
    if (type == kSignalDroppedA || type == kSignalDroppedB) return;
    char text[2048] = "";
    get_text(m, "text", text, sizeof text);
    // Handled before the accept_signals check, because these reports matter in the waiting room,
    // where match signals are not yet accepted.
    if (type == kSignalRoundTripReport) {
        char from[40] = "";
        get_text(m, "from_player_id", from, sizeof from);
        int ms = 0;
        if (!from[0] || !parse_latency(text, &ms)) return;
        for (int i = 0; i < g_lc.slot_count; ++i) {
            const PsxLobbySlot& s = g_lc.slots[i];
            if (std::strcmp(s.player_id, from) != 0 || s.slot < 0 || s.slot >= kPsxLobbySeats) continue;
            // Keeps the highest value reported: from -1 a first report of 40 is stored, and a
            // later 25 changes nothing. Entering a lobby sets it back to -1.
            if (ms > g_lc.member_latency[s.slot]) g_lc.member_latency[s.slot] = ms;
        }
        return;
    }
    if (!g_lc.accept_signals) return;
    // A full ring gives up its oldest signal for the new one. Head and tail are equal both when it
    // is empty and when it is full, so only signal_count tells the two apart.
    if (g_lc.signal_count == kPsxLobbySignalQueue) {
        g_lc.signal_head = (g_lc.signal_head + 1) % kPsxLobbySignalQueue;
        --g_lc.signal_count;
    }
    PsxLobbySignal& s = g_lc.signals[g_lc.signal_tail];
    s.type = type;
    s.flag = lobby_json_int(m, "flag", 0);
    std::snprintf(s.text, sizeof s.text, "%s", text);
    g_lc.signal_tail = (g_lc.signal_tail + 1) % kPsxLobbySignalQueue;
    ++g_lc.signal_count;
}

void on_error(const json& m) {
    get_text(m, "code", g_lc.join.last_error, sizeof g_lc.join.last_error);
    static const char* const kDropping[] = {"bad_password",     "full",        "gone",          "already_in_lobby",
                                            "lobby_limit",      "version_mismatch", "game_mismatch", "disc_mismatch"};
    // Outside a lobby any error ends the join attempt. Inside one, only the listed codes clear the
    // join; others just leave their code in last_error and the room goes on.
    bool drop = !g_lc.in_lobby;
    for (const char* code : kDropping) drop = drop || std::strcmp(g_lc.join.last_error, code) == 0;
    if (drop) g_lc.join.set = 0;
}

void on_left() {
    lobby_clear_local_lobby();
    // Resets the whole join, including the seat, the endpoints and last_error, so nothing of the
    // room carries over into the next one.
    g_lc.join = PsxLobbyJoinInfo{};
}

}  // namespace

int lobby_json_int(const json& o, const char* key, int fallback) {
    const auto it = o.find(key);
    if (it == o.end() || !it->is_number()) return fallback;
    // Unsigned numbers are read apart, because one above the int64 range would turn negative in
    // the signed read below. 5000000000 gives 2147483647.
    if (it->is_number_unsigned()) {
        const uint64_t v = it->get<uint64_t>();
        return v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
    }
    if (it->is_number_float()) {
        const double v = it->get<double>();
        if (std::isnan(v)) return fallback;
        // The range is checked before the cast, since casting a double that does not fit an int is
        // undefined. 2.9 gives 2 and -2.9 gives -2.
        return v <= INT32_MIN ? INT32_MIN : v >= INT32_MAX ? INT32_MAX : static_cast<int>(v);
    }
    const int64_t v = it->get<int64_t>();
    return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

int lobby_json_bool(const json& o, const char* key, int fallback) {
    const auto it = o.find(key);
    // Numbers and strings are not converted: "ready": 1 reads as the fallback, not as true.
    return it != o.end() && it->is_boolean() ? (it->get<bool>() ? 1 : 0) : fallback;
}

void lobby_dispatch_message(const char* text) {
    // With exceptions switched off, malformed text gives a discarded value instead of throwing
    // through the pump.
    const json m = json::parse(text, nullptr, false);
    if (m.is_discarded() || !m.is_object()) return;
    char op[32] = "";
    get_text(m, "op", op, sizeof op);
    if (std::strcmp(op, "welcome") == 0) on_welcome(m);
    else if (std::strcmp(op, "turn_credentials") == 0) on_turn_credentials(m);
    else if (std::strcmp(op, "lobby_list") == 0) on_lobby_list(m);
    else if (std::strcmp(op, "created") == 0) enter_lobby(m, true);
    else if (std::strcmp(op, "joined") == 0) enter_lobby(m, false);
    else if (std::strcmp(op, "lobby_update") == 0) on_lobby_update(m);
    else if (std::strcmp(op, "launch") == 0) on_launch(m);
    else if (std::strcmp(op, "signal") == 0) on_signal(m);
    else if (std::strcmp(op, "error") == 0) on_error(m);
    else if (std::strcmp(op, "lobby_closed") == 0 || std::strcmp(op, "left") == 0 || std::strcmp(op, "kicked") == 0)
        on_left();
}

// The relay counts as used if the capabilities force it, or if host and guest have the same usable
// endpoint, as two players cannot both be reached at one address unless something relays between
// them. If that address is our own local bind, it is not taken for a relay.
int using_server_input_relay() {
    const PsxLobbyJoinInfo& j = g_lc.join;
    if (g_lc.caps.valid && g_lc.caps.force_input_relay) return 1;
    const bool both = endpoint_port(j.host_endpoint) > 0 && endpoint_port(j.guest_endpoint) > 0;
    if (both && std::strcmp(j.host_endpoint, j.guest_endpoint) == 0 &&
        (!g_lc.local_bind[0] || std::strcmp(g_lc.local_bind, j.host_endpoint) != 0))
        return 1;
    return 0;
}

// Derives the local bind and the peer from the join, the role and the capabilities, and so has to
// run again after any of them changes. The peer stays empty when no usable endpoint is known,
// which on_launch reads as missing.
void fill_peer_bind_from_join() {
    PsxLobbyJoinInfo& j = g_lc.join;
    const int relay = using_server_input_relay();
    const int n = j.player_count < 2 ? j.seat_count : j.player_count;
    j.bind[0] = j.peer[0] = '\0';
    auto relay_peer = [&] {
        if (endpoint_port(j.host_endpoint) > 0)
            std::snprintf(j.peer, sizeof j.peer, "%s", j.host_endpoint);
        else if (endpoint_port(j.guest_endpoint) > 0)
            std::snprintf(j.peer, sizeof j.peer, "%s", j.guest_endpoint);
    };
    if (relay) {
        // Port 0 lets the system pick a free port, on all interfaces; the relay is contacted from
        // here, so no fixed port is needed.
        std::snprintf(j.bind, sizeof j.bind, "0.0.0.0:0");
        relay_peer();
    } else if (!g_lc.is_host) {
        // With two players the guest uses its configured bind, and from three on a port picked by
        // the system.
        std::snprintf(j.bind, sizeof j.bind, "%s", n < 3 ? g_lc.local_bind : "0.0.0.0:0");
        std::snprintf(j.peer, sizeof j.peer, "%s", j.host_endpoint);
    } else {
        std::snprintf(j.bind, sizeof j.bind, "%s", g_lc.local_bind);
        // From three players on the host has no single peer, so the field stays empty.
        if (n < 3 && endpoint_port(j.guest_endpoint) > 0) std::snprintf(j.peer, sizeof j.peer, "%s", j.guest_endpoint);
    }
}

void drain_ws_pending() {
    static char text[kRNetWsLobbyBufferBytes];
    // A WebSocket frame header has at least two bytes. The connection is checked each round
    // because handling a message may close it.
    while (g_lc.rx_len >= 2 && psx_lobby_connected()) {
        const int r = rnet_ws_take_frame(g_lc.rx, &g_lc.rx_len, text, sizeof text);
        if (r == RNET_WS_FRAME_NEED_MORE || r == RNET_WS_FRAME_DISCARDED) return;
        if (r == RNET_WS_FRAME_TEXT) lobby_dispatch_message(text);
        if (r == RNET_WS_FRAME_CLOSE) {
            lobby_teardown();
            return;
        }
    }
}

namespace {

// The upgrade answer as it arrives; true once the connection is upgraded.
void read_upgrade_response() {
    char scratch[kRNetWsLobbyBufferBytes];
    int would_block = 0;
    const int n = rnet_tcp_recv(g_lc.socket, scratch, sizeof scratch, &would_block);
    if (n < 0 && would_block) return;
    // A result of 0 means the server closed the connection. The >= keeps one byte free for the NUL
    // written below.
    if (n <= 0 || g_lc.response_len + static_cast<uint64_t>(n) >= sizeof g_lc.response) {
        lobby_teardown();
        return;
    }
    std::memcpy(g_lc.response + g_lc.response_len, scratch, static_cast<size_t>(n));
    g_lc.response_len += static_cast<uint64_t>(n);
    g_lc.response[g_lc.response_len] = '\0';
    size_t body = 0;
    const int rc = rnet_ws_check_upgrade_response(g_lc.response, g_lc.response_len, g_lc.ws_key, &body);
    if (rc == 0) return;
    if (rc < 0) {
        lobby_teardown();
        return;
    }
    g_lc.upgraded = 1;
    // The server may send its first frames right behind the headers. Those bytes are moved to rx,
    // where frames are taken from; they fit because both buffers have the same size.
    const size_t rest = g_lc.response_len - body;
    std::memcpy(g_lc.rx, g_lc.response + body, rest);
    g_lc.rx_len = rest;
    g_lc.response[0] = '\0';
    g_lc.response_len = 0;
    // Requests queued before the upgrade can only go out now. The flush may lose the connection,
    // hence the check before reading frames.
    lobby_flush_queue();
    if (psx_lobby_connected()) drain_ws_pending();
}

}  // namespace

void psx_lobby_pump() {
    lobby_finish_connect_worker();
    if (!psx_lobby_connected()) return;
    if (!g_lc.upgraded) {
        read_upgrade_response();
        return;
    }
    // What is left of earlier frames goes out before the queue is flushed, as a new frame must not
    // start in the middle of an unfinished one.
    if (rnet_ws_outbox_flush(&g_lc.outbox, g_lc.socket) < 0) {
        lobby_teardown();
        return;
    }
    lobby_flush_queue();
    if (!psx_lobby_connected()) return;
    drain_ws_pending();
    // Reads until the socket has nothing more, taking out complete frames after each read so that
    // rx has room again. Every failure tears the connection down and returns.
    while (psx_lobby_connected()) {
        if (g_lc.rx_len >= sizeof g_lc.rx) {
            lobby_teardown();  // a frame longer than the buffer can never complete
            return;
        }
        int would_block = 0;
        const int n = rnet_tcp_recv(g_lc.socket, g_lc.rx + g_lc.rx_len, sizeof g_lc.rx - g_lc.rx_len, &would_block);
        if (n < 0 && would_block) break;
        if (n <= 0) {
            lobby_teardown();
            return;
        }
        g_lc.rx_len += static_cast<uint64_t>(n);
        drain_ws_pending();
    }
    if (!psx_lobby_connected()) return;
    // The periodic steps run only while the connection still stands after reading, and after the
    // messages, so they see this round's state.
    lobby_host_adv_step();
    lobby_lan_beacon_step();
    lobby_rtt_step();
    lobby_ice_rtt_step();
    if (g_lrtt.list_active) lobby_list_rtt_collect();
}
