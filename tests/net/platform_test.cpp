// The socket, clock and text layer of the network core.
#include "net/rnet_platform.h"

#include "common/test_util.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

TEST(NetPlatform, HostAndPortTakeTheLastColon) {
    struct Case {
        const char* text;
        int result;
        const char* host;
        uint16_t port;
    } cases[] = {
        {":7777", 0, "0.0.0.0", 7777},
        {"1.2.3.4:0", 0, "1.2.3.4", 0},
        {"1.2.3.4:65535", 0, "1.2.3.4", 65535},
        {"a:b:99", 0, "a:b", 99},
        {"host.example:7", 0, "host.example", 7},
        {"host.example:0007", -1, "", 0},
        {"1.2.3.4:00", -1, "", 0},
        {"1.2.3.4:+80", -1, "", 0},
        {"1.2.3.4:", -1, "", 0},
        {"1.2.3.4:70000", -1, "", 0},
        {"1.2.3.4:65536", -1, "", 0},
        {"1.2.3.4:12a", -1, "", 0},
        {"1.2.3.4:-1", -1, "", 0},
        {"1.2.3.4: 80", -1, "", 0},
        {"1.2.3.4", -1, "", 0},
        {"", -1, "", 0},
    };
    for (const Case& c : cases) {
        char host[64] = "";
        uint16_t port = 1234;
        ASSERT_EQ(rnet_os_parse_hostport(c.text, host, sizeof host, &port), c.result) << c.text;
        // Host and port are compared only after success; the values in the failing rows are
        // placeholders.
        if (c.result == 0) {
            EXPECT_STREQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
    uint16_t port = 0;
    // A null host buffer of size 0 is accepted and still yields the port. The port pointer has no
    // such option.
    EXPECT_EQ(rnet_os_parse_hostport("1.2.3.4:80", nullptr, 0, &port), 0);
    EXPECT_EQ(port, 80);
    EXPECT_EQ(rnet_os_parse_hostport(nullptr, nullptr, 0, &port), -1);
    EXPECT_EQ(rnet_os_parse_hostport("1.2.3.4:80", nullptr, 0, nullptr), -1);
    // The host must fit with its terminator.
    char small[7];
    // "abcdef" takes 6 characters and a terminator, so a stated capacity of 6 is refused and 7 is
    // enough.
    EXPECT_EQ(rnet_os_parse_hostport("abcdef:1", small, 6, &port), -1);
    EXPECT_EQ(rnet_os_parse_hostport("abcdef:1", small, 7, &port), 0);
    EXPECT_EQ(rnet_os_parse_hostport(":1", small, 7, &port), -1);  // "0.0.0.0" needs 8
}

TEST(NetPlatform, NamesResolveToIpv4Endpoints) {
    struct Case {
        const char* host;
        uint32_t address;
    } cases[] = {{nullptr, 0}, {"", 0}, {"0.0.0.0", 0}, {"127.0.0.1", 0x7F000001}, {"10.1.2.3", 0x0A010203},
                 {"localhost", 0x7F000001}};
    for (const Case& c : cases) {
        RNetSockAddr a;
        // Filling the struct with 0xFF first exposes any field the resolver leaves unwritten, the
        // sin_zero padding included.
        std::memset(&a, 0xFF, sizeof a);
        ASSERT_EQ(rnet_os_resolve_sockaddr(c.host, 7777, &a), 0) << (c.host ? c.host : "null");
        EXPECT_EQ(a.sin_family, AF_INET);
        EXPECT_EQ(ntohs(a.sin_port), 7777);
        EXPECT_EQ(ntohl(a.sin_addr.s_addr), c.address);
        EXPECT_EQ(std::memcmp(a.sin_zero, "\0\0\0\0\0\0\0\0", 8), 0);
    }
    EXPECT_EQ(rnet_os_resolve_sockaddr("127.0.0.1", 1, nullptr), -1);
    // Addresses in the forms a name lookup would also read ("010" as octal 8, three parts, hexadecimal) are
    // neither dotted quads nor names.
    for (const char* host : {"010.0.0.1", "127.1", "0x7f.0.0.1", "127.0.0.01", "1.2.3.4.5"}) {
        RNetSockAddr a{};
        EXPECT_EQ(rnet_os_resolve_sockaddr(host, 7777, &a), -1) << host;
    }
}

TEST(NetPlatform, EndpointsCompareByFamilyPortAndAddressOnly) {
    RNetSockAddr a{}, b{};
    rnet_os_resolve_sockaddr("127.0.0.1", 9, &a);
    rnet_os_resolve_sockaddr("127.0.0.1", 9, &b);
    // A differing padding byte must not matter; the port is changed afterwards to show that a real
    // difference does.
    b.sin_zero[3] = 7;
    EXPECT_TRUE(rnet_sockaddr_equal(a, b));
    b.sin_port = htons(10);
    EXPECT_FALSE(rnet_sockaddr_equal(a, b));
}

TEST(NetPlatform, SocketsStartOnceAndCloseToTheInvalidHandle) {
    // The first start answers 0 and a repeat answers 1, so nothing earlier in the same process may
    // have called rnet_os_startup.
    EXPECT_EQ(rnet_os_startup(), 0);
    EXPECT_EQ(rnet_os_startup(), 1);
    RNetSocket s = rnet_os_socket_create_dgram();
    ASSERT_TRUE(rnet_os_socket_valid(s));
    rnet_os_socket_destroy(&s);
    EXPECT_EQ(s, kRNetInvalidSocket);
    EXPECT_FALSE(rnet_os_socket_valid(s));
    // The first destroy reset the handle, so repeating it has to be harmless, as is a null
    // pointer.
    rnet_os_socket_destroy(&s);
    rnet_os_socket_destroy(nullptr);
}

TEST(NetPlatform, PollWithANegativeTimeOutDoesNotWait) {
    // Were the negative time-out passed on as "forever", the child would never answer.
    const auto r = tessaly_test::run_with_deadline(
        [] {
            RNetSocket s = rnet_os_socket_create_dgram();
            RNetSockAddr local{};
            // Port 0 leaves the choice of a free port to the system.
            rnet_os_resolve_sockaddr("127.0.0.1", 0, &local);
            if (rnet_os_bind(s, &local) != 0 || rnet_os_set_nonblocking(s) != 0) return std::string("setup");
            const int idle = rnet_os_poll_recv(s, -1);
            socklen_t len = sizeof local;
            // The port the system chose is known only after the bind. Reading it back turns local
            // into the socket's own address, so the next send goes to itself.
            getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&local), &len);
            rnet_os_sendto(s, "x", 1, &local);
            const int ready = rnet_os_poll_recv(s, 1000);
            char buf[4];
            // Starting at 5, neither 0 nor 1, proves that the final 1 was written by a receive.
            int would_block = 5;
            const int n = rnet_os_recvfrom(s, buf, sizeof buf, nullptr, &would_block);
            const int empty = rnet_os_recvfrom(s, buf, sizeof buf, nullptr, &would_block);
            rnet_os_socket_destroy(&s);
            // The results join to "011-11-1": idle 0, ready 1, one byte read, -1 from the empty
            // queue, would_block 1, and -1 for polling the invalid handle.
            return std::to_string(idle) + std::to_string(ready) + std::to_string(n) + std::to_string(empty) +
                   std::to_string(would_block) + std::to_string(rnet_os_poll_recv(kRNetInvalidSocket, 0));
        },
        20);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "011-11-1");
}

