// The peer datagram protocol: every encoder's bytes against datagrams laid out by hand from the wire
// tables, decoding them back, the decoder's refusals, and the input rings.
#include "net/rnet_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Four distinct bytes, so a swapped byte order in the header shows up.
constexpr uint32_t kSession = 0xA1B2C3D4;

// A little-endian field of 1, 2 or 4 bytes, or raw bytes.
struct F {
    // Width in bytes. Besides 1, 2 and 4, the tables use 3 for runs of zero bytes and 8 to write
    // an eight-byte payload as one number.
    int width;
    uint64_t value;
};

// Appends each value low byte first, whatever the byte order of the host: {4, 0x01020304} becomes
// 04 03 02 01. Bits above the given width are dropped, and a width above 8 would shift too far.
Bytes fields(std::initializer_list<F> list) {
    Bytes b;
    for (const F& f : list)
        for (int i = 0; i < f.width; ++i) b.push_back(static_cast<uint8_t>(f.value >> (8 * i)));
    return b;
}

// The first argument is taken by value, so a caller's vector stays unchanged and can be used
// again, as datagram() does with d.
Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// 32-bit FNV-1a: xor the byte in first, then multiply, with the product wrapping modulo 2^32.
// Computing it here keeps the expected trailers independent of the encoders under test.
uint32_t fnv1a(const Bytes& b) {
    uint32_t h = 2166136261u;
    for (uint8_t c : b) h = (h ^ c) * 16777619u;
    return h;
}

// Header, body and trailer, as the wire tables lay them out.
Bytes datagram(uint16_t type, const Bytes& body, uint32_t magic = kRNetMagic, uint32_t session = kSession) {
    // The header is 10 bytes: magic at 0, type at 4, session at 6. With the 4-byte trailer, each
    // datagram is its body plus 14 bytes.
    Bytes d = cat(fields({{4, magic}, {2, type}, {4, session}}), body);
    // The trailer hashes header and body but not itself. Because it is computed from whatever was
    // passed in, a deliberately wrong magic or body still gets a matching trailer.
    return cat(d, fields({{4, fnv1a(d)}}));
}

// Builds a valid record with the unused payload bytes zero. The copy has no bounds check, so the
// list must fit in the payload array.
RNetInputRecord record(uint32_t tick, std::initializer_list<uint8_t> payload) {
    RNetInputRecord r{};
    r.tick = tick;
    r.payload_len = static_cast<uint16_t>(payload.size());
    std::copy(payload.begin(), payload.end(), r.payload);
    r.valid = 1;
    return r;
}

// An identity of distinct bytes.
const uint8_t* const kIdentity = [] {
    // Static storage keeps the returned pointer usable after the lambda ends.
    static uint8_t bytes[kRNetIdentityBytes];
    for (size_t i = 0; i < kRNetIdentityBytes; ++i) bytes[i] = static_cast<uint8_t>(0x40 + i);
    return bytes;
}();

// In memory a row has 8 bytes, on the wire only 7. The first row starts with 0x1234 stored low
// byte first, followed by five single bytes; the last byte, 0 here, is not sent. It has to be 0,
// because the decoded rows are compared over all 16 bytes.
const uint8_t kSealRows[2][8] = {{0x34, 0x12, 0x80, 0x7F, 1, 0, 1, 0}, {0xFF, 0xFF, 0x01, 0xFE, 0, 1, 1, 0}};
const uint8_t kChunk[3] = {9, 8, 7};

using Encoder = std::function<int(uint8_t*, size_t)>;

// One message seen from both sides: encode must produce exactly expected, and decoded_right
// inspects the struct that decoding those bytes gives.
struct WireCase {
    const char* name;
    // This can exceed the message's real length: a HELLO is 18 bytes long, yet its encoder asks
    // for 20.
    size_t min_cap;  // the smallest buffer the encoder takes for this message
    // Takes the buffer and its capacity and returns the length written, or a negative number on
    // refusal.
    Encoder encode;
    Bytes expected;
    std::function<bool(const RNetDatagram&)> decoded_right;
};

