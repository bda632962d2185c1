// The peer session's state transfer (host to guests, windowed, go-back on time-out), state probes and
// the queues of the rollback and SIO messages.
#include "net/rnet_session.h"

#include "net/rnet_session_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Both receiving handlers and the probe handler take the host to sit in slot 0: a BEGIN, CHUNK or
// PROBE from another slot is dropped.
constexpr uint8_t kHostSlot = 0;
constexpr uint8_t kOpMax = 4;
constexpr uint32_t kUdpWindowBytes = 262144;
constexpr uint32_t kUdpWindowChunks = 128;
constexpr uint32_t kUdpTimeoutMs = 40;
// The ICE minimums and maximums bound the window a transfer starts with. Time-outs may take a
// running window below the minimum, down to 8192 bytes and 4 chunks, and the next transfer is then
// lifted back to 32768 and 16.
constexpr uint32_t kIceWindowBytesMin = 32768;
constexpr uint32_t kIceWindowBytesMax = 262144;
constexpr uint32_t kIceWindowChunksMin = 16;
constexpr uint32_t kIceWindowChunksMax = 64;
constexpr uint32_t kIceTimeoutMs = 80;
constexpr uint32_t kIceTimeoutMaxMs = 180;
constexpr uint32_t kIceTimeoutFloorMs = 40;
constexpr uint32_t kIceGrowBytes = 8192;
constexpr uint32_t kIceGrowChunks = 2;
// A loss adds four times what one good acknowledgement takes away: after a single time-out, four
// acknowledgements that raise the count bring the value back, for example 80 to 100, then 95, 90,
// 85, 80.
constexpr uint32_t kIceLossTimeoutMs = 20;
constexpr uint32_t kIceGainTimeoutMs = 5;
constexpr int64_t kReceiverAckGapMs = 3;
constexpr int64_t kProbeResendMs = 8;
constexpr int64_t kProgressLineMs = 500;
// Both the repeat of an unchanged progress line and nothing else depend on this gap; a line with a
// new acknowledged count is printed at once.
constexpr int kDrivesPerPump = 4;
constexpr int kSioCopies = 2;

bool on_ice(const RNetSession* s) { return s->transport.kind == RNET_TRANSPORT_ICE; }

int64_t now_of(const RNetSession* s) { return rnet_session_now(s); }

// What a filter keyed on the rollback peer slot lets through.
bool from_rb_peer(const RNetSession* s, uint8_t sender) { return s->rb_peer_slot < 0 || sender == s->rb_peer_slot; }

// Must run after reset_transfer, which zeroes the three window fields but keeps the remembered
// pair. A first ICE transfer remembers 0 and so is clamped up to 32768 bytes and 16 chunks; a
// remembered 98304 starts at 98304. Plain UDP uses fixed values and never adapts.
void set_window(RNetSession* s) {
    RNetTransfer& x = s->xfer;
    if (on_ice(s)) {
        x.window_bytes = std::clamp(x.remembered_window_bytes, kIceWindowBytesMin, kIceWindowBytesMax);
        x.window_chunks = std::clamp(x.remembered_window_chunks, kIceWindowChunksMin, kIceWindowChunksMax);
        x.timeout_ms = kIceTimeoutMs;
    } else {
        x.window_bytes = kUdpWindowBytes;
        x.window_chunks = kUdpWindowChunks;
        x.timeout_ms = kUdpTimeoutMs;
    }
}

// Uses the fixed starting time-outs, not x.timeout_ms, so losses that stretch the chunk time-out
// do not slow the repeats of BEGIN.
int64_t begin_interval(const RNetSession* s) { return on_ice(s) ? kIceTimeoutMs : kUdpTimeoutMs; }

// Acknowledges the transfer in the record and notes what was told: last_ack_ms spaces the next
// acknowledgement in on_state_chunk, and received_at_ack lets rnet_state_pump see whether anything
// arrived since.
void send_ack(RNetSession* s, uint32_t acked) {
    uint8_t buf[kRNetShortDatagramBytes];
    rnet_session_send(s, buf, rnet_proto_encode_state_ack(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                          s->config.local_slot, s->xfer.id, acked));
    s->xfer.last_ack_ms = rnet_session_stamp(now_of(s));
    s->xfer.received_at_ack = s->xfer.received;
}

// Answers for a transfer that is no longer in the record, so the id comes from the caller and the
// acknowledgement stamps of the current record stay untouched.
void send_ack_for(RNetSession* s, uint32_t id, uint32_t acked) {
    uint8_t buf[kRNetShortDatagramBytes];
    rnet_session_send(s, buf, rnet_proto_encode_state_ack(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                          s->config.local_slot, id, acked));
}

// The receiver's acknowledgement: never the whole size before the blob's hash matched, so the sender is
// not done while the guest holds a bad blob. After a failed hash the receiver asks the sender to start
// over: the sender, moved to total - 1 first, takes the 0 that follows as go-back.
void send_receiver_ack(RNetSession* s) {
    // With a total of 5000, a matched blob reports 5000, a failed one 4999 and then 0, and a
    // partial one its contiguous count, at most 4999. The pair after a failure is needed because
    // on_state_ack accepts a 0 as go-back only while it stands at total - 1.
    RNetTransfer& x = s->xfer;
    if (x.done) {
        send_ack(s, x.total);
    } else if (x.rewinding && x.received == 0) {
        send_ack(s, x.total - 1);
        send_ack(s, 0);
    } else {
        send_ack(s, std::min(x.received, x.total - 1));
    }
}

