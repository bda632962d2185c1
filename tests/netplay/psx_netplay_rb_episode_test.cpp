// Rollback episodes from begin to commit against a scripted peer on loopback: the initiator's and the
// follower's begin, sealed rows, the baseline handshake, the replay, verify and commit, and the peer's
// messages that end or refuse an episode.
#include "common/test_util.h"
#include "netplay/netplay_state_digest.h"
#include "netplay/rb_fixture.h"
#include "net/rnet_session_internal.h"

namespace {

using namespace rb_test;

constexpr uint32_t kPeerEpoch = (1u << 3) | 1u;  // the guest's first episode

TEST(RollbackEpisode, AnInitiatedEpisodeSealsReplaysVerifiesAndCommits) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40, 16));
    const std::string begun = stderr_of([&] { EXPECT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1); });
    // Load 16 (the interval fallback), target cut to load + 24.
    EXPECT_NE(begun.find("begin SPAN CAP mismatch=38 load=16 target 43\xE2\x86\x92" "40 (max_span=24)"), std::string::npos) << begun;
    EXPECT_EQ(psx_netplay_rb_phase(), kRbSeal);
    const uint32_t id = rnet_rb_get_epoch_id(g_rbs.rb);
    EXPECT_EQ(id, 8u);
    m.pump();
    ASSERT_GE(m.in.count(kRbSyncBegin), 1u);  // once, and at the first pass again
    EXPECT_EQ(m.in.syncs[0].b, 16u);
    EXPECT_EQ(m.in.syncs[0].c, 40);
    // 25 rows go in two messages of 24 and 1.
    ASSERT_GE(m.in.rows.size(), 2u);
    EXPECT_EQ(m.in.rows[0].count, 24);
    EXPECT_EQ(m.in.rows[1].count, 1);
    EXPECT_EQ(m.in.rows[1].first, 24u);

    m.rows(id, 16, 40);
    m.pump();
    EXPECT_EQ(psx_netplay_rb_phase(), kRbBaseline);
    psx_netplay_rb_try_admit();  // the load at a safe point
    EXPECT_EQ(g_rbs.episode_snap_applied, 1);
    m.pump();
    // The engine takes a span within its light depth from an unconverged start as a light episode: one
    // announcement, no wait for the follower's ready-ACK.
    ASSERT_EQ(m.in.baselines.size(), 1u);
    EXPECT_EQ(m.in.ready(), 0u);
    m.echo_baseline(1);  // the follower's ready-ACK with equal digests
    m.pump();
    ASSERT_EQ(psx_netplay_rb_phase(), kRbReplay);
    EXPECT_EQ(m.in.ready(), 8u);  // the GO

    EXPECT_EQ(m.replay(), 24);  // 17..40
    ASSERT_EQ(psx_netplay_rb_phase(), kRbVerify);
    m.pump();
    ASSERT_FALSE(m.in.posts.empty());
    EXPECT_EQ(m.in.posts.back().tip, 40u);
    const size_t posts = m.in.posts.size();
    m.pump(3);
    EXPECT_GT(m.in.posts.size(), posts);  // repeated on every pass while waiting
    m.echo_post();
    m.pump();
    // Nothing confirmed past the tip: the tip is held, and with nothing pressed commits after 250 ms.
    EXPECT_EQ(psx_netplay_rb_phase(), kRbTipHold);
    s_now += 250;
    m.pump();
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_episode_count(), 1u);
    EXPECT_EQ(m.in.count(kRbSyncCommit), 3u);
    EXPECT_EQ(psx_netplay_rb_replay_ticks_total(), 24u);
}

// The coordinator's lines printed once per value are once per match: a rematch whose first episode gets the
// same baseline from its peer says so again.
TEST(RollbackEpisode, ARematchPrintsThePeersBaselineAgain) {
    for (int match = 0; match < 2; ++match) {
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 40, 16));
        ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1);
        m.rows(rnet_rb_get_epoch_id(g_rbs.rb), 16, 40);
        m.pump();
        psx_netplay_rb_try_admit();
        m.pump();
        const std::string said = stderr_of([&] {
            m.echo_baseline(1);
            m.pump();
        });
        EXPECT_NE(said.find("peer baseline epoch=8 load=16 "), std::string::npos) << "match " << match << "\n" << said;
    }
}