// Builds the table anew on each call. The layout, minimum-buffer and changed-byte tests all walk
// it, so a message added here is covered by all three.
std::vector<WireCase> wire_cases() {
    // The INPUT case captures this array by value, because its lambda runs after this function has
    // returned. The second record has no payload, which checks that the next record starts right
    // after the previous payload with no padding.
    const RNetInputRecord inputs[2] = {record(100, {1, 2, 3, 4, 5, 6, 7, 8}), record(101, {})};
    return {
        {"HELLO", 20, [](uint8_t* b, size_t c) { return rnet_proto_encode_hello(b, c, kRNetMagic, kSession, 1, 2, 4); },
         datagram(1, fields({{1, 1}, {1, 2}, {1, 4}, {1, 0}})),
         [](const RNetDatagram& m) { return m.sender_slot == 1 && m.hello.players == 2 && m.hello.delay == 4; }},
        {"READY", 18, [](uint8_t* b, size_t c) { return rnet_proto_encode_ready(b, c, kRNetMagic, kSession, 1); },
         datagram(2, fields({{1, 1}, {3, 0}})),
         [](const RNetDatagram& m) { return m.sender_slot == 1 && !m.ready.has_identity; }},
        {"READY with the machine's identity", 114,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_ready(b, c, kRNetMagic, kSession, 1, kIdentity); },
         datagram(2, cat(fields({{1, 1}, {3, 0}}), Bytes(kIdentity, kIdentity + kRNetIdentityBytes))),
         [](const RNetDatagram& m) {
             // The identity is optional. Its presence shows only in the length: 114 bytes instead
             // of 18, which makes the identity 96 bytes.
             return m.ready.has_identity && std::memcmp(m.ready.identity, kIdentity, kRNetIdentityBytes) == 0;
         }},
        {"START", 20, [](uint8_t* b, size_t c) { return rnet_proto_encode_start(b, c, kRNetMagic, kSession, 0x01020304); },
         datagram(3, fields({{4, 0x01020304}})), [](const RNetDatagram& m) { return m.start.tick == 0x01020304; }},
        {"INPUT", 42,
         [inputs](uint8_t* b, size_t c) { return rnet_proto_encode_input(b, c, kRNetMagic, kSession, 1, 7, 99, inputs, 2); },
         datagram(4, cat(fields({{1, 1}, {1, 2}, {2, 7}, {4, 99}, {4, 100}, {2, 8}, {8, 0x0807060504030201}}),
                         fields({{4, 101}, {2, 0}}))),
         [](const RNetDatagram& m) {
             // The 42 bytes are 10 of header, 8 of fixed fields, 6 + 8 for tick 100, 6 + 0 for
             // tick 101, and 4 of trailer.
             return m.sender_slot == 1 && m.input.count == 2 && m.input.epoch == 7 && m.input.ack == 99 &&
                    m.input.records[0].tick == 100 && m.input.records[0].payload_len == 8 &&
                    m.input.records[0].payload[7] == 8 && m.input.records[1].tick == 101 &&
                    m.input.records[1].payload_len == 0;
         }},
        {"DELAY_SYNC", 24, [](uint8_t* b, size_t c) { return rnet_proto_encode_delay_sync(b, c, kRNetMagic, kSession, 6, 516); },
         datagram(5, fields({{1, 6}, {3, 0}, {4, 516}})),
         [](const RNetDatagram& m) { return m.delay_sync.delay == 6 && m.delay_sync.activation_tick == 516; }},
        {"INPUT_CONFIRM", 28,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_input_confirm(b, c, kRNetMagic, kSession, 1, 0x0203, 55, 0xDEADBEEF);
         },
         datagram(6, fields({{1, 1}, {2, 0x0203}, {1, 0}, {4, 55}, {4, 0xDEADBEEF}})),
         [](const RNetDatagram& m) {
             // The epoch follows the one-byte slot directly and so lies at odd offset 11; it
             // cannot be read as an aligned 16-bit value.
             return m.sender_slot == 1 && m.confirm.epoch == 0x0203 && m.confirm.tick == 55 && m.confirm.hash == 0xDEADBEEF;
         }},
        {"BYE", 22, [](uint8_t* b, size_t c) { return rnet_proto_encode_bye(b, c, kRNetMagic, kSession, 1); },
         datagram(7, fields({{1, 1}, {1, 0}, {2, 0}, {4, 0}})),
         [](const RNetDatagram& m) { return m.sender_slot == 1 && m.bye.reason == RNET_BYE_QUIT && m.bye.tick == 0; }},
        {"BYE with its reason", 22,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_bye(b, c, kRNetMagic, kSession, 0, RNET_BYE_APART, 4321); },
         datagram(7, fields({{1, 0}, {1, RNET_BYE_APART}, {2, 0}, {4, 4321}})),
         [](const RNetDatagram& m) { return m.bye.reason == RNET_BYE_APART && m.bye.tick == 4321; }},
        {"PING", 22, [](uint8_t* b, size_t c) { return rnet_proto_encode_ping(b, c, kRNetMagic, kSession, 1, 0xCAFE0001); },
         datagram(26, fields({{1, 1}, {3, 0}, {4, 0xCAFE0001}})),
         [](const RNetDatagram& m) { return m.sender_slot == 1 && m.ping.stamp == 0xCAFE0001; }},
        {"PONG", 22, [](uint8_t* b, size_t c) { return rnet_proto_encode_pong(b, c, kRNetMagic, kSession, 0, 77); },
         datagram(27, fields({{1, 0}, {3, 0}, {4, 77}})), [](const RNetDatagram& m) { return m.ping.stamp == 77; }},
        {"STATE_BEGIN", 32,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_state_begin(b, c, kRNetMagic, kSession, 0, 2, 1, 5, 1000, 0xCAFEBABE);
         },
         datagram(8, fields({{1, 0}, {1, 2}, {1, 1}, {1, 0}, {4, 5}, {4, 1000}, {4, 0xCAFEBABE}})),
         [](const RNetDatagram& m) {
             return m.state.op == 2 && m.state.subject_slot == 1 && m.state.id == 5 && m.state.size == 1000 &&
                    m.state.hash == 0xCAFEBABE;
         }},
        {"STATE_CHUNK", 33,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_state_chunk(b, c, kRNetMagic, kSession, 0, 5, 1120, kChunk, 3); },
         datagram(9, fields({{1, 0}, {3, 0}, {4, 5}, {4, 1120}, {2, 3}, {2, 0}, {1, 9}, {1, 8}, {1, 7}})),
         [](const RNetDatagram& m) {
             // Only payload_len bytes of the payload count. Offset 1120 equals one payload of the
             // largest size the encoder takes, so this chunk could directly follow a full first
             // one.
             return m.state.id == 5 && m.state.offset == 1120 && m.state.payload_len == 3 && m.state.payload[2] == 7;
         }},
        {"STATE_ACK", 26, [](uint8_t* b, size_t c) { return rnet_proto_encode_state_ack(b, c, kRNetMagic, kSession, 1, 5, 2240); },
         datagram(10, fields({{1, 1}, {3, 0}, {4, 5}, {4, 2240}})),
         [](const RNetDatagram& m) { return m.sender_slot == 1 && m.state.id == 5 && m.state.acked == 2240; }},
        {"STATE_PROBE", 28,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_state_probe(b, c, kRNetMagic, kSession, 0, 3, 1, 4096, 0x11223344); },
         datagram(11, fields({{1, 0}, {1, 3}, {1, 1}, {1, 0}, {4, 4096}, {4, 0x11223344}})),
         [](const RNetDatagram& m) {
             // Unlike STATE_BEGIN, a probe carries no id; op, subject slot, size and hash are all
             // it has.
             return m.state.op == 3 && m.state.subject_slot == 1 && m.state.size == 4096 && m.state.hash == 0x11223344;
         }},
        {"STATE_PROBE_REPLY", 28,
         [](uint8_t* b, size_t c) {
             // The layout is that of STATE_PROBE, except that the byte which is zero there holds
             // the have flag here.
             return rnet_proto_encode_state_probe_reply(b, c, kRNetMagic, kSession, 1, 3, 1, 1, 4096, 0x11223344);
         },
         datagram(12, fields({{1, 1}, {1, 3}, {1, 1}, {1, 1}, {4, 4096}, {4, 0x11223344}})),
         [](const RNetDatagram& m) { return m.state.have == 1 && m.state.size == 4096 && m.state.op == 3; }},
        {"SIO_MULTI_XFER", 24,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_sio_multi_xfer(b, c, kRNetMagic, kSession, 1, 0x5A, 0x01020304, 0x0506, 0x0708);
         },
         datagram(13, fields({{1, 1}, {1, 0x5A}, {4, 0x01020304}, {2, 0x0506}, {2, 0x0708}})),
         [](const RNetDatagram& m) {
             return m.sio.a == 0x5A && m.sio.b == 0x01020304 && m.sio.c == 0x0506 && m.sio.d == 0x0708;
         }},
        {"RB_SYNC", 36,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_rb_sync(b, c, kRNetMagic, kSession, 1, 0, 1, 3, 9, 10, 11, -5); },
         datagram(20, fields({{1, 1}, {1, 0}, {1, 1}, {1, 3}, {4, 9}, {4, 10}, {4, 11}, {4, 0xFFFFFFFB}})),
         [](const RNetDatagram& m) {
             // The last field is signed and travels as two's complement: -5 is sent as 0xFFFFFFFB
             // and must come back negative.
             return m.rb_sync.subject_slot == 0 && m.rb_sync.kind == 1 && m.rb_sync.flags == 3 && m.rb_sync.episode == 9 &&
                    m.rb_sync.first == 10 && m.rb_sync.second == 11 && m.rb_sync.third == -5;
         }},
        {"RB_SEAL_ROWS", 48,
         [](uint8_t* b, size_t c) {
             return rnet_proto_encode_rb_seal_rows(b, c, kRNetMagic, kSession, 1, 1, 9, 100, 130, 101, kSealRows, 2);
         },
         datagram(21, fields({{1, 1}, {1, 1}, {2, 2}, {4, 9}, {4, 100}, {4, 130}, {4, 101},
                              {2, 0x1234}, {1, 0x80}, {1, 0x7F}, {1, 1}, {1, 0}, {1, 1},
                              {2, 0xFFFF}, {1, 0x01}, {1, 0xFE}, {1, 0}, {1, 1}, {1, 1}})),
         [](const RNetDatagram& m) {
             // Comparing whole 8-byte rows also checks that the decoder puts each 7-byte wire row
             // at an 8-byte step and leaves the last byte zero.
             return m.rb_seal.slot == 1 && m.rb_seal.count == 2 && m.rb_seal.episode == 9 &&
                    m.rb_seal.seal_base_tick == 100 && m.rb_seal.target_tick == 130 && m.rb_seal.first_tick == 101 &&
                    std::memcmp(m.rb_seal.rows, kSealRows, sizeof kSealRows) == 0;
         }},
        {"RB_BASELINE", 40,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_rb_baseline(b, c, kRNetMagic, kSession, 1, 9, 100, 0xAA, 1, 0xBB, 0xCC); },
         datagram(22, fields({{1, 1}, {1, 0}, {4, 9}, {4, 100}, {4, 0xAA}, {4, 1}, {4, 0xBB}, {4, 0xCC}})),
         [](const RNetDatagram& m) {
             // With two single bytes and six 32-bit fields the body is 26 bytes, the limit that
             // the test of short datagrams probes from both sides.
             return m.rb_baseline.episode == 9 && m.rb_baseline.load_tick == 100 && m.rb_baseline.core_digest == 0xAA &&
                    m.rb_baseline.flags == 1 && m.rb_baseline.av_digest == 0xBB && m.rb_baseline.ext_digest == 0xCC;
         }},
        {"RB_POST", 32,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_rb_post(b, c, kRNetMagic, kSession, 1, 1, 9, 140, 0xAA, 0xBB); },
         datagram(23, fields({{1, 1}, {1, 1}, {4, 9}, {4, 140}, {4, 0xAA}, {4, 0xBB}})),
         [](const RNetDatagram& m) {
             return m.rb_post.flag == 1 && m.rb_post.episode == 9 && m.rb_post.tip_tick == 140 &&
                    m.rb_post.core_digest == 0xAA && m.rb_post.av_digest == 0xBB;
         }},
        {"RB_FRAME_COMMIT", 24,
         [](uint8_t* b, size_t c) { return rnet_proto_encode_rb_frame_commit(b, c, kRNetMagic, kSession, 1, 0xA9, 77, 0x12345678); },
         datagram(24, fields({{1, 1}, {1, 0xA9}, {4, 77}, {4, 0x12345678}})),
         [](const RNetDatagram& m) { return m.rb_commit.timeline == 0xA9 && m.rb_commit.tick == 77 && m.rb_commit.digest == 0x12345678; }},
        {"RB_RESOLVED", 20, [](uint8_t* b, size_t c) { return rnet_proto_encode_rb_resolved(b, c, kRNetMagic, kSession, 1, 88); },
         datagram(25, fields({{1, 1}, {1, 0}, {4, 88}})), [](const RNetDatagram& m) { return m.rb_resolved.tick == 88; }},
    };
}