// Carries the size and hash that the receiver needs before it can place any chunk; the stamp holds
// back the repeat in drive_sender until begin_interval has passed.
void send_begin(RNetSession* s, int64_t now) {
    RNetTransfer& x = s->xfer;
    uint8_t buf[kRNetShortDatagramBytes];
    rnet_session_send(s, buf, rnet_proto_encode_state_begin(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                            s->config.local_slot, x.op, x.subject_slot, x.id, x.total,
                                                            x.hash));
    x.last_begin_ms = rnet_session_stamp(now);
}

// Used for the first question and its repeats alike. The datagram repeats op, slot, size and hash
// unchanged, so the guest can tell a repeat from a new question.
void send_probe(RNetSession* s, int64_t now) {
    RNetProbe& p = s->probe;
    uint8_t buf[kRNetShortDatagramBytes];
    rnet_session_send(s, buf, rnet_proto_encode_state_probe(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                            s->config.local_slot, p.op, p.subject_slot, p.size, p.hash));
    p.last_send_ms = rnet_session_stamp(now);
}

// Echoes the whole question beside the answer, because the prober matches a reply by these fields
// and not by an id.
void send_probe_reply(RNetSession* s) {
    const RNetProbe& p = s->probe;
    uint8_t buf[kRNetShortDatagramBytes];
    rnet_session_send(s, buf, rnet_proto_encode_state_probe_reply(buf, sizeof buf, s->config.magic,
                                                                  s->config.session_id, s->config.local_slot, p.op,
                                                                  p.subject_slot, p.answer ? 1 : 0, p.size, p.hash));
}

// The sender is done when the receiver acknowledges the full size, the receiver when its hash
// matches. Since the receiver holds back the last byte of its count until then, the sender
// finishes only after the guest has verified the blob. Done leaves the record active until
// rnet_session_state_finish.
void completion_check(RNetSession* s) {
    RNetTransfer& x = s->xfer;
    if (x.done) return;
    if (x.sender) {
        if (x.acked < x.total) return;
        x.done = 1;
        if (on_ice(s)) {
            // Time-outs pull the remembered window down during a transfer; here it is raised to at
            // least the final one. A transfer that starts at 32768 and sees eight useful
            // acknowledgements ends at 98304, and the next one starts there.
            x.remembered_window_bytes = std::max(x.remembered_window_bytes, x.window_bytes);
            x.remembered_window_chunks = std::max(x.remembered_window_chunks, x.window_chunks);
        }
        return;
    }
    if (x.received < x.total) return;
    // Reached once per complete assembly: chunks of a done transfer never come here, so a peer's repeats
    // cost an acknowledgement each and never another pass over the blob.
    ++s->assemblies_hashed;
    if (rnet_checksum(x.buffer, x.total) == x.hash) {
        x.done = 1;
    } else {
        // A bad assembly: every chunk must come again.
        std::memset(x.bitmap, 0, sizeof x.bitmap);
        // The buffer is kept and filled again in place. The flag makes send_receiver_ack send its
        // restart pair until the first chunk is held again.
        x.received = 0;
        x.rewinding = 1;
    }
    send_receiver_ack(s);
}

// Prints when the acknowledged count has moved, on the first call of a transfer, or every 500 ms
// while it stands still, so a stalled transfer stays visible without a line per drive.
void progress_line(RNetSession* s, int64_t now) {
    RNetTransfer& x = s->xfer;
    if (x.last_log_ms != 0 && x.acked == x.acked_at_last_log && now - x.last_log_ms < kProgressLineMs) return;
    const int64_t elapsed = now - x.start_ms;
    // Widened to 64 bits because acked * 1000 passes 32 bits above about 4.2 MB. 1048576 bytes in
    // 500 ms give 2048 KiB/s; a zero elapsed time gives 0 instead of a division by zero.
    const uint32_t kib_s = elapsed > 0 ? static_cast<uint32_t>(uint64_t{x.acked} * 1000 / static_cast<uint64_t>(elapsed) / 1024) : 0;
    std::fprintf(stderr, "rnet_state: xfer_id=%u op=%u %u/%u acked (%u KiB/s) cwnd=%u chunks=%u to=%ums%s\n", x.id,
                 static_cast<unsigned>(x.op), x.acked, x.total, kib_s, x.window_bytes, x.window_chunks, x.timeout_ms,
                 on_ice(s) ? " (ice)" : "");
    std::fflush(stderr);
    x.last_log_ms = rnet_session_stamp(now);
    x.acked_at_last_log = x.acked;
}

