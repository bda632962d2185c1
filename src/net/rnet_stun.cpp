/*
 * Asks a STUN server over UDP which public IPv4 address and port it sees, and returns them as
 * text. Both public discover calls run one shared exchange, which fills in defaults, resolves the
 * server, builds a request with a random transaction id, binds a socket, and then sends and
 * listens until an answer fits or time runs out. Answers go through the response parser, which can
 * also be called alone and touches no socket. Addresses stay in host byte order from the parser to
 * the formatter.
 */
#include "net/rnet_stun.h"

#include "net/rnet_platform.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kAttrMappedAddress = 0x0001;
constexpr uint16_t kAttrXorMappedAddress = 0x0020;
constexpr size_t kHeaderBytes = 20;
constexpr uint8_t kFamilyIpv4 = 0x01;
constexpr int kFirstRetransmitMs = 250;
constexpr size_t kReceiveBytes = 2048;

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// A MAPPED or XOR-MAPPED value: false when malformed or not a usable unicast IPv4 endpoint.
bool decode_address(const uint8_t* v, uint16_t len, bool xored, uint32_t* address, uint16_t* port) {
    // The 8 bytes are a zero byte, the family, a 2-byte port and a 4-byte address, so the length
    // check also guards the reads below.
    if (len != 8 || v[0] != 0 || v[1] != kFamilyIpv4) return false;
    uint16_t p = be16(v + 2);
    uint32_t a = be32(v + 4);
    // The port is masked with the cookie's upper 16 bits: 0xA147 ^ 0x2112 = 0x8055, which is port
    // 32853.
    if (xored) {
        p ^= static_cast<uint16_t>(kRNetStunMagicCookie >> 16);
        a ^= kRNetStunMagicCookie;
    }
    // A first octet of 224 or more is multicast or reserved, so 1 to 223 remain.
    const uint32_t first = a >> 24;
    if (first == 0 || first > 223 || p == 0) return false;
    *address = a;
    *port = p;
    return true;
}

int32_t effective_timeout(const RNetExternalIpv4Config& c) {
    if (c.timeout_ms <= 0) return kRNetStunDefaultTimeoutMs;
    return std::min(c.timeout_ms, kRNetStunMaxTimeoutMs);
}