// Runs an encoder with the stated capacity and returns only the bytes it reports. An empty result
// means refusal, which is unambiguous because even a bare header and trailer take 14 bytes.
Bytes encode(const Encoder& e, size_t cap = kRNetDatagramMaxBytes) {
    // The 0xEE fill reveals a byte that was counted but never written, such as a reserved zero.
    // The 16 extra bytes keep a small overrun inside the vector.
    Bytes b(cap + 16, 0xEE);
    const int n = e(b.data(), cap);
    if (n < 0) return {};
    b.resize(static_cast<size_t>(n));
    return b;
}

// The vector's size is the datagram length the decoder sees, so a test shortens a message just by
// passing fewer bytes.
int decode(const Bytes& b, RNetDatagram* m, uint32_t magic = kRNetMagic) {
    return rnet_proto_decode(b.data(), b.size(), magic, m);
}

TEST(PeerProtocol, EveryMessageMatchesItsWireLayoutAndDecodesBack) {
    // One static struct serves all the cases and stays off the stack; each decode writes over the
    // previous result.
    static RNetDatagram m;
    for (const WireCase& c : wire_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes wire = encode(c.encode);
        EXPECT_EQ(wire, c.expected);
        // Stops the test on failure, since the checks below would otherwise read fields this
        // message never filled.
        ASSERT_EQ(decode(wire, &m), 0);
        // Byte 4 is the low half of the 16-bit type. That is enough here, as the highest type in
        // the table is 27.
        EXPECT_EQ(m.type, c.expected[4]);
        EXPECT_EQ(m.session_id, kSession);
        EXPECT_TRUE(c.decoded_right(m));
    }
}