TEST(NetPlatform, ClocksRandomBytesAndSleep) {
    const uint64_t wall = rnet_os_wall_ms();
    const uint64_t now = static_cast<uint64_t>(std::time(nullptr)) * 1000;
    // std::time drops the fraction of a second, hence the tolerance. Subtracting the smaller value
    // from the larger keeps the unsigned difference from wrapping.
    EXPECT_LT(wall > now ? wall - now : now - wall, 5000u);

    const int64_t before = rnet_os_monotonic_ms();
    rnet_os_sleep_micros(2500);
    // Whole-millisecond readings 2.5 ms apart differ by 2 or 3, depending on where the sleep
    // began, so 2 is the lowest sound bound.
    EXPECT_GE(rnet_os_monotonic_ms() - before, 2);
    rnet_os_sleep_micros(0);

    EXPECT_EQ(rnet_os_random_bytes(nullptr, 0), 0);
    EXPECT_EQ(rnet_os_random_bytes(nullptr, 4), -1);
    uint8_t a[64] = {}, b[64] = {};
    ASSERT_EQ(rnet_os_random_bytes(a, sizeof a), 0);
    ASSERT_EQ(rnet_os_random_bytes(b, sizeof b), 0);
    // Two equal 64-byte draws are practically impossible, while a source that left both buffers
    // zero would fail here.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace
