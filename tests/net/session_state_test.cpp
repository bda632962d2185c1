// The peer session's state transfer, state probes and rollback message queues: against a scripted peer,
// between two sessions joined by an in-memory pipe or the loopback impairment proxy, and with the guest
// in a child process behind the proxy.
#include "net/rnet_session.h"

#include "common/udp_impair_proxy.h"
#include "session_harness.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

using namespace session_test;

// The bytes depend on nothing but size and seed, so another process can rebuild the same blob to
// compare. Multiplying by 131 alone would repeat every 256 bytes; the i >> 11 term shifts the
// pattern by 7 for each 2,048-byte block. With seed 0, byte 0 is 0, byte 1120 is 32 and byte 2048
// is 7, so data put at a wrong offset tends to show up in a memcmp.
Bytes blob_of(uint32_t size, uint32_t seed = 0) {
    Bytes b(size);
    for (uint32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((i * 131u + (i >> 11) * 7u + seed) & 0xFF);
    return b;
}

// What a scripted host sends a guest session, and what it hears back.
void begin(WithScripted& g, uint32_t id, const Bytes& blob, uint8_t sender = 0) {
    // The hash covers the whole blob given here, whatever chunks follow, so a test can announce a
    // good blob and then send damaged bytes.
    const uint32_t hash = rnet_checksum(blob.data(), blob.size());
    g.other.send([&](uint8_t* b, size_t c) {
        // Op 2 and subject 1 are fixed; the tests that take the transfer check for these two
        // values. A sender other than 0 plays a message that claims to come from a seat that is
        // not the host.
        return rnet_proto_encode_state_begin(b, c, kRNetMagic, kSession, sender, 2, 1, id,
                                             static_cast<uint32_t>(blob.size()), hash);
    });
}

void chunk(WithScripted& g, uint32_t id, const Bytes& blob, uint32_t offset, uint32_t len, uint8_t sender = 0) {
    // Reads len bytes straight from blob at offset with no bounds check, so offset + len must stay
    // within blob. A test that wants a chunk past the announced size has to pass a longer blob.
    g.other.send([&](uint8_t* b, size_t c) {
        return rnet_proto_encode_state_chunk(b, c, kRNetMagic, kSession, sender, id, offset, blob.data() + offset, len);
    });
}

// Returns the acknowledged byte counts in the order they arrived since the last drain. Draining
// empties the socket, so datagrams of other types waiting there are lost too. A bare acks(g) call
// is used to throw away old answers, so that the next check sees just the new ones.
std::vector<uint32_t> acks(WithScripted& g) {
    std::vector<uint32_t> out;
    for (const RNetDatagram& m : of_type(g.other.drain(), RNET_MSG_STATE_ACK)) out.push_back(m.state.acked);
    return out;
}

// Reads the session's own statistics and leaves the scripted peer's socket alone, so it can be
// called before acks without losing anything.
uint32_t progress(WithScripted& g) {
    RNetSessionStats st;
    rnet_session_get_stats(g.session.s, &st);
    return st.state_progress;
}

// One pump, 5 ms after the last: past the receiver's spacing of acknowledgements.
void step(WithScripted& g) { g.pump(1, 5); }

TEST(StateTransfer, BeginRefusesBadSizesAGuestAndASecondTransfer) {
    WithScripted h(0);
    ASSERT_TRUE(h.open_running());
    // One byte over the limit, for the oversize case. It is static because an array of more than 8
    // MiB would not fit on a usual stack.
    static uint8_t big[kRNetStateMaxBytes + 1];
    // The bad arguments are tried while no transfer is open. After a good begin a further one is
    // refused for that reason alone, which would hide what these lines check.
    EXPECT_EQ(rnet_session_state_begin(h.session.s, 0, 1, big, 0), -1);
    EXPECT_EQ(rnet_session_state_begin(h.session.s, 0, 1, big, kRNetStateMaxBytes + 1), -1);
    EXPECT_EQ(rnet_session_state_begin(h.session.s, 0, 1, nullptr, 10), -1);
    // Op 5 is refused with an otherwise good blob, while op 4 passes on the next line with the
    // largest size allowed.
    EXPECT_EQ(rnet_session_state_begin(h.session.s, 5, 1, big, 10), -1);
    ASSERT_EQ(rnet_session_state_begin(h.session.s, 4, 1, big, kRNetStateMaxBytes), 0);
    EXPECT_EQ(rnet_session_state_begin(h.session.s, 0, 1, big, 10), -1);
    EXPECT_EQ(rnet_session_state_busy(h.session.s), 1);
    // It goes out as BEGIN with a hash of the whole blob, and chunks of 1,120 bytes.
    const auto sent = h.other.drain();
    const auto begins = of_type(sent, RNET_MSG_STATE_BEGIN);
    // No pump ran between state_begin and the drain, so the BEGIN and the first chunks must have
    // gone out inside the state_begin call itself.
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].state.size, kRNetStateMaxBytes);
    EXPECT_EQ(begins[0].state.hash, rnet_checksum(big, kRNetStateMaxBytes));
    const auto chunks = of_type(sent, RNET_MSG_STATE_CHUNK);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].state.payload_len, kRNetStateChunkMax);
    EXPECT_EQ(chunks[1].state.offset, kRNetStateChunkMax);
    rnet_session_state_finish(h.session.s, 0);
    EXPECT_EQ(rnet_session_state_busy(h.session.s), 0);

    // Slot 1 makes the session a guest. It is running and the blob is good, so its role is what
    // gets the call refused.
    WithScripted g(1);
    ASSERT_TRUE(g.open_running());
    EXPECT_EQ(rnet_session_state_begin(g.session.s, 0, 1, big, 10), -1);
    Peer idle;
    ASSERT_TRUE(idle.create(2, 0, 3));
    EXPECT_EQ(rnet_session_state_begin(idle.s, 0, 1, big, 10), -1);  // not running
}

