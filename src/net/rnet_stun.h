// A small blocking STUN Binding client: this machine's public IPv4 address, or the public address and
// port a NAT maps one local UDP port to. It blocks for at most its time-out (750 ms by default, never
// more than 1000 ms), so callers use it at set-up moments only, never per frame. Nothing is printed.
#pragma once

#include <cstddef>
#include <cstdint>

struct RNetExternalIpv4Config {
    const char* server_host;  // null or empty: kRNetStunDefaultHost
    uint16_t server_port;     // 0: kRNetStunDefaultPort
    int32_t timeout_ms;       // 0 or less: 750; above 1000 counts as 1000
};

constexpr char kRNetStunDefaultHost[] = "stun.l.google.com";
constexpr uint16_t kRNetStunDefaultPort = 19302;
constexpr int32_t kRNetStunDefaultTimeoutMs = 750;
constexpr int32_t kRNetStunMaxTimeoutMs = 1000;
constexpr uint32_t kRNetStunMagicCookie = 0x2112A442u;
constexpr size_t kRNetStunTransactionBytes = 12;

// Discovery results.
enum RNetStunResult : int {
    RNET_STUN_OK = 0,
    RNET_STUN_BAD_ARGS = -1,   // also a bind text that does not parse or has port 0
    RNET_STUN_NO_HOST = -2,    // the server (or the bind host) has no IPv4 address
    RNET_STUN_SOCKET = -3,     // socket, send, poll or receive failed
    RNET_STUN_TIMEOUT = -4,
    RNET_STUN_MALFORMED = -5,  // time-out after at least one malformed answer
    RNET_STUN_RANDOM = -6,
    RNET_STUN_BIND = -7,
};

void rnet_external_ipv4_config_init(RNetExternalIpv4Config* config);
// The public address as a dotted quad, from an ephemeral local port; config may be null.
int rnet_external_ipv4_discover(const RNetExternalIpv4Config* config, char* out, size_t cap);
// The public "address:port" that the local UDP endpoint local_bind ("host:port", empty host = every
// address) is seen as. The port must be free to bind (SO_REUSEADDR is set).
int rnet_external_udp_endpoint_discover(const RNetExternalIpv4Config* config, const char* local_bind, char* out,
                                        size_t cap);

// One received datagram checked as the Binding Success Response of transaction_id: 0 with the mapped
// address (host byte order) and port, 1 for a well-formed answer to another transaction, -1 for anything
// malformed. XOR-MAPPED-ADDRESS wins over MAPPED-ADDRESS.
int rnet_stun_parse_binding_response(const uint8_t* data, size_t len, const uint8_t* transaction_id,
                                     uint32_t* address);
int rnet_stun_parse_binding_response_ex(const uint8_t* data, size_t len, const uint8_t* transaction_id,
                                        uint32_t* address, uint16_t* port);
