// The rollback coordinator bound to cells of the test's own (a peer session, a CPU context, the input
// history and the digest confirmation) on a fake clock: start, shutdown and the engine it builds, the
// confirmation queries, snapshots and the pending load, the resume after a load, the load-tick choice and
// the gate that holds the first frame until both machines agree on tick 0.
#include "common/test_util.h"
#include "core/interrupts.h"
#include "devices/sio_internal.h"
#include "netplay/psx_netplay_internal.h"
#include "netplay/rb_fixture.h"

namespace {

using namespace rb_test;

// ---- Start, shutdown and the engine ----

TEST(Coordinator, AStartWithoutASessionLeavesItStopped) {
    Coordinator c(false);
    c.start();
    EXPECT_EQ(g_rbs.rb, nullptr);
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_EQ(psx_netplay_rb_snap_count(), 0u);
    EXPECT_EQ(psx_netplay_rb_tip_runway(), 0u);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
}

TEST(Coordinator, TheEngineHasTwoToEightSeatsWhateverThePlayerCount) {
    struct Case {
        int32_t players;
        int last_seat;  // the highest seat whose rows the episode waits for
    };
    for (const Case k : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{5, 4}, Case{12, 7}}) {
        Coordinator c;
        c.players = k.players;
        c.start();
        ASSERT_NE(g_rbs.rb, nullptr) << k.players;
        EXPECT_EQ(psx_netplay_rb_tip_runway(), 24u);
        for (int seat = 0; seat < k.last_seat; ++seat) c.confirm(seat, 10, 12);
        c.episode(10, 12, kRbSeal);
        EXPECT_EQ(rnet_rb_all_peer_seal_rows_complete(g_rbs.rb), 0) << k.players;
        c.confirm(k.last_seat, 10, 12);
        c.episode(10, 12, kRbSeal);
        EXPECT_EQ(rnet_rb_all_peer_seal_rows_complete(g_rbs.rb), 1) << k.players;
    }
}

TEST(Coordinator, ASealInventsIdleRowsForInputsThatNeverArrived) {
    Coordinator c;
    c.start();
    c.episode(10, 12, kRbSeal);
    RbeInputFrame f{};
    EXPECT_EQ(rnet_rb_get_sealed_frame(g_rbs.rb, 0, 11, &f), 1);  // the local seat's row stands
    EXPECT_EQ(rnet_rb_get_sealed_frame(g_rbs.rb, 1, 11, &f), 0);  // the peer's waits for its copy
    ASSERT_TRUE(rbe_ih_get(&c.hist, 1, 11, &f));
    EXPECT_TRUE(f.invented);
    EXPECT_EQ(f.buttons, 0xFFFF);
}

TEST(Coordinator, ShutdownTwiceIsHarmlessAndARestartBeginsAtEpochZeroWithClassOne) {
    Coordinator c;
    c.start();
    ASSERT_NE(g_rbs.snaps, nullptr);
    g_rbs.epoch = 9;
    g_rbs.abort_wire_class = 3;
    g_rbs.last_commit_epoch = 40;
    EXPECT_EQ(psx_netplay_rb_shutdown(), 0);
    EXPECT_EQ(psx_netplay_rb_shutdown(), 0);
    EXPECT_EQ(g_rbs.snaps, nullptr);
    const std::string err = stderr_of([&] { c.start(); });
    EXPECT_NE(err.find("tessaly: rb snap ring ready depth=40 snap_interval=16 tip_dense=8"), std::string::npos) << err;
    EXPECT_EQ(g_rbs.epoch, 0u);
    EXPECT_EQ(g_rbs.abort_wire_class, 1u);
    EXPECT_EQ(g_rbs.last_commit_epoch, -1);
    EXPECT_EQ(g_rbs.peer_abort_last_epoch, -1);
}

TEST(Coordinator, ReplayTicksAreTakenOnceAndTheTotalKeepsCounting) {
    Coordinator c;
    c.start();
    c.confirm(1, 10, 14);
    c.episode(10, 14, kRbReplay);
    c.sim(11);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 1);
    EXPECT_EQ((std::vector<int>{0, 1}), c.applied);
    psx_netplay_rb_finish_frame();  // 11 done, 12 armed at once
    EXPECT_EQ(rnet_session_sim_tick(c.session), 12u);
    EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 2u);
    EXPECT_EQ(psx_netplay_rb_take_replay_ticks(), 0u);
    EXPECT_EQ(psx_netplay_rb_replay_ticks_total(), 2u);
    // The replay snapshots every tick it finishes.
    EXPECT_TRUE(rbe_snap_ring_has(g_rbs.snaps, 11));
}

