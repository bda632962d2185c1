// The peer datagram protocol: one self-contained datagram per message, a 10-byte header (magic, type,
// session id), a body per type and a trailing FNV-1a-32 of everything before it; all fields
// little-endian. Encoders write into the caller's buffer and return the datagram's size (or -1 when the
// buffer is too small or an argument is out of range); the decoder checks a received datagram against
// its length before it reads a field. Also the 128-tick input rings of the peer session.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kRNetMagic = 0x524E4554;
constexpr size_t kRNetHeaderBytes = 10;
constexpr size_t kRNetTrailerBytes = 4;
constexpr size_t kRNetDatagramMaxBytes = 1200;
constexpr size_t kRNetInputPayloadMax = 32;
constexpr int kRNetInputRecordsMax = 21;
constexpr size_t kRNetStateChunkMax = 1120;
constexpr uint32_t kRNetStateMaxBytes = 8u * 1024 * 1024;
constexpr int kRNetSealRowsMax = 24;
constexpr size_t kRNetSealRowWireBytes = 7;
constexpr uint32_t kRNetRingTicks = 128;
// What a READY may carry of its machine's match: the disc and the build it plays, as the front writes it.
constexpr size_t kRNetIdentityBytes = 96;
constexpr uint8_t kRNetSlots = 8;

enum RNetMsgType : uint16_t {
    RNET_MSG_HELLO = 1,
    RNET_MSG_READY = 2,
    RNET_MSG_START = 3,
    RNET_MSG_INPUT = 4,
    RNET_MSG_DELAY_SYNC = 5,
    RNET_MSG_INPUT_CONFIRM = 6,
    RNET_MSG_BYE = 7,
    RNET_MSG_STATE_BEGIN = 8,
    RNET_MSG_STATE_CHUNK = 9,
    RNET_MSG_STATE_ACK = 10,
    RNET_MSG_STATE_PROBE = 11,
    RNET_MSG_STATE_PROBE_REPLY = 12,
    RNET_MSG_SIO_MULTI_XFER = 13,
    RNET_MSG_RB_SYNC = 20,
    RNET_MSG_RB_SEAL_ROWS = 21,
    RNET_MSG_RB_BASELINE = 22,
    RNET_MSG_RB_POST = 23,
    RNET_MSG_RB_FRAME_COMMIT = 24,
    RNET_MSG_RB_RESOLVED = 25,
    RNET_MSG_PING = 26,  // a time stamp the receiver echoes at once in a PONG: the round trip, measured
    RNET_MSG_PONG = 27,
};

// Why a machine says goodbye, carried by its BYE.
enum RNetByeReason : uint8_t {
    RNET_BYE_QUIT = 0,     // the player left the match
    RNET_BYE_APART = 1,    // the two machines' states went apart at the tick the BYE names
    RNET_BYE_REFUSED = 2,  // the handshake showed another disc or build
};

// One seat's input of one tick: this system carries one 8-byte pad sample in the payload.
struct RNetInputRecord {
    uint32_t tick;
    uint16_t payload_len;  // 0..32; payload bytes beyond it are zero
    uint8_t payload[kRNetInputPayloadMax];
    uint8_t valid;         // the ring slot holds this tick
};

// A decoded datagram; the decoder zeroes it first. Only the group of the decoded type is filled.
struct RNetDatagram {
    uint16_t type;
    uint32_t session_id;
    uint8_t sender_slot;  // every type but START and DELAY_SYNC
    struct {
        uint8_t players, delay;
    } hello;
    struct {
        uint8_t has_identity;  // the READY carried the sender's identity
        uint8_t identity[kRNetIdentityBytes];
    } ready;
    struct {
        uint8_t reason;  // RNetByeReason; 0 from a goodbye that names none
        uint32_t tick;   // the tick the reason names
    } bye;
    struct {
        uint32_t tick;
    } start;
    struct {
        uint8_t count;
        uint16_t epoch;
        uint32_t ack;
        RNetInputRecord records[kRNetInputRecordsMax];  // valid stays 0
    } input;
    struct {
        uint8_t delay;
        uint32_t activation_tick;
    } delay_sync;
    struct {
        uint16_t epoch;
        uint32_t tick, hash;
    } confirm;
    struct {  // STATE_BEGIN, STATE_CHUNK, STATE_ACK, STATE_PROBE, STATE_PROBE_REPLY
        uint8_t op, subject_slot, have;
        uint32_t id, size, hash, offset, acked;
        uint16_t payload_len;
        uint8_t payload[kRNetStateChunkMax];
    } state;
    struct {
        uint8_t a;
        uint32_t b;
        uint16_t c, d;
    } sio;
    struct {
        uint8_t subject_slot, kind, flags;
        uint32_t episode, first, second;
        int32_t third;
    } rb_sync;
    struct {
        uint8_t slot;
        uint16_t count;
        uint32_t episode, seal_base_tick, target_tick, first_tick;
        uint8_t rows[kRNetSealRowsMax][8];  // the eighth byte of each row is 0
    } rb_seal;
    struct {
        uint32_t episode, load_tick, core_digest, flags, av_digest, ext_digest;
    } rb_baseline;
    struct {
        uint8_t flag;
        uint32_t episode, tip_tick, core_digest, av_digest;
    } rb_post;
    struct {
        uint8_t timeline;
        uint32_t tick, digest;
    } rb_commit;
    struct {
        uint32_t tick;
    } rb_resolved;
    struct {
        uint32_t stamp;  // PING: the sender's clock in ms (low 32 bits); PONG: the stamp it answers
    } ping;
};

