// Local addresses and ports: which IPv4 addresses this machine could offer a peer (best first), whether a
// UDP port is free, and rewriting the port of an endpoint text.
#pragma once

#include <cstddef>
#include <cstdint>

struct RNetIpv4Entry {
    char address[16];    // dotted quad
    char ifname[128];    // UTF-8 interface name, "Unnamed interface" when it has none
};

// An address as an interface reported it, before ranking.
struct RNetIpv4Candidate {
    uint32_t address;  // host byte order
    char ifname[128];
};

// An address of this machine's own networks (host byte order): private (10/8, 172.16/12, 192.168/16),
// link-local (169.254/16) or loopback (127/8).
bool rnet_ipv4_is_local_scope(uint32_t address);

// Rewrites text in place as "<host>:<port>" keeping its host ("0.0.0.0" when there is none): 0, or -1
// when text is null, cap is 3 or less, the port is outside 1..65535 or the result does not fit.
int rnet_endpoint_set_port(char* text, size_t cap, int port);
// 1 when a fresh UDP socket binds 0.0.0.0 on the port just now; 0 for ports outside 1..65535 or a taken one.
int rnet_udp_port_available(int port);
// The first free port of start, start + 1, ... over span ports (a start outside 1..65535 is 7777, a span
// of 0 or less 32; never past 65535), or -1.
int rnet_udp_find_free_port(int start, int span);

// The addresses of the interfaces that are up, ranked by rnet_ipv4_normalize_candidates with the address
// that carries the default route: the number of distinct addresses (entries beyond cap are not written),
// or -1.
int rnet_ipv4_enumerate(RNetIpv4Entry* out, size_t cap);
// The local address an ICE agent binds, into out (empty when there is none): loopback while the TURN server
// (`turn_host`, may be null) is on this machine's loopback, since an agent bound to another of its addresses
// is never given a relay there (the host of `bind` when it names a loopback address, else 127.0.0.1); else
// the host of the endpoint text `bind` unless it is missing or the any-address; else the machine's first
// address of rnet_ipv4_enumerate.
void rnet_ice_bind_address(const char* bind, const char* turn_host, char* out, size_t cap);
// Keeps unicast addresses (1.0.0.0 to 223.255.255.255), puts the default-route address first, then
// private, shared (100.64/10), public, link-local and loopback addresses, lower addresses first within a
// class, and lists an address found on several interfaces once under the smallest interface name. The
// number of distinct addresses is returned even when it exceeds cap; -1 for bad arguments.
int rnet_ipv4_normalize_candidates(const RNetIpv4Candidate* list, size_t count, uint32_t default_route,
                                   RNetIpv4Entry* out, size_t cap);