TEST(Coordinator, TheReplayLoopAdmitsOnlyInTheReplayPhaseAndStallsPastTheTarget) {
    Coordinator c;
    c.start();
    c.confirm(1, 10, 14);
    c.episode(10, 14, kRbSeal);
    c.sim(11);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    EXPECT_EQ(g_rbs.needs_advance, 0);
    psx_netplay_rb_finish_frame();  // nothing armed: nothing happens
    EXPECT_EQ(rnet_session_sim_tick(c.session), 11u);

    rnet_rb_set_phase(g_rbs.rb, kRbReplay);
    c.sim(15);
    const std::string err = stderr_of([] {
        EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
        EXPECT_EQ(psx_netplay_rb_try_admit(), 0);
    });
    EXPECT_EQ(count_of(err, "tessaly: rb try_admit stall sim=15 > target=14 (phase=Replay)"), 1u) << err;
    c.sim(14);
    EXPECT_EQ(psx_netplay_rb_try_admit(), 1);
    g_rbs.needs_advance = 0;
    c.sim(15);
    EXPECT_EQ(count_of(stderr_of([] { psx_netplay_rb_try_admit(); }), "try_admit stall"), 1u);
}

TEST(Coordinator, ThePeerFrameDigestAbortsOnlyDuringReplayFromTheLoadTickOn) {
    Coordinator c;
    c.start();
    c.episode(10, 14, kRbReplay);
    EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(9, 1, 2), 0);
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    rnet_rb_set_phase(g_rbs.rb, kRbBaseline);
    EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(12, 1, 2), 0);
    rnet_rb_set_phase(g_rbs.rb, kRbVerify);
    c.sim(12);
    const std::string err = stderr_of([] { EXPECT_EQ(psx_netplay_rb_abort_resim_core_mismatch(12, 1, 2), 1); });
    EXPECT_NE(err.find("ABORT \xE2\x80\x94 resim core diverge sim=12 local=00000001 peer=00000002 (no false POST commit)"),
              std::string::npos)
        << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    // No snapshot to realign to: class 3 and its cooldown.
    EXPECT_EQ(g_rbs.rewind_cooldown_until, 12u + 90u);
}

// ---- Confirmation ----

TEST(Coordinator, TheConfirmedFrontierWalksEverySeatForAtMost128Ticks) {
    Coordinator c;
    c.start();
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(0), 0u);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(50), 49u);
    c.confirm(0, 50, 177);  // as far as the history reaches
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(50), 49u);  // seat 1 missing
    c.confirm(1, 50, 177);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(50), 177u);
    // A prediction is not a confirmation.
    RbeInputFrame f{};
    rbe_ih_invent_hold_last(&c.hist, 1, 60, &f);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(50), 59u);
}

// The history holds 128 ticks, so only a session that holds the inputs after them shows where the walk stops.
TEST(Coordinator, TheConfirmedFrontierStopsAfter128TicksWhenMoreAreConfirmed) {
    int64_t clock = 0;
    LoopbackPair pair;
    ASSERT_TRUE(pair.open(5, &clock));
    ASSERT_TRUE(session_test::lockstep_to(pair.host, pair.guest, 300));
    Coordinator c;
    c.session = pair.host.s;
    c.start();
    c.confirm(0, 100, 179);
    c.confirm(1, 100, 179);
    EXPECT_EQ(psx_netplay_rb_confirmed_frontier(100), 227u);
    // From a tick the history does not hold, the session's inputs alone reach the last tick both machines ran.
    const uint32_t f = psx_netplay_rb_confirmed_frontier(240);
    EXPECT_GE(f, 299u);
    EXPECT_LT(f, 240u + 127u);
    c.session = nullptr;
}