TEST(RollbackEpisode, AFullEpisodeWaitsForTheFollowersReadyAckBeforeItsGo) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40, 16));
    rnet_rb_set_peer_convergence(g_rbs.rb, 40);  // a load before the convergence tick is not light
    ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1);
    ASSERT_FALSE(rnet_rb_get_corr_flags(g_rbs.rb) & kRNetRbCorrLightTip);
    m.rows(8, 16, 40);
    m.pump();
    psx_netplay_rb_try_admit();
    m.pump();
    ASSERT_EQ(m.in.baselines.size(), 8u);
    m.echo_baseline(0);  // the follower's announcement: no ready-ACK yet
    s_now += 40;
    m.pump();
    EXPECT_EQ(psx_netplay_rb_phase(), kRbBaseline);
    EXPECT_EQ(m.in.ready(), 0u);
    EXPECT_EQ(m.in.baselines.size(), 16u);  // the paced repeat of the announcement
    s_now += 40;
    m.echo_baseline(1);
    m.pump();
    EXPECT_EQ(psx_netplay_rb_phase(), kRbReplay);
    EXPECT_EQ(m.in.ready(), 8u);
    // Without the ready-ACK the initiator gives up after the ready budget.
    // The budget is ten round trips, 4 s to 12 s: the measured one when the session has echoes, else the
    // verify exchanges' estimate.
    RNetSession* const s = m.c.session;
    s->rtt_count = 0;
    g_rbs.rb_rtt_ema_ms = 0;
    EXPECT_EQ(rb_ready_budget_ms(), 4000u);
    g_rbs.rb_rtt_ema_ms = 700;
    EXPECT_EQ(rb_ready_budget_ms(), 7000u);
    g_rbs.rb_rtt_ema_ms = 2000;
    EXPECT_EQ(rb_ready_budget_ms(), 12000u);
    for (uint32_t& sample : s->rtt_samples) sample = 900;
    s->rtt_count = kRNetRttSamples;
    EXPECT_EQ(rb_ready_budget_ms(), 9000u);
}

TEST_ALONE(RollbackEpisode, DualInitiationKeepsTheLowerSlotsEpisodeAndTheYielderKeepsNoCooldown) {
    // The host's episode (slot bits 0) wins: the guest's BEGIN is dropped.
    {
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 40, 16));
        ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1);
        m.begin(kPeerEpoch, 38, 16, 40);
        const std::string err = stderr_of([&] { m.pump(); });
        EXPECT_NE(err.find("tie-break WIN our epoch=8 over peer epoch=9 (slot 0 beats 1) \xE2\x80\x94 drop"), std::string::npos) << err;
        EXPECT_EQ(rnet_rb_get_epoch_id(g_rbs.rb), 8u);
        EXPECT_EQ(m.in.count(kRbSyncAbort), 0u);
    }
    // The guest's own episode yields to the host's and follows it.
    {
        EpisodeMatch m;
        ASSERT_TRUE(m.open(1, 40, 16));
        ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 0), 1);
        EXPECT_EQ(rnet_rb_get_epoch_id(g_rbs.rb), kPeerEpoch);
        g_rbs.rewind_cooldown_until = 500;
        m.begin(8, 38, 16, 40);
        const std::string err = stderr_of([&] { m.pump(); });
        EXPECT_NE(err.find("tie-break YIELD our epoch=9 to peer epoch=8 (slot 0 beats 1)"), std::string::npos) << err;
        EXPECT_NE(err.find("follow epoch=8 mismatch=38 load=16"), std::string::npos) << err;
        EXPECT_EQ(rnet_rb_get_epoch_id(g_rbs.rb), 8u);
        EXPECT_EQ(rnet_rb_is_from_peer_notify(g_rbs.rb), 1);
        EXPECT_EQ(g_rbs.rewind_cooldown_until, 0u);
        ASSERT_EQ(m.in.count(kRbSyncAbort), 3u);
        for (const Inbox::Sync& s : m.in.syncs)
            if (s.kind == kRbSyncAbort) { EXPECT_EQ(s.a, 0u) << "a yield aborts with class 0"; }
    }
}

TEST_ALONE(RollbackEpisode, ABeginRepeatedAfterTheFollowerBeganIsDroppedAndAfterTheCommitRefusedAsAZombie) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40));
    m.begin(kPeerEpoch, 38, 32, 36);
    m.pump();
    ASSERT_EQ(psx_netplay_rb_phase(), kRbSeal);
    EXPECT_EQ(rnet_rb_get_epoch_id(g_rbs.rb), kPeerEpoch);
    EXPECT_EQ(g_rbs.epoch, 1u);  // the follower's own next id is newer
    m.begin(kPeerEpoch, 38, 32, 36);
    const std::string again = stderr_of([&] { m.pump(); });
    EXPECT_EQ(again.find("follow epoch="), std::string::npos) << again;
    EXPECT_EQ(again.find("tip-extend"), std::string::npos) << "nor taken as a target extension: " << again;
    EXPECT_EQ(psx_netplay_rb_phase(), kRbSeal);

    rnet_rb_set_phase(g_rbs.rb, kRbVerify);
    ownership_on_post_match(36);  // the episode is held at its tip and commits
    finalize_tip_hold();
    ASSERT_EQ(psx_netplay_rb_active(), 0);
    m.in.syncs.clear();
    m.begin(kPeerEpoch, 38, 32, 36);
    const std::string zombie = stderr_of([&] { m.pump(); });
    EXPECT_NE(zombie.find("follow REFUSED epoch=9 load=32 \xE2\x80\x94 already committed (zombie epoch)"), std::string::npos) << zombie;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_GE(m.in.count(kRbSyncNack), 1u);
}

