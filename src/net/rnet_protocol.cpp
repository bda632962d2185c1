/*
 * Encodes and decodes peer datagrams and keeps the per-tick input rings. An encoder checks its
 * arguments and capacity, a Wire writes header and body in call order, and finish appends the
 * checksum. rnet_proto_decode goes the other way with fixed offsets counted from the datagram's
 * start, so a field moved in an encoder must move in the decoder too. Both directions share
 * limits_of, which gives the smallest buffer to one and the smallest body to the other. The rings
 * are separate: they work on caller-owned arrays of kRNetRingTicks records and know nothing of
 * datagrams.
 */
#include "net/rnet_protocol.h"

#include <cstring>

namespace {

// The standard 32-bit FNV parameters; both peers must use the same ones or every datagram fails
// its trailer check.
constexpr uint32_t kFnvOffsetBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 16777619u;
constexpr size_t kInputRecordHeadBytes = 6;  // tick and payload length
// 10 header bytes, then slot (1), count (1), epoch (2) and ack (4).
constexpr size_t kInputRecordsOffset = 18;
// 10 header bytes, then slot and padding (4), id (4), offset (4), length (2) and padding (2).
constexpr size_t kChunkPayloadOffset = 26;
// 10 header bytes, then sender slot (1), rows slot (1), row count (2) and four 32-bit fields (16).
constexpr size_t kSealRowsOffset = 30;
constexpr size_t kReadyIdentityOffset = 14;
constexpr size_t kByeTickOffset = 14;

// Each type's smallest body (between header and trailer) and the smallest buffer its encoder accepts.
struct TypeLimits {
    // 0 marks an unknown type, which the decoder refuses.
    uint16_t body_min;
    // Must not be smaller than what the encoder writes, because Wire has no bounds check. It may
    // be larger: a HELLO takes 18 bytes but asks for 20.
    uint16_t encode_cap_min;
};

// A new type needs a row here as well as an encoder and a decoder case. The body minimum has to
// cover every field the decoder reads unconditionally.
TypeLimits limits_of(uint16_t type) {
    switch (type) {
        case RNET_MSG_HELLO: return {4, 20};
        case RNET_MSG_READY: return {4, 18};
        case RNET_MSG_START: return {4, 20};
        case RNET_MSG_INPUT: return {8, 32};
        case RNET_MSG_DELAY_SYNC: return {8, 24};
        case RNET_MSG_INPUT_CONFIRM: return {12, 28};
        // The encoder writes an 8-byte body; the minimum of 4 also admits a goodbye without a
        // tick.
        case RNET_MSG_BYE: return {4, 22};
        case RNET_MSG_STATE_BEGIN: return {16, 32};
        case RNET_MSG_STATE_CHUNK: return {16, 30};  // plus the payload
        case RNET_MSG_STATE_ACK: return {12, 26};
        case RNET_MSG_STATE_PROBE: return {12, 28};
        case RNET_MSG_STATE_PROBE_REPLY: return {12, 28};
        case RNET_MSG_SIO_MULTI_XFER: return {10, 24};
        case RNET_MSG_RB_SYNC: return {20, 36};
        case RNET_MSG_RB_SEAL_ROWS: return {20, 34};  // plus 7 bytes a row
        case RNET_MSG_RB_BASELINE: return {26, 40};
        case RNET_MSG_RB_POST: return {18, 32};
        case RNET_MSG_RB_FRAME_COMMIT: return {10, 24};
        case RNET_MSG_RB_RESOLVED: return {6, 20};
        case RNET_MSG_PING:
        case RNET_MSG_PONG: return {8, 22};
        default: return {0, 0};
    }
}

// Appends little-endian fields; the encoder has checked the capacity for everything but INPUT records.
class Wire {
public:
    // The header goes out on construction, so the first field a caller appends lands at offset 10.
    Wire(uint8_t* buf, uint32_t magic, uint16_t type, uint32_t session) : buf_(buf) { u32(magic).u16(type).u32(session); }
    Wire& u8(uint8_t v) {
        buf_[pos_++] = v;
        return *this;
    }
    // Low byte first by shifting, whatever the host's byte order: 0x1234 becomes 34 12.
    Wire& u16(uint16_t v) { return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8)); }
    Wire& u32(uint32_t v) { return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16)); }
    // Reserved bytes are written, not skipped: the caller's buffer may hold old data, which would
    // otherwise be sent and summed.
    Wire& zero(size_t n) {
        std::memset(buf_ + pos_, 0, n);
        pos_ += n;
        return *this;
    }
    Wire& bytes(const uint8_t* p, size_t n) {
        if (n) std::memcpy(buf_ + pos_, p, n);
        pos_ += n;
        return *this;
    }
    size_t pos() const { return pos_; }
    int finish() {
        // The sum is taken before u32 moves pos_, so it covers header and body but not itself.
        // Must be the last call on a Wire, with 4 bytes of capacity left.
        const uint32_t sum = rnet_proto_checksum(buf_, pos_);
        u32(sum);
        return static_cast<int>(pos_);
    }

