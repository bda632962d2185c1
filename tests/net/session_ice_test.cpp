// The peer session over ICE: two sessions on loopback host candidates in one process, the relay
// fallback's timing on a fake clock, and a relay-only match through coturn with the guest in a child
// process, its signals carried over a socket pair as the lobby would carry them.
#include "net/rnet_ice_agent.h"
#include "net/rnet_platform.h"
#include "net/rnet_session.h"
#include "net/rnet_session_internal.h"

#include "common/service_process.h"
#include "common/test_util.h"
#include "common/udp_ports.h"
#include "session_harness.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace session_test;

RNetIceSignal as_remote(RNetIceSignal sig) {
    if (sig.type == RNET_ICE_SIGNAL_LOCAL_DESCRIPTION) sig.type = RNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
    if (sig.type == RNET_ICE_SIGNAL_LOCAL_CANDIDATE) sig.type = RNET_ICE_SIGNAL_REMOTE_CANDIDATE;
    return sig;
}

// What one session's ICE agent signalled goes to the other, as the lobby would carry it.
void carry_signals(Peer& from, Peer& to) {
    std::vector<RNetIceSignal> signals;
    signals.swap(from.signals);
    for (const RNetIceSignal& sig : signals) {
        const RNetIceSignal remote = as_remote(sig);
        rnet_session_push_signal(to.s, &remote);
    }
}

// Admits and advances the session while it runs, up to `tick`; true once there.
bool step_to(Peer& p, uint32_t tick) {
    const uint32_t sim = rnet_session_sim_tick(p.s);
    if (sim < tick && rnet_session_is_running(p.s) && rnet_session_try_admit(p.s, sim)) rnet_session_advance(p.s);
    return rnet_session_sim_tick(p.s) >= tick;
}

constexpr uint8_t kDelay = 3;

// The row a session published for `tick` carries the default sample of `seat`: its slot, then the tick
// at which it was sampled, the input delay before.
bool published_sample_of(const Peer& p, uint32_t tick, unsigned seat) {
    const uint32_t sampled = tick - kDelay;
    for (const auto& [t, row] : p.published) {
        if (t != tick) continue;
        if (seat >= row.size() || row[seat].payload_len != 8) return false;
        const uint8_t want[8] = {static_cast<uint8_t>(seat),          static_cast<uint8_t>(sampled),
                                 static_cast<uint8_t>(sampled >> 8),  static_cast<uint8_t>(sampled >> 16),
                                 static_cast<uint8_t>(sampled >> 24), 0, 0, 0};
        return std::memcmp(row[seat].payload, want, 8) == 0;
    }
    return false;
}

TEST(PeerSessionIce, TwoSessionsShakeHandsOverIceOnceTheAgentsComplete) {
    Peer host, guest;
    ASSERT_TRUE(host.create(2, 0, kDelay));
    ASSERT_TRUE(guest.create(2, 1, kDelay));
    RNetIceConfig config{};
    config.bind_address = "127.0.0.1";
    config.controlling = 1;
    ASSERT_EQ(rnet_session_start_ice(host.s, &config), 0);
    config.controlling = 0;
    ASSERT_EQ(rnet_session_start_ice(guest.s, &config), 0);
    const auto both = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 4000 && !done(); ++i) {
            rnet_session_pump(host.s);
            rnet_session_pump(guest.s);
            carry_signals(host, guest);
            carry_signals(guest, host);
            rnet_os_sleep_micros(2000);
        }
        return done();
    };
    RNetSessionStats st;
    rnet_session_get_stats(host.s, &st);
    EXPECT_EQ(st.running, 0);
    ASSERT_TRUE(both([&] { return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s); }));
    EXPECT_EQ(rnet_session_ice_state(host.s), RNET_ICE_COMPLETED);
    rnet_session_get_stats(guest.s, &st);
    EXPECT_STREQ(st.path, "host");
    EXPECT_EQ(std::string(st.ice_remote).rfind("127.0.0.1:", 0), 0u) << st.ice_remote;
    ASSERT_TRUE(both([&] {
        const bool host_there = step_to(host, 30);
        const bool guest_there = step_to(guest, 30);
        return host_there && guest_there;
    }));
    EXPECT_TRUE(published_sample_of(host, 29, 1));
    EXPECT_TRUE(published_sample_of(guest, 29, 0));
}

