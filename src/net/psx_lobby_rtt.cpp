// What the lobby pump measures and advertises: the host's public endpoint found by STUN, the LAN beacons,
// round trips to listed lobbies and, in the waiting room, to the other member over UDP and over ICE
// (with the path ICE found).
#include "net/psx_lobby.h"

#include "net/psx_lobby_internal.h"
#include "net/rnet_address.h"
#include "net/rnet_ice_rtt.h"
#include "net/rnet_lan_beacon.h"
#include "net/rnet_rtt_probe.h"
#include "net/rnet_stun.h"
#include "platform/address_text.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Shared by the steps below. They test each handle for null to decide whether to open it, so a
// step can close a probe and a later pass opens it again.
PsxLobbyRttState g_lrtt;

namespace {

constexpr uint64_t kListMeasureMs = 1500;
constexpr uint64_t kWaitingPingMs = 2500;
constexpr uint64_t kIceLogMs = 3000;
// The path is repeated at this interval even when unchanged; a changed path is reported without
// waiting.
constexpr uint64_t kPathReportMs = 10000;
constexpr int kStunAttempts = 4;
constexpr int kListCandidatesPerEntry = 5;
// Last round trip the ICE step reported. The UDP step neither reads nor sets it, and
// lobby_ice_rtt_stop leaves it alone.
int s_last_report = -1;

bool has_port(const char* text) {
    char host[64];
    int port = 0;
    return endpoint_host_port(text, host, sizeof host, &port) != 0;
}

bool is_private_octets(const unsigned o[4]) {
    return o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
}

// A private dotted IPv4 endpoint with a port 1..65535.
bool private_endpoint(const char* text, unsigned octets[4]) {
    char host[64];
    int port = 0;
    return endpoint_host_port(text, host, sizeof host, &port) && parse_ipv4_dotted(host, octets) &&
           is_private_octets(octets);
}

// The other member of the waiting room: the first seat with another player's id.
const PsxLobbySlot* other_member() {
    for (int i = 0; i < g_lc.slot_count; ++i) {
        const PsxLobbySlot& s = g_lc.slots[i];
        if (!s.player_id[0]) continue;
        // While our own id is still empty there is nothing to compare with, so the first occupied
        // seat is returned.
        if (!g_lc.player_id[0] || std::strcmp(s.player_id, g_lc.player_id) != 0) return &s;
    }
    return nullptr;
}

// Keeps the largest value seen for the seat, since both the UDP and the ICE step write here: 40
// followed by 25 stays 40. A null member or a seat outside the table is ignored.
void record_latency(const PsxLobbySlot* member, int rtt) {
    if (member && member->slot >= 0 && member->slot < kPsxLobbySeats && rtt > g_lc.member_latency[member->slot])
        g_lc.member_latency[member->slot] = rtt;
}

void report_latency(int rtt) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", rtt);
    psx_lobby_send_signal(102, 0, text);
}

// The message is queued even when it cannot go out yet. Flushing waits for a connection whose
// upgrade has completed; until then the text stays queued.
void queue_and_flush(const std::string& text) {
    lobby_queue(text.c_str());
    if (psx_lobby_connected() && g_lc.upgraded) lobby_flush_queue();
}

// Ends a list run without touching the round trips already stored in the list. Emptying the
// pending table keeps stamps of this run from matching in the next one.
void list_rtt_stop() {
    rnet_rtt_probe_close(&g_lrtt.list_probe);
    g_lrtt.pend_count = 0;
    g_lrtt.list_active = 0;
}

void lobby_ice_rtt_emit(const RNetIceSignal* s, void*) { psx_lobby_send_signal(s->type, s->flag, s->text); }

}  // namespace

// Passing null for octets only validates the text. On failure the array is left untouched.
int parse_ipv4_dotted(const char* text, unsigned octets[4]) {
    uint32_t address = 0;
    if (!text || !platform_parse_ipv4(text, &address)) return 0;
    if (octets)
        for (int i = 0; i < 4; ++i) octets[i] = address >> (24 - 8 * i) & 0xFF;
    return 1;
}

