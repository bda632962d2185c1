// The lobby's measuring tools and the host's endpoint advertisement, and what the lobby pump does with
// them: on loopback, or in network namespaces of the test's own where a test needs a LAN, broadcasts or
// other addresses, or must keep a public server out of reach.
#include "net/psx_lobby.h"
#include "net/psx_lobby_internal.h"
#include "net/rnet_address.h"
#include "net/rnet_ice_rtt.h"
#include "net/rnet_lan_beacon.h"
#include "net/rnet_platform.h"
#include "net/rnet_rtt_probe.h"

#include "common/test_util.h"
#include "common/udp_ports.h"
#include "fake_stun_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A plain UDP socket on 127.0.0.1 that the test writes datagrams from.
struct Udp {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    Udp() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Udp() { ::close(fd); }
    void send_to(uint16_t to, const std::string& text) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    std::string receive(int timeout_ms = 2000) const {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return "";
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
};

std::string loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

int pump_for_rtt(RNetRttProbe* p, int* rtt) {
    for (int i = 0; i < 200; ++i) {
        const int r = rnet_rtt_probe_pump(p, rtt);
        if (r != 0) return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

TEST(RttProbe, AnswersPingsLearnsItsPeerAndThenAnswersOnlyIt) {
    const unsigned port = tessaly_test::free_udp_run(1);
    RNetRttProbe* p = nullptr;
    ASSERT_EQ(rnet_rtt_probe_open(&p, loopback(static_cast<uint16_t>(port)).c_str()), 0);
    EXPECT_EQ(rnet_rtt_probe_peer_known(p), 0);
    Udp member, stranger;
    member.send_to(static_cast<uint16_t>(port), "RNETDJ1\nPING\n");
    EXPECT_EQ(pump_for_rtt(p, nullptr), 0);
    EXPECT_EQ(member.receive(), "RNETDJ1\nPONG\n0\n");
    EXPECT_EQ(rnet_rtt_probe_peer_known(p), 1);
    // Known peer: someone else's ping (with a spoofable source) is not reflected.
    stranger.send_to(static_cast<uint16_t>(port), "RNETDJ1\nPING\n123\n");
    member.send_to(static_cast<uint16_t>(port), "RNETDJ1\nPING\n456\n");
    pump_for_rtt(p, nullptr);
    EXPECT_EQ(member.receive(), "RNETDJ1\nPONG\n456\n");
    EXPECT_EQ(stranger.receive(200), "");
    rnet_rtt_probe_close(&p);
    EXPECT_EQ(p, nullptr);
}

TEST(RttProbe, WithoutAPeerOnlyAFewPingsASecondAreAnswered) {
    RNetRttProbe* p = nullptr;
    const unsigned port = tessaly_test::free_udp_run(1);
    ASSERT_EQ(rnet_rtt_probe_open(&p, loopback(static_cast<uint16_t>(port)).c_str()), 0);
    Udp flood;
    for (int i = 0; i < 40; ++i) {
        flood.send_to(static_cast<uint16_t>(port), "RNETDJ1\nPING\n1\n");
        rnet_rtt_probe_pump(p, nullptr);
        rnet_rtt_probe_set_peer(p, nullptr);  // keep it peerless: each ping would teach it the sender
    }
    int answers = 0;
    while (!flood.receive(100).empty()) ++answers;
    EXPECT_GE(answers, 1);
    EXPECT_LE(answers, 2 * kRNetRttUnknownAnswersPerSecond);
    rnet_rtt_probe_close(&p);
}

TEST(RttProbe, TwoWaitingPongsNeedTwoPumps) {
    RNetRttProbe* a = nullptr;
    RNetRttProbe* b = nullptr;
    const unsigned pa = tessaly_test::free_udp_run(1);
    ASSERT_EQ(rnet_rtt_probe_open(&a, loopback(static_cast<uint16_t>(pa)).c_str()), 0);
    ASSERT_EQ(rnet_rtt_probe_open(&b, nullptr), 0);
    ASSERT_EQ(rnet_rtt_probe_set_peer(b, loopback(static_cast<uint16_t>(pa)).c_str()), 0);
    ASSERT_EQ(rnet_rtt_probe_ping(b), 0);
    ASSERT_EQ(rnet_rtt_probe_ping(b), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pump_for_rtt(a, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int rtt = -1;
    EXPECT_EQ(rnet_rtt_probe_pump(b, &rtt), 1);
    EXPECT_GE(rtt, 0);
    EXPECT_EQ(rnet_rtt_probe_pump(b, &rtt), 1);
    EXPECT_EQ(rnet_rtt_probe_pump(b, &rtt), 0);
    int once = -1;
    EXPECT_EQ(rnet_rtt_probe_once("127.0.0.1:1", 20, &once), 0);
    rnet_rtt_probe_close(&a);
    rnet_rtt_probe_close(&b);
}

TEST(LanBeacon, AnnouncementsAreCheckedKeptFiveSecondsAndTheOldestMakesRoom) {
    const unsigned port = tessaly_test::free_udp_run(1);
    RNetLanBeacon* l = nullptr;
    ASSERT_EQ(rnet_lan_beacon_listen_open(&l, static_cast<uint16_t>(port)), 0);
    Udp sender;
    const uint16_t to = static_cast<uint16_t>(port);
    sender.send_to(to, "RNETBC1\nANNOUNCE\nX\n192.168.1.5:7777x\nGame\n");  // something after the port
    sender.send_to(to, "RNETBC1\nANNOUNCE\nY\n8.8.8.8:7777\nGame\n");      // not a LAN address
    sender.send_to(to, "RNETBC1\nANNOUNCE\nZ\n192.168.1.5:7777\n");         // no game line: fine
    sender.send_to(to, "RNETBC1\nANNOUNCE\nW\n192.168.1.6:7777");           // nor a line end after the endpoint
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(rnet_lan_beacon_listen_pump_at(l, 1000), 2);
    char out[64];
    EXPECT_EQ(rnet_lan_beacon_lookup_at(l, "W", out, sizeof out, 1000), 1);
    EXPECT_EQ(rnet_lan_beacon_lookup_at(l, "Z", out, sizeof out, 6000), 1);
    EXPECT_STREQ(out, "192.168.1.5:7777");
    EXPECT_EQ(rnet_lan_beacon_lookup_at(l, "Z", out, sizeof out, 6001), 0);
    EXPECT_EQ(rnet_lan_beacon_lookup_at(l, "X", out, sizeof out, 1000), 0);
    for (int i = 0; i < 32; ++i) {
        sender.send_to(to, "RNETBC1\nANNOUNCE\nN" + std::to_string(i) + "\n10.0.0." + std::to_string(i + 1) + ":7777\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        rnet_lan_beacon_listen_pump_at(l, 2000 + i);
    }
    EXPECT_EQ(rnet_lan_beacon_lookup_at(l, "Z", out, sizeof out, 2100), 0);  // heard longest ago: replaced
    EXPECT_EQ(rnet_lan_beacon_lookup_at(l, "N31", out, sizeof out, 2100), 1);
    EXPECT_EQ(rnet_lan_beacon_lookup_at(l, "N0", out, sizeof out, 2100), 1);
    rnet_lan_beacon_close(&l);
}

// A heard or published endpoint is a private dotted quad and a port, written plainly.
TEST(LanBeacon, OnlyPlainPrivateEndpointsAreValid) {
    const struct {
        const char* endpoint;
        int valid;
    } cases[] = {
        {"192.168.1.5:7777", 1},      {"10.0.0.1:1", 1},           {"172.31.255.255:65535", 1},
        {"4294967306.0.0.1:7777", 0},  // past 32 bits, would wrap to 10
        {"+10.0.0.1:7777", 0},        {" 10.0.0.1:7777", 0},       {"10.0.0.1: 7777", 0},
        {"10.0.0.1:+7777", 0},        {"10.0.0.1:0", 0},           {"10.0.0.1:65536", 0},
        {"10.0.0.1:7777x", 0},        {"10.0.0:7777", 0},          {"8.8.8.8:7777", 0},
        {"172.32.0.1:7777", 0},       {":7777", 0},                {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rnet_lan_endpoint_valid(c.endpoint), c.valid) << c.endpoint;
}

// Inside a private network: a LAN link (a veth pair whose far end goes nowhere) with cidr on it, ready
// once this machine lists address among its own; a veth has carrier only a moment after it is set up.
bool lan_link(const std::string& cidr, const char* address) {
    if (!tessaly_test::run_ip({"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"}) ||
        !tessaly_test::run_ip({"addr", "add", cidr, "dev", "lan0"}) ||
        !tessaly_test::run_ip({"link", "set", "lan0", "up"}) ||
        !tessaly_test::run_ip({"link", "set", "lan1", "up"}))
        return false;
    for (int i = 0; i < 500; ++i) {
        RNetIpv4Entry entries[8];
        const int n = rnet_ipv4_enumerate(entries, 8);
        for (int k = 0; k < n; ++k)
            if (std::strcmp(entries[k].address, address) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The publisher's broadcast goes to 255.255.255.255: only ever inside a namespace with a LAN of its own.
TEST(LanBeacon, APublishedLobbyIsHeardByBroadcast) {
    const auto result = tessaly_test::run_with_private_network([]() -> std::string {
        if (!lan_link("192.168.77.2/24", "192.168.77.2") ||
            !tessaly_test::run_ip({"route", "add", "default", "dev", "lan0"}))
            return "no LAN";
        RNetLanBeacon* pub = nullptr;
        RNetLanBeacon* listen = nullptr;
        if (rnet_lan_beacon_listen_open(&listen, 0) != 0 || rnet_lan_beacon_publish_open(&pub, 0) != 0) return "open";
        if (rnet_lan_beacon_publish_set(pub, "L7", "8.8.8.8:7777", "Game") != -1) return "public accepted";
        if (rnet_lan_beacon_publish_tick(pub) != 0) return "tick without announcement";
        if (rnet_lan_beacon_publish_set(pub, "L7", "192.168.77.2:7777", "Game") != 0) return "set";
        if (rnet_lan_beacon_publish_tick(pub) != 0) return "tick";
        char out[64] = "";
        for (int i = 0; i < 100 && !out[0]; ++i) {
            rnet_lan_beacon_listen_pump(listen);
            rnet_lan_beacon_lookup(listen, "L7", out, sizeof out);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        rnet_lan_beacon_close(&pub);
        rnet_lan_beacon_close(&listen);
        return out;
    });
    if (!result) GTEST_SKIP() << "no network namespace here";
    EXPECT_EQ(*result, "192.168.77.2:7777");
}

TEST(IceRtt, AnUnconnectedProbeWithTurnRestartsRelayOnlyOnce) {
    RNetIceConfig c{};
    c.bind_address = "127.0.0.1";
    c.turn_host = "127.0.0.1";
    c.turn_port = static_cast<uint16_t>(tessaly_test::free_udp_run(1));
    c.turn_user = "u";
    c.turn_password = "p";
    c.controlling = 1;
    RNetIceRtt* p = nullptr;
    const int64_t before = rnet_os_monotonic_ms();
    ASSERT_EQ(rnet_ice_rtt_open(&p, &c, nullptr, nullptr), 0);
    const int64_t after = rnet_os_monotonic_ms();
    rnet_ice_rtt_pump_at(p, before + kRNetIceRttFallbackMs - 1);
    EXPECT_EQ(rnet_ice_rtt_relay_fallback_done(p), 0);
    rnet_ice_rtt_pump_at(p, after + kRNetIceRttFallbackMs);
    EXPECT_EQ(rnet_ice_rtt_relay_fallback_done(p), 1);
    char path[16];
    rnet_ice_rtt_selected_path(p, path, sizeof path);
    EXPECT_STREQ(path, "pending");
    EXPECT_EQ(rnet_ice_rtt_ms(p), -1);
    rnet_ice_rtt_pump_at(p, after + 4 * kRNetIceRttFallbackMs);  // never a second time
    EXPECT_EQ(rnet_ice_rtt_relay_fallback_done(p), 1);
    rnet_ice_rtt_close(&p);
    rnet_ice_rtt_selected_path(nullptr, path, sizeof path);
    EXPECT_STREQ(path, "none");
}

TEST(LobbyMeasure, AGuestReportsWhatItMeasuredAsSignal102) {
    // A guest in a two-seat lobby whose host is the test's socket: the pong the "host" sends back
    // carries a stamp 35 ms old.
    Udp host;
    std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "127.0.0.1:%u", tessaly_test::free_udp_run(1));
    g_lc.in_lobby = 1;
    g_lc.open = 1;
    g_lc.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // never written: not upgraded
    std::snprintf(g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint, "127.0.0.1:%u", host.port);
    std::snprintf(g_lc.join.peer, sizeof g_lc.join.peer, "127.0.0.1:%u", host.port);
    std::snprintf(g_lc.player_id, sizeof g_lc.player_id, "G");
    g_lc.slots[0] = PsxLobbySlot{0, "H", "Host", 0, 0, 0, 0, 0};
    g_lc.slots[1] = PsxLobbySlot{1, "G", "Guest", 0, 0, 0, 0, 0};
    g_lc.slot_count = 2;
    lobby_rtt_step();
    const std::string ping = host.receive();
    ASSERT_EQ(ping.rfind("RNETDJ1\nPING\n", 0), 0u) << ping;
    char pong[64];
    std::snprintf(pong, sizeof pong, "RNETDJ1\nPONG\n%lld\n", static_cast<long long>(rnet_os_monotonic_ms() - 35));
    uint16_t guest_port = 0;
    sscanf(g_lc.local_bind, "127.0.0.1:%hu", &guest_port);
    host.send_to(guest_port, pong);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lobby_rtt_step();
    ASSERT_EQ(g_lc.send_count, 1);
    int ms = 0;
    ASSERT_EQ(std::sscanf(g_lc.send_queue[0],
                          R"({"op":"signal","lobby_id":"","to_player_id":"","type":102,"flag":0,"text":"%d"})", &ms),
              1)
        << g_lc.send_queue[0];
    EXPECT_GE(ms, 35);
    EXPECT_LT(ms, 35 + 1000);
    EXPECT_EQ(g_lc.member_latency[0], ms);
    lobby_rtt_close();
}

// The LAN endpoints of the list are private addresses: the pings go to a dummy link inside a namespace
// of the test's own, never onto the machine's network (a veth pair whose other end
// goes nowhere).
TEST(LobbyMeasure, AListOfThirtyTwoLobbiesProbesAtMostFiveEndpointsEach) {
    const auto result = tessaly_test::run_with_private_network([]() -> std::string {
        if (!lan_link("10.0.0.1/8", "10.0.0.1")) return "no LAN";
        g_lc.list_count = kPsxLobbyListMax;
        for (int i = 0; i < kPsxLobbyListMax; ++i) {
            PsxLobbyListEntry& e = g_lc.list[i];
            e = PsxLobbyListEntry{};
            std::snprintf(e.lobby_id, sizeof e.lobby_id, "L%d", i);
            std::snprintf(e.host_endpoint, sizeof e.host_endpoint, "127.0.0.%d:7000", i + 1);
            for (int k = 0; k < 4; ++k) std::snprintf(e.lan_endpoints[k], 64, "10.%d.0.%d:7777", i + 1, k + 1);
            e.lan_endpoint_count = 4;
            e.rtt_ms = -1;
        }
        lobby_list_rtt_start(1);
        const std::string figures = std::to_string(g_lrtt.list_active) + " " + std::to_string(g_lrtt.pend_count) +
                                    " " + std::to_string(g_lrtt.pend_lobby_idx[PsxLobbyRttState::kPendingMax - 1]);
        lobby_rtt_reset_all();
        return figures + " " + std::to_string(g_lrtt.list_active);
    });
    if (!result) GTEST_SKIP() << "no network namespace here";
    // Active, 32 x 5 pings pending (the table's limit), the last one the last entry's; inactive after a reset.
    EXPECT_EQ(*result, "1 160 31 0");
}

// A lobby host in a two-seat waiting room as the server's messages would leave it; its lobby socket is a
// TCP socket never connected, so requests wait in the send queue for the test to read.
void host_in_lobby(const char* host_endpoint) {
    g_lc.open = 1;
    g_lc.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    g_lc.in_lobby = 1;
    g_lc.is_host = 1;
    std::snprintf(g_lc.player_id, sizeof g_lc.player_id, "H");
    std::snprintf(g_lc.join.host_endpoint, sizeof g_lc.join.host_endpoint, "%s", host_endpoint);
    g_lc.slots[0] = PsxLobbySlot{0, "H", "Host", 0, 0, 0, 0, 0};
    g_lc.slots[1] = PsxLobbySlot{1, "G", "Guest", 0, 0, 0, 0, 0};
    g_lc.slot_count = 2;
}

// The requests waiting in the send queue, taken out of it.
std::vector<nlohmann::json> take_requests() {
    std::vector<nlohmann::json> out;
    for (int i = 0; i < g_lc.send_count; ++i) out.push_back(nlohmann::json::parse(g_lc.send_queue[i], nullptr, false));
    g_lc.send_count = 0;
    return out;
}

// After "created" the host asks STUN for its public endpoint: the lobby's own STUN server (the test's)
// on the first two attempts, the built-in public one on the last two. This runs in a network namespace
// of the test's own, where the public server's name does not resolve, so those two fail and nothing
// leaves the machine.
TEST(LobbyHostEndpoint, StunAttemptsKeepTheServersEndpointUnlessOneFindsAPublicMapping) {
    using stun_test::address_attr;
    struct Case {
        const char* name;
        const char* server_endpoint;
        std::vector<uint32_t> mapped;  // what the lobby's STUN server answers, request by request (port 40000)
        int requests;                  // how many reach it
        const char* advertised;        // the host endpoint kept and sent with "set_host_endpoint"
        std::vector<std::string> said, unsaid;
    } cases[] = {
        {"two private answers and two failures",
         "203.0.113.5:7777",
         {0x0A000005, 0xC0A80105},  // 10.0.0.5, 192.168.1.5
         2,
         "203.0.113.5:7777",
         {"psx_lobby: STUN mapped private 10.0.0.5:40000 (bind=127.0.0.1:",
          "psx_lobby: STUN mapped private 192.168.1.5:40000 (bind=0.0.0.0:", "psx_lobby: STUN advertise failed (",
          ") — keeping 203.0.113.5:7777\n"},
         {"failed (-1)"}},  // the error told is the last attempt's, which failed
        {"a public answer on the second attempt",
         "203.0.113.5:7777",
         {0x0A000005, 0xC6336414},  // 10.0.0.5, 198.51.100.20
         2,
         "198.51.100.20:40000",
         {"psx_lobby: STUN mapped private 10.0.0.5:40000", "psx_lobby: advertised host_endpoint=198.51.100.20:40000"},
         {"STUN advertise failed"}},
        {"a loopback endpoint", "127.0.0.1:7777", {}, 0, "127.0.0.1:7777",
         {"psx_lobby: advertised host_endpoint=127.0.0.1:7777"}, {"STUN"}},
    };
    for (const Case& c : cases) {
        const auto result = tessaly_test::run_with_private_network([&]() -> std::string {
            const std::vector<uint32_t> mapped = c.mapped;
            stun_test::FakeStunServer stun([mapped](int n, const uint8_t* tid) {
                std::vector<std::pair<bool, std::vector<uint8_t>>> out;
                if (n < static_cast<int>(mapped.size()))
                    out.emplace_back(false, stun_test::response({address_attr(0x0020, mapped[n], 40000)}, tid));
                return out;
            });
            host_in_lobby(c.server_endpoint);
            std::snprintf(g_lc.local_bind, sizeof g_lc.local_bind, "127.0.0.1:%u", tessaly_test::free_udp_run(1));
            g_lc.turn.ok = 1;
            std::snprintf(g_lc.turn.stun_host, sizeof g_lc.turn.stun_host, "127.0.0.1");
            g_lc.turn.stun_port = stun.port();
            g_lrtt.host_adv_state = 1;
            tessaly_test::CapturedOutput out;
            out.capture();
            lobby_host_adv_step();
            out.collect();
            std::string advertised;
            for (const nlohmann::json& r : take_requests())
                if (r.value("op", "") == "set_host_endpoint") advertised = r.value("host_endpoint", "");
            return std::to_string(stun.requests()) + "|" + advertised + "|" + g_lc.join.host_endpoint + "|" +
                   std::to_string(g_lrtt.host_adv_state) + "\n" + out.err;
        });
        if (!result) GTEST_SKIP() << "no network namespace here";
        const std::string figures = result->substr(0, result->find('\n'));
        const std::string log = result->substr(result->find('\n') + 1);
        // Then the advertisement is done.
        EXPECT_EQ(figures, std::to_string(c.requests) + "|" + c.advertised + "|" + c.advertised + "|2") << c.name;
        for (const std::string& text : c.said)
            EXPECT_NE(log.find(text), std::string::npos) << c.name << ": " << text << "\n" << log;
        for (const std::string& text : c.unsaid)
            EXPECT_EQ(log.find(text), std::string::npos) << c.name << ": " << text << "\n" << log;
    }
}

// One listed lobby with more endpoints than are pinged: what the LAN beacon heard first, then its LAN
// endpoint on this machine's subnet, then its other LAN endpoints; the host endpoint would be sixth.
// In a namespace: 10.9.8.1/24 is this machine's, and 10.50.0.0/24 is routed to it without being one of
// its addresses, so a single socket on port 7777 receives every ping, in the order they were sent.
TEST(LobbyMeasure, AListEntryIsPingedOnItsSameSubnetEndpointFirstAndOnFiveAtMost) {
    const auto result = tessaly_test::run_with_private_network([]() -> std::string {
        if (!lan_link("10.9.8.1/24", "10.9.8.1") ||
            !tessaly_test::run_ip({"route", "add", "local", "10.50.0.0/24", "dev", "lo"}))
            return "no LAN";
        const int sink = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(sink, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(7777);
        if (::bind(sink, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) return "no sink";

        if (rnet_lan_beacon_listen_open(&g_lrtt.lan_beacon_listen, 0) != 0) return "no listener";
        Udp beacon;
        beacon.send_to(kRNetLanBeaconPort, "RNETBC1\nANNOUNCE\nL1\n10.50.0.9:7777\nGame\n");
        int heard = 0;
        for (int i = 0; i < 200 && heard == 0; ++i) {
            heard = rnet_lan_beacon_listen_pump(g_lrtt.lan_beacon_listen);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (heard != 1) return "beacon not heard";

        g_lc.list_count = 1;
        PsxLobbyListEntry& e = g_lc.list[0];
        e = PsxLobbyListEntry{};
        std::snprintf(e.lobby_id, sizeof e.lobby_id, "L1");
        std::snprintf(e.host_endpoint, sizeof e.host_endpoint, "127.0.0.1:7777");
        const char* lan[] = {"10.50.0.1:7777", "10.50.0.2:7777", "10.9.8.1:7777", "10.50.0.3:7777"};
        for (int k = 0; k < 4; ++k) std::snprintf(e.lan_endpoints[k], sizeof e.lan_endpoints[k], "%s", lan[k]);
        e.lan_endpoint_count = 4;
        e.rtt_ms = -1;
        lobby_list_rtt_start(1);

        std::string order = std::to_string(g_lrtt.pend_count) + ":";
        for (;;) {
            pollfd p{sink, POLLIN, 0};
            if (::poll(&p, 1, 300) != 1) break;
            char buf[128], control[128];
            iovec iov{buf, sizeof buf};
            msghdr m{};
            m.msg_iov = &iov;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            if (::recvmsg(sink, &m, 0) <= 0) break;
            for (cmsghdr* h = CMSG_FIRSTHDR(&m); h; h = CMSG_NXTHDR(&m, h)) {
                if (h->cmsg_level != IPPROTO_IP || h->cmsg_type != IP_PKTINFO) continue;
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(h), sizeof info);
                char text[INET_ADDRSTRLEN];
                ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
                order += std::string(" ") + text;
            }
        }
        lobby_rtt_reset_all();
        ::close(sink);
        return order;
    });
    if (!result) GTEST_SKIP() << "no network namespace here";
    EXPECT_EQ(*result, "5: 10.50.0.9 10.9.8.1 10.50.0.1 10.50.0.2 10.50.0.3");
}

// The waiting room's ICE probe needs TURN to run relay-only: with force_turn and a credential that lacks
// its password, none is started. The TURN server named is a port nobody answers on.
TEST(LobbyMeasure, ForceTurnWithoutATurnPasswordStartsNoIceProbe) {
    struct Case {
        bool force_turn;
        const char* password;
        bool probe;
    } cases[] = {{true, "", false}, {true, "secret", true}, {false, "", true}};
    for (const Case& c : cases) {
        const auto result = tessaly_test::run_with_deadline(
            [&]() -> std::string {
                host_in_lobby("203.0.113.5:7777");
                g_lc.open = 0;  // what the probe signals goes nowhere
                g_lc.turn.ok = 1;
                std::snprintf(g_lc.turn.stun_host, sizeof g_lc.turn.stun_host, "127.0.0.1");
                g_lc.turn.stun_port = static_cast<int32_t>(tessaly_test::free_udp_run(1));
                std::snprintf(g_lc.turn.turn_host, sizeof g_lc.turn.turn_host, "127.0.0.1");
                g_lc.turn.turn_port = g_lc.turn.stun_port;
                std::snprintf(g_lc.turn.username, sizeof g_lc.turn.username, "u");
                std::snprintf(g_lc.turn.password, sizeof g_lc.turn.password, "%s", c.password);
                g_lc.caps.valid = 1;
                g_lc.caps.force_turn = c.force_turn ? 1 : 0;
                lobby_ice_rtt_step();
                const bool started = g_lrtt.ice_rtt != nullptr;
                lobby_ice_rtt_stop();
                return started ? "probe" : "none";
            },
            20);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, c.probe ? "probe" : "none") << c.force_turn << " '" << c.password << "'";
    }
}

// The lobby's waiting-room ICE probe against the test's own probe as the other member, signals carried
// through the lobby's send queue one way and its signal messages the other; the lobby's clock is the
// test's. A two-seat room reports the path class when it is found and again 10 s later; a room of three
// reports nothing. In a namespace whose one LAN address both probes bind.
uint64_t s_lobby_clock = 1000000;
uint64_t lobby_clock() { return s_lobby_clock; }

std::string path_reports_with_seats(int seats) {
    if (!lan_link("10.9.8.1/24", "10.9.8.1")) return "no LAN";
    lobby_set_clock_for_tests(lobby_clock);
    host_in_lobby("203.0.113.5:7777");
    if (seats == 3) {
        g_lc.slots[2] = PsxLobbySlot{2, "X", "Third", 0, 0, 0, 0, 0};
        g_lc.slot_count = 3;
    }
    g_lc.turn.ok = 1;  // STUN only, at a port nobody answers on
    std::snprintf(g_lc.turn.stun_host, sizeof g_lc.turn.stun_host, "127.0.0.1");
    g_lc.turn.stun_port = static_cast<int32_t>(tessaly_test::free_udp_run(1));

    std::vector<RNetIceSignal> to_lobby;
    const auto collect = [](const RNetIceSignal* s, void* user) {
        static_cast<std::vector<RNetIceSignal>*>(user)->push_back(*s);
    };
    RNetIceRtt* member = nullptr;
    std::string reports;
    // One round: the lobby's pump step, its requests read (signals to the member, path reports noted),
    // the member's pump and its signals delivered as the server would.
    const auto round = [&] {
        lobby_ice_rtt_step();
        if (!member) {
            RNetIceConfig c{};
            c.bind_address = "10.9.8.1";  // the machine's first address, which the lobby's probe binds
            if (rnet_ice_rtt_open(&member, &c, collect, &to_lobby) != 0) return false;
        }
        for (const nlohmann::json& r : take_requests()) {
            if (r.value("op", "") == "path_report") {
                reports += " " + r.value("path", "") + "@" + std::to_string(s_lobby_clock - 1000000);
            } else if (r.value("op", "") == "signal") {
                RNetIceSignal s{};
                const int type = r.value("type", 0);
                s.type = type == RNET_ICE_SIGNAL_LOCAL_DESCRIPTION ? RNET_ICE_SIGNAL_REMOTE_DESCRIPTION
                         : type == RNET_ICE_SIGNAL_LOCAL_CANDIDATE ? RNET_ICE_SIGNAL_REMOTE_CANDIDATE
                                                                   : type;
                s.flag = static_cast<uint8_t>(r.value("flag", 0));
                std::snprintf(s.text, sizeof s.text, "%s", r.value("text", "").c_str());
                rnet_ice_rtt_push_signal(member, &s);
            }
        }
        rnet_ice_rtt_pump(member);
        std::vector<RNetIceSignal> out;
        out.swap(to_lobby);
        for (const RNetIceSignal& s : out)
            lobby_dispatch_message(nlohmann::json{{"op", "signal"}, {"from_player_id", "G"}, {"type", s.type},
                                                  {"flag", s.flag}, {"text", s.text}}
                                       .dump()
                                       .c_str());
        return true;
    };
    char path[16] = "";
    for (int i = 0; i < 2000 && std::strcmp(path, "host") != 0; ++i) {
        if (!round()) return "no member probe";
        rnet_ice_rtt_selected_path(g_lrtt.ice_rtt, path, sizeof path);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (const uint64_t at : {0, 9999, 10000}) {
        s_lobby_clock = 1000000 + at;
        round();
    }
    lobby_ice_rtt_stop();
    rnet_ice_rtt_close(&member);
    return std::string(path) + ":" + reports;
}

TEST(LobbyMeasure, TheIcePathIsReportedInATwoSeatRoomAndAgainAfterTenSeconds) {
    for (const int seats : {2, 3}) {
        const auto result = tessaly_test::run_with_private_network([seats] { return path_reports_with_seats(seats); });
        if (!result) GTEST_SKIP() << "no network namespace here";
        EXPECT_EQ(*result, seats == 2 ? "host: direct@0 direct@10000" : "host:") << seats << " seats";
    }
}

}  // namespace