private:
    uint8_t* buf_;
    size_t pos_ = 0;
};

// Covers the fixed part only; encoders with a variable tail add their own check.
bool room(const uint8_t* buf, size_t cap, uint16_t type) { return buf && cap >= limits_of(type).encode_cap_min; }

// Built from single bytes, so it works at odd offsets such as the epoch at 11 in INPUT_CONFIRM.
uint16_t rd16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t rd32(const uint8_t* p) { return rd16(p) | (static_cast<uint32_t>(rd16(p + 2)) << 16); }

// Relies on the caller having verified the trailer and a body of at least 8 bytes, so the fixed
// fields are there and the record area starts at or before the trailer. Records come out with
// valid 0; rnet_ring_store ignores them until the caller sets it.
int decode_input(const uint8_t* d, size_t len, RNetDatagram* out) {
    out->input.count = d[11];
    out->input.epoch = rd16(d + 12);
    out->input.ack = rd32(d + 14);
    const int count = out->input.count;
    if (count < 1 || count > kRNetInputRecordsMax) return -1;
    const size_t end = len - kRNetTrailerBytes;
    size_t pos = kInputRecordsOffset;
    for (int i = 0; i < count; ++i) {
        // pos never passes end, so the unsigned difference cannot wrap. With one 8-byte payload
        // the datagram has 36 bytes: end is 32 and pos goes 18, 24, 32.
        if (end - pos < kInputRecordHeadBytes) return -1;
        RNetInputRecord& r = out->input.records[i];
        r.tick = rd32(d + pos);
        r.payload_len = rd16(d + pos + 4);
        pos += kInputRecordHeadBytes;
        // The first test protects the record's array, the second keeps the copy out of the
        // trailer.
        if (r.payload_len > kRNetInputPayloadMax || r.payload_len > end - pos) return -1;
        std::memcpy(r.payload, d + pos, r.payload_len);
        pos += r.payload_len;
    }
    // Bytes between the last record and the trailer are ignored.
    return 0;
}

}  // namespace

// An empty range gives the offset basis, and data is not touched then.
uint32_t rnet_proto_checksum(const void* data, size_t len) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t h = kFnvOffsetBasis;
    for (size_t i = 0; i < len; ++i) {
        // XOR before multiply is what makes this FNV-1a; the multiplication wraps modulo 2^32 by
        // design.
        h ^= p[i];
        h *= kFnvPrime;
    }
    return h;
}

uint32_t rnet_checksum(const void* data, size_t len) { return rnet_proto_checksum(data, len); }

int rnet_proto_encode_hello(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                            uint8_t players, uint8_t delay) {
    if (!room(buf, cap, RNET_MSG_HELLO)) return -1;
    return Wire(buf, magic, RNET_MSG_HELLO, session).u8(slot).u8(players).u8(delay).zero(1).finish();
}

namespace {

int encode_slot_only(uint8_t* buf, size_t cap, uint16_t type, uint32_t magic, uint32_t session, uint8_t slot) {
    if (!room(buf, cap, type)) return -1;
    return Wire(buf, magic, type, session).u8(slot).zero(3).finish();
}

}  // namespace

