/*
 * Moves datagrams between a session and its peers; the kind chosen by a start call decides whether
 * they go over a direct UDP socket, a relaying hub socket or a pair of callbacks. Initialise the
 * transport first, because a start call reads the old kind to learn whether a socket must be
 * closed, then wipes the path state and sets the new one. On a direct path without a given peer,
 * receive only notes the sender, and the caller fixes it with the accept call once the datagram
 * has proved valid. The hub and the stranger check compare against the session binding, which
 * survives restarts while learned addresses do not.
 */
#include "net/rnet_transport.h"

#include <cstring>

namespace {

constexpr size_t kHostChars = 64;
constexpr uint8_t kHubSlot = 0;
// Datagrams of strangers are read and dropped within one receive call; past this many the call returns
// "nothing waiting" so that a flood cannot hold the caller.
constexpr int kMaxDroppedPerRecv = 1024;

// Little-endian: 0x02 and 0x01 at offsets 4 and 5 give 0x0102. No length is checked here, so the
// caller must have done it, as hub_recv does.
uint16_t type_of(const uint8_t* d) { return static_cast<uint16_t>(d[4] | (d[5] << 8)); }

// Everything but the session binding, which outlives restarts of the socket.
void reset_path(RNetTransport* t) {
    const uint32_t magic = t->magic;
    const uint32_t session_id = t->session_id;
    const RNetSocket socket = t->socket;
    // The wipe also puts kind back to RNET_TRANSPORT_NONE, so callers set kind, hub and peer after
    // this step.
    std::memset(t, 0, sizeof *t);
    t->socket = socket;
    t->magic = magic;
    t->session_id = session_id;
}

int resolve_endpoint(const char* text, RNetSockAddr* out, uint16_t* port_out) {
    char host[kHostChars];
    uint16_t port = 0;
    if (!text || rnet_os_parse_hostport(text, host, sizeof host, &port) != 0) return -1;
    if (rnet_os_resolve_sockaddr(host, port, out) != 0) return -1;
    if (port_out) *port_out = port;
    return 0;
}

int bind_socket(RNetTransport* t, const char* bind) {
    // The old socket is closed first: a restart on the same port would otherwise find it held by
    // this very transport. The kind is what marks the handle as owned.
    if (t->kind == RNET_TRANSPORT_UDP) rnet_os_socket_destroy(&t->socket);
    t->socket = kRNetInvalidSocket;
    reset_path(t);
    rnet_os_startup();
    RNetSockAddr local{};
    // From here on a failure leaves the transport with no kind and no socket; sends then give -1
    // and receives 0.
    if (resolve_endpoint(bind ? bind : "", &local, nullptr) != 0) return -1;
    RNetSocket s = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(s)) return -1;
    // No SO_REUSEADDR: with it a second UDP socket could bind the same port and take its traffic.
    if (rnet_os_setsockopt_recvbuf(s, kRNetTransportRecvBufBytes) != 0 || rnet_os_bind(s, &local) != 0 ||
        rnet_os_set_nonblocking(s) != 0) {
        rnet_os_socket_destroy(&s);
        return -1;
    }
    t->socket = s;
    // Set last, so that a UDP kind goes with a socket that is bound and non-blocking.
    t->kind = RNET_TRANSPORT_UDP;
    return 0;
}

// A datagram of our session as the session itself would accept it.
bool of_session(const RNetTransport* t, const uint8_t* d, size_t len) {
    RNetDatagram msg;
    return rnet_proto_decode(d, len, t->magic, &msg) == 0 && msg.session_id == t->session_id;
}

bool from_known_slot(const RNetTransport* t, const RNetSockAddr& src) {
    for (int s = 0; s < kRNetSlots; ++s)
        if (t->slot_known[s] && rnet_sockaddr_equal(t->slot_address[s], src)) return true;
    return false;
}

// The hub accepts a datagram only from the address its seat first spoke from, and relays it to the
// other seats: a stranger can neither take over a seat nor have the hub send traffic anywhere.
bool hub_admits(RNetTransport* t, const uint8_t* d, const RNetSockAddr& src) {
    const uint16_t type = type_of(d);
    // These two types are not judged by the seat byte at offset 10. Their source must already be
    // known, so they cannot claim a seat.
    if (type == RNET_MSG_START || type == RNET_MSG_DELAY_SYNC) return from_known_slot(t, src);
    const uint8_t slot = d[10];
    if (slot == kHubSlot || slot >= kRNetSlots) return false;  // the hub's own seat, or none
    // The first valid datagram claims the seat: if A speaks for seat 1 first, a later datagram for
    // seat 1 from B fails the comparison below.
    if (!t->slot_known[slot]) {
        t->slot_known[slot] = 1;
        t->slot_address[slot] = src;
        t->peer_known = 1;
        return true;
    }
    return rnet_sockaddr_equal(t->slot_address[slot], src);
}

int hub_recv(RNetTransport* t, uint8_t* buf, size_t cap) {
    for (int dropped = 0; dropped < kMaxDroppedPerRecv; ++dropped) {
        RNetSockAddr src{};
        int would_block = 0;
        const int n = rnet_os_recvfrom(t->socket, buf, cap, &src, &would_block);
        if (n < 0) return would_block ? 0 : -1;
        const size_t len = static_cast<size_t>(n);
        // Not ours: handed to the session, which drops it; nothing is learned or relayed.
        if (len < kRNetHeaderBytes + kRNetTrailerBytes || !of_session(t, buf, len)) return n;
        if (!hub_admits(t, buf, src)) continue;
        // The source is left out so that nobody gets an echo, and seat 0 is never known, so the
        // hub does not send to itself. A failed relay is ignored; the datagram still reaches the
        // local session.
        for (int s = 0; s < kRNetSlots; ++s)
            if (t->slot_known[s] && !rnet_sockaddr_equal(t->slot_address[s], src))
                rnet_os_sendto(t->socket, buf, len, &t->slot_address[s]);
        return n;
    }
    return 0;
}