// A line that reorders delivers a copy of the peer's older BEGIN after its newer one, or of a BEGIN after the
// peer's ABORT of that episode: while the newer runs and once it has ended, the old one is neither stashed
// nor followed (nor refused), since the peer has left it and its baseline never comes.
TEST(RollbackEpisode, ABeginOfAnEpisodeThePeerHasLeftIsDropped) {
    constexpr uint32_t kOlder = kPeerEpoch, kNewer = (2u << 3) | 1u;
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40));
    m.begin(kNewer, 38, 32, 36);
    m.pump();
    ASSERT_EQ(rnet_rb_get_epoch_id(g_rbs.rb), kNewer);
    m.begin(kOlder, 34, 16, 36);
    std::string err = stderr_of([&] { m.pump(); });
    EXPECT_NE(err.find("BEGIN stale epoch=9 load=16 (peer began epoch=17 since)"), std::string::npos) << err;
    EXPECT_EQ(g_rbs.stash_begin_valid, 0);
    m.sync(kNewer, 1, 0, 0, kRbSyncAbort);  // the peer leaves its episode
    m.pump();
    ASSERT_EQ(psx_netplay_rb_active(), 0);
    m.in.syncs.clear();
    m.begin(kOlder, 34, 16, 36);
    m.begin(kNewer, 38, 32, 36);
    err = stderr_of([&] { m.pump(3); });
    EXPECT_NE(err.find("BEGIN stale epoch=17 load=32 (the peer aborted it)"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
    EXPECT_EQ(err.find("follow"), std::string::npos) << err;
    EXPECT_EQ(m.in.count(kRbSyncNack), 0u);
    m.begin((3u << 3) | 1u, 38, 32, 36);  // the peer's next episode is followed
    m.pump();
    EXPECT_EQ(psx_netplay_rb_phase(), kRbSeal);
}

// A late copy of the BEGIN of the peer's episode that this machine followed and committed reaches it while it
// seals an episode of its own: the peer's lower slot wins a tie-break only against a live episode, so this
// machine keeps its own.
TEST(RollbackEpisode, ALateCopyOfACommittedEpisodeWinsNoTieBreak) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(1, 40));
    m.begin(8, 38, 32, 36);  // the host's episode, followed
    m.pump();
    ASSERT_EQ(rnet_rb_get_epoch_id(g_rbs.rb), 8u);
    rnet_rb_set_phase(g_rbs.rb, kRbVerify);
    ownership_on_post_match(36);
    finalize_tip_hold();
    ASSERT_EQ(psx_netplay_rb_active(), 0);
    g_rbs.rewind_cooldown_until = 0;
    ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 0), 1);
    const uint32_t ours = rnet_rb_get_epoch_id(g_rbs.rb);
    ASSERT_EQ(psx_netplay_rb_phase(), kRbSeal);
    m.begin(8, 38, 32, 36);
    const std::string err = stderr_of([&] { m.pump(); });
    EXPECT_EQ(err.find("tie-break YIELD"), std::string::npos) << err;
    EXPECT_EQ(rnet_rb_get_epoch_id(g_rbs.rb), ours) << err;
    EXPECT_EQ(psx_netplay_rb_phase(), kRbSeal);
}

TEST(RollbackEpisode, AFollowerWithoutTheLoadSnapshotRefusesAndRepeatsItsNack) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40));
    m.begin(kPeerEpoch, 38, 30, 40);  // 30 is neither an interval tick nor one of the latest dense ones
    const std::string err = stderr_of([&] { m.pump(); });
    EXPECT_NE(err.find("follow REFUSED epoch=9 load=30 \xE2\x80\x94 snap missing (ring count="), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    m.pump(40);
    EXPECT_EQ(m.in.count(kRbSyncNack), 24u);
}

// This machine's own pad of the ticks first..last in its input history, as live play puts it there.
void played(Coordinator& c, uint32_t first, uint32_t last) {
    for (uint32_t t = first; t <= last; ++t) {
        const RbeInputFrame f{t, static_cast<uint16_t>(0x8000u | (t & 0xFFu)), 0, 0, 0, 1, 0, 0};
        rbe_ih_put(&c.hist, c.local, &f);
    }
}

