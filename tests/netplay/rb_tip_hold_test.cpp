// The tip hold on a fake clock (its quiet, safety, held, thrash and peer-ahead caps, the extension span
// cap, the deferred re-replay's clamp and the peer's commit) and the ownership chain's post-match
// decision, against a scripted peer on loopback.
#include <cstdlib>
#include <cstring>

#include "devices/pad.h"
#include "netplay/rb_fixture.h"

namespace {

using namespace rb_test;

constexpr uint32_t kTip = 38;

struct Hold : EpisodeMatch {
    uint16_t peer_buttons = 0xFFFF;  // what the peer's seat holds on the wire from tick 0 on

    Hold() {
        pair.guest.sample = [this](uint32_t, RNetInputRecord* out) {
            PsxNetPad pad{};
            pad.buttons = peer_buttons;
            pad.lx = pad.ly = pad.rx = pad.ry = 0x80;
            pad.valid = 1;
            std::memcpy(out->payload, &pad, sizeof pad);
            out->payload_len = sizeof pad;
        };
        EXPECT_TRUE(open(0, 40, 16));
    }
    // A verified episode 32..38 of seat 1's inputs (buttons as given at the tip), held from now on.
    void hold(uint16_t tip_buttons = 0xFFFF, uint32_t live = kTip + 2) {
        c.confirm(1, 32, kTip);
        RbeInputFrame f{kTip, tip_buttons, 0, 0, 0, 1, 0, 0};
        rbe_ih_promote(&c.hist, 1, &f);
        c.episode(32, kTip, kRbVerify);
        enter_tip_hold(kTip);
        ASSERT_EQ(psx_netplay_rb_phase(), kRbTipHold);
        c.sim(live);
    }
    // The peer's inputs through the tick given reach this machine.
    uint32_t remote_tip() {
        RNetSessionStats st{};
        rnet_session_get_stats(c.session, &st);
        return st.remote_highest_tick;
    }
    void peer_through(uint32_t tick) {
        for (uint32_t t = 1; t <= tick + 64 && remote_tip() < tick; ++t) {
            rnet_session_set_sim_tick(peer, t);
            rnet_session_prepare_local_tip(peer, t);
            carry();
        }
    }
    // One hold step at the given time since the hold began; its lines.
    std::string step_at(uint64_t ms) {
        s_now = 1000 + ms;
        return stderr_of([] { tip_hold_step(); });
    }
    bool held() const { return psx_netplay_rb_phase() == kRbTipHold; }
};

TEST(TipHold, ACalmHoldCommitsAfterItsQuietWindowOrAtTheSafetyCap) {
    {
        Hold m;  // live already two ticks past the tip
        m.hold();
        m.step_at(0);  // the quiet window starts
        m.step_at(149);
        EXPECT_TRUE(m.held());
        const std::string err = m.step_at(150);
        EXPECT_FALSE(m.held()) << err;
        EXPECT_EQ(err.find("CAP"), std::string::npos) << err;
        EXPECT_NE(err.find("episode commit through=38 (tip-hold)"), std::string::npos) << err;
        EXPECT_EQ(g_rbs.agreed_through, kTip);
        m.pump();
        EXPECT_EQ(m.in.count(kRbSyncCommit), 3u);
    }
    {
        Hold m;  // live not yet past the tip: no quiet window, the safety cap
        m.hold(0xFFFF, kTip);
        m.step_at(249);
        EXPECT_TRUE(m.held());
        const std::string err = m.step_at(250);
        EXPECT_NE(err.find("tip-hold SAFETY CAP 250 \xE2\x80\x94 commit through=38"), std::string::npos) << err;
        EXPECT_FALSE(m.held());
    }
}

TEST(TipHold, ARemoteButtonHeldAtTheTipDefersTheSafetyCapUntilRemoteHeld) {
    Hold m;
    m.hold(0xFFEF);
    EXPECT_TRUE(m.step_at(200).empty());
    std::string err = m.step_at(250) + m.step_at(400);
    EXPECT_EQ(count_of(err, "SAFETY deferred (digital held) through=38"), 1u) << err;
    EXPECT_TRUE(m.held());
    err = m.step_at(500);
    EXPECT_NE(err.find("tip-hold REMOTE-HELD CAP 500 \xE2\x80\x94 commit through=38 held=1"), std::string::npos) << err;
    EXPECT_FALSE(m.held());
}

TEST(TipHold, TwoCoalescedExtensionsCommitACalmHoldAtTheThrashCap) {
    Hold m;
    m.hold(0xFFFF, kTip);
    // Mispredictions at or below the tip while live has not passed it: absorbed without a re-replay.
    EXPECT_EQ(psx_netplay_rb_tip_extend(36, 1), 1);
    EXPECT_EQ(psx_netplay_rb_tip_extend(37, 1), 1);
    EXPECT_EQ(g_rbs.tip_hold_coalesce_n, 2u);
    m.step_at(99);
    EXPECT_TRUE(m.held());
    const std::string err = m.step_at(100);
    EXPECT_NE(err.find("tip-hold THRASH CAP 100 ms (coalesce_n=2) \xE2\x80\x94 commit through=38"), std::string::npos) << err;
    EXPECT_FALSE(m.held());
}

TEST(TipHold, APeerFarAheadWithAReReplayPendingRacesThenCommitsAtDeferPeer) {
    Hold m;
    m.hold(0xFFFF, kTip + 20);  // the session takes remote inputs up to a window past its own tick
    m.peer_through(kTip + 30);
    ASSERT_GE(m.remote_tip(), kTip + 30);
    g_rbs.tip_hold_rereplay_pending = 1;  // deferred at the tip itself: nothing to clamp
    g_rbs.tip_hold_rereplay_from = kTip;
    g_rbs.tip_extend_from_tick = kTip;
    EXPECT_TRUE(m.step_at(200).empty());
    std::string err = m.step_at(250) + m.step_at(399);
    EXPECT_EQ(count_of(err, "tip-hold RACE deferred (rereplay pending) through=38"), 1u) << err;
    EXPECT_TRUE(m.held());
    err = m.step_at(400);
    EXPECT_NE(err.find("tip-hold DEFER-PEER CAP 400 \xE2\x80\x94 commit through=38"), std::string::npos) << err;
    // The deferred re-replay runs first, from the tip on.
    EXPECT_NE(err.find("tip-hold deferred rereplay flush from=38"), std::string::npos) << err;
}

TEST(TipHold, ADeferredReReplayBelowTheTargetClampsTheCommit) {
    Hold m;
    m.hold(0xFFFF, kTip);
    g_rbs.tip_hold_rereplay_pending = 1;
    g_rbs.tip_hold_rereplay_from = 35;
    const std::string err = stderr_of([] { finalize_tip_hold(); });
    EXPECT_NE(err.find("tip-hold commit clamp 38\xE2\x86\x92" "35 (deferred extension dropped)"), std::string::npos) << err;
    EXPECT_EQ(g_rbs.agreed_through, 35u);
    m.pump();
    ASSERT_GE(m.in.count(kRbSyncCommit), 1u);
    EXPECT_EQ(m.in.syncs.back().b, 35u);
}

TEST(TipHold, AnExtensionPastTheSealSpanCommitsTheHold) {
    Hold m;
    m.hold(0xFFFF, 100);  // live far past the tip: the extension would seal 32..100
    const std::string err = stderr_of([] { EXPECT_EQ(psx_netplay_rb_tip_extend(99, 1), 0); });
    EXPECT_NE(err.find("tip-extend SPAN CAP epoch=8 38\xE2\x86\x92" "100 (seal span would exceed 64) \xE2\x80\x94 tip-hold commit"),
              std::string::npos)
        << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

TEST(TipHold, APeerCommitAtTheTargetFinalisesAPlainHoldAndAnAbandonedExtensionRealigns) {
    {
        Hold m;
        m.hold();
        m.sync(8, 0, kTip, 0, kRbSyncCommit);
        m.pump();
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_EQ(psx_netplay_rb_episode_count(), 1u);
    }
    {
        // An extension 38 -> 44 in replay; the peer committed the episode at 40: both realign there.
        Hold m;
        m.hold(0xFFFF, kTip);
        m.c.confirm(1, kTip + 1, 44);
        rnet_rb_set_phase(g_rbs.rb, kRbReplay);
        rnet_rb_extend_target(g_rbs.rb, 44);
        g_rbs.tip_extend_from_tick = kTip;
        m.c.live_snapshot(40);
        m.c.sim(42);
        m.sync(8, 0, 40, 0, kRbSyncCommit);
        const std::string err = stderr_of([&] { m.pump(); });
        EXPECT_NE(err.find("tip-extend ABANDON \xE2\x80\x94 peer COMMIT epoch=8 tick=40 (extend_from=38"), std::string::npos) << err;
        EXPECT_EQ(psx_netplay_rb_active(), 0);
        EXPECT_EQ(g_rbs.live_realign_pending, 1);
        EXPECT_EQ(g_rbs.pending_load_tick, 40u);
        EXPECT_EQ(g_rbs.agreed_through, 40u);
        m.pump();
        bool realign = false;
        for (const Inbox::Sync& s : m.in.syncs) realign |= s.kind == kRbSyncAbort && s.a == 0 && s.b == 40;
        EXPECT_TRUE(realign);
    }
}

// Every tick finished while the tip is held is snapshotted, but only those between interval ticks are dense
// ones to drop again: the interval tick is the one the peer's digests move its agreed tick to. Dropped once
// the hold was over, it left nothing between a peer's NACK floor and its frontier, and every later episode,
// the repair of a misprediction included, was refused for want of a confirmed snapshot.
TEST(TipHold, AnIntervalTickFinishedDuringTheHoldIsTheLoadAPeersNackReopensAt) {
    Hold m;
    m.hold(0xFFFF, kTip);
    for (uint32_t t = kTip + 1; t <= 48; ++t) m.c.live_snapshot(t);
    finalize_tip_hold();
    for (uint32_t t = 49; t <= 62; ++t) m.c.live_snapshot(t);
    m.c.sim(63);
    EXPECT_EQ((std::vector<uint32_t>{16, 32, 38, 48, 55, 56, 57, 58, 59, 60, 61, 62}), m.c.ring());

    // Past the holdoff, a misprediction at 60 loads the agreed tip; the peer, whose agreed tick moved on to
    // 48, refuses that load.
    s_now += 400;
    ASSERT_EQ(psx_netplay_rb_begin_rewind(60, 1), 1);
    const uint32_t id = rnet_rb_get_epoch_id(g_rbs.rb);
    ASSERT_EQ(rnet_rb_get_load_tick(g_rbs.rb), kTip);
    m.sync(id, 60, kTip, 48, kRbSyncNack);
    const std::string err = stderr_of([&] { m.pump(); });
    EXPECT_EQ(g_rbs.peer_nack_floor, kTip) << err;
    EXPECT_EQ(err.find("no confirmed snap"), std::string::npos) << err;
    ASSERT_EQ(psx_netplay_rb_active(), 1) << err;
    EXPECT_NE(rnet_rb_get_epoch_id(g_rbs.rb), id);
    EXPECT_EQ(rnet_rb_get_load_tick(g_rbs.rb), 48u);
    EXPECT_EQ(g_rbs.unrepaired_tick, 60);  // replayed again once the reopen is over
    m.pump();
    ASSERT_GE(m.in.count(kRbSyncBegin), 2u);
    EXPECT_EQ(m.in.syncs.back().kind, kRbSyncBegin);
    EXPECT_EQ(m.in.syncs.back().b, 48u);
}

// ---- The ownership chain ----

struct Chain : Hold {
    Chain() { c.delay = 2; }
    // A verified episode at tip t with seat 1's inputs confirmed through the frontier given.
    void verified(uint32_t t, uint32_t frontier) {
        c.confirm(1, 32, frontier);
        c.confirm(0, 32, frontier);
        c.episode(32, t, kRbVerify);
    }
};

TEST(OwnershipChain, TheLeadAboveTheTipDecidesBetweenHoldLiveAndHop) {
    struct Case {
        uint32_t frontier;
        const char* line;
    };
    // D = 2: the minimum lead is 6 ticks.
    const Case cases[] = {
        {kTip, "ownership final tip=38 frontier=38 min_ahead=6 \xE2\x86\x92 tip-hold"},
        {kTip + 6, "ownership final tip=38 frontier=44 min_ahead=6 \xE2\x86\x92 Live (confirmed ahead)"},
        {kTip + 7, "ownership chain tip=38 frontier=45 mismatch=39 (Replay owns catch-up"},
    };
    for (const Case& k : cases) {
        Chain m;
        m.verified(kTip, k.frontier);
        const std::string err = stderr_of([] { ownership_on_post_match(kTip); });
        EXPECT_NE(err.find(k.line), std::string::npos) << err;
        if (k.frontier == kTip) EXPECT_EQ(psx_netplay_rb_phase(), kRbTipHold);
        else if (k.frontier == kTip + 6) EXPECT_EQ(psx_netplay_rb_active(), 0);
        else EXPECT_EQ(g_rbs.ownership_chain_hops, 1u);
        if (k.frontier != kTip) { EXPECT_EQ(psx_netplay_rb_episode_count(), 1u); }
    }
}

TEST(OwnershipChain, TwoHopsExhaustTheBudgetAndTheThirdGoesLiveWithTheSuppression) {
    Chain m;
    // Each hop's episode runs from the tip to the frontier of its time (live two ticks short of it) and is
    // verified there.
    m.verified(kTip, 50);
    m.c.sim(48);
    std::string err = stderr_of([] { ownership_on_post_match(kTip); });
    EXPECT_NE(err.find("ownership chain tip=38 frontier=50 mismatch=39"), std::string::npos) << err;
    ASSERT_EQ(psx_netplay_rb_active(), 1) << err;
    EXPECT_EQ(rnet_rb_get_load_tick(g_rbs.rb), kTip);
    ASSERT_EQ(rnet_rb_get_target_tick(g_rbs.rb), 50u);
    m.c.confirm(0, 51, 60);
    m.c.confirm(1, 51, 60);
    rnet_rb_set_phase(g_rbs.rb, kRbVerify);
    m.c.sim(58);
    err = stderr_of([] { ownership_on_post_match(50); });
    EXPECT_NE(err.find("ownership chain tip=50 frontier=60 mismatch=51"), std::string::npos) << err;
    ASSERT_EQ(psx_netplay_rb_active(), 1) << err;
    ASSERT_EQ(rnet_rb_get_target_tick(g_rbs.rb), 60u);
    EXPECT_EQ(g_rbs.ownership_chain_hops, 2u);
    EXPECT_EQ(g_rbs.ownership_chain_origin_tip, kTip);
    m.c.confirm(0, 61, 70);
    m.c.confirm(1, 61, 70);
    rnet_rb_set_phase(g_rbs.rb, kRbVerify);
    // The third: the hops, not the 22 ticks the chain spans, end it.
    err = stderr_of([] { ownership_on_post_match(60); });
    EXPECT_NE(err.find("ownership chain BUDGET tip=60 frontier=70 hops=2 span=22 (max_hops=2 max_ticks=48)"),
              std::string::npos)
        << err;
    EXPECT_EQ(psx_netplay_rb_episode_count(), 3u);
    EXPECT_NE(err.find("ownership chain suppress until tip=108 +800ms (from tip=60)"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(g_rbs.ownership_chain_hops, 0u);
    EXPECT_EQ(g_rbs.ownership_chain_origin_tip, 0u);

    // Inside the suppression the next far frontier goes live without a hop; the time runs out first.
    m.verified(70, 85);
    EXPECT_NE(stderr_of([] { ownership_on_post_match(70); }).find("ownership chain SUPPRESS tip=70"), std::string::npos);
    s_now += 800;
    g_rbs.chain_suppress_until_tip = 0;
    m.verified(80, 95);
    EXPECT_NE(stderr_of([] { ownership_on_post_match(80); }).find("ownership chain tip=80 frontier=95"), std::string::npos);
}

TEST(OwnershipChain, WithoutAHopLimitOnlyTheTickBudgetEndsAChain) {
    setenv("PSX_RB_CHAIN_MAX_HOPS", "0", 1);
    Chain m;
    m.verified(60, 80);
    g_rbs.ownership_chain_hops = 30;
    g_rbs.ownership_chain_origin_tip = 60 - 47;
    EXPECT_NE(stderr_of([] { ownership_on_post_match(60); }).find("ownership chain tip=60"), std::string::npos);
    m.verified(60, 80);
    g_rbs.ownership_chain_origin_tip = 60 - 48;
    const std::string err = stderr_of([] { ownership_on_post_match(60); });
    EXPECT_NE(err.find("ownership chain BUDGET"), std::string::npos) << err;
    unsetenv("PSX_RB_CHAIN_MAX_HOPS");
}

TEST(OwnershipChain, TheGuestCommitsAHopAndWaitsForTheHostsBegin) {
    Chain m;
    m.c.local = 1;
    m.verified(kTip, 60);
    const std::string err = stderr_of([] { ownership_on_post_match(kTip); });
    EXPECT_NE(err.find("ownership chain tip=38 frontier=60 \xE2\x80\x94 wait FOLLOW (slot 1;"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(g_rbs.epoch, 0u);  // no episode of its own
    m.pump();
    EXPECT_EQ(m.in.count(kRbSyncCommit), 3u);
    EXPECT_EQ(m.in.count(kRbSyncBegin), 0u);
}

}  // namespace
