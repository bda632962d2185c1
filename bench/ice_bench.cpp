// ICE on loopback: the time from the first gathering to both agents completed over host candidates and
// relay-only through a coturn of its own, and the round trip of a small datagram through that relay
// (median, 99th percentile and best).
//
//   bench_ice [CONNECTS] [PINGS]    (defaults 10 and 500)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/service_process.h"
#include "net/rnet_ice_agent.h"

namespace {

using Clock = std::chrono::steady_clock;

// The agent reports signals through collect, which only queues copies in out; carry delivers them
// later, from the loop in connect_pair. The user pointer is the address of the Side itself, so a
// Side must stay in place for as long as its agent exists.
struct Side {
    RNetIceAgent* agent = nullptr;
    std::vector<RNetIceSignal> out;
    static void collect(const RNetIceSignal* s, void* user) { static_cast<Side*>(user)->out.push_back(*s); }
};

// The queue is swapped out before the loop, so a signal that reaches from.out meanwhile waits for
// the next carry and does not change the vector being walked. What is local to one agent is remote
// to its peer, hence the relabelling; other signal types pass unchanged.
void carry(Side& from, Side& to) {
    std::vector<RNetIceSignal> signals;
    signals.swap(from.out);
    for (RNetIceSignal s : signals) {
        if (s.type == RNET_ICE_SIGNAL_LOCAL_DESCRIPTION) s.type = RNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
        if (s.type == RNET_ICE_SIGNAL_LOCAL_CANDIDATE) s.type = RNET_ICE_SIGNAL_REMOTE_CANDIDATE;
        rnet_ice_agent_push_signal(to.agent, &s);
    }
}

bool completed(const Side& s) { return rnet_ice_agent_state(s.agent) == RNET_ICE_COMPLETED; }

// Connects a fresh pair; the milliseconds it took, or a negative value when it did not within 20 s.
double connect_pair(RNetIceConfig config, Side& host, Side& guest) {
    // ICE wants one controlling and one controlled agent. The config is a copy, so switching the
    // role between the two creations leaves the caller's settings alone.
    config.controlling = 1;
    host.agent = rnet_ice_agent_create(&config, Side::collect, &host);
    config.controlling = 0;
    guest.agent = rnet_ice_agent_create(&config, Side::collect, &guest);
    // On each return the agents stay in the two Sides, and the caller destroys them whether or not
    // the pair connected.
    if (!host.agent || !guest.agent) return -1;
    // The clock starts after both agents exist, so their creation is not part of the figure.
    const Clock::time_point start = Clock::now();
    rnet_ice_agent_start_gathering(host.agent);
    rnet_ice_agent_start_gathering(guest.agent);
    while (Clock::now() - start < std::chrono::seconds(20)) {
        rnet_ice_agent_poll(host.agent);
        rnet_ice_agent_poll(guest.agent);
        carry(host, guest);
        carry(guest, host);
        if (completed(host) && completed(guest))
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The pause keeps the wait from occupying a core. It also limits the resolution:
        // completion can be noticed 200 microseconds or more after it happened.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return -1;
}

// Takes the samples by value, so sorting leaves the caller's order alone. With 500 samples the
// median is element 250 and p99 element 495; with 10 they are elements 5 and 9, so p99 is then
// simply the slowest.
void print(const char* what, std::vector<double> v) {
    if (v.empty()) {
        std::printf("%-28s no samples\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    std::printf("%-28s median %8.3f ms  p99 %8.3f ms  best %8.3f ms  (%zu)\n", what, v[v.size() / 2],
                v[std::min(v.size() - 1, v.size() * 99 / 100)], v.front(), v.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int connects = argc > 1 ? std::atoi(argv[1]) : 10;
    const int pings = argc > 2 ? std::atoi(argv[2]) : 500;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bench_ice-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    tessaly_test::TurnServer turn;
    if (!turn.start(dir)) {
        std::fprintf(stderr, "bench_ice: coturn did not start\n");
        return 1;
    }
    RNetIceConfig host_cfg{};
    host_cfg.bind_address = "127.0.0.1";
    RNetIceConfig relay_cfg = host_cfg;
    relay_cfg.turn_host = turn.host();
    relay_cfg.turn_port = static_cast<uint16_t>(turn.port());
    relay_cfg.turn_user = turn.user();
    relay_cfg.turn_password = turn.password();
    // Both agents sit on loopback, where host candidates would connect directly; forcing the relay
    // makes the traffic pass through coturn.
    relay_cfg.force_relay = 1;

    std::vector<double> host_ms, relay_ms, rtt_ms;
    for (int i = 0; i < connects; ++i) {
        Side h, g;
        const double ms = connect_pair(host_cfg, h, g);
        // An attempt that failed adds no sample, so the count that print shows in brackets can be
        // lower than the number of connects.
        if (ms >= 0) host_ms.push_back(ms);
        rnet_ice_agent_destroy(h.agent);
        rnet_ice_agent_destroy(g.agent);
    }
    for (int i = 0; i < connects; ++i) {
        Side h, g;
        const double ms = connect_pair(relay_cfg, h, g);
        if (ms >= 0) relay_ms.push_back(ms);
        // Only the last relay pair carries the pings. If that one does not connect, the round trip
        // line reads "no samples".
        if (ms >= 0 && i == connects - 1) {
            uint8_t buf[64], back[64];
            std::memset(buf, 0x5A, sizeof buf);
            for (int p = 0; p < pings; ++p) {
                const Clock::time_point t = Clock::now();
                rnet_ice_agent_send(h.agent, buf, sizeof buf);
                size_t len = 0;
                bool echoed = false;
                // One thread plays both ends: the guest returns what it received, then the host
                // looks for the echo. There is no sleep as in connect_pair, because it would show
                // up in the round trip. A ping without an echo in 2 s adds no sample.
                while (!echoed && Clock::now() - t < std::chrono::seconds(2)) {
                    if (rnet_ice_agent_recv(g.agent, back, sizeof back, &len) == 0) rnet_ice_agent_send(g.agent, back, len);
                    echoed = rnet_ice_agent_recv(h.agent, back, sizeof back, &len) == 0;
                }
                if (echoed) rtt_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
            }
        }
        rnet_ice_agent_destroy(h.agent);
        rnet_ice_agent_destroy(g.agent);
    }
    turn.stop();
    std::filesystem::remove_all(dir);
    print("connect over host", host_ms);
    print("connect relay-only (coturn)", relay_ms);
    print("round trip through coturn", rtt_ms);
    return 0;
}
