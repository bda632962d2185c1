// The peer session's record, shared by its two halves: rnet_session.cpp (handshake, inputs, delay,
// liveness) and rnet_session_state.cpp (state transfer, probes, rollback message queues).
#pragma once

#include "net/rnet_session.h"

#include <cstdint>

constexpr uint32_t kRNetStateChunkCount = (kRNetStateMaxBytes + kRNetStateChunkMax - 1) / kRNetStateChunkMax;
constexpr size_t kRNetStateBitmapBytes = 937;  // one bit per chunk, 7,496 bits for 7,490 chunks
static_assert(kRNetStateBitmapBytes * 8 >= kRNetStateChunkCount, "a bit for every chunk of the largest blob");
constexpr size_t kRNetShortDatagramBytes = 64;
constexpr uint32_t kRNetRttSamples = 31;

enum RNetSessionState : int32_t {
    RNET_SESSION_WAIT_ICE = 0,
    RNET_SESSION_HANDSHAKE = 1,
    RNET_SESSION_HANDSHAKE_PEER = 2,  // a peer HELLO was received
    RNET_SESSION_RUNNING = 3,
};

struct RNetConfirmEntry {
    uint32_t tick;
    uint32_t hash;
    uint8_t present;
};

struct RNetArrival {
    int64_t at_ms;  // 0 = none
    uint32_t tick;
};

struct RNetTransfer {
    int32_t active;
    int32_t sender;
    int32_t done;
    int32_t hold;
    uint8_t op;
    uint8_t subject_slot;
    uint32_t id;
    uint32_t last_issued_id;
    uint32_t last_finished_id;
    uint32_t last_finished_total;
    uint32_t total;
    uint32_t hash;
    uint32_t received;      // receiver: bytes held contiguously from 0
    uint32_t received_at_ack;  // receiver: the count when the last ACK went out
    uint32_t acked;         // sender: bytes the receiver holds contiguously
    uint32_t next_offset;   // sender
    uint8_t* buffer;
    uint8_t bitmap[kRNetStateBitmapBytes];
    int64_t last_drive_ms;
    int64_t last_ack_ms;    // sender: last ACK received; receiver: last ACK sent
    int64_t last_begin_ms;
    int64_t last_log_ms;
    uint32_t acked_at_last_log;
    uint32_t window_bytes;
    uint32_t window_chunks;
    uint32_t timeout_ms;
    uint32_t remembered_window_bytes;
    uint32_t remembered_window_chunks;
    int64_t start_ms;
    int64_t progress_ms;    // sender: the last time the acknowledged count rose (or the begin)
    int32_t rewinding;      // receiver: the assembly failed its hash and the sender must start over
};

struct RNetProbe {
    int32_t active;
    int32_t prober;
    int32_t reply_received;
    int32_t pending;
    int32_t answer;
    uint8_t op;
    uint8_t subject_slot;
    uint32_t size;
    uint32_t hash;
    int64_t last_send_ms;
};

template <typename T, int N>
struct RNetQueue {
    T items[N];
    int read;
    int write;
    int count;
};

struct RNetRbSyncMsg {
    uint32_t episode, first, second;
    int32_t third;
    uint8_t subject_slot, kind, flags;
};
struct RNetRbSealMsg {
    uint32_t episode, seal_base_tick, target_tick, first_tick;
    uint8_t slot;
    uint16_t count;
    uint8_t rows[kRNetSealRowsMax][8];
};
struct RNetRbBaselineMsg {
    uint32_t episode, load_tick, core_digest, flags, av_digest, ext_digest;
};
struct RNetRbPostMsg {
    uint32_t episode, tip_tick, core_digest, av_digest;
    uint8_t flag;
};
struct RNetRbCommitMsg {
    uint32_t tick, digest;
    uint8_t timeline;
};
struct RNetRbResolvedMsg {
    uint32_t tick;
};
struct RNetSioMsg {
    uint32_t b;
    uint16_t c, d;
    uint8_t a;
};