int endpoint_host_port(const char* text, char* host, size_t cap, int* port) {
    if (!text || !host || cap == 0) return 0;
    host[0] = '\0';
    const char* colon = std::strrchr(text, ':');
    if (!colon) return 0;
    const size_t len = static_cast<size_t>(colon - text);
    // Equality is refused too because the terminator needs a byte: a 64-byte buffer takes a host
    // of at most 63 characters.
    if (len >= cap) return 0;
    std::memcpy(host, text, len);
    host[len] = '\0';
    uint16_t p = 0;
    if (!platform_parse_port(colon + 1, &p)) return 0;
    if (port) *port = p;
    return 1;
}

int host_is_loopback_name(const char* text) {
    if (!text) return 0;
    return std::strncmp(text, "127.", 4) == 0 || std::strcmp(text, "::1") == 0 || std::strcmp(text, "localhost") == 0;
}

// Needs a dotted address with a port; a host name yields 0. Besides the private blocks it refuses
// 0.x, 127.x, 169.254.x and everything from 224 up, none of which another network can reach as a
// single host.
int endpoint_is_public_ipv4(const char* text) {
    char host[64];
    int port = 0;
    unsigned o[4];
    if (!endpoint_host_port(text, host, sizeof host, &port) || !parse_ipv4_dotted(host, o)) return 0;
    if (o[0] == 0 || o[0] == 10 || o[0] == 127 || o[0] >= 224 || (o[0] == 169 && o[1] == 254) || is_private_octets(o))
        return 0;
    return 1;
}

void lobby_rtt_close() {
    rnet_rtt_probe_close(&g_lrtt.rtt_probe);
}

// Also clears the bookkeeping tied to one peer. A zero log time makes the next probe log on its
// first pass, and an empty reported path makes its first known path count as a change.
void lobby_ice_rtt_stop() {
    rnet_ice_rtt_close(&g_lrtt.ice_rtt);
    g_lrtt.ice_rtt_peer_id[0] = '\0';
    g_lrtt.ice_rtt_force_relay = 0;
    g_lrtt.ice_rtt_last_log_ms = 0;
    g_lrtt.ice_path_reported[0] = '\0';
    g_lrtt.ice_path_report_ms = 0;
}

void lobby_rtt_reset_all() {
    lobby_ice_rtt_stop();
    lobby_rtt_close();
    list_rtt_stop();
    rnet_lan_beacon_close(&g_lrtt.lan_beacon_pub);
    rnet_lan_beacon_close(&g_lrtt.lan_beacon_listen);
    g_lrtt.host_adv_state = 0;
    g_lrtt.host_adv_deadline_ms = 0;
    g_lrtt.list_on_next_list = 0;
}

// Brings the beacon in line with the current lobby state: it closes the publisher when this player
// should not be heard, otherwise opens it if needed and sets what it announces. Only a concrete
// private bind qualifies, because listeners are given that endpoint to ping and cannot reach a
// wildcard.
void lobby_lan_beacon_publish_update() {
    unsigned o[4];
    char host[64];
    int port = 0;
    const bool eligible = g_lc.is_host && g_lc.in_lobby && !g_lc.launch_pending && g_lc.join.lobby_id[0] &&
                          endpoint_host_port(g_lc.local_bind, host, sizeof host, &port) &&
                          std::strcmp(host, "0.0.0.0") != 0 && private_endpoint(g_lc.local_bind, o);
    if (!eligible) {
        rnet_lan_beacon_close(&g_lrtt.lan_beacon_pub);
        return;
    }
    // If opening fails, lobby_lan_beacon_step calls in again for as long as there is no publisher.
    if (!g_lrtt.lan_beacon_pub && rnet_lan_beacon_publish_open(&g_lrtt.lan_beacon_pub, 0) != 0) return;
    char endpoint[80];
    std::snprintf(endpoint, sizeof endpoint, "%s:%d", host, port);
    if (rnet_lan_beacon_publish_set(g_lrtt.lan_beacon_pub, g_lc.join.lobby_id, endpoint, g_lc.game_name) == 0) {
        std::fprintf(stderr, "psx_lobby: LAN beacon publish %s → %s\n", g_lc.join.lobby_id, endpoint);
        std::fflush(stderr);
    }
}

