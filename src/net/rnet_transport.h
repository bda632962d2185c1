// Carries whole peer datagrams for one session: over one non-blocking UDP socket to one peer (given, or
// learned from the first sender whose datagram proved valid), over a UDP hub on the host that relays
// between the guests' seats, or through two callbacks of an ICE agent. Never blocks, never logs.
#pragma once

#include "net/rnet_platform.h"
#include "net/rnet_protocol.h"

#include <cstddef>
#include <cstdint>

enum RNetTransportKind : int32_t { RNET_TRANSPORT_NONE = 0, RNET_TRANSPORT_UDP = 1, RNET_TRANSPORT_ICE = 2 };

using RNetTransportSendFn = int (*)(void* user, const uint8_t* data, size_t len);
// 0 and *out_len on success; anything else means nothing was waiting.
using RNetTransportRecvFn = int (*)(void* user, uint8_t* buf, size_t cap, size_t* out_len);

struct RNetTransport {
    int32_t kind;
    RNetSocket socket;
    RNetSockAddr peer;
    RNetSockAddr pending_peer;   // the last sender seen while no peer is known
    int32_t peer_known;          // direct: the peer is fixed; hub: some seat's address is known
    int32_t pending_seen;
    int32_t accept_first_sender;
    int32_t hub;
    int32_t stranger_seen;       // direct: a valid datagram of the session came from another source than the peer
    RNetSockAddr stranger;       // the first such source
    int32_t slot_known[kRNetSlots];
    RNetSockAddr slot_address[kRNetSlots];  // hub: the source of each seat's first valid datagram
    // The hub relays only datagrams of this session (set by rnet_transport_set_session).
    uint32_t magic;
    uint32_t session_id;
    RNetTransportSendFn send_fn;
    RNetTransportRecvFn recv_fn;
    void* user;
};

// The receive buffer holds a whole transfer window (256 KiB of chunks). Linux charges every queued
// datagram with its whole buffer, about twice its payload and more, so the window needs four times its size.
constexpr int kRNetTransportRecvBufBytes = 4 * 262144;

void rnet_transport_init(RNetTransport* t);
void rnet_transport_shutdown(RNetTransport* t);
// The magic and session id whose datagrams the hub accepts.
void rnet_transport_set_session(RNetTransport* t, uint32_t magic, uint32_t session_id);
// UDP to one peer. bind: "host:port" (empty host = every local address, port 0 = any); a port another
// socket holds fails. peer: "host:port" with a non-zero port, or null/empty to learn the peer.
int rnet_transport_start_lan(RNetTransport* t, const char* bind, const char* peer);
// UDP hub on the host: each guest seat's address is the source of its first valid datagram.
int rnet_transport_start_lan_hub(RNetTransport* t, const char* bind);
// Through an ICE agent's callbacks.
void rnet_transport_start_ice(RNetTransport* t, RNetTransportSendFn send_fn, RNetTransportRecvFn recv_fn,
                              void* user);
// A byte count (>= 0) or -1.
int rnet_transport_send(RNetTransport* t, const uint8_t* data, size_t len);
// One datagram's byte count, 0 when nothing is waiting, or -1.
int rnet_transport_recv(RNetTransport* t, uint8_t* buf, size_t cap);
// 1 once a datagram of the session (one that decodes and names its id) came from another source than the fixed
// peer, which drops it: that first source out. Such a machine plays this match but was given another address.
int rnet_transport_stranger(const RNetTransport* t, RNetSockAddr* out);
// After a datagram that decoded and belongs to the session: its sender becomes the peer of a transport
// that learns it.
void rnet_transport_accept_pending_peer(RNetTransport* t);
