/*
 * Wraps the POSIX calls for IPv4 TCP clients: resolve a host, create a socket, connect without
 * blocking, then send and receive. A connection is started first and waited for second, and only
 * the wait tells whether it succeeded. The socket stays non-blocking afterwards unless it is
 * switched back. Send and receive report a full or empty socket buffer through would_block, which
 * sets that case apart from a real failure.
 */
#include "net/rnet_tcp.h"

#include "platform/address_text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

int fd_of(RNetSocket s) { return static_cast<int>(s); }

// Returns 1 when poll reports something, 0 on time-out and -1 on failure. Error and hang-up
// conditions also give 1, so 1 does not prove that the event asked for occurred. A negative
// time-out waits without limit.
int wait_for(RNetSocket s, short events, int timeout_ms) {
    if (!rnet_os_socket_valid(s)) return -1;
    pollfd p{fd_of(s), events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        return n > 0 ? 1 : 0;
    }
}

bool again(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

}  // namespace

RNetSocket rnet_tcp_socket_create() {
    rnet_os_startup();
    // SOCK_CLOEXEC keeps the descriptor from leaking into programs this process starts with exec.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return fd < 0 ? kRNetInvalidSocket : static_cast<RNetSocket>(fd);
}

int rnet_tcp_connect_start(RNetSocket s, const RNetSockAddr* to) {
    if (!to || rnet_os_set_nonblocking(s) != 0) return -1;
    if (::connect(fd_of(s), reinterpret_cast<const sockaddr*>(to), sizeof *to) == 0) return 0;
    // 0 means connected or under way. An interrupted connect carries on in the background, so
    // EINTR counts as started and must not be retried.
    return errno == EINPROGRESS || errno == EINTR || again(errno) ? 0 : -1;
}

int rnet_tcp_wait_connected(RNetSocket s, int timeout_ms) {
    if (wait_for(s, POLLOUT, timeout_ms) != 1) return -1;
    // A refused connection makes the socket writable too, so the pending SO_ERROR decides the
    // result.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd_of(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    return err == 0 ? 0 : -1;
}

int rnet_tcp_set_blocking(RNetSocket s, int blocking) {
    if (!rnet_os_socket_valid(s)) return -1;
    const int flags = ::fcntl(fd_of(s), F_GETFL, 0);
    if (flags < 0) return -1;
    // Changes this one bit and keeps the other status flags as they were read.
    const int next = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return ::fcntl(fd_of(s), F_SETFL, next) < 0 ? -1 : 0;
}

// May accept fewer than len bytes, so the caller has to send the rest from the returned offset.
// would_block is cleared first and can be null.
int rnet_tcp_send(RNetSocket s, const void* data, size_t len, int* would_block) {
    if (would_block) *would_block = 0;
    if (!rnet_os_socket_valid(s) || (!data && len)) return -1;
    for (;;) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(fd_of(s), data, len, MSG_NOSIGNAL);
        if (n > 0) return static_cast<int>(n);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && again(errno) && would_block) *would_block = 1;
        return -1;
    }
}

int rnet_tcp_recv(RNetSocket s, void* buf, size_t cap, int* would_block) {
    if (would_block) *would_block = 0;
    if (!rnet_os_socket_valid(s) || !buf) return -1;
    for (;;) {
        const ssize_t n = ::recv(fd_of(s), buf, cap, 0);
        // With a non-zero cap, 0 means the peer has closed its sending side; it is not an error.
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (again(errno) && would_block) *would_block = 1;
        return -1;
    }
}

int rnet_tcp_poll_send(RNetSocket s, int timeout_ms) { return wait_for(s, POLLOUT, timeout_ms); }

int rnet_tcp_peer_address(RNetSocket s, char* out, size_t cap) {
    if (!out || cap == 0) return -1;
    out[0] = '\0';
    if (!rnet_os_socket_valid(s)) return -1;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd_of(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
    const void* addr = nullptr;
    if (ss.ss_family == AF_INET)
        addr = &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr;
    else if (ss.ss_family == AF_INET6)
        addr = &reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_addr;
    // inet_ntop fails when cap is too small for the text, and out is then reset to empty.
    if (!addr || !::inet_ntop(ss.ss_family, addr, out, static_cast<socklen_t>(cap))) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

// Writes at most cap addresses in resolver order and returns how many; invalid input and failed
// lookups both give 0.
int rnet_tcp_resolve_all(const char* host, uint16_t port, RNetSockAddr* out, int cap) {
    if (!host || !out || cap <= 0 || !platform_host_text_valid(host)) return 0;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Fixing type and protocol stops getaddrinfo from listing the same address once per socket
    // type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo* list = nullptr;
    if (getaddrinfo(host, service, &hints, &list) != 0) return 0;
    int n = 0;
    for (const addrinfo* a = list; a && n < cap; a = a->ai_next) {
        if (a->ai_family != AF_INET || !a->ai_addr || a->ai_addrlen < sizeof(sockaddr_in)) continue;
        std::memcpy(&out[n++], a->ai_addr, sizeof(sockaddr_in));
    }
    // The entries were copied into out, so the list can go.
    freeaddrinfo(list);
    return n;
}