TEST(PeerProtocol, EncodersRefuseABufferBelowTheirMinimum) {
    for (const WireCase& c : wire_cases()) {
        SCOPED_TRACE(c.name);
        // Tries one byte below the minimum and then the minimum itself, so a limit that is off by
        // one in either direction fails.
        EXPECT_TRUE(encode(c.encode, c.min_cap - 1).empty());
        EXPECT_FALSE(encode(c.encode, c.min_cap).empty());
    }
    // One record without payload fits in the 32 bytes an INPUT needs at least.
    const RNetInputRecord empty = record(3, {});
    uint8_t buf[32];
    EXPECT_EQ(rnet_proto_encode_input(buf, 31, kRNetMagic, kSession, 0, 0, 0, &empty, 1), -1);
    // The message is only 28 bytes long (10 + 8 + 6 + 4), yet a 31-byte buffer is refused: the
    // minimum is a fixed limit, separate from the computed length.
    EXPECT_EQ(rnet_proto_encode_input(buf, 32, kRNetMagic, kSession, 0, 0, 0, &empty, 1), 28);
    // A seal-rows message without rows is 34 bytes.
    EXPECT_EQ(rnet_proto_encode_rb_seal_rows(buf, 32, kRNetMagic, kSession, 0, 0, 0, 0, 0, 0, nullptr, 0), -1);
    uint8_t seal[40];
    // With a count of 0, null rows are accepted and the fixed part alone goes out: 10 + 20 + 4 =
    // 34 bytes.
    EXPECT_EQ(rnet_proto_encode_rb_seal_rows(seal, 34, kRNetMagic, kSession, 0, 0, 0, 0, 0, 0, nullptr, 0), 34);
}

