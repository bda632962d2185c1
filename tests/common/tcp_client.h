// A loopback TCP client for the tests of line protocols that answer one request per connection: a port the
// system handed out, and one exchange of bytes that ends when the server closes the connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tessaly_test {

// A TCP port on 127.0.0.1 the system handed out just now.
inline int free_tcp_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Sends raw bytes on one connection to 127.0.0.1:port and reads until the server closes it ("<connect
// failed>" when nothing listens). With close_after_send the client's sending side is shut right after the
// bytes (a peer that goes before its line ends).
inline std::string send_raw(int port, const std::string& bytes, bool close_after_send = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "<connect failed>";
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (close_after_send) ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[65536];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return reply;
}

}  // namespace tessaly_test