// The replay re-runs load+1.. with each seat's rows as played. A machine that has played on a history length
// past the first replayed tick has overwritten its own row of it: sealing would invent an idle pad there
// while the peer keeps the real row, and the replays part at that tick. Such a span is not followed (NACK)
// and not begun; one row short of that, the real row is sealed.
TEST(RollbackEpisode, AFollowerWhoseOwnRowsOfTheSpanAreOverwrittenRefusesWithANack) {
    struct Case {
        uint32_t load, played_through;
        bool follows;
    };
    // The first replayed tick's slot takes the tick a history length later: 33's takes 161.
    for (const Case k : {Case{32, 160, true}, Case{32, 161, false}, Case{34, 200, false}}) {
        SCOPED_TRACE(k.played_through);
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 40));
        played(m.c, 1, k.played_through);
        m.c.sim(k.played_through + 1);
        m.begin(kPeerEpoch, 38, k.load, 38);
        const std::string err = stderr_of([&] { m.pump(); });
        if (k.follows) {
            ASSERT_EQ(psx_netplay_rb_phase(), kRbSeal) << err;
            RbeInputFrame row{};
            ASSERT_EQ(rnet_rb_get_sealed_frame(g_rbs.rb, 0, k.load + 1, &row), 1);
            EXPECT_EQ(row.buttons, 0x8000u | (k.load + 1));
            EXPECT_EQ(row.invented, 0);
            EXPECT_EQ(m.in.count(kRbSyncNack), 0u);
        } else {
            char want[112];
            std::snprintf(want, sizeof want, "follow REFUSED epoch=9 load=%u \xE2\x80\x94 input rows aged out (seat 0 tick %u overwritten)",
                          k.load, k.load + 1);
            EXPECT_NE(err.find(want), std::string::npos) << err;
            EXPECT_EQ(psx_netplay_rb_active(), 0);
            EXPECT_GE(m.in.count(kRbSyncNack), 1u);
        }
    }
}

TEST(RollbackEpisode, AnEpisodeWhoseRowsAMachineHasOverwrittenIsNotBegun) {
    // The load is 16 (the interval fallback): tick 17 is the first replayed, and its slot takes tick 145.
    {  // this machine's own row
        for (const uint32_t through : {144u, 145u}) {
            SCOPED_TRACE(through);
            EpisodeMatch m;
            ASSERT_TRUE(m.open(0, 40, 16));
            played(m.c, 1, through);
            m.c.sim(through + 1);
            const std::string err = stderr_of([&] { EXPECT_EQ(psx_netplay_rb_begin_rewind(38, 1), through == 144u ? 1 : 0); });
            if (through == 144u) {
                EXPECT_EQ(rnet_rb_get_load_tick(g_rbs.rb), 16u);
                continue;
            }
            EXPECT_NE(err.find("begin REFUSED mismatch=38 load=16 \xE2\x80\x94 input rows aged out (seat 0 tick 17 overwritten in the history)"),
                      std::string::npos) << err;
            EXPECT_EQ(psx_netplay_rb_active(), 0);
            m.pump();
            EXPECT_EQ(m.in.count(kRbSyncBegin), 0u);
        }
    }
    {  // the peer's: its input reaches near a history length past tick 17, so it has overwritten its row, or
       // will have once the BEGIN reaches it
        struct Case {
            uint32_t peer_sim;  // the peer sends its input of peer_sim..peer_sim + 5 (the input delay)
            bool begins;
        };
        for (const Case k : {Case{123, true}, Case{124, false}, Case{150, false}}) {
            SCOPED_TRACE(k.peer_sim);
            EpisodeMatch m;
            ASSERT_TRUE(m.open(0, 40, 16));
            played(m.c, 1, k.peer_sim);
            m.c.sim(k.peer_sim + 1);
            rnet_session_set_sim_tick(m.peer, k.peer_sim);
            ASSERT_EQ(rnet_session_prepare_local_tip(m.peer, k.peer_sim), 1);
            m.carry();
            RNetSessionStats st{};
            rnet_session_get_stats(m.c.session, &st);
            ASSERT_EQ(st.remote_highest_tick, k.peer_sim + 5);
            const std::string err = stderr_of([&] { EXPECT_EQ(psx_netplay_rb_begin_rewind(38, 1), k.begins ? 1 : 0); });
            if (k.begins) continue;
            EXPECT_EQ(psx_netplay_rb_active(), 0);
            if (k.peer_sim != 124) continue;  // the line is printed once for the load
            char want[128];
            std::snprintf(want, sizeof want, "begin REFUSED mismatch=38 load=16 \xE2\x80\x94 input rows aged out (peer input through %u: its rows from 17 are gone)",
                          k.peer_sim + 5);
            EXPECT_NE(err.find(want), std::string::npos) << err;
        }
    }
}

TEST(RollbackEpisode, ABeginAndItsFirstRowsInOnePassAreAppliedNotStashed) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40));
    m.begin(kPeerEpoch, 38, 32, 36);
    m.rows(kPeerEpoch, 32, 36);
    const std::string err = stderr_of([&] {
        m.carry();
        psx_netplay_rb_pump();
    });
    EXPECT_EQ(err.find("seal_rows stashed"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_phase(), kRbBaseline);
}

TEST(RollbackEpisode, AFailingMismatchIsReportedOnceThenCounted) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 0));  // an empty ring: no load can be chosen
    const std::string err = stderr_of([] {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(psx_netplay_rb_begin_rewind(10, 1), 0);
        EXPECT_EQ(psx_netplay_rb_begin_rewind(11, 1), 0);
    });
    EXPECT_EQ(count_of(err, "begin REFUSED mismatch=10 slot=1 \xE2\x80\x94 no confirmed snap"), 1u) << err;
    EXPECT_NE(err.find("begin REFUSED (+2 similar for mismatch=10)"), std::string::npos) << err;
    EXPECT_EQ(count_of(err, "begin REFUSED mismatch=11 slot=1"), 1u) << err;
}

