// TCP streams for the lobby connection: the same socket handles as the datagram layer (close them with
// rnet_os_socket_destroy, wait for input with rnet_os_poll_recv). Writes never raise SIGPIPE: a peer that
// has gone makes a send fail with -1, and the caller tears the connection down.
#pragma once

#include "net/rnet_platform.h"

#include <cstddef>

// A TCP socket over IPv4 (close-on-exec); may be invalid.
RNetSocket rnet_tcp_socket_create();
// Starts a connect on a socket that is made non-blocking first: 0 when connected or still connecting,
// -1 when it failed at once.
int rnet_tcp_connect_start(RNetSocket s, const RNetSockAddr* to);
// Waits up to timeout_ms for a started connect: 0 connected, -1 time-out, failed wait or a pending error.
int rnet_tcp_wait_connected(RNetSocket s, int timeout_ms);
int rnet_tcp_set_blocking(RNetSocket s, int blocking);
// Up to len bytes: the count sent (> 0) or -1; *would_block (when given) is 1 when nothing could go now.
int rnet_tcp_send(RNetSocket s, const void* data, size_t len, int* would_block);
// The count received, 0 when the peer closed the stream, or -1; *would_block as for sends.
int rnet_tcp_recv(RNetSocket s, void* buf, size_t cap, int* would_block);
// Waits up to timeout_ms for room to write: 1 writable, 0 time-out, -1 failed wait.
int rnet_tcp_poll_send(RNetSocket s, int timeout_ms);
// The numeric address of the connected peer (IPv4 or IPv6 text); 0, or -1 with out empty.
int rnet_tcp_peer_address(RNetSocket s, char* out, size_t cap);
// The IPv4 addresses of host for TCP on port, at most cap of them: their count (0 when it does not resolve).
int rnet_tcp_resolve_all(const char* host, uint16_t port, RNetSockAddr* out, int cap);
