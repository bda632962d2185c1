/*
 * Runs ICE agents in pairs inside one process and hands their signals across by hand, in place of
 * a lobby. An agent emits signals through a callback into its side's list; carry() empties that
 * list, turns local descriptions and candidates into remote ones and pushes them into the other
 * agent. Agents move on when they are polled or given a signal, so the tests alternate polling and
 * carrying until both report completion, and send datagrams after that. What was emitted is kept
 * under its original type, so a test can check afterwards who described, trickled or restarted.
 * The remaining tests feed hand-written signals or text to the agents and to the SDP helpers.
 */
#include "net/rnet_ice_agent.h"
#include "net/rnet_ice_sdp.h"

#include "common/service_process.h"
#include "common/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// One side of a connection with the signals it emitted, to be carried to the other side as the lobby
// would.
struct Side {
    // Owned by this side: set by create() and released by the destructor. It stays null for a side
    // that is never created, as the separate guest in the relay-only hand-over case.
    RNetIceAgent* agent = nullptr;
    // Signals emitted and not yet carried. carry() empties the list, so count() covers just what
    // came since the last carry or clear.
    std::vector<RNetIceSignal> out;

    // The agent's callback; `user` is the Side given at creation. It keeps a copy of the signal.
    static void collect(const RNetIceSignal* s, void* user) { static_cast<Side*>(user)->out.push_back(*s); }

    // The agent keeps this object's address for its callback, so a Side must stay where it is once
    // created. A failed assertion leaves only this function; the calling test goes on.
    void create(RNetIceConfig config) {
        agent = rnet_ice_agent_create(&config, collect, this);
        ASSERT_NE(agent, nullptr);
    }
    ~Side() { rnet_ice_agent_destroy(agent); }
    bool has_state(int want) const { return rnet_ice_agent_state(agent) == want; }
    int count(int32_t type) const {
        int n = 0;
        for (const RNetIceSignal& s : out) n += s.type == type;
        return n;
    }
};

// Delivers everything `from` has emitted so far, in order. Pushing can make the receiver emit at
// once, for example a description in answer to one, and that lands in `to.out` for the next carry
// the other way.
void carry(Side& from, Side& to, std::vector<RNetIceSignal>* seen) {
    std::vector<RNetIceSignal> signals;
    // Takes the batch and empties the list in one step, so no signal is delivered twice.
    signals.swap(from.out);
    // Recorded before the types are changed, which is why the tests look for the LOCAL types in
    // `seen`.
    if (seen) seen->insert(seen->end(), signals.begin(), signals.end());
    // Works on a copy of each signal. Types other than these two, such as gathering-done and a
    // description request, pass unchanged.
    for (RNetIceSignal s : signals) {
        if (s.type == RNET_ICE_SIGNAL_LOCAL_DESCRIPTION) s.type = RNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
        if (s.type == RNET_ICE_SIGNAL_LOCAL_CANDIDATE) s.type = RNET_ICE_SIGNAL_REMOTE_CANDIDATE;
        rnet_ice_agent_push_signal(to.agent, &s);
    }
}

