// The peer session: creation, the handshake, lockstep input exchange and confirmation, delay changes and
// liveness, between real sessions on loopback UDP (or an in-memory pipe where a datagram must be changed
// or lost on purpose) and against a scripted peer.
#include "net/rnet_session.h"

#include "common/test_util.h"
#include "common/udp_impair_proxy.h"
#include "session_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

namespace {

using namespace session_test;

// Refused are a seat count of 1 or 9, a slot equal to the seat count, and a missing sample or
// publish callback. The two rows that succeed, slot 1 of 2 and slot 7 of 8, are the last slot of
// their counts, so an off-by-one in the slot check shows in either direction.
TEST(PeerSession, CreateRefusesSeatCountsSlotsAndMissingCallbacks) {
    const auto sample = [](uint32_t, RNetInputRecord*, void*) {};
    const auto publish = [](uint32_t, const RNetInputRecord*, uint8_t, void*) {};
    struct Case {
        uint8_t players, slot;
        bool with_sample, with_publish;
        bool made;
    } cases[] = {
        {1, 0, true, true, false}, {9, 0, true, true, false}, {2, 2, true, true, false},
        {2, 1, true, false, false}, {2, 1, false, true, false}, {2, 1, true, true, true}, {8, 7, true, true, true},
    };
    for (const Case& c : cases) {
        RNetSessionConfig config{c.players, c.slot, 3, 3, kSession, kRNetMagic, 0};
        // The unary plus turns each captureless lambda into a plain function pointer. Without it
        // the conditional would have no common type for a closure and nullptr and would not
        // compile. The three callbacks after sample and publish stay null in the rows that
        // succeed, so they are optional.
        RNetSessionCallbacks cb{c.with_sample ? +sample : nullptr, c.with_publish ? +publish : nullptr, nullptr,
                                nullptr, nullptr};
        RNetSession* s = rnet_session_create(&config, &cb);
        EXPECT_EQ(s != nullptr, c.made) << int(c.players) << " seats, slot " << int(c.slot);
        // In the refused rows s is null, so this loop also relies on rnet_session_destroy
        // accepting a null session.
        rnet_session_destroy(s);
    }
    RNetSessionConfig config{2, 0, 3, 3, kSession, kRNetMagic, 0};
    // A null callback table or a null config must give a null session too, not a crash.
    EXPECT_EQ(rnet_session_create(&config, nullptr), nullptr);
    EXPECT_EQ(rnet_session_create(nullptr, nullptr), nullptr);
}

TEST(PeerSession, TwoMachinesShakeHandsAndAdmitTheSameRows) {
    int64_t clock = kClockStart;
    LoopbackPair pair;
    ASSERT_TRUE(pair.open(4, &clock, 2));
    ASSERT_TRUE(pump_until(pair.host, pair.guest, [&] {
        return rnet_session_is_running(pair.host.s) && rnet_session_is_running(pair.guest.s);
    }));
    // The guest took the host's delay from its HELLO before START, with empty inputs for ticks 0..3.
    EXPECT_EQ(rnet_session_committed_delay(pair.guest.s), 4);
    RNetInputRecord r{};
    // An input sampled at tick t is played at t + 4, so nothing can ever be sampled for ticks 0 to
    // 3. They must exist as empty records or the first admission would wait forever.
    for (uint32_t t = 0; t < 4; ++t) {
        ASSERT_EQ(rnet_session_peek_input(pair.guest.s, 1, t, &r), 1) << t;
        EXPECT_EQ(r.payload_len, 0);
    }
    // Tick 4 is the first that needs a real sample, and none has been taken yet.
    EXPECT_EQ(rnet_session_peek_input(pair.guest.s, 1, 4, &r), 0);

    ASSERT_TRUE(lockstep_to(pair.host, pair.guest, 40));
    ASSERT_GE(pair.host.published.size(), 40u);
    ASSERT_GE(pair.guest.published.size(), 40u);
    // The index doubles as the expected tick: each machine must publish ticks 0 to 39 in order,
    // without a gap or a repeat.
    for (size_t i = 0; i < 40; ++i) {
        const auto& h = pair.host.published[i];
        const auto& g = pair.guest.published[i];
        ASSERT_EQ(h.first, i);
        ASSERT_EQ(g.first, i);
        for (int seat = 0; seat < 2; ++seat) {
            ASSERT_EQ(h.second[seat].payload_len, g.second[seat].payload_len) << i;
            // All 32 bytes are compared, whatever payload_len says, so any bytes past the length
            // must agree between the machines as well.
            EXPECT_EQ(std::memcmp(h.second[seat].payload, g.second[seat].payload, 32), 0) << i;
        }
    }
    // Tick 10's inputs were sampled at tick 6, and carry the seat and that tick.
    EXPECT_EQ(pair.host.published[10].second[1].payload[0], 1);
    // With a delay of 4, the input played at tick 10 was taken at 10 - 4 = 6.
    EXPECT_EQ(pair.host.published[10].second[1].payload[1], 6);

    RNetSessionStats st;
    rnet_session_get_stats(pair.guest.s, &st);
    EXPECT_EQ(st.running, 1);
    // Ticks 0 to 39 make exactly 40 admissions, so a tick admitted twice or counted on a failed
    // attempt would show here.
    EXPECT_EQ(st.admitted_ticks, 40u);
    EXPECT_EQ(st.delay, 4);
    EXPECT_STREQ(st.path, "lan");
    EXPECT_GT(st.datagrams_received, 0u);
    EXPECT_GT(st.input_sends, 0u);
    EXPECT_STREQ(rnet_admit_stall_name(st.admit_status), "ok");
}

// The session is the guest in seat 1 with a delay of its own of 2, and the script plays the host.
// Adoption depends on the simulation tick and not on whether the session runs: at tick 0 the 5 is
// still taken after START, at tick 3 the 7 no longer is.
TEST(PeerSession, AGuestTakesTheHostsDelayAtTickZeroButNeverLater) {
    WithScripted h(1, 2);
    ASSERT_TRUE(h.open());
    h.pump();
    h.other.start();
    h.pump();
    ASSERT_TRUE(rnet_session_is_running(h.session.s));
    h.other.hello(2, 5);
    h.pump();
    EXPECT_EQ(rnet_session_committed_delay(h.session.s), 5);

    rnet_session_set_sim_tick(h.session.s, 3);
    // Capture has to begin before the pump, because the session handles the queued HELLOs, and
    // writes its message, while pumping.
    testing::internal::CaptureStderr();
    h.other.hello(2, 7);
    h.other.hello(2, 8);
    h.other.hello(3, 9);  // another seat count: not even looked at
    h.pump();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rnet_session_committed_delay(h.session.s), 5);
    const std::string line = "riraza-net: HELLO delay mismatch local=5 peer=7 after RUNNING — not adopting\n";
    // Comparing the whole captured text proves that the mismatch is reported once: the HELLO with
    // 8 adds no second line, and neither does the one for three seats.
    EXPECT_EQ(err, line);
}

