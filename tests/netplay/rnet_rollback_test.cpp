// The rollback episode record: creation bounds, sealing and extending rows through the owner's callback,
// the peer's rows and their authority, phases, the convergence tick and the event queue.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "netplay/rnet_rollback.h"

namespace {

// The owner's inputs: what get_input_row produces per (seat, tick).
struct Inputs {
    // Keyed by seat first, then tick. A later entry for the same key overwrites the earlier one,
    // which lets a test turn a guess into a real row.
    std::map<std::pair<uint32_t, uint32_t>, RbeInputFrame> frames;
    int calls = 0;

    // This differs from guess in the fifth field alone: 0 marks arrived input, 1 a prediction.
    void real(uint32_t seat, uint32_t tick, uint16_t buttons) { frames[{seat, tick}] = {tick, buttons, 0, 0, 0, 1, 0, 0}; }
    void guess(uint32_t seat, uint32_t tick, uint16_t buttons) { frames[{seat, tick}] = {tick, buttons, 0, 0, 1, 1, 0, 0}; }
};

// Counts the request before the lookup, so calls for missing rows are included. When it returns
// false, the output frame is left as it was.
bool get_row(void* user, uint32_t seat, uint32_t tick, RbeInputFrame* out) {
    auto* in = static_cast<Inputs*>(user);
    ++in->calls;
    auto it = in->frames.find({seat, tick});
    if (it == in->frames.end()) return false;
    *out = it->second;
    return true;
}
// These two do nothing but succeed. They are here because the record wants its hooks at creation:
// without advance_sim it is refused.
int ok_load(void*, uint32_t) { return 1; }
int ok_advance(void*, uint32_t) { return 1; }

RNetRollbackHooks hooks_for(Inputs* in) {
    RNetRollbackHooks h{};
    // The address of the inputs is stored, so they must outlive the record, and rows added later
    // are seen by later calls.
    h.user = in;
    h.load_state = ok_load;
    h.advance_sim = ok_advance;
    h.get_input_row = get_row;
    return h;
}

// The fourth value is the player count, the fifth the tip runway, the sixth the seal slack and the
// last the light tip depth. A slack of 0 asks for the default, so this record works with a slack
// of 2.
RNetRollbackConfig coordinator_config(uint32_t local_seat = 0) {
    return RNetRollbackConfig{local_seat, 2, 0, 2, 24, 0, 24};
}

// The load tick fills two fields, and exactly one of the sixth and seventh is set, depending on
// whether the episode comes from the peer.
RNetEpisodeDesc episode(uint32_t epoch, uint32_t load, uint32_t target, uint8_t from_peer = 0) {
    return RNetEpisodeDesc{epoch, load, load, target, 1, static_cast<uint8_t>(!from_peer), from_peer, 0};
}

// A record as the coordinator creates it (seat 0 of 2, 128 ring ticks), over the fake inputs.
class Record : public testing::Test {
protected:
    // The members below are already initialised when this runs, so hooks and config can be passed
    // here.
    void SetUp() override { rb = rnet_rb_create(&config, &hooks); }
    // Destroys whatever rb points to at the end, so a test that destroys its record early must put
    // a new one in its place.
    void TearDown() override { rnet_rb_destroy(rb); }
    Inputs in;
    // Points at the member in. Assigning a new value to in keeps its address, so the hooks remain
    // valid.
    const RNetRollbackHooks hooks = hooks_for(&in);
    const RNetRollbackConfig config = coordinator_config();
    RNetRollback* rb = nullptr;
};

// Takes the descriptor by reference so that a test can pass the temporary made by episode().
void begin(RNetRollback* rb, const RNetEpisodeDesc& d) { rnet_rb_begin_episode(rb, &d); }

// Values out of range are clamped, while a seat outside the player count makes creation return
// null. With players 0 taken as 2, seat 1 is created and seat 2 refused; with 20 cut to 8, seat 7
// is the last valid one.
TEST(RollbackRecord, CreationClampsItsConfigurationAndRefusesABadSeat) {
    Inputs in;
    const RNetRollbackHooks hooks = hooks_for(&in);
    struct Case {
        RNetRollbackConfig config;
        bool created;
        uint32_t runway, slack, light_depth;
    };
    // The runway is cut at 32 and the light depth too, whose 0 means 16. A slack of 0 becomes 2,
    // 20 becomes 8, and 0xFFFFFFFF gives a slack of 0. With a runway of 0 the default slack comes
    // out as 0 as well.
    const Case cases[] = {
        {{3, 2, 0, 3, 24, 0, 24}, false, 0, 0, 0},   // seat 3 of 3 players
        {{1, 2, 0, 0, 24, 0, 24}, true, 24, 2, 24},  // players 0 means 2
        {{2, 2, 0, 0, 24, 0, 24}, false, 0, 0, 0},
        {{7, 2, 0, 20, 24, 0, 24}, true, 24, 2, 24}, // players above 8 mean 8
        {{0, 2, 0, 2, 40, 0, 0}, true, 32, 2, 16},
        {{0, 2, 0, 2, 0, 0, 40}, true, 0, 0, 32},
        {{0, 2, 0, 2, 24, 0xFFFFFFFFu, 24}, true, 24, 0, 24},
        {{0, 2, 0, 2, 24, 20, 24}, true, 24, 8, 24},
        {{0, 2, 0, 2, 24, 5, 24}, true, 24, 5, 24},
    };
    for (const Case& c : cases) {
        RNetRollback* rb = rnet_rb_create(&c.config, &hooks);
        ASSERT_EQ(rb != nullptr, c.created) << "seat " << c.config.local_seat << " players " << c.config.players;
        // A refused row has no record to query, and its remaining columns are placeholders.
        if (!rb) continue;
        EXPECT_EQ(rnet_rb_get_tip_runway(rb), c.runway);
        EXPECT_EQ(rnet_rb_get_tip_seal_slack(rb), c.slack);
        EXPECT_EQ(rnet_rb_get_light_tip_max_depth(rb), c.light_depth);
        // Before any episode the phase is 0 and the corrected slot is -1, since 0 would be a valid
        // seat.
        EXPECT_EQ(rnet_rb_get_phase(rb), 0u);
        EXPECT_EQ(rnet_rb_get_corrected_slot(rb), -1);
        rnet_rb_destroy(rb);
    }
    const RNetRollbackConfig config = coordinator_config();
    // Copied because the shared hooks are const; just the one pointer is cleared, so the refusal
    // can be put down to it.
    RNetRollbackHooks missing = hooks;
    missing.advance_sim = nullptr;
    EXPECT_EQ(rnet_rb_create(&config, &missing), nullptr);
    EXPECT_EQ(rnet_rb_create(nullptr, &hooks), nullptr);
    EXPECT_EQ(rnet_rb_create(&config, nullptr), nullptr);
}

TEST_F(Record, SealingIsCutToTheRingAndTakesOnlyArrivedRemoteInput) {
    // 100 to 300 would be 201 rows. The ring holds 128, so the last sealed tick is 100 + 127 =
    // 227, and the target is lowered to match.
    begin(rb, episode(8, 100, 300));
    EXPECT_EQ(rnet_rb_seal_inputs(rb, 100, 300), 227u);
    EXPECT_EQ(rnet_rb_get_seal_span(rb), 128u);
    EXPECT_EQ(rnet_rb_get_target_tick(rb), 227u);
    // Eight seats are asked although the record has two players, which makes 1024 calls, all of
    // them answered with no row.
    EXPECT_EQ(in.calls, 128 * 8) << "every seat of every row is asked";
    EXPECT_TRUE(rnet_rb_tick_in_sealed_span(rb, 227));
    EXPECT_FALSE(rnet_rb_tick_in_sealed_span(rb, 228));
    // The return value is then the load tick itself.
    EXPECT_EQ(rnet_rb_seal_inputs(rb, 50, 40), 50u) << "a target before the load seals nothing";
    // Released before the pointer is overwritten below; TearDown frees the second record.
    rnet_rb_destroy(rb);

    in = Inputs{};
    rb = rnet_rb_create(&config, &hooks);
    in.guess(0, 10, 0xFFFE);  // the local seat's own row counts whatever it is
    in.real(1, 10, 0xFFFD);
    in.guess(1, 11, 0xFFFC);  // a prediction of the remote seat is not sealed
    // The rows are 10 to 12. Seat 0 has just tick 10, and seat 1 has a real row for 10, a guess
    // for 11 and nothing for 12.
    begin(rb, episode(8, 10, 12));
    ASSERT_EQ(rnet_rb_seal_inputs(rb, 10, 12), 12u);
    RbeInputFrame f{};
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb, 0, 10, &f), 1);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb, 0, 10), 1);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb, 1, 10), 1);
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb, 1, 11, &f), 0);
    // A missing row is reported by the return value, but the tick is still filled in, so a nonzero
    // tick does not prove that the row exists.
    EXPECT_EQ(f.tick, 11u);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb, 1, 11), 0);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb, 0, 11), 0) << "the local seat's missing row";
    EXPECT_EQ(rnet_rb_peer_seal_rows_complete(rb, 1), 0);
    EXPECT_EQ(rnet_rb_all_peer_seal_rows_complete(rb), 0);
    // Seats run from 0 to 7, so 8 is refused, and tick 13 is one past the sealed span.
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb, 8, 10, &f), 0);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb, 1, 13), 0);

    // The peer's rows for seat 1 complete it; its guess never replaces a real local row.
    const RbeInputFrame peer[3] = {{10, 0x1111, 0, 0, 1, 1, 0, 0}, {11, 0xFFFC, 0, 0, 0, 1, 0, 0}, {12, 0x2222, 0, 0, 0, 1, 0, 0}};
    // After the epoch come the base tick, the target, the seat, the offset of the first row and
    // the rows with their count. At tick 10 the peer's guess 0x1111 loses to the local 0xFFFD,
    // while ticks 11 and 12 were open and are filled.
    ASSERT_EQ(rnet_rb_apply_peer_seal_rows(rb, 8, 10, 12, 1, 0, peer, 3), 1);
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb, 1, 10, &f), 1);
    EXPECT_EQ(f.buttons, 0xFFFD);
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb, 1, 11, &f), 1);
    EXPECT_EQ(f.buttons, 0xFFFC);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb, 1, 11), 1);
    // Seat 0 still lacks ticks 11 and 12, so the local seat does not take part in this answer.
    EXPECT_EQ(rnet_rb_all_peer_seal_rows_complete(rb), 1);

    RbeInputFrame out[4]{};
    uint32_t n = 0;
    // Offset 1 of three rows leaves ticks 11 and 12, so n is 2 although up to 4 were asked for.
    ASSERT_EQ(rnet_rb_export_seal_rows_chunk(rb, 1, 1, 4, out, &n), 1);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(out[1].buttons, 0x2222);
    // An offset past the end is a success with no rows, so a caller can go on until n is 0; a bad
    // seat is a refusal.
    ASSERT_EQ(rnet_rb_export_seal_rows_chunk(rb, 1, 5, 4, out, &n), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(rnet_rb_export_seal_rows_chunk(rb, 8, 0, 4, out, &n), 0);
}