// Works only in state 1, where an advertisement is due. State 2 means it is finished, and state 0
// that none is wanted. The STUN attempts run one after another inside a single call.
void lobby_host_adv_step() {
    if (g_lrtt.host_adv_state != 1) return;
    PsxLobbyJoinInfo& j = g_lc.join;
    if (!g_lc.is_host || !g_lc.in_lobby || g_lc.launch_pending) {
        g_lrtt.host_adv_state = 0;
        g_lrtt.host_adv_deadline_ms = 0;
        return;
    }
    if (using_server_input_relay()) {
        g_lrtt.host_adv_state = 2;
        return;
    }
    // The credentials may name a STUN server that the first attempts prefer, so the step waits for
    // them until the deadline and then goes on with the default server.
    if (!g_lc.turn.ok && lobby_now_ms() < g_lrtt.host_adv_deadline_ms) return;
    if (!g_lc.local_bind[0]) {
        g_lrtt.host_adv_state = 2;
        return;
    }
    const char* he = j.host_endpoint;
    const bool loopback = std::strncmp(he, "127.", 4) == 0 || std::strncmp(he, "::1:", 4) == 0 ||
                          std::strncmp(he, "localhost:", 10) == 0 || std::strcmp(he, "::1") == 0 ||
                          std::strcmp(he, "localhost") == 0;
    // A loopback endpoint is for players on this machine, so it is advertised as it stands and no
    // public mapping is looked up.
    if (!loopback) {
        // The waiting-room probe of a host is bound to local_bind, the address STUN is about to
        // bind. It must be released first; lobby_rtt_step opens it again later.
        lobby_rtt_close();
        char host[64];
        int port = 7777;
        if (!endpoint_host_port(g_lc.local_bind, host, sizeof host, &port)) port = 7777;
        char fallback[32];
        std::snprintf(fallback, sizeof fallback, "0.0.0.0:%d", port);
        int last_error = -1;
        bool found = false;
        // With a STUN server from the lobby, attempts 0 and 1 ask it and attempts 2 and 3 ask the
        // default. Even attempts bind local_bind, odd ones the same port on all interfaces, which
        // helps when the chosen interface has no route out. Without such a server all four use the
        // default.
        for (int attempt = 0; attempt < kStunAttempts && !found; ++attempt) {
            RNetExternalIpv4Config cfg;
            rnet_external_ipv4_config_init(&cfg);
            const bool own_stun = attempt < 2 && g_lc.turn.ok && g_lc.turn.stun_host[0];
            if (own_stun) {
                cfg.server_host = g_lc.turn.stun_host;
                cfg.server_port = static_cast<uint16_t>(g_lc.turn.stun_port > 0 ? g_lc.turn.stun_port : 3478);
            }
            const char* bind = attempt % 2 == 0 ? g_lc.local_bind : fallback;
            char mapped[64];
            const int rc = rnet_external_udp_endpoint_discover(&cfg, bind, mapped, sizeof mapped);
            if (rc != 0) {
                last_error = rc;
                continue;
            }
            // A mapped address that is not public is useless to players elsewhere, so it counts as
            // a failed attempt and leaves host_endpoint alone.
            if (endpoint_is_public_ipv4(mapped)) {
                std::snprintf(j.host_endpoint, sizeof j.host_endpoint, "%s", mapped);
                found = true;
            } else {
                last_error = -1;
                std::fprintf(stderr, "psx_lobby: STUN mapped private %s (bind=%s stun=%s) — retrying\n", mapped, bind,
                             own_stun ? cfg.server_host : "(default)");
                std::fflush(stderr);
            }
        }
        if (!found) {
            std::fprintf(stderr, "psx_lobby: STUN advertise failed (%d) — keeping %s%s\n", last_error,
                         j.host_endpoint[0] ? j.host_endpoint : "(none)",
                         endpoint_is_public_ipv4(j.host_endpoint) ? "" : " (use LAN beacon for local list RTT)");
            std::fflush(stderr);
        }
    }
    lobby_lan_beacon_publish_update();
    g_lrtt.host_adv_state = 2;
    // This also runs after STUN has failed: the endpoint held before is then sent again. Only an
    // empty one is held back.
    if (j.host_endpoint[0]) {
        char endpoint[192];
        lobby_json_escape(j.host_endpoint, endpoint, sizeof endpoint, 126);
        queue_and_flush(std::string("{\"op\":\"set_host_endpoint\",\"host_endpoint\":\"") + endpoint + "\"}");
        std::fprintf(stderr, "psx_lobby: advertised host_endpoint=%s (LAN via local beacon)\n", j.host_endpoint);
        std::fflush(stderr);
    }
}