int rnet_proto_encode_ready(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                            const uint8_t* identity) {
    if (!identity) return encode_slot_only(buf, cap, RNET_MSG_READY, magic, session, slot);
    // The table's 18 bytes cover only the short form, so the long one computes its own need: 14 +
    // 96 + 4 = 114.
    if (!buf || cap < kReadyIdentityOffset + kRNetIdentityBytes + kRNetTrailerBytes) return -1;
    // No flag announces the identity; the receiver recognises it by the body length alone.
    return Wire(buf, magic, RNET_MSG_READY, session).u8(slot).zero(3).bytes(identity, kRNetIdentityBytes).finish();
}

int rnet_proto_encode_bye(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint8_t reason,
                          uint32_t tick) {
    if (!room(buf, cap, RNET_MSG_BYE)) return -1;
    return Wire(buf, magic, RNET_MSG_BYE, session).u8(slot).u8(reason).zero(2).u32(tick).finish();
}

int rnet_proto_encode_start(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint32_t tick) {
    if (!room(buf, cap, RNET_MSG_START)) return -1;
    // No sender slot travels here: the tick takes the bytes from offset 10, where most types put
    // the slot.
    return Wire(buf, magic, RNET_MSG_START, session).u32(tick).finish();
}

int rnet_proto_encode_input(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                            uint16_t epoch, uint32_t ack, const RNetInputRecord* records, int count) {
    // The upper limit also makes the count fit its single byte. A full message of 21 records with
    // 32-byte payloads takes 18 + 21 * 38 + 4 = 820 bytes, within kRNetDatagramMaxBytes.
    if (!room(buf, cap, RNET_MSG_INPUT) || !records || count < 1 || count > kRNetInputRecordsMax) return -1;
    Wire w(buf, magic, RNET_MSG_INPUT, session);
    w.u8(slot).u8(static_cast<uint8_t>(count)).u16(epoch).u32(ack);
    for (int i = 0; i < count; ++i) {
        const RNetInputRecord& r = records[i];
        if (r.payload_len > kRNetInputPayloadMax) return -1;
        // Checked per record since the lengths vary, and with the trailer counted in so that
        // finish has room. A refusal here leaves a partly written buffer that must not be sent.
        if (w.pos() + kInputRecordHeadBytes + r.payload_len + kRNetTrailerBytes > cap) return -1;
        w.u32(r.tick).u16(r.payload_len).bytes(r.payload, r.payload_len);
    }
    return w.finish();
}

int rnet_proto_encode_delay_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t delay,
                                 uint32_t activation_tick) {
    if (!room(buf, cap, RNET_MSG_DELAY_SYNC)) return -1;
    // Byte 10 is the delay, not a slot; the decoder leaves sender_slot at 0 for this type.
    return Wire(buf, magic, RNET_MSG_DELAY_SYNC, session).u8(delay).zero(3).u32(activation_tick).finish();
}

int rnet_proto_encode_input_confirm(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t hash) {
    if (!room(buf, cap, RNET_MSG_INPUT_CONFIRM)) return -1;
    // The padding byte follows the epoch, which puts the epoch at 11 and the tick at 14.
    return Wire(buf, magic, RNET_MSG_INPUT_CONFIRM, session).u8(slot).u16(epoch).zero(1).u32(tick).u32(hash).finish();
}

int rnet_proto_encode_state_begin(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint8_t op, uint8_t subject_slot, uint32_t id, uint32_t size, uint32_t hash) {
    if (!room(buf, cap, RNET_MSG_STATE_BEGIN)) return -1;
    return Wire(buf, magic, RNET_MSG_STATE_BEGIN, session)
        .u8(slot).u8(op).u8(subject_slot).zero(1).u32(id).u32(size).u32(hash)
        .finish();
}

int rnet_proto_encode_state_chunk(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t id, uint32_t offset, const uint8_t* payload, size_t len) {
    // An empty chunk is refused here and by the decoder. The largest one makes a datagram of 30 +
    // 1120 = 1150 bytes.
    if (!buf || !payload || len == 0 || len > kRNetStateChunkMax) return -1;
    // len is already bounded, so the sum cannot overflow and the 16-bit cast below loses nothing.
    if (cap < limits_of(RNET_MSG_STATE_CHUNK).encode_cap_min + len) return -1;
    return Wire(buf, magic, RNET_MSG_STATE_CHUNK, session)
        .u8(slot).zero(3).u32(id).u32(offset).u16(static_cast<uint16_t>(len)).zero(2).bytes(payload, len)
        .finish();
}

