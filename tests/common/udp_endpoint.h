// A plain UDP socket on a loopback port the system picks, standing for another program in network tests:
// it sends datagrams to loopback ports and takes what arrives, with bounded waits.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly_test {

class UdpEndpoint {
public:
    UdpEndpoint() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpEndpoint() { ::close(fd_); }
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    uint16_t port() const { return port_; }
    std::string endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

    void send_to(uint16_t port, const std::vector<uint8_t>& d) const {
        const sockaddr_in a = loopback(port);
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    // The next datagram within wait_ms (0: only one already there) and the port it came from; empty when
    // none came.
    std::vector<uint8_t> receive(int wait_ms = 2000, uint16_t* from = nullptr) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return {};
        std::vector<uint8_t> b(65536);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = ::recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (from) *from = ntohs(a.sin_port);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    int fd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace tessaly_test
