// Two installed programs play one match of the scene disc in delay-based lockstep, each in a window of its
// own on the suite's X display and each with its own scripted gamepad: the host's moves pad 1's quad, the
// guest's pad 2's. Their datagrams go through the impairment proxy. Both machines must show the same state
// every frame; the logs' full digests, the pictures at the end and the end-of-match lines tell.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "common/udp_impair_proxy.h"
#include "common/udp_ports.h"
#include "debug/crash_trace.h"
#include "debug/freeze_heartbeat.h"
#include "install.h"
#include "match_log.h"

namespace {

using namespace e2e_window;
using nlohmann::json;

// The long match takes about a minute on an idle machine and far longer on a loaded one; this only stops a
// hung one.
constexpr int kRunSeconds = 420;
constexpr uint32_t kFrames = 3000;
constexpr uint32_t kPictureAt = kFrames - 10;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The wedges a machine's watchdog dumped, by kind, but for slow frames, which a loaded machine may show in
// its window for a stretch: a healthy match, its waits for the peer and the notice the guest's window shows
// at its end are none of them.
std::vector<std::string> wedges_beyond_slow_frames(const Install& in) {
    std::vector<std::string> kinds;
    for (const fs::path& p : in.freeze_dumps())
        if (const std::string kind = read_json(p).value("wedge_kind_name", "(not JSON)"); kind != "slow_frames")
            kinds.push_back(p.filename().string() + ": " + kind);
    return kinds;
}
std::string loopback(unsigned port) { return "127.0.0.1:" + std::to_string(port); }

// One side of a match: seat, its own port, the port it sends to, its gamepad script.
std::unique_ptr<Launch> start_side(const Install& in, int seat, unsigned bind, unsigned peer, const std::string& script,
                                   int delay = 2, const Environment& extra = {}) {
    Environment env{{"TESSALY_SCRIPT", script},
                          {"SDL_AUDIODRIVER", "dummy"},
                          {"PATH", "/nonexistent"},
                          {"PSX_NET_STUN_HOST", "127.0.0.1"}};
    env.insert(env.end(), extra.begin(), extra.end());
    return std::make_unique<Launch>(in,
                                    std::vector<std::string>{"--renderer", "software", "--netplay", "--net-slot",
                                                             std::to_string(seat), "--net-bind", loopback(bind),
                                                             "--net-peer", loopback(peer), "--net-delay", std::to_string(delay)},
                                    env, seat ? "guest.log" : "host.log");
}

TEST(NetplayMatch, TwoMachinesPlayThreeThousandFramesAlikeThroughALossyDelayedLine) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    Install host_in, guest_in;
    const unsigned base = tessaly_test::free_udp_run(4);
    tessaly_test::ImpairSettings line;
    line.seed = 58;
    line.delay_ms = 40;
    line.loss = 0.02;
    tessaly_test::UdpImpairProxy proxy;
    ASSERT_TRUE(proxy.start(uint16_t(base), uint16_t(base + 1), line, uint16_t(base + 2), uint16_t(base + 3)));

    // The host quits at the end; the guest's own quit lies later, so its match ends by the host's goodbye.
    const std::string end = std::to_string(kPictureAt) + " png end.png; ";
    const std::string host_script = "10 gamepad attach; " + presses("dpright", 100, 30, 400, kFrames) +
                                    presses("dpleft", 300, 30, 400, kFrames) + presses("dpdown", 250, 6, 500, kFrames) +
                                    end + std::to_string(kFrames) + " quit";
    const std::string guest_script = "10 gamepad attach; " + presses("dpright", 150, 12, 350, kFrames) +
                                     presses("dpup", 230, 5, 450, kFrames) + end + std::to_string(kFrames + 500) + " quit";
    // A row runs once both machines confirmed it, a round trip after its inputs went out: the delay covers
    // the line's 80 ms. The starvation latch, which pauses a machine after four failed admissions in a row
    // (4 ms of waiting), would keep catching the few milliseconds each frame waits on such a line and run the
    // match at about 37 frames a second (bench_netplay); it is widened to its limit here.
    constexpr int kDelay = 6;
    const Environment wide_latch{{"PSX_NET_STARVATION_ENTER_FRAMES", "64"}};
    auto host = start_side(host_in, 0, base, base + 2, host_script, kDelay, wide_latch);
    auto guest = start_side(guest_in, 1, base + 1, base + 3, guest_script, kDelay, wide_latch);
    const int host_status = host->wait(kRunSeconds);
    const int guest_status = guest->wait(kRunSeconds);
    proxy.stop();
    const std::string& h = host->output();
    const std::string& g = guest->output();
    ASSERT_EQ(host_status, 0) << h;
    ASSERT_EQ(guest_status, 0) << g;
    std::printf("match: host %.1f s, guest %.1f s; proxy dropped %llu of %llu datagrams\n", host->seconds(),
                guest->seconds(), static_cast<unsigned long long>(proxy.counts().dropped),
                static_cast<unsigned long long>(proxy.counts().received));
    EXPECT_GT(proxy.counts().dropped, 0u) << "the line lost datagrams";