// One step of the sender: repeat BEGIN if needed, handle a time-out, then send as much as the
// window allows. It does nothing on a receiver, so rnet_state_pump can call it for either side.
void drive_sender(RNetSession* s) {
    RNetTransfer& x = s->xfer;
    if (!x.active || !x.sender || x.done || !x.buffer) return;
    if (x.window_bytes == 0 || x.window_chunks == 0 || x.timeout_ms == 0) set_window(s);
    const int64_t now = now_of(s);
    // Chunks do not wait for an answer to BEGIN. While nothing is acknowledged the BEGIN may have
    // been lost, and without it the receiver drops the chunks, so it is repeated until the count
    // leaves 0.
    if (x.acked == 0 && (x.last_begin_ms == 0 || now - x.last_begin_ms >= begin_interval(s))) send_begin(s, now);
    if (x.acked < x.total) {
        if (x.last_ack_ms != 0 && now - x.last_ack_ms >= x.timeout_ms) {
            // Nothing new was acknowledged within the time-out: go back to the first byte the receiver lacks.
            x.next_offset = x.acked;
            // Restarting the clock gives the resent chunks a full time-out of their own; otherwise
            // the next drive would go back again and halve the ICE window at once.
            x.last_ack_ms = rnet_session_stamp(now);
            if (on_ice(s)) {
                // Halves down to a floor: 32768, 16384, 8192, then 8192 again, and for chunks 16,
                // 8, 4, then 4. The time-out grows meanwhile up to 180 ms, so a poor link is asked
                // for less and given longer.
                x.window_bytes = x.window_bytes > 16383 ? x.window_bytes / 2 : 8192;
                x.window_chunks = x.window_chunks > 7 ? x.window_chunks / 2 : 4;
                x.timeout_ms = std::min(x.timeout_ms + kIceLossTimeoutMs, kIceTimeoutMaxMs);
                // Takes the loss over into the next transfer's start as well, where set_window
                // clamps it.
                x.remembered_window_bytes = std::min(x.remembered_window_bytes, x.window_bytes);
                x.remembered_window_chunks = std::min(x.remembered_window_chunks, x.window_chunks);
            }
        } else if (x.next_offset < x.acked) {
            // After a go-back, an acknowledgement of chunks sent earlier can overtake the resend
            // position; bytes the receiver already holds are skipped.
            x.next_offset = x.acked;
        }
        // The sum is made in 64 bits so that it cannot wrap before it is cut to the total.
        const uint32_t limit = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{x.acked} + x.window_bytes, x.total));
        uint8_t buf[kRNetDatagramMaxBytes];
        // The byte window limits what is in flight beyond the acknowledged count, while
        // window_chunks limits only this one call. With four passes per pump, plain UDP can send
        // up to 512 chunks in one pump.
        for (uint32_t sent = 0; x.next_offset < limit && sent < x.window_chunks; ++sent) {
            // Cut by the end of the blob but not by the window limit, so the last chunk of a burst
            // may reach past the limit by less than a chunk. Cutting it there would move later
            // offsets off the chunk grid that the receiver's bitmap counts in.
            const uint32_t len = std::min<uint32_t>(static_cast<uint32_t>(kRNetStateChunkMax), x.total - x.next_offset);
            rnet_session_send(s, buf, rnet_proto_encode_state_chunk(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                                    s->config.local_slot, x.id, x.next_offset,
                                                                    x.buffer + x.next_offset, len));
            x.next_offset += len;
        }
        x.last_drive_ms = rnet_session_stamp(now);
        progress_line(s, now);
    }
    completion_check(s);
}

void clear_probe(RNetSession* s) { std::memset(&s->probe, 0, sizeof s->probe); }

// A fresh transfer record that keeps what outlives one transfer: the ids, and the window an ICE
// transfer reached as the start of the next.
void reset_transfer(RNetTransfer& x) {
    // The memset also drops the buffer pointer without freeing it, so a caller that may still hold
    // a buffer must call rnet_state_release first. The ids must survive: they keep new transfers
    // distinct and let late datagrams of the last one be answered.
    const uint32_t last_issued = x.last_issued_id, last_finished = x.last_finished_id;
    const uint32_t last_finished_total = x.last_finished_total;
    const uint32_t remembered_bytes = x.remembered_window_bytes, remembered_chunks = x.remembered_window_chunks;
    std::memset(&x, 0, sizeof x);
    x.last_issued_id = last_issued;
    x.last_finished_id = last_finished;
    x.last_finished_total = last_finished_total;
    x.remembered_window_bytes = remembered_bytes;
    x.remembered_window_chunks = remembered_chunks;
}

// Guest side. A BEGIN is repeated until the sender hears of progress, so the same one can arrive
// before, during and after its transfer, and each case is answered differently. A BEGIN with a new
// id replaces whatever was being received.
void on_state_begin(RNetSession* s, const RNetDatagram& m) {
    RNetTransfer& x = s->xfer;
    if (s->is_host || m.sender_slot != kHostSlot || m.state.size < 1 || m.state.size > kRNetStateMaxBytes) return;
    if (x.last_finished_id != 0 && m.state.id == x.last_finished_id && !(x.active && x.id == m.state.id)) {
        send_ack_for(s, m.state.id, m.state.size);  // finished before: the sender missed the acknowledgement
        return;
    }
    // A repeat for the running transfer must not restart it: the bytes held are kept and the
    // sender is told the present count.
    if (x.active && !x.sender && x.id == m.state.id && x.buffer) {
        send_receiver_ack(s);
        return;
    }
    // Allocated before the old record is touched, so that a failure leaves the current transfer
    // and probe as they were.
    auto* buffer = static_cast<uint8_t*>(std::calloc(m.state.size, 1));
    if (!buffer) return;  // the sender repeats BEGIN
    // Has to come before reset_transfer, which would lose the old pointer.
    rnet_state_release(s);
    clear_probe(s);
    reset_transfer(x);
    x.buffer = buffer;
    x.active = 1;
    x.hold = 1;
    x.op = m.state.op;
    x.subject_slot = m.state.subject_slot;
    x.id = m.state.id;
    x.total = m.state.size;
    x.hash = m.state.hash;
    x.start_ms = rnet_session_stamp(now_of(s));
    // A count of 0 does not move the sender forward; it goes on sending BEGIN until the first
    // chunk is acknowledged.
    send_ack(s, 0);
}