TEST(RollbackEpisode, TheThreeCopiesOfAnAbortActOnce) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40));
    ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1);
    for (int i = 0; i < 3; ++i) m.sync(8, 2, 0, 0, kRbSyncAbort);
    const std::string err = stderr_of([&] { m.pump(); });
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(count_of(err, "episode ABORT \xE2\x80\x94 peer abort epoch=8 class=2"), 1u) << err;
    EXPECT_EQ(count_of(err, "rewind cooldown until sim=89 (peer abort epoch=8 class=2)"), 1u) << err;
    EXPECT_EQ(count_of(err, "rewind cooldown until"), 1u) << "the copies are not taken as idle aborts: " << err;
    EXPECT_EQ(g_rbs.bl_mismatch_streak, 2u);
    EXPECT_EQ(m.in.count(kRbSyncAbort), 0u) << "no echo";
    // A class-0 abort of the next episode clears the streak and the cooldown.
    g_rbs.rewind_cooldown_until = 0;
    ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1);
    m.sync(16, 0, 0, 0, kRbSyncAbort);
    m.pump();
    EXPECT_EQ(g_rbs.bl_mismatch_streak, 0u);
    EXPECT_EQ(g_rbs.rewind_cooldown_until, 0u);
}

// Up to the baseline phase of a light episode begun by the coordinator, its load applied.
void light_episode_at_baseline(EpisodeMatch& m) {
    g_rbs.agreed_valid = 1;
    g_rbs.agreed_span_lo = g_rbs.agreed_through = 32;
    ASSERT_EQ(psx_netplay_rb_begin_rewind(34, 1), 1);
    ASSERT_TRUE(rnet_rb_get_corr_flags(g_rbs.rb) & kRNetRbCorrLightTip);
    const uint32_t load = rnet_rb_get_load_tick(g_rbs.rb), target = rnet_rb_get_target_tick(g_rbs.rb);
    m.rows(rnet_rb_get_epoch_id(g_rbs.rb), load, target);
    m.pump();
    ASSERT_EQ(psx_netplay_rb_phase(), kRbBaseline);
    psx_netplay_rb_try_admit();
    m.pump();
}

TEST(RollbackEpisode, ALightEpisodeSendsItsBaselineOnceYetSendsReadyMessages) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40));
    light_episode_at_baseline(m);
    ASSERT_EQ(m.in.baselines.size(), 1u);
    EXPECT_EQ(m.in.ready(), 0u);
    m.echo_baseline(0);  // no ready bit: a light episode does not wait for it
    m.pump();
    EXPECT_EQ(psx_netplay_rb_phase(), kRbReplay);
    EXPECT_EQ(m.in.ready(), 8u);
}

// A follower's baseline and ready burst can all be lost in one short dead spell of the line while it goes
// on to verify its tip: its initiator, still announcing its own baseline, is answered with the ready burst
// again (a GO, which says the burst arrived, is not), and the episode is decided. When the follower's
// verify times out all the same, the initiator's copies of the BEGIN it keeps sending until the ABORT
// reaches it are dropped: following one waited for good for a baseline that never came.
TEST(RollbackEpisode, AFollowerVerifyingItsTipAnswersTheInitiatorsAnnouncementAndFollowsNoCopyOnceItLeft) {
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "announcement answered" : "verify timed out");
        EpisodeMatch m;
        ASSERT_TRUE(m.open(1, 40, 32));
        m.begin(8, 34, 32, 36, 0x01);  // the host's light episode
        m.rows(8, 32, 36);
        m.pump();
        ASSERT_EQ(psx_netplay_rb_phase(), kRbBaseline);
        psx_netplay_rb_try_admit();
        m.pump();
        ASSERT_EQ(m.in.baselines.size(), 1u);
        m.echo_baseline(0);  // the host's announcement, equal digests
        m.pump();
        ASSERT_EQ(psx_netplay_rb_phase(), kRbReplay);
        ASSERT_EQ(m.in.ready(), 8u);
        m.replay();
        ASSERT_EQ(psx_netplay_rb_phase(), kRbVerify);
        m.pump();
        ASSERT_FALSE(m.in.posts.empty());
        const Inbox::Baseline sent = m.in.baselines.back();
        // Every one of those copies was lost; the host's next announcement and GO come 40 ms apart.
        m.in.baselines.clear();
        s_now += 40;
        rnet_session_send_rb_baseline(m.peer, 8, 32, sent.core, 0, sent.av, sent.ext);
        std::string err = stderr_of([&] { m.pump(); });
        EXPECT_EQ(m.in.ready(), 8u) << err;
        EXPECT_NE(err.find("baseline ready-ACK again load=32"), std::string::npos) << err;
        s_now += 40;
        rnet_session_send_rb_baseline(m.peer, 8, 32, sent.core, 1, sent.av, sent.ext);
        m.pump();
        EXPECT_EQ(m.in.ready(), 8u) << "a GO is not answered";
        if (answered) {
            m.echo_post();
            m.pump();
            EXPECT_EQ(psx_netplay_rb_phase(), kRbTipHold);
            continue;
        }
        s_now += 4001;
        err = stderr_of([&] { m.pump(); });
        ASSERT_NE(err.find("episode ABORT \xE2\x80\x94 verify timeout (peer POST missing)"), std::string::npos) << err;
        EXPECT_EQ(m.in.count(kRbSyncAbort), 3u);
        err = stderr_of([&] {
            for (int copy = 0; copy < 3; ++copy, s_now += 40) {
                m.begin(8, 34, 32, 36, 0x01);
                m.pump();
            }
        });
        EXPECT_NE(err.find("BEGIN stale epoch=8 load=32 (this machine aborted it)"), std::string::npos) << err;
        EXPECT_EQ(err.find("follow"), std::string::npos) << err;
        EXPECT_EQ(psx_netplay_rb_active(), 0);
    }
}

