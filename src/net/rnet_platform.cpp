/*
 * Turns addresses and handles into POSIX calls and reduces their outcomes to small integers. A
 * peer's text goes through rnet_os_parse_hostport and rnet_os_resolve_sockaddr to become the
 * endpoint that bind and sendto take. Socket calls check the handle before fd_of narrows it, and
 * errno stays in place for rnet_os_last_error. The one piece of shared state is the start-up flag,
 * set by the first socket or name lookup if nobody asked earlier.
 */
#include "net/rnet_platform.h"

#include "platform/address_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Upper bound of one getrandom request; rnet_os_random_bytes loops over anything longer.
constexpr size_t kRandomPieceBytes = 0xFFFFFFFFu;

struct PlatformState {
    bool sockets_started = false;
};
PlatformState s_platform;

int64_t clock_ms(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    // Integer division drops the part below a millisecond: 2 s and 345678901 ns give 2345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int fd_of(RNetSocket s) { return static_cast<int>(s); }

}  // namespace

int rnet_os_startup() {
    if (s_platform.sockets_started) return 1;
    s_platform.sockets_started = true;
    return 0;
}

int rnet_os_socket_valid(RNetSocket s) { return s != kRNetInvalidSocket && s >= 0 ? 1 : 0; }

RNetSocket rnet_os_socket_create_dgram() {
    rnet_os_startup();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? kRNetInvalidSocket : static_cast<RNetSocket>(fd);
}

void rnet_os_socket_destroy(RNetSocket* s) {
    // The handle is overwritten through the pointer, so a second destroy of the same variable does
    // nothing; other copies of the handle keep the closed number.
    if (!s || !rnet_os_socket_valid(*s)) return;
    ::close(fd_of(*s));
    *s = kRNetInvalidSocket;
}

namespace {

int set_int_option(RNetSocket s, int name, int value) {
    if (!rnet_os_socket_valid(s)) return -1;
    return ::setsockopt(fd_of(s), SOL_SOCKET, name, &value, sizeof value);
}

}  // namespace

int rnet_os_setsockopt_reuseaddr(RNetSocket s, int flag) { return set_int_option(s, SO_REUSEADDR, flag ? 1 : 0); }
int rnet_os_setsockopt_broadcast(RNetSocket s, int flag) { return set_int_option(s, SO_BROADCAST, flag ? 1 : 0); }
int rnet_os_setsockopt_recvbuf(RNetSocket s, int bytes) { return set_int_option(s, SO_RCVBUF, bytes); }

int rnet_os_bind(RNetSocket s, const RNetSockAddr* addr) {
    if (!rnet_os_socket_valid(s) || !addr) return -1;
    return ::bind(fd_of(s), reinterpret_cast<const sockaddr*>(addr), sizeof *addr);
}