// Guest side. Chunks may come in any order or twice: each is copied to its offset and marked in
// the bitmap, and only the unbroken run from the start counts as received. The run's end is what
// gets acknowledged.
void on_state_chunk(RNetSession* s, const RNetDatagram& m) {
    RNetTransfer& x = s->xfer;
    if (s->is_host || m.sender_slot != kHostSlot) return;
    const bool this_transfer = x.active && !x.sender && x.buffer && x.id == m.state.id;
    if (!this_transfer || x.done) {
        // A finished transfer whose final acknowledgement was lost: the sender is still sending.
        if (this_transfer) send_receiver_ack(s);
        else if (x.last_finished_id != 0 && m.state.id == x.last_finished_id) send_ack_for(s, m.state.id, x.last_finished_total);
        return;
    }
    // Summed in 64 bits, since a large 32-bit offset plus the length could wrap to a small number
    // and pass the check against the total.
    const uint64_t end = uint64_t{m.state.offset} + m.state.payload_len;
    if (m.state.payload_len == 0 || end > x.total) return;
    std::memcpy(x.buffer + m.state.offset, m.state.payload, m.state.payload_len);
    // The bitmap holds eight chunks to a byte: chunk 10 is bit 2 of byte 1. A repeated chunk sets
    // the same bit again and changes no count.
    const uint32_t chunk = m.state.offset / kRNetStateChunkMax;
    x.bitmap[chunk / 8] |= static_cast<uint8_t>(1u << (chunk % 8));
    const uint32_t chunks = (x.total + kRNetStateChunkMax - 1) / kRNetStateChunkMax;
    // Moves the count over every marked chunk up to the first gap. If chunk 1 arrives before chunk
    // 0 the count stays at 0; when chunk 0 comes it jumps over both. The last chunk may be short,
    // so the count is cut to the total.
    while (x.received < x.total) {
        const uint32_t c = x.received / kRNetStateChunkMax;
        if (c >= chunks || !((x.bitmap[c / 8] >> (c % 8)) & 1)) break;
        x.received = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{c + 1} * kRNetStateChunkMax, x.total));
    }
    // The restart has taken hold, so acknowledgements go back to reporting plain counts.
    if (x.received > 0) x.rewinding = 0;
    if (x.received >= x.total) {
        completion_check(s);
        return;
    }
    const int64_t now = now_of(s);
    // On ICE each chunk is acknowledged, which also feeds the growth of the sender's window. On
    // plain UDP at least 4 ms must have passed since the last one, and the pump makes up for what
    // this leaves unreported.
    if (on_ice(s) || now - x.last_ack_ms > kReceiverAckGapMs) send_receiver_ack(s);
}

// Sender side. Only a higher count moves the transfer; equal or lower ones are late or repeated
// and are ignored, and they do not restart the time-out. The one exception is a 0 received at
// total - 1.
void on_state_ack(RNetSession* s, const RNetDatagram& m) {
    RNetTransfer& x = s->xfer;
    if (!x.active || !x.sender || x.id != m.state.id || m.sender_slot == s->config.local_slot) return;
    const int64_t now = now_of(s);
    if (m.state.acked > x.acked) {
        // Cut to the total, so that later subtractions from the total cannot go below zero.
        x.acked = std::min(m.state.acked, x.total);
        x.last_ack_ms = rnet_session_stamp(now);
        x.last_drive_ms = 0;
        x.progress_ms = rnet_session_stamp(now);
        if (on_ice(s)) {
            // Growth is per useful acknowledgement: from the minimum, 28 of them reach the byte
            // maximum, 24 the chunk maximum, and 8 bring the time-out from 80 to 40 ms.
            if (x.window_bytes < kIceWindowBytesMax) x.window_bytes = std::min(x.window_bytes + kIceGrowBytes, kIceWindowBytesMax);
            if (x.window_chunks <= kIceWindowChunksMax - 1) x.window_chunks = std::min(x.window_chunks + kIceGrowChunks, kIceWindowChunksMax);
            if (x.timeout_ms > kIceTimeoutFloorMs) x.timeout_ms = std::max(x.timeout_ms - kIceGainTimeoutMs, kIceTimeoutFloorMs);
        }
        completion_check(s);
    } else if (m.state.acked == 0 && x.acked + 1 == x.total && !x.done) {
        // The receiver's assembly failed its hash: everything goes again.
        x.acked = 0;
        // Both positions go back together, and the fresh stamp keeps the time-out from firing on
        // the restart. With acked at 0, BEGIN is repeated again too.
        x.next_offset = 0;
        x.last_ack_ms = rnet_session_stamp(now);
        x.progress_ms = rnet_session_stamp(now);
    }
}

// Guest side. Stores the host's question for rnet_session_state_probe_pending; the answer is given
// later through rnet_session_state_probe_reply. Ignored while a transfer runs.
void on_state_probe(RNetSession* s, const RNetDatagram& m) {
    RNetProbe& p = s->probe;
    if (s->is_host || m.sender_slot != kHostSlot || s->xfer.active) return;
    // Matches only a question that was answered and is still kept, which is the case after a "no"
    // for a nonzero size. One still pending is merely stored again, and one already cleared is
    // raised as new.
    if (p.active && !p.prober && !p.pending && p.op == m.state.op && p.subject_slot == m.state.subject_slot &&
        p.size == m.state.size && p.hash == m.state.hash) {
        send_probe_reply(s);  // our answer was lost
        return;
    }
    clear_probe(s);
    p.active = 1;
    p.pending = 1;
    p.op = m.state.op;
    p.subject_slot = m.state.subject_slot;
    p.size = m.state.size;
    p.hash = m.state.hash;
    s->xfer.hold = m.state.size != 0;
}

// Host side. A reply must repeat all four fields of the open question, so a late answer to an
// earlier, different probe is not taken for this one. Storing it stops the repeats in
// rnet_state_pump.
void on_state_probe_reply(RNetSession* s, const RNetDatagram& m) {
    RNetProbe& p = s->probe;
    if (!p.active || !p.prober || m.sender_slot == s->config.local_slot) return;
    if (p.op != m.state.op || p.subject_slot != m.state.subject_slot || p.size != m.state.size || p.hash != m.state.hash)
        return;
    p.reply_received = 1;
    p.answer = m.state.have ? 1 : 0;
}

