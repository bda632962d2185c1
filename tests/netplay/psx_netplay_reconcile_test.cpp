// The reconcile of arrived remote inputs in a rollback match of the front against a peer session of the
// test's own: predictions the test plants in the input history meet the peer's real inputs.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "common/test_util.h"
#include "netplay/match_fixture.h"
#include "netplay/psx_netplay_rb_internal.h"

namespace {

using match_test::MatchFixture;

constexpr uint16_t kNone = 0xFFFF;
constexpr uint16_t kCross = 0xFFBF;  // one button held (active low)
constexpr uint16_t kStart = 0xFFF7;

// A rollback match at tick 80 whose digests are not confirmed past the start.
struct Reconcile {
    MatchFixture m;
    uint32_t sim = 0;
    bool open(const std::function<uint16_t(uint32_t)>& peer_buttons = nullptr) {
        if (peer_buttons) m.peer_buttons = peer_buttons;
        if (!m.start(m.rollback_config(0)) || !m.run_ticks(2)) return false;
        m.echo_commits = false;
        if (!m.run_ticks(80)) return false;
        m.settle();
        sim = rnet_session_sim_tick(g_np.session);
        return true;
    }
    // A prediction of seat 1 for the tick.
    void predict(uint32_t tick, uint16_t buttons) {
        RbeInputFrame f{tick, buttons, 0, 0, 1, 1, 0, 0};
        rbe_ih_put(&g_np.hist, 1, &f);
    }
    RbeInputFrame held(uint32_t tick) {
        RbeInputFrame f{};
        rbe_ih_get(&g_np.hist, 1, tick, &f);
        return f;
    }
    std::string pass() {
        tessaly_test::CapturedOutput out;
        out.capture();
        np_rollback_reconcile_wire();
        out.collect();
        return out.err;
    }
};

TEST(InputReconcile, AnIdenticalArrivedInputConfirmsThePredictionWithoutARewind) {
    Reconcile r;
    ASSERT_TRUE(r.open());
    const uint32_t t = r.sim - 10;
    r.predict(t, kNone);
    const uint32_t requests = g_np.rewind_requests;
    r.pass();
    EXPECT_FALSE(r.held(t).invented);
    EXPECT_EQ(g_np.rewind_requests, requests);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

TEST(InputReconcile, TicksMoreThan64BehindAreNeverExamined) {
    Reconcile r;
    ASSERT_TRUE(r.open());
    r.predict(r.sim - 65, kNone);
    r.predict(r.sim - 64, kNone);
    r.pass();
    EXPECT_TRUE(r.held(r.sim - 65).invented);
    EXPECT_FALSE(r.held(r.sim - 64).invented);
}

TEST(InputReconcile, InACooldownACompletedTickDifferenceIsDeferredAndRequestedOnceItEnds) {
    Reconcile r;
    ASSERT_TRUE(r.open());
    const uint32_t t = r.sim - 10;
    g_rbs.rewind_cooldown_until = r.sim + 100;
    r.predict(t, kCross);
    const std::string during = r.pass();
    EXPECT_FALSE(r.held(t).invented) << "promoted into the history";
    EXPECT_EQ(r.held(t).buttons, kNone);
    EXPECT_NE(during.find("wire promote-no-resim sim=" + std::to_string(r.sim) + " n=1 reason=cooldown first_t=" +
                          std::to_string(t) + " slot=1 pub=ffbf wire=ffff"),
              std::string::npos)
        << during;
    EXPECT_EQ(g_np.rewind_requests, 0u);

    g_rbs.rewind_cooldown_until = 0;
    const std::string after = r.pass();
    EXPECT_NE(after.find("tessaly: rb deferred rewind t=" + std::to_string(t) +
                         " slot=1 (completed-tick correction was promote-only in cooldown)"),
              std::string::npos)
        << after;
    // Asked once; once the digests confirm the tick the deferral is dropped without asking again.
    EXPECT_EQ(r.pass().find("deferred rewind"), std::string::npos);
    rbe_hc_prime_after(&g_np.hc, r.sim);
    r.pass();
    EXPECT_EQ(r.pass().find("deferred rewind"), std::string::npos);
}

// The reconcile folds a pass like the last one at the same tick into a repeat count. Two matches in one
// process that reach the same tick: the second's first pass is its own, never a repeat of the first's.
TEST(InputReconcile, ASecondMatchReportsItsFirstPassAtTheTickTheFirstEndedOn) {
    for (int match = 0; match < 2; ++match) {
        Reconcile r;
        ASSERT_TRUE(r.open());
        const uint32_t t = r.sim - 10;
        g_rbs.rewind_cooldown_until = r.sim + 100;
        r.predict(t, kCross);
        const std::string err = r.pass();
        g_rbs.rewind_cooldown_until = 0;
        EXPECT_NE(err.find("wire promote-no-resim sim=" + std::to_string(r.sim) + " n=1 reason=cooldown"),
                  std::string::npos)
            << "match " << match << "\n" << err;
        EXPECT_EQ(err.find("similar pumps suppressed"), std::string::npos) << "match " << match << "\n" << err;
    }
}

TEST(InputReconcile, ADeferredRewindIsDroppedWhenTheDigestsConfirmTheTick) {
    Reconcile r;
    ASSERT_TRUE(r.open());
    const uint32_t t = r.sim - 10;
    g_rbs.rewind_cooldown_until = r.sim + 100;
    r.predict(t, kCross);
    r.pass();
    g_rbs.rewind_cooldown_until = 0;
    rbe_hc_prime_after(&g_np.hc, t);
    EXPECT_EQ(r.pass().find("deferred rewind"), std::string::npos);
}

// A difference at a tick already run whose episode is not begun (this match holds no snapshot to load) is
// in the history from then on, so no later pass finds it, and the machine would stay apart from its peer
// for good: the coordinator keeps the tick for another episode.
TEST(InputReconcile, ACompletedTickDifferenceWhoseEpisodeIsRefusedIsKeptForAnotherEpisode) {
    Reconcile r;
    ASSERT_TRUE(r.open());
    const uint32_t t = r.sim - 10;
    r.predict(t, kCross);
    const std::string refused = r.pass();
    EXPECT_NE(refused.find("wire rewind-request sim=" + std::to_string(r.sim) + " t=" + std::to_string(t) +
                           " slot=1 pub=ffbf wire=ffff \xE2\x86\x92 episode_open=0 begin_refused=1"),
              std::string::npos)
        << refused;
    EXPECT_FALSE(r.held(t).invented);
    EXPECT_EQ(r.pass().find("rewind-request"), std::string::npos) << "no pass finds it again";
    EXPECT_EQ(g_rbs.unrepaired_tick, int64_t{t});
    EXPECT_EQ(g_rbs.unrepaired_seat, 1);
}

// The same for the frame running now, admitted on the prediction: the real input arrives before the frame
// ends, and the frame still ends with the predicted one. Kept once it has run; forgotten, the machines
// stayed apart (through a whole movie, when the tick was the movie's first).
TEST(InputReconcile, AMispredictionOfTheRunningFrameWhoseEpisodeIsRefusedIsKeptOnceTheFrameHasRun) {
    Reconcile r;
    ASSERT_TRUE(r.open());
    ASSERT_TRUE(r.m.run_peer_to(r.sim + 2));
    r.m.settle();
    ASSERT_TRUE(psx_netplay_poll_admit());
    ASSERT_EQ(rnet_session_sim_tick(g_np.session), r.sim);
    r.predict(r.sim, kCross);
    const std::string refused = r.pass();
    EXPECT_NE(refused.find("wire rewind-request sim=" + std::to_string(r.sim) + " t=" + std::to_string(r.sim) +
                           " slot=1 pub=ffbf wire=ffff \xE2\x86\x92 episode_open=0 begin_refused=1"),
              std::string::npos)
        << refused;
    EXPECT_EQ(g_rbs.unrepaired_tick, -1) << "the frame has not run yet";
    psx_netplay_finish_frame();
    EXPECT_EQ(g_rbs.unrepaired_tick, int64_t{r.sim});
    EXPECT_EQ(g_rbs.unrepaired_seat, 1);
}

TEST_ALONE(InputReconcile, ADigestConfirmedDifferenceIsPromotedSilentlyUnlessSwitchedOff) {
    for (const bool silent : {true, false}) {
        // Each case in a process of its own: the switch is read once. The child's exit code is the verdict.
        const pid_t pid = fork();
        if (pid == 0) {
            if (!silent) setenv("PSX_RB_HC_SILENT", "0", 1);
            tessaly_test::CapturedOutput out;
            out.capture();
            // Two matches: the switch is read once, and each match says how it was decided.
            for (int match = 0; match < 2; ++match) {
                Reconcile r;
                if (!r.open()) _exit(3);
                const uint32_t t = r.sim - 10;
                rbe_hc_prime_after(&g_np.hc, r.sim - 5);
                r.predict(t, kCross);
                np_rollback_reconcile_wire();
                const bool asked = g_np.rewind_requests == 1;
                if (asked == silent) _exit(6);
                if (r.held(t).invented) _exit(7);
            }
            out.collect();
            const std::string line = std::string("tessaly: rb hc-silent promote ") + (silent ? "ON" : "OFF");
            size_t announced = 0;
            for (size_t at = out.err.find(line); at != std::string::npos; at = out.err.find(line, at + 1)) ++announced;
            const bool quiet = out.said("wire hc-silent-promote sim=");
            _exit(announced != 2 ? 4 : quiet != silent ? 5 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << (silent ? "silent" : "switched off");
    }
}

// A movie keeps both machines in lockstep and invents no input, but the ticks admitted up to its first one
// may have been predicted, and the real input of one can arrive once it plays. That misprediction is rewound
// (the match holds no snapshot here, so the tick is kept for another episode); left alone, the machines
// differed through the whole movie. A prediction of a later tick waits, promoted, as the lockstep has it.
TEST(InputReconcile, AMispredictionOfATickBeforeAMovieIsRewoundWhileTheMoviePlays) {
    struct MovieOff {
        ~MovieOff() { gpu_write_gp1(0x08000000u); }
    } off;
    // The peer holds Cross at a tick before the movie and from a few ticks before it on; each tick below is
    // predicted with nothing held.
    constexpr uint32_t kBefore = 70, kHeld = 75;
    Reconcile r;
    ASSERT_TRUE(r.open([](uint32_t t) { return (t >= 60 && t <= kBefore) || t >= kHeld ? kCross : kNone; }));
    gpu_write_gp1(0x08000010u);  // a 24-bit display: the movie plays from the next tick the front runs
    ASSERT_TRUE(r.m.run_ticks(r.sim + 12));
    r.m.settle();
    r.sim = rnet_session_sim_tick(g_np.session);
    const uint32_t start = g_rbs.fmv_media_lo;
    ASSERT_GT(start, kHeld);
    ASSERT_LT(start + 2, r.sim);
    for (const uint32_t t : {kBefore, start, start + 2}) r.predict(t, kNone);
    const std::string err = r.pass();
    EXPECT_NE(err.find("wire rewind-request sim=" + std::to_string(r.sim) + " t=" + std::to_string(kBefore) +
                       " slot=1 pub=ffff wire=ffbf"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("wire promote-no-resim sim=" + std::to_string(r.sim) + " n=1 reason=fmv-lockstep first_t=" +
                       std::to_string(start + 2)),
              std::string::npos)
        << err;
    EXPECT_EQ(g_np.rewind_requests, 2u) << "the movie's first tick too";
    EXPECT_EQ(g_rbs.unrepaired_tick, int64_t{kBefore});
    for (const uint32_t t : {kBefore, start, start + 2}) EXPECT_EQ(r.held(t).buttons, kCross) << t;
}

TEST(InputReconcile, ALateStartReleaseClearsThePredictedPressesAfterIt) {
    Reconcile r;
    ASSERT_TRUE(r.open());
    const uint32_t t = r.sim - 3;
    for (uint32_t tick = t; tick <= r.sim + 9; ++tick) r.predict(tick, kStart);
    // The peer's inputs after t have not arrived for the ticks past its tip.
    const std::string err = r.pass();
    EXPECT_NE(err.find("tessaly: rb scrub-ahead release slot=1 from=" + std::to_string(t)), std::string::npos) << err;
    for (uint32_t tick = t; tick <= r.sim + 9; ++tick) EXPECT_EQ(r.held(tick).buttons, kNone) << tick;
    EXPECT_EQ(g_np.rewind_requests, 1u) << "the release itself is a misprediction of a completed tick";
}

}  // namespace