// FNV-1a-32 of a byte range (the trailer; also the hash of state blobs).
uint32_t rnet_proto_checksum(const void* data, size_t len);
uint32_t rnet_checksum(const void* data, size_t len);

int rnet_proto_encode_hello(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                            uint8_t players, uint8_t delay);
// identity: kRNetIdentityBytes that travel after the slot (114 bytes in all), or null for the short form.
int rnet_proto_encode_ready(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                            const uint8_t* identity = nullptr);
int rnet_proto_encode_start(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint32_t tick);
int rnet_proto_encode_input(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                            uint16_t epoch, uint32_t ack, const RNetInputRecord* records, int count);
int rnet_proto_encode_delay_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t delay,
                                 uint32_t activation_tick);
int rnet_proto_encode_input_confirm(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                    uint16_t epoch, uint32_t tick, uint32_t hash);
int rnet_proto_encode_bye(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                          uint8_t reason = RNET_BYE_QUIT, uint32_t tick = 0);
int rnet_proto_encode_state_begin(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint8_t op, uint8_t subject_slot, uint32_t id, uint32_t size, uint32_t hash);
int rnet_proto_encode_state_chunk(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t id, uint32_t offset, const uint8_t* payload, size_t len);
int rnet_proto_encode_state_ack(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                uint32_t id, uint32_t acked);
int rnet_proto_encode_state_probe(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint8_t op, uint8_t subject_slot, uint32_t size, uint32_t hash);
int rnet_proto_encode_state_probe_reply(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session,
                                        uint8_t slot, uint8_t op, uint8_t subject_slot, uint8_t have,
                                        uint32_t size, uint32_t hash);
int rnet_proto_encode_sio_multi_xfer(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                     uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int rnet_proto_encode_rb_sync(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                              uint8_t subject_slot, uint8_t kind, uint8_t flags, uint32_t episode, uint32_t first,
                              uint32_t second, int32_t third);
// rows: count rows of 8 bytes whose first 7 travel; a count above 24 is cut to 24; rows may be null only
// for count 0.
int rnet_proto_encode_rb_seal_rows(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                   uint8_t rows_slot, uint32_t episode, uint32_t seal_base_tick,
                                   uint32_t target_tick, uint32_t first_tick, const uint8_t (*rows)[8],
                                   int count);
int rnet_proto_encode_rb_baseline(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t episode, uint32_t load_tick, uint32_t core_digest, uint32_t flags,
                                  uint32_t av_digest, uint32_t ext_digest);
int rnet_proto_encode_rb_post(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                              uint8_t flag, uint32_t episode, uint32_t tip_tick, uint32_t core_digest,
                              uint32_t av_digest);
// timeline: the sender's timeline tag (its rollback coordinator's; 0 in lockstep), so that a receiver can tell
// a late copy sent before the sender re-simulated the tick from one sent after.
int rnet_proto_encode_rb_frame_commit(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                      uint8_t timeline, uint32_t tick, uint32_t digest);
int rnet_proto_encode_rb_resolved(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot,
                                  uint32_t tick);

int rnet_proto_encode_ping(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t stamp);
int rnet_proto_encode_pong(uint8_t* buf, size_t cap, uint32_t magic, uint32_t session, uint8_t slot, uint32_t stamp);

// 0 when data is a whole datagram of this magic with a matching trailer and a body its type can hold;
// -1 otherwise. The session id is not compared here.
int rnet_proto_decode(const uint8_t* data, size_t len, uint32_t magic, RNetDatagram* out);

// A ring of 128 records; the record of tick t lives at index t mod 128.
void rnet_ring_clear(RNetInputRecord* ring);
// Stores a record whose valid byte is set (over whatever tick held its index); others are ignored.
void rnet_ring_store(RNetInputRecord* ring, const RNetInputRecord* record);
// 1 and the record when the ring holds exactly this tick, else 0.
int rnet_ring_get(const RNetInputRecord* ring, uint32_t tick, RNetInputRecord* out);
// The highest tick held (unsigned comparison); 0 for an empty ring.
uint32_t rnet_ring_highest_valid(const RNetInputRecord* ring);

const char* rnet_version_string();