TEST(PeerProtocol, EncodersRefuseArgumentsOutOfRange) {
    static uint8_t buf[kRNetDatagramMaxBytes];
    // One record more than the 21 an INPUT may carry. All are valid and empty, so the count alone
    // decides.
    static RNetInputRecord records[22];
    for (RNetInputRecord& r : records) r = record(1, {});
    EXPECT_EQ(rnet_proto_encode_input(buf, sizeof buf, kRNetMagic, kSession, 0, 0, 0, records, 0), -1);
    EXPECT_EQ(rnet_proto_encode_input(buf, sizeof buf, kRNetMagic, kSession, 0, 0, 0, records, 22), -1);
    EXPECT_GT(rnet_proto_encode_input(buf, sizeof buf, kRNetMagic, kSession, 0, 0, 0, records, 21), 0);
    // Changed only after the count checks, because those need this first record to be acceptable.
    // The longest payload allowed is 32 bytes.
    records[0].payload_len = 33;
    EXPECT_EQ(rnet_proto_encode_input(buf, sizeof buf, kRNetMagic, kSession, 0, 0, 0, records, 1), -1);

    // One byte above the largest chunk, so that length can be tried without pointing past the
    // array.
    static uint8_t payload[1121];
    EXPECT_EQ(rnet_proto_encode_state_chunk(buf, sizeof buf, kRNetMagic, kSession, 0, 1, 0, payload, 0), -1);
    EXPECT_EQ(rnet_proto_encode_state_chunk(buf, sizeof buf, kRNetMagic, kSession, 0, 1, 0, payload, 1121), -1);
    EXPECT_EQ(rnet_proto_encode_state_chunk(buf, sizeof buf, kRNetMagic, kSession, 0, 1, 0, nullptr, 1), -1);
    // The largest chunk: 10 of header, 16 of fixed fields, 1120 of payload and 4 of trailer give
    // 1150.
    EXPECT_EQ(rnet_proto_encode_state_chunk(buf, sizeof buf, kRNetMagic, kSession, 0, 1, 0, payload, 1120), 1150);

    static uint8_t rows[30][8];
    // Null rows pass only together with a count of 0.
    EXPECT_EQ(rnet_proto_encode_rb_seal_rows(buf, sizeof buf, kRNetMagic, kSession, 0, 0, 0, 0, 0, 0, nullptr, 2), -1);
    // Too many rows are cut down rather than refused. Of the 30 only 24 are sent: 34 + 24 * 7 =
    // 202 bytes. This differs from INPUT and STATE_CHUNK, whose encoders return -1 above their
    // limits.
    EXPECT_EQ(rnet_proto_encode_rb_seal_rows(buf, sizeof buf, kRNetMagic, kSession, 0, 0, 0, 0, 0, 0, rows, 30), 202);
}

