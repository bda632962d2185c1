// A match of the netplay front against another machine played by the test: the front on one loopback port,
// a real peer session of the test's own on the next, both driven from the test's thread. The peer answers
// every state probe of the front's with a match (unless the test answers) and finishes every transfer it
// receives; a hosting peer first probes the front's memory cards with the cards of this process, as a host
// whose cards are the same would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/udp_ports.h"
#include "devices/mdec.h"
#include "gpu/gpu.h"
#include "net/rnet_protocol.h"
#include "net/rnet_session.h"
#include "netplay/netplay_front.h"
#include "netplay/psx_netplay_internal.h"

namespace match_test {

inline std::string loopback(unsigned port) { return "127.0.0.1:" + std::to_string(port); }

// A pad record payload as the front sends and reads it.
inline void write_pad(RNetInputRecord* out, uint16_t buttons, uint8_t analog = 0) {
    const PsxNetPad pad{buttons, 0x80, 0x80, 0x80, 0x80, analog, 1};
    out->payload_len = sizeof pad;
    std::memcpy(out->payload, &pad, sizeof pad);
}

struct MatchFixture {
    RNetSession* peer = nullptr;
    unsigned front_port = 0, peer_port = 0;
    CPUState cpu{};
    // The peer's pad of each tick it samples (nothing pressed by default); the rows it admitted.
    std::function<uint16_t(uint32_t)> peer_buttons = [](uint32_t) { return uint16_t(0xFFFF); };
    std::vector<std::vector<RNetInputRecord>> peer_rows;
    // The frame commits the front sent; how the peer answers each (its digest by default).
    std::vector<std::pair<uint32_t, uint32_t>> front_commits;
    std::function<uint32_t(uint32_t tick, uint32_t digest)> peer_commit = [](uint32_t, uint32_t d) { return d; };
    bool echo_commits = true;
    // The echoes the line loses, every copy of them.
    std::function<bool(uint32_t tick)> echo_lost = [](uint32_t) { return false; };
    // A rollback peer produces its inputs and moves on without waiting for lockstep; with a lead limit it
    // stays within that many ticks of the front, as its own prediction cap would keep it.
    bool peer_rollback = false;
    uint32_t peer_lead_limit = 0;
    // The state probes the front sent and the transfers it made; how the peer answers a probe.
    struct Probe {
        uint8_t op, slot;
        uint32_t size, value;
    };
    std::vector<Probe> front_probes;
    std::vector<std::pair<Probe, std::vector<uint8_t>>> front_transfers;
    // The answer to a probe: 1 match, 0 miss, negative: not yet.
    std::function<int(const Probe&)> peer_answer = [](const Probe&) { return 1; };
    bool peer_hosts = false;
    bool peer_probes_cards = true;  // a hosting peer's card probe, once
    bool card_probe_out = false;

    // The match starts on a display and a decoder at power-on: no machine runs here, so the clock stands still
    // and a colour decode that an earlier match in this process faked would pass for a movie playing now.
    MatchFixture() {
        gpu_reset_state(1);
        mdec_init();
        front_port = tessaly_test::free_udp_run(2);
        peer_port = front_port + 1;
    }
    MatchFixture(const MatchFixture&) = delete;
    MatchFixture& operator=(const MatchFixture&) = delete;
    ~MatchFixture() {
        psx_netplay_shutdown();
        rnet_session_destroy(peer);
    }

    static void on_sample(uint32_t tick, RNetInputRecord* out, void* user) {
        write_pad(out, static_cast<MatchFixture*>(user)->peer_buttons(tick));
    }
    static void on_publish(uint32_t, const RNetInputRecord* row, uint8_t players, void* user) {
        static_cast<MatchFixture*>(user)->peer_rows.emplace_back(row, row + players);
    }

    // The front's configuration for this fixture's ports; seat 0 hosts.
    PsxNetplayConfig config(int front_seat, int delay = 2) const {
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        c.local_slot = front_seat;
        c.input_delay = delay;
        c.session_id = 77;
        psx_netplay_copy_endpoint(c.bind, loopback(front_port).c_str());
        psx_netplay_copy_endpoint(c.peer, loopback(peer_port).c_str());
        return c;
    }
    // The same in rollback mode, whose input delay is at least 5.
    PsxNetplayConfig rollback_config(int front_seat) const {
        PsxNetplayConfig c = config(front_seat, 5);
        c.rollback = 1;
        return c;
    }