// The exchange both discover calls share. bind_text null: an ephemeral port on every address.
int discover(const RNetExternalIpv4Config* given, const char* bind_text, uint32_t* address, uint16_t* port) {
    // Start from the defaults and override only what the caller set. The time-out is copied as it
    // is, because effective_timeout maps 0 and negatives to 750 and caps the rest at 1000.
    RNetExternalIpv4Config cfg;
    rnet_external_ipv4_config_init(&cfg);
    if (given) {
        if (given->server_host && *given->server_host) cfg.server_host = given->server_host;
        if (given->server_port) cfg.server_port = given->server_port;
        cfg.timeout_ms = given->timeout_ms;
    }
    const int32_t timeout = effective_timeout(cfg);

    RNetSockAddr server{};
    if (rnet_os_resolve_sockaddr(cfg.server_host, cfg.server_port, &server) != 0 || server.sin_addr.s_addr == 0)
        return RNET_STUN_NO_HOST;

    // Bytes 2 and 3, the body length, stay zero because the request carries no attributes. Resends
    // reuse these same 20 bytes, so a late answer to an earlier send still matches the transaction
    // id.
    uint8_t request[kHeaderBytes] = {};
    request[0] = kBindingRequest >> 8;
    request[1] = kBindingRequest & 0xFF;
    for (int i = 0; i < 4; ++i) request[4 + i] = static_cast<uint8_t>(kRNetStunMagicCookie >> (24 - 8 * i));
    uint8_t* const tid = request + 8;
    if (rnet_os_random_bytes(tid, kRNetStunTransactionBytes) != 0) return RNET_STUN_RANDOM;

    // Left zeroed, this means any local address and a port picked by the system. A bind text must
    // name a real port, since the caller wants the mapping of that one.
    RNetSockAddr local{};
    local.sin_family = AF_INET;
    if (bind_text) {
        char host[256];
        uint16_t bind_port = 0;
        if (rnet_os_parse_hostport(bind_text, host, sizeof host, &bind_port) != 0 || bind_port == 0)
            return RNET_STUN_BAD_ARGS;
        if (rnet_os_resolve_sockaddr(host, bind_port, &local) != 0) return RNET_STUN_NO_HOST;
    }

    RNetSocket s = rnet_os_socket_create_dgram();
    if (!rnet_os_socket_valid(s)) return RNET_STUN_SOCKET;
    // Destroys the socket on every return below, so the error paths need no clean-up of their own.
    // It holds a pointer to s, which must therefore be declared first.
    struct Closer {
        RNetSocket* s;
        ~Closer() { rnet_os_socket_destroy(s); }
    } closer{&s};
    rnet_os_setsockopt_reuseaddr(s, 1);
    if (rnet_os_set_nonblocking(s) != 0) return RNET_STUN_SOCKET;
    if (rnet_os_bind(s, &local) != 0) return RNET_STUN_BIND;

    const int64_t start = rnet_os_monotonic_ms();
    int retransmit = kFirstRetransmitMs;
    bool malformed = false;
    for (;;) {
        // What is left of the whole budget, measured on the monotonic clock so that a change of
        // wall time cannot stretch or cut it.
        const int64_t left = timeout - (rnet_os_monotonic_ms() - start);
        if (left <= 0) break;
        if (rnet_os_sendto(s, request, sizeof request, &server) != static_cast<int>(sizeof request))
            return RNET_STUN_SOCKET;
        // Wait for this attempt's answer; stray datagrams do not restart the attempt's clock.
        const int64_t attempt_end = rnet_os_monotonic_ms() + std::min<int64_t>(retransmit, left);
        for (;;) {
            const int64_t wait = attempt_end - rnet_os_monotonic_ms();
            if (wait <= 0) break;
            const int ready = rnet_os_poll_recv(s, static_cast<int>(wait));
            if (ready < 0) return RNET_STUN_SOCKET;
            if (ready == 0) break;
            uint8_t answer[kReceiveBytes];
            RNetSockAddr from{};
            int would_block = 0;
            const int n = rnet_os_recvfrom(s, answer, sizeof answer, &from, &would_block);
            // Would-block after a ready poll ends this attempt early and leads to a resend; other
            // receive errors end the discovery.
            if (n < 0) {
                if (would_block) break;
                return RNET_STUN_SOCKET;
            }
            // The socket is not connected, so datagrams from other senders can arrive; they are
            // dropped before parsing.
            if (!rnet_sockaddr_equal(from, server)) continue;
            const int rc =
                rnet_stun_parse_binding_response_ex(answer, static_cast<size_t>(n), tid, address, port);
            if (rc == 0) return RNET_STUN_OK;
            // A bad answer is only remembered, and a good one may still follow. An rc of 1,
            // another transaction's answer, is ignored altogether.
            if (rc < 0) malformed = true;
        }
        // Doubles the wait until it reaches half the time-out, then uses the full time-out, which
        // min cuts to what is left. With 750 ms the waits are 250 and 500, so requests go out at
        // about 0 and 250 ms.
        retransmit = retransmit < timeout / 2 ? retransmit * 2 : timeout;
    }
    return malformed ? RNET_STUN_MALFORMED : RNET_STUN_TIMEOUT;
}

