// Local addresses, free ports and endpoint port rewrites.
#include "net/rnet_address.h"

#include "common/test_util.h"
#include "common/udp_ports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

uint32_t ip(const char* quad) {
    unsigned a, b, c, d;
    std::sscanf(quad, "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

// Starts from a zeroed candidate; snprintf cuts a name that is longer than the field and still
// terminates it.
RNetIpv4Candidate cand(const char* quad, const char* name) {
    RNetIpv4Candidate c{};
    c.address = ip(quad);
    std::snprintf(c.ifname, sizeof c.ifname, "%s", name);
    return c;
}

// Joins the entries as address@interface with single spaces, so one string comparison checks
// count, order and names together. A count of zero or -1 gives an empty string. The count must not
// exceed the entries really written, although the normalizer may return more than it had room for.
std::string listing(const RNetIpv4Entry* e, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(s.empty() ? "" : " ") + e[i].address + "@" + e[i].ifname;
    return s;
}

TEST(LocalAddresses, RankDefaultRouteThenPrivateSharedPublicLinkLocalLoopback) {
    const std::vector<RNetIpv4Candidate> list = {
        cand("127.0.0.1", "lo"),      cand("8.8.8.8", "eth0"),    cand("169.254.3.4", "eth1"),
        cand("100.64.1.1", "tun0"),   cand("10.0.0.5", "eth0"),   cand("192.168.1.5", "wlan0"),
        cand("172.16.0.1", "br0"),    cand("172.32.0.1", "br1"),  cand("0.1.2.3", "odd"),
        cand("224.0.0.1", "mcast"),   cand("255.255.255.255", "bcast"),
    };
    // Larger than the candidate list, so room never decides what is listed.
    RNetIpv4Entry out[16];
    struct Case {
        const char* default_route;
        const char* expected;
    } cases[] = {
        {"192.168.1.5",
         "192.168.1.5@wlan0 10.0.0.5@eth0 172.16.0.1@br0 100.64.1.1@tun0 8.8.8.8@eth0 172.32.0.1@br1 "
         "169.254.3.4@eth1 127.0.0.1@lo"},
        {"8.8.8.8",
         "8.8.8.8@eth0 10.0.0.5@eth0 172.16.0.1@br0 192.168.1.5@wlan0 100.64.1.1@tun0 172.32.0.1@br1 "
         "169.254.3.4@eth1 127.0.0.1@lo"},
        {"0.0.0.0",
         "10.0.0.5@eth0 172.16.0.1@br0 192.168.1.5@wlan0 100.64.1.1@tun0 8.8.8.8@eth0 172.32.0.1@br1 "
         "169.254.3.4@eth1 127.0.0.1@lo"},
    };
    for (const Case& c : cases) {
        const int n = rnet_ipv4_normalize_candidates(list.data(), list.size(), ip(c.default_route), out, 16);
        EXPECT_EQ(listing(out, n), c.expected) << c.default_route;
    }
}

TEST(LocalAddresses, AnAddressOnTwoInterfacesIsListedOnceUnderTheSmallerName) {
    const RNetIpv4Candidate list[] = {cand("10.0.0.5", "wlan0"), cand("10.0.0.5", "eth0"), cand("10.0.0.6", "")};
    RNetIpv4Entry out[4];
    const int n = rnet_ipv4_normalize_candidates(list, 3, 0, out, 4);
    EXPECT_EQ(listing(out, n), "10.0.0.5@eth0 10.0.0.6@Unnamed interface");
}

TEST(LocalAddresses, MoreAddressesThanRoomAreCountedButNotWritten) {
    std::vector<RNetIpv4Candidate> list;
    for (int i = 1; i <= 11; ++i) list.push_back(cand(("10.0.0." + std::to_string(i)).c_str(), "eth0"));
    // One entry more than the room of 8 passed below; the ninth is a guard.
    RNetIpv4Entry out[9];
    // The fill pattern must still be in the guard afterwards, which shows that nothing was written
    // past the eighth entry.
    std::memset(out, 0x7A, sizeof out);
    // The result is the full number of addresses, 11, not the 8 written, so a caller must limit
    // its loop to its own room.
    EXPECT_EQ(rnet_ipv4_normalize_candidates(list.data(), list.size(), 0, out, 8), 11);
    EXPECT_STREQ(out[7].address, "10.0.0.8");
    EXPECT_EQ(out[8].address[0], 0x7A);
    // No buffer and no room is a valid way to ask just for the count.
    EXPECT_EQ(rnet_ipv4_normalize_candidates(list.data(), list.size(), 0, nullptr, 0), 11);

    // A null pointer is accepted only together with a zero count or zero room; with a non-zero one
    // the result is -1.
    EXPECT_EQ(rnet_ipv4_normalize_candidates(nullptr, 0, 0, out, 8), 0);
    EXPECT_EQ(rnet_ipv4_normalize_candidates(nullptr, 1, 0, out, 8), -1);
    EXPECT_EQ(rnet_ipv4_normalize_candidates(list.data(), 1, 0, nullptr, 1), -1);
    EXPECT_EQ(rnet_ipv4_enumerate(nullptr, 1), -1);
}

// A network of its own: a veth pair carrying 192.168.1.5 (with the default route) and 10.0.0.5, another
// carrying 169.254.3.4, loopback, and a link that is up without a carrier.
TEST(LocalAddresses, TheInterfacesOfANetworkNamespaceAreListedRanked) {
    // The lambda reports by returning text that is compared outside it. Its "no links" and "no
    // carrier" results fail that comparison and name the step that went wrong, while an empty
    // result skips the test.
    const auto r = tessaly_test::run_with_private_network([] {
        using tessaly_test::run_ip;
        // The chain stops at the first command that fails; each pair must exist before its ends
        // can be given addresses.
        const bool made = run_ip({"link", "add", "np0", "type", "veth", "peer", "name", "np1"}) &&
                          run_ip({"link", "add", "np2", "type", "veth", "peer", "name", "np3"}) &&
                          run_ip({"addr", "add", "192.168.1.5/24", "dev", "np0"}) &&
                          run_ip({"addr", "add", "10.0.0.5/8", "dev", "np1"}) &&
                          run_ip({"addr", "add", "169.254.3.4/16", "dev", "np2"}) &&
                          // Up without a carrier (its peer stays down): not offered.
                          run_ip({"link", "add", "np4", "type", "veth", "peer", "name", "np5"}) &&
                          run_ip({"addr", "add", "10.9.9.9/8", "dev", "np4"});
        for (const char* dev : {"np0", "np1", "np2", "np3", "np4"}) run_ip({"link", "set", dev, "up"});
        if (!made || !run_ip({"route", "add", "default", "via", "192.168.1.1"})) return std::string("no links");
        // A veth end has a carrier only once its peer is up too, and that can take a moment;
        // listing earlier could miss addresses.
        if (!tessaly_test::wait_links_running({"np0", "np1", "np2", "np3"})) return std::string("no carrier");
        RNetIpv4Entry out[8];
        const int n = rnet_ipv4_enumerate(out, 8);
        return listing(out, n);
    });
    if (!r) GTEST_SKIP() << "no network namespace on this machine";
    EXPECT_EQ(*r, "192.168.1.5@np0 10.0.0.5@np1 169.254.3.4@np2 127.0.0.1@lo");
}

// Builds one line of results in a private network, where the ports from 7777 on are not taken by
// other programs of the machine.
TEST(FreePorts, TheSearchStartsAt7777For32PortsByDefault) {
    const auto r = tessaly_test::run_with_private_network([] {
        std::string s = std::to_string(rnet_udp_find_free_port(0, 0));
        // Keeps the holders alive until the lambda ends, so that the ports stay taken across the
        // following searches.
        std::vector<std::unique_ptr<tessaly_test::UdpHolder>> held;
        // Takes 24 ports, 7777 to 7800, so the next search must give 7801.
        for (int p = 7777; p <= 7800; ++p) held.push_back(std::make_unique<tessaly_test::UdpHolder>(p));
        s += " " + std::to_string(rnet_udp_find_free_port(0, 0));
        // Two flags written together: "01" means that 7777 is taken and 7801 is free.
        s += " " + std::to_string(rnet_udp_port_available(7777)) + std::to_string(rnet_udp_port_available(7801));
        // Now all 32 ports of the default span, 7777 to 7808, are taken.
        for (int p = 7801; p <= 7808; ++p) held.push_back(std::make_unique<tessaly_test::UdpHolder>(p));
        s += " " + std::to_string(rnet_udp_find_free_port(0, 0));      // 7809 is free but past the span
        s += " " + std::to_string(rnet_udp_find_free_port(70000, -3));  // the same defaults
        // Five ports from 7805 reach 7809; the first four are held, so the last one is found.
        s += " " + std::to_string(rnet_udp_find_free_port(7805, 5));
        // A span that would run past 65535 is still searched, and its first port is free.
        s += " " + std::to_string(rnet_udp_find_free_port(65535, 10));
        return s;
    });
    if (!r) GTEST_SKIP() << "no network namespace on this machine";
    EXPECT_EQ(*r, "7777 7801 01 -1 -1 7809 65535");
}

TEST(FreePorts, PortsOutsideTheRangeAreNeverAvailable) {
    EXPECT_EQ(rnet_udp_port_available(0), 0);
    EXPECT_EQ(rnet_udp_port_available(65536), 0);
    EXPECT_EQ(rnet_udp_port_available(-1), 0);
    // The port was free a moment ago, so a 0 below comes from the holder; that is why its bind is
    // asserted first.
    const unsigned port = tessaly_test::free_udp_run(1);
    tessaly_test::UdpHolder holder(port);
    ASSERT_TRUE(holder.bound());
    EXPECT_EQ(rnet_udp_port_available(static_cast<int>(port)), 0);
}

// The host is what stands before the last colon, so "a:b:1" becomes "a:b:2", and an empty host
// becomes 0.0.0.0. The old port need not be a number or be there at all. A host of 70 characters
// is cut to 63. Ports outside 1 to 65535 give -1 and leave the text as it was.
TEST(EndpointText, ThePortIsRewrittenKeepingTheHost) {
    const std::string long_host(70, 'h');
    struct Case {
        std::string text;
        int port;
        int result;
        std::string expected;
    } cases[] = {
        {"1.2.3.4:7777", 9000, 0, "1.2.3.4:9000"},
        {":7777", 9000, 0, "0.0.0.0:9000"},
        {"", 9000, 0, "0.0.0.0:9000"},
        {":", 9000, 0, "0.0.0.0:9000"},
        {"lanhost", 1, 0, "lanhost:1"},
        {"lanhost:abc", 65535, 0, "lanhost:65535"},
        {"a:b:1", 2, 0, "a:b:2"},
        {long_host + ":1", 5, 0, long_host.substr(0, 63) + ":5"},
        {"1.2.3.4:7777", 0, -1, "1.2.3.4:7777"},
        {"1.2.3.4:7777", 65536, -1, "1.2.3.4:7777"},
    };
    for (const Case& c : cases) {
        char buf[128];
        std::snprintf(buf, sizeof buf, "%s", c.text.c_str());
        EXPECT_EQ(rnet_endpoint_set_port(buf, sizeof buf, c.port), c.result) << c.text;
        EXPECT_EQ(std::string(buf), c.expected) << c.text;
    }
    // Exactly full: 12 characters and the terminator. A five-digit port would need 14 bytes, and
    // the refused call must leave the old text whole.
    char small[13] = "1.2.3.4:7777";
    EXPECT_EQ(rnet_endpoint_set_port(small, sizeof small, 10000), -1);  // 13 characters do not fit
    EXPECT_STREQ(small, "1.2.3.4:7777");
    EXPECT_EQ(rnet_endpoint_set_port(small, 3, 1), -1);
    EXPECT_EQ(rnet_endpoint_set_port(nullptr, 10, 1), -1);
}

// The agent takes the address the match's bind names, but loopback while the TURN server is there (an agent
// on another address of the machine is never given a relay on loopback).
TEST(IceBindAddress, TheNamedHostOrLoopbackForALoopbackTurnServerElseTheFirstAddress) {
    RNetIpv4Entry first[1];
    // The expected fallback depends on the machine, so it is read at run time; it is empty when no
    // address is listed.
    const std::string machine = rnet_ipv4_enumerate(first, 1) > 0 ? first[0].address : "";
    const struct {
        const char* bind;
        const char* turn;
        std::string expected;
    } cases[] = {
        {"127.0.0.1:7790", "127.0.0.1", "127.0.0.1"},   {"127.0.0.2:7790", nullptr, "127.0.0.2"},
        {"10.0.0.5:7790", "127.0.0.1", "127.0.0.1"},    {"10.0.0.5:7790", "turn.example", "10.0.0.5"},
        {"0.0.0.0:7777", "127.0.0.1", "127.0.0.1"},     {nullptr, "localhost", "127.0.0.1"},
        {"0.0.0.0:7777", "turn.example", machine},      {"", nullptr, machine},
        {"not an endpoint", "10.77.0.1", machine},
    };
    for (const auto& c : cases) {
        // Null rows are replaced by words here, because a std::string must not be built from a
        // null pointer.
        SCOPED_TRACE(std::string(c.bind ? c.bind : "(null)") + " turn=" + (c.turn ? c.turn : "(none)"));
        // Old content in the buffer shows that the call writes its result each time, even an empty
        // one.
        char out[64] = "stale";
        rnet_ice_bind_address(c.bind, c.turn, out, sizeof out);
        EXPECT_EQ(out, c.expected);
    }
}

}  // namespace