struct RNetSession {
    RNetSessionConfig config;
    RNetSessionCallbacks cb;
    RNetTransport transport;
    RNetIceAgent* ice;
    int32_t state;
    RNetInputRecord local_ring[kRNetRingTicks];
    RNetInputRecord remote_ring[kRNetSlots][kRNetRingTicks];
    uint8_t ready[kRNetSlots];
    uint8_t first_ready_sent;
    uint8_t start_sent;
    uint8_t delay;
    int32_t delay_pending;
    uint8_t pending_delay;
    uint32_t pending_activation;
    int64_t last_delay_sync_ms;
    uint32_t sim;
    uint32_t peer_ack;
    int64_t last_hello_ms;
    int64_t last_ready_ms;
    int64_t bundle_ms;
    uint32_t bundle_end;
    int32_t bundle_sent;
    int32_t is_host;
    RNetConfirmEntry local_confirm[kRNetRingTicks];
    RNetConfirmEntry remote_confirm[kRNetRingTicks][kRNetSlots];
    int64_t confirm_sent_ms[kRNetRingTicks];
    int32_t desync;
    uint32_t desync_tick;
    uint32_t desync_local_hash;
    uint32_t desync_remote_hash;
    int64_t last_heard_ms;
    int64_t created_ms;
    int32_t bye_seen;
    int32_t hello_heard;  // a guest: a HELLO of the host's came
    uint8_t bye_reason;  // of the peer's goodbye
    uint32_t bye_tick;
    uint8_t identity[kRNetIdentityBytes];  // what this machine's READY carries
    int32_t identity_set;
    int32_t refused;  // a peer's READY named another match (or none)
    int32_t seat_clash;  // a HELLO or READY came from this machine's own seat
    int64_t last_ping_ms;
    uint32_t rtt_samples[kRNetRttSamples];  // the newest round trips measured by PING and PONG, in ms
    uint32_t rtt_count;                      // samples taken (the ring holds the last kRNetRttSamples)
    uint8_t refused_has_identity;
    uint8_t refused_identity[kRNetIdentityBytes];
    RNetTransfer xfer;
    RNetProbe probe;
    int32_t input_suppress;
    uint16_t epoch;
    uint32_t admit_status;
    uint32_t consecutive_stalls;
    uint32_t admitted;
    uint32_t stall_episodes;
    int64_t stall_first_ms;
    uint32_t last_wait_ms;
    uint32_t max_wait_ms;
    uint32_t datagrams_received;
    uint32_t input_sends;
    uint32_t assemblies_hashed;
    RNetArrival arrival[kRNetSlots][kRNetRingTicks];
    int64_t ice_start_ms;
    int64_t ice_connected_ms;
    int32_t rb_peer_slot;
    RNetQueue<RNetRbSyncMsg, 8> q_rb_sync;
    RNetQueue<RNetRbSealMsg, 8> q_rb_seal;
    RNetQueue<RNetRbBaselineMsg, 8> q_rb_baseline;
    RNetQueue<RNetRbPostMsg, 8> q_rb_post;
    RNetQueue<RNetRbResolvedMsg, 8> q_rb_resolved;
    RNetQueue<RNetRbCommitMsg, 64> q_rb_commit;
    RNetQueue<RNetSioMsg, 32> q_sio;
};

// Shared between the two halves.
int64_t rnet_session_now(const RNetSession* s);
// A stamp of now: 0 means "never", so a clock that reads 0 stamps 1.
inline int64_t rnet_session_stamp(int64_t now) { return now != 0 ? now : 1; }
void rnet_session_send(RNetSession* s, const uint8_t* data, int len);
// Reads and dispatches what the transport holds (up to 64 datagrams, 512 while a transfer runs).
void rnet_session_receive(RNetSession* s);
// The input stream starts over: rings, confirmations and desync cleared, a new epoch, sim tick 0, input
// sending suppressed until the delay inputs are primed.
void rnet_session_restart_inputs(RNetSession* s);
void rnet_session_send_bundle(RNetSession* s, bool ignore_hold);

// The transfer half.
void rnet_state_on_datagram(RNetSession* s, const RNetDatagram& m);
void rnet_state_pump(RNetSession* s);
void rnet_state_release(RNetSession* s);
int rnet_state_active(const RNetSession* s);  // a transfer or else a probe is active