int rnet_proto_encode_state_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                uint32_t id, uint32_t acked) {
    if (!room(buf, cap, RNET_MSG_STATE_ACK)) return -1;
    return Wire(buf, magic, RNET_MSG_STATE_ACK, session).u8(slot).zero(3).u32(id).u32(acked).finish();
}

namespace {

// Probe and reply share one layout, and the decoder reads both in one case; a change here affects
// both.
int encode_probe(uint8_t* buf, size_t cap, uint16_t type, uint32_t magic, uint32_t session, uint8_t slot,
                 uint8_t op, uint8_t subject_slot, uint8_t have, uint32_t size, uint32_t hash) {
    if (!room(buf, cap, type)) return -1;
    return Wire(buf, magic, type, session).u8(slot).u8(op).u8(subject_slot).u8(have).u32(size).u32(hash).finish();
}

}  // namespace

int rnet_proto_encode_state_probe(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint8_t op, uint8_t subject_slot, uint32_t size, uint32_t hash) {
    // The byte that says "have" in a reply is sent as 0 in a probe, and the decoder does not
    // report it there.
    return encode_probe(buf, cap, RNET_MSG_STATE_PROBE, magic, session, slot, op, subject_slot, 0, size, hash);
}

int rnet_proto_encode_state_probe_reply(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session,
                                        uint8_t slot, uint8_t op, uint8_t subject_slot, uint8_t have,
                                        uint32_t size, uint32_t hash) {
    return encode_probe(buf, cap, RNET_MSG_STATE_PROBE_REPLY, magic, session, slot, op, subject_slot, have, size,
                        hash);
}

int rnet_proto_encode_sio_multi_xfer(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d) {
    if (!room(buf, cap, RNET_MSG_SIO_MULTI_XFER)) return -1;
    return Wire(buf, magic, RNET_MSG_SIO_MULTI_XFER, session).u8(slot).u8(a).u32(b).u16(c).u16(d).finish();
}

int rnet_proto_encode_rb_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                              uint8_t subject_slot, uint8_t kind, uint8_t flags, uint32_t episode, uint32_t first,
                              uint32_t second, int32_t third) {
    if (!room(buf, cap, RNET_MSG_RB_SYNC)) return -1;
    // The signed field travels as its two's complement bits, -1 as FF FF FF FF, and the decoder
    // casts it back.
    return Wire(buf, magic, RNET_MSG_RB_SYNC, session)
        .u8(slot).u8(subject_slot).u8(kind).u8(flags).u32(episode).u32(first).u32(second)
        .u32(static_cast<uint32_t>(third))
        .finish();
}

int rnet_proto_encode_rb_seal_rows(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                   uint8_t rows_slot, uint32_t episode, uint32_t seal_base_tick,
                                   uint32_t target_tick, uint32_t first_tick, const uint8_t (*rows)[8],
                                   int count) {
    if (count < 0) return -1;
    // Rows beyond the limit are dropped without an error, and the returned size is the only hint;
    // a caller with more rows has to split them over several calls.
    if (count > kRNetSealRowsMax) count = kRNetSealRowsMax;
    if (!buf || (count > 0 && !rows)) return -1;
    // Uses the count after the cut: 24 rows need 34 + 7 * 24 = 202 bytes.
    if (cap < limits_of(RNET_MSG_RB_SEAL_ROWS).encode_cap_min + kRNetSealRowWireBytes * static_cast<size_t>(count))
        return -1;
    Wire w(buf, magic, RNET_MSG_RB_SEAL_ROWS, session);
    w.u8(slot).u8(rows_slot).u16(static_cast<uint16_t>(count)).u32(episode).u32(seal_base_tick).u32(target_tick)
        .u32(first_tick);
    // Each row has 8 bytes in memory but 7 on the wire, so whatever the eighth holds is lost.
    for (int i = 0; i < count; ++i) w.bytes(rows[i], kRNetSealRowWireBytes);
    return w.finish();
}