TEST(PeerProtocol, AnyChangedByteFailsTheTrailer) {
    static RNetDatagram m;
    for (const WireCase& c : wire_cases()) {
        SCOPED_TRACE(c.name);
        const Bytes wire = encode(c.encode);
        for (size_t i = 0; i < wire.size(); ++i) {
            // A fresh copy for each position, so exactly one byte differs from the valid datagram.
            Bytes bad = wire;
            // Flips one bit. In the header or body this is certain to change the hash: the xor
            // gives a different state, and multiplying by an odd number modulo 2^32 never maps two
            // states to one, so the difference lasts to the end. In the last four bytes the stored
            // trailer itself stops matching.
            bad[i] ^= 0x20;
            EXPECT_EQ(decode(bad, &m), -1) << "byte " << i;
        }
    }
}

TEST(PeerProtocol, AnotherMagicFailsEvenWithItsTrailerRight) {
    static RNetDatagram m;
    // The trailer is computed over the foreign magic and therefore matches, which leaves the magic
    // comparison as the only reason to refuse.
    const Bytes other = datagram(2, fields({{1, 1}, {3, 0}}), 0x11223344);
    EXPECT_EQ(decode(other, &m), -1);
    // The same bytes pass once the decoder is told to expect that magic, so nothing else about
    // them was wrong.
    EXPECT_EQ(decode(other, &m, 0x11223344), 0);
}