TEST(Coordinator, ConfirmedRemainingNeverPassesTheEpisodeTarget) {
    Coordinator c;
    c.start();
    c.confirm(0, 0, 100);
    c.confirm(1, 0, 100);
    c.sim(15);
    EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), 0u);  // no episode
    c.episode(10, 20, kRbReplay);
    EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), 5u);
    c.sim(20);
    EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), 0u);
    c.sim(12);
    RbeInputFrame f{};
    rbe_ih_invent_idle(&c.hist, 1, 16, &f);
    EXPECT_EQ(psx_netplay_rb_confirmed_remaining(), 3u);
}

// ---- Snapshots ----

TEST(RollbackSnapshots, TheRingHoldsEveryIntervalTickAndTheLatestDenseTicks) {
    Coordinator c;
    c.start();
    for (uint32_t t = 1; t <= 100; ++t) c.live_snapshot(t);
    EXPECT_EQ((std::vector<uint32_t>{16, 32, 48, 64, 80, 92, 93, 94, 95, 96, 97, 98, 99, 100}), c.ring());
    // A dense tick the episode loads is kept when it leaves the window.
    c.episode(97, 99, kRbTipHold);
    rnet_rb_set_phase(g_rbs.rb, kRbTipHold);
    for (uint32_t t = 101; t <= 140; ++t) c.live_snapshot(t);
    EXPECT_TRUE(rbe_snap_ring_has(g_rbs.snaps, 97));
}

TEST(RollbackSnapshots, ATickZeroSnapshotCanonicalisesThePadsAndResumesInBiosRom) {
    Coordinator c;
    c.start();
    c.cpu.gpr[31] = kBiosPc;
    sio_port_state().selected_slot = 1;
    const std::string err = stderr_of([&] { c.live_snapshot(0); });
    EXPECT_EQ(sio_port_state().selected_slot, 0u);
    ASSERT_TRUE(rbe_snap_ring_has(g_rbs.snaps, 0)) << err;
    EXPECT_NE(err.find("snap save ok tick=0 pc=0xbfc01230"), std::string::npos) << err;
    // The canonical pads are in the stored state, not only in the live machine.
    sio_port_state().selected_slot = 1;
    CPUState back{};
    ASSERT_EQ(netplay_snap_ring_load(g_rbs.snaps, 0, &back, 0, 0), 1);
    EXPECT_EQ(sio_port_state().selected_slot, 0u);

    // A tick-0 snapshot that holds a game PC is moved to BIOS ROM when it is loaded.
    CPUState at = c.cpu;
    at.pc = kGamePc;
    ASSERT_EQ(netplay_snap_ring_save(g_rbs.snaps, 0, &at, 0, 0), 1);
    c.sim(30);
    g_rbs.pending_load_tick = 0;
    g_rbs.pending_load_valid = 1;
    const std::string load = stderr_of([&] { EXPECT_EQ(psx_netplay_rb_try_admit(), 0); });
    EXPECT_NE(load.find("snap tick=0 rejected game pc=0x80010000 -> 0xbfc01230"), std::string::npos) << load;
    EXPECT_EQ(c.cpu.pc, kBiosPc);
    EXPECT_EQ(g_rbs.pending_resume_pc, kBiosPc);
    EXPECT_EQ(g_rbs.pending_load_valid, 0);
}

TEST(RollbackSnapshots, AnExceptionVectorPcWaitsAndASnapshotLeftBehindIsDropped) {
    Coordinator c;
    c.start();
    c.cpu.pc = 0x80000080u;
    c.sim(16);
    const std::string err = stderr_of([&] {
        psx_netplay_rb_request_snap(16);
        psx_netplay_rb_poll(&c.cpu, c.cpu.pc);
        psx_netplay_rb_poll(&c.cpu, c.cpu.pc);
    });
    EXPECT_EQ(count_of(err, "snap save DEFERRED tick=16 \xE2\x80\x94 no dispatchable PC (hint=0x80000080"), 1u) << err;
    EXPECT_EQ(g_rbs.pending_save_valid, 1);
    EXPECT_EQ(psx_netplay_rb_snap_count(), 0u);
    c.sim(17);
    c.cpu.pc = kGamePc;
    const std::string drop = stderr_of([&] { psx_netplay_rb_poll(&c.cpu, c.cpu.pc); });
    EXPECT_NE(drop.find("snap save DROP tick=16 \xE2\x80\x94 sim advanced to 17 before a dispatchable PC (stale defer)"),
              std::string::npos)
        << drop;
    EXPECT_EQ(g_rbs.pending_save_valid, 0);
    EXPECT_EQ(psx_netplay_rb_snap_count(), 0u);
}