// Read and write positions are equal both when the ring is empty and when it is full, so count
// tells the two apart. A full ring either refuses the new item or gives up its oldest one, as the
// caller chooses.
template <typename T, int N>
bool queue_push(RNetQueue<T, N>& q, const T& item, bool overwrite_oldest) {
    if (q.count == N) {
        if (!overwrite_oldest) return false;
        q.read = (q.read + 1) % N;
        --q.count;
    }
    q.items[q.write] = item;
    q.write = (q.write + 1) % N;
    ++q.count;
    return true;
}

// Takes the oldest item. On an empty queue the output is left unwritten, so callers must test the
// result before reading it.
template <typename T, int N>
bool queue_take(RNetQueue<T, N>& q, T* out) {
    if (q.count == 0) return false;
    *out = q.items[q.read];
    q.read = (q.read + 1) % N;
    --q.count;
    return true;
}

// Sorts incoming messages into their queues, dropping those that carry this machine's own slot.
// SIO and frame commit queues keep the newest messages when full; the others keep what they hold
// and refuse the newcomer. The refusal is not reported to the peer.
void on_queued(RNetSession* s, const RNetDatagram& m) {
    if (m.sender_slot == s->config.local_slot) return;
    switch (m.type) {
        case RNET_MSG_SIO_MULTI_XFER:
            queue_push(s->q_sio, RNetSioMsg{m.sio.b, m.sio.c, m.sio.d, m.sio.a}, true);
            break;
        case RNET_MSG_RB_SYNC:
            if (!from_rb_peer(s, m.sender_slot)) return;
            queue_push(s->q_rb_sync,
                       RNetRbSyncMsg{m.rb_sync.episode, m.rb_sync.first, m.rb_sync.second, m.rb_sync.third,
                                     m.rb_sync.subject_slot, m.rb_sync.kind, m.rb_sync.flags},
                       false);
            break;
        case RNET_MSG_RB_SEAL_ROWS: {
            RNetRbSealMsg e{};
            e.episode = m.rb_seal.episode;
            e.seal_base_tick = m.rb_seal.seal_base_tick;
            e.target_tick = m.rb_seal.target_tick;
            e.first_tick = m.rb_seal.first_tick;
            e.slot = m.rb_seal.slot;
            e.count = m.rb_seal.count;
            // Copies the whole fixed array, used rows or not; count tells the reader how many
            // matter.
            std::memcpy(e.rows, m.rb_seal.rows, sizeof e.rows);
            queue_push(s->q_rb_seal, e, false);
            break;
        }
        case RNET_MSG_RB_BASELINE:
            if (!from_rb_peer(s, m.sender_slot)) return;
            queue_push(s->q_rb_baseline,
                       RNetRbBaselineMsg{m.rb_baseline.episode, m.rb_baseline.load_tick, m.rb_baseline.core_digest,
                                         m.rb_baseline.flags, m.rb_baseline.av_digest, m.rb_baseline.ext_digest},
                       false);
            break;
        case RNET_MSG_RB_POST:
            if (!from_rb_peer(s, m.sender_slot)) return;
            queue_push(s->q_rb_post,
                       RNetRbPostMsg{m.rb_post.episode, m.rb_post.tip_tick, m.rb_post.core_digest, m.rb_post.av_digest,
                                     m.rb_post.flag},
                       false);
            break;
        case RNET_MSG_RB_FRAME_COMMIT:
            queue_push(s->q_rb_commit, RNetRbCommitMsg{m.rb_commit.tick, m.rb_commit.digest, m.rb_commit.timeline}, true);
            break;
        case RNET_MSG_RB_RESOLVED:
            queue_push(s->q_rb_resolved, RNetRbResolvedMsg{m.rb_resolved.tick}, false);
            break;
        default:
            break;
    }
}

// Also the null check for the rollback senders below, which rely on it before they touch the
// session.
bool may_send(const RNetSession* s) { return s && s->state == RNET_SESSION_RUNNING; }

// A negative length from an encoder becomes -1. A 0 means the datagram was passed to
// rnet_session_send, not that the peer received it.
int send_encoded(RNetSession* s, const uint8_t* buf, int n) {
    if (n < 0) return -1;
    rnet_session_send(s, buf, n);
    return 0;
}

}  // namespace

void rnet_state_on_datagram(RNetSession* s, const RNetDatagram& m) {
    switch (m.type) {
        case RNET_MSG_STATE_BEGIN:
        case RNET_MSG_STATE_CHUNK:
        case RNET_MSG_STATE_ACK:
        case RNET_MSG_STATE_PROBE:
        case RNET_MSG_STATE_PROBE_REPLY:
            // Setting a rollback peer therefore narrows transfers and probes as well: state
            // messages from any other slot are dropped.
            if (!from_rb_peer(s, m.sender_slot)) return;
            if (m.type == RNET_MSG_STATE_BEGIN) on_state_begin(s, m);
            else if (m.type == RNET_MSG_STATE_CHUNK) on_state_chunk(s, m);
            else if (m.type == RNET_MSG_STATE_ACK) on_state_ack(s, m);
            else if (m.type == RNET_MSG_STATE_PROBE) on_state_probe(s, m);
            else on_state_probe_reply(s, m);
            break;
        default:
            on_queued(s, m);
            break;
    }
}