int rnet_os_set_nonblocking(RNetSocket s) {
    if (!rnet_os_socket_valid(s)) return -1;
    // The current flags are read first because F_SETFL replaces the whole set; writing O_NONBLOCK
    // alone would clear the others.
    const int flags = ::fcntl(fd_of(s), F_GETFL, 0);
    if (flags < 0) return -1;
    return ::fcntl(fd_of(s), F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

int rnet_os_recvfrom(RNetSocket s, void* buf, size_t size, RNetSockAddr* from, int* would_block) {
    // Cleared before any check, so the caller reads a defined value on every path, an invalid
    // handle included.
    if (would_block) *would_block = 0;
    if (!rnet_os_socket_valid(s) || !buf) return -1;
    sockaddr_in src{};
    socklen_t src_len = sizeof src;
    ssize_t n;
    // A signal that arrives before any datagram is no failure, so the call is repeated.
    do {
        n = ::recvfrom(fd_of(s), buf, size, 0, reinterpret_cast<sockaddr*>(&src), &src_len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (would_block && (errno == EAGAIN || errno == EWOULDBLOCK)) *would_block = 1;
        return -1;
    }
    if (from) *from = src;
    // 0 is an empty datagram, not a closed peer. A datagram longer than size is cut and its rest
    // is lost.
    return static_cast<int>(n);
}

int rnet_os_sendto(RNetSocket s, const void* data, size_t len, const RNetSockAddr* to) {
    if (!rnet_os_socket_valid(s) || !data || !to) return -1;
    ssize_t n;
    do {
        // On a non-blocking socket a full send buffer also ends as -1; only errno tells it from
        // other failures.
        n = ::sendto(fd_of(s), data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(to), sizeof *to);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int>(n);
}

int rnet_os_poll_recv(RNetSocket s, int timeout_ms) {
    if (!rnet_os_socket_valid(s)) return -1;
    pollfd p{};
    p.fd = fd_of(s);
    p.events = POLLIN | POLLPRI;
    // poll would wait for ever on a negative time-out, hence the clamp to 0.
    const int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
    // A signal ends the wait early and reads as a time-out, so 0 can come before timeout_ms has
    // passed.
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    return (p.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) ? 1 : 0;
}

// Read it right after the failing call. The argument checks above return -1 without setting errno,
// which then still holds an older value.
int rnet_os_last_error() { return errno; }

bool rnet_sockaddr_equal(const RNetSockAddr& a, const RNetSockAddr& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

bool rnet_sockaddr_text(const RNetSockAddr& a, char* out, size_t cap) {
    if (!out || cap == 0) return false;
    char host[INET_ADDRSTRLEN] = {};
    const bool ok = inet_ntop(AF_INET, &a.sin_addr, host, sizeof host) &&
                    std::snprintf(out, cap, "%s:%u", host, unsigned(ntohs(a.sin_port))) < int(cap);
    if (!ok) out[0] = '\0';
    return ok;
}

uint64_t rnet_os_wall_ms() { return static_cast<uint64_t>(clock_ms(CLOCK_REALTIME)); }

int64_t rnet_os_monotonic_ms() { return clock_ms(CLOCK_MONOTONIC); }

void rnet_os_sleep_micros(uint32_t micros) {
    if (micros == 0) return;
    timespec ts{};
    // Split because tv_nsec must stay below one second: 2500000 becomes 2 s and 500000000 ns.
    ts.tv_sec = micros / 1000000;
    ts.tv_nsec = static_cast<long>(micros % 1000000) * 1000;
    // A relative sleep resumed after a signal with what is left of it.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}

int rnet_os_random_bytes(void* buf, size_t len) {
    if (len == 0) return 0;
    if (!buf) return -1;
    auto* p = static_cast<uint8_t*>(buf);
    while (len > 0) {
        const size_t piece = len < kRandomPieceBytes ? len : kRandomPieceBytes;
        // getrandom may deliver less than asked, so the loop advances by what came. After a -1 the
        // buffer may be partly filled.
        const ssize_t n = getrandom(p, piece, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// The host is written before the port is checked, so host_out may have changed even when the
// result is -1.
int rnet_os_parse_hostport(const char* text, char* host_out, size_t host_cap, uint16_t* port_out) {
    if (!text || !port_out) return -1;
    const char* colon = std::strrchr(text, ':');
    if (!colon) return -1;
    if (host_out && host_cap > 0) {
        const size_t host_len = static_cast<size_t>(colon - text);
        if (host_len == 0) {
            if (std::strlen("0.0.0.0") >= host_cap) return -1;
            std::snprintf(host_out, host_cap, "%s", "0.0.0.0");
        } else {
            if (host_len >= host_cap) return -1;
            std::memcpy(host_out, text, host_len);
            host_out[host_len] = '\0';
        }
    }
    // "0" alone asks a bind for any free port.
    const char* digits = colon + 1;
    if (std::strcmp(digits, "0") == 0) {
        *port_out = 0;
        return 0;
    }
    return platform_parse_port(digits, port_out) ? 0 : -1;
}

int rnet_os_resolve_sockaddr(const char* host, uint16_t port, RNetSockAddr* out) {
    if (!out) return -1;
    // The endpoint is filled before the host is examined; after a -1 it still holds the port with
    // a zero address, so callers must look at the result.
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(port);
    if (!host || !*host || std::strcmp(host, "0.0.0.0") == 0) return 0;
    uint32_t quad = 0;
    if (platform_parse_ipv4(host, &quad)) {
        out->sin_addr.s_addr = htonl(quad);
        return 0;
    }
    if (!platform_host_text_valid(host)) return -1;
    rnet_os_startup();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* list = nullptr;
    // The lookup may block on the name service, unlike the numeric forms handled above.
    if (getaddrinfo(host, service, &hints, &list) != 0) return -1;
    int result = -1;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr && a->ai_addrlen >= sizeof(sockaddr_in)) {
            // This replaces the port as well, with the same value, since it was passed as the
            // service text.
            std::memcpy(out, a->ai_addr, sizeof(sockaddr_in));
            result = 0;
            break;
        }
    }
    freeaddrinfo(list);
    return result;
}