int rnet_proto_encode_rb_baseline(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t episode, uint32_t load_tick, uint32_t core_digest, uint32_t flags,
                                  uint32_t av_digest, uint32_t ext_digest) {
    if (!room(buf, cap, RNET_MSG_RB_BASELINE)) return -1;
    // flags sits between core_digest and av_digest, so the three digests are not adjacent. Fields
    // start at 12 because only one padding byte follows the slot.
    return Wire(buf, magic, RNET_MSG_RB_BASELINE, session)
        .u8(slot).zero(1).u32(episode).u32(load_tick).u32(core_digest).u32(flags).u32(av_digest).u32(ext_digest)
        .finish();
}

int rnet_proto_encode_rb_post(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                              uint8_t flag, uint32_t episode, uint32_t tip_tick, uint32_t core_digest,
                              uint32_t av_digest) {
    if (!room(buf, cap, RNET_MSG_RB_POST)) return -1;
    return Wire(buf, magic, RNET_MSG_RB_POST, session)
        .u8(slot).u8(flag).u32(episode).u32(tip_tick).u32(core_digest).u32(av_digest)
        .finish();
}

int rnet_proto_encode_rb_frame_commit(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                      uint8_t timeline, uint32_t tick, uint32_t digest) {
    if (!room(buf, cap, RNET_MSG_RB_FRAME_COMMIT)) return -1;
    // The timeline takes the byte after the slot, which leaves tick at 12 and digest at 16.
    return Wire(buf, magic, RNET_MSG_RB_FRAME_COMMIT, session).u8(slot).u8(timeline).u32(tick).u32(digest).finish();
}

int rnet_proto_encode_rb_resolved(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t tick) {
    if (!room(buf, cap, RNET_MSG_RB_RESOLVED)) return -1;
    return Wire(buf, magic, RNET_MSG_RB_RESOLVED, session).u8(slot).zero(1).u32(tick).finish();
}

namespace {

// Carries the stamp unchanged for both directions. As a 32-bit count it wraps, but an unsigned
// difference survives that: from 0xFFFFFFF0 to 0x10 is 32.
int encode_stamp(uint8_t* buf, size_t cap, uint16_t type, uint32_t magic, uint32_t session, uint8_t slot, uint32_t stamp) {
    if (!room(buf, cap, type)) return -1;
    return Wire(buf, magic, type, session).u8(slot).zero(3).u32(stamp).finish();
}

}  // namespace

int rnet_proto_encode_ping(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t stamp) {
    return encode_stamp(buf, cap, RNET_MSG_PING, magic, session, slot, stamp);
}

int rnet_proto_encode_pong(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t stamp) {
    return encode_stamp(buf, cap, RNET_MSG_PONG, magic, session, slot, stamp);
}

