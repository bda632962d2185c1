// Frame commits of the netplay front against a real peer session of the test's own on loopback: which ticks
// carry full digests, what is sent and what is not, the first-divergence line and the fork recovery that
// only a rollback host starts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <string>

#include "common/test_util.h"
#include "core/clock.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "devices/mdec_internal.h"
#include "gpu/gpu.h"
#include "match_fixture.h"
#include "netplay/netplay_front.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb_internal.h"

namespace {

using match_test::MatchFixture;

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The "rb live dig" lines of the output: tick -> the named field's value.
std::map<uint32_t, std::map<std::string, uint32_t>> live_digests(const std::string& err) {
    std::map<uint32_t, std::map<std::string, uint32_t>> out;
    const std::regex line("tessaly: rb live dig local sim=(\\d+) (.*)");
    const std::regex field("(\\w+)=([0-9a-f]{8})");
    for (std::sregex_iterator l(err.begin(), err.end(), line), end; l != end; ++l) {
        const uint32_t tick = uint32_t(std::stoul((*l)[1]));
        const std::string rest = (*l)[2];
        for (std::sregex_iterator f(rest.begin(), rest.end(), field); f != end; ++f)
            out[tick][(*f)[1]] = uint32_t(std::stoul((*f)[2], nullptr, 16));
    }
    return out;
}

TEST(NetplayFrames, TickZeroAndEveryThirtySecondCarryFullDigestsAndEveryTickIsCommitted) {
    MatchFixture m;
    ASSERT_TRUE(m.start(m.config(0)));
    // The peer's digest of tick 33 differs, and that of 40 as well.
    m.peer_commit = [](uint32_t tick, uint32_t d) { return tick == 33 || tick == 40 ? d ^ 1 : d; };
    tessaly_test::CapturedOutput out;
    out.capture();
    ASSERT_TRUE(m.run_ticks(70));
    m.settle();
    out.collect();

    const auto dig = live_digests(out.err);
    ASSERT_EQ(dig.size(), 3u) << out.err;
    for (uint32_t tick : {0u, 32u, 64u}) {
        ASSERT_EQ(dig.count(tick), 1u) << tick;
        for (const char* part : {"av", "cd", "spu", "mdec", "aux", "core"})
            EXPECT_NE(dig.at(tick).at(part), 0u) << part << " of tick " << tick;
    }
    // Each tick's commit, and again two and five ticks later, always with the same digest.
    std::map<uint32_t, uint32_t> committed;
    std::map<uint32_t, int> copies;
    for (const auto& [tick, digest] : m.front_commits) {
        const auto [at, fresh] = committed.emplace(tick, digest);
        EXPECT_EQ(at->second, digest) << tick;
        ++copies[tick];
    }
    for (uint32_t tick = 0; tick < 70; ++tick) EXPECT_EQ(committed.count(tick), 1u) << tick;
    EXPECT_EQ(copies[10], 3);
    EXPECT_EQ(committed.at(32), dig.at(32).at("core")) << "the commit carries the core digest";

    // Confirmation stops before the first differing tick; its line names the local parts of a tick that
    // had no full digest, printed once however long the mismatch stays.
    EXPECT_EQ(psx_netplay_resolved_through(), 32u);
    EXPECT_EQ(psx_netplay_hash_confirm_through(32), 1);
    EXPECT_EQ(psx_netplay_hash_confirm_through(33), 0);
    EXPECT_EQ(count(out.err, "tessaly: rb FIRST CORE DIVERGE"), 1) << out.err;
    char expected[96];
    std::snprintf(expected, sizeof expected, "FIRST CORE DIVERGE sim=33 local=%08x peer=%08x | local parts cpu=", committed.at(33),
                  committed.at(33) ^ 1);
    EXPECT_TRUE(out.said(expected)) << out.err;
    EXPECT_TRUE(out.said("av=00000000 cd=00000000 spu=00000000 mdec=00000000 aux=00000000 (compare peer rb live dig"))
        << out.err;

    // A tick finished again prints its line again only when its state changed, as a replay that repaired a
    // misprediction changes it.
    out.capture();
    np_emit_frame_commit(64);
    memory_get_ram_ptr()[0x10000] ^= 1;
    dirty_ram_note_written(0x10000, 1);
    np_emit_frame_commit(64);
    memory_get_ram_ptr()[0x10000] ^= 1;
    dirty_ram_note_written(0x10000, 1);
    out.collect();
    ASSERT_EQ(count(out.err, "tessaly: rb live dig local sim=64 "), 1) << out.err;
    EXPECT_NE(live_digests(out.err).at(64).at("ram"), dig.at(64).at("ram"));
}

// A line that reorders delivers the peer's last commits after its goodbye: the match still ends with the
// confirmation through the last tick both ran, and a goodbye with nothing left to come costs no wait.
TEST(NetplayFrames, TheCommitsBehindTheGoodbyeStillConfirmTheLastTicks) {
    MatchFixture m;
    ASSERT_TRUE(m.start(m.config(0)));
    ASSERT_TRUE(m.run_ticks(40));
    m.settle();
    m.echo_commits = false;
    ASSERT_TRUE(m.run_ticks(46));
    m.settle();
    ASSERT_EQ(psx_netplay_resolved_through(), 39u);
    rnet_session_send_bye(m.peer);
    m.settle();
    ASSERT_EQ(psx_netplay_peer_disconnected(0), 1);
    for (const auto& [tick, digest] : m.front_commits)
        if (tick >= 40) rnet_session_send_rb_frame_commit(m.peer, tick, digest, 0);
    tessaly_test::CapturedOutput out;
    out.capture();
    const auto start = std::chrono::steady_clock::now();
    psx_netplay_shutdown();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.collect();
    EXPECT_TRUE(out.said("psx_netplay: match ended sim=46 frames=46 confirmed=45 peer_bye=1")) << out.out;
    EXPECT_LT(waited, 0.25) << "everything had come";
}

// Every copy of tick 0's commit is lost on the way: the confirmation starts at the first tick both machines
// report, soon after the next commits, and the match plays on (in rollback the first frame waits a while for
// the peer's digest of tick 0, then goes on without it).
TEST(NetplayFrames, ConfirmationMovesOnWhenEveryCommitOfTickZeroIsLost) {
    for (const bool rollback : {false, true}) {
        SCOPED_TRACE(rollback ? "rollback" : "lockstep");
        MatchFixture m;
        m.echo_lost = [](uint32_t tick) { return tick == 0; };
        m.peer_lead_limit = 8;
        tessaly_test::CapturedOutput out;
        out.capture();
        const bool confirmed = m.start(rollback ? m.rollback_config(0) : m.config(0)) &&
                               m.run_until([] { return psx_netplay_hash_confirm_through(40) == 1; }, 15);
        out.collect();
        ASSERT_TRUE(confirmed) << out.err;
        EXPECT_TRUE(out.said("tessaly: rb hash_confirm gave up tick 0 ") || out.said("heal stale gap")) << out.err;
        EXPECT_FALSE(out.said("FIRST CORE DIVERGE")) << out.err;
        if (rollback) { EXPECT_TRUE(out.said("boot dig0 unconfirmed")) << out.err; }
    }
}

TEST(NetplayFrames, AFrameOfAMovieIsNotCommitted) {
    MatchFixture m;
    ASSERT_TRUE(m.start(m.config(0)));
    ASSERT_TRUE(m.run_ticks(5));
    // A 24-bit display with a colour decode just now: a movie plays.
    gpu_write_gp1(0x08000010u);
    mdec_last_color_decode_cycle = psx_cycle_count;
    ASSERT_TRUE(m.run_ticks(10));
    gpu_write_gp1(0x08000000u);
    ASSERT_TRUE(m.run_ticks(15));
    m.settle();
    std::map<uint32_t, int> committed;
    for (const auto& c : m.front_commits) ++committed[c.first];
    for (uint32_t tick = 0; tick < 15; ++tick) EXPECT_EQ(committed.count(tick), tick >= 5 && tick < 10 ? 0u : 1u) << tick;
    EXPECT_EQ(psx_netplay_resolved_through(), 14u) << "confirmation heals over the movie's gap";
}

TEST(NetplayFrames, OnlyARollbackHostStartsForkRecoveryAndBothReportTheDivergenceOnce) {
    for (const int seat : {0, 1}) {
        SCOPED_TRACE(seat ? "guest" : "host");
        MatchFixture m;
        const PsxNetplayConfig c = m.rollback_config(seat);
        m.peer_commit = [](uint32_t tick, uint32_t d) { return tick >= 20 ? d ^ 0x100 : d; };
        tessaly_test::CapturedOutput out;
        out.capture();
        ASSERT_TRUE(m.start(c));
        ASSERT_TRUE(m.run_ticks(90));
        out.collect();
        const std::string early = out.err;
        // A mismatch in rollback mode may still be a misprediction under repair: it counts as a divergence
        // only once it has outlived any repair.
        EXPECT_EQ(count(early, "FIRST CORE DIVERGE"), 0) << early;
        out.capture();
        ASSERT_TRUE(m.run_ticks(170));
        out.collect();
        EXPECT_EQ(count(out.err, "tessaly: rb FIRST CORE DIVERGE sim=20 "), 1) << out.err;
        const bool host = seat == 0;
        EXPECT_EQ(early.find("tessaly: rb hc-fork recovery begin t=20 (persisted 16 ticks, no pad mispredict") !=
                      std::string::npos,
                  host)
            << early;
        // Retried every 32 ticks while it persists.
        EXPECT_EQ(count(early, "tessaly: rb hc-fork recovery begin t=20 "), host ? 2 : 0) << early;
    }
}

// The peer's abort asks for a live realign on tick 16: taken by the pump the cycle clock calls while a frame
// runs, by the frame finish's own pump, or by the barrier's pump between frames. Every way the machine goes
// on with frame 17, admitted as any live frame before the resume lets the guest run from the loaded state,
// and the frame that ran on the timeline the realign leaves is neither committed nor kept as a snapshot.
// Counting that frame, or resuming before the admission (the guest ran a frame unadmitted), put one
// machine's ticks one frame behind the other's states for the rest of the match.
TEST(NetplayFrames, ALiveRealignGoesOnWithTheAdmittedFrameAfterItsTick) {
    enum When { kMidFrame, kInTheFinish, kBetweenFrames };
    for (const When when : {kMidFrame, kInTheFinish, kBetweenFrames}) {
        SCOPED_TRACE(when == kMidFrame ? "mid-frame" : when == kInTheFinish ? "in the finish" : "between frames");
        psx_hle_scheduler_set_default(0);  // a resume only clears its record here: no guest to jump into
        MatchFixture m;
        m.cpu.pc = 0x80010000u;  // a resume PC in guest RAM: the front's snapshots can be taken
        ASSERT_TRUE(m.start(m.rollback_config(0)));
        ASSERT_TRUE(m.run_ticks(40));
        m.settle();
        ASSERT_TRUE(rbe_snap_ring_has(g_rbs.snaps, 16));
        // The barrier's loop: the pump, the admission, and the resume while nothing is admitted.
        auto admit = [&m] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < until) {
                psx_netplay_pump();
                if (psx_netplay_poll_admit()) return true;
                psx_netplay_rb_flush_resume();
                if (!m.step_peer()) rnet_session_wait_recv(g_np.session, 1);
            }
            return false;
        };
        auto deliver_abort = [&m](bool take) {
            rnet_session_send_rb_sync(m.peer, 99, 1, 16, 0, 1, kRbSyncAbort, 0);
            for (int i = 0; i < 50 && !g_rbs.live_realign_pending; ++i) {
                rnet_session_wait_recv(g_np.session, 2);
                if (take) psx_netplay_pump();
                else if (i == 10) break;  // the datagram waits in the session for the finish's pump
                else rnet_session_pump(g_np.session);
            }
        };
        const size_t commits = m.front_commits.size();
        tessaly_test::CapturedOutput out;
        out.capture();
        if (when == kBetweenFrames) {
            deliver_abort(true);
        } else {
            ASSERT_TRUE(admit());
            deliver_abort(when == kMidFrame);
            psx_netplay_poll_snap(&m.cpu, m.cpu.pc);  // a safe point later in the frame
            psx_netplay_finish_frame();
        }
        const uint32_t after_abort = rnet_session_sim_tick(g_np.session);
        ASSERT_TRUE(admit());
        out.collect();
        EXPECT_TRUE(out.said("realign queued tick=16 \xE2\x86\x92 sim=17")) << out.err;
        EXPECT_TRUE(out.said("realign applied tick=16")) << out.err;
        EXPECT_EQ(after_abort, 17u) << "the frame after the realign tick runs next";
        EXPECT_EQ(rnet_session_sim_tick(g_np.session), 17u);
        EXPECT_EQ(psx_netplay_rb_load_pending(), 1) << "the resume waited for the admission";
        EXPECT_EQ(rbe_snap_ring_newest_tick(g_rbs.snaps), 16u) << "no snapshot of the left timeline";
        m.settle();
        auto commits_of_17 = [&m, commits] {
            int n = 0;
            for (size_t i = commits; i < m.front_commits.size(); ++i) n += m.front_commits[i].first == 17;
            return n;
        };
        EXPECT_EQ(commits_of_17(), 0) << "a commit of the frame that ran before the load";
        psx_netplay_rb_flush_resume();  // as the vblank does once the barrier admitted
        EXPECT_EQ(psx_netplay_rb_load_pending(), 0);
        psx_netplay_finish_frame();
        m.settle();
        EXPECT_EQ(rnet_session_sim_tick(g_np.session), 18u);
        EXPECT_TRUE(rbe_snap_ring_has(g_rbs.snaps, 17));
        EXPECT_GE(commits_of_17(), 1);
    }
}