// A host in a waiting room keeps its publisher ticking. During a launch the publisher is closed
// and no listening is done here; otherwise the player listens for other hosts.
void lobby_lan_beacon_step() {
    if (g_lc.is_host && g_lc.in_lobby && !g_lc.launch_pending) {
        if (!g_lrtt.lan_beacon_pub) lobby_lan_beacon_publish_update();
        if (g_lrtt.lan_beacon_pub) rnet_lan_beacon_publish_tick(g_lrtt.lan_beacon_pub);
        return;
    }
    if (g_lc.launch_pending) {
        rnet_lan_beacon_close(&g_lrtt.lan_beacon_pub);
        return;
    }
    rnet_lan_beacon_close(&g_lrtt.lan_beacon_pub);
    if (!g_lrtt.lan_beacon_listen && rnet_lan_beacon_listen_open(&g_lrtt.lan_beacon_listen, 0) != 0) return;
    // A beacon may supply an address for a lobby that has not answered yet, so one unmeasured
    // entry is enough to start a run. A run in progress is left alone because starting again would
    // discard its pending pings.
    if (rnet_lan_beacon_listen_pump(g_lrtt.lan_beacon_listen) > 0 && g_lc.list_count > 0 && !g_lrtt.list_active) {
        for (int i = 0; i < g_lc.list_count; ++i)
            if (g_lc.list[i].rtt_ms < 0) {
                lobby_list_rtt_start(0);
                break;
            }
    }
}