// Here the session is the host with delay 3 and the scripted guest offers 6. Delay passes from
// host to guest, so the guest's figure must change nothing, before or after the start.
TEST(PeerSession, TheHostKeepsItsDelayAndRepeatsStartToAGuestStillShakingHands) {
    WithScripted g(0, 3);
    ASSERT_TRUE(g.open());
    g.pump();
    g.other.hello(2, 6);
    g.pump();
    EXPECT_EQ(rnet_session_committed_delay(g.session.s), 3);
    ASSERT_TRUE(g.run());
    // This discards the START of the normal handshake, so that a START found below can only be a
    // repeat caused by the HELLO.
    g.other.drain();
    g.other.hello(2, 6);
    g.pump();
    EXPECT_EQ(rnet_session_committed_delay(g.session.s), 3);
    // The guest's READY after the start means it never saw START.
    EXPECT_FALSE(of_type(g.other.drain(), RNET_MSG_START).empty());
    g.other.ready();
    g.pump();
    EXPECT_FALSE(of_type(g.other.drain(), RNET_MSG_START).empty());
}

// The host does not wait for proof that its START arrived, so it can be running while the guest
// still shakes hands. The guest gets out of that state because the host answers its continued
// handshake messages with another START.
TEST(PeerSession, ALostStartIsRecoveredWithinAFewReadyPeriods) {
    int64_t clock = kClockStart;
    Peer host, guest;
    ASSERT_TRUE(host.create(2, 0, 3, &clock));
    ASSERT_TRUE(guest.create(2, 1, 3, &clock));
    Pipe pipe;
    int starts_dropped = 0;
    // The filter returns true to pass a datagram on and false to lose it. It drops the first START
    // from host to guest and lets everything after it through, so recovery depends on a repeat
    // being sent.
    pipe.filter = [&](Pipe::Dir dir, Bytes& d) {
        if (dir != Pipe::HostToGuest || type_of(d) != RNET_MSG_START || starts_dropped) return true;
        ++starts_dropped;
        return false;
    };
    pipe.join(host, guest);
    const int64_t began = clock;
    // Waiting for the host alone shows that it starts although its START was lost. The second wait
    // then covers the guest's recovery.
    ASSERT_TRUE(pump_until(host, guest, [&] { return rnet_session_is_running(host.s) != 0; }));
    EXPECT_EQ(starts_dropped, 1);
    ASSERT_TRUE(pump_until(host, guest, [&] { return rnet_session_is_running(guest.s) != 0; }));
    // Both sessions read this one clock, and the bound of 350 ms covers the whole handshake plus
    // the recovery, counted from before the first pump.
    EXPECT_LE(clock - began, 350);
    EXPECT_TRUE(lockstep_to(host, guest, 20));
}