// Takes host byte order. The longest result is 15 characters, so 16 bytes hold it with its NUL.
void format_quad(uint32_t a, char* out, size_t cap) {
    std::snprintf(out, cap, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

}  // namespace

void rnet_external_ipv4_config_init(RNetExternalIpv4Config* config) {
    if (!config) return;
    config->server_host = kRNetStunDefaultHost;
    config->server_port = kRNetStunDefaultPort;
    config->timeout_ms = kRNetStunDefaultTimeoutMs;
}

int rnet_external_ipv4_discover(const RNetExternalIpv4Config* config, char* out, size_t cap) {
    if (!out || cap == 0) return RNET_STUN_BAD_ARGS;
    out[0] = '\0';
    uint32_t address = 0;
    uint16_t port = 0;
    const int rc = discover(config, nullptr, &address, &port);
    if (rc != RNET_STUN_OK) return rc;
    char text[16];
    format_quad(address, text, sizeof text);
    // Checked on a local copy, so a short buffer yields an empty string and not a cut-off address.
    if (std::strlen(text) + 1 > cap) return RNET_STUN_BAD_ARGS;
    std::memcpy(out, text, std::strlen(text) + 1);
    return RNET_STUN_OK;
}

int rnet_external_udp_endpoint_discover(const RNetExternalIpv4Config* config, const char* local_bind, char* out,
                                        size_t cap) {
    if (!out || cap == 0) return RNET_STUN_BAD_ARGS;
    out[0] = '\0';
    // Refused here because discover takes a null bind text to mean an ephemeral port.
    if (!local_bind || !*local_bind) return RNET_STUN_BAD_ARGS;
    uint32_t address = 0;
    uint16_t port = 0;
    const int rc = discover(config, local_bind, &address, &port);
    if (rc != RNET_STUN_OK) return rc;
    char quad[16], text[24];
    format_quad(address, quad, sizeof quad);
    // At most 15 + 1 + 5 = 21 characters and a NUL, which fit in 24 bytes.
    std::snprintf(text, sizeof text, "%s:%u", quad, static_cast<unsigned>(port));
    if (std::strlen(text) + 1 > cap) return RNET_STUN_BAD_ARGS;
    std::memcpy(out, text, std::strlen(text) + 1);
    return RNET_STUN_OK;
}

int rnet_stun_parse_binding_response(const uint8_t* data, size_t len, const uint8_t* transaction_id,
                                     uint32_t* address) {
    return rnet_stun_parse_binding_response_ex(data, len, transaction_id, address, nullptr);
}

// Checks the header, then walks the attributes and collects both address kinds before choosing, so
// their order in the datagram does not matter. The outputs may be null and are written only on
// success.
int rnet_stun_parse_binding_response_ex(const uint8_t* data, size_t len, const uint8_t* transaction_id,
                                        uint32_t* address, uint16_t* port) {
    if (!data || !transaction_id || len < kHeaderBytes) return -1;
    if (be16(data) != kBindingSuccess || be32(data + 4) != kRNetStunMagicCookie) return -1;
    if (std::memcmp(data + 8, transaction_id, kRNetStunTransactionBytes) != 0) return 1;
    const size_t body = be16(data + 2);
    // The body length must cover exactly the rest of the datagram and be a multiple of 4, as
    // attributes are padded to that size.
    if (body == 0 || body % 4 != 0 || body != len - kHeaderBytes) return -1;
    bool have_mapped = false, have_xor = false;
    uint32_t mapped_addr = 0, xor_addr = 0;
    uint16_t mapped_port = 0, xor_port = 0;
    size_t pos = kHeaderBytes;
    // pos never passes len, because each step is checked against the bytes left; otherwise this
    // unsigned subtraction would wrap.
    while (len - pos > 3) {
        const uint16_t type = be16(data + pos);
        const uint16_t alen = be16(data + pos + 2);
        // The length field leaves out the padding: a value of 5 bytes takes up 8.
        const size_t padded = (static_cast<size_t>(alen) + 3) & ~size_t{3};
        const uint8_t* value = data + pos + 4;
        if (padded > len - pos - 4) return -1;
        // Other attribute types are skipped by length. If one address kind appears twice, the
        // later value replaces the earlier.
        if (type == kAttrMappedAddress || type == kAttrXorMappedAddress) {
            const bool xored = type == kAttrXorMappedAddress;
            uint32_t a = 0;
            uint16_t p = 0;
            if (!decode_address(value, alen, xored, &a, &p)) return -1;
            (xored ? have_xor : have_mapped) = true;
            (xored ? xor_addr : mapped_addr) = a;
            (xored ? xor_port : mapped_port) = p;
        }
        pos += 4 + padded;
    }
    if (pos != len) return -1;
    if (!have_xor && !have_mapped) return -1;
    // The XOR form is preferred because some NATs rewrite plain addresses they find inside a
    // payload.
    if (address) *address = have_xor ? xor_addr : mapped_addr;
    if (port) *port = have_xor ? xor_port : mapped_port;
    return 0;
}