// A nonzero restart forgets all listed round trips and measures again; zero measures only the
// entries that are still negative.
void lobby_list_rtt_start(int restart) {
    list_rtt_stop();
    if (g_lc.list_count == 0) return;
    // Failure to listen is tolerated: the entries then just have no beacon candidate.
    if (!g_lrtt.lan_beacon_listen) rnet_lan_beacon_listen_open(&g_lrtt.lan_beacon_listen, 0);
    if (g_lrtt.lan_beacon_listen) rnet_lan_beacon_listen_pump(g_lrtt.lan_beacon_listen);
    if (rnet_rtt_probe_open(&g_lrtt.list_probe, nullptr) != 0) return;

    // The machine's own private subnets (first three octets of its first 8 private addresses).
    RNetIpv4Entry entries[16];
    int n = rnet_ipv4_enumerate(entries, 16);
    // The enumeration returns how many addresses exist, not how many it wrote: 20 addresses give
    // 20 with 16 entries filled. A negative result makes the loop below do nothing.
    if (n > 16) n = 16;
    std::vector<std::array<unsigned, 3>> subnets;
    for (int i = 0; i < n && subnets.size() < 8; ++i) {
        unsigned o[4];
        if (parse_ipv4_dotted(entries[i].address, o) && is_private_octets(o)) subnets.push_back({o[0], o[1], o[2]});
    }
    for (int e = 0; e < g_lc.list_count; ++e) {
        PsxLobbyListEntry& entry = g_lc.list[e];
        if (restart) entry.rtt_ms = -1;
        else if (entry.rtt_ms >= 0) continue;
        // The order of adding is the priority, as only the first five distinct endpoints are kept:
        // the one heard by beacon, listed ones on our own subnets, other private ones, then the
        // advertised host endpoint.
        std::vector<std::string> candidates;
        auto add = [&](const char* text) {
            if (candidates.size() >= kListCandidatesPerEntry) return;
            for (const std::string& c : candidates)
                if (c == text) return;
            candidates.emplace_back(text);
        };
        char heard[64];
        if (g_lrtt.lan_beacon_listen &&
            rnet_lan_beacon_lookup(g_lrtt.lan_beacon_listen, entry.lobby_id, heard, sizeof heard) && has_port(heard))
            add(heard);
        for (int i = 0; i < entry.lan_endpoint_count; ++i) {
            unsigned o[4];
            if (!private_endpoint(entry.lan_endpoints[i], o)) continue;
            for (const auto& s : subnets)
                if (s[0] == o[0] && s[1] == o[1] && s[2] == o[2]) {
                    add(entry.lan_endpoints[i]);
                    break;
                }
        }
        for (int i = 0; i < entry.lan_endpoint_count; ++i) {
            unsigned o[4];
            if (private_endpoint(entry.lan_endpoints[i], o)) add(entry.lan_endpoints[i]);
        }
        if (has_port(entry.host_endpoint)) add(entry.host_endpoint);
        // One probe is pointed at each candidate in turn, so an answer can be told apart only by
        // the stamp of its ping. The stamp is stored with the list index, and a ping that was not
        // sent takes no slot.
        for (const std::string& c : candidates) {
            if (g_lrtt.pend_count >= PsxLobbyRttState::kPendingMax) break;
            uint64_t stamp = 0;
            if (rnet_rtt_probe_set_peer(g_lrtt.list_probe, c.c_str()) != 0 ||
                rnet_rtt_probe_ping_ts(g_lrtt.list_probe, &stamp) != 0)
                continue;
            const int k = g_lrtt.pend_count++;
            g_lrtt.pend_lobby_idx[k] = e;
            g_lrtt.pend_sent_ts[k] = stamp;
            g_lrtt.pend_active[k] = 1;
        }
    }
    if (g_lrtt.pend_count > 0) {
        g_lrtt.list_active = 1;
        g_lrtt.list_deadline_ms = lobby_now_ms() + kListMeasureMs;
    } else {
        // Nothing was sent, so no answer can come and the probe is closed at once.
        list_rtt_stop();
    }
}

// Takes whatever answers have arrived and returns. The first answer for a lobby wins: if its LAN
// ping returns 2 ms and the public one arrives later, the entry keeps 2.
void lobby_list_rtt_collect() {
    if (!g_lrtt.list_active) return;
    for (;;) {
        int rtt = 0;
        uint64_t stamp = 0;
        if (rnet_rtt_probe_pump_ex(g_lrtt.list_probe, &rtt, &stamp) != 1) break;
        int entry = -1;
        for (int k = 0; k < g_lrtt.pend_count && entry < 0; ++k)
            if (g_lrtt.pend_active[k] && g_lrtt.pend_sent_ts[k] == stamp) entry = g_lrtt.pend_lobby_idx[k];
        // An unknown stamp, or one whose lobby is already settled, is dropped and the pump goes
        // on.
        if (entry < 0) continue;
        // The list may have shrunk since the pings went out, so the index is checked before use.
        if (entry < g_lc.list_count && g_lc.list[entry].rtt_ms < 0) g_lc.list[entry].rtt_ms = rtt;
        // Retires the lobby's other pings, so a candidate that never answers does not hold the run
        // open until the deadline.
        for (int k = 0; k < g_lrtt.pend_count; ++k)
            if (g_lrtt.pend_lobby_idx[k] == entry) g_lrtt.pend_active[k] = 0;
    }
    bool waiting = false;
    for (int k = 0; k < g_lrtt.pend_count; ++k) waiting = waiting || g_lrtt.pend_active[k];
    if (!waiting || lobby_now_ms() >= g_lrtt.list_deadline_ms) list_rtt_stop();
}