    for (const std::string* log : {&h, &g}) {
        EXPECT_FALSE(has(*log, "FIRST CORE DIVERGE")) << *log;
        EXPECT_FALSE(has(*log, "INPUT desync")) << *log;
    }
    // Every full digest both machines printed is the same, up to the end of the match.
    const auto hd = live_digests(h), gd = live_digests(g);
    uint32_t common = 0, last = 0;
    for (const auto& [tick, rest] : hd) {
        const auto other = gd.find(tick);
        if (other == gd.end()) continue;
        ++common;
        last = tick;
        EXPECT_EQ(rest, other->second) << "tick " << tick;
    }
    EXPECT_GE(last, kFrames - 64) << "the digests reach the end of the match";
    EXPECT_GE(common, kFrames / 32 - 2);

    // The guest ended on the host's goodbye, its confirmation through the last tick both machines ran.
    const MatchEnd he = match_end(h), ge = match_end(g);
    ASSERT_TRUE(he.found) << h;
    ASSERT_TRUE(ge.found) << g;
    EXPECT_EQ(ge.peer_bye, 1);
    EXPECT_EQ(ge.confirmed, std::min(he.sim, ge.sim) - 1) << "host ended at " << he.sim << ", guest at " << ge.sim;
    const json report = read_json(guest_in.diagnostic(kLastRunReportFile));
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["exit_origin"], "netplay_peer_disconnect");
    for (const Install* in : {&host_in, &guest_in}) EXPECT_EQ(wedges_beyond_slow_frames(*in), std::vector<std::string>{});

    // Both show the same frame, with both pads' quads: the guest's pad reached the host and the other way.
    const Picture hp = load_png(host_in / "end.png"), gp = load_png(guest_in / "end.png");
    ASSERT_FALSE(hp.empty());
    ASSERT_FALSE(gp.empty());
    EXPECT_TRUE(hp.w == gp.w && hp.h == gp.h && hp.rgb == gp.rgb) << "the pictures at vblank " << kPictureAt;
    EXPECT_GT(pad2_quad_pixels(hp), 100u) << "pad 2's quad is drawn";
}

// Late inputs prove predictions wrong: each machine rewinds to a snapshot, replays the sealed inputs and
// commits, and the replayed frames are the ones an uninterrupted machine would have run, so the two never
// part. A replay or a held tip takes frames without a tick, so the match ends some ticks short of its frames.
TEST(NetplayMatch, TwoMachinesInRollbackModePlayFiveThousandFramesAlikeThroughALossyDelayedLine) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    constexpr uint32_t kRollbackFrames = 5000;
    Install host_in, guest_in;
    const unsigned base = tessaly_test::free_udp_run(4);
    tessaly_test::ImpairSettings line;
    line.seed = 61;
    // 60 to 120 ms each way: inputs often come later than the 5 frames of delay, so the machines predict them.
    line.delay_ms = 60;
    line.jitter_ms = 60;
    line.loss = 0.03;
    tessaly_test::UdpImpairProxy proxy;
    ASSERT_TRUE(proxy.start(uint16_t(base), uint16_t(base + 1), line, uint16_t(base + 2), uint16_t(base + 3)));
    // Pads change every few frames, so late inputs prove predictions wrong and episodes open.
    const std::string host_script = busy_host_pads(kRollbackFrames);
    const std::string guest_script = busy_guest_pads(kRollbackFrames);
    const Environment rollback{{"PSX_NET_MODE", "rb"}};
    auto host = start_side(host_in, 0, base, base + 2, host_script, 5, rollback);
    auto guest = start_side(guest_in, 1, base + 1, base + 3, guest_script, 5, rollback);
    const int host_status = host->wait(kRunSeconds);
    const int guest_status = guest->wait(kRunSeconds);
    proxy.stop();
    const std::string& h = host->output();
    const std::string& g = guest->output();
    ASSERT_EQ(host_status, 0) << h;
    ASSERT_EQ(guest_status, 0) << g;
    const size_t opened = count_of(h, "tessaly: rb begin epoch=") + count_of(g, "tessaly: rb begin epoch=");
    const size_t committed =
        count_of(h, "tessaly: rb episode commit through=") + count_of(g, "tessaly: rb episode commit through=");
    const size_t replayed = count_of(h, "tessaly: rb arm sim=") + count_of(g, "tessaly: rb arm sim=");
    std::printf("rollback match: host %.1f s, guest %.1f s; %zu episodes opened, %zu commits, %zu ticks replayed; "
                "proxy dropped %llu of %llu datagrams\n",
                host->seconds(), guest->seconds(), opened, committed, replayed,
                static_cast<unsigned long long>(proxy.counts().dropped),
                static_cast<unsigned long long>(proxy.counts().received));
    EXPECT_GT(opened, 0u);
    EXPECT_GT(committed, 0u);
    for (const std::string* log : {&h, &g}) EXPECT_FALSE(has(*log, "FIRST CORE DIVERGE")) << *log;
    const auto hd = live_digests(h), gd = live_digests(g);
    uint32_t last = 0;
    for (const auto& [tick, rest] : hd) {
        const auto other = gd.find(tick);
        if (other == gd.end()) continue;
        last = tick;
        EXPECT_EQ(rest, other->second) << "tick " << tick;
    }
    const MatchEnd he = match_end(h), ge = match_end(g);
    ASSERT_TRUE(he.found) << h;
    ASSERT_TRUE(ge.found) << g;
    EXPECT_GE(last + 64, std::min(he.sim, ge.sim)) << "the digests reach the end of the match";
    EXPECT_EQ(ge.confirmed, std::min(he.sim, ge.sim) - 1) << "host ended at " << he.sim << ", guest at " << ge.sim;
    for (const Install* in : {&host_in, &guest_in}) EXPECT_EQ(wedges_beyond_slow_frames(*in), std::vector<std::string>{});
}

