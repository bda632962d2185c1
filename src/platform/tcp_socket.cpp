/*
 * Runs one blocking conversation at a time over loopback TCP: listen, accept, read a line, send a
 * reply, close. Accepting, reading and sending share wait_for, which polls the socket together
 * with an eventfd, so one signal from another thread ends whichever wait is in progress. Nothing
 * is kept between calls; the caller owns each descriptor and the wake handle, and closes them with
 * the functions here.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

constexpr uint32_t kLoopbackNet = 127;

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Waits until fd has the events or the wake handle is signalled: 1 ready, 0 timed out, -1 woken or error.
int wait_for(int fd, short events, int wake, int timeout_ms) {
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, wake >= 0 ? 2 : 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) return 0;
        // Checked before the socket, so a stop request wins even when data is ready as well.
        if (wake >= 0 && (fds[1].revents & POLLIN)) return -1;
        // A hang-up or socket error also counts as ready; the caller's next socket call then
        // reports it.
        return 1;
    }
}

}  // namespace

PlatformListen platform_tcp_listen_loopback(uint16_t port, int backlog) {
    PlatformListen out;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        // The stage keeps its default, kSocketFailed.
        out.error = errno;
        return out;
    }
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        // Saved before the close, which may overwrite errno. A failed listen is reported as
        // kBindFailed too.
        out.error = errno;
        out.stage = PlatformListenStage::kBindFailed;
        ::close(fd);
        return out;
    }
    out.fd = fd;
    out.stage = PlatformListenStage::kListening;
    return out;
}

void platform_socket_close(int fd) {
    if (fd >= 0) ::close(fd);
}

void platform_tcp_close_connection(int fd) {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
    ::close(fd);
}

int platform_wake_create() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

void platform_wake_signal(int wake) {
    if (wake < 0) return;
    const uint64_t one = 1;
    // An eventfd takes exactly eight bytes. No wait reads the counter back, so it stays readable;
    // a write refused because the counter is full changes nothing.
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
}

void platform_wake_close(int wake) {
    if (wake >= 0) ::close(wake);
}

int platform_tcp_accept_loopback(int listen_fd, int wake) {
    for (;;) {
        if (wait_for(listen_fd, POLLIN, wake, -1) != 1) return kPlatformInvalidSocket;
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // The listening socket is non-blocking, so a connection that vanished after the poll gives
        // an error and another wait, not a hang the wake handle cannot end.
        const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) continue;
            return kPlatformInvalidSocket;
        }
        if (peer.sin_family == AF_INET && ntohl(peer.sin_addr.s_addr) >> 24 == kLoopbackNet) return fd;
        ::close(fd);
    }
}

int platform_tcp_read_line(int fd, int wake, char* line, size_t capacity, int timeout_ms) {
    size_t n = 0;
    // One line per connection: whatever follows the line feed is not read.
    while (n + 1 < capacity) {
        if (wait_for(fd, POLLIN, wake, timeout_ms) != 1) return -1;
        // One byte stays free for the terminator, so capacity must be at least 1. A buffer filled
        // without a line feed is returned as the line.
        const ssize_t r = ::recv(fd, line + n, capacity - 1 - n, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        if (void* lf = std::memchr(line + n, '\n', static_cast<size_t>(r))) {
            n = static_cast<size_t>(static_cast<char*>(lf) - line);
            break;
        }
        n += static_cast<size_t>(r);
    }
    // For "GET\r\n" the line feed is at index 4, so n is 4, then 3 without the carriage return.
    if (n > 0 && line[n - 1] == '\r') --n;
    line[n] = 0;
    return static_cast<int>(n);
}

int64_t platform_tcp_send_until_stalled(int fd, int wake, const char* data, size_t size, int stall_ms, size_t* sent,
                                        void (*on_piece)()) {
    const Clock::time_point start = Clock::now();
    Clock::time_point progress = start;
    size_t done = 0;
    while (done < size) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
        // the process.
        const ssize_t r = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            done += static_cast<size_t>(r);
            progress = Clock::now();
            if (on_piece) on_piece();
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
        // Only accepted bytes restart the stall clock: with stall_ms 200 and the last progress 150
        // ms ago, 50 ms remain.
        const int64_t left = stall_ms - ms_since(progress);
        if (left <= 0 || wait_for(fd, POLLOUT, wake, static_cast<int>(left)) != 1) break;
    }
    if (sent) *sent = done;
    return ms_since(start);
}

void platform_tcp_set_send_buffer(int fd, int bytes) { ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes); }