// The follower's baselines go in bursts: a copy that arrives once the replay has reached the target must not
// start the span again over a machine that stands at the target.
TEST(RollbackEpisode, ABaselineCopyArrivingAfterTheReplayLeavesTheEpisodeWhereItIs) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40));
    light_episode_at_baseline(m);
    m.echo_baseline(0);
    m.pump();
    ASSERT_EQ(psx_netplay_rb_phase(), kRbReplay);
    const int replayed = m.replay();
    ASSERT_GT(replayed, 0);
    ASSERT_EQ(psx_netplay_rb_phase(), kRbVerify);
    const uint32_t sim = rb_sim_tick();
    const std::string err = stderr_of([&] {
        m.echo_baseline(1);
        m.pump();
    });
    EXPECT_EQ(err.find("replay "), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_phase(), kRbVerify);
    EXPECT_EQ(rb_sim_tick(), sim);
    EXPECT_EQ(psx_netplay_rb_replay_ticks_total(), uint64_t(replayed));
}

// A line that reorders delivers copies of the peer's frame commits sent before it re-simulated the span: they
// carry its earlier timeline tag and are stale from the load on, in the replay and in the verify, and only
// while the episode lasts.
TEST(RollbackEpisode, APeerCommitOfTheSpanFromBeforeThePeersReplayIsStale) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40));
    light_episode_at_baseline(m);
    const uint8_t before = psx_netplay_rb_timeline_tag();
    EXPECT_EQ(psx_netplay_rb_stale_peer_frame_commit(39, before), 0) << "not yet replaying";
    m.echo_baseline(0);
    m.pump();
    ASSERT_EQ(psx_netplay_rb_phase(), kRbReplay);
    const uint8_t tag = static_cast<uint8_t>(rnet_rb_get_epoch_id(g_rbs.rb));
    EXPECT_EQ(psx_netplay_rb_timeline_tag(), tag);
    ASSERT_NE(before, tag);
    const uint32_t load = rnet_rb_get_load_tick(g_rbs.rb);
    auto stale = [&](int phase) {
        SCOPED_TRACE(phase);
        EXPECT_EQ(psx_netplay_rb_stale_peer_frame_commit(load - 1, before), 0) << "before the span";
        EXPECT_EQ(psx_netplay_rb_stale_peer_frame_commit(load, before), 1);
        EXPECT_EQ(psx_netplay_rb_stale_peer_frame_commit(load + 3, before), 1);
        EXPECT_EQ(psx_netplay_rb_stale_peer_frame_commit(load + 3, tag), 0) << "re-simulated";
    };
    stale(kRbReplay);
    ASSERT_GT(m.replay(), 0);
    ASSERT_EQ(psx_netplay_rb_phase(), kRbVerify);
    stale(kRbVerify);
    m.pump();
    ASSERT_FALSE(m.in.posts.empty());
    m.echo_post();
    m.pump();
    s_now += 250;
    m.pump();
    ASSERT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_stale_peer_frame_commit(load + 3, before), 0) << "no episode";
    EXPECT_EQ(psx_netplay_rb_timeline_tag(), tag) << "kept until the next replay";
}

TEST(RollbackEpisode, ABaselineThatDiffersOnlyInTheAvDigestAbortsWithTheAvText) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40));
    light_episode_at_baseline(m);
    m.echo_baseline(1, 0x10);
    const std::string err = stderr_of([&] { m.pump(); });
    EXPECT_NE(err.find("episode ABORT \xE2\x80\x94 baseline av mismatch local="), std::string::npos) << err;
    EXPECT_EQ(err.find("baseline core mismatch"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

TEST(RollbackEpisode, TheVerifyDigestIgnoresTheResumePcAndTheBaselineIncludesIt) {
    uint32_t baseline[2] = {}, verify[2] = {};
    for (int run = 0; run < 2; ++run) {
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 40));
        m.c.cpu.pc = run ? 0x80010040u : kGamePc;
        ASSERT_EQ(netplay_snap_ring_save(g_rbs.snaps, 32, &m.c.cpu, 0, 0), 1);
        light_episode_at_baseline(m);
        ASSERT_FALSE(m.in.baselines.empty());
        baseline[run] = m.in.baselines[0].core;
        enter_verify_at_tip(rnet_rb_get_target_tick(g_rbs.rb));
        verify[run] = g_rbs.post_digest;
    }
    EXPECT_NE(baseline[0], baseline[1]);
    EXPECT_EQ(verify[0], verify[1]);
}

