/*
 * Publisher and listener share one struct and one opening routine, and the role decides which
 * calls do anything. A publisher is opened, given its announcement and then ticked, and each tick
 * sends at most one broadcast. A listener is pumped to move waiting datagrams into a fixed table,
 * which the lookup reads by lobby id. Both directions apply the same endpoint check. The _at forms
 * take the time from the caller, and one beacon must see a single clock throughout, because stored
 * times are compared with later ones.
 */
#include "net/rnet_lan_beacon.h"

#include "net/rnet_lines.h"
#include "net/rnet_platform.h"
#include "platform/address_text.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr char kTag[] = "RNETBC1";
constexpr size_t kDatagramBytes = 512;

// One table entry. An empty lobby_id marks a free slot; entries are not removed when they grow
// old, only refreshed or overwritten.
struct Heard {
    char lobby_id[40];
    char endpoint[64];
    char game[64];
    int64_t heard_ms;
};

// cap must be at least 1. A source that does not fit is cut to cap - 1 bytes, and dst is
// terminated in either case.
void copy_cut(char* dst, size_t cap, std::string_view src) {
    const size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    if (n) std::memcpy(dst, src.data(), n);  // a missing line has no data at all
    dst[n] = '\0';
}

}  // namespace

struct RNetLanBeacon {
    RNetSocket socket = kRNetInvalidSocket;
    uint16_t port = kRNetLanBeaconPort;
    int32_t role = 0;  // 1 publisher, 0 listener
    char lobby_id[40] = {};
    char endpoint[64] = {};
    char game[64] = {};
    // 0 means due at once; otherwise the earliest time of the next send.
    int64_t next_announce_ms = 0;
    Heard table[kRNetLanBeaconTableSize] = {};
    int32_t writes = 0;
};

int rnet_lan_endpoint_valid(const char* endpoint) {
    // Plain decimal parts only: a sign, a blank or a part past 32 bits must not pass for a private address.
    char host[64];
    uint16_t port = 0;
    uint32_t v = 0;
    if (!endpoint || rnet_os_parse_hostport(endpoint, host, sizeof host, &port) != 0 || port == 0 ||
        !platform_parse_ipv4(host, &v))
        return 0;
    const uint32_t a = v >> 24, b = (v >> 16) & 0xFF;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ? 1 : 0;
}

namespace {

int open_beacon(RNetLanBeacon** out, uint16_t port, int role) {
    if (!out) return -1;
    *out = nullptr;
    auto* b = new RNetLanBeacon;
    b->role = role;
    b->port = port ? port : kRNetLanBeaconPort;
    b->socket = rnet_os_socket_create_dgram();
    RNetSockAddr at{};
    at.sin_family = AF_INET;
    // The publisher binds port 0 and gets a port from the system, so it does not compete for the
    // beacon port with a listener on the same machine. The address stays zero, which means all
    // interfaces.
    at.sin_port = htons(role ? 0 : b->port);
    // The order matters: address reuse must be set before the bind to have an effect on it. The
    // chain stops at the first step that fails.
    const bool ok = rnet_os_socket_valid(b->socket) && (role || rnet_os_setsockopt_reuseaddr(b->socket, 1) == 0) &&
                    rnet_os_setsockopt_broadcast(b->socket, 1) == 0 && rnet_os_set_nonblocking(b->socket) == 0 &&
                    rnet_os_bind(b->socket, &at) == 0;
    if (!ok) {
        rnet_lan_beacon_close(&b);
        return -1;
    }
    *out = b;
    return 0;
}

}  // namespace

int rnet_lan_beacon_publish_open(RNetLanBeacon** out, uint16_t port) { return open_beacon(out, port, 1); }
int rnet_lan_beacon_listen_open(RNetLanBeacon** out, uint16_t port) { return open_beacon(out, port, 0); }

int rnet_lan_beacon_publish_set(RNetLanBeacon* b, const char* lobby_id, const char* endpoint, const char* game) {
    if (!b) return -1;
    // The old announcement is cleared before the checks, so after a rejected call the ticks send
    // nothing instead of repeating outdated values.
    b->lobby_id[0] = b->endpoint[0] = b->game[0] = '\0';
    if (b->role != 1 || !lobby_id || !*lobby_id || !rnet_lan_endpoint_valid(endpoint)) return -1;
    copy_cut(b->lobby_id, sizeof b->lobby_id, lobby_id);
    copy_cut(b->endpoint, sizeof b->endpoint, endpoint);
    copy_cut(b->game, sizeof b->game, game ? game : "");
    b->next_announce_ms = 0;
    return 0;
}

int rnet_lan_beacon_publish_tick(RNetLanBeacon* b) { return rnet_lan_beacon_publish_tick_at(b, rnet_os_monotonic_ms()); }

