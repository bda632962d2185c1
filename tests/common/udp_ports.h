// UDP ports in tests: a socket holding a port as another program would (it sends nothing), and a run of
// consecutive free ports found from one the system hands out, so tests side by side do not fight over
// fixed numbers.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace tessaly_test {

class UdpHolder {
public:
    explicit UdpHolder(unsigned port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~UdpHolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    UdpHolder(const UdpHolder&) = delete;
    UdpHolder& operator=(const UdpHolder&) = delete;
    bool bound() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
};

// The first of `count` consecutive ports that all bind on 0.0.0.0 just now.
inline unsigned free_udp_run(int count) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t len = sizeof a;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(fd);
        const unsigned base = ntohs(a.sin_port);
        if (base + static_cast<unsigned>(count) > 65535) continue;
        bool all = true;
        for (int i = 0; i < count && all; ++i) all = UdpHolder(base + static_cast<unsigned>(i)).bound();
        if (all) return base;
    }
    ADD_FAILURE() << "no run of free UDP ports";
    return 40000;
}

}  // namespace tessaly_test