TEST(StateTransfer, AReceiverTakesChunksInAnyOrderOnceEachAndNothingPastTheEnd) {
    WithScripted g(1);
    ASSERT_TRUE(g.open_running());
    // 3,000 bytes make three chunks: 1,120 at offset 0, 1,120 at 1120 and 760 at 2240.
    const Bytes blob = blob_of(3000);
    begin(g, 7, blob);
    step(g);
    EXPECT_EQ(acks(g), std::vector<uint32_t>{0});
    EXPECT_EQ(rnet_session_state_busy(g.session.s), 1);
    EXPECT_EQ(rnet_session_try_admit(g.session.s, 0), 0);  // input is held

    // The last chunk comes first. It is kept, but progress counts the bytes held without a gap
    // from offset 0, so it stays at 0 until the first chunk arrives.
    chunk(g, 7, blob, 2240, 760);
    step(g);
    EXPECT_EQ(progress(g), 0u);
    chunk(g, 7, blob, 0, 1120);
    step(g);
    EXPECT_EQ(progress(g), 1120u);
    chunk(g, 7, blob, 0, 1120);  // a duplicate
    // This chunk covers the very gap that is left. If its transfer id were not checked, progress
    // would jump from 1120 to 3000.
    chunk(g, 8, blob, 1120, 1120);  // another transfer's
    step(g);
    EXPECT_EQ(progress(g), 1120u);
    // A chunk running past the total is not written.
    Bytes longer = blob;
    longer.resize(4000, 0xEE);
    // 2240 + 1120 = 3360, which is 360 bytes past the 3,000 announced. The bytes beyond the real
    // blob are 0xEE filler.
    chunk(g, 7, longer, 2240, 1120);
    step(g);
    EXPECT_EQ(progress(g), 1120u);
    EXPECT_EQ(rnet_session_state_take_ready(g.session.s, nullptr, nullptr, nullptr, nullptr), 0);
    acks(g);

    // Filling the gap joins all three chunks, so one acknowledgement goes from 1120 straight to
    // 3000. The last chunk is not sent again, which shows that the early copy was kept.
    chunk(g, 7, blob, 1120, 1120);
    step(g);
    EXPECT_EQ(acks(g), std::vector<uint32_t>{3000});
    uint8_t op = 0, subject = 0;
    const uint8_t* got = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(rnet_session_state_take_ready(g.session.s, &op, &subject, &got, &size), 1);
    EXPECT_EQ(op, 2);
    EXPECT_EQ(subject, 1);
    ASSERT_EQ(size, 3000u);
    EXPECT_EQ(std::memcmp(got, blob.data(), 3000), 0);
    rnet_session_state_finish(g.session.s, 0);

    // The sender missed that acknowledgement: its BEGIN and its chunks are answered in full.
    begin(g, 7, blob);
    chunk(g, 7, blob, 0, 1120);
    step(g);
    // The BEGIN and the chunk each get an answer although both arrive in the same pump and the
    // transfer has already been finished. A sender that lost the final acknowledgement depends on
    // this to complete.
    EXPECT_EQ(acks(g), (std::vector<uint32_t>{3000, 3000}));
}

// A peer that keeps sending the chunks of a transfer the guest already holds gets the full acknowledgement
// for each, before the blob is taken and after; the blob is never hashed again.
TEST(StateTransfer, RepeatsOfADoneTransferAreAnsweredWithoutHashingAgain) {
    WithScripted g(1);
    ASSERT_TRUE(g.open_running());
    const Bytes blob = blob_of(3000);
    const auto hashed = [&] {
        RNetSessionStats st;
        rnet_session_get_stats(g.session.s, &st);
        return st.state_assemblies_hashed;
    };
    begin(g, 7, blob);
    // The min cuts the last chunk to 3000 - 2240 = 760 bytes, so that chunk() does not read past
    // the blob.
    for (uint32_t offset : {0u, 1120u, 2240u}) chunk(g, 7, blob, offset, std::min<uint32_t>(1120, 3000 - offset));
    step(g);
    acks(g);
    ASSERT_EQ(hashed(), 1u);
    ASSERT_EQ(rnet_session_state_take_ready(g.session.s, nullptr, nullptr, nullptr, nullptr), 1);

    // Each batch of 50 is sent, pumped and drained before the next, which keeps the socket queues
    // short enough for an exact count of answers. kRepeats / 2 must stay a multiple of kBatch, or
    // the loop would step over the value at which the transfer is finished.
    constexpr int kRepeats = 10000, kBatch = 50;
    size_t answered = 0;
    for (int sent = 0; sent < kRepeats; sent += kBatch) {
        // After 100 of the 200 batches the guest lets go of the blob, so the second half checks
        // the answers given when the transfer is no longer open.
        if (sent == kRepeats / 2) rnet_session_state_finish(g.session.s, 0);
        for (int i = 0; i < kBatch; ++i) chunk(g, 7, blob, 2240, 760);
        step(g);
        for (uint32_t a : acks(g)) {
            ASSERT_EQ(a, 3000u);
            ++answered;
        }
    }
    EXPECT_EQ(answered, size_t(kRepeats));
    EXPECT_EQ(hashed(), 1u);
}