TEST(RollbackSnapshots, AnEpisodeLoadRestoresTheTickAndPinsItAsTheBaseline) {
    Coordinator c;
    c.start();
    c.cpu.gpr[4] = 0x1234;
    c.live_snapshot(32);
    c.cpu.gpr[4] = 0x9999;
    c.episode(32, 40, kRbBaseline);
    g_rbs.pending_load_tick = 32;
    g_rbs.pending_load_valid = 1;
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    psx_netplay_rb_try_admit();
    EXPECT_EQ(c.cpu.gpr[4], 0x1234u);
    EXPECT_EQ(g_rbs.episode_snap_applied, 1);
    EXPECT_EQ(g_rbs.episode_load_tick, 32u);
    EXPECT_EQ(g_rbs.pin_valid, 1);
    EXPECT_EQ(g_rbs.pin_tick, 32u);
    // The resume waits for the replay; a later request for the pinned tick is declined.
    EXPECT_EQ(psx_netplay_rb_load_pending(), 1);
    g_rbs.pending_save_valid = 0;
    psx_netplay_rb_request_snap(32);
    EXPECT_EQ(g_rbs.pending_save_valid, 0);

    // A load of a tick the ring lacks aborts the episode.
    c.episode(48, 50, kRbBaseline);
    g_rbs.pending_load_tick = 48;
    g_rbs.pending_load_valid = 1;
    g_rbs.episode_snap_applied = 0;
    g_rbs.pending_resume_valid = 0;
    const std::string err = stderr_of([] { psx_netplay_rb_try_admit(); });
    EXPECT_NE(err.find("snap load FAILED tick=48"), std::string::npos) << err;
    EXPECT_EQ(psx_netplay_rb_active(), 0);
}

// ---- Resume PC ----

TEST(ResumePc, TheSafeRuleAndTheGamesPairs) {
    const PsxNetplayRbPcPair pairs[] = {{0x8006CD54u, 0x8006CDA0u, 0x8006CDA0u}, {0x80076880u, 0x800768C8u, 0x80076880u}};
    psx_netplay_rb_set_resume_pc_pairs(pairs, 2);
    struct Case {
        uint32_t pc;
        bool safe;
    };
    // The kernel's code from 0x500 on is RAM code as well (an event wait spins there); its vectors and tables
    // below are not.
    for (const Case k : {Case{0xBFC00000u, true}, Case{kGamePc, true}, Case{0xA0010000u, true}, Case{0x801FFFFCu, true},
                         Case{0x80000500u, true}, Case{0x800008D4u, true}, Case{0x80000FFCu, true}, Case{0, false},
                         Case{0x80000000u, false}, Case{0x80000080u, false}, Case{0xBFC00180u, false},
                         Case{0x800004FCu, false}, Case{0x80000200u, false}, Case{0x80200000u, false},
                         Case{0x80010002u, false}})
        EXPECT_EQ(psx_resumable_pc(k.pc), k.safe) << std::hex << k.pc;
    for (const auto& [pc, mapped] : std::vector<std::pair<uint32_t, uint32_t>>{{0x8006CD54u, 0x8006CDA0u},
                                                                              {0x8006CDA0u, 0x8006CDA0u},
                                                                              {0x800768C8u, 0x80076880u},
                                                                              {0x80076884u, 0x80076884u}})
        EXPECT_EQ(rb_map_pc_pair(pc), mapped) << std::hex << pc;

    Coordinator c;
    c.start();
    note_good_bb_pc(0x8006CD54u);
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0x8006CDA0u);
    note_good_bb_pc(0x80000080u);  // not safe: ignored
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), 0x8006CDA0u);
    c.sim(40);
    c.cpu.gpr[31] = 0x800768C8u;
    g_rbs.last_good_bb_pc = 0;
    EXPECT_EQ(pick_snap_resume_pc(&c.cpu, 0), 0x80076880u);
    // A state taken in the kernel's event wait resumes there, not at the sticky PC of an earlier state.
    note_good_bb_pc(kGamePc);
    psx_irq_arm_compiled_resume_pc(0x800008D4u);
    EXPECT_EQ(pick_snap_resume_pc(&c.cpu, 0x800008D4u), 0x800008D4u);
    psx_irq_clear_resume_latches();
    g_rbs.last_good_bb_pc = 0;
    // The exception vector with no other candidate: no resume PC.
    c.cpu = CPUState{};
    c.cpu.pc = 0x80000080u;
    EXPECT_EQ(pick_snap_resume_pc(&c.cpu, 0x80000080u), 0u);
    psx_netplay_rb_set_resume_pc_pairs(nullptr, 0);
}