int direct_recv(RNetTransport* t, uint8_t* buf, size_t cap) {
    for (int dropped = 0; dropped < kMaxDroppedPerRecv; ++dropped) {
        RNetSockAddr src{};
        int would_block = 0;
        const int n = rnet_os_recvfrom(t->socket, buf, cap, &src, &would_block);
        if (n < 0) return would_block ? 0 : -1;
        if (t->peer_known) {
            if (rnet_sockaddr_equal(t->peer, src)) return n;
            // Once one stranger is recorded, later ones are dropped without being decoded.
            if (!t->stranger_seen && of_session(t, buf, static_cast<size_t>(n))) {
                t->stranger = src;
                t->stranger_seen = 1;
            }
            continue;
        }
        if (t->accept_first_sender) {
            // Each receive overwrites this, so the accept call must come before the next receive,
            // or a later sender would become the peer.
            t->pending_peer = src;
            t->pending_seen = 1;
        }
        return n;
    }
    return 0;
}

}  // namespace

void rnet_transport_init(RNetTransport* t) {
    if (!t) return;
    // Does not close a handle already held; a transport in use goes through shutdown instead.
    std::memset(t, 0, sizeof *t);
    t->socket = kRNetInvalidSocket;
}

void rnet_transport_shutdown(RNetTransport* t) {
    if (!t) return;
    if (t->kind == RNET_TRANSPORT_UDP) rnet_os_socket_destroy(&t->socket);
    t->socket = kRNetInvalidSocket;
    reset_path(t);
}

int rnet_transport_stranger(const RNetTransport* t, RNetSockAddr* out) {
    if (!t || !t->stranger_seen) return 0;
    if (out) *out = t->stranger;
    return 1;
}

void rnet_transport_set_session(RNetTransport* t, uint32_t magic, uint32_t session_id) {
    if (!t) return;
    t->magic = magic;
    t->session_id = session_id;
}

int rnet_transport_start_lan(RNetTransport* t, const char* bind, const char* peer) {
    if (!t || bind_socket(t, bind) != 0) return -1;
    if (!peer || !*peer) {
        t->accept_first_sender = 1;
        return 0;
    }
    uint16_t port = 0;
    // The socket is already bound here, so a bad peer has to shut the transport down to release
    // the port.
    if (resolve_endpoint(peer, &t->peer, &port) != 0 || port == 0) {
        rnet_transport_shutdown(t);
        return -1;
    }
    t->peer_known = 1;
    return 0;
}

int rnet_transport_start_lan_hub(RNetTransport* t, const char* bind) {
    if (!t || bind_socket(t, bind) != 0) return -1;
    t->hub = 1;
    return 0;
}

void rnet_transport_start_ice(RNetTransport* t, RNetTransportSendFn send_fn, RNetTransportRecvFn recv_fn,
                              void* user) {
    if (!t) return;
    // Must precede the assignments, since it closes a UDP socket and clears the fields set below.
    rnet_transport_shutdown(t);
    t->kind = RNET_TRANSPORT_ICE;
    t->send_fn = send_fn;
    t->recv_fn = recv_fn;
    t->user = user;
}

int rnet_transport_send(RNetTransport* t, const uint8_t* data, size_t len) {
    if (!t || !data || len == 0) return -1;
    if (t->kind == RNET_TRANSPORT_ICE) return t->send_fn ? t->send_fn(t->user, data, len) : -1;
    if (t->kind != RNET_TRANSPORT_UDP || !rnet_os_socket_valid(t->socket)) return -1;
    if (t->hub) {
        // Counts are not summed: 40 bytes sent to two seats return 40. With no seat known, or when
        // every send fails, the result is 0.
        int last = 0;
        for (int s = kHubSlot + 1; s < kRNetSlots; ++s) {
            if (!t->slot_known[s]) continue;
            const int n = rnet_os_sendto(t->socket, data, len, &t->slot_address[s]);
            if (n >= 0) last = n;
        }
        return last;
    }
    if (!t->peer_known) return -1;
    return rnet_os_sendto(t->socket, data, len, &t->peer);
}

int rnet_transport_recv(RNetTransport* t, uint8_t* buf, size_t cap) {
    if (!t || !buf || cap == 0) return -1;
    switch (t->kind) {
        case RNET_TRANSPORT_ICE: {
            size_t n = 0;
            if (!t->recv_fn || t->recv_fn(t->user, buf, cap, &n) != 0) return 0;
            // Clamped so that a callback reporting more than cap cannot make the caller read past
            // buf.
            return static_cast<int>(n < cap ? n : cap);
        }
        case RNET_TRANSPORT_UDP:
            if (!rnet_os_socket_valid(t->socket)) return -1;
            return t->hub ? hub_recv(t, buf, cap) : direct_recv(t, buf, cap);
        default:
            return 0;
    }
}

void rnet_transport_accept_pending_peer(RNetTransport* t) {
    if (!t || t->kind != RNET_TRANSPORT_UDP || t->hub) return;
    // These guards let the caller repeat the call after every valid datagram: the first one fixes
    // the peer and later ones change nothing.
    if (!t->accept_first_sender || t->peer_known || !t->pending_seen) return;
    t->peer = t->pending_peer;
    t->peer_known = 1;
    t->pending_seen = 0;
}