TEST_F(Record, PeerRowsOfAnotherEpochBaseOrAnEarlierTargetChangeNothing) {
    const RbeInputFrame rows[2] = {{20, 0x1234, 0, 0, 0, 1, 0, 0}, {21, 0x1234, 0, 0, 0, 1, 0, 0}};
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb, 16, 20, 21, 1, 0, rows, 2), 0) << "not sealed";
    begin(rb, episode(16, 20, 22));
    rnet_rb_seal_inputs(rb, 20, 22);
    // From here each refused call differs from the sealed episode in one point: epoch 24, base 19,
    // target 21 before the sealed 22, seat 8, and null rows.
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb, 24, 20, 22, 1, 0, rows, 2), 0);
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb, 16, 19, 22, 1, 0, rows, 2), 0);
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb, 16, 20, 21, 1, 0, rows, 2), 0);
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb, 16, 20, 22, 8, 0, rows, 2), 0);
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb, 16, 20, 22, 1, 0, nullptr, 2), 0);
    // The row and the target are checked after the refusals to show that none of them was applied
    // in part.
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb, 1, 20), 0);
    EXPECT_EQ(rnet_rb_get_target_tick(rb), 22u);
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb, 16, 20, 22, 1, 0, rows, 0), 1) << "no rows: accepted, nothing set";
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb, 1, 20), 0);
    // A later peer target extends the seal to it first.
    EXPECT_EQ(rnet_rb_apply_peer_seal_rows(rb, 16, 20, 25, 1, 0, rows, 2), 1);
    // The target moved from 22 to 25, so the span is 20 to 25, six rows. The two rows passed in
    // cover just the first two of them.
    EXPECT_EQ(rnet_rb_get_target_tick(rb), 25u);
    EXPECT_EQ(rnet_rb_get_seal_span(rb), 6u);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb, 1, 21), 1);
}