// Runs both sides, carrying their signals, until both report completed (or 20 s pass), keeping every
// signal that was emitted in `seen`.
bool run_until_completed(Side& host, Side& guest, std::vector<RNetIceSignal>* seen = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Both are polled before anything is carried, and the host's batch goes first, so an
        // answer that the guest emits on receiving it travels back in the same round.
        rnet_ice_agent_poll(host.agent);
        rnet_ice_agent_poll(guest.agent);
        carry(host, guest, seen);
        carry(guest, host, seen);
        // Both sides must be done; one that completes early goes on being polled and carried for
        // the other.
        if (host.has_state(RNET_ICE_COMPLETED) && guest.has_state(RNET_ICE_COMPLETED)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The guest emits no description here; it waits for the host's, which run_until_completed()
// brings.
bool connect(Side& host, Side& guest, std::vector<RNetIceSignal>* seen = nullptr) {
    EXPECT_EQ(rnet_ice_agent_start_gathering(host.agent), 0);
    EXPECT_EQ(rnet_ice_agent_start_gathering(guest.agent), 0);
    return run_until_completed(host, guest, seen);
}

// Polls the side for a while so that its gathered candidates are signalled.
void settle(Side& side) {
    // 50 polls 10 ms apart take about half a second. That is less than the second after which a
    // waiting guest asks for a description, so settling alone should not add a request.
    for (int i = 0; i < 50; ++i) {
        rnet_ice_agent_poll(side.agent);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The ufrag serves as the agent's name in these tests. The result of the lookup can be ignored
// because a missing value leaves an empty string.
std::string ufrag_of(const RNetIceSignal& description) {
    char u[64];
    rnet_ice_description_value(description.text, "a=ice-ufrag:", u, sizeof u);
    return u;
}

// The datagram from `from` arrives at `to` within a few seconds.
bool delivers(Side& from, Side& to, const std::string& text) {
    // A successful send returns the number of bytes; -1 or any other count ends the check at once.
    if (rnet_ice_agent_send(from.agent, reinterpret_cast<const uint8_t*>(text.data()), text.size()) !=
        static_cast<int>(text.size()))
        return false;
    uint8_t buf[2048];
    size_t len = 0;
    // 500 tries 10 ms apart, about five seconds.
    for (int i = 0; i < 500; ++i) {
        // The first datagram to arrive decides, and a different one is a failure rather than
        // skipped. No earlier datagram may therefore be waiting at `to`.
        if (rnet_ice_agent_recv(to.agent, buf, sizeof buf, &len) == 0)
            return std::string(reinterpret_cast<char*>(buf), len) == text;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The controlling side plays the host. All other fields are zero, so there is no TURN server and
// no forced relay unless a test adds them.
RNetIceConfig loopback_config(bool controlling) {
    RNetIceConfig c{};
    c.bind_address = "127.0.0.1";
    c.controlling = controlling ? 1 : 0;
    return c;
}

TEST(IceAgent, HostCandidatesOnLoopbackConnectAndCarryDatagrams) {
    Side host, guest;
    host.create(loopback_config(true));
    guest.create(loopback_config(false));
    const uint8_t early[] = {1, 2, 3};
    // Before the connection is up, sending is refused instead of queued.
    EXPECT_EQ(rnet_ice_agent_send(host.agent, early, sizeof early), -1);
    uint8_t buf[16];
    // A non-zero start value shows that a receive with nothing to give resets the length to 0.
    size_t len = 7;
    EXPECT_EQ(rnet_ice_agent_recv(host.agent, buf, sizeof buf, &len), -1);
    EXPECT_EQ(len, 0u);

    std::vector<RNetIceSignal> seen;
    ASSERT_TRUE(connect(host, guest, &seen));
    EXPECT_TRUE(delivers(host, guest, "input tick 1"));
    EXPECT_TRUE(delivers(guest, host, "input tick 1 back"));
    char path[32], local[96], remote[96];
    rnet_ice_agent_selected_info(host.agent, path, sizeof path, local, sizeof local, remote, sizeof remote);
    EXPECT_STREQ(path, "host");
    // A prefix check: only the address is fixed, the port differs from run to run.
    EXPECT_EQ(std::string(local).rfind("127.0.0.1:", 0), 0u) << local;
    EXPECT_EQ(std::string(remote).rfind("127.0.0.1:", 0), 0u) << remote;
    int descriptions = 0, done = 0;
    for (const RNetIceSignal& s : seen) {
        descriptions += s.type == RNET_ICE_SIGNAL_LOCAL_DESCRIPTION;
        done += s.type == RNET_ICE_SIGNAL_GATHERING_DONE;
    }
    EXPECT_EQ(descriptions, 2);  // one each; the guest's only after the host's had arrived
    EXPECT_EQ(done, 2);
    // Every trickled candidate and gathering-done names the agent of the description its side sent.
    std::string ufrag[2];
    // The first description fills slot 0 and the next slot 1, which fits because exactly two are
    // expected above.
    for (const RNetIceSignal& s : seen) {
        if (s.type == RNET_ICE_SIGNAL_LOCAL_DESCRIPTION) ufrag[ufrag[0].empty() ? 0 : 1] = ufrag_of(s);
    }
    for (const RNetIceSignal& s : seen) {
        // Stays empty for signals that name no agent, and those are skipped below. A candidate
        // carries the name inside its line; a gathering-done signal's whole text is the name.
        char u[64] = "";
        if (s.type == RNET_ICE_SIGNAL_LOCAL_CANDIDATE) {
            ASSERT_EQ(rnet_ice_candidate_ufrag(s.text, u, sizeof u), 1) << s.text;
        }
        if (s.type == RNET_ICE_SIGNAL_GATHERING_DONE) std::snprintf(u, sizeof u, "%s", s.text);
        if (u[0]) {
            EXPECT_TRUE(u == ufrag[0] || u == ufrag[1]) << u;
        }
    }
    EXPECT_NE(ufrag[0], ufrag[1]);
    // Slot 1 is filled only after slot 0, so this shows that both descriptions had a name.
    EXPECT_FALSE(ufrag[1].empty());
    EXPECT_EQ(rnet_ice_agent_remote_only_private(host.agent), 1);  // 127.0.0.1 is no public address
}

// A reader that stalls while its peer keeps sending (a session repeats its inputs every few milliseconds)
// still finds the first datagrams when it comes back.
TEST(IceAgent, AReaderThatStallsFindsTheDatagramsThatCameMeanwhileFirstOneFirst) {
    Side host, guest;
    host.create(loopback_config(true));
    guest.create(loopback_config(false));
    ASSERT_TRUE(connect(host, guest));
    constexpr int kSent = 500;
    for (int i = 0; i < kSent; ++i) {
        const std::string text = "datagram " + std::to_string(i);
        ASSERT_EQ(rnet_ice_agent_send(host.agent, reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                  static_cast<int>(text.size()));
        // Pauses after every 50th datagram (i = 49, 99 and so on), ten times 5 ms in all.
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // no burst for the socket
    }
    std::vector<std::string> got;
    // Set before the stall, so the 300 ms count towards the ten seconds. If a datagram is lost the
    // loop still ends, and the count below reports it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    while (static_cast<int>(got.size()) < kSent && std::chrono::steady_clock::now() < deadline) {
        uint8_t buf[64];
        size_t len = 0;
        if (rnet_ice_agent_recv(guest.agent, buf, sizeof buf, &len) == 0)
            got.emplace_back(reinterpret_cast<char*>(buf), len);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(got.empty());
    // The oldest datagram must survive the stall; a queue that made room by dropping its front
    // would fail here.
    EXPECT_EQ(got.front(), "datagram 0");
    EXPECT_EQ(static_cast<int>(got.size()), kSent);
}

TEST(IceAgent, TheGuestWaitsForTheHostsDescriptionBeforeGathering) {
    Side guest;
    guest.create(loopback_config(false));
    ASSERT_EQ(rnet_ice_agent_start_gathering(guest.agent), 0);
    // Neither starting nor polling emits anything while no description has come.
    rnet_ice_agent_poll(guest.agent);
    EXPECT_TRUE(guest.out.empty());
    // After a second without one it asks for the description, naming itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    rnet_ice_agent_poll(guest.agent);
    // The second poll right after the first must not repeat the request, hence exactly one signal
    // below.
    rnet_ice_agent_poll(guest.agent);
    ASSERT_EQ(guest.out.size(), 1u);
    EXPECT_EQ(guest.out[0].type, RNET_ICE_SIGNAL_DESCRIPTION_REQUEST);
    EXPECT_NE(guest.out[0].text[0], '\0');
    // An ordinary request. A guest that has restarted relay-only sends 1 here, as the hand-over
    // test checks.
    EXPECT_EQ(guest.out[0].flag, 0);
    guest.out.clear();
    // Makes the guest the controlling side. It then has no description to wait for and emits its
    // own from within the push, without another poll.
    RNetIceSignal take_over{};
    take_over.type = RNET_ICE_SIGNAL_SET_CONTROLLING;
    take_over.flag = 1;
    rnet_ice_agent_push_signal(guest.agent, &take_over);
    EXPECT_EQ(guest.count(RNET_ICE_SIGNAL_LOCAL_DESCRIPTION), 1);
}

TEST(IceAgent, ForceRelayConnectsThroughTurnAndSignalsRelayCandidatesOnly) {
    // Declared before the server that is started with its path, so it is destroyed after it.
    tessaly_test::TempDir dir;
    tessaly_test::TurnServer turn;
    ASSERT_TRUE(turn.start(dir.path()));
    // Host, user and password come from `turn`, which is declared first and so outlives the agents
    // created with them.
    auto relay_config = [&](bool controlling) {
        RNetIceConfig c = loopback_config(controlling);
        c.turn_host = turn.host();
        c.turn_port = static_cast<uint16_t>(turn.port());
        c.turn_user = turn.user();
        c.turn_password = turn.password();
        c.force_relay = 1;
        return c;
    };
    Side host, guest;
    host.create(relay_config(true));
    guest.create(relay_config(false));
    EXPECT_EQ(rnet_ice_agent_is_force_relay(host.agent), 1);
    EXPECT_EQ(rnet_ice_agent_has_turn(host.agent), 1);
    std::vector<RNetIceSignal> seen;
    ASSERT_TRUE(connect(host, guest, &seen));
    EXPECT_TRUE(delivers(host, guest, "through the relay"));
    EXPECT_TRUE(delivers(guest, host, "and back"));
    char path[32];
    // A caller that wants just the kind of path may pass null and zero for the two addresses.
    rnet_ice_agent_selected_info(guest.agent, path, sizeof path, nullptr, 0, nullptr, 0);
    EXPECT_STREQ(path, "relay");
    int relay_candidates = 0;
    for (const RNetIceSignal& s : seen) {
        if (s.type == RNET_ICE_SIGNAL_LOCAL_CANDIDATE) {
            // With relay forced, no other kind of candidate may be signalled, since it would show
            // the peer an address of this machine.
            EXPECT_NE(std::strstr(s.text, " typ relay"), nullptr) << s.text;
            ++relay_candidates;
        }
        if (s.type == RNET_ICE_SIGNAL_LOCAL_DESCRIPTION) {
            // The description can list candidates as well, so it is searched for host lines too.
            EXPECT_EQ(std::strstr(s.text, " typ host"), nullptr) << s.text;
        }
    }
    EXPECT_GE(relay_candidates, 2);

    // A trickled private host candidate is not applied: it is not even counted.
    RNetIceSignal host_candidate{};
    host_candidate.type = RNET_ICE_SIGNAL_REMOTE_CANDIDATE;
    std::strcpy(host_candidate.text, "a=candidate:9 1 UDP 2013266431 192.168.1.20 40000 typ host");
    // A new agent is needed, because the connected ones have already accepted candidates.
    Side fresh;
    fresh.create(relay_config(true));
    rnet_ice_agent_push_signal(fresh.agent, &host_candidate);
    EXPECT_EQ(rnet_ice_agent_remote_only_private(fresh.agent), 0);
}

TEST(IceSdp, TheRelayOnlyFormDropsHostAndSrflxLinesAndKeepsTheRest) {
    // Mixes line endings, an empty line, an indented candidate without "a=" and a last line
    // without a newline. The result has plain newlines throughout and one after the last line.
    const char* description =
        "m=application 0 ICE/SDP\r\n"
        "c=IN IP4 0.0.0.0\r\n"
        "\r\n"
        "a=ice-ufrag:abcd\r\n"
        "a=candidate:1 1 UDP 2013266431 192.168.1.20 40000 typ host\r\n"
        "  candidate:2 1 UDP 1677721855 198.51.100.7 40001 typ srflx raddr 192.168.1.20 rport 40000\n"
        "a=candidate:3 1 UDP 16777215 203.0.113.5 50000 typ relay raddr 198.51.100.7 rport 40001\r\n"
        "a=ice-pwd:secretsecret\r\n"
        "a=end-of-candidates";
    char out[kRNetIceDescriptionBytes];
    ASSERT_EQ(rnet_ice_relay_only_description(description, out, sizeof out), 0);
    EXPECT_STREQ(out,
                 "m=application 0 ICE/SDP\n"
                 "c=IN IP4 0.0.0.0\n"
                 "\n"
                 "a=ice-ufrag:abcd\n"
                 "a=candidate:3 1 UDP 16777215 203.0.113.5 50000 typ relay raddr 198.51.100.7 rport 40001\n"
                 "a=ice-pwd:secretsecret\n"
                 "a=end-of-candidates\n");
    // The output gains a newline and a terminator: 4094 characters need 4096 bytes and are
    // accepted, 4095 need 4097 and are refused.
    const std::string fits(4094, 'x'), too_long(4095, 'x');
    EXPECT_EQ(rnet_ice_relay_only_description(fits.c_str(), out, sizeof out), 0);
    EXPECT_EQ(rnet_ice_relay_only_description(too_long.c_str(), out, sizeof out), -1);
}

TEST(IceAgent, OnlyDottedQuadsOutsidePrivateRangesCountAsPublicRemotes) {
    struct Case {
        const char* candidate;
        int only_private;
    } cases[] = {
        {"a=candidate:1 1 UDP 2013266431 100.64.1.1 40000 typ host", 0},
        {"candidate:1 1 UDP 2013266431 198.51.100.7 40000 typ host", 0},
        {"a=candidate:1 1 UDP 2013266431 172.31.0.1 40000 typ host", 1},
        {"a=candidate:1 1 UDP 2013266431 10.1.2.3 40000 typ host", 1},
        {"a=candidate:1 1 UDP 2013266431 169.254.9.9 40000 typ host", 1},
        {"a=candidate:1 1 UDP 2013266431 peer.example 40000 typ host", 1},
        {"a=candidate:1 1 UDP 2013266431 2001:db8::1 40000 typ host", 1},
        {"a=candidate:1 1 UDP 2013266431 300.1.1.1 40000 typ host", 1},
    };
    for (const Case& c : cases) {
        // A new side for each row, so that a candidate from an earlier row cannot influence the
        // result.
        Side side;
        side.create(loopback_config(true));
        // 0 means either no remote candidate yet or a public one among them, so it does not prove
        // that a public one exists.
        EXPECT_EQ(rnet_ice_agent_remote_only_private(side.agent), 0);  // nothing accepted yet
        RNetIceSignal s{};
        s.type = RNET_ICE_SIGNAL_REMOTE_CANDIDATE;
        std::strcpy(s.text, c.candidate);
        rnet_ice_agent_push_signal(side.agent, &s);
        EXPECT_EQ(rnet_ice_agent_remote_only_private(side.agent), c.only_private) << c.candidate;
    }
    EXPECT_EQ(rnet_ice_candidate_public_ipv4("a=candidate:1 1 UDP 1 172.32.0.1 4 typ host"), 1);
    EXPECT_EQ(rnet_ice_candidate_public_ipv4("a=candidate:1 1 UDP 1"), -1);
}

// A peer whose description comes from a new agent has restarted: with TURN this side restarts relay-only
// too. The same description again is no restart, and neither is the replaced agent's afterwards.
TEST(IceAgent, ASecondDescriptionRestartsTheAgentRelayOnlyWhenItHasTurn) {
    // Returns a host's description ready to be pushed. It is emitted during the start call itself,
    // as the host's first signal, so no poll is needed; the type is changed here because carry()
    // is not used.
    auto host_description = [](Side& host) {
        host.create(loopback_config(true));
        EXPECT_EQ(rnet_ice_agent_start_gathering(host.agent), 0);
        EXPECT_EQ(host.count(RNET_ICE_SIGNAL_LOCAL_DESCRIPTION), 1);
        RNetIceSignal description = host.out.front();
        description.type = RNET_ICE_SIGNAL_REMOTE_DESCRIPTION;
        return description;
    };
    // Two agents with different names stand for one peer before and after its restart. Neither is
    // polled or connected; only their descriptions matter.
    Side host, restarted_host;
    const RNetIceSignal description = host_description(host);
    const RNetIceSignal restarted = host_description(restarted_host);

    for (bool with_turn : {true, false}) {
        RNetIceConfig c = loopback_config(false);
        if (with_turn) {
            // No server is started for this test: it looks at signals and flags, not at a relayed
            // connection.
            c.turn_host = "127.0.0.1";
            c.turn_user = "u";
            c.turn_password = "p";
        }
        Side guest;
        guest.create(c);
        // The guest answers at once from within the push, although gathering was never started
        // explicitly.
        rnet_ice_agent_push_signal(guest.agent, &description);
        EXPECT_EQ(guest.count(RNET_ICE_SIGNAL_LOCAL_DESCRIPTION), 1);
        EXPECT_EQ(rnet_ice_agent_is_force_relay(guest.agent), 0);
        rnet_ice_agent_push_signal(guest.agent, &description);
        EXPECT_EQ(guest.count(RNET_ICE_SIGNAL_LOCAL_DESCRIPTION), 1) << "the same agent's again: no restart";
        // A description with another ufrag means a new agent. The count rises to 2 with and
        // without TURN, so the restart itself does not depend on it; only the relay-only mode
        // does.
        rnet_ice_agent_push_signal(guest.agent, &restarted);
        EXPECT_EQ(guest.count(RNET_ICE_SIGNAL_LOCAL_DESCRIPTION), 2) << with_turn;  // gathered afresh
        rnet_ice_agent_push_signal(guest.agent, &description);
        EXPECT_EQ(guest.count(RNET_ICE_SIGNAL_LOCAL_DESCRIPTION), 2) << "the replaced agent's: dropped";
        EXPECT_EQ(rnet_ice_agent_is_force_relay(guest.agent), with_turn ? 1 : 0);
        EXPECT_EQ(rnet_ice_agent_relay_fallback_done(guest.agent), with_turn ? 1 : 0);
        EXPECT_EQ(rnet_ice_agent_restart_force_relay(guest.agent), -1);  // done already, or no TURN
    }
}

// The agents of one machine follow each other on the same lobby signals. A guest's agent that comes after
// one which took the host's description asks for it and connects, whether the host had already applied
// the earlier agent's answer (it restarts) or not (it sends its description again); and a guest that
// restarts relay-only itself gets the host to restart relay-only as well.
TEST(IceAgent, AGuestAgentThatFollowsAnEarlierOneGetsTheHostsDescriptionAndConnects) {
    tessaly_test::TempDir dir;
    tessaly_test::TurnServer turn;
    ASSERT_TRUE(turn.start(dir.path()));
    // TURN is available but not forced, so relay-only mode can come only from a restart.
    auto with_turn = [&](bool controlling) {
        RNetIceConfig c = loopback_config(controlling);
        c.turn_host = turn.host();
        c.turn_port = static_cast<uint16_t>(turn.port());
        c.turn_user = turn.user();
        c.turn_password = turn.password();
        return c;
    };
    enum How { kHostHasTheEarlierAnswer, kHostHasNoAnswer, kGuestRestartsRelayOnly };
    // One round for each state in which a hand-over can find the host.
    for (How how : {kHostHasTheEarlierAnswer, kHostHasNoAnswer, kGuestRestartsRelayOnly}) {
        SCOPED_TRACE(how);
        Side host, earlier;
        host.create(how == kGuestRestartsRelayOnly ? with_turn(true) : loopback_config(true));
        earlier.create(how == kGuestRestartsRelayOnly ? with_turn(false) : loopback_config(false));
        ASSERT_EQ(rnet_ice_agent_start_gathering(host.agent), 0);
        ASSERT_EQ(rnet_ice_agent_start_gathering(earlier.agent), 0);
        // Gives the host time to gather, so that the batch carried next holds its candidates as
        // well as its description.
        settle(host);
        carry(host, earlier, nullptr);  // the host's description and candidates go to the earlier agent
        settle(earlier);
        // Decides what the host knows: with the answer applied it is already tied to the earlier
        // agent, without it the host is still waiting for one.
        if (how != kHostHasNoAnswer) carry(earlier, host, nullptr);
        // In the no-answer case this discards the earlier agent's answer for good; otherwise the
        // carry has already emptied the list.
        earlier.out.clear();

        Side guest;
        // The agent that goes on with the host: a new guest, or the earlier one after its own
        // restart.
        Side* g = &guest;
        if (how == kGuestRestartsRelayOnly) {
            ASSERT_EQ(rnet_ice_agent_restart_force_relay(earlier.agent), 0);
            ASSERT_EQ(earlier.count(RNET_ICE_SIGNAL_DESCRIPTION_REQUEST), 1);  // at once
            // Flag 1 tells the host that the guest now uses the relay only, and the host follows
            // suit, as checked after the connection.
            EXPECT_EQ(earlier.out.back().flag, 1);
            g = &earlier;
        } else {
            guest.create(loopback_config(false));
            // This guest never sees the description that the earlier agent took. It has to ask for
            // it, which happens after about a second within the loop below.
            ASSERT_EQ(rnet_ice_agent_start_gathering(guest.agent), 0);
        }
        ASSERT_TRUE(run_until_completed(host, *g));
        EXPECT_TRUE(delivers(host, *g, "after the hand-over"));
        EXPECT_TRUE(delivers(*g, host, "and back"));
        // The host becomes relay-only just in the round where the guest asked for that; the other
        // two reconnect directly on loopback.
        EXPECT_EQ(rnet_ice_agent_is_force_relay(host.agent), how == kGuestRestartsRelayOnly ? 1 : 0);
        if (how == kGuestRestartsRelayOnly) {
            char path[32];
            rnet_ice_agent_selected_info(host.agent, path, sizeof path, nullptr, 0, nullptr, 0);
            EXPECT_STREQ(path, "relay");
        }
    }
}

// A guest that first takes the description of the host's earlier agent (its signals were still on the way)
// answers it and then the current one's; the host's current agent drops the answer meant for its predecessor
// and the candidates of agents that are not its peer's current one, so it neither restarts nor fails.
TEST(IceAgent, TheHostsNewAgentDropsAnswersAndCandidatesMeantForItsPredecessor) {
    Side earlier_host, host, guest;
    earlier_host.create(loopback_config(true));
    ASSERT_EQ(rnet_ice_agent_start_gathering(earlier_host.agent), 0);
    settle(earlier_host);
    // Read now, because carry() empties the list that holds the description.
    const std::string replaced_host = ufrag_of(earlier_host.out.front());
    host.create(loopback_config(true));
    guest.create(loopback_config(false));
    ASSERT_EQ(rnet_ice_agent_start_gathering(host.agent), 0);
    ASSERT_EQ(rnet_ice_agent_start_gathering(guest.agent), 0);
    settle(host);
    const std::string current_host = ufrag_of(host.out.front());
    carry(earlier_host, guest, nullptr);  // first what the replaced agent had sent, then the current one's
    carry(host, guest, nullptr);
    settle(guest);
    // The second description came from another host agent, so the guest started afresh and
    // answered again. Both answers are still uncarried, and the host will get the outdated one
    // first.
    ASSERT_EQ(guest.count(RNET_ICE_SIGNAL_LOCAL_DESCRIPTION), 2);  // an answer to each
    std::vector<RNetIceSignal> seen;
    // `seen` starts here: it holds both answers of the guest, while the host's first description
    // was carried earlier without being recorded.
    ASSERT_TRUE(run_until_completed(host, guest, &seen));
    EXPECT_TRUE(delivers(host, guest, "current agents only"));
    // Every description after that is the host's current agent's or answers one of the two host agents:
    // the host never restarted.
    for (const RNetIceSignal& s : seen) {
        if (s.type != RNET_ICE_SIGNAL_LOCAL_DESCRIPTION) continue;
        // An answer names the host agent it replies to; a description without that line is a
        // host's own. An own one must bear the current name, and a restarted host would show a new
        // one.
        char answers[64];
        rnet_ice_description_value(s.text, "a=rnet-answer-ufrag:", answers, sizeof answers);
        EXPECT_TRUE(answers[0] ? answers == current_host || answers == replaced_host : ufrag_of(s) == current_host)
            << s.text;
    }

    // A trickled candidate of another agent is not applied; one of the current peer agent's is.
    Side fresh_host, fresh_guest;
    fresh_host.create(loopback_config(true));
    fresh_guest.create(loopback_config(false));
    ASSERT_EQ(rnet_ice_agent_start_gathering(fresh_host.agent), 0);
    ASSERT_EQ(rnet_ice_agent_start_gathering(fresh_guest.agent), 0);
    // Carried without settling first: a loopback candidate that reached the host would already
    // give the 1 which the last check is about.
    carry(fresh_host, fresh_guest, nullptr);
    // The guest's answer is emitted during the carry above and must be read before the next one
    // empties the list.
    const std::string current = ufrag_of(fresh_guest.out.back());
    ASSERT_FALSE(current.empty());
    carry(fresh_guest, fresh_host, nullptr);
    RNetIceSignal c{};
    c.type = RNET_ICE_SIGNAL_REMOTE_CANDIDATE;
    std::strcpy(c.text, "a=candidate:9 1 UDP 2013266431 10.1.2.3 40000 typ host ufrag gone");
    rnet_ice_agent_push_signal(fresh_host.agent, &c);
    EXPECT_EQ(rnet_ice_agent_remote_only_private(fresh_host.agent), 0);
    std::snprintf(c.text, sizeof c.text, "a=candidate:9 1 UDP 2013266431 10.1.2.3 40000 typ host ufrag %s",
                  current.c_str());
    rnet_ice_agent_push_signal(fresh_host.agent, &c);
    EXPECT_EQ(rnet_ice_agent_remote_only_private(fresh_host.agent), 1);
}

// A candidate's name is the word after "ufrag" behind the fixed fields and ends at a line break. A
// keyword without a value, one inside the fixed fields or a line cut short gives no name.
TEST(IceSdp, AgentNamesAreReadFromDescriptionsAndCandidateExtensions) {
    struct Case {
        const char* line;
        const char* ufrag;
    } candidates[] = {
        {"a=candidate:1 1 UDP 2015364095 127.0.0.1 59784 typ host ufrag VImo", "VImo"},
        {"candidate:3 1 UDP 16777215 203.0.113.5 50000 typ relay raddr 198.51.100.7 rport 40001 ufrag x+/y", "x+/y"},
        {"a=candidate:1 1 UDP 2015364095 127.0.0.1 59784 typ host ufrag ab\r\ncd", "ab"},
        {"a=candidate:1 1 UDP 2015364095 127.0.0.1 59784 typ host", ""},
        {"a=candidate:1 1 UDP 2015364095 127.0.0.1 59784 typ host ufrag", ""},
        {"a=candidate:1 1 UDP ufrag 127.0.0.1 59784 typ host", ""},  // a value in the fixed fields is none
        {"a=candidate:1 1 UDP 1 127.0.0.1", ""},
    };
    for (const Case& c : candidates) {
        char u[64];
        EXPECT_EQ(rnet_ice_candidate_ufrag(c.line, u, sizeof u), c.ufrag[0] ? 1 : 0) << c.line;
        // The buffer is uninitialised, so this also shows that it is set to an empty string when
        // no name is found.
        EXPECT_STREQ(u, c.ufrag) << c.line;
    }
    // Spaces before the key and after the value are not part of the result.
    const char* description = "m=application 0 ICE/SDP\r\n  a=ice-ufrag:abcd \r\na=ice-pwd:secret\r\n";
    char out[8];
    EXPECT_EQ(rnet_ice_description_value(description, "a=ice-ufrag:", out, sizeof out), 1);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(rnet_ice_description_value(description, "a=rnet-answer-ufrag:", out, sizeof out), 0);
    // The buffer held "abcd" from the call before; a key that is not there clears it.
    EXPECT_STREQ(out, "");
    // With room for 4 bytes, "secret" is cut to three characters and a terminator, and the call
    // still reports the value as found.
    EXPECT_EQ(rnet_ice_description_value(description, "a=ice-pwd:", out, 4), 1);
    EXPECT_STREQ(out, "sec");
}

}  // namespace