TEST(StateTransfer, ABadAssemblyIsNotAcknowledgedAndAsksForEverythingAgain) {
    WithScripted g(1);
    ASSERT_TRUE(g.open_running());
    const Bytes blob = blob_of(2000);
    Bytes bad = blob;
    // Byte 1500 lies in the second chunk, which covers 1120 to 1999. The datagram is encoded from
    // the changed bytes and is well formed, so it takes the hash over the whole assembly to find
    // the damage.
    bad[1500] ^= 1;
    begin(g, 3, blob);
    chunk(g, 3, blob, 0, 1120);
    step(g);
    acks(g);
    chunk(g, 3, bad, 1120, 880);
    step(g);
    // All bytes are there but the hash is wrong: never the whole size, and 0 after total - 1.
    EXPECT_EQ(acks(g), (std::vector<uint32_t>{1999, 0}));
    EXPECT_EQ(progress(g), 0u);
    // The retry needs no new BEGIN: the transfer stays open with nothing counted as received. The
    // second chunk is again held ahead of the gap, and the first one then completes all 2,000
    // bytes.
    chunk(g, 3, blob, 1120, 880);
    step(g);
    EXPECT_EQ(progress(g), 0u);  // the chunk before it must come again too
    acks(g);
    chunk(g, 3, blob, 0, 1120);
    step(g);
    EXPECT_EQ(acks(g), std::vector<uint32_t>{2000});
    const uint8_t* got = nullptr;
    ASSERT_EQ(rnet_session_state_take_ready(g.session.s, nullptr, nullptr, &got, nullptr), 1);
    EXPECT_EQ(std::memcmp(got, blob.data(), blob.size()), 0);
}

TEST(StateTransfer, AGuestTakesTransfersAndProbesFromTheHostOnlyAndNoneOverTheSizeLimit) {
    // The session sits at slot 2 of three seats and the scripted peer is the host at slot 0. Seat
    // 1 is left empty, so messages marked as sent by slot 1 come from the host's address but under
    // another seat's number.
    WithScripted g(2, 3, 3);
    ASSERT_TRUE(g.open_running());
    const Bytes blob = blob_of(100);
    begin(g, 1, blob, 1);
    g.other.send([](uint8_t* b, size_t c) { return rnet_proto_encode_state_probe(b, c, kRNetMagic, kSession, 1, 2, 1, 100, 5); });
    step(g);
    EXPECT_TRUE(acks(g).empty());
    EXPECT_EQ(rnet_session_state_busy(g.session.s), 0);
    EXPECT_EQ(rnet_session_state_probe_pending(g.session.s, nullptr, nullptr, nullptr, nullptr), 0);
    // The host announcing more than a transfer may hold gets nothing held for it and no acknowledgement.
    for (uint32_t size : {kRNetStateMaxBytes + 1, 0xFFFFFFFFu}) {
        // Encoded by hand because begin() takes the size from a real blob. The sizes are one byte
        // over the limit and the largest 32-bit value.
        g.other.send([size](uint8_t* b, size_t c) {
            return rnet_proto_encode_state_begin(b, c, kRNetMagic, kSession, 0, 2, 1, 9, size, 0);
        });
        step(g);
        EXPECT_TRUE(acks(g).empty()) << size;
        EXPECT_EQ(rnet_session_state_busy(g.session.s), 0) << size;
    }
    // The same transfer id that was ignored from slot 1 is accepted from slot 0, so the refused
    // BEGIN left nothing behind that blocks it.
    begin(g, 1, blob, 0);
    step(g);
    EXPECT_EQ(acks(g), std::vector<uint32_t>{0});
    EXPECT_EQ(rnet_session_state_busy(g.session.s), 1);
    // The sender is checked on chunks as well as on BEGIN: with the transfer open and the id
    // right, a chunk from slot 1 is neither counted nor answered.
    chunk(g, 1, blob, 0, 100, 1);
    step(g);
    EXPECT_EQ(progress(g), 0u);
    EXPECT_TRUE(acks(g).empty());
    chunk(g, 1, blob, 0, 100, 0);
    step(g);
    EXPECT_EQ(acks(g), std::vector<uint32_t>{100});
}

