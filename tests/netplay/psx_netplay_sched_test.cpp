// The admission scheduler bound to real peer sessions on loopback: a delay the host's scheduler proposes
// reaches the guest, both machines switch at the agreed tick, and the gates report the coordinator.
#include <gtest/gtest.h>

#include <vector>

#include "net/session_harness.h"
#include "netplay/psx_netplay_rb.h"

namespace {

using session_test::LoopbackPair;

// The committed delay of a session after each tick it advanced through.
struct DelayTrace {
    std::vector<int> by_tick;
    void note(RNetSession* s) {
        const uint32_t t = rnet_session_sim_tick(s);
        if (by_tick.size() <= t) by_tick.resize(t + 1, -1);
        by_tick[t] = rnet_session_committed_delay(s);
    }
    // The first tick at which the delay was d (-1 when never).
    int first(int d) const {
        for (size_t t = 0; t < by_tick.size(); ++t)
            if (by_tick[t] == d) return static_cast<int>(t);
        return -1;
    }
};

TEST(SchedulerBinding, TheHostsDelayProposalReachesTheGuestAndBothSwitchAtTheAgreedTick) {
    int64_t clock = 0;
    LoopbackPair pair;
    ASSERT_TRUE(pair.open(4, &clock));
    ASSERT_TRUE(session_test::pump_until(pair.host, pair.guest, [&] {
        return rnet_session_is_running(pair.host.s) && rnet_session_is_running(pair.guest.s);
    }));
    ASSERT_TRUE(session_test::lockstep_to(pair.host, pair.guest, 20));

    RNetSession* slot = pair.host.s;
    int delay = 4, prediction = 8, seat = 0;
    const NpSchedFrontRecord record{&slot, &delay, &prediction, &seat, 0};
    np_sched_bind(&record);
    const RbeSchedSessionOps* ops = np_sched_session_ops();
    ASSERT_NE(ops, nullptr);
    EXPECT_EQ(ops->committed_delay(pair.host.s), 4);
    RbeSchedStats st{};
    ASSERT_TRUE(ops->get_stats(pair.host.s, &st));
    EXPECT_EQ(st.sim_tick, 20u);

    // Three prediction-cap freezes in a row make the host's scheduler ask the session for one tick more.
    const RbeSchedStats frozen{90, 100, 10};
    const char* reason = nullptr;
    for (int freeze = 0; freeze < 3; ++freeze) {
        EXPECT_EQ(np_sched_on_remote_miss(1, 90, 109, &frozen, 8, &reason), 1);
        EXPECT_STREQ(reason, "pcap_freeze");
        np_sched_post_admit(0);
    }

    DelayTrace host, guest;
    ASSERT_TRUE(session_test::pump_until(pair.host, pair.guest, [&] {
        for (auto [p, trace] : {std::pair{pair.host.s, &host}, std::pair{pair.guest.s, &guest}}) {
            if (rnet_session_sim_tick(p) < 60 && rnet_session_try_admit(p, rnet_session_sim_tick(p))) {
                rnet_session_advance(p);
                trace->note(p);
            }
        }
        return rnet_session_sim_tick(pair.host.s) >= 60 && rnet_session_sim_tick(pair.guest.s) >= 60;
    }, 40000));
    EXPECT_EQ(rnet_session_committed_delay(pair.host.s), 5);
    EXPECT_EQ(rnet_session_committed_delay(pair.guest.s), 5);
    const int switched = host.first(5);
    EXPECT_GT(switched, 21);
    EXPECT_EQ(guest.first(5), switched);
    EXPECT_EQ(host.by_tick[switched - 1], 4);

    np_sched_sync_delay_from_session();
    EXPECT_EQ(delay, 5);
    np_sched_bind(nullptr);
}

TEST(SchedulerBinding, TheLockstepStallTagNamesTheWindowAndTheRemoteInputIsReadFromTheSession) {
    EXPECT_STREQ(np_gate_lockstep_stall_tag(nullptr), "fmv_lockstep");
    const char* tag = "";
    EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 2, 2, &tag), 0);

    int64_t clock = 0;
    LoopbackPair pair;
    ASSERT_TRUE(pair.open(2, &clock));
    ASSERT_TRUE(session_test::pump_until(pair.host, pair.guest, [&] {
        return rnet_session_is_running(pair.host.s) && rnet_session_is_running(pair.guest.s);
    }));
    ASSERT_TRUE(session_test::lockstep_to(pair.host, pair.guest, 10));
    const RbeSchedSessionOps* ops = np_sched_session_ops();
    EXPECT_EQ(ops->remote_input_present(pair.host.s, 1, 5), 1);
    EXPECT_EQ(ops->remote_input_present(pair.host.s, 1, 200), 0);
    EXPECT_GE(ops->remote_arrival_age_ms(pair.host.s, 1, 5), 0);
    EXPECT_EQ(ops->remote_arrival_age_ms(pair.host.s, 1, 200), -1);
}

}  // namespace
