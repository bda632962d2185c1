/*
 * Checks and picks UDP ports and reads or rewrites the port in "ip:port" texts, leaving the bind
 * tests themselves to the net layer. Port numbers are range-checked before they are cast to int or
 * written, and a text's port goes through one parser. The functions keep no state and reserve
 * nothing: a port found free can be taken before the caller binds it.
 */
#include "launcher/launcher_udp.h"

#include "launcher/launcher_text.h"
#include "net/rnet_address.h"
#include "platform/address_text.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr unsigned kMaxPort = 65535;
constexpr size_t kHostPartChars = 63;

bool valid_port(unsigned port) { return port >= 1 && port <= kMaxPort; }

}  // namespace

extern "C" {

int lng_net_startup(void) { return 0; }

int launcher_port_text_value(const char* text) {
    uint16_t port = 0;
    return text && platform_parse_port(text, &port) ? port : -1;
}

int launcher_udp_port_available(unsigned port) {
    return valid_port(port) ? rnet_udp_port_available(static_cast<int>(port)) : 0;
}

// The net layer's search, whose defaults are the same 7777 and 32.
int launcher_udp_find_free_port(unsigned start, int count) {
    // A start out of range is passed as 0, which the net layer replaces with its default.
    return rnet_udp_find_free_port(valid_port(start) ? static_cast<int>(start) : 0, count);
}

int launcher_udp_prepare_guest_bind(char* buf, size_t size) {
    // "0.0.0.0:65535" and its terminator need 14 bytes; a caller's buffer is 64.
    if (!buf || size <= 15) return -1;
    const int port = launcher_udp_find_free_port(LAUNCHER_UDP_GUEST_FIRST_PORT, LAUNCHER_UDP_GUEST_PORT_COUNT);
    if (port < 0) return -1;
    const int n = std::snprintf(buf, size, "0.0.0.0:%d", port);
    return (n > 0 && static_cast<size_t>(n) < size) ? 0 : -1;
}

int launcher_endpoint_port(const char* text) {
    const char* colon = text ? std::strrchr(text, ':') : nullptr;
    const int port = colon ? launcher_port_text_value(colon + 1) : -1;
    return port > 0 ? port : LAUNCHER_UDP_HOST_PORT;
}

int launcher_endpoint_set_port(char* text, size_t size, unsigned port) {
    if (!text || size <= 3 || !valid_port(port)) return -1;
    char host[kHostPartChars + 1];
    const char* colon = std::strrchr(text, ':');
    const size_t host_len = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    // A longer host is cut to 63 characters, so host, colon, five digits and terminator take at
    // most 70 of the 71 bytes in rewritten.
    const size_t kept = host_len < kHostPartChars ? host_len : kHostPartChars;
    std::memcpy(host, text, kept);
    host[kept] = '\0';
    if (!host[0]) safe_copy(host, "0.0.0.0");
    char rewritten[kHostPartChars + 8];
    const int n = std::snprintf(rewritten, sizeof rewritten, "%s:%u", host, port);
    if (n < 0 || static_cast<size_t>(n) >= size) return -1;
    std::memcpy(text, rewritten, static_cast<size_t>(n) + 1);
    return 0;
}

}  // extern "C"