// The digest lines printed after the last marker line (a loaded timeline counts its ticks afresh).
std::map<uint32_t, std::string> live_digests_after(const std::string& log, const std::string& marker) {
    const size_t at = log.rfind(marker);
    return at == std::string::npos ? std::map<uint32_t, std::string>{} : live_digests(log.substr(at));
}

// The host starts with its own cards and a slot the guest does not have; the guest with cards of its own. The
// guest plays on the host's cards, the host's load reaches the guest by transfer, a save made in the match is
// the same file on both, and loading it again needs no transfer.
TEST(NetplayMatch, CardsLoadsAndSavesAreTheSameOnBothMachines) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    Install host_in, guest_in;
    {
        Launch solo(host_in, {"--renderer", "software"},
                    {{"TESSALY_SCRIPT", "120 key F7; 120.1 key s; 130 quit"}, {"SDL_AUDIODRIVER", "dummy"}}, "solo.log");
        ASSERT_EQ(solo.wait(kRunSeconds), 0) << solo.output();
        ASSERT_TRUE(fs::exists(host_in.slot_file(0))) << solo.output();
    }
    std::vector<uint8_t> guest_card(131072);
    for (size_t i = 0; i < guest_card.size(); ++i) guest_card[i] = uint8_t(i * 13 + 5);
    tessaly_test::write_file(guest_in / "card1.mcd", guest_card);
    const std::vector<uint8_t> host_card = tessaly_test::read_file(host_in / "card1.mcd");
    ASSERT_EQ(host_card.size(), 131072u);

    const unsigned base = tessaly_test::free_udp_run(2);
    const std::string host_script = "10 gamepad attach; " + presses("dpright", 100, 20, 150, 1150) +
                                    "300 key F7; 300.1 key l; 700 key F7; 700.1 key 2; 700.2 key s; 850 key F7; "
                                    "850.1 key 2; 850.2 key l; 1150 quit";
    const std::string guest_script = "10 gamepad attach; " + presses("dpup", 120, 10, 170, 1150) + "1700 quit";
    auto host = start_side(host_in, 0, base, base + 1, host_script);
    auto guest = start_side(guest_in, 1, base + 1, base, guest_script);
    const int host_status = host->wait(kRunSeconds);
    const int guest_status = guest->wait(kRunSeconds);
    const std::string& h = host->output();
    const std::string& g = guest->output();
    ASSERT_EQ(host_status, 0) << h;
    ASSERT_EQ(guest_status, 0) << g;
    std::printf("match with a load and a save: host %.1f s, guest %.1f s\n", host->seconds(), guest->seconds());
    for (const std::string* log : {&h, &g}) {
        EXPECT_FALSE(has(*log, "FIRST CORE DIVERGE")) << *log;
        EXPECT_FALSE(has(*log, "INPUT desync")) << *log;
    }

    // Cards: the guest played on the host's, its own stayed as they were.
    EXPECT_TRUE(has(h, "tessaly: netplay memory cards differ \xE2\x80\x94 transferring 262148 bytes to guest")) << h;
    EXPECT_TRUE(has(g, "tessaly: netplay guest memory cards synced from host (262148 bytes)")) << g;
    const fs::path sandbox = guest_in / "netplay";
    EXPECT_EQ(tessaly_test::read_file(sandbox / "card1.mcd"), tessaly_test::read_file(host_in / "card1.mcd"));
    EXPECT_EQ(tessaly_test::read_file(guest_in / "card1.mcd"), guest_card);

    // The load: the guest had no such slot and received it, both went on from it alike.
    const fs::path slot0 = sandbox / host_in.slot_file(0).filename();
    EXPECT_TRUE(has(g, "tessaly: netplay guest load slot=0 \xE2\x80\x94 hash miss, waiting for transfer")) << g;
    EXPECT_TRUE(has(g, "tessaly: netplay load slot=0 \xE2\x80\x94 ready acked, waiting lockstep")) << g;
    EXPECT_TRUE(has(h, "tessaly: netplay load slot=0 \xE2\x80\x94 mutual ready, waiting lockstep")) << h;
    EXPECT_EQ(tessaly_test::read_file(slot0), tessaly_test::read_file(host_in.slot_file(0))) << "the sandbox mirror";

    // The save: both wrote slot 1 at the same tick, into the same bytes.
    std::smatch hs, gs;
    const std::regex staging("save slot=1 \xE2\x80\x94 staging @ sim=(\\d+) \\(target=(\\d+)\\)");
    ASSERT_TRUE(std::regex_search(h, hs, staging)) << h;
    ASSERT_TRUE(std::regex_search(g, gs, staging)) << g;
    EXPECT_EQ(hs[1], gs[1]);
    EXPECT_EQ(hs[2], gs[2]);
    const std::vector<uint8_t> host_slot1 = tessaly_test::read_file(host_in.slot_file(1));
    EXPECT_FALSE(host_slot1.empty());
    EXPECT_EQ(tessaly_test::read_file(sandbox / host_in.slot_file(1).filename()), host_slot1);
    EXPECT_FALSE(fs::exists(guest_in.slot_file(1))) << "the guest's own slots are not written";

    // The second load: the same file on both, no transfer; both went on from it alike.
    EXPECT_TRUE(has(h, "tessaly: netplay load slot=1 \xE2\x80\x94 hashes match, applying")) << h;
    EXPECT_TRUE(has(g, "tessaly: netplay guest load slot=1 \xE2\x80\x94 hashes match, applying")) << g;
    EXPECT_FALSE(has(h, "tessaly: netplay load slot=1 \xE2\x80\x94 transferring")) << h;
    const std::string resumed = "peer ready, resuming lockstep";
    const auto hd = live_digests_after(h, resumed), gd = live_digests_after(g, resumed);
    size_t common = 0;
    for (const auto& [tick, rest] : hd) {
        const auto other = gd.find(tick);
        if (other == gd.end()) continue;
        ++common;
        EXPECT_EQ(rest, other->second) << "tick " << tick << " after the load";
    }
    EXPECT_GE(common, 6u) << "digests compared after the load";
}