int rnet_lan_beacon_publish_tick_at(RNetLanBeacon* b, int64_t now_ms) {
    if (!b || b->role != 1 || !rnet_os_socket_valid(b->socket)) return -1;
    // Having nothing to announce, or being early, is a normal result and not an error.
    if (!b->lobby_id[0] || (b->next_announce_ms != 0 && now_ms < b->next_announce_ms)) return 0;
    char datagram[kDatagramBytes];
    const int n = std::snprintf(datagram, sizeof datagram, "%s\nANNOUNCE\n%s\n%s\n%s\n", kTag, b->lobby_id,
                                b->endpoint, b->game);
    // With the present field sizes the longest announcement is 185 bytes, so this matters only if
    // the fields grow. A cut datagram is never sent.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof datagram) return -1;
    RNetSockAddr to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(b->port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (rnet_os_sendto(b->socket, datagram, static_cast<size_t>(n), &to) != n) return -1;
    // Counted from this send and not from the time it was due, so a late tick causes no burst:
    // sent at 5000 and next ticked at 6300, it is due again at 7300. A failed send returns earlier
    // and stays due.
    b->next_announce_ms = now_ms + kRNetLanBeaconIntervalMs;
    return 0;
}

int rnet_lan_beacon_listen_pump(RNetLanBeacon* b) { return rnet_lan_beacon_listen_pump_at(b, rnet_os_monotonic_ms()); }

int rnet_lan_beacon_listen_pump_at(RNetLanBeacon* b, int64_t now_ms) {
    if (!b || b->role != 0 || !rnet_os_socket_valid(b->socket)) return 0;
    int accepted = 0;
    for (;;) {
        char buf[kDatagramBytes];
        RNetSockAddr from{};
        const int n = rnet_os_recvfrom(b->socket, buf, sizeof buf - 1, &from, nullptr);
        // The socket does not block, so a negative result also ends the loop when no datagram is
        // waiting.
        if (n < 0) break;
        const std::string_view text(buf, static_cast<size_t>(n));
        const std::string_view id = rnet_line_of(text, 2), endpoint = rnet_line_of(text, 3);
        if (rnet_line_of(text, 0) != kTag || rnet_line_of(text, 1) != "ANNOUNCE" || id.empty()) continue;
        char ep[64];
        copy_cut(ep, sizeof ep, endpoint);
        const size_t colon = endpoint.find(':');
        // The length is checked on the uncut line, since ep may hold only the first 63 characters
        // and a cut port could still look valid.
        if (endpoint.size() >= sizeof ep || colon == 0 || colon + 1 >= endpoint.size() || !rnet_lan_endpoint_valid(ep))
            continue;
        char lobby_id[40];
        // The id is cut to the stored size before the search, so a long id finds its own earlier
        // entry and does not take a new slot each time.
        copy_cut(lobby_id, sizeof lobby_id, id);
        // The slot is chosen in three steps: the one already holding this id, else the first free
        // one, else the one heard longest ago. An id therefore has at most one slot.
        Heard* slot = nullptr;
        for (Heard& h : b->table)
            if (h.lobby_id[0] && std::strcmp(h.lobby_id, lobby_id) == 0) slot = &h;
        if (!slot) {
            for (Heard& h : b->table)
                if (!slot && !h.lobby_id[0]) slot = &h;
        }
        if (!slot) {
            slot = &b->table[0];
            for (Heard& h : b->table)
                if (h.heard_ms < slot->heard_ms) slot = &h;
        }
        copy_cut(slot->lobby_id, sizeof slot->lobby_id, lobby_id);
        copy_cut(slot->endpoint, sizeof slot->endpoint, ep);
        copy_cut(slot->game, sizeof slot->game, rnet_line_of(text, 4));
        slot->heard_ms = now_ms;
        if (b->writes < kRNetLanBeaconTableSize) ++b->writes;
        // Repeated announcements count too, so the result is not the number of different lobbies.
        ++accepted;
    }
    return accepted;
}

int rnet_lan_beacon_lookup(const RNetLanBeacon* b, const char* lobby_id, char* out, size_t cap) {
    return rnet_lan_beacon_lookup_at(b, lobby_id, out, cap, rnet_os_monotonic_ms());
}

int rnet_lan_beacon_lookup_at(const RNetLanBeacon* b, const char* lobby_id, char* out, size_t cap, int64_t now_ms) {
    if (!out || cap == 0) return 0;
    out[0] = '\0';
    if (!b || !lobby_id || !*lobby_id) return 0;
    for (const Heard& h : b->table) {
        if (!h.lobby_id[0] || std::strcmp(h.lobby_id, lobby_id) != 0) continue;
        // Exactly 5000 ms still counts as fresh: an entry heard at 10000 is given out at 15000 but
        // not at 15001. The search can stop here because no second slot holds this id.
        if (now_ms - h.heard_ms > kRNetLanBeaconFreshMs) return 0;
        copy_cut(out, cap, h.endpoint);
        return out[0] ? 1 : 0;
    }
    return 0;
}

void rnet_lan_beacon_close(RNetLanBeacon** b) {
    if (!b || !*b) return;
    rnet_os_socket_destroy(&(*b)->socket);
    delete *b;
    *b = nullptr;
}