TEST(StateTransfer, ASenderWithoutProgressReportsItselfStalled) {
    WithScripted h(0);
    ASSERT_TRUE(h.open_running());
    const Bytes blob = blob_of(5000);
    ASSERT_EQ(rnet_session_state_begin(h.session.s, 0, 1, blob.data(), 5000), 0);
    RNetSessionStats st;
    const auto ack = [&](uint32_t acked) {
        h.other.send([=](uint8_t* b, size_t c) { return rnet_proto_encode_state_ack(b, c, kRNetMagic, kSession, 1, 1, acked); });
    };
    // An acknowledgement of 0 covers no new byte and so does not restart the stall time. It is
    // read in the pump 9,000 ms after the begin, and the stall still shows at 10,000 ms.
    ack(0);
    h.pump(1, 9000);
    rnet_session_get_stats(h.session.s, &st);
    EXPECT_EQ(st.state_stalled, 0);
    h.pump(1, 1000);
    rnet_session_get_stats(h.session.s, &st);
    EXPECT_EQ(st.state_stalled, 1);  // ten seconds of resending without a byte acknowledged
    // The first real progress clears the stalled mark in the same pump that reads it, so a stall
    // is a report and does not end the transfer.
    ack(1120);
    h.pump(1, 1);
    rnet_session_get_stats(h.session.s, &st);
    EXPECT_EQ(st.state_stalled, 0);
    EXPECT_EQ(st.state_progress, 1120u);
}

TEST(StateTransfer, AProbeForABlobTheGuestHoldsEndsWithoutATransferAndInputGoesOn) {
    int64_t clock = kClockStart;
    LoopbackPair pair;
    ASSERT_TRUE(pair.open(3, &clock));
    ASSERT_TRUE(lockstep_to(pair.host, pair.guest, 5));
    // A probe carries just a size and a hash, so no blob is needed here. The values are made up
    // and must reach the guest unchanged.
    ASSERT_EQ(rnet_session_state_probe(pair.host.s, 2, 1, 4096, 0xABCD), 0);
    EXPECT_EQ(rnet_session_state_probe(pair.host.s, 2, 1, 4096, 0xABCD), -1);  // one at a time
    // lockstep_to left the host at tick 5, so this is the tick it would admit next. An open probe
    // holds input under the same stall name as a transfer.
    EXPECT_EQ(rnet_session_try_admit(pair.host.s, 5), 0);
    RNetSessionStats st;
    rnet_session_get_stats(pair.host.s, &st);
    EXPECT_STREQ(rnet_admit_stall_name(st.admit_status), "state_xfer");

    uint8_t op = 0, subject = 0;
    uint32_t size = 0, hash = 0;
    ASSERT_TRUE(pump_until(pair.host, pair.guest, [&] {
        return rnet_session_state_probe_pending(pair.guest.s, &op, &subject, &size, &hash) == 1;
    }));
    EXPECT_EQ(op, 2);
    EXPECT_EQ(subject, 1);
    EXPECT_EQ(size, 4096u);
    EXPECT_EQ(hash, 0xABCDu);
    ASSERT_EQ(rnet_session_state_probe_reply(pair.guest.s, 1), 0);
    // The first reply used up the pending probe, so a second one has nothing to answer.
    EXPECT_EQ(rnet_session_state_probe_reply(pair.guest.s, 1), -1);
    int answer = -1;
    ASSERT_TRUE(pump_until(pair.host, pair.guest, [&] {
        return rnet_session_state_probe_take_reply(pair.host.s, &answer) == 1;
    }));
    EXPECT_EQ(answer, 1);
    // The host has to close the probe itself after taking the answer. The guest makes no such
    // call: its reply already ended its part.
    rnet_session_state_probe_finish(pair.host.s);
    EXPECT_EQ(rnet_session_state_busy(pair.host.s), 0);
    EXPECT_EQ(rnet_session_state_busy(pair.guest.s), 0);
    EXPECT_TRUE(lockstep_to(pair.host, pair.guest, 30));
}

TEST(StateTransfer, FinishingWithRestartPutsBothAtTickZeroWithInputHeldUntilPrimed) {
    int64_t clock = kClockStart;
    LoopbackPair pair;
    ASSERT_TRUE(pair.open(3, &clock));
    ASSERT_TRUE(lockstep_to(pair.host, pair.guest, 10));
    const Bytes blob = blob_of(5000);
    ASSERT_EQ(rnet_session_state_begin(pair.host.s, 1, 0, blob.data(), 5000), 0);
    ASSERT_TRUE(pump_until(pair.host, pair.guest, [&] {
        // The guest is ready before the host, which still has to hear the final acknowledgement.
        // The condition works because take_ready goes on returning 1 until finish is called, so
        // both can be true in the same round.
        return rnet_session_state_take_ready(pair.guest.s, nullptr, nullptr, nullptr, nullptr) &&
               rnet_session_state_take_ready(pair.host.s, nullptr, nullptr, nullptr, nullptr);
    }));
    rnet_session_state_finish(pair.host.s, 1);
    rnet_session_state_finish(pair.guest.s, 1);
    for (Peer* p : {&pair.host, &pair.guest}) {
        EXPECT_EQ(rnet_session_sim_tick(p->s), 0u);
        EXPECT_EQ(rnet_session_state_busy(p->s), 0);
    }
    // Marks the end of the rows published before the restart. The row at this index is then the
    // first one of the new run.
    const size_t published = pair.host.published.size();
    // This is meant to run out of rounds. A tick uses the sample taken three ticks earlier, so
    // after the restart ticks 0 to 2 have no input until they are primed.
    EXPECT_FALSE(lockstep_to(pair.host, pair.guest, 1, 300));
    EXPECT_EQ(pair.host.published.size(), published);
    const uint8_t primed[8] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0, 0};
    for (Peer* p : {&pair.host, &pair.guest}) ASSERT_EQ(rnet_session_prime_delay_inputs(p->s, primed, 8), 0);
    ASSERT_TRUE(lockstep_to(pair.host, pair.guest, 20));
    EXPECT_EQ(pair.host.published[published].first, 0u);
    // A default sample starts with the slot number, which would be 1 for this seat, so 0xFF shows
    // that the row came from the primed bytes.
    EXPECT_EQ(pair.host.published[published].second[1].payload[0], 0xFF);
}