// Frames finished while the rollback tip is held go out in no commit; once the hold's end keeps them, they
// get their commits, or the confirmation would stand before them for good when the peer did not hold them.
TEST(NetplayFrames, FramesFinishedWhileTheTipWasHeldAreCommittedOnceTheHoldKeepsThem) {
    MatchFixture m;
    ASSERT_TRUE(m.start(m.rollback_config(0)));
    ASSERT_TRUE(m.run_ticks(40));
    m.settle();
    ASSERT_GE(psx_netplay_resolved_through(), 39u);
    auto commits_of = [&m](uint32_t first, uint32_t last) {
        int n = 0;
        for (const auto& [tick, digest] : m.front_commits) n += tick >= first && tick <= last;
        return n;
    };
    rnet_rb_set_phase(g_rbs.rb, kRbTipHold);
    ASSERT_TRUE(m.run_ticks(44));
    m.settle();
    EXPECT_EQ(commits_of(40, 43), 0);
    EXPECT_EQ(psx_netplay_resolved_through(), 39u);

    rnet_rb_set_phase(g_rbs.rb, kRbLive);
    psx_netplay_commit_held_frames(40, 43);
    m.settle();
    EXPECT_GE(commits_of(40, 43), 4);
    EXPECT_EQ(psx_netplay_resolved_through(), 43u);
    psx_netplay_commit_held_frames(40, 43);
    m.settle();
    EXPECT_LT(commits_of(40, 43), 12) << "each held frame is committed once (in two copies)";
    ASSERT_TRUE(m.run_ticks(50));
    m.settle();
    EXPECT_GE(psx_netplay_resolved_through(), 48u);
}

TEST(NetplayFrames, AFinishWithoutAnAdmissionDoesNothing) {
    MatchFixture m;
    ASSERT_TRUE(m.start(m.config(0)));
    ASSERT_TRUE(m.run_ticks(3));
    const uint32_t tick = psx_netplay_sim_tick();
    const uint32_t finished = g_np.frames_finished;
    psx_netplay_finish_frame();
    EXPECT_EQ(psx_netplay_sim_tick(), tick);
    EXPECT_EQ(g_np.frames_finished, finished);
}

}  // namespace
