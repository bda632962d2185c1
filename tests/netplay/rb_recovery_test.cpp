// Rollback recovery on a fake clock against a scripted peer: the agreed watermark, the peer's RESOLVED
// gate, the abort that classifies a failed episode and realigns, and the peer's abort realign.
#include "netplay/rb_fixture.h"

namespace {

using namespace rb_test;

struct Recovery : EpisodeMatch {
    // Snapshots of 1..40 (the interval ones and the dense tail) and live at 41.
    Recovery() { EXPECT_TRUE(open(0, 40)); }
    void agree(uint32_t t) {
        g_rbs.agreed_valid = 1;
        g_rbs.agreed_through = g_rbs.agreed_span_lo = t;
    }
    const Inbox::Sync* last_abort() {
        pump();
        const Inbox::Sync* found = nullptr;
        for (const Inbox::Sync& s : in.syncs)
            if (s.kind == kRbSyncAbort) found = &s;
        return found;
    }
    // An episode of this machine loading load, its realign landed (nothing pending afterwards).
    void fresh_episode(uint32_t load, uint32_t target, uint32_t phase) {
        g_rbs.pending_load_valid = g_rbs.live_realign_pending = 0;
        c.confirm(1, load, target);
        c.episode(load, target, phase);
    }
};

TEST(RollbackRecovery, ThePeerGateWaitsHalfASecondUnlessARefusedLoadMadeItSticky) {
    Recovery m;
    EXPECT_EQ(peer_resolved_gate_blocks(32), 0);  // the peer never advertised
    apply_peer_resolved(16);
    EXPECT_EQ(peer_resolved_gate_blocks(16), 0);
    EXPECT_EQ(peer_resolved_gate_blocks(32), 1);
    s_now += 499;
    EXPECT_EQ(peer_resolved_gate_blocks(32), 1);
    s_now += 1;
    std::string err = stderr_of([] { EXPECT_EQ(peer_resolved_gate_blocks(32), 0); });
    EXPECT_NE(err.find("peer RESOLVED stall force \xE2\x80\x94 waited 500 ms want=32 peer=16"), std::string::npos) << err;
    EXPECT_EQ(peer_resolved_gate_blocks(32), 0);  // given up until the peer moves
    apply_peer_resolved(20);
    EXPECT_EQ(peer_resolved_gate_blocks(32), 1);  // a new wait

    rb_peer_gate_sticky(18);  // the peer refused a load past its frontier
    EXPECT_EQ(g_rbs.peer_resolved_through, 18u);
    EXPECT_EQ(peer_resolved_gate_blocks(32), 1);
    s_now += 60000;
    EXPECT_EQ(peer_resolved_gate_blocks(32), 1);
    apply_peer_resolved(32);
    EXPECT_EQ(peer_resolved_gate_blocks(32), 0);
    EXPECT_EQ(g_rbs.past_frontier_sticky, 0);
}

TEST(RollbackRecovery, APostDivergenceRealignsWithClassZeroAndWithoutATickSendsClassThree) {
    {
        Recovery m;
        m.agree(32);
        m.fresh_episode(32, 38, kRbVerify);
        rnet_session_set_sim_tick(m.c.session, 50);
        g_rbs.rewind_cooldown_until = 70;
        const std::string err = stderr_of([] { abort_episode_realign("post core diverge local=00000001 peer=00000002"); });
        EXPECT_NE(err.find("POST-DIVERGE diag epoch=8 load=32 tip=38"), std::string::npos) << err;
        EXPECT_NE(err.find("realign queued tick=32 \xE2\x86\x92 sim=33"), std::string::npos) << err;
        const Inbox::Sync* abort = m.last_abort();
        ASSERT_NE(abort, nullptr);
        EXPECT_EQ(abort->a, 0u);
        EXPECT_EQ(abort->b, 32u);
        EXPECT_EQ(g_rbs.live_realign_pending, 1);
        EXPECT_EQ(g_rbs.pending_load_tick, 32u);
        EXPECT_EQ(g_rbs.rewind_cooldown_until, 0u);
        EXPECT_EQ(rnet_session_sim_tick(m.c.session), 33u);
        EXPECT_TRUE(m.c.ring().back() == 32u);  // the abandoned timeline's snapshots are gone
    }
    {
        Recovery m;  // nothing agreed, no cap, no matched baseline: nowhere to realign
        m.fresh_episode(32, 38, kRbVerify);
        rnet_session_set_sim_tick(m.c.session, 50);
        abort_episode_realign("post core diverge local=00000001 peer=00000002");
        const Inbox::Sync* abort = m.last_abort();
        ASSERT_NE(abort, nullptr);
        EXPECT_EQ(abort->a, 3u);
        EXPECT_EQ(abort->b, 0u);
        EXPECT_EQ(g_rbs.live_realign_pending, 0);
        EXPECT_EQ(g_rbs.rewind_cooldown_until, 140u);
        EXPECT_EQ(psx_netplay_rb_take_promote_sweep(), 1);
    }
}

TEST(RollbackRecovery, TheFourthBaselineMismatchAtOneForkCapIsAStormWithoutRealign) {
    Recovery m;
    m.agree(16);
    for (int round = 1; round <= 4; ++round) {
        m.fresh_episode(32, 38, kRbBaseline);
        rnet_session_set_sim_tick(m.c.session, 100);
        const std::string err = stderr_of([] { abort_episode_realign("baseline mismatch local=00000001 peer=00000002"); });
        EXPECT_EQ(g_rbs.bl_fork_cap, 32u);
        if (round < 4) {
            m.pump();  // the peer takes each round's abort
            EXPECT_NE(err.find("realign queued tick=16"), std::string::npos) << round << err;
            EXPECT_EQ(g_rbs.fork_streak, static_cast<uint32_t>(round));
            // The streak escalates the class from the second mismatch on.
            EXPECT_EQ(g_rbs.rewind_cooldown_until, round == 1 ? 124u : 148u);
            continue;
        }
        EXPECT_NE(err.find("DESYNC \xE2\x80\x94 unrecoverable fork at tick=16 (4 consecutive baseline mismatches"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("rewind cooldown until sim=700 (DESYNC fork storm)"), std::string::npos) << err;
        EXPECT_EQ(err.find("realign queued"), std::string::npos) << err;
        EXPECT_EQ(g_rbs.live_realign_pending, 0);
        const Inbox::Sync* abort = m.last_abort();
        ASSERT_NE(abort, nullptr);
        EXPECT_EQ(abort->a, 2u);
        EXPECT_EQ(abort->b, 0u);
    }
}

TEST(RollbackRecovery, ASecondResimDivergenceAtOneTickIsAStormThatKeepsTheLoadSnapshotLive) {
    Recovery m;
    m.agree(16);
    m.fresh_episode(32, 38, kRbReplay);
    rnet_session_set_sim_tick(m.c.session, 36);
    std::string err = stderr_of([] { abort_episode_realign("resim core diverge sim=35 local=00000001 peer=00000002"); });
    EXPECT_NE(err.find("fork cap \xE2\x80\x94 next load must be < 32 (resim diverge there)"), std::string::npos) << err;
    EXPECT_NE(err.find("realign queued tick=16"), std::string::npos) << err;  // below the new cap
    EXPECT_EQ(g_rbs.post_fmv_platform_nondet, 0);

    // The same load again (its snapshot still held) and the same tick diverging.
    g_rbs.pending_load_valid = g_rbs.live_realign_pending = 0;
    m.c.live_snapshot(32);
    m.fresh_episode(32, 38, kRbReplay);
    rnet_session_set_sim_tick(m.c.session, 36);
    err = stderr_of([] { abort_episode_realign("resim core diverge sim=35 local=00000001 peer=00000002"); });
    EXPECT_NE(err.find("resim diverge storm sim=35 (2\xC3\x97 same tick"), std::string::npos) << err;
    EXPECT_NE(err.find("realign queued tick=32"), std::string::npos) << err;
    EXPECT_EQ(g_rbs.bl_fork_cap, 0u);  // the cap at the load tick is cleared: that snapshot is good
    EXPECT_EQ(g_rbs.post_fmv_platform_nondet, 1);
    EXPECT_EQ(g_rbs.rewind_cooldown_until, 636u);
    const Inbox::Sync* abort = m.last_abort();
    ASSERT_NE(abort, nullptr);
    EXPECT_EQ(abort->a, 2u);
}

TEST(RollbackRecovery, ARealignToATickNeitherPinNorRingHoldsOnlyLogs) {
    Recovery m;
    const std::vector<uint32_t> ring = m.c.ring();
    const std::string err = stderr_of([] { schedule_live_realign(7, "test"); });
    EXPECT_NE(err.find("realign SKIPPED tick=7 \xE2\x80\x94 snap missing (test)"), std::string::npos) << err;
    EXPECT_EQ(g_rbs.pending_load_valid, 0);
    EXPECT_EQ(g_rbs.live_realign_pending, 0);
    EXPECT_EQ(m.c.ring(), ring);
    EXPECT_EQ(rnet_session_sim_tick(m.c.session), 41u);
}

TEST(RollbackRecovery, APeerAbortBelowTheAgreedTickLowersItFreesThePinAboveAndRealigns) {
    Recovery m;
    m.agree(36);
    rb_pin_from_ring(36);
    ASSERT_EQ(g_rbs.pin_valid, 1);
    const std::string err = stderr_of([] { EXPECT_EQ(honor_peer_abort_realign(20, 0, "peer abort"), 1); });
    EXPECT_NE(err.find("peer abort realign honor 20 (snap=16, agreed was 36"), std::string::npos) << err;
    EXPECT_EQ(g_rbs.agreed_through, 16u);  // and the realign clamps it to the snapshot
    EXPECT_EQ(g_rbs.agreed_span_lo, 16u);
    EXPECT_EQ(g_rbs.pin_valid, 0);
    EXPECT_EQ(g_rbs.live_realign_pending, 1);
    EXPECT_EQ(g_rbs.pending_load_tick, 16u);

    // Nothing applied and live just past the snapshot: nothing to follow.
    g_rbs.pending_load_valid = g_rbs.live_realign_pending = 0;
    EXPECT_EQ(honor_peer_abort_realign(0, 1, "peer abort"), 0);
    EXPECT_EQ(honor_peer_abort_realign(16, 0, "peer abort"), 0);
    EXPECT_EQ(g_rbs.live_realign_pending, 0);
}

TEST(RollbackRecovery, DigestConfirmationAdvancesTheWatermarkToAnIntervalSnapshotAndAdvertisesIt) {
    Recovery m;
    // Without an agreed tick or any confirmation the newest interval snapshot bootstraps it.
    rbe_hc_reset(&m.c.hc);
    heal_agreed_watermark_if_aged_out();
    EXPECT_EQ(g_rbs.agreed_valid, 1);
    EXPECT_EQ(g_rbs.agreed_through, 32u);
    m.agree(16);
    for (uint32_t t = 0; t <= 35; ++t) {
        rbe_hc_note_local(&m.c.hc, t, t * 7);
        rbe_hc_note_peer(&m.c.hc, t, t * 7);
    }
    const std::string err = stderr_of([] { advance_agreed_watermark_from_hc(); });
    EXPECT_NE(err.find("agreed ADVANCE 16\xE2\x86\x92" "32 (hc=35 live confirm)"), std::string::npos) << err;
    EXPECT_EQ(g_rbs.local_advertised_through, 32u);
    m.pump();
    // The advertisement repeats every 100 ms until the peer is there too.
    const uint64_t stamp = g_rbs.peer_resolved_hb_last_ms;
    s_now += 100;
    m.pump();
    EXPECT_EQ(g_rbs.peer_resolved_hb_last_ms, stamp + 100);
    rnet_session_send_rb_resolved(m.peer, 32);
    m.pump();
    s_now += 200;
    m.pump();
    EXPECT_EQ(g_rbs.peer_resolved_hb_last_ms, stamp + 100);
}

// A verify that timed out realigns on the episode's load, which both baselines matched, and not on the tip the
// verify pinned, which the peer never confirmed: each machine would go on from its own state of that tick.
// A tip the peer's POST confirmed is agreed and serves.
TEST(RollbackRecovery, AVerifyTimeoutRealignsOnTheLoadUnlessThePeerConfirmedTheTip) {
    for (const bool confirmed : {false, true}) {
        SCOPED_TRACE(confirmed ? "tip confirmed" : "tip unconfirmed");
        Recovery m;
        m.agree(32);
        m.fresh_episode(32, 38, kRbVerify);
        g_rbs.episode_baseline_matched = 1;
        ASSERT_EQ(rb_pin_from_cpu(38), 1);  // as the verify pins its tip
        g_rbs.wire.post_target = 38;
        g_rbs.post_digest = 0x38;
        if (confirmed) {
            g_rbs.wire.peer_post_ok = 1;
            g_rbs.peer_post_digest = 0x38;
        }
        const std::string err = stderr_of([] { abort_episode_realign("verify timeout (peer POST missing)"); });
        const uint32_t want = confirmed ? 38u : 32u;
        EXPECT_EQ(g_rbs.pending_load_tick, want) << err;
        EXPECT_EQ(rnet_session_sim_tick(m.c.session), want + 1) << err;
        const Inbox::Sync* abort = m.last_abort();
        ASSERT_NE(abort, nullptr);
        EXPECT_EQ(abort->b, want) << "the realign tick the peer is told";
    }
}

// A fork cap from an old divergence stays until a commit, and play that stays alike commits nothing: once the
// digests confirm both machines alike at or past the cap it goes, so that the next misprediction's episode
// loads a snapshot the ring still holds instead of being refused with the machines apart.
TEST(RollbackRecovery, TheForkCapGoesOnceTheDigestsAgreeAtOrPastIt) {
    struct Case {
        uint32_t cap, confirmed, agreed_after, cap_after;
    };
    for (const Case k : {Case{20, 35, 32, 0}, Case{32, 35, 32, 0}, Case{33, 35, 32, 33}}) {
        SCOPED_TRACE(k.cap);
        Recovery m;
        m.agree(16);
        g_rbs.bl_fork_cap = k.cap;
        for (uint32_t t = 0; t <= k.confirmed; ++t) {
            rbe_hc_note_local(&m.c.hc, t, t * 7);
            rbe_hc_note_peer(&m.c.hc, t, t * 7);
        }
        const std::string err = stderr_of([] { advance_agreed_watermark_from_hc(); });
        EXPECT_EQ(g_rbs.agreed_through, k.agreed_after) << err;
        EXPECT_EQ(g_rbs.bl_fork_cap, k.cap_after) << err;
        EXPECT_EQ(err.find("fork cap") != std::string::npos, k.cap_after == 0) << err;
        if (k.cap_after == 0) {
            // The next misprediction's episode loads inside the ring again.
            g_rbs.rewind_cooldown_until = 0;
            EXPECT_EQ(psx_netplay_rb_begin_rewind(38, 1), 1);
            EXPECT_GE(rnet_rb_get_load_tick(g_rbs.rb), 32u);
        }
    }
}

}  // namespace

namespace {

using namespace rb_test;

// The guest's episode for its misprediction of the host's input at 38, loading 32, with the digests
// confirmed through 32.
struct Refused : EpisodeMatch {
    uint32_t id = 0;
    Refused() {
        EXPECT_TRUE(open(1, 40, 32));
        EXPECT_EQ(psx_netplay_rb_begin_rewind(38, 0), 1);
        id = rnet_rb_get_epoch_id(g_rbs.rb);
        EXPECT_EQ(rnet_rb_get_load_tick(g_rbs.rb), 32u);
    }
    // The host's refusal: its digests confirm only through 24.
    void nack() { sync(id, 38, 32, 24, kRbSyncNack); }
    bool episode_again() const { return psx_netplay_rb_active() && rnet_rb_get_epoch_id(g_rbs.rb) != id; }
};

// The host refuses the episode (its digests have not confirmed the load yet) and the guest goes on live, its
// state still the one the prediction gave: the reconcile already put the arrived input in the history, so no
// later comparison finds the misprediction again. Another episode opens for it at once, from the newest
// snapshot at or below the host's frontier, which the host can follow.
TEST(RollbackRecovery, AMispredictionWhoseEpisodeThePeerRefusedGetsAnotherEpisodeFromThePeersFrontier) {
    Refused m;
    m.nack();
    const std::string err = stderr_of([&] { m.pump(); });
    EXPECT_NE(err.find("NACK keep-live deep frontier=24"), std::string::npos) << err;
    ASSERT_TRUE(m.episode_again()) << err;
    EXPECT_EQ(rnet_rb_get_mismatch_tick(g_rbs.rb), 38u);
    EXPECT_EQ(rnet_rb_get_load_tick(g_rbs.rb), 16u) << err;
    EXPECT_NE(err.find("begin lower load 32\xE2\x86\x92" "16 (the peer refused loads past its frontier 24)"), std::string::npos) << err;
    EXPECT_NE(err.find("episode again for the misprediction at t=38 slot=0"), std::string::npos) << err;
    m.in.syncs.clear();
    m.pump();
    ASSERT_GE(m.in.count(kRbSyncBegin), 1u);
    EXPECT_EQ(m.in.syncs.back().b, 16u) << "the BEGIN the host receives loads 16";
}

// No second episode when the digests confirm the tick after all (the prediction did not matter), nor when the
// guest is to run it again anyway: its load was applied, so the refusal realigns it below the tick.
TEST(RollbackRecovery, ARefusedEpisodesMispredictionThatTheDigestsConfirmOrARealignReplaysIsLetGo) {
    {
        Refused m;
        for (uint32_t t = 33; t <= 38; ++t) {
            rbe_hc_note_local(&m.c.hc, t, t * 7);
            rbe_hc_note_peer(&m.c.hc, t, t * 7);
        }
        m.nack();
        m.pump(3);
        EXPECT_FALSE(psx_netplay_rb_active());
        EXPECT_EQ(g_rbs.unrepaired_tick, -1);
    }
    {
        Refused m;
        m.rows(m.id, 32, rnet_rb_get_target_tick(g_rbs.rb));
        m.pump();
        psx_netplay_rb_try_admit();
        ASSERT_EQ(g_rbs.episode_snap_applied, 1);
        m.nack();
        m.pump(3);
        EXPECT_FALSE(psx_netplay_rb_active());
        EXPECT_EQ(g_rbs.live_realign_pending, 1);
        EXPECT_LE(rnet_session_sim_tick(m.c.session), 38u);
        EXPECT_EQ(g_rbs.unrepaired_tick, -1);
    }
}

// A misprediction whose episode was not begun is tried again once nothing is under way, for as long as its
// episode is refused; it is let go with a line when none can be begun any more: the tick's input rows have
// aged out of the history, or its difference was accepted as the platform's.
TEST(RollbackRecovery, AMispredictionLeftUnrepairedIsTriedAgainUntilBegunOrNoEpisodeCanRepairIt) {
    struct Case {
        const char* why;  // nullptr: begun once the refusal ends
        uint32_t live;
        uint32_t accepted_fork;
    };
    for (const Case& k : {Case{nullptr, 41, 0}, Case{"its input rows aged out", 38 + kRbeHistoryTicks, 0},
                          Case{"a platform fork accepted", 41, 38}}) {
        SCOPED_TRACE(k.why ? k.why : "begun");
        EpisodeMatch m;
        ASSERT_TRUE(m.open(1, 40, 32));
        psx_netplay_rb_note_unrepaired(38, 0);
        g_rbs.peer_nack_floor = 100;  // every load refused
        m.pump(3);
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_EQ(g_rbs.unrepaired_tick, 38);
        g_rbs.peer_nack_floor = 0;
        g_rbs.platform_accepted_fork = k.accepted_fork;
        m.c.sim(k.live);
        const std::string err = stderr_of([&] { m.pump(); });
        EXPECT_EQ(g_rbs.unrepaired_tick, -1);
        if (!k.why) {
            ASSERT_EQ(psx_netplay_rb_active(), 1) << err;
            EXPECT_EQ(rnet_rb_get_mismatch_tick(g_rbs.rb), 38u);
            EXPECT_NE(err.find("episode again for the misprediction at t=38 slot=0"), std::string::npos) << err;
            continue;
        }
        EXPECT_EQ(psx_netplay_rb_active(), 0) << err;
        EXPECT_NE(err.find(std::string("misprediction at t=38 slot=0 left unrepaired (") + k.why + ")"), std::string::npos)
            << err;
    }
}

// An ownership chain committed its verified tip (32) and the guest played on live; the host's next episode
// goes on from the pinned tip without a load. The ticks after it are to be run again, so the digests of the
// run the guest leaves confirm nothing any more: a match that ends before the replay reports the tip
// confirmed, not ticks past the tick it ends at. The host's digests of them stay for the ticks to come.
TEST(RollbackRecovery, AnEpisodeThatGoesOnFromThePinnedTipForgetsItsOwnDigestsOfTheTicksAfterIt) {
    EpisodeMatch m;
    ASSERT_TRUE(m.open(1, 40, 32));
    g_rbs.agreed_valid = 1;
    g_rbs.agreed_through = g_rbs.agreed_span_lo = 32;
    rb_pin_from_ring(32);
    g_rbs.ownership_skip_snap = 1;
    for (uint32_t t = 33; t <= 40; ++t) {
        rbe_hc_note_local(&m.c.hc, t, t * 7);
        rbe_hc_note_peer(&m.c.hc, t, t * 7);
    }
    ASSERT_EQ(rbe_hc_resolved_through(&m.c.hc), 40u);
    m.begin(8, 38, 32, 40);
    m.pump();
    m.rows(8, 32, 40);
    m.pump();
    ASSERT_EQ(psx_netplay_rb_phase(), kRbBaseline);
    const std::string err = stderr_of([] { psx_netplay_rb_try_admit(); });
    ASSERT_NE(err.find("ownership continue skip-snap load=32"), std::string::npos) << err;
    EXPECT_EQ(rnet_session_sim_tick(m.c.session), 33u);
    EXPECT_EQ(rbe_hc_resolved_through(&m.c.hc), 32u);
    EXPECT_EQ(rbe_hc_local_digest(&m.c.hc, 35, nullptr), 0);
    EXPECT_EQ(rbe_hc_peer_digest(&m.c.hc, 35, nullptr), 1);
}

}  // namespace