// To be called regularly, since every repeat and time-out of this half runs from here: an
// unanswered probe goes out again after 8 ms, and a running transfer gets up to four rounds of
// sending and receiving.
void rnet_state_pump(RNetSession* s) {
    const RNetProbe& p = s->probe;
    if (p.active && p.prober && !p.reply_received) {
        const int64_t now = now_of(s);
        if (p.last_send_ms == 0 || now - p.last_send_ms >= kProbeResendMs) send_probe(s, now);
    }
    // Receiving inside the loop lets acknowledgements open the window for the next pass. It can
    // also end or replace the transfer, which is why the condition is tested again each time.
    for (int pass = 0; pass < kDrivesPerPump && s->xfer.active && !s->xfer.done; ++pass) {
        drive_sender(s);
        rnet_session_receive(s);
        // Acknowledgements are spaced 3 ms apart while chunks stream in; when a burst ends inside that
        // gap its last chunks would go unacknowledged until the sender's time-out, so the pass ends with
        // an acknowledgement of whatever arrived since the last one.
        const RNetTransfer& x = s->xfer;
        if (x.active && !x.sender && !x.done && x.buffer && x.received != x.received_at_ack) send_receiver_ack(s);
    }
}

// Ends the life of the pointer that rnet_session_state_take_ready gave out. Clearing the field
// makes a second call harmless, as free accepts null.
void rnet_state_release(RNetSession* s) {
    std::free(s->xfer.buffer);
    s->xfer.buffer = nullptr;
}

int rnet_state_active(const RNetSession* s) { return s->xfer.active || s->probe.active; }

// Host side. Only one question may be open: a new one is refused until the last is answered, while
// an answered one may be replaced without a finish. The first datagram goes out here and the pump
// repeats it.
int rnet_session_state_probe(RNetSession* s, uint8_t op, uint8_t subject_slot, uint32_t size, uint32_t hash) {
    if (!s || !s->is_host || s->state != RNET_SESSION_RUNNING || s->xfer.active) return -1;
    if ((s->probe.active && s->probe.prober && !s->probe.reply_received) || size > kRNetStateMaxBytes || op > kOpMax)
        return -1;
    clear_probe(s);
    RNetProbe& p = s->probe;
    p.active = 1;
    p.prober = 1;
    p.op = op;
    p.subject_slot = subject_slot;
    p.size = size;
    p.hash = hash;
    s->xfer.hold = size != 0;
    send_probe(s, now_of(s));
    return 0;
}

// Despite taking, it leaves the probe in place and returns 1 on every call until the probe is
// finished or replaced by a new probe or transfer.
int rnet_session_state_probe_take_reply(RNetSession* s, int* answer) {
    if (!s || !s->probe.active || !s->probe.prober || !s->probe.reply_received) return 0;
    if (answer) *answer = s->probe.answer;
    return 1;
}

void rnet_session_state_probe_finish(RNetSession* s) {
    if (!s) return;
    clear_probe(s);
    // A running transfer keeps the hold for itself; it is lifted when that transfer finishes.
    if (!s->xfer.active) s->xfer.hold = 0;
}

// Only looks at the question; it stays pending until rnet_session_state_probe_reply answers it.
int rnet_session_state_probe_pending(const RNetSession* s, uint8_t* op, uint8_t* subject_slot, uint32_t* size,
                                     uint32_t* hash) {
    if (!s || !s->probe.active || s->probe.prober || !s->probe.pending) return 0;
    if (op) *op = s->probe.op;
    if (subject_slot) *subject_slot = s->probe.subject_slot;
    if (size) *size = s->probe.size;
    if (hash) *hash = s->probe.hash;
    return 1;
}

int rnet_session_state_probe_reply(RNetSession* s, int have) {
    if (!s || !s->probe.active || s->probe.prober || !s->probe.pending) return -1;
    RNetProbe& p = s->probe;
    // Set before sending, because send_probe_reply reads the answer from the record.
    p.answer = have ? 1 : 0;
    send_probe_reply(s);
    p.pending = 0;
    // An empty question lifts the hold whatever the answer. For a nonzero size, a "yes" ends the
    // probe and the hold, while a "no" keeps both, so the guest stays held until a transfer comes
    // and a repeated question gets the same answer.
    if (p.size == 0) {
        s->xfer.hold = 0;
        if (p.op == 1 || p.op == 4) clear_probe(s);
    } else if (p.answer) {
        clear_probe(s);
        if (!s->xfer.active) s->xfer.hold = 0;
    }
    return 0;
}

// Host side. Takes its own copy, so the caller may free the blob on return while chunks are still
// being resent from the copy. Returns -1 without changing the session if an argument, the state or
// the allocation fails.
int rnet_session_state_begin(RNetSession* s, uint8_t op, uint8_t subject_slot, const uint8_t* blob, uint32_t size) {
    if (!s || !blob || size < 1 || size > kRNetStateMaxBytes || !s->is_host || s->state != RNET_SESSION_RUNNING ||
        s->xfer.active || op > kOpMax)
        return -1;
    auto* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return -1;
    std::memcpy(copy, blob, size);
    clear_probe(s);
    RNetTransfer& x = s->xfer;
    // Ids run from 1 and wrap from 0xFFFFFFFF back to 1, because a last_finished_id of 0 stands
    // for none.
    const uint32_t id = x.last_issued_id == 0xFFFFFFFFu ? 1 : x.last_issued_id + 1;
    reset_transfer(x);
    x.last_issued_id = id;
    x.id = id;
    x.buffer = copy;
    x.total = size;
    x.hash = rnet_checksum(copy, size);
    x.op = op;
    x.subject_slot = subject_slot;
    x.active = 1;
    x.sender = 1;
    x.hold = 1;
    const int64_t now = rnet_session_stamp(now_of(s));
    x.start_ms = now;
    x.progress_ms = now;
    // The time-out runs from the start: a first window lost whole is sent again.
    x.last_ack_ms = now;
    set_window(s);
    // Sent first so that the receiver has a buffer when the chunks arrive; its stamp also keeps
    // the drive that follows from sending a second BEGIN.
    send_begin(s, now);
    drive_sender(s);
    return 0;
}