TEST(ResumePc, APendingResumeWaitsWhileTheEpisodeIsInBaselineOrVerify) {
    Coordinator c;
    c.start();
    c.episode(10, 14, kRbBaseline);
    g_rbs.pending_resume_pc = kGamePc;
    g_rbs.pending_resume_valid = 1;
    for (uint32_t phase : {kRbBaseline, kRbVerify, kRbTipHold}) {
        rnet_rb_set_phase(g_rbs.rb, phase);
        psx_netplay_rb_flush_resume();
        EXPECT_EQ(g_rbs.pending_resume_valid, 1) << phase;
    }
    rnet_rb_set_phase(g_rbs.rb, kRbReplay);
    const std::string err = stderr_of([] { psx_netplay_rb_flush_resume(); });
    EXPECT_EQ(g_rbs.pending_resume_valid, 0);
    EXPECT_EQ(psx_netplay_rb_sticky_bb_pc(), kGamePc);
    EXPECT_NE(err.find("flush_resume pc=0x80010000 depth24="), std::string::npos) << err;
}

// An episode whose span is empty (load and target the same tick, as a key frame that is only applied)
// leaves the machine at the loaded tip. The resume runs the guest's next frame at once, so it must not run
// while the tip is verified: that frame would run unadmitted, with whatever pads were last applied (each
// machine its own), and be counted as the tip, one frame behind the states. The session goes on at the tick
// after the tip, and the resume waits for that frame's admission, however the episode ends; going back to
// replaying past the tip, it runs the first replayed tick instead.
TEST(ResumePc, AnEmptySpansResumeWaitsForTheFrameAfterTheTip) {
    struct Case {
        const char* then;
        uint32_t phase;  // the episode's phase after the tip's verify
        bool waits;      // for the front's admission of the frame after the tip
    };
    for (const Case& k : {Case{"episode ended", kRbLive, true}, Case{"tip held", kRbTipHold, true},
                          Case{"replay past the tip", kRbReplay, false}}) {
        SCOPED_TRACE(k.then);
        Coordinator c;
        c.start();
        c.episode(32, 32, kRbReplay);
        c.sim(32);
        g_np.cpu = &c.cpu;
        np_frame_tracking_reset();
        g_rbs.pending_resume_pc = kGamePc;
        g_rbs.pending_resume_valid = 1;
        g_rbs.empty_span_verify_pending = 1;
        g_np.admitted = 0;
        std::string err = stderr_of([] { psx_netplay_rb_flush_resume(); });  // as the barrier does
        EXPECT_EQ(rnet_rb_get_phase(g_rbs.rb), kRbVerify) << err;
        EXPECT_EQ(rnet_session_sim_tick(c.session), 33u);
        // The tip's full-digest line is printed again: the state this machine keeps for it.
        EXPECT_NE(err.find("rb live dig local sim=32 core="), std::string::npos) << err;
        EXPECT_EQ(g_rbs.pending_resume_valid, 1) << "the resume ran while the tip was verified\n" << err;
        EXPECT_EQ(err.find("flush_resume pc="), std::string::npos) << err;
        psx_netplay_rb_flush_resume();
        EXPECT_EQ(g_rbs.pending_resume_valid, 1);

        if (k.phase == kRbLive) rnet_rb_session_reset(g_rbs.rb);
        else if (k.phase == kRbTipHold) rnet_rb_set_phase(g_rbs.rb, kRbTipHold);
        else rb_drop_resume_keeping_tip(), rnet_rb_set_phase(g_rbs.rb, kRbReplay);
        EXPECT_EQ(psx_netplay_rb_resume_waits_admission(), k.waits ? 1 : 0);
        err = stderr_of([] { psx_netplay_rb_flush_resume(); });
        EXPECT_EQ(g_rbs.pending_resume_valid, k.waits ? 1 : 0) << err;
        g_np.admitted = 1;  // the front admitted tick 33
        if (k.waits) err = stderr_of([] { psx_netplay_rb_flush_resume(); });
        g_np.admitted = 0;
        g_np.cpu = nullptr;
        EXPECT_EQ(g_rbs.pending_resume_valid, 0);
        EXPECT_NE(err.find("flush_resume pc=0x80010000 depth24="), std::string::npos) << err;
    }
}