void lobby_rtt_step() {
    if (!g_lc.in_lobby) {
        lobby_rtt_close();
        return;
    }
    // The probe may hold local_bind, so it is closed here to give up that port before the match.
    if (g_lc.launch_pending || g_lc.match_owns_signals || using_server_input_relay()) {
        lobby_rtt_close();
        return;
    }
    const PsxLobbyJoinInfo& j = g_lc.join;
    if (!g_lrtt.rtt_probe) {
        // A guest in a lobby with more than two seats, or a player without a bind address, lets
        // the probe open without a fixed one.
        const bool unbound = (!g_lc.is_host && j.seat_count > 2) || !g_lc.local_bind[0];
        if (rnet_rtt_probe_open(&g_lrtt.rtt_probe, unbound ? nullptr : g_lc.local_bind) != 0) return;
    }
    // Set on each pass so that a changed endpoint is followed. A known peer comes first and a
    // guest falls back to the host's endpoint; a host without a peer endpoint sets nothing here.
    if (has_port(j.peer))
        rnet_rtt_probe_set_peer(g_lrtt.rtt_probe, j.peer);
    else if (!g_lc.is_host && has_port(j.host_endpoint))
        rnet_rtt_probe_set_peer(g_lrtt.rtt_probe, j.host_endpoint);
    int rtt = 0;
    if (rnet_rtt_probe_pump(g_lrtt.rtt_probe, &rtt) == 1) {
        record_latency(other_member(), rtt);
        if (!g_lc.is_host) report_latency(rtt);
    }
    const uint64_t now = lobby_now_ms();
    // The time moves on only when a ping is sent, so a peer that becomes known after a long wait
    // is pinged on that same pass.
    if (now >= g_lc.next_waiting_ping_ms && rnet_rtt_probe_peer_known(g_lrtt.rtt_probe)) {
        rnet_rtt_probe_ping(g_lrtt.rtt_probe);
        g_lc.next_waiting_ping_ms = now + kWaitingPingMs;
    }
}

