// Frame admission of the netplay front against a real peer session of the test's own on loopback: the
// starvation latch of lockstep, the liveness limit, the catch-up budget and the wait texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

#include "common/test_util.h"
#include "match_fixture.h"
#include "netplay/netplay_front.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/psx_netplay_rb.h"

namespace {

using match_test::MatchFixture;

// A host front and a guest peer with delay D, in lockstep up to `tick`.
void start_running(MatchFixture& m, uint32_t tick, int delay = 2) {
    ASSERT_TRUE(m.start(m.config(0, delay)));
    ASSERT_TRUE(m.run_ticks(tick));
}

// Everything in flight arrives, then the front admits and finishes every frame it can: the poll that ends
// the run is its first miss.
void run_front_dry(MatchFixture& m) {
    m.settle();
    while (psx_netplay_poll_admit()) psx_netplay_finish_frame();
}

// Polls the front n times (its network pumped in between) and counts the admissions.
int poll_admits(MatchFixture& m, int n) {
    int admitted = 0;
    for (int i = 0; i < n; ++i) {
        m.settle(3);
        if (psx_netplay_poll_admit()) {
            ++admitted;
            psx_netplay_finish_frame();
        }
    }
    return admitted;
}

TEST_ALONE(NetplayAdmit, FourMissesLatchStarvationUntilThePeerIsADelayAheadForThreePolls) {
    setenv("PSX_NET_STARVATION_DIAG", "1", 1);
    MatchFixture m;
    start_running(m, 70);
    // The peer stops: the front runs on the inputs it holds, then misses.
    const uint32_t peer_at = rnet_session_sim_tick(m.peer);
    run_front_dry(m);
    const uint32_t starved = psx_netplay_sim_tick();
    EXPECT_GE(starved, peer_at);
    EXPECT_LE(starved, peer_at + 2) << "the peer's inputs reach no further than D ticks past its own";
    tessaly_test::CapturedOutput out;
    out.capture();
    const int second_and_third = poll_admits(m, 2);
    const int latched_after_three = np_starvation_latched();
    const int fourth = poll_admits(m, 1);
    out.collect();
    EXPECT_EQ(second_and_third, 0);
    EXPECT_EQ(latched_after_three, 0) << "three misses";
    EXPECT_EQ(fourth, 0);
    EXPECT_EQ(np_starvation_latched(), 1) << "the fourth latches";
    EXPECT_TRUE(out.said("tessaly: delay_sync_starvation latched sim=" + std::to_string(starved))) << out.err;

    // The tick's input arrives, but the peer's inputs are not a delay ahead: still latched. (A peer at tick
    // t has sent its inputs up to t - 1 + D.)
    ASSERT_TRUE(m.run_peer_to(starved - 1));
    m.settle();
    RNetInputRecord r{};
    ASSERT_TRUE(rnet_session_peek_remote_input(g_np.session, 1, starved, &r));
    EXPECT_EQ(psx_netplay_remote_lead(), 0);
    EXPECT_EQ(poll_admits(m, 5), 0);

    // The peer waits at the front's tick with its inputs a delay ahead: released at the third poll, which
    // admits.
    ASSERT_TRUE(m.run_peer_to(starved));
    m.step_peer();
    m.settle();
    EXPECT_EQ(psx_netplay_remote_lead(), 2);
    out.capture();
    const int two = poll_admits(m, 2);
    const int third = poll_admits(m, 1);
    out.collect();
    EXPECT_EQ(two, 0);
    EXPECT_EQ(third, 1);
    EXPECT_EQ(np_starvation_latched(), 0);
    EXPECT_TRUE(out.said("tessaly: delay_sync_starvation cleared sim=")) << out.err;
    EXPECT_TRUE(out.said("resume 1:1 (rebuild input buffer)")) << out.err;
}

TEST(NetplayAdmit, NoLatchFormsInTheFirstSixtyTicks) {
    MatchFixture m;
    start_running(m, 20);
    run_front_dry(m);
    EXPECT_LT(psx_netplay_sim_tick(), 60u);
    EXPECT_EQ(poll_admits(m, 40), 0);
    EXPECT_EQ(np_starvation_latched(), 0);
}

TEST_ALONE(NetplayAdmit, TheCatchUpBudgetFollowsTheCapTheLeadAndTheRecoveryBurst) {
    setenv("PSX_NET_CATCHUP_CAP", "8", 1);
    setenv("PSX_NET_STARVATION_RECOVERY_BURST", "12", 1);
    MatchFixture m;
    start_running(m, 70, 3);
    // The peer runs ahead as far as the front's inputs let it.
    ASSERT_TRUE(m.run_peer_to(psx_netplay_sim_tick() + 1));
    m.step_peer();
    m.step_peer();
    m.settle();
    const int lead = psx_netplay_remote_lead();
    EXPECT_GT(lead, 3);
    EXPECT_EQ(psx_netplay_catchup_budget(), std::min(8, lead - 3)) << "min(cap, max(recovery 0, lead - D))";

    // A starvation release grants the burst, which the cap bounds; each paced frame skipped uses one.
    run_front_dry(m);
    poll_admits(m, 4);
    ASSERT_EQ(np_starvation_latched(), 1);
    ASSERT_TRUE(m.run_peer_to(psx_netplay_sim_tick()));
    m.step_peer();
    m.settle();
    ASSERT_EQ(poll_admits(m, 3), 1);
    EXPECT_EQ(psx_netplay_catchup_budget(), 8);
    for (int i = 0; i < 12; ++i) psx_netplay_catchup_consume_frame();
    EXPECT_EQ(psx_netplay_catchup_budget(), std::max(0, psx_netplay_remote_lead() - 3));
}

// The limit starts once 48 frames of the match ran, and it holds in every exchange of the barrier from the
// first frame on; a load that counts the session's ticks afresh does not lift it.
TEST(NetplayAdmit, TheLivenessLimitStartsAtFrameFortyEightAndHoldsInEveryExchange) {
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u) << "without a match";
    MatchFixture m;
    start_running(m, 1);
    g_np.frames_finished = 47;
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 0u);
    for (const int state : {kNpBarrierMcXfer, kNpBarrierSaveCoord, kNpBarrierLoadXfer, kNpBarrierLoadReady}) {
        g_np.barrier_state = state;
        EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u) << state;
    }
    g_np.barrier_state = kNpBarrierIdle;
    g_np.frames_finished = 48;
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u);
    rnet_session_set_sim_tick(g_np.session, 3);
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u) << "ticks counted afresh after a load";
}