// A scripted INPUT of the guest (slot 1).
std::function<int(uint8_t*, size_t)> input(uint16_t epoch, uint32_t ack, std::vector<RNetInputRecord> records) {
    // Capturing by value copies the record vector into the closure, so the encoder may be called
    // after the arguments of input() are gone.
    return [=](uint8_t* b, size_t c) {
        return rnet_proto_encode_input(b, c, kRNetMagic, kSession, 1, epoch, ack, records.data(),
                                       static_cast<int>(records.size()));
    };
}

// Builds a valid 8-byte input whose first byte is the value given and whose other bytes are zero,
// so a later peek can tell from payload[0] which copy of a tick was kept.
RNetInputRecord pad(uint32_t tick, uint8_t value) {
    RNetInputRecord r{};
    r.tick = tick;
    r.payload_len = 8;
    r.payload[0] = value;
    r.valid = 1;
    return r;
}

// The ticks of the INPUT records among the datagrams, lowest and highest.
std::pair<uint32_t, uint32_t> bundle_span(const std::vector<RNetDatagram>& all) {
    // The start values are inverted so that the first record replaces both. If there is no INPUT
    // record, first stays above second, which no real bundle can produce, and the comparisons in
    // the callers fail.
    std::pair<uint32_t, uint32_t> span{UINT32_MAX, 0};
    for (const RNetDatagram& m : of_type(all, RNET_MSG_INPUT))
        for (int i = 0; i < m.input.count; ++i) {
            span.first = std::min(span.first, m.input.records[i].tick);
            span.second = std::max(span.second, m.input.records[i].tick);
        }
    return span;
}

TEST(PeerSession, BundlesResendUnacknowledgedTicksButNeverMoreThan64Back) {
    WithScripted g(0, 2);
    ASSERT_TRUE(g.open());
    ASSERT_TRUE(g.run());
    // Preparing tick t files the local input under t + 2, so the loop leaves inputs up to tick 102
    // waiting. The scripted guest acknowledges none of them, which lets the backlog outgrow a
    // bundle.
    for (uint32_t t = 0; t <= 100; ++t) {
        rnet_session_set_sim_tick(g.session.s, t);
        ASSERT_EQ(rnet_session_prepare_local_tip(g.session.s, t), 1);
    }
    // Bundles sent while the backlog was building start at lower ticks, and bundle_span takes the
    // lowest of all, so they have to be thrown away first.
    g.other.drain();
    g.pump(1, 10);
    // Ticks 39 to 102 are 102 - 39 + 1 = 64 records, the newest 64 of the backlog. Older ticks are
    // left out although they were never acknowledged.
    EXPECT_EQ(bundle_span(g.other.drain()), std::make_pair(39u, 102u));

    // An acknowledgement of another epoch counts for nothing; of ours it moves the start.
    g.other.send(input(1, 90, {pad(101, 7)}));
    g.pump(1, 10);
    EXPECT_EQ(bundle_span(g.other.drain()).first, 39u);
    g.other.send(input(0, 90, {pad(102, 7)}));
    g.pump(1, 10);
    // An acknowledgement of 90 means that everything up to and including 90 was received, so the
    // next bundle starts at 91 and still runs to the newest input, 102.
    EXPECT_EQ(bundle_span(g.other.drain()), std::make_pair(91u, 102u));
}

TEST(PeerSession, InputsOfAnotherEpochAndRepeatsOfAHeldTickAreIgnored) {
    WithScripted g(0, 2);
    ASSERT_TRUE(g.open());
    ASSERT_TRUE(g.run());
    RNetInputRecord r{};
    // The session is still in epoch 0. A record from epoch 1 may use the same tick number but
    // belongs to another input stream, so it must not fill tick 3.
    g.other.send(input(1, 0, {pad(3, 9)}));
    g.pump();
    EXPECT_EQ(rnet_session_peek_remote_input(g.session.s, 1, 3, &r), 0);

    g.other.send(input(0, 0, {pad(3, 1), pad(4, 1)}));
    // Each record is judged by itself: ticks 3 and 4 are already held and keep the value 1, while
    // tick 5 from the same datagram is new and is taken with 2. If a repeat could overwrite, an
    // input might change after it had been played.
    g.other.send(input(0, 0, {pad(3, 2), pad(4, 2), pad(5, 2)}));
    g.pump();
    for (uint32_t t : {3u, 4u}) {
        ASSERT_EQ(rnet_session_peek_remote_input(g.session.s, 1, t, &r), 1);
        EXPECT_EQ(r.payload[0], 1) << t;
    }
    ASSERT_EQ(rnet_session_peek_remote_input(g.session.s, 1, 5, &r), 1);
    EXPECT_EQ(r.payload[0], 2);
    EXPECT_GE(rnet_session_remote_arrival_age_ms(g.session.s, 1, 5), 0);
    // An age of -1 marks a tick that has not arrived, which keeps it apart from one that arrived
    // just now with age 0.
    EXPECT_EQ(rnet_session_remote_arrival_age_ms(g.session.s, 1, 6), -1);
    // Far beyond the delay window nothing is taken.
    g.other.send(input(0, 0, {pad(40, 1)}));
    g.pump();
    // With the simulation near tick 0 and a delay of 2, tick 40 lies well outside what the session
    // stores, so the record is dropped and not kept for later.
    EXPECT_EQ(rnet_session_peek_remote_input(g.session.s, 1, 40, &r), 0);
}