TEST_F(Record, ExtensionReturnsVerifyToReplayAndStopsAtSixtyFourRows) {
    EXPECT_EQ(rnet_rb_extend_target(rb, 5), 0) << "nothing sealed";
    // 100 to 110 are 11 rows, and the extension by one tick makes 12.
    begin(rb, episode(8, 100, 110));
    rnet_rb_seal_inputs(rb, 100, 110);
    rnet_rb_set_phase(rb, kRbVerify);
    // Added after sealing, so tick 111 can become authoritative only if the extension asks the
    // callback again.
    in.real(1, 111, 0xFFF0);
    ASSERT_EQ(rnet_rb_extend_target(rb, 111), 1);
    // The added tick has not been simulated yet, so a verify phase has to go back to replay.
    EXPECT_EQ(rnet_rb_get_phase(rb), uint32_t{kRbReplay});
    EXPECT_EQ(rnet_rb_get_seal_span(rb), 12u);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb, 1, 111), 1) << "extended rows are sealed as sealing does";
    // 163 - 100 + 1 = 64 rows, the most an extension may reach, well below what the ring could
    // hold.
    EXPECT_EQ(rnet_rb_can_extend_target(rb, 163), 1);
    EXPECT_EQ(rnet_rb_can_extend_target(rb, 164), 0) << "65 rows from the base, with 128 ring ticks";
    EXPECT_EQ(rnet_rb_extend_target(rb, 164), 0);
    EXPECT_EQ(rnet_rb_can_extend_target(rb, 99), 1) << "at or before the target there is nothing to fill";
    // An earlier target succeeds without shortening the seal; the target stays at 111.
    EXPECT_EQ(rnet_rb_extend_target(rb, 105), 1);
    EXPECT_EQ(rnet_rb_get_target_tick(rb), 111u);
    // Tick 112 would be row 13 and fits easily, so the refusals below come from the phase alone.
    for (uint32_t phase : {uint32_t{kRbLive}, uint32_t{kRbCommit}, uint32_t{kRbAbort}}) {
        rnet_rb_set_phase(rb, phase);
        EXPECT_EQ(rnet_rb_can_extend_target(rb, 112), 0) << "phase " << phase;
    }
}

