// The loopback impairment proxy that later network tests put between two endpoints.
#include "common/udp_endpoint.h"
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

using End = tessaly_test::UdpEndpoint;

TEST(ImpairProxy, CarriesBothWaysRewritesOneDatagramOnceAndDropsWhatTheFilterPicks) {
    End a, b;
    UdpImpairProxy proxy;
    ASSERT_TRUE(proxy.start(a.port(), b.port(), ImpairSettings{}));
    // The callback's return value says whether it changed the datagram, and the one rewrite stays
    // pending while it returns false. So B's {2} passes unchanged, the first {2} from A arrives as
    // {20}, and the second {2} from A passes as it is.
    proxy.rewrite_once([](ImpairDirection dir, Bytes& d) {
        if (dir != ImpairDirection::AtoB || d.empty() || d[0] != 2) return false;
        d[0] = 20;
        return true;
    });
    uint16_t from = 0;
    a.send_to(proxy.port_for_a(), {1});
    EXPECT_EQ(b.receive(3000, &from), Bytes{1});
    EXPECT_EQ(from, proxy.port_for_b());  // B sees the proxy as its one peer
    b.send_to(proxy.port_for_b(), {2});
    EXPECT_EQ(a.receive(3000, &from), Bytes{2});  // not rewritten: the other direction
    EXPECT_EQ(from, proxy.port_for_a());
    a.send_to(proxy.port_for_a(), {2});
    EXPECT_EQ(b.receive(), Bytes{20});
    a.send_to(proxy.port_for_a(), {2});
    EXPECT_EQ(b.receive(), Bytes{2});
    EXPECT_TRUE(proxy.rewrite_done());
    EXPECT_EQ(proxy.counts().rewritten, 1u);

    // The filter drops what it picks, in the direction it picks, until it is removed.
    proxy.set_filter([](ImpairDirection dir, const Bytes& d) { return dir == ImpairDirection::AtoB && d == Bytes{3}; });
    // {3} goes out ahead of {4}, so receiving {4} first shows the drop without waiting out a
    // timeout for a datagram that must not come.
    a.send_to(proxy.port_for_a(), {3});
    a.send_to(proxy.port_for_a(), {4});
    EXPECT_EQ(b.receive(), Bytes{4});
    b.send_to(proxy.port_for_b(), {3});
    EXPECT_EQ(a.receive(), Bytes{3});
    EXPECT_EQ(proxy.counts().filtered, 1u);
    proxy.set_filter(nullptr);
    a.send_to(proxy.port_for_a(), {3});
    EXPECT_EQ(b.receive(), Bytes{3});
}

TEST(ImpairProxy, LossDuplicationAndDelayFollowTheSettings) {
    End a, b;
    UdpImpairProxy proxy;
    ImpairSettings lose_all;
    lose_all.loss = 1.0;
    ASSERT_TRUE(proxy.start(a.port(), b.port(), lose_all));
    for (uint8_t i = 0; i < 5; ++i) a.send_to(proxy.port_for_a(), {i});
    // The wait also gives the proxy 100 ms to take in all five datagrams before its drop count is
    // read.
    EXPECT_TRUE(b.receive(100).empty());
    EXPECT_EQ(proxy.counts().dropped, 5u);

    ImpairSettings twice;
    twice.duplicate = 1.0;
    twice.delay_ms = 30;
    // The settings are replaced while the proxy runs. The fresh object leaves loss at its default,
    // so {7} gets through.
    proxy.set_settings(twice);
    // Taken before the send, so the measured span holds the whole delay. The check asks for 29 ms,
    // which leaves 1 ms of slack below delay_ms for rounding.
    const auto sent = std::chrono::steady_clock::now();
    a.send_to(proxy.port_for_a(), {7});
    EXPECT_EQ(b.receive(), Bytes{7});
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(29));
    // The second copy of the single {7}; the duplicate count goes up by one for the pair.
    EXPECT_EQ(b.receive(), Bytes{7});
    EXPECT_EQ(proxy.counts().duplicated, 1u);
}

}  // namespace