// Keeps one ICE session to the other member in step with the lobby. It needs at least two seats
// and TURN credentials, opens the session, feeds it signals, then records the round trip and
// reports the path.
void lobby_ice_rtt_step() {
    const bool wanted = g_lc.in_lobby && g_lc.slot_count >= 2 && !g_lc.launch_pending && !g_lc.match_owns_signals;
    auto stop = [] {
        lobby_ice_rtt_stop();
        // During a launch or match the flag is left as it is, because signals are then needed by
        // the match.
        if (!g_lc.launch_pending && !g_lc.match_owns_signals) g_lc.accept_signals = 0;
    };
    if (!wanted) {
        if (g_lrtt.ice_rtt || g_lrtt.ice_rtt_peer_id[0]) stop();
        return;
    }
    const PsxLobbyTurnCredentials& t = g_lc.turn;
    if (!t.ok) {
        // One request at a time, and none before the retry time, although this step runs over and
        // over.
        if (!g_lc.turn_request_pending && psx_lobby_connected() && lobby_now_ms() >= g_lc.turn_retry_ms) {
            lobby_queue("{\"op\":\"get_turn_credentials\"}");
            g_lc.turn_request_pending = 1;
        }
        return;
    }
    const int force_relay = g_lc.caps.valid && g_lc.caps.force_turn ? 1 : 0;
    const PsxLobbySlot* member = other_member();
    if (!member) {
        stop();
        return;
    }
    // Set before the session opens, so signals the other member sends early can be taken in.
    g_lc.accept_signals = 1;
    // A session negotiated with another player, or under another relay setting, cannot be reused.
    // Its queued signals are dropped as well, or they would be fed to the new session.
    if (g_lrtt.ice_rtt &&
        (std::strcmp(g_lrtt.ice_rtt_peer_id, member->player_id) != 0 || g_lrtt.ice_rtt_force_relay != force_relay)) {
        lobby_ice_rtt_stop();
        psx_lobby_clear_signals();
    }
    if (!g_lrtt.ice_rtt) {
        RNetIceConfig cfg{};
        cfg.stun_host = kRNetStunDefaultHost;
        cfg.stun_port = kRNetStunDefaultPort;
        if (t.stun_host[0]) {
            cfg.stun_host = t.stun_host;
            cfg.stun_port = static_cast<uint16_t>(t.stun_port > 0 ? t.stun_port : 3478);
        }
        // A TURN server is used only with host, user name and password all present.
        const bool turn = t.turn_host[0] && t.username[0] && t.password[0];
        if (turn) {
            cfg.turn_host = t.turn_host;
            cfg.turn_port = static_cast<uint16_t>(t.turn_port > 0 ? t.turn_port : 3478);
            cfg.turn_user = t.username;
            cfg.turn_password = t.password;
        }
        char bind[64];
        rnet_ice_bind_address(g_lc.local_bind, turn ? t.turn_host : nullptr, bind, sizeof bind);
        cfg.bind_address = bind[0] ? bind : nullptr;
        // ICE wants one controlling side, and the host takes that role, so the two members do not
        // choose the same one.
        cfg.controlling = g_lc.is_host ? 1 : 0;
        cfg.force_relay = static_cast<uint8_t>(force_relay);
        // Relay-only ICE has no usable path without a TURN server, so nothing is opened and the
        // next pass tries again.
        if (force_relay && !turn) return;
        if (rnet_ice_rtt_open(&g_lrtt.ice_rtt, &cfg, lobby_ice_rtt_emit, nullptr) != 0) return;
        std::snprintf(g_lrtt.ice_rtt_peer_id, sizeof g_lrtt.ice_rtt_peer_id, "%s", member->player_id);
        g_lrtt.ice_rtt_force_relay = force_relay;
        std::fprintf(stderr, "psx_lobby: ICE RTT probe start (controlling=%d force_relay=%d)\n", cfg.controlling,
                     force_relay);
        std::fflush(stderr);
    }
    // Signals go in before the pump so that this pass can already act on them.
    RNetIceSignal s{};
    while (psx_lobby_poll_ice_signal(&s)) rnet_ice_rtt_push_signal(g_lrtt.ice_rtt, &s);
    rnet_ice_rtt_pump(g_lrtt.ice_rtt);
    const int rtt = rnet_ice_rtt_ms(g_lrtt.ice_rtt);
    if (rtt >= 0) {
        record_latency(member, rtt);
        // This runs on each pass, so a guest reports only a changed value instead of sending the
        // same number repeatedly.
        if (!g_lc.is_host && rtt != s_last_report) {
            report_latency(rtt);
            s_last_report = rtt;
        }
    }
    char path[16];
    rnet_ice_rtt_selected_path(g_lrtt.ice_rtt, path, sizeof path);
    const uint64_t now = lobby_now_ms();
    if (g_lrtt.ice_rtt_last_log_ms == 0 || now - g_lrtt.ice_rtt_last_log_ms >= kIceLogMs) {
        std::fprintf(stderr, "psx_lobby: ICE RTT state=%s path=%s rtt=%d\n",
                     rnet_ice_state_name(rnet_ice_rtt_state(g_lrtt.ice_rtt)), path, rtt);
        std::fflush(stderr);
        g_lrtt.ice_rtt_last_log_ms = now;
    }
    // The three non-relayed candidate types count as direct. Any other text, as before a path is
    // chosen, leaves this null and nothing is reported.
    const char* cls = nullptr;
    if (!std::strcmp(path, "host") || !std::strcmp(path, "srflx") || !std::strcmp(path, "prflx")) cls = "direct";
    else if (!std::strcmp(path, "relay")) cls = "relay";
    else if (!std::strcmp(path, "failed")) cls = "fail";
    // After "direct" is reported, a switch to "relay" goes out on the next pass, while an
    // unchanged "direct" waits 10000 ms. Rooms with more than two seats report no path.
    if (cls && g_lc.slot_count == 2 &&
        (std::strcmp(cls, g_lrtt.ice_path_reported) != 0 || now - g_lrtt.ice_path_report_ms >= kPathReportMs)) {
        lobby_queue((std::string("{\"op\":\"path_report\",\"path\":\"") + cls + "\"}").c_str());
        std::snprintf(g_lrtt.ice_path_reported, sizeof g_lrtt.ice_path_reported, "%s", cls);
        g_lrtt.ice_path_report_ms = now;
        std::fprintf(stderr, "psx_lobby: path_report %s (telemetry)\n", cls);
        std::fflush(stderr);
    }
}