// The checks run from cheap to costly and each one makes the next possible: length before magic,
// magic before checksum, body size before fields. After a -1 the output may be partly filled, type
// and session included, and must not be used.
int rnet_proto_decode(const uint8_t* d, size_t len, uint32_t magic, RNetDatagram* out) {
    if (!d || !out) return -1;
    // Optional fields missing from a datagram read as 0 because of this, as does the eighth byte
    // of each seal row.
    std::memset(out, 0, sizeof *out);
    // A datagram holds at least its header and its trailer.
    if (len < kRNetHeaderBytes + kRNetTrailerBytes) return -1;
    if (rd32(d) != magic) return -1;
    out->type = rd16(d + 4);
    out->session_id = rd32(d + 6);
    // The trailer is found from the received length, so a datagram cut short or extended fails
    // here, barring a chance match.
    if (rd32(d + len - kRNetTrailerBytes) != rnet_proto_checksum(d, len - kRNetTrailerBytes)) return -1;
    const TypeLimits limits = limits_of(out->type);
    const size_t body = len - kRNetHeaderBytes - kRNetTrailerBytes;
    // From here on the fixed fields can be read without further checks: RB_BASELINE's last one
    // ends at offset 36, which is 10 + 26. Longer bodies pass, and what no case reads is ignored.
    if (limits.body_min == 0 || body < limits.body_min) return -1;
    // In these two types byte 10 belongs to the tick or the delay.
    if (out->type != RNET_MSG_START && out->type != RNET_MSG_DELAY_SYNC) out->sender_slot = d[10];
    switch (out->type) {
        case RNET_MSG_HELLO:
            out->hello.players = d[11];
            out->hello.delay = d[12];
            return 0;
        case RNET_MSG_READY:
            // The long form needs a body of 14 - 10 + 96 = 100 bytes. One of 4 to 99 bytes is
            // still a valid READY, with has_identity left at 0.
            if (body >= kReadyIdentityOffset - kRNetHeaderBytes + kRNetIdentityBytes) {
                out->ready.has_identity = 1;
                std::memcpy(out->ready.identity, d + kReadyIdentityOffset, kRNetIdentityBytes);
            }
            return 0;
        case RNET_MSG_BYE:
            out->bye.reason = d[11];
            // The tick is read only from a body of 8 bytes or more; a shorter goodbye leaves it at
            // 0.
            if (body >= kByeTickOffset - kRNetHeaderBytes + 4) out->bye.tick = rd32(d + kByeTickOffset);
            return 0;
        case RNET_MSG_START:
            out->start.tick = rd32(d + 10);
            return 0;
        case RNET_MSG_INPUT:
            return decode_input(d, len, out);
        case RNET_MSG_DELAY_SYNC:
            out->delay_sync.delay = d[10];
            out->delay_sync.activation_tick = rd32(d + 14);
            return 0;
        case RNET_MSG_INPUT_CONFIRM:
            out->confirm.epoch = rd16(d + 11);
            out->confirm.tick = rd32(d + 14);
            out->confirm.hash = rd32(d + 18);
            return 0;
        case RNET_MSG_STATE_BEGIN:
            out->state.op = d[11];
            out->state.subject_slot = d[12];
            out->state.id = rd32(d + 14);
            out->state.size = rd32(d + 18);
            out->state.hash = rd32(d + 22);
            return 0;
        case RNET_MSG_STATE_CHUNK: {
            out->state.id = rd32(d + 14);
            out->state.offset = rd32(d + 18);
            const uint16_t n = rd16(d + 22);
            // The minimum body of 16 makes len at least 30, so the subtraction cannot wrap. A
            // chunk of 100 bytes needs a datagram of at least 130.
            if (n < 1 || n > kRNetStateChunkMax || len - kChunkPayloadOffset - kRNetTrailerBytes < n) return -1;
            out->state.payload_len = n;
            std::memcpy(out->state.payload, d + kChunkPayloadOffset, n);
            return 0;
        }
        case RNET_MSG_STATE_ACK:
            out->state.id = rd32(d + 14);
            out->state.acked = rd32(d + 18);
            return 0;
        case RNET_MSG_STATE_PROBE:
        case RNET_MSG_STATE_PROBE_REPLY:
            out->state.op = d[11];
            out->state.subject_slot = d[12];
            if (out->type == RNET_MSG_STATE_PROBE_REPLY) out->state.have = d[13];
            out->state.size = rd32(d + 14);
            out->state.hash = rd32(d + 18);
            return 0;
        case RNET_MSG_SIO_MULTI_XFER:
            out->sio.a = d[11];
            out->sio.b = rd32(d + 12);
            out->sio.c = rd16(d + 16);
            out->sio.d = rd16(d + 18);
            return 0;
        case RNET_MSG_RB_SYNC:
            out->rb_sync.subject_slot = d[11];
            out->rb_sync.kind = d[12];
            out->rb_sync.flags = d[13];
            out->rb_sync.episode = rd32(d + 14);
            out->rb_sync.first = rd32(d + 18);
            out->rb_sync.second = rd32(d + 22);
            out->rb_sync.third = static_cast<int32_t>(rd32(d + 26));
            return 0;
        case RNET_MSG_RB_SEAL_ROWS: {
            const uint16_t count = rd16(d + 12);
            // Bounds the count before the copy, since the rows array holds exactly this many.
            // Unlike the encoder, the decoder refuses a larger count and does not cut it.
            if (count > kRNetSealRowsMax) return -1;
            // Two rows need 30 + 14 + 4 = 48 bytes.
            if (len < kSealRowsOffset + kRNetSealRowWireBytes * count + kRNetTrailerBytes) return -1;
            // The slot the rows belong to, from byte 11; the machine that sent them is in
            // sender_slot.
            out->rb_seal.slot = d[11];
            out->rb_seal.count = count;
            out->rb_seal.episode = rd32(d + 14);
            out->rb_seal.seal_base_tick = rd32(d + 18);
            out->rb_seal.target_tick = rd32(d + 22);
            out->rb_seal.first_tick = rd32(d + 26);
            for (uint16_t i = 0; i < count; ++i)
                std::memcpy(out->rb_seal.rows[i], d + kSealRowsOffset + kRNetSealRowWireBytes * i, kRNetSealRowWireBytes);
            return 0;
        }
        case RNET_MSG_RB_BASELINE:
            out->rb_baseline.episode = rd32(d + 12);
            out->rb_baseline.load_tick = rd32(d + 16);
            out->rb_baseline.core_digest = rd32(d + 20);
            out->rb_baseline.flags = rd32(d + 24);
            out->rb_baseline.av_digest = rd32(d + 28);
            out->rb_baseline.ext_digest = rd32(d + 32);
            return 0;
        case RNET_MSG_RB_POST:
            out->rb_post.flag = d[11];
            out->rb_post.episode = rd32(d + 12);
            out->rb_post.tip_tick = rd32(d + 16);
            out->rb_post.core_digest = rd32(d + 20);
            out->rb_post.av_digest = rd32(d + 24);
            return 0;
        case RNET_MSG_RB_FRAME_COMMIT:
            out->rb_commit.timeline = d[11];
            out->rb_commit.tick = rd32(d + 12);
            out->rb_commit.digest = rd32(d + 16);
            return 0;
        case RNET_MSG_RB_RESOLVED:
            out->rb_resolved.tick = rd32(d + 12);
            return 0;
        // Both answer into the ping group, so a caller tells them apart by type.
        case RNET_MSG_PING:
        case RNET_MSG_PONG:
            out->ping.stamp = rd32(d + 14);
            return 0;
        // Unknown types were refused by the body minimum already; this catches a type that has a
        // row in limits_of but no case here.
        default:
            return -1;
    }
}