// From tick 0 the span to the last tick is 2^32 ticks: counted as ticks after the load, it is cut to the
// ring like any long span, and an extension there is refused like any other past 64 rows.
TEST_F(Record, ASpanFromTickZeroToTheLastTickIsCutLikeAnyOther) {
    // Counting rows as target - load + 1 in 32 bits would give 0 for this span and let it pass as
    // short. The distance from the load, 0xFFFFFFFF, still fits.
    constexpr uint32_t kLast = 0xFFFFFFFFu;
    begin(rb, episode(8, 0, 10));
    ASSERT_EQ(rnet_rb_seal_inputs(rb, 0, 10), 10u);
    // Ticks 0 to 63 are exactly 64 rows.
    EXPECT_EQ(rnet_rb_can_extend_target(rb, 63), 1);
    EXPECT_EQ(rnet_rb_can_extend_target(rb, kLast), 0);
    EXPECT_EQ(rnet_rb_extend_target(rb, kLast), 0);
    // The refused extension left the earlier seal of 11 rows untouched.
    EXPECT_EQ(rnet_rb_get_target_tick(rb), 10u);
    EXPECT_EQ(rnet_rb_get_seal_span(rb), 11u);

    begin(rb, episode(16, 0, kLast));
    // Cut to 128 rows from tick 0, so the last one is 127.
    EXPECT_EQ(rnet_rb_seal_inputs(rb, 0, kLast), 127u);
    EXPECT_EQ(rnet_rb_get_seal_span(rb), 128u);
    EXPECT_EQ(rnet_rb_get_target_tick(rb), 127u);
    EXPECT_TRUE(rnet_rb_inputs_sealed(rb));
}

