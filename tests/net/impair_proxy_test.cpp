// The loopback impairment proxy that later network tests put between two endpoints.
#include "common/udp_impair_proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using tessaly_test::ImpairDirection;
using tessaly_test::ImpairSettings;
using tessaly_test::UdpImpairProxy;

class End {
public:
    End() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~End() { ::close(fd_); }
    uint16_t port() const { return port_; }
    void send_to(uint16_t port, const Bytes& d) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // The next datagram and the port it came from, within wait_ms.
    Bytes receive(uint16_t* from = nullptr, int wait_ms = 3000) const {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) <= 0) return {};
        Bytes b(1500);
        sockaddr_in a{};
        socklen_t len = sizeof a;
        const ssize_t n = ::recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
        if (from) *from = ntohs(a.sin_port);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST(ImpairProxy, CarriesBothWaysAndRewritesOneDatagramOnce) {
    End a, b;
    UdpImpairProxy proxy;
    ASSERT_TRUE(proxy.start(a.port(), b.port(), ImpairSettings{}));
    proxy.rewrite_once([](ImpairDirection dir, Bytes& d) {
        if (dir != ImpairDirection::AtoB || d.empty() || d[0] != 2) return false;
        d[0] = 20;
        return true;
    });
    uint16_t from = 0;
    a.send_to(proxy.port_for_a(), {1});
    EXPECT_EQ(b.receive(&from), Bytes{1});
    EXPECT_EQ(from, proxy.port_for_b());  // B sees the proxy as its one peer
    b.send_to(proxy.port_for_b(), {2});
    EXPECT_EQ(a.receive(&from), Bytes{2});  // not rewritten: the other direction
    EXPECT_EQ(from, proxy.port_for_a());
    a.send_to(proxy.port_for_a(), {2});
    EXPECT_EQ(b.receive(), Bytes{20});
    a.send_to(proxy.port_for_a(), {2});
    EXPECT_EQ(b.receive(), Bytes{2});
    EXPECT_TRUE(proxy.rewrite_done());
    EXPECT_EQ(proxy.counts().rewritten, 1u);
}

TEST(ImpairProxy, LossDuplicationAndDelayFollowTheSettings) {
    End a, b;
    UdpImpairProxy proxy;
    ImpairSettings lose_all;
    lose_all.loss = 1.0;
    ASSERT_TRUE(proxy.start(a.port(), b.port(), lose_all));
    for (uint8_t i = 0; i < 5; ++i) a.send_to(proxy.port_for_a(), {i});
    EXPECT_TRUE(b.receive(nullptr, 100).empty());
    EXPECT_EQ(proxy.counts().dropped, 5u);

    ImpairSettings twice;
    twice.duplicate = 1.0;
    twice.delay_ms = 30;
    proxy.set_settings(twice);
    const auto sent = std::chrono::steady_clock::now();
    a.send_to(proxy.port_for_a(), {7});
    EXPECT_EQ(b.receive(), Bytes{7});
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(29));
    EXPECT_EQ(b.receive(), Bytes{7});
    EXPECT_EQ(proxy.counts().duplicated, 1u);
}

}  // namespace