TEST(ResumePc, AReplayWithoutAFinishedFrameForFiveSecondsAborts) {
    Coordinator c;
    c.start();
    c.episode(10, 14, kRbReplay);
    g_rbs.wire.replay_progress_ms = s_now;
    s_now += 4999;
    psx_netplay_rb_poll_replay_stall();
    EXPECT_EQ(psx_netplay_rb_active(), 1);
    s_now += 1;
    const std::string err = stderr_of([] { psx_netplay_rb_poll_replay_stall(); });
    EXPECT_EQ(psx_netplay_rb_active(), 0);
    EXPECT_NE(err.find("episode ABORT \xE2\x80\x94 replay stall (no finish_frame after resume)"), std::string::npos) << err;
}

TEST(ResumePc, TheNullPcRecoveryTakesTheFirstSafeCandidateOnlyDuringATopLevelResume) {
    Coordinator c;
    c.start();
    c.cpu.gpr[31] = kGamePc;
    u32 pc = 0;
    EXPECT_EQ(psx_netplay_rb_recover_null_pc(&c.cpu, &pc), 0);  // no top-level resume
    EXPECT_EQ(pc, 0u);
}

// ---- The boot digest gate ----

TEST(BootDigestGate, DifferingTickZeroDigestsHoldAndTheCommitGoesAtMostEvery100Ms) {
    int64_t clock = 0;
    LoopbackPair pair;
    ASSERT_TRUE(pair.open(5, &clock));
    ASSERT_TRUE(session_test::pump_until(pair.host, pair.guest, [&] {
        return rnet_session_is_running(pair.host.s) && rnet_session_is_running(pair.guest.s);
    }));
    Coordinator c;
    c.session = pair.host.s;
    c.start();
    auto commits = [&] {
        int n = 0;
        rnet_session_pump(pair.host.s);
        for (int i = 0; i < 20; ++i) rnet_session_pump(pair.guest.s);
        for (uint32_t t = 0, d = 0; rnet_session_take_rb_frame_commit(pair.guest.s, &t, &d, nullptr);) n += t == 0;
        return n;
    };

    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);  // nothing published yet
    rbe_hc_note_local(&c.hc, 0, 0x1111);
    // The peer's digest missing: the local commit goes again at most every 100 ms.
    int sent = 0;
    for (int step = 0; step < 50; ++step, s_now += 10) {
        EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
        sent += commits();
    }
    EXPECT_GE(sent, 4);
    EXPECT_LE(sent, 5);
    // Different digests hold for good.
    rbe_hc_note_peer(&c.hc, 0, 0x2222);
    const std::string err = stderr_of([&] {
        for (int step = 0; step < 30; ++step, s_now += 1000) EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 1);
    });
    EXPECT_EQ(count_of(err, "boot dig0 MISMATCH local=00001111 peer=00002222 (hold; rematch BIOS backend / HLE plan?)"), 1u)
        << err;
    // The pre-admission hold is the gate's, for sim tick 1 only and never during an episode.
    const char* tag = "";
    EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 1, 1, &tag), 1);
    EXPECT_STREQ(tag, "boot_dig0_wait");
    EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 2, 2, &tag), 0);
    c.episode(0, 2, kRbSeal);
    EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 1, 1, &tag), 0);
    rnet_rb_session_reset(g_rbs.rb);

    // Equal digests release the first frame and stay released.
    psx_netplay_rb_boot_dig0_note_peer(0x1111);
    EXPECT_EQ(count_of(stderr_of([] { EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0); }), "boot dig0 synced core=00001111"),
              1u);
    psx_netplay_rb_boot_dig0_note_peer(0x3333);
    EXPECT_EQ(psx_netplay_rb_boot_dig0_gate(), 0);
    EXPECT_EQ(np_gate_pre_admit_hold(nullptr, 1, 1, &tag), 0);
    c.session = nullptr;
}