TEST_F(Record, ResigningReReadsARowThatArrivedAfterSealing) {
    begin(rb, episode(8, 40, 43));
    // A guess for the remote seat is not sealed, so row 41 starts out open.
    in.guess(1, 41, 0xFFFE);
    rnet_rb_seal_inputs(rb, 40, 43);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb, 1, 41), 0);
    // Replaces the guess in the fake inputs; the sealed record does not see it until the row is
    // read again.
    in.real(1, 41, 0xFFFB);
    // The arguments are seat, first and last tick. A reversed range and a seat above 7 are
    // refused.
    EXPECT_EQ(rnet_rb_resign_slot_range(rb, 1, 43, 41), 0) << "first after last";
    EXPECT_EQ(rnet_rb_resign_slot_range(rb, 9, 41, 41), 0);
    // The range may reach far beyond the sealed rows 40 to 43, so a caller can ask for everything
    // without knowing the span.
    ASSERT_EQ(rnet_rb_resign_slot_range(rb, 1, 0, 0xFFFFFFFFu), 1);
    RbeInputFrame f{};
    EXPECT_EQ(rnet_rb_get_sealed_frame(rb, 1, 41, &f), 1);
    EXPECT_EQ(f.buttons, 0xFFFB);
    EXPECT_EQ(rnet_rb_seat_row_authoritative(rb, 1, 41), 1);
}

