// TCP on the loopback interface for a local tool server: a listening socket on 127.0.0.1, accepting only
// loopback peers, waits that a wake handle can cut short (so a server thread stops at once when asked),
// and a bounded blocking send. The socket library needs no start or clean-up on this platform.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr int kPlatformInvalidSocket = -1;

enum class PlatformListenStage { kListening, kSocketFailed, kBindFailed };

struct PlatformListen {
    int fd = kPlatformInvalidSocket;
    PlatformListenStage stage = PlatformListenStage::kSocketFailed;
    int error = 0;  // errno of the step that failed
};

// A non-blocking socket listening on 127.0.0.1:port with address reuse.
PlatformListen platform_tcp_listen_loopback(uint16_t port, int backlog);
void platform_socket_close(int fd);
// Ends a served connection: what the peer sent beyond what was read is drained first, so the peer sees an
// orderly close after the reply instead of a reset that could discard it.
void platform_tcp_close_connection(int fd);

// A wake handle: signalled once, it stays signalled, and every wait below that holds it returns.
int platform_wake_create();
void platform_wake_signal(int wake);
void platform_wake_close(int wake);

// Waits for a connection and accepts it; a peer that is not on the loopback network is closed at once.
// Returns the connected socket, or kPlatformInvalidSocket when woken or on an accept error.
int platform_tcp_accept_loopback(int listen_fd, int wake);

// Reads one line (up to a line feed, at most capacity - 1 bytes) into line, waiting at most timeout_ms for
// each piece. Returns the line's length without the line feed, or -1 when the peer closed first, the wait
// ran out or the wake handle was signalled. A carriage return before the line feed is dropped.
int platform_tcp_read_line(int fd, int wake, char* line, size_t capacity, int timeout_ms);

// Sends the bytes as fast as the peer takes them, giving up once it has taken nothing for stall_ms or the
// wake handle is signalled; calls on_piece (may be null) after every piece sent. Returns the milliseconds
// spent; *sent (may be null) receives how many bytes the peer was given.
int64_t platform_tcp_send_until_stalled(int fd, int wake, const char* data, size_t size, int stall_ms, size_t* sent,
                                        void (*on_piece)());
// Makes the socket's send buffer this small (tests of a peer that stops reading).
void platform_tcp_set_send_buffer(int fd, int bytes);