void rnet_ring_clear(RNetInputRecord* ring) {
    // All-zero records have valid 0, which is the empty state the other ring functions test for.
    // The array must hold kRNetRingTicks records.
    if (ring) std::memset(ring, 0, sizeof(RNetInputRecord) * kRNetRingTicks);
}

void rnet_ring_store(RNetInputRecord* ring, const RNetInputRecord* record) {
    if (!ring || !record || !record->valid) return;
    // Ticks 5 and 133 share index 5, and the later call wins even with the older tick. As 128
    // divides 2^32, the index runs on without a jump when the tick wraps.
    ring[record->tick % kRNetRingTicks] = *record;
}

int rnet_ring_get(const RNetInputRecord* ring, uint32_t tick, RNetInputRecord* out) {
    if (!ring) return 0;
    const RNetInputRecord& r = ring[tick % kRNetRingTicks];
    // The tick is compared too, since the slot may hold another lap: asking for 5 while 133 is
    // stored finds nothing.
    if (!r.valid || r.tick != tick) return 0;
    // A null out makes this a plain test for presence; on a miss out is left untouched.
    if (out) *out = r;
    return 1;
}

// 0 also comes from a ring whose only record is tick 0; rnet_ring_get with tick 0 tells that from
// an empty one.
uint32_t rnet_ring_highest_valid(const RNetInputRecord* ring) {
    uint32_t best = 0;
    if (!ring) return best;
    for (uint32_t i = 0; i < kRNetRingTicks; ++i)
        if (ring[i].valid && ring[i].tick > best) best = ring[i].tick;
    return best;
}

const char* rnet_version_string() { return "0.1.0"; }