TEST(PeerSession, OneSeatsDifferingPayloadIsADesyncOnBothMachinesUntilAHardResync) {
    int64_t clock = kClockStart;
    Peer host, guest;
    ASSERT_TRUE(host.create(2, 0, 3, &clock));
    ASSERT_TRUE(guest.create(2, 1, 3, &clock));
    Pipe pipe;
    bool changed = false;
    // The first copy of the host's input for tick 12 reaches the guest with another button byte.
    pipe.filter = [&](Pipe::Dir dir, Bytes& d) {
        // Until the change has been made, each host INPUT is decoded and encoded again from its
        // fields, altered or not. Datagrams of other kinds, of the other direction or that do not
        // decode pass through as they are.
        RNetDatagram m;
        if (changed || dir != Pipe::HostToGuest || type_of(d) != RNET_MSG_INPUT ||
            rnet_proto_decode(d.data(), d.size(), kRNetMagic, &m) != 0)
            return true;
        for (int i = 0; i < m.input.count; ++i)
            if (m.input.records[i].tick == 12) {
                m.input.records[i].payload[6] ^= 0x40;
                // One altered copy is enough, because the guest ignores later copies of a tick it
                // already holds. Stopping here also matters after the resync below, where tick 12
                // comes round again and must arrive unaltered.
                changed = true;
            }
        uint8_t buf[kRNetDatagramMaxBytes];
        const int n = rnet_proto_encode_input(buf, sizeof buf, kRNetMagic, kSession, 0, m.input.epoch, m.input.ack,
                                              m.input.records, m.input.count);
        d.assign(buf, buf + n);
        return true;
    };
    pipe.join(host, guest);
    // The failure is the expected result: the machines hold different inputs for tick 12, so the
    // lockstep must stall before 30 and run into its limit.
    EXPECT_FALSE(lockstep_to(host, guest, 30, 3000));
    ASSERT_TRUE(changed);
    for (Peer* p : {&host, &guest}) {
        uint32_t tick = 0, local = 0, remote = 0;
        ASSERT_EQ(rnet_session_input_desync(p->s, &tick, &local, &remote), 1);
        EXPECT_EQ(tick, 12u);
        EXPECT_NE(local, remote);
        // The desync has to stop the simulation no later than the tick in dispute. Neither machine
        // may get past 12, and a further attempt to admit is refused.
        EXPECT_LE(rnet_session_sim_tick(p->s), 12u);
        EXPECT_EQ(rnet_session_try_admit(p->s, rnet_session_sim_tick(p->s)), 0);
        RNetSessionStats st;
        rnet_session_get_stats(p->s, &st);
        EXPECT_STREQ(rnet_admit_stall_name(st.admit_status), "desync");
    }
    uint32_t local_host = 0, remote_host = 0, local_guest = 0, remote_guest = 0;
    rnet_session_input_desync(host.s, nullptr, &local_host, &remote_host);
    rnet_session_input_desync(guest.s, nullptr, &local_guest, &remote_guest);
    // Each machine reports its own value as local and the other's as remote, so the two reports
    // must mirror each other. The null tick pointers show that a caller may leave out results it
    // does not need.
    EXPECT_EQ(local_host, remote_guest);
    EXPECT_EQ(local_guest, remote_host);

    // A hard resync starts the input stream over on both: a new epoch, tick 0, input held until primed.
    for (Peer* p : {&host, &guest}) {
        // The resync has to be done on both machines. It clears the desync and sets the tick back
        // to 0, and because of the new epoch, inputs of the old stream still in flight cannot be
        // taken for new ones.
        rnet_session_hard_resync(p->s);
        EXPECT_EQ(rnet_session_input_desync(p->s, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(rnet_session_sim_tick(p->s), 0u);
    }
    const uint8_t neutral_pad[8] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
    // Priming supplies the inputs of the first delay ticks, which no sampling can reach. Both
    // machines must pass the same bytes, since these inputs are played and compared like sampled
    // ones.
    for (Peer* p : {&host, &guest}) ASSERT_EQ(rnet_session_prime_delay_inputs(p->s, neutral_pad, 8), 0);
    EXPECT_TRUE(lockstep_to(host, guest, 20));
}

TEST(PeerSession, DelayRequestsAreClampedAndAnnounced) {
    WithScripted g(0, 4);
    ASSERT_TRUE(g.open());
    EXPECT_EQ(rnet_session_request_delay_change(g.session.s, 6), 0);  // not running
    ASSERT_TRUE(g.run());
    g.other.drain();
    EXPECT_EQ(rnet_session_request_delay_change(g.session.s, 4), 0);  // the current delay, nothing pending
    struct Case {
        int asked;
        // Requests outside 2 to 20 are pulled to the nearer end, so 25 becomes 20 and 1 becomes 2.
        // 0x107 is cut to its low byte, 7, before the range is applied; clamping first would have
        // given 20.
        uint8_t sent;
    } cases[] = {{25, 20}, {1, 2}, {0x107, 7}, {20, 20}};
    for (const Case& c : cases) {
        EXPECT_EQ(rnet_session_request_delay_change(g.session.s, c.asked), 1) << c.asked;
        const auto syncs = of_type(g.other.drain(), RNET_MSG_DELAY_SYNC);
        ASSERT_EQ(syncs.size(), 1u) << c.asked;
        EXPECT_EQ(syncs[0].delay_sync.delay, c.sent) << c.asked;
        // The change is due at the current tick plus twice the current delay plus 8, here 0 + 8 +
        // 8 = 16. The delay in the formula is still 4 in each row, since a pending change is not
        // yet committed.
        EXPECT_EQ(syncs[0].delay_sync.activation_tick, 0u + 2 * 4 + 8) << c.asked;
    }
    // A pending change is repeated until it is due.
    g.pump(1, 60);
    EXPECT_EQ(of_type(g.other.drain(), RNET_MSG_DELAY_SYNC).size(), 1u);
}

// A delay that comes from the peer is treated more strictly than a local request: a value out of
// range is ignored, not clamped. Were it clamped, 255 would turn into 20 and the expectation of 3
// would fail.
TEST(PeerSession, ADelaySyncOutsideTwoToTwentyChangesNothing) {
    WithScripted h(1, 3);
    ASSERT_TRUE(h.open());
    h.pump();
    h.other.start();
    h.pump();
    ASSERT_TRUE(rnet_session_is_running(h.session.s));
    for (uint8_t bad : {0, 1, 21, 255}) {
        h.other.send([&](uint8_t* b, size_t c) { return rnet_proto_encode_delay_sync(b, c, kRNetMagic, kSession, bad, 0); });
        h.pump();
        EXPECT_EQ(rnet_session_committed_delay(h.session.s), 3) << int(bad);
    }
    // The same message with a delay in range takes effect at once, since its activation tick 0 is
    // already due. So the values above were refused for the delay they carried and not for their
    // form.
    h.other.send([&](uint8_t* b, size_t c) { return rnet_proto_encode_delay_sync(b, c, kRNetMagic, kSession, 7, 0); });
    h.pump();
    EXPECT_EQ(rnet_session_committed_delay(h.session.s), 7);
}

TEST(PeerSession, BothMachinesSwitchTheDelayAtTheAgreedTick) {
    int64_t clock = kClockStart;
    LoopbackPair pair;
    ASSERT_TRUE(pair.open(4, &clock));
    ASSERT_TRUE(lockstep_to(pair.host, pair.guest, 500));
    ASSERT_EQ(rnet_session_request_delay_change(pair.host.s, 6), 1);  // due at 500 + 2 * 4 + 8
    // Tick 515 is the last before the agreed 516. Both machines must still use 4 here, because a
    // switch on only one side would file inputs under different ticks.
    ASSERT_TRUE(lockstep_to(pair.host, pair.guest, 515));
    EXPECT_EQ(rnet_session_committed_delay(pair.host.s), 4);
    EXPECT_EQ(rnet_session_committed_delay(pair.guest.s), 4);
    ASSERT_TRUE(lockstep_to(pair.host, pair.guest, 516));
    EXPECT_EQ(rnet_session_committed_delay(pair.host.s), 6);
    EXPECT_EQ(rnet_session_committed_delay(pair.guest.s), 6);
    // The two ticks the longer delay adds are played too, and the machines go on in step.
    ASSERT_TRUE(lockstep_to(pair.host, pair.guest, 540));
    for (size_t i = 0; i < 540; ++i)
        ASSERT_EQ(std::memcmp(pair.host.published[i].second[1].payload, pair.guest.published[i].second[1].payload, 8), 0)
            << i;
    // And back down again.
    ASSERT_EQ(rnet_session_request_delay_change(pair.guest.s, 3), 1);
    ASSERT_TRUE(lockstep_to(pair.host, pair.guest, 600));
    EXPECT_EQ(rnet_session_committed_delay(pair.host.s), 3);
    EXPECT_EQ(rnet_session_committed_delay(pair.guest.s), 3);
}

TEST(PeerSession, ASilentPeerIsGoneAfterTheLimitOrAfterTheStartGrace) {
    // While nothing has been heard, the rows fit a grace of 90000 ms or 60 times the limit,
    // whichever is longer: 500 would give 30000 and gets 90000, while 2000 gives 120000. The peer
    // is gone only once the grace is exceeded, so exactly 90000 still passes. A limit of 0 turns
    // the check off.
    struct Case {
        int64_t limit_ms;
        int64_t silent_ms;
        int gone;
    } cases[] = {
        {0, 500000, 0},      {500, 90000, 0},     {500, 90001, 1},     {1500, 90000, 0},
        {1500, 90001, 1},    {2000, 90001, 0},    {2000, 120000, 0},   {2000, 120001, 1},
    };
    for (const Case& c : cases) {
        int64_t clock = kClockStart;
        Peer p;
        ASSERT_TRUE(p.create(2, 1, 3, &clock));
        ASSERT_EQ(rnet_session_start_lan(p.s, "127.0.0.1:0", nullptr), 0);
        clock += c.silent_ms;
        EXPECT_EQ(rnet_session_peer_disconnected(p.s, c.limit_ms), c.gone) << c.limit_ms << " " << c.silent_ms;
    }
    // Once something was heard, the limit counts from then.
    int64_t clock = kClockStart;
    Peer p;
    ASSERT_TRUE(p.create(2, 1, 3, &clock));
    // This call stands in for a received datagram and ends the start grace. From here on the plain
    // limit applies, and reaching it is enough: 1499 ms of silence passes, 1500 does not.
    rnet_session_touch_peer_liveness(p.s);
    clock += 1499;
    EXPECT_EQ(rnet_session_peer_disconnected(p.s, 1500), 0);
    clock += 1;
    EXPECT_EQ(rnet_session_peer_disconnected(p.s, 1500), 1);
}

TEST(PeerSession, AGoodbyeEndsTheMatchAtOnce) {
    WithScripted g(0);
    ASSERT_TRUE(g.open());
    ASSERT_TRUE(g.run());
    // The limit of 100000 ms is far more than passes here, so the result of 1 after the goodbye
    // cannot come from silence.
    EXPECT_EQ(rnet_session_peer_disconnected(g.session.s, 100000), 0);
    g.other.send([](uint8_t* b, size_t c) { return rnet_proto_encode_bye(b, c, kRNetMagic, kSession, 1); });
    g.pump();
    EXPECT_EQ(rnet_session_peer_disconnected(g.session.s, 100000), 1);
    EXPECT_EQ(rnet_session_send_bye(g.session.s), 0);
    // Nothing acknowledges a goodbye, so it goes out as three copies, and losing one or two of
    // them does no harm.
    EXPECT_EQ(of_type(g.other.drain(), RNET_MSG_BYE).size(), 3u);
}

// A guest still waiting for its host takes no goodbye before the host's HELLO: anyone can send one from the
// host's address before the host binds it.
TEST(PeerSession, AGuestTakesNoGoodbyeBeforeTheHostsHello) {
    WithScripted g(1);
    ASSERT_TRUE(g.open());
    g.pump();
    g.other.send([](uint8_t* b, size_t c) { return rnet_proto_encode_bye(b, c, kRNetMagic, kSession, 0); });
    g.pump();
    EXPECT_EQ(rnet_session_peer_disconnected(g.session.s, 100000), 0);
    g.other.send([](uint8_t* b, size_t c) { return rnet_proto_encode_hello(b, c, kRNetMagic, kSession, 0, 2, 3); });
    g.pump();
    // The goodbye has to be sent again, since the early one was dropped and not kept until the
    // HELLO. No START was sent, so the host's HELLO alone is enough for a goodbye to count.
    g.other.send([](uint8_t* b, size_t c) { return rnet_proto_encode_bye(b, c, kRNetMagic, kSession, 0); });
    g.pump();
    EXPECT_EQ(rnet_session_peer_disconnected(g.session.s, 100000), 1);
}

TEST(PeerSession, AGoodbyeCarriesItsReasonAndTick) {
    WithScripted g(1);
    ASSERT_TRUE(g.open_running());
    // Without any goodbye the reason already reads RNET_BYE_QUIT, so that value does not prove
    // that one arrived. The tick pointer may be null.
    EXPECT_EQ(rnet_session_bye_reason(g.session.s, nullptr), RNET_BYE_QUIT);
    g.other.send([](uint8_t* b, size_t c) { return rnet_proto_encode_bye(b, c, kRNetMagic, kSession, 0, RNET_BYE_APART, 77); });
    g.pump();
    uint32_t tick = 0;
    EXPECT_EQ(rnet_session_bye_reason(g.session.s, &tick), RNET_BYE_APART);
    EXPECT_EQ(tick, 77u);
    EXPECT_EQ(rnet_session_send_bye_reason(g.session.s, RNET_BYE_REFUSED, 5), 0);
    const auto byes = of_type(g.other.drain(), RNET_MSG_BYE);
    ASSERT_EQ(byes.size(), 3u);
    EXPECT_EQ(byes[0].bye.reason, RNET_BYE_REFUSED);
    EXPECT_EQ(byes[0].bye.tick, 5u);
    // A machine with an identity sends its READY again before a refusal, so that the other can name its disc
    // when the handshake's READY was lost or comes after the goodbye.
    uint8_t ours[kRNetIdentityBytes];
    for (size_t i = 0; i < kRNetIdentityBytes; ++i) ours[i] = static_cast<uint8_t>(3 * i);
    rnet_session_set_identity(g.session.s, ours);
    g.other.drain();
    EXPECT_EQ(rnet_session_send_bye_reason(g.session.s, RNET_BYE_REFUSED, 5), 0);
    // Draining empties the queue, so the datagrams are kept in one list: the two filters below and
    // the check of the order all need the same set.
    const auto sent = g.other.drain();
    const auto readies = of_type(sent, RNET_MSG_READY);
    ASSERT_FALSE(readies.empty());
    EXPECT_EQ(readies[0].ready.has_identity, 1);
    EXPECT_EQ(std::memcmp(readies[0].ready.identity, ours, kRNetIdentityBytes), 0);
    EXPECT_EQ(sent.front().type, RNET_MSG_READY) << "before the goodbye";
    EXPECT_EQ(of_type(sent, RNET_MSG_BYE).size(), 3u);
}

// Two machines whose READYs name different identities (or one that names none) never start: the host never
// counts the guest's seat ready, and both report the match refused with the other's identity.
TEST(PeerSession, MachinesOfAnotherIdentityAreRefusedOnBothAndNeverStart) {
    uint8_t ours[kRNetIdentityBytes], theirs[kRNetIdentityBytes];
    for (size_t i = 0; i < kRNetIdentityBytes; ++i) ours[i] = theirs[i] = static_cast<uint8_t>(i);
    // One flipped bit deep inside the identity shows that the comparison covers at least the first
    // 71 bytes and not merely a prefix.
    theirs[70] ^= 1;
    struct Case {
        const char* what;
        const uint8_t* host;
        const uint8_t* guest;
        bool refused;
    };
    const Case cases[] = {{"the same identity", ours, ours, false},
                          {"another identity", ours, theirs, true},
                          {"a guest that names none", ours, nullptr, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t clock = kClockStart;
        LoopbackPair pair;
        ASSERT_TRUE(pair.open(4, &clock));
        // The identities are set before the first pump because the READYs of the handshake carry
        // them. In the last row the guest is left without one.
        if (c.host) rnet_session_set_identity(pair.host.s, c.host);
        if (c.guest) rnet_session_set_identity(pair.guest.s, c.guest);
        // In the refused rows this wait is meant to use up its limit. Only then does a result of
        // false show that the machines did not start.
        const bool started = pump_until(pair.host, pair.guest, [&] {
            return rnet_session_is_running(pair.host.s) && rnet_session_is_running(pair.guest.s);
        }, 600);
        EXPECT_EQ(started, !c.refused);
        uint8_t seen[kRNetIdentityBytes];
        int sent = -1;
        EXPECT_EQ(rnet_session_refused(pair.host.s, seen, &sent), c.refused ? 1 : 0);
        if (c.refused) {
            // The host refuses in both cases, and sent tells them apart: 1 if the guest named an
            // identity, which is then in seen, and 0 if it named none, when seen must not be read.
            EXPECT_EQ(sent, c.guest ? 1 : 0);
            if (c.guest) {
                EXPECT_EQ(std::memcmp(seen, c.guest, kRNetIdentityBytes), 0);
            }
            EXPECT_EQ(rnet_session_refused(pair.guest.s, seen, &sent), c.guest ? 1 : 0)
                << "a guest that compares nothing refuses nothing";
        }
    }
}

// Two machines on one seat never start: each sees the other's HELLO and READY from its own seat and tells it.
TEST(PeerSession, TwoMachinesOnOneSeatReportTheClash) {
    // Both seats are tried because the roles differ: two hosts in the first round, two guests in
    // the second.
    for (const uint8_t seat : {0, 1}) {
        SCOPED_TRACE(int(seat));
        int64_t clock = kClockStart;
        Peer a, b;
        ASSERT_TRUE(a.create(2, seat, 3, &clock));
        ASSERT_TRUE(b.create(2, seat, 3, &clock));
        const unsigned base = tessaly_test::free_udp_run(2);
        ASSERT_EQ(rnet_session_start_lan(a.s, loopback(base).c_str(), loopback(base + 1).c_str()), 0);
        ASSERT_EQ(rnet_session_start_lan(b.s, loopback(base + 1).c_str(), loopback(base).c_str()), 0);
        RNetLinkTrouble ta{}, tb{};
        EXPECT_TRUE(pump_until(a, b, [&] {
            rnet_session_link_trouble(a.s, &ta);
            rnet_session_link_trouble(b.s, &tb);
            // Both reports are read again in each round and must show the clash together, so it is
            // not enough that one side notices.
            return ta.seat_clash && tb.seat_clash;
        }));
        EXPECT_FALSE(rnet_session_is_running(a.s) && rnet_session_is_running(b.s));
        EXPECT_EQ(ta.stranger, 0);
    }
}

// The round trip both sessions measure through a line of 75 ms each way, steady or jittering by +-25 ms:
// the line's own round trip, within its jitter.
TEST(PeerSession, TheRoundTripIsMeasuredWithinTheLinesJitter) {
    for (const int jitter : {0, 50}) {
        SCOPED_TRACE(jitter);
        const unsigned base = tessaly_test::free_udp_run(4);
        Peer host, guest;
        // These sessions get no test clock and run on real time, because the proxy between them
        // holds datagrams back in real time.
        ASSERT_TRUE(host.create(2, 0, 4));
        ASSERT_TRUE(guest.create(2, 1, 4));
        tessaly_test::UdpImpairProxy proxy;
        tessaly_test::ImpairSettings line;
        // Taking half the jitter off the fixed delay keeps the mean at 75 ms: a jitter of 50 gives
        // 50 ms plus 0 to 50, so 50 to 100 each way.
        line.delay_ms = 75 - jitter / 2;
        line.jitter_ms = jitter;
        ASSERT_TRUE(proxy.start(uint16_t(base), uint16_t(base + 1), line, uint16_t(base + 2), uint16_t(base + 3)));
        // Each session binds its own port and sends to one of the proxy's, base + 2 for the host
        // and base + 3 for the guest. With direct addresses the traffic would bypass the delay.
        ASSERT_EQ(rnet_session_start_lan(host.s, loopback(base).c_str(), loopback(base + 2).c_str()), 0);
        ASSERT_EQ(rnet_session_start_lan(guest.s, loopback(base + 1).c_str(), loopback(base + 3).c_str()), 0);
        EXPECT_EQ(rnet_session_rtt_ms(host.s), 0u) << "nothing measured yet";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (std::chrono::steady_clock::now() < until) {
            rnet_session_pump(host.s);
            rnet_session_pump(guest.s);
            rnet_session_wait_recv(host.s, 1);
        }
        for (Peer* p : {&host, &guest}) {
            const uint32_t rtt = rnet_session_rtt_ms(p->s);
            // The window is set around 2 * 75 = 150 ms. With jitter a single round trip can take
            // from 100 to 200 ms, so simply reporting the latest sample would often miss it.
            EXPECT_GE(rtt, 140u);
            EXPECT_LE(rtt, 170u);
            RNetSessionStats st;
            rnet_session_get_stats(p->s, &st);
            EXPECT_EQ(st.rtt_ms, rtt);
        }
    }
}

TEST(PeerSession, AnUnoccupiedSeatReadsAsAnEmptyInputWithoutTraffic) {
    int64_t clock = kClockStart;
    Peer p;
    // The mask 0b0011 marks seats 0 and 1 of four as occupied. Seats 2 and 3 will never send, so
    // their inputs must be readable at any tick or the match would wait for them forever.
    ASSERT_TRUE(p.create(4, 0, 3, &clock, 0b0011));
    RNetInputRecord r{};
    ASSERT_EQ(rnet_session_peek_remote_input(p.s, 2, 77, &r), 1);
    EXPECT_EQ(r.tick, 77u);
    EXPECT_EQ(r.payload_len, 0);
    EXPECT_EQ(r.valid, 1);
    // Seat 1 is occupied but has sent nothing, so its input counts as missing and not as empty.
    EXPECT_EQ(rnet_session_peek_remote_input(p.s, 1, 77, &r), 0);
    EXPECT_EQ(rnet_session_peek_remote_input(p.s, 0, 77, &r), 0);  // our own seat is no remote one
}

TEST(PeerSession, AStartAtTheTopOfTheTickRangeDoesNotRunAway) {
    // Were the input walks done in 32 bits, sim + D would wrap and a bundle would walk four billion ticks.
    const auto r = tessaly_test::run_with_deadline(
        [] {
            WithScripted h(1, 3);
            if (!h.open()) return std::string("no session");
            h.pump();
            // 0xFFFFFFFC is 4294967292. Adding the delay of 3 gives 4294967295, the highest value
            // a uint32_t holds, so a 32-bit counter stepping past it would return to 0 and never
            // exceed its end.
            h.other.send([](uint8_t* b, size_t c) { return rnet_proto_encode_start(b, c, kRNetMagic, kSession, 0xFFFFFFFC); });
            h.pump(10, 10);
            const uint32_t sim = rnet_session_sim_tick(h.session.s);
            // The results of these calls are ignored on purpose. Each one has to work with ticks
            // next to the upper limit, and what matters is that it returns before the deadline.
            rnet_session_try_admit(h.session.s, sim);
            rnet_session_prepare_local_tip(h.session.s, sim);
            const uint8_t pad[8] = {};
            rnet_session_prime_delay_inputs(h.session.s, pad, 8);
            h.pump(10, 10);
            return std::to_string(sim);
        },
        20);
    // No value means that the deadline passed before the body finished, so a runaway loop fails
    // here and does not hang the whole run.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "4294967292");
}

}  // namespace
