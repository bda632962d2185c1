/*
 * Tests the STUN client in two layers: the response parser alone on hand-built datagrams, then the
 * discover calls over loopback UDP. The fake server answers a request with the list of pairs its
 * callback returns, where true marks the datagram as a foreign one. An answer has to echo the
 * request's transaction id to count. The last test asks a real TURN server instead, so the client
 * is not measured against the fake alone.
 */
#include "net/rnet_stun.h"

#include "net/rnet_platform.h"

#include "common/service_process.h"
#include "common/test_util.h"
#include "common/udp_ports.h"
#include "fake_stun_server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace stun_test;

// In host byte order. The two addresses differ so that a result shows which attribute it was read
// from.
constexpr uint32_t kMapped = 0xC6336407;  // 198.51.100.7
constexpr uint32_t kXor = 0xCB00710A;     // 203.0.113.10

TEST(StunParse, AnswersAreCheckedAttributeByAttribute) {
    // An answer to some other request gives 1, not -1, so that a caller can tell "keep waiting"
    // from "broken".
    const uint8_t other_tid[12] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    std::vector<uint8_t> overrun = response({address_attr(0x0001, kMapped, 4000)});
    // Byte 23 is the low byte of the first attribute's length: 20 bytes of header, 2 of type, then
    // the length in 22 and 23. The IPv4 value really holds 8 bytes, so 12 reaches 4 bytes past the
    // end.
    overrun[23] = 12;  // the attribute claims more than the datagram holds
    std::vector<uint8_t> short_header = response({address_attr(0x0001, kMapped, 4000)});
    // Byte 3 is the low byte of the message length. One IPv4 attribute takes 4 + 8 = 12 bytes, so
    // 8 is too little.
    short_header[3] = 8;  // the header's length disagrees with the datagram's
    // The length says 3, but the attribute fills 8 bytes: 4 of header, 3 of text, 1 of padding. A
    // parser that stepped by the bare length would look for the next attribute one byte early.
    std::vector<uint8_t> unknown{0x80, 0x22, 0x00, 0x03, 'a', 'b', 'c', 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> datagram;
        // 0 is a usable address, 1 another transaction, -1 anything unusable, which includes a
        // well-formed answer whose port is 0 or whose address lies in 0.x or 224.x.
        int want;
        uint32_t address;
        uint16_t port;
    } cases[] = {
        {"mapped only", response({address_attr(0x0001, kMapped, 4000)}), 0, kMapped, 4000},
        {"both: xor wins", response({address_attr(0x0001, kMapped, 4000), address_attr(0x0020, kXor, 5000)}), 0,
         kXor, 5000},
        {"unknown attribute skipped", response({unknown, address_attr(0x0020, kXor, 5000)}), 0, kXor, 5000},
        {"xor port decodes to 0", response({address_attr(0x0020, kXor, 0)}), -1, 0, 0},
        {"mapped address 0.x", response({address_attr(0x0001, 0x00010203, 4000)}), -1, 0, 0},
        {"mapped address 224.x", response({address_attr(0x0001, 0xE0000001, 4000)}), -1, 0, 0},
        {"another transaction", response({address_attr(0x0001, kMapped, 4000)}, other_tid), 1, 0, 0},
        {"not a success response", response({address_attr(0x0001, kMapped, 4000)}, kTid, 0x0111), -1, 0, 0},
        {"no attributes", response({}), -1, 0, 0},
        {"no address attribute", response({unknown}), -1, 0, 0},
        {"attribute overrun", overrun, -1, 0, 0},
        {"length mismatch", short_header, -1, 0, 0},
        {"truncated header", std::vector<uint8_t>(19, 0), -1, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t address = 0;
        uint16_t port = 0;
        EXPECT_EQ(rnet_stun_parse_binding_response_ex(c.datagram.data(), c.datagram.size(), kTid, &address, &port),
                  c.want)
            << c.name;
        // After a failure the outputs are not compared, so these cases promise nothing about them.
        if (c.want == 0) {
            EXPECT_EQ(address, c.address) << c.name;
            EXPECT_EQ(port, c.port) << c.name;
        }
    }
}

RNetExternalIpv4Config config_for(uint16_t port, int timeout_ms) {
    RNetExternalIpv4Config c;
    // The defaults go in first, so that fields not set below still hold valid values.
    rnet_external_ipv4_config_init(&c);
    c.server_host = "127.0.0.1";
    c.server_port = port;
    c.timeout_ms = timeout_ms;
    return c;
}

TEST(StunDiscover, StaleAndForeignAnswersAreIgnoredWhileWaiting) {
    FakeStunServer server([](int, const uint8_t* tid) {
        const uint8_t stale[12] = {};
        return std::vector<std::pair<bool, std::vector<uint8_t>>>{
            {true, response({address_attr(0x0020, 0x01010101, 1111)}, tid)},
            {false, response({address_attr(0x0020, 0x02020202, 2222)}, stale)},
            {false, response({address_attr(0x0020, kXor, 5000)}, tid)},
        };
    });
    const RNetExternalIpv4Config c = config_for(server.port(), 1000);
    char out[32];
    ASSERT_EQ(rnet_external_ipv4_discover(&c, out, sizeof out), RNET_STUN_OK);
    EXPECT_STREQ(out, "203.0.113.10");
    // The endpoint call needs a concrete local port, because it refuses port 0.
    const unsigned port = tessaly_test::free_udp_run(1);
    const std::string bind = "127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(rnet_external_udp_endpoint_discover(&c, bind.c_str(), out, sizeof out), RNET_STUN_OK);
    EXPECT_STREQ(out, "203.0.113.10:5000");
    char tiny[8];
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&c, bind.c_str(), tiny, sizeof tiny), RNET_STUN_BAD_ARGS);
    EXPECT_STREQ(tiny, "");
}