// True while something still waits on either side: an unanswered question or an unfinished
// transfer. A transfer that is done but not yet finished is not busy, though it still blocks a new
// one.
int rnet_session_state_busy(const RNetSession* s) {
    if (!s) return 0;
    const RNetProbe& p = s->probe;
    if (p.active && p.prober && !p.reply_received) return 1;
    if (p.active && !p.prober && p.pending) return 1;
    return s->xfer.active && !s->xfer.done ? 1 : 0;
}

// Works on both sides, as the sender keeps its copy too. The buffer stays the session's: it is
// lent until rnet_session_state_finish, must not be freed by the caller, and is returned again by
// each call before that.
int rnet_session_state_take_ready(RNetSession* s, uint8_t* op, uint8_t* subject_slot, const uint8_t** buffer,
                                  uint32_t* size) {
    if (!s || !s->xfer.active || !s->xfer.done || !s->xfer.buffer) return 0;
    if (op) *op = s->xfer.op;
    if (subject_slot) *subject_slot = s->xfer.subject_slot;
    if (buffer) *buffer = s->xfer.buffer;
    if (size) *size = s->xfer.total;
    return 1;
}

// Ends a transfer on either side and makes room for the next. The id and total are read before the
// record is cleared and kept, so that a sender which missed the final acknowledgement can still be
// answered.
void rnet_session_state_finish(RNetSession* s, int restart) {
    if (!s) return;
    if (restart) rnet_session_restart_inputs(s);
    rnet_state_release(s);
    RNetTransfer& x = s->xfer;
    const bool was_active = x.active;
    const uint32_t id = x.id, total = x.total;
    reset_transfer(x);
    // Without an active transfer the ids of the last one are left alone, so a second call does not
    // overwrite them with zeros.
    if (was_active) {
        x.last_finished_id = id;
        x.last_finished_total = total;
    }
    x.hold = s->probe.active ? 1 : 0;
}

// Any slot outside the valid range is stored as -1, which turns the filter off and lets every
// sender through.
void rnet_session_set_rb_peer_slot(RNetSession* s, int slot) {
    if (s) s->rb_peer_slot = slot >= 0 && slot < kRNetSlots ? slot : -1;
}

int rnet_session_send_rb_sync(RNetSession* s, uint32_t episode, uint32_t first, uint32_t second, int32_t third,
                              uint8_t subject_slot, uint8_t kind, uint8_t flags) {
    if (!may_send(s)) return -1;
    uint8_t buf[kRNetShortDatagramBytes];
    return send_encoded(s, buf, rnet_proto_encode_rb_sync(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                          s->config.local_slot, subject_slot, kind, flags, episode,
                                                          first, second, third));
}

int rnet_session_take_rb_sync(RNetSession* s, uint32_t* episode, uint32_t* first, uint32_t* second, int32_t* third,
                              uint8_t* subject_slot, uint8_t* kind, uint8_t* flags) {
    RNetRbSyncMsg e;
    if (!s || !queue_take(s->q_rb_sync, &e)) return 0;
    if (episode) *episode = e.episode;
    if (first) *first = e.first;
    if (second) *second = e.second;
    if (third) *third = e.third;
    if (subject_slot) *subject_slot = e.subject_slot;
    if (kind) *kind = e.kind;
    if (flags) *flags = e.flags;
    return 1;
}

// Packs each row into 8 bytes, the last left 0. The rows' own ticks are not sent, so they must
// follow one another from first_tick. Counts above kRNetSealRowsMax are cut without an error.
int rnet_session_send_rb_seal_rows(RNetSession* s, uint32_t episode, uint32_t seal_base_tick, uint32_t target_tick,
                                   uint8_t slot, uint32_t first_tick, const RbeInputFrame* rows, int count) {
    if (!may_send(s) || !rows || count < 0) return -1;
    count = std::min(count, kRNetSealRowsMax);
    uint8_t wire[kRNetSealRowsMax][8] = {};
    for (int i = 0; i < count; ++i) {
        const RbeInputFrame& f = rows[i];
        // Buttons go low byte first, whatever the machine's byte order: 0x1234 is sent as 0x34,
        // 0x12.
        wire[i][0] = static_cast<uint8_t>(f.buttons);
        wire[i][1] = static_cast<uint8_t>(f.buttons >> 8);
        wire[i][2] = static_cast<uint8_t>(f.stick_x);
        wire[i][3] = static_cast<uint8_t>(f.stick_y);
        wire[i][4] = f.analog ? 1 : 0;
        wire[i][5] = f.invented;
        wire[i][6] = f.valid;
    }
    uint8_t buf[kRNetDatagramMaxBytes];
    return send_encoded(s, buf, rnet_proto_encode_rb_seal_rows(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                               s->config.local_slot, slot, episode, seal_base_tick,
                                                               target_tick, first_tick, wire, count));
}

// Rebuilds the frames, numbering them from first_tick: with 100, row 3 becomes tick 103. The rows
// array must have room for the message's count, which is known only after the call. The message
// leaves the queue even if rows is null.
int rnet_session_take_rb_seal_rows(RNetSession* s, uint32_t* episode, uint32_t* seal_base_tick,
                                   uint32_t* target_tick, uint8_t* slot, uint32_t* first_tick, RbeInputFrame* rows,
                                   int* count) {
    RNetRbSealMsg e;
    if (!s || !queue_take(s->q_rb_seal, &e)) return 0;
    if (episode) *episode = e.episode;
    if (seal_base_tick) *seal_base_tick = e.seal_base_tick;
    if (target_tick) *target_tick = e.target_tick;
    if (slot) *slot = e.slot;
    if (first_tick) *first_tick = e.first_tick;
    if (count) *count = e.count;
    if (rows)
        for (int i = 0; i < e.count; ++i) {
            const uint8_t* w = e.rows[i];
            // Sticks were sent as unsigned bytes and turn signed again here: -5 travels as 251 and
            // comes back as -5.
            rows[i] = RbeInputFrame{e.first_tick + static_cast<uint32_t>(i), static_cast<uint16_t>(w[0] | (w[1] << 8)),
                                    static_cast<int8_t>(w[2]), static_cast<int8_t>(w[3]), w[5], w[6],
                                    static_cast<uint8_t>(w[4] ? 1 : 0), 0};
        }
    return 1;
}