// A host whose ICE does not come up, on a fake clock: when the relay fallback restarts it relay-only.
// Its TURN server is a port nobody answers on, and its only local address is 127.0.0.1, so its checks
// towards the remote candidate never leave the machine. Each case runs in a child of its own, since
// the settings are read from the environment once per process.
TEST(PeerSessionIce, TheRelayFallbackWaitsItsEarlyLimitForPrivateRemotesAndItsFallbackTimeOtherwise) {
    struct Case {
        const char* variable;  // set before the session starts, or null
        const char* value;
        const char* remote_candidate;  // null: none arrives
        int64_t fires_after_ms;        // 0: never
        const char* log;
    } cases[] = {
        {nullptr, nullptr, "a=candidate:1 1 UDP 2013266431 10.1.2.3 40000 typ host", 2500,
         "TURN fallback with RFC1918-only remotes so far — restarting force_relay so both sides can gather typ "
         "relay (early=2500ms stall=5000ms)"},
        {nullptr, nullptr, "a=candidate:1 1 UDP 2013266431 198.51.100.7 40000 typ host", 5000,
         "TURN fallback after host/STUN stall (5000ms) — restarting force_relay"},
        {nullptr, nullptr, nullptr, 5000, "host/STUN stall (5000ms)"},
        {"RNET_ICE_RELAY_FALLBACK_MS", "70000", "a=candidate:1 1 UDP 2013266431 198.51.100.7 40000 typ host", 5000,
         "host/STUN stall (5000ms)"},
        {"RNET_ICE_RELAY_FALLBACK_MS", "60000", "a=candidate:1 1 UDP 2013266431 198.51.100.7 40000 typ host", 60000,
         "host/STUN stall (60000ms)"},
        // The early limit is the smaller of the two times.
        {"RNET_ICE_RELAY_FALLBACK_MS", "2000", "a=candidate:1 1 UDP 2013266431 192.168.1.9 40000 typ host", 2000,
         "(early=2000ms stall=2000ms)"},
        {"RNET_ICE_NO_RELAY_FALLBACK", "1", "a=candidate:1 1 UDP 2013266431 10.1.2.3 40000 typ host", 0, ""},
    };
    for (const Case& c : cases) {
        const unsigned dead_turn_port = tessaly_test::free_udp_run(1);
        const auto result = tessaly_test::run_with_deadline(
            [&]() -> std::string {
                if (c.variable) ::setenv(c.variable, c.value, 1);
                int64_t clock = kClockStart;
                Peer host;
                if (!host.create(2, 0, kDelay, &clock)) return "no session";
                RNetIceConfig config{};
                config.bind_address = "127.0.0.1";
                config.controlling = 1;
                config.turn_host = "127.0.0.1";
                config.turn_port = static_cast<uint16_t>(dead_turn_port);
                config.turn_user = "u";
                config.turn_password = "p";
                if (rnet_session_start_ice(host.s, &config) != 0) return "no ICE";
                if (c.remote_candidate) {
                    RNetIceSignal sig{};
                    sig.type = RNET_ICE_SIGNAL_REMOTE_CANDIDATE;
                    std::snprintf(sig.text, sizeof sig.text, "%s", c.remote_candidate);
                    rnet_session_push_signal(host.s, &sig);
                }
                tessaly_test::CapturedOutput out;
                out.capture();
                const int64_t limit = c.fires_after_ms ? c.fires_after_ms : 60000;
                clock = kClockStart + limit - 1;
                rnet_session_pump(host.s);
                const int before = rnet_ice_agent_relay_fallback_done(host.s->ice);
                clock = kClockStart + limit;
                rnet_session_pump(host.s);
                const int after = rnet_ice_agent_relay_fallback_done(host.s->ice);
                const int relay_only = rnet_ice_agent_is_force_relay(host.s->ice);
                const int waiting =
                    rnet_session_is_running(host.s) == 0 && rnet_session_ice_state(host.s) != RNET_ICE_FAILED;
                out.collect();
                if (before) return "fired early";
                if (c.log[0] && !out.said(c.log)) return "log: " + out.err;
                return std::to_string(after) + std::to_string(relay_only) + std::to_string(waiting);
            },
            30);
        ASSERT_TRUE(result.has_value()) << (c.remote_candidate ? c.remote_candidate : "none");
        EXPECT_EQ(*result, c.fires_after_ms ? "111" : "001")
            << (c.value ? c.value : "defaults") << " " << (c.remote_candidate ? c.remote_candidate : "none");
    }
}