TEST(RollbackEpisode, AnEarlyPeerPostIsDecidedWhenOursGoesOut) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40));
    light_episode_at_baseline(m);
    const uint32_t id = rnet_rb_get_epoch_id(g_rbs.rb), target = rnet_rb_get_target_tick(g_rbs.rb);
    rnet_rb_set_phase(g_rbs.rb, kRbVerify);  // a verify whose local POST has not gone out yet
    CPUState copy = m.c.cpu;
    copy.pc = 0;
    rnet_session_send_rb_post(m.peer, id, target, netplay_core_digest(&copy), netplay_av_digest(), 1);
    m.pump();
    EXPECT_EQ(g_rbs.wire.peer_post_ok, 1);
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    enter_verify_at_tip(target);
    EXPECT_EQ(psx_netplay_rb_phase(), kRbTipHold);  // decided: the tip is held
    finalize_tip_hold();
    EXPECT_EQ(psx_netplay_rb_episode_count(), 1u);
}

TEST(RollbackEpisode, ANackFrontierPastThisMachinesTipMovesNoWatermark) {
    struct Case {
        int32_t frontier;
        int moved;
    };
    // The newest tick this machine finished is 40.
    for (const Case k : {Case{1000, 0}, Case{41, 0}, Case{40, 1}, Case{38, 1}}) {
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 40, 16));
        ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1);
        m.sync(8, 38, 16, k.frontier, kRbSyncNack);
        m.pump();
        EXPECT_EQ(g_rbs.agreed_valid, k.moved) << k.frontier;
        EXPECT_EQ(g_rbs.peer_resolved_through, k.moved ? uint32_t(k.frontier) : 0u) << k.frontier;
        EXPECT_EQ(g_rbs.peer_nack_floor, k.moved ? 16u : 0u) << k.frontier;
    }
}

