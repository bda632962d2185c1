// The network core's view of the operating system: IPv4 UDP sockets, the clocks, sleeping, random bytes,
// host-and-port texts and name resolution. Every network module goes through these functions instead of
// calling the socket API directly, so the rest of the core stays free of platform headers beyond the
// IPv4 socket address. Functions return 0 on success and -1 on failure unless they say otherwise.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

// A socket handle; kRNetInvalidSocket (all bits set) when there is none.
using RNetSocket = intptr_t;
constexpr RNetSocket kRNetInvalidSocket = -1;

// An IPv4 endpoint: family, port and address in network order, eight zero bytes.
using RNetSockAddr = sockaddr_in;

// 0 the first time, 1 once sockets are ready (POSIX sockets need no start-up; the answer keeps callers'
// "started already" logic meaningful).
int rnet_os_startup();
int rnet_os_socket_valid(RNetSocket s);
// A UDP socket over IPv4 (close-on-exec); may be invalid.
RNetSocket rnet_os_socket_create_dgram();
// Closes *s and stores the invalid handle; null or invalid: nothing.
void rnet_os_socket_destroy(RNetSocket* s);
int rnet_os_setsockopt_reuseaddr(RNetSocket s, int flag);
int rnet_os_setsockopt_broadcast(RNetSocket s, int flag);
int rnet_os_setsockopt_recvbuf(RNetSocket s, int bytes);
int rnet_os_bind(RNetSocket s, const RNetSockAddr* addr);
// There is no way back to blocking mode.
int rnet_os_set_nonblocking(RNetSocket s);
// One datagram: its byte count or -1. *would_block (when given) is 1 when the failure only means that
// nothing is waiting.
int rnet_os_recvfrom(RNetSocket s, void* buf, size_t size, RNetSockAddr* from, int* would_block);
int rnet_os_sendto(RNetSocket s, const void* data, size_t len, const RNetSockAddr* to);
// Waits up to timeout_ms (negative: not at all) for the socket to become readable: 1 readable (or hung up
// or in error), 0 time-out, -1 for an invalid socket or a failed wait.
int rnet_os_poll_recv(RNetSocket s, int timeout_ms);
int rnet_os_last_error();

// Endpoints compare by family, port and address; the padding bytes are never compared.
bool rnet_sockaddr_equal(const RNetSockAddr& a, const RNetSockAddr& b);
// "a.b.c.d:port"; false (and an empty text) when it does not fit.
bool rnet_sockaddr_text(const RNetSockAddr& a, char* out, size_t cap);

// Milliseconds since 1970-01-01 UTC.
uint64_t rnet_os_wall_ms();
// Milliseconds of a clock that never goes back.
int64_t rnet_os_monotonic_ms();
void rnet_os_sleep_micros(uint32_t micros);
// Fills buf from the system's cryptographic random source: 0, or -1 (null buffer or a failing source).
int rnet_os_random_bytes(void* buf, size_t len);

// "host:port" with the port after the LAST colon (platform_parse_port, or "0" alone: any port, for a
// bind). The host (when host_out is given with a non-zero capacity) must fit with its terminator; an empty
// host is "0.0.0.0".
int rnet_os_parse_hostport(const char* text, char* host_out, size_t host_cap, uint16_t* port_out);
// A dotted quad (platform_parse_ipv4), "0.0.0.0", empty or null (the any-address), or a name looked up over
// IPv4 (platform_host_text_valid: an address in another form is refused, not looked up).
int rnet_os_resolve_sockaddr(const char* host, uint16_t port, RNetSockAddr* out);