int rnet_session_send_rb_baseline(RNetSession* s, uint32_t episode, uint32_t load_tick, uint32_t core_digest,
                                  uint32_t flags, uint32_t av_digest, uint32_t ext_digest) {
    if (!may_send(s)) return -1;
    uint8_t buf[kRNetShortDatagramBytes];
    return send_encoded(s, buf, rnet_proto_encode_rb_baseline(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                              s->config.local_slot, episode, load_tick, core_digest,
                                                              flags, av_digest, ext_digest));
}

int rnet_session_take_rb_baseline(RNetSession* s, uint32_t* episode, uint32_t* load_tick, uint32_t* core_digest,
                                  uint32_t* flags, uint32_t* av_digest, uint32_t* ext_digest) {
    RNetRbBaselineMsg e;
    if (!s || !queue_take(s->q_rb_baseline, &e)) return 0;
    if (episode) *episode = e.episode;
    if (load_tick) *load_tick = e.load_tick;
    if (core_digest) *core_digest = e.core_digest;
    if (flags) *flags = e.flags;
    if (av_digest) *av_digest = e.av_digest;
    if (ext_digest) *ext_digest = e.ext_digest;
    return 1;
}

int rnet_session_send_rb_post(RNetSession* s, uint32_t episode, uint32_t tip_tick, uint32_t core_digest,
                              uint32_t av_digest, uint8_t flag) {
    if (!may_send(s)) return -1;
    uint8_t buf[kRNetShortDatagramBytes];
    return send_encoded(s, buf, rnet_proto_encode_rb_post(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                          s->config.local_slot, flag, episode, tip_tick, core_digest,
                                                          av_digest));
}

int rnet_session_take_rb_post(RNetSession* s, uint32_t* episode, uint32_t* tip_tick, uint32_t* core_digest,
                              uint32_t* av_digest, uint8_t* flag) {
    RNetRbPostMsg e;
    if (!s || !queue_take(s->q_rb_post, &e)) return 0;
    if (episode) *episode = e.episode;
    if (tip_tick) *tip_tick = e.tip_tick;
    if (core_digest) *core_digest = e.core_digest;
    if (av_digest) *av_digest = e.av_digest;
    if (flag) *flag = e.flag;
    return 1;
}

int rnet_session_send_rb_frame_commit(RNetSession* s, uint32_t tick, uint32_t digest, uint8_t timeline) {
    if (!may_send(s)) return -1;
    uint8_t buf[kRNetShortDatagramBytes];
    return send_encoded(s, buf, rnet_proto_encode_rb_frame_commit(buf, sizeof buf, s->config.magic,
                                                                  s->config.session_id, s->config.local_slot, timeline,
                                                                  tick, digest));
}

int rnet_session_take_rb_frame_commit(RNetSession* s, uint32_t* tick, uint32_t* digest, uint8_t* timeline) {
    RNetRbCommitMsg e;
    if (!s || !queue_take(s->q_rb_commit, &e)) return 0;
    if (tick) *tick = e.tick;
    if (digest) *digest = e.digest;
    if (timeline) *timeline = e.timeline;
    return 1;
}

int rnet_session_send_rb_resolved(RNetSession* s, uint32_t tick) {
    if (!may_send(s)) return -1;
    uint8_t buf[kRNetShortDatagramBytes];
    return send_encoded(s, buf, rnet_proto_encode_rb_resolved(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                              s->config.local_slot, tick));
}

int rnet_session_take_rb_resolved(RNetSession* s, uint32_t* tick) {
    RNetRbResolvedMsg e;
    if (!s || !queue_take(s->q_rb_resolved, &e)) return 0;
    if (tick) *tick = e.tick;
    return 1;
}

// Unlike the rollback messages, this may go out as soon as a peer's HELLO was received, before the
// session runs.
int rnet_session_send_sio_multi_xfer(RNetSession* s, uint8_t a, uint32_t b, uint16_t c, uint16_t d) {
    if (!s || s->transport.kind == RNET_TRANSPORT_NONE ||
        (s->state != RNET_SESSION_HANDSHAKE_PEER && s->state != RNET_SESSION_RUNNING))
        return -1;
    uint8_t buf[kRNetShortDatagramBytes];
    const int n = rnet_proto_encode_sio_multi_xfer(buf, sizeof buf, s->config.magic, s->config.session_id,
                                                   s->config.local_slot, a, b, c, d);
    if (n < 0) return -1;
    // Two identical copies, so that losing one datagram does not lose the message. on_queued does
    // not merge them, so the reader can see the same message twice.
    for (int i = 0; i < kSioCopies; ++i) rnet_session_send(s, buf, n);
    return 0;
}

// Oldest first. At most 32 messages wait; beyond that the oldest are overwritten, so a slow reader
// misses early messages and not late ones.
int rnet_session_poll_sio_multi_xfer(RNetSession* s, uint8_t* a, uint32_t* b, uint16_t* c, uint16_t* d) {
    RNetSioMsg e;
    if (!s || !queue_take(s->q_sio, &e)) return 0;
    if (a) *a = e.a;
    if (b) *b = e.b;
    if (c) *c = e.c;
    if (d) *d = e.d;
    return 1;
}