// ---- Load-tick choice ----

struct RingCase {
    std::vector<uint32_t> ring;
    uint32_t mismatch;
    int ok;
    uint32_t tick;
};

void fill_ring(const std::vector<uint32_t>& ticks) {
    rbe_snap_ring_clear(g_rbs.snaps);
    for (uint32_t t : ticks) {
        auto* b = static_cast<uint8_t*>(std::malloc(4));
        ASSERT_EQ(rbe_snap_ring_store(g_rbs.snaps, t, b, 4), 1);
    }
}

TEST_ALONE(LoadTickChoice, TheWorkedExampleAndTheFallbacks) {
    Coordinator c;
    c.start();
    uint32_t out = 0;
    EXPECT_EQ(choose_load_tick_inner(170, &out), 0);  // empty ring

    // Agreed span 160..160, digests through 175, the peer resolved through 176.
    std::vector<uint32_t> ring{144, 160};
    for (uint32_t t = 176; t <= 183; ++t) ring.push_back(t);
    fill_ring(ring);
    g_rbs.agreed_valid = 1;
    g_rbs.agreed_span_lo = g_rbs.agreed_through = 160;
    g_rbs.peer_resolved_through = 176;
    rbe_hc_prime_after(&c.hc, 175);
    const std::string err = stderr_of([&] { EXPECT_EQ(choose_load_tick_inner(170, &out), 1); });
    EXPECT_EQ(out, 160u);
    EXPECT_NE(err.find("choose_load raise 160\xE2\x86\x92" "176 (agreed=160 hc_iv=160 hc_dense=0 peer_resolved=176)"),
              std::string::npos)
        << err;

    // With the agreed watermark valid and no candidate in the walk, no fallback (it would give 150).
    fill_ring({100, 150});
    g_rbs.peer_resolved_through = 0;
    rbe_hc_reset(&c.hc);
    EXPECT_EQ(choose_load_tick_inner(170, &out), 0);

    // Without it the interval fallback takes the newest interval tick at or below min(newest - 16, M). A
    // ring holding interval snapshots first bootstraps the agreed tick to the newest of them, and the walk
    // from there then needs the digests or the peer's tick: only tick 0 (at most the peer's 0) qualifies.
    g_rbs.agreed_valid = 0;
    g_rbs.peer_resolved_through = 0;
    rbe_hc_reset(&c.hc);
    const RingCase cases[] = {
        {{0, 16, 32, 40}, 30, 1, 0},
        {{16, 32, 48, 64}, 60, 0, 0},
        {{5, 7}, 6, 1, 5},             // nothing on the interval: the newest at or below M
        {{7, 9}, 6, 0, 0},
        {{0, 16, 32}, 0, 1, 0},        // M = 0 can only give tick 0
        {{16, 32}, 0, 0, 0},
    };
    for (const RingCase& k : cases) {
        fill_ring(k.ring);
        g_rbs.agreed_valid = 0;
        out = 12345;
        EXPECT_EQ(choose_load_tick_inner(k.mismatch, &out), k.ok) << k.mismatch;
        if (k.ok) { EXPECT_EQ(out, k.tick) << k.mismatch; }
    }
}

TEST(LoadTickChoice, TheHoldoffAfterATipHoldNeverRaisesAboveTheAgreedTick) {
    Coordinator c;
    c.start();
    fill_ring({144, 160, 176, 177, 178});
    g_rbs.agreed_valid = 1;
    g_rbs.agreed_span_lo = g_rbs.agreed_through = 160;
    g_rbs.peer_resolved_through = 178;
    g_rbs.post_tip_hold_holdoff_t0_ms = s_now - 100;
    uint32_t out = 0;
    EXPECT_EQ(choose_load_tick_inner(179, &out), 1);
    EXPECT_EQ(out, 160u);
    s_now += 300;  // the holdoff is over: the peer's resolved tick raises the start
    EXPECT_EQ(choose_load_tick_inner(179, &out), 1);
    EXPECT_EQ(out, 176u);
}

}  // namespace