// A rollback machine whose peer stopped sending runs ahead to its prediction cap and freezes there: that
// silence is a lost peer, so the limit holds through the freeze.
TEST(NetplayAdmit, TheLivenessLimitHoldsWhileFrozenAtThePredictionCap) {
    MatchFixture m;
    ASSERT_TRUE(m.start(m.rollback_config(0)));
    ASSERT_TRUE(m.run_ticks(60));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until &&
           std::string(np_sched_admit_stall_tag() ? np_sched_admit_stall_tag() : "") != "pcap_freeze")
        if (!m.step_front()) rnet_session_wait_recv(g_np.session, 1);
    ASSERT_STREQ(np_sched_admit_stall_tag(), "pcap_freeze");
    EXPECT_EQ(psx_netplay_running_liveness_timeout_ms(), 1500u);
}

TEST(NetplayAdmit, TheWaitTextNamesTheBarrierStateOrTheSessionsStatus) {
    char text[96];
    u32 tick = 9;
    int lead = 9;
    psx_netplay_admit_wait_info(text, sizeof text, &tick, &lead);
    EXPECT_STREQ(text, "inactive");
    EXPECT_EQ(tick, 0u);
    EXPECT_EQ(lead, 0);

    MatchFixture m;
    start_running(m, 10);
    struct Case {
        int state, applied, acked;
        const char* text;
    } cases[] = {
        {kNpBarrierIdle, 0, 0, "ok"},
        {kNpBarrierMcProbe, 0, 0, "mc_probe"},
        {kNpBarrierMcXfer, 0, 0, "mc_xfer"},
        {kNpBarrierSaveCoord, 0, 0, "save_coord"},
        {kNpBarrierSaveProbe, 0, 0, "save_probe"},
        {kNpBarrierSaveXfer, 0, 0, "save_xfer"},
        {kNpBarrierLoadProbe, 0, 0, "load_probe"},
        {kNpBarrierLoadXfer, 0, 0, "load_xfer"},
        {kNpBarrierLoadApplying, 0, 0, "load_apply_done+ok"},
        {kNpBarrierLoadReady, 0, 0, "load_ready+ok"},
        {kNpBarrierLoadReady, 1, 0, "load_ready_wait_peer+ok"},
        {kNpBarrierLoadReady, 1, 1, "load_ready_admit+ok"},
    };
    for (const Case& k : cases) {
        g_np.barrier_state = k.state;
        g_np.load_applied = k.applied;
        g_np.load_ready_acked = k.acked;
        psx_netplay_admit_wait_info(text, sizeof text, &tick, &lead);
        EXPECT_STREQ(text, k.text) << k.state;
    }
    g_np.barrier_state = kNpBarrierIdle;
    psx_netplay_admit_wait_info(text, 5, nullptr, nullptr);
    EXPECT_STREQ(text, "ok");
    char small[4];
    g_np.barrier_state = kNpBarrierSaveCoord;
    psx_netplay_admit_wait_info(small, sizeof small, nullptr, nullptr);
    EXPECT_STREQ(small, "sav") << "cut to the buffer";
    g_np.barrier_state = kNpBarrierIdle;
}

}  // namespace