// One transfer between two sessions joined by a pipe, pumped on a fake clock until the sender is done.
bool transfer_over_pipe(Peer& host, Peer& guest, const Bytes& blob, bool guest_finishes, int rounds = 20000) {
    if (rnet_session_state_begin(host.s, 3, 1, blob.data(), static_cast<uint32_t>(blob.size())) != 0) return false;
    // Remembers that the guest had the blob. Once the guest has finished, its take_ready no longer
    // reports it, while the host may still be waiting for the last acknowledgement.
    bool taken = false;
    return pump_until(host, guest, [&] {
        if (!taken && rnet_session_state_take_ready(guest.s, nullptr, nullptr, nullptr, nullptr)) {
            taken = true;
            if (guest_finishes) rnet_session_state_finish(guest.s, 0);
        }
        return taken && rnet_session_state_take_ready(host.s, nullptr, nullptr, nullptr, nullptr) == 1;
    }, rounds);
}

struct PipePair {
    // Both sessions read this one clock. pump_until compares the two pointers and moves a shared
    // clock once a round, not twice.
    int64_t clock = kClockStart;
    Peer host, guest;
    Pipe pipe;
    bool open() {
        if (!host.create(2, 0, 3, &clock) || !guest.create(2, 1, 3, &clock)) return false;
        pipe.join(host, guest);
        return pump_until(host, guest, [&] { return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s); });
    }
};

TEST(StateTransfer, ALostFinalAcknowledgementStillCompletes) {
    // The guest either still holds the transfer or has closed it when the host asks again. Both
    // have to produce another full acknowledgement.
    for (bool guest_finishes : {false, true}) {
        PipePair p;
        ASSERT_TRUE(p.open());
        const Bytes blob = blob_of(10000);
        int full_acks_dropped = 0;
        p.pipe.filter = [&](Pipe::Dir dir, Bytes& d) {
            RNetDatagram m;
            if (dir != Pipe::GuestToHost || type_of(d) != RNET_MSG_STATE_ACK ||
                rnet_proto_decode(d.data(), d.size(), kRNetMagic, &m) != 0 || m.state.acked != 10000 || full_acks_dropped)
                return true;
            // Drops the first acknowledgement of all 10,000 bytes. From then on the counter is
            // non-zero, so the condition above lets the later ones through.
            ++full_acks_dropped;
            return false;
        };
        EXPECT_TRUE(transfer_over_pipe(p.host, p.guest, blob, guest_finishes)) << guest_finishes;
        EXPECT_EQ(full_acks_dropped, 1);
    }
}