// A peer refusing a load that is its own agreed tick (its frontier) holds that tick: the episode is opened
// again at it at once, as a light one. A floor at the load refused that reopen, and every later episode
// below the next commit, so the misprediction was never replayed. Only a refusal of the reopen itself
// makes the load the peer's floor.
TEST(RollbackEpisode, ANackAtThePeersOwnFrontierReopensAtItAndOnlyARefusedReopenSetsTheFloor) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40, 16));
    ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1);
    ASSERT_EQ(rnet_rb_get_load_tick(g_rbs.rb), 16u);
    m.sync(8, 38, 16, 16, kRbSyncNack);
    std::string err = stderr_of([&] { m.pump(); });
    EXPECT_NE(err.find("peer NACK at its frontier=16 (the reopen loads it)"), std::string::npos) << err;
    EXPECT_EQ(g_rbs.peer_nack_floor, 0u);
    ASSERT_EQ(psx_netplay_rb_active(), 1) << err;
    const uint32_t reopen = rnet_rb_get_epoch_id(g_rbs.rb);
    EXPECT_NE(reopen, 8u);
    EXPECT_EQ(rnet_rb_get_load_tick(g_rbs.rb), 16u);
    EXPECT_LE(rnet_rb_get_target_tick(g_rbs.rb), 20u);
    EXPECT_EQ(g_rbs.peer_ahead_light_episode, 1);

    m.sync(reopen, 41, 16, 16, kRbSyncNack);
    err = stderr_of([&] { m.pump(); });
    EXPECT_EQ(g_rbs.peer_nack_floor, 16u) << err;
    EXPECT_NE(err.find("peer-ahead light reopen deferred (begin refused)"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(g_rbs.peer_ahead_light_episode, 0);
}

// Fields of the peer's messages outside the ranges an honest peer sends: they reach only checked episode
// operations and searches of the ring, never a table at an index they name.
TEST_ALONE(RollbackEpisode, PeerFieldsOutOfRangeReachOnlyCheckedOperations) {
    constexpr uint32_t kHuge = 0xFFFFFFF0u;
    {  // a seat outside the match: the episode has no corrected seat; rows of such a seat mark nothing
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 40, 32));
        rnet_session_send_rb_sync(m.peer, kPeerEpoch, 34, 32, 36, 200, kRbSyncBegin, 0);
        m.pump();
        ASSERT_EQ(psx_netplay_rb_phase(), kRbSeal);
        EXPECT_EQ(rnet_rb_get_corrected_slot(g_rbs.rb), -1);
        RbeInputFrame f[kRNetSealRowsMax];
        for (int i = 0; i < 5; ++i) f[i] = RbeInputFrame{32u + i, 0xFFFF, 0, 0, 0, 1, 0, 0};
        rnet_session_send_rb_seal_rows(m.peer, kPeerEpoch, 32, 36, 9, 0, f, 5);
        rnet_session_send_rb_seal_rows(m.peer, kPeerEpoch, 32, 36, 1, 1000, f, 5);
        m.pump();
        EXPECT_EQ(psx_netplay_rb_phase(), kRbSeal);
        EXPECT_EQ(rnet_rb_peer_seal_rows_complete(g_rbs.rb, 1), 0);
        m.rows(kPeerEpoch, 32, 36);
        m.pump();
        EXPECT_EQ(psx_netplay_rb_phase(), kRbBaseline);
    }
    {  // a target far past the load: the seal covers no more ticks than the engine's rows hold
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 40, 32));
        m.begin(kPeerEpoch, 34, 32, kHuge);
        m.pump();
        ASSERT_EQ(psx_netplay_rb_phase(), kRbSeal);
        EXPECT_LE(rnet_rb_get_seal_span(g_rbs.rb), 128u);
        EXPECT_EQ(rnet_rb_get_target_tick(g_rbs.rb), 32u + rnet_rb_get_seal_span(g_rbs.rb) - 1);
    }
    {  // a target before the load: refused, nothing begins
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 40, 32));
        m.begin(kPeerEpoch, 36, 35, 20);
        const std::string err = stderr_of([&] { m.pump(); });
        EXPECT_NE(err.find("follow REFUSED epoch=9 load=35 \xE2\x80\x94 target before load"), std::string::npos) << err;
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_GE(m.in.count(kRbSyncNack), 1u);
    }
    {  // from tick 0 to the last tick: the seal is cut to the engine's rows, and an extension there is ignored
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 40, 32));
        ASSERT_EQ(netplay_snap_ring_save(g_rbs.snaps, 0, &m.c.cpu, 0, 0), 1);
        m.begin(kPeerEpoch, 34, 0, 0xFFFFFFFFu);
        m.pump();
        ASSERT_EQ(psx_netplay_rb_phase(), kRbSeal);
        EXPECT_EQ(rnet_rb_get_seal_span(g_rbs.rb), 128u);
        EXPECT_EQ(rnet_rb_get_target_tick(g_rbs.rb), 127u);
        m.begin(kPeerEpoch, 34, 0, 0xFFFFFFFFu, 2);
        m.pump();
        EXPECT_EQ(rnet_rb_get_target_tick(g_rbs.rb), 127u);
    }
    {  // a realign tick past everything, after the load was applied: the newest snapshot at or below it
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 40, 16));
        ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1);
        m.rows(8, 16, 40);
        m.pump();
        psx_netplay_rb_try_admit();
        ASSERT_EQ(g_rbs.episode_snap_applied, 1);
        m.sync(8, 2, kHuge, 0, kRbSyncAbort);
        m.pump();
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_EQ(g_rbs.live_realign_pending, 1);
        EXPECT_EQ(g_rbs.pending_load_tick, 40u);
    }
    {  // a resolved tick past everything: the next load is still a snapshot at or below the mismatch
        EpisodeMatch m;
        ASSERT_TRUE(m.open(0, 40, 16));
        rnet_session_send_rb_resolved(m.peer, kHuge);
        m.pump();
        ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1);
        EXPECT_LE(rnet_rb_get_load_tick(g_rbs.rb), 38u);
        EXPECT_TRUE(rbe_snap_ring_has(g_rbs.snaps, rnet_rb_get_load_tick(g_rbs.rb)));
    }
}

// A refused episode after this machine applied its load, with no snapshot left between tick 0 and the load:
// the live state is gone, so the machine realigns on the snapshot of tick 0 instead of running on from the
// loaded state as if nothing had been applied.
TEST(RollbackEpisode, ANackAfterTheLoadRealignsOnTickZeroWhenThatIsTheSnapshotBelowIt) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(0, 40));
    m.c.cpu.pc = kGamePc;
    ASSERT_EQ(netplay_snap_ring_save(g_rbs.snaps, 0, &m.c.cpu, 0, 0), 1);
    for (uint32_t t = 1; t < 16; ++t) rbe_snap_ring_drop_tick(g_rbs.snaps, t);
    // An earlier refusal demoted the agreed tick to the start.
    g_rbs.agreed_valid = 1;
    g_rbs.agreed_through = 0;
    ASSERT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1);
    const uint32_t id = rnet_rb_get_epoch_id(g_rbs.rb), load = rnet_rb_get_load_tick(g_rbs.rb);
    ASSERT_EQ(load, 16u);
    m.pump();
    m.rows(id, load, rnet_rb_get_target_tick(g_rbs.rb));
    m.pump();
    psx_netplay_rb_try_admit();
    ASSERT_EQ(g_rbs.episode_snap_applied, 1);
    m.sync(id, 38, load, 0, kRbSyncNack);
    const std::string err = stderr_of([&] { m.pump(); });
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(err.find("snap never applied"), std::string::npos) << err;
    EXPECT_EQ(g_rbs.live_realign_pending, 1) << err;
    EXPECT_EQ(g_rbs.pending_load_tick, 0u);
}

}  // namespace
