// The lobby's measuring tools on loopback (the LAN beacon's broadcast in a network namespace of the
// test's own) and what the lobby pump does with them.
#include "net/psx_lobby.h"
#include "net/psx_lobby_internal.h"
#include "net/rnet_ice_rtt.h"
#include "net/rnet_lan_beacon.h"
#include "net/rnet_platform.h"
#include "net/rnet_rtt_probe.h"

#include "common/test_util.h"
#include "common/udp_ports.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(rnet_lan_beacon_listen_pump_at(l, 1000), 1);
    char out[64];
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

// The publisher's broadcast goes to 255.255.255.255: only ever inside a namespace with a LAN of its own.
TEST(LanBeacon, APublishedLobbyIsHeardByBroadcast) {
    const auto result = tessaly_test::run_with_private_network([]() -> std::string {
        if (!tessaly_test::run_ip({"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"}) ||
            !tessaly_test::run_ip({"addr", "add", "192.168.77.2/24", "dev", "lan0"}) ||
            !tessaly_test::run_ip({"link", "set", "lan0", "up"}) || !tessaly_test::run_ip({"link", "set", "lan1", "up"}) ||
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
        if (!tessaly_test::run_ip({"link", "add", "lan0", "type", "veth", "peer", "name", "lan1"}) ||
            !tessaly_test::run_ip({"addr", "add", "10.0.0.1/8", "dev", "lan0"}) ||
            !tessaly_test::run_ip({"link", "set", "lan0", "up"}) || !tessaly_test::run_ip({"link", "set", "lan1", "up"}))
            return "no LAN";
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

}  // namespace