TEST(StunDiscover, FailuresHaveTheirOwnCodes) {
    // Right sender and right transaction, but port 0: this ends as malformed, where an ignored
    // answer would end as a timeout.
    FakeStunServer malformed([](int, const uint8_t* tid) {
        return std::vector<std::pair<bool, std::vector<uint8_t>>>{
            {false, response({address_attr(0x0020, kXor, 0)}, tid)}};
    });
    FakeStunServer foreign_only([](int, const uint8_t* tid) {
        return std::vector<std::pair<bool, std::vector<uint8_t>>>{
            {true, response({address_attr(0x0020, kXor, 5000)}, tid)}};
    });
    // Filled beforehand, so that the empty string checked below must come from the failed call.
    char out[32] = "x";
    RNetExternalIpv4Config c = config_for(malformed.port(), 300);
    EXPECT_EQ(rnet_external_ipv4_discover(&c, out, sizeof out), RNET_STUN_MALFORMED);
    EXPECT_STREQ(out, "");
    c = config_for(foreign_only.port(), 300);
    EXPECT_EQ(rnet_external_ipv4_discover(&c, out, sizeof out), RNET_STUN_TIMEOUT);
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&c, "127.0.0.1:0", out, sizeof out), RNET_STUN_BAD_ARGS);
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&c, "no port", out, sizeof out), RNET_STUN_BAD_ARGS);
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&c, "", out, sizeof out), RNET_STUN_BAD_ARGS);
    // Well formed, unlike the three above, but not an address of this machine, so it fails only at
    // the bind.
    EXPECT_EQ(rnet_external_udp_endpoint_discover(&c, "203.0.113.1:4000", out, sizeof out), RNET_STUN_BIND);
    EXPECT_EQ(rnet_external_ipv4_discover(&c, out, 0), RNET_STUN_BAD_ARGS);
    // Names under .invalid are reserved and never resolve.
    c.server_host = "no-such-host.invalid";
    EXPECT_EQ(rnet_external_ipv4_discover(&c, out, sizeof out), RNET_STUN_NO_HOST);
}

TEST(StunDiscover, TheTimeOutIsCappedAtOneSecondAndDefaultsToThreeQuarters) {
    // It counts requests but answers none, so a discovery runs through its whole wait.
    FakeStunServer silent([](int, const uint8_t*) { return std::vector<std::pair<bool, std::vector<uint8_t>>>{}; });
    char out[32];
    struct Case {
        int setting;
        int64_t at_least_ms;
        int sends;
    } cases[] = {{5000, 1000, 3}, {0, 750, 2}};
    // 5000 is cut to 1000 ms, which leaves room for the request at 750 ms. 0 selects the default
    // of 750 ms, so the wait is over when that third request would be due.
    for (const Case& k : cases) {
        // Both cases share one server and its counter keeps running, so only the difference
        // belongs to this case.
        const int before = silent.requests();
        const RNetExternalIpv4Config c = config_for(silent.port(), k.setting);
        const int64_t start = rnet_os_monotonic_ms();
        EXPECT_EQ(rnet_external_ipv4_discover(&c, out, sizeof out), RNET_STUN_TIMEOUT);
        const int64_t took = rnet_os_monotonic_ms() - start;
        EXPECT_GE(took, k.at_least_ms) << k.setting;
        EXPECT_LT(took, 3000) << k.setting;  // never the five seconds asked for
        // Requests at 0 and 250 ms, and at 750 ms when the wait is a full second (a stalled machine may
        // lose the last one, never add one).
        EXPECT_LE(silent.requests() - before, k.sends) << k.setting;
        EXPECT_GE(silent.requests() - before, 2) << k.setting;
    }
}

TEST(StunDiscover, CoturnReportsTheMappingOfABoundLocalPort) {
    // Declared before the server and therefore destroyed after it, so the directory outlives the
    // process started with it.
    tessaly_test::TempDir dir;
    tessaly_test::TurnServer turn;
    ASSERT_TRUE(turn.start(dir.path()));
    const RNetExternalIpv4Config c = config_for(static_cast<uint16_t>(turn.port()), 1000);
    const unsigned port = tessaly_test::free_udp_run(1);
    const std::string bind = "127.0.0.1:" + std::to_string(port);
    char out[32];
    ASSERT_EQ(rnet_external_udp_endpoint_discover(&c, bind.c_str(), out, sizeof out), RNET_STUN_OK);
    // No address translation happens on loopback, so the mapping the server sees is the bound
    // endpoint itself.
    EXPECT_EQ(std::string(out), bind);
    ASSERT_EQ(rnet_external_ipv4_discover(&c, out, sizeof out), RNET_STUN_OK);
    EXPECT_STREQ(out, "127.0.0.1");
}

}  // namespace