    // Starts the front (with the CPU context bound) and the peer on the other seat.
    bool start(const PsxNetplayConfig& c) {
        if (psx_netplay_start(&c) != 0) return false;
        psx_netplay_bind_cpu(&cpu);
        const uint8_t peer_seat = c.local_slot > 0 ? 0 : 1;
        peer_hosts = peer_seat == 0;
        peer_rollback = c.rollback != 0;
        RNetSessionConfig sc{2, peer_seat, static_cast<uint8_t>(c.input_delay < 2 ? 2 : c.input_delay), 3, c.session_id,
                             kRNetMagic, 0};
        RNetSessionCallbacks cb{on_sample, on_publish, nullptr, nullptr, this};
        peer = rnet_session_create(&sc, &cb);
        return peer && rnet_session_start_lan(peer, loopback(peer_port).c_str(), loopback(front_port).c_str()) == 0;
    }

    // One pass of the peer's network work: receive, answer probes, finish transfers, echo commits.
    void pump_peer() {
        rnet_session_pump(peer);
        Probe p{};
        if (rnet_session_state_probe_pending(peer, &p.op, &p.slot, &p.size, &p.value)) {
            if (const int answer = peer_answer(p); answer >= 0) {
                front_probes.push_back(p);
                rnet_session_state_probe_reply(peer, answer);
            }
        }
        const uint8_t* blob = nullptr;
        if (!peer_hosts && rnet_session_state_take_ready(peer, &p.op, &p.slot, &blob, &p.size)) {
            front_transfers.emplace_back(p, std::vector<uint8_t>(blob, blob + p.size));
            rnet_session_state_finish(peer, 0);
        }
        if (peer_hosts && peer_probes_cards && rnet_session_is_running(peer) && !rnet_session_state_busy(peer)) {
            std::vector<uint8_t> cards;
            if (np_build_card_blob(&cards) &&
                rnet_session_state_probe(peer, 2, 0, uint32_t(cards.size()), rnet_checksum(cards.data(), cards.size())) == 0) {
                peer_probes_cards = false;
                card_probe_out = true;
            }
        }
        if (card_probe_out && rnet_session_state_probe_take_reply(peer, nullptr)) {
            rnet_session_state_probe_finish(peer);
            card_probe_out = false;
        }
        uint32_t tick = 0, digest = 0;
        uint8_t timeline = 0;
        while (rnet_session_take_rb_frame_commit(peer, &tick, &digest, &timeline)) {
            front_commits.emplace_back(tick, digest);
            // An echo is of the front's own timeline.
            if (echo_commits && !echo_lost(tick))
                rnet_session_send_rb_frame_commit(peer, tick, peer_commit(tick, digest), timeline);
        }
    }

    // The peer admits and finishes its current tick when it can.
    bool step_peer() {
        pump_peer();
        const uint32_t tick = rnet_session_sim_tick(peer);
        if (peer_lead_limit && g_np.session && tick >= rnet_session_sim_tick(g_np.session) + peer_lead_limit) return false;
        if (peer_rollback ? !rnet_session_prepare_local_tip(peer, tick) : !rnet_session_try_admit(peer, tick)) return false;
        rnet_session_advance(peer);
        return true;
    }

    // The front as the barrier drives it: pump, stage the sample, admit, and finish the frame when admitted.
    bool step_front(const PsxNetPad* sample = nullptr) {
        psx_netplay_pump();
        if (sample && psx_netplay_needs_local_sample()) psx_netplay_stage_local(sample);
        if (!psx_netplay_poll_admit()) return false;
        psx_netplay_finish_frame();
        return true;
    }

    // Runs both machines until pred holds (false after `seconds`, which only stops a hung test).
    bool run_until(const std::function<bool()>& pred, double seconds = 20,
                   const std::function<void()>& between = nullptr) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            const bool a = step_front();
            const bool b = step_peer();
            if (between) between();
            if (!a && !b) rnet_session_wait_recv(g_np.session ? g_np.session : peer, 1);
        }
        return true;
    }

    // Both machines in lockstep until the front has finished `ticks` frames.
    bool run_ticks(uint32_t ticks) {
        return run_until([&] { return g_np.session && rnet_session_sim_tick(g_np.session) >= ticks; });
    }

    // Only the peer runs until it reaches the tick (the front is not driven, apart from its network pump).
    bool run_peer_to(uint32_t tick) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (rnet_session_sim_tick(peer) < tick) {
            if (std::chrono::steady_clock::now() > end) return false;
            psx_netplay_pump();
            if (!step_peer()) rnet_session_wait_recv(peer, 1);
        }
        return true;
    }

    // Lets datagrams in flight arrive at both ends without either admitting anything.
    void settle(int rounds = 30) {
        for (int i = 0; i < rounds; ++i) {
            psx_netplay_pump();
            pump_peer();
            rnet_session_wait_recv(peer, 1);
        }
    }
};

}  // namespace match_test