TEST(PeerProtocol, DatagramsTooShortForTheirPartsFail) {
    static RNetDatagram m;
    const Bytes header = fields({{4, kRNetMagic}, {2, 1}, {4, kSession}});
    // 10 to 13 bytes: a trailer over whatever precedes it, but no room for header and trailer both.
    for (size_t len = 10; len <= 13; ++len) {
        // Keeps the first 6 to 9 header bytes, so with the 4-byte trailer the total is len. At 10
        // bytes the whole session id is missing, and the decoder has to notice that from the
        // length, since the hash is right.
        const Bytes head(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(len - 4));
        EXPECT_EQ(decode(cat(head, fields({{4, fnv1a(head)}})), &m), -1) << len;
    }
    // A body shorter than its type's fields.
    EXPECT_EQ(decode(datagram(1, fields({{3, 0x040201}})), &m), -1);
    // One byte short of RB_BASELINE's 26-byte body; the next line supplies exactly 26.
    EXPECT_EQ(decode(datagram(22, Bytes(25, 0)), &m), -1);
    EXPECT_EQ(decode(datagram(22, Bytes(26, 0)), &m), 0);
    // Types that do not exist.
    for (uint16_t type : {0, 14, 19, 28, 0xFFFF}) EXPECT_EQ(decode(datagram(type, Bytes(40, 0)), &m), -1) << type;
}

// The count is written as given and not taken from the list, so a body can claim more records than
// it holds.
Bytes input_body(int count, const std::vector<Bytes>& records) {
    Bytes b = fields({{1, 1}, {1, static_cast<uint64_t>(count)}, {2, 0}, {4, 0}});
    for (const Bytes& r : records) b = cat(b, r);
    return b;
}

// len is the length the record declares and present the number of payload bytes really there;
// keeping them apart allows records that lie about their size.
Bytes input_record(uint32_t tick, size_t len, size_t present) {
    return cat(fields({{4, tick}, {2, len}}), Bytes(present, 0x5A));
}

TEST(PeerProtocol, InputCountsAndRecordLengthsAreCheckedAgainstTheDatagram) {
    static RNetDatagram m;
    std::vector<Bytes> records22;
    // All 22 records are really present, so only the limit of 21 can refuse that body.
    for (uint32_t t = 0; t < 22; ++t) records22.push_back(input_record(t, 0, 0));
    struct Case {
        const char* name;
        Bytes body;
        int result;
    } cases[] = {
        {"count 0", input_body(0, {input_record(1, 0, 0)}), -1},
        {"count 22", input_body(22, records22), -1},
        {"count above the records present", input_body(3, {input_record(1, 8, 8), input_record(2, 8, 8)}), -1},
        {"payload length 33", input_body(1, {input_record(1, 33, 33)}), -1},
        {"payload running into the trailer", input_body(1, {input_record(1, 8, 7)}), -1},
        {"payload length 0", input_body(1, {input_record(1, 0, 0)}), 0},
        {"payload length 32", input_body(1, {input_record(1, 32, 32)}), 0},
        {"bytes after the last counted record", input_body(1, {input_record(1, 2, 2), Bytes(5, 1)}), 0},
    };
    // Each body gets a correct trailer, so a refusal comes from the counts and lengths. With 8
    // bytes declared and 7 present, the eighth would be the first trailer byte. Bytes left over
    // after the last counted record are tolerated.
    for (const Case& c : cases) EXPECT_EQ(decode(datagram(4, c.body), &m), c.result) << c.name;
}