TEST(NetplayMatch, AKilledPeerEndsTheMatchWithinTheLivenessLimit) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    Install host_in, guest_in;
    const unsigned base = tessaly_test::free_udp_run(2);
    auto host = start_side(host_in, 0, base, base + 1, "10 gamepad attach; 5000 quit");
    auto guest = start_side(guest_in, 1, base + 1, base, "10 gamepad attach; 5000 quit");
    ASSERT_TRUE(presented(host_in, 120, kRunSeconds)) << "the match never got going";
    ASSERT_TRUE(guest->send_signal(SIGKILL));
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_EQ(host->wait(kRunSeconds), 0) << host->output();
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    guest->wait(5);
    // The limit is 1.5 s of silence; the rest is a loaded machine's margin.
    EXPECT_LT(after, 10.0);
    const MatchEnd he = match_end(host->output());
    ASSERT_TRUE(he.found) << host->output();
    EXPECT_EQ(he.peer_bye, 0) << "no goodbye came";
    const json report = read_json(host_in.diagnostic(kLastRunReportFile));
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["exit_origin"], "netplay_peer_disconnect");
}

TEST(NetplayMatch, AMatchWithoutALocalEndpointIsRefused) {
    if (skip_without_display()) GTEST_SKIP() << "needs an X display (scripts/test.sh starts Xvfb)";
    Install in;
    Launch run(in, {"--renderer", "software", "--netplay", "--net-bind", "", "--net-peer", "127.0.0.1:9"},
               {{"SDL_AUDIODRIVER", "dummy"}, {"PATH", "/nonexistent"}}, "refused.log");
    EXPECT_EQ(run.wait(kRunSeconds), 1) << run.output();
    EXPECT_TRUE(has(run.output(), "tessaly: netplay refused \xE2\x80\x94 empty bind (bind='' peer='127.0.0.1:9' session=1)\n"))
        << run.output();
}

}  // namespace