TEST(RollbackRecord, LightTipCandidatesAndSuggestedTargets) {
    struct Case {
        uint32_t load, target, convergence;
        int candidate;
    };
    // The columns are load, target, convergence and the answer. Without convergence a depth of 2
    // passes and 3 does not. With convergence at the load tick a depth of 16 passes, and 17 fails.
    // Convergence at 101, after the load, refuses even a depth of 5, and so does a target before
    // the load.
    const Case cases[] = {{100, 102, 0, 1}, {100, 103, 0, 0}, {100, 110, 100, 1}, {100, 117, 90, 0},
                          {100, 116, 100, 1}, {100, 99, 0, 0}, {100, 105, 101, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(rnet_rb_is_light_tip_candidate(c.load, c.target, c.convergence), c.candidate)
            << c.load << " to " << c.target << " converged " << c.convergence;
    // The longer form takes the depth limit as an argument, and a depth equal to the limit of 24
    // is accepted.
    EXPECT_EQ(rnet_rb_is_light_tip_candidate_ex(100, 124, 100, 24), 1);

    Inputs in;
    const RNetRollbackHooks hooks = hooks_for(&in);
    const RNetRollbackConfig config = coordinator_config();
    RNetRollback* rb = rnet_rb_create(&config, &hooks);
    // 60 plus the slack of 2 gives 62. Near the top of the range the result stays at the last tick
    // instead of wrapping to a small one, and without a record no slack is added.
    EXPECT_EQ(rnet_rb_suggest_target(rb, 50, 60), 62u);
    EXPECT_EQ(rnet_rb_suggest_target(rb, 0xFFFFFFFFu, 3), 0xFFFFFFFFu) << "no overflow";
    EXPECT_EQ(rnet_rb_suggest_target(nullptr, 50, 60), 60u);

    // An episode of our own recommends a light tip by the record's depth; one that follows a peer keeps the
    // peer's flags.
    rnet_rb_set_peer_convergence(rb, 100);
    // The depth is 24, equal to the configured light depth; the next episode is one tick deeper
    // and is no longer recommended.
    begin(rb, episode(8, 100, 124));
    EXPECT_EQ(rnet_rb_recommend_light_tip(rb), 1);
    begin(rb, episode(8, 100, 125));
    EXPECT_EQ(rnet_rb_recommend_light_tip(rb), 0);
    // Just one tick deep and still not recommended, because the descriptor from the peer does not
    // ask for it.
    begin(rb, episode(8, 100, 101, 1));
    EXPECT_EQ(rnet_rb_recommend_light_tip(rb), 0);
    EXPECT_EQ(rnet_rb_is_from_peer_notify(rb), 1);
    rnet_rb_destroy(rb);
}

TEST_F(Record, PhasesRaiseTheConvergenceTickWhichOutlivesASessionReset) {
    begin(rb, episode(8, 30, 35));
    EXPECT_EQ(rnet_rb_get_phase(rb), uint32_t{kRbSeal});
    // Two conditions guard the tip hold. Here nothing is sealed yet; after sealing, the baseline
    // phase still refuses it, and verify with sealed inputs lets it through.
    EXPECT_EQ(rnet_rb_enter_tip_hold(rb), 0) << "only from verify while sealed";
    rnet_rb_seal_inputs(rb, 30, 35);
    rnet_rb_set_phase(rb, kRbBaseline);
    EXPECT_EQ(rnet_rb_is_resimulating(rb), 1);
    EXPECT_EQ(rnet_rb_enter_tip_hold(rb), 0);
    rnet_rb_set_phase(rb, kRbVerify);
    EXPECT_EQ(rnet_rb_enter_tip_hold(rb), 1);
    EXPECT_EQ(rnet_rb_is_tip_holding(rb), 1);
    // Entering the hold raised the value to the target tick of the episode, 35.
    EXPECT_EQ(rnet_rb_resolved_through(rb), 35u);
    rnet_rb_demote_resolved_through(rb, 20);
    EXPECT_EQ(rnet_rb_resolved_through(rb), 20u);
    rnet_rb_demote_resolved_through(rb, 25);
    EXPECT_EQ(rnet_rb_resolved_through(rb), 20u) << "demotion only lowers";
    // Ending the episode by abort brings the tick back up from 20 to the target, 35.
    rnet_rb_set_phase(rb, kRbAbort);
    EXPECT_EQ(rnet_rb_resolved_through(rb), 35u);
    rnet_rb_set_peer_convergence(rb, 10);
    EXPECT_EQ(rnet_rb_resolved_through(rb), 35u) << "convergence only rises";

    // Clears the episode, that is phase, epoch, span, seal and corrected slot, but keeps the
    // convergence tick.
    rnet_rb_session_reset(rb);
    EXPECT_EQ(rnet_rb_resolved_through(rb), 35u);
    EXPECT_EQ(rnet_rb_get_phase(rb), 0u);
    EXPECT_EQ(rnet_rb_is_active(rb), 0);
    EXPECT_EQ(rnet_rb_inputs_sealed(rb), 0);
    EXPECT_EQ(rnet_rb_get_corrected_slot(rb), -1);
    EXPECT_EQ(rnet_rb_get_epoch_id(rb), 0u);
    EXPECT_EQ(rnet_rb_get_seal_span(rb), 0u);

    // The getters accept a null record and answer with neutral values; the light depth is then 16,
    // the same as for a configured 0.
    EXPECT_EQ(rnet_rb_get_light_tip_max_depth(nullptr), 16u);
    EXPECT_EQ(rnet_rb_get_corrected_slot(nullptr), -1);
    EXPECT_EQ(rnet_rb_is_active(nullptr), 0);
    EXPECT_EQ(rnet_rb_decide_stick_replace(nullptr, nullptr, nullptr, 1), 0);
    EXPECT_STREQ(k_rb_phase[4], "rb_verify");
}

TEST_F(Record, TheEventQueueHoldsSevenAndDropsTheEighth) {
    EXPECT_EQ(rnet_rb_has_pending_events(rb), 0);
    for (uint32_t i = 1; i <= 8; ++i) {
        // The kind carries the running number, so the drain below can check order as well as
        // count.
        const RNetRbEvent e{i, 0, 0, {}};
        rnet_rb_enqueue_event(rb, &e);
    }
    RNetRbEvent e{};
    // Events come out in the order they went in. Kinds 1 to 7 survive, so a full queue turns away
    // the newest event and does not overwrite the oldest.
    for (uint32_t i = 1; i <= 7; ++i) {
        ASSERT_EQ(rnet_rb_drain_next_event(rb, &e), 1);
        EXPECT_EQ(e.kind, i);
    }
    EXPECT_EQ(rnet_rb_drain_next_event(rb, &e), 0);
    EXPECT_EQ(rnet_rb_has_pending_events(rb), 0);
}

}  // namespace