// The lobby's part for a session in another process: signals cross a socket pair, one datagram each
// (type 0 is this test's own: "my session reached the last tick").
struct SignalLink {
    int fd = -1;
    void send(const RNetIceSignal& sig) const { ::send(fd, &sig, sizeof sig, MSG_NOSIGNAL); }
    // 1 with a signal, 0 when none waits, -1 when the other end has gone.
    int receive(RNetIceSignal* sig) const {
        const ssize_t n = ::recv(fd, sig, sizeof *sig, MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(sizeof *sig)) return 1;
        return n == 0 ? -1 : 0;
    }
    // Sends what the session signalled and pushes into it what came; false once the other end has gone.
    bool exchange(Peer& p, bool* other_done) const {
        std::vector<RNetIceSignal> out;
        out.swap(p.signals);
        for (const RNetIceSignal& sig : out) send(as_remote(sig));
        RNetIceSignal in{};
        for (int r; (r = receive(&in)) != 0;) {
            if (r < 0) return false;
            if (in.type == 0) *other_done = true;
            else rnet_session_push_signal(p.s, &in);
        }
        return true;
    }
};

constexpr uint32_t kRelayMatchTicks = 30;

RNetIceConfig relay_only_config(const tessaly_test::TurnServer& turn, bool controlling) {
    RNetIceConfig c{};
    c.bind_address = "127.0.0.1";
    c.controlling = controlling ? 1 : 0;
    c.turn_host = turn.host();
    c.turn_port = static_cast<uint16_t>(turn.port());
    c.turn_user = turn.user();
    c.turn_password = turn.password();
    c.force_relay = 1;
    return c;
}

// The guest's process: plays until the host closes the link, then tells what it saw.
std::string relay_guest(const SignalLink& link, const tessaly_test::TurnServer& turn) {
    Peer guest;
    if (!guest.create(2, 1, kDelay)) return "no session";
    const RNetIceConfig config = relay_only_config(turn, false);
    if (rnet_session_start_ice(guest.s, &config) != 0) return "no ICE";
    bool told = false, unused = false;
    while (link.exchange(guest, &unused)) {
        rnet_session_pump(guest.s);
        if (step_to(guest, kRelayMatchTicks) && !told) {
            RNetIceSignal done{};
            link.send(done);
            told = true;
        }
        rnet_os_sleep_micros(1000);
    }
    RNetSessionStats st;
    rnet_session_get_stats(guest.s, &st);
    return std::string(st.path) + (told ? " there" : " short") +
           (published_sample_of(guest, kRelayMatchTicks - 1, 0) ? " host-input" : " no-host-input");
}

TEST(PeerSessionIce, ARelayOnlyMatchThroughTurnBetweenTwoProcessesShakesHandsAndCarriesInputs) {
    tessaly_test::TempDir dir;
    tessaly_test::TurnServer turn;
    ASSERT_TRUE(turn.start(dir.path()));
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    // The child is forked before this process makes any ICE agent.
    const Child child = spawn(
        [&] {
            ::close(fds[0]);
            return relay_guest(SignalLink{fds[1]}, turn);
        },
        60);
    ::close(fds[1]);
    ASSERT_GT(child.pid, 0);
    const SignalLink link{fds[0]};

    Peer host;
    ASSERT_TRUE(host.create(2, 0, kDelay));
    const RNetIceConfig config = relay_only_config(turn, true);
    ASSERT_EQ(rnet_session_start_ice(host.s, &config), 0);
    bool guest_there = false, host_there = false, link_up = true;
    const int64_t give_up = rnet_os_monotonic_ms() + 30000;
    while (link_up && !(guest_there && host_there) && rnet_os_monotonic_ms() < give_up) {
        link_up = link.exchange(host, &guest_there);
        rnet_session_pump(host.s);
        host_there = step_to(host, kRelayMatchTicks);
        rnet_os_sleep_micros(1000);
    }
    ::close(fds[0]);
    const auto guest_saw = collect(child);

    EXPECT_TRUE(host_there);
    EXPECT_TRUE(guest_there);
    RNetSessionStats st;
    rnet_session_get_stats(host.s, &st);
    EXPECT_STREQ(st.path, "relay");
    EXPECT_EQ(rnet_session_ice_state(host.s), RNET_ICE_COMPLETED);
    EXPECT_TRUE(published_sample_of(host, kRelayMatchTicks - 1, 1));
    ASSERT_TRUE(guest_saw.has_value()) << "the guest's process did not finish";
    EXPECT_EQ(*guest_saw, "relay there host-input");
}

}  // namespace