TEST(StateTransfer, OnIceALostChunkHalvesTheWindowAndProgressGrowsItBack) {
    PipePair p;
    ASSERT_TRUE(p.open());
    int chunks_seen = 0;
    p.pipe.filter = [&](Pipe::Dir dir, Bytes& d) {
        // The order of the && terms matters: the counter moves for host-to-guest chunks alone, so
        // exactly the 40th of them is dropped. Its resend has a higher number and passes.
        return !(dir == Pipe::HostToGuest && type_of(d) == RNET_MSG_STATE_CHUNK && ++chunks_seen == 40);
    };
    // 400,000 bytes are 358 chunks, so the loss at chunk 40 leaves plenty of traffic for the
    // window to grow again.
    const Bytes blob = blob_of(400000);
    // Capturing starts before the begin because the log line checked at the end still reports 0
    // bytes acknowledged and the opening window.
    testing::internal::CaptureStderr();
    ASSERT_EQ(rnet_session_state_begin(p.host.s, 3, 1, blob.data(), static_cast<uint32_t>(blob.size())), 0);
    RNetSessionStats st;
    rnet_session_get_stats(p.host.s, &st);
    EXPECT_EQ(st.state_window_bytes, 32768u);
    // The chunk count is the tighter limit at first: 16 chunks of 1,120 bytes are 17,920, well
    // under the 32,768 bytes allowed.
    EXPECT_EQ(st.state_window_chunks, 16u);
    EXPECT_EQ(st.state_timeout_ms, 80u);
    RNetSessionStats before = st, shrunk{}, after_shrink = st;
    bool seen_shrink = false, grew_before = false;
    // Written out instead of using pump_until, since the statistics must be read right before and
    // right after each host pump. That ties the halving and the extra 20 ms to a single step.
    for (int i = 0; i < 20000 && !rnet_session_state_take_ready(p.host.s, nullptr, nullptr, nullptr, nullptr); ++i) {
        rnet_session_get_stats(p.host.s, &before);
        rnet_session_pump(p.host.s);
        rnet_session_get_stats(p.host.s, &st);
        if (!seen_shrink && st.state_window_bytes < before.state_window_bytes) {
            seen_shrink = true;
            shrunk = st;
            EXPECT_EQ(st.state_window_bytes, before.state_window_bytes / 2);
            EXPECT_EQ(st.state_window_chunks, before.state_window_chunks / 2);
            EXPECT_EQ(st.state_timeout_ms, before.state_timeout_ms + 20);
        }
        if (!seen_shrink && st.state_window_bytes > 32768) grew_before = true;
        if (seen_shrink && st.state_window_bytes > after_shrink.state_window_bytes) after_shrink = st;
        rnet_session_pump(p.guest.s);
        p.clock += 1;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(rnet_session_state_take_ready(p.host.s, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(grew_before);
    ASSERT_TRUE(seen_shrink);
    EXPECT_GT(after_shrink.state_window_bytes, shrunk.state_window_bytes);
    EXPECT_GT(after_shrink.state_window_chunks, shrunk.state_window_chunks);
    EXPECT_LT(after_shrink.state_timeout_ms, shrunk.state_timeout_ms);
    // The "(ice)" ending shows that a session started on a pipe is paced by the ICE rules, which
    // is why this test needs no real ICE agent.
    EXPECT_NE(err.find("rnet_state: xfer_id=1 op=3 0/400000 acked (0 KiB/s) cwnd=32768 chunks=16 to=80ms (ice)\n"),
              std::string::npos)
        << err.substr(0, 300);
}

// The first host-to-guest STATE_CHUNK at `offset` gets one payload byte changed and a trailer to match.
tessaly_test::ImpairRewrite corrupt_chunk_at(uint32_t offset) {
    return [offset](tessaly_test::ImpairDirection dir, Bytes& d) {
        RNetDatagram m;
        if (dir != tessaly_test::ImpairDirection::AtoB || rnet_proto_decode(d.data(), d.size(), kRNetMagic, &m) != 0 ||
            m.type != RNET_MSG_STATE_CHUNK || m.state.offset != offset)
            return false;
        d[26 + 10] ^= 0x5A;
        // The checksum is made again over everything but the last four bytes and stored low byte
        // first. The datagram therefore still decodes, and the damage reaches the assembly instead
        // of counting as a lost datagram.
        const uint32_t sum = rnet_proto_checksum(d.data(), d.size() - 4);
        for (int i = 0; i < 4; ++i) d[d.size() - 4 + i] = static_cast<uint8_t>(sum >> (8 * i));
        return true;
    };
}

TEST(StateTransfer, ACorruptedAssemblyCompletesOnRetry) {
    const unsigned base = tessaly_test::free_udp_run(2);
    tessaly_test::UdpImpairProxy proxy;
    ASSERT_TRUE(proxy.start(static_cast<uint16_t>(base), static_cast<uint16_t>(base + 1), {}));
    // The offset must be a multiple of 1,120 to match a chunk. This is the sixth of the 54 chunks
    // that 60,000 bytes need.
    proxy.rewrite_once(corrupt_chunk_at(5 * 1120));
    Peer host, guest;
    ASSERT_TRUE(host.create(2, 0, 3));
    ASSERT_TRUE(guest.create(2, 1, 3));
    // The host is aimed at the proxy, not at the guest. The guest is given no peer address and
    // learns it from the first datagram, so its answers go back through the proxy too.
    ASSERT_EQ(rnet_session_start_lan(host.s, loopback(base).c_str(), loopback(proxy.port_for_a()).c_str()), 0);
    ASSERT_EQ(rnet_session_start_lan(guest.s, loopback(base + 1).c_str(), nullptr), 0);
    const auto pump_both = [&](const std::function<bool()>& done) {
        for (int i = 0; i < 20000 && !done(); ++i) {
            rnet_session_pump(host.s);
            rnet_session_pump(guest.s);
            rnet_session_wait_recv(guest.s, 1);
        }
        return done();
    };
    ASSERT_TRUE(pump_both([&] { return rnet_session_is_running(host.s) && rnet_session_is_running(guest.s); }));
    const Bytes blob = blob_of(60000);
    ASSERT_EQ(rnet_session_state_begin(host.s, 1, 0, blob.data(), 60000), 0);
    const uint8_t* got = nullptr;
    ASSERT_TRUE(pump_both([&] {
        return rnet_session_state_take_ready(guest.s, nullptr, nullptr, &got, nullptr) &&
               rnet_session_state_take_ready(host.s, nullptr, nullptr, nullptr, nullptr);
    }));
    EXPECT_TRUE(proxy.rewrite_done());
    EXPECT_EQ(std::memcmp(got, blob.data(), blob.size()), 0);
}

// The guest in the child: takes every blob it is sent, checks it against blob_of, and ends on the
// host's goodbye.
std::string guest_in_child(unsigned port) {
    Peer guest;
    if (!guest.create(2, 1, 3) || rnet_session_start_lan(guest.s, loopback(port).c_str(), nullptr) != 0)
        return "no session";
    std::string result;
    // 100 seconds is below the 120 after which the child is killed. A guest that gets stuck can
    // still return what it has, where a killed one would give collect no result at all.
    const int64_t give_up = rnet_os_monotonic_ms() + 100000;
    while (!rnet_session_peer_disconnected(guest.s, 0) && rnet_os_monotonic_ms() < give_up) {
        rnet_session_pump(guest.s);
        const uint8_t* got = nullptr;
        uint32_t size = 0;
        if (rnet_session_state_take_ready(guest.s, nullptr, nullptr, &got, &size)) {
            // The size doubles as the seed, and the host must build its blobs in the same way for
            // the comparison to hold.
            const Bytes want = blob_of(size, size);
            result += std::to_string(size) + (std::memcmp(got, want.data(), size) == 0 ? ":intact " : ":damaged ");
            // Closing the transfer frees the guest for the next blob. It also keeps the same blob
            // from being reported again on the next round.
            rnet_session_state_finish(guest.s, 0);
        }
        rnet_session_wait_recv(guest.s, 1);
    }
    return result;
}

TEST(StateTransfer, OneByteAndEightMebibytesArriveIntactThroughALossyPath) {
    const unsigned base = tessaly_test::free_udp_run(2);
    // Forked before the proxy and the host session are made, so the child holds no copy of either.
    const Child child = spawn([base] { return guest_in_child(base + 1); }, 120);
    ASSERT_GT(child.pid, 0);
    tessaly_test::ImpairSettings lossy;
    lossy.seed = 55;
    lossy.delay_ms = 1;
    lossy.jitter_ms = 2;
    lossy.loss = 0.05;
    // The large blob takes 7,490 chunks, so a loss of 5% means several hundred resends, and the
    // dropped and duplicated counts checked at the end cannot reasonably be 0.
    lossy.duplicate = 0.05;
    lossy.reorder = 0.05;
    tessaly_test::UdpImpairProxy proxy;
    ASSERT_TRUE(proxy.start(static_cast<uint16_t>(base), static_cast<uint16_t>(base + 1), lossy));
    Peer host;
    ASSERT_TRUE(host.create(2, 0, 3));
    ASSERT_EQ(rnet_session_start_lan(host.s, loopback(base).c_str(), loopback(proxy.port_for_a()).c_str()), 0);
    const auto pump_until_real = [&](const std::function<bool()>& done, int64_t ms) {
        const int64_t end = rnet_os_monotonic_ms() + ms;
        while (!done() && rnet_os_monotonic_ms() < end) {
            rnet_session_pump(host.s);
            rnet_session_wait_recv(host.s, 1);
        }
        return done();
    };
    EXPECT_TRUE(pump_until_real([&] { return rnet_session_is_running(host.s) != 0; }, 20000));
    for (uint32_t size : {1u, kRNetStateMaxBytes}) {
        const Bytes blob = blob_of(size, size);
        ASSERT_EQ(rnet_session_state_begin(host.s, 0, 1, blob.data(), size), 0);
        EXPECT_TRUE(pump_until_real([&] { return rnet_session_state_take_ready(host.s, nullptr, nullptr, nullptr, nullptr) == 1; },
                                    60000))
            << size;
        // The host must finish one transfer before it begins the next, since a begin during an
        // open transfer is refused.
        rnet_session_state_finish(host.s, 0);
    }
    // Let the guest take the last blob before the goodbye.
    pump_until_real([] { return false; }, 200);
    // The goodbye crosses the lossy path as well, so it is sent twice. With a loss of 5%, both
    // going missing has a chance of about 0.25%.
    for (int i = 0; i < 2; ++i) {
        rnet_session_send_bye(host.s);
        pump_until_real([] { return false; }, 50);
    }
    const auto r = collect(child);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "1:intact 8388608:intact ");
    EXPECT_GT(proxy.counts().dropped, 0u);
    EXPECT_GT(proxy.counts().duplicated, 0u);
}

TEST(RollbackMessages, SlotFiltersAndQueueLimits) {
    // The session is the host at slot 0 of three seats and the scripted guest is at slot 2. Seat 1
    // stays empty, so making it the rollback peer below leaves slot 2 as the wrong sender.
    WithScripted h(0, 3, 3, 2);
    ASSERT_TRUE(h.open_running());
    rnet_session_set_rb_peer_slot(h.session.s, 1);
    const uint8_t rows[2][8] = {{0xFE, 0xFF, 0x10, 0xF0, 1, 0, 1, 0}, {0xFF, 0xFF, 0, 0, 7, 1, 1, 0}};
    auto rb_sync = [](uint8_t slot, uint32_t episode) {
        // Captures by value because the returned lambda outlives the slot and episode parameters.
        return [=](uint8_t* b, size_t c) { return rnet_proto_encode_rb_sync(b, c, kRNetMagic, kSession, slot, 0, 1, 0, episode, 1, 2, -3); };
    };
    h.other.send(rb_sync(2, 99));
    h.other.send([&](uint8_t* b, size_t c) {
        return rnet_proto_encode_rb_seal_rows(b, c, kRNetMagic, kSession, 2, 2, 5, 100, 130, 110, rows, 2);
    });
    h.pump();
    EXPECT_EQ(rnet_session_take_rb_sync(h.session.s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    uint32_t episode = 0, base = 0, target = 0, first = 0;
    uint8_t slot = 0;
    // The take call is given no capacity, so the array has to hold the 24 rows that one message
    // may carry.
    RbeInputFrame frames[24];
    int count = 0;
    // The rows from slot 2 are delivered although the rollback peer is slot 1: the filter that
    // stopped the RB_SYNC does not apply to them.
    ASSERT_EQ(rnet_session_take_rb_seal_rows(h.session.s, &episode, &base, &target, &slot, &first, frames, &count), 1);
    EXPECT_EQ(episode, 5u);
    EXPECT_EQ(base, 100u);
    EXPECT_EQ(target, 130u);
    EXPECT_EQ(slot, 2);
    ASSERT_EQ(count, 2);
    // Rows carry no tick of their own. Row i belongs to first tick + i, here 110 and 111.
    EXPECT_EQ(frames[0].tick, 110u);
    EXPECT_EQ(frames[0].buttons, 0xFFFE);
    EXPECT_EQ(frames[0].stick_x, 0x10);
    EXPECT_EQ(frames[0].stick_y, -0x10);
    EXPECT_EQ(frames[0].analog, 1);
    EXPECT_EQ(frames[1].tick, 111u);
    EXPECT_EQ(frames[1].analog, 1);  // any non-zero analog byte is analog
    EXPECT_EQ(frames[1].invented, 1);
    EXPECT_EQ(frames[1].valid, 1);

    // The rollback peer's RB_SYNCs queue eight deep; the ninth is dropped.
    rnet_session_set_rb_peer_slot(h.session.s, -1);
    for (uint32_t e = 1; e <= 9; ++e) h.other.send(rb_sync(2, e));
    h.other.send(rb_sync(0, 50));  // our own slot
    h.pump();
    // A full RB_SYNC queue keeps the oldest entries, so episodes 1 to 8 come out in order. The
    // frame commits below do the opposite and give up the oldest.
    for (uint32_t e = 1; e <= 8; ++e) {
        uint32_t got = 0;
        int32_t third = 0;
        ASSERT_EQ(rnet_session_take_rb_sync(h.session.s, &got, nullptr, nullptr, &third, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(got, e);
        EXPECT_EQ(third, -3);
    }
    EXPECT_EQ(rnet_session_take_rb_sync(h.session.s, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    // Frame commits keep the newest 64.
    for (uint32_t t = 1; t <= 65; ++t)
        h.other.send([=](uint8_t* b, size_t c) { return rnet_proto_encode_rb_frame_commit(b, c, kRNetMagic, kSession, 2, uint8_t(t), t * 3, t * 5); });
    h.pump(10);
    // 65 commits went into 64 places, so t = 1 is gone and the first one read is t = 2, with tick
    // 6 and digest 10.
    for (uint32_t t = 2; t <= 65; ++t) {
        uint32_t tick = 0, digest = 0;
        uint8_t timeline = 0;
        ASSERT_EQ(rnet_session_take_rb_frame_commit(h.session.s, &tick, &digest, &timeline), 1);
        EXPECT_EQ(tick, t * 3);
        EXPECT_EQ(digest, t * 5);
        EXPECT_EQ(timeline, uint8_t(t));
    }
    EXPECT_EQ(rnet_session_take_rb_frame_commit(h.session.s, nullptr, nullptr, nullptr), 0);
}

TEST(RollbackMessages, SentRowsCarrySevenBytesEachAndAtMost24) {
    WithScripted h(0);
    ASSERT_TRUE(h.open_running());
    RbeInputFrame frames[30];
    for (int i = 0; i < 30; ++i) frames[i] = RbeInputFrame{0, static_cast<uint16_t>(0xFF00 + i), -2, 3, 0, 1, 2, 0};
    // Thirty rows are cut to 24 and the call still returns 0. The other six are not sent in a
    // second message, so a caller with more rows has to split them.
    ASSERT_EQ(rnet_session_send_rb_seal_rows(h.session.s, 4, 10, 40, 0, 11, frames, 30), 0);
    EXPECT_EQ(rnet_session_send_rb_seal_rows(h.session.s, 4, 10, 40, 0, 11, nullptr, 3), -1);
    const auto sent = of_type(h.other.drain(), RNET_MSG_RB_SEAL_ROWS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].rb_seal.count, 24);
    EXPECT_EQ(sent[0].rb_seal.first_tick, 11u);
    // Row 5 has buttons 0xFF05, sent low byte first as 05 FF, then -2 as FE and 3 as 03. The 2 set
    // in the frame goes out as 1, as flags are reduced to 0 or 1.
    const uint8_t want[8] = {0x05, 0xFF, 0xFE, 0x03, 1, 0, 1, 0};
    EXPECT_EQ(std::memcmp(sent[0].rb_seal.rows[5], want, 8), 0);

    Peer idle;
    ASSERT_TRUE(idle.create(2, 0, 3));
    EXPECT_EQ(rnet_session_send_rb_frame_commit(idle.s, 1, 2, 0), -1);  // not running
}

}  // namespace