// The same split between declared and present bytes for a STATE_CHUNK, behind 16 bytes of fixed
// fields.
Bytes chunk_body(size_t declared, size_t present) {
    return cat(fields({{1, 0}, {3, 0}, {4, 1}, {4, 0}, {2, declared}, {2, 0}}), Bytes(present, 0x33));
}

// Twenty bytes of fixed fields and then 7 bytes for each row present, whatever the count claims.
Bytes seal_body(int count, int rows_present) {
    return cat(fields({{1, 1}, {1, 1}, {2, static_cast<uint64_t>(count)}, {4, 1}, {4, 2}, {4, 3}, {4, 4}}),
               Bytes(7 * static_cast<size_t>(rows_present), 0x44));
}

TEST(PeerProtocol, ChunkPayloadsAndSealRowsMustFitTheDatagram) {
    static RNetDatagram m;
    // All 1121 bytes are there, so it is the limit that refuses them and not the datagram's
    // length.
    EXPECT_EQ(decode(datagram(9, chunk_body(1121, 1121)), &m), -1);
    EXPECT_EQ(decode(datagram(9, chunk_body(0, 0)), &m), -1);
    EXPECT_EQ(decode(datagram(9, chunk_body(10, 9)), &m), -1);
    ASSERT_EQ(decode(datagram(9, chunk_body(3, 8)), &m), 0);
    // Eight bytes follow but three were declared, and the declared length wins.
    EXPECT_EQ(m.state.payload_len, 3);
    ASSERT_EQ(decode(datagram(9, chunk_body(1120, 1120)), &m), 0);

    const Bytes full = datagram(21, seal_body(24, 24));
    EXPECT_EQ(full.size(), 202u);
    EXPECT_EQ(decode(full, &m), 0);
    // The decoder refuses a 25th row even though its bytes are present, whereas the encoder
    // quietly sends 24.
    EXPECT_EQ(decode(datagram(21, seal_body(25, 25)), &m), -1);
    // Three rows need 21 bytes. Here there are 16, two whole rows and 2 bytes of a third, so a
    // check that merely looked for the start of the last row would miss the gap.
    const Bytes short_rows = datagram(21, cat(seal_body(3, 2), Bytes(2, 0)));
    EXPECT_EQ(short_rows.size(), 50u);
    EXPECT_EQ(decode(short_rows, &m), -1);
}

TEST(InputRing, ATickTakesItsSlotFromTheTick128Earlier) {
    static RNetInputRecord ring[kRNetRingTicks];
    // Empties the ring, so the highest valid tick reads 0 until something is stored.
    rnet_ring_clear(ring);
    EXPECT_EQ(rnet_ring_highest_valid(ring), 0u);
    RNetInputRecord out{};
    const RNetInputRecord old_tick = record(2, {1});
    const RNetInputRecord new_tick = record(130, {2});
    rnet_ring_store(ring, &old_tick);
    // Ticks 2 and 130 share a slot, since 130 - 128 = 2. The lookup must compare the stored tick
    // as well, or it would hand out tick 2's input as that of tick 130.
    EXPECT_EQ(rnet_ring_get(ring, 130, &out), 0);
    ASSERT_EQ(rnet_ring_get(ring, 2, &out), 1);
    EXPECT_EQ(out.payload[0], 1);

    rnet_ring_store(ring, &new_tick);
    // Storing tick 130 replaced tick 2 without any explicit removal, so an input can be read only
    // until the tick 128 later arrives.
    EXPECT_EQ(rnet_ring_get(ring, 2, &out), 0);
    ASSERT_EQ(rnet_ring_get(ring, 130, &out), 1);
    EXPECT_EQ(out.payload[0], 2);
    EXPECT_EQ(rnet_ring_highest_valid(ring), 130u);

    RNetInputRecord invalid = record(131, {3});
    // Tick 131 is higher than any stored one, so it would become the highest if the valid flag
    // were ignored.
    invalid.valid = 0;
    rnet_ring_store(ring, &invalid);
    EXPECT_EQ(rnet_ring_get(ring, 131, &out), 0);
    EXPECT_EQ(rnet_ring_highest_valid(ring), 130u);
}

}  // namespace
