// One machine's end of a match of 2 to 8 seats (slot 0 is the host): the handshake (HELLO, READY,
// START), lockstep exchange of every tick's inputs with redundancy and acknowledgement, confirmation of
// every admitted tick by a hash of its whole input row, desync detection, input delay changes at an
// agreed tick and liveness; plus the host's reliable transfer of state blobs to the guests, state probes,
// and carriage of the rollback coordinator's messages. Driven from the emulation thread only; it never
// blocks except in rnet_session_wait_recv. Operations return 0 or -1, queries 0/1 unless they say otherwise.
#pragma once

#include "net/rbe_input_frame.h"
#include "net/rnet_ice_agent.h"
#include "net/rnet_protocol.h"
#include "net/rnet_transport.h"

#include <cstddef>
#include <cstdint>

struct RNetSessionConfig {
    uint8_t players;       // 2..8
    uint8_t local_slot;    // below players; 0 = host
    uint8_t input_delay;   // the first D
    uint8_t redundancy;    // at least this many recent ticks travel in every INPUT bundle (3)
    uint32_t session_id;
    uint32_t magic;        // kRNetMagic
    uint32_t occupied_mask;  // bit n: seat n is occupied; 0 = every seat below players
};

struct RNetSessionCallbacks {
    // Required: this machine's input for a tick (the session sets tick and valid, cuts the length to 32).
    void (*sample_local_input)(uint32_t tick, RNetInputRecord* out, void* user);
    // Required: once per admitted tick, the whole row in slot order.
    void (*publish_inputs)(uint32_t tick, const RNetInputRecord* row, uint8_t players, void* user);
    // Optional: the session's clock in ms (rnet_os_monotonic_ms without it).
    int64_t (*clock)(void* user);
    // Optional: local ICE signals that must reach the peer.
    void (*signal_out)(const RNetIceSignal* signal, void* user);
    void* user;
};

// Admission status of the last attempt.
enum RNetAdmitStatus : uint32_t {
    RNET_ADMIT_OK = 0,
    RNET_ADMIT_NOT_RUNNING = 1,
    RNET_ADMIT_STATE_XFER = 2,
    RNET_ADMIT_SIM_MISMATCH = 3,
    RNET_ADMIT_DESYNC = 4,
    RNET_ADMIT_WAIT_LOCAL_INPUT = 5,
    RNET_ADMIT_WAIT_REMOTE_INPUT = 6,
    RNET_ADMIT_WAIT_CONFIRM = 7,
};

struct RNetSessionStats {
    uint32_t sim_tick;
    uint8_t delay;
    uint8_t local_slot;
    uint8_t players;
    int32_t running;
    int32_t bye_seen;
    int64_t ms_since_peer_heard;  // 0 when never heard
    uint32_t remote_highest_tick;
    int32_t remote_lead;          // remote_highest_tick - sim_tick; 0 without a remote seat
    uint32_t admit_status;
    uint32_t consecutive_stalls;
    uint32_t admitted_ticks;
    uint32_t stall_episodes;
    uint32_t wait_ms;             // the running stall's age, else the last stall's length
    uint32_t max_wait_ms;
    int32_t input_desync;
    uint32_t desync_tick;
    uint32_t desync_local_hash;
    uint32_t desync_remote_hash;
    int32_t ice_state;
    char path[16];                // "lan", "failed", "relay", "srflx", "prflx", "host", "unknown", "pending"
    char ice_local[96];
    char ice_remote[96];
    int32_t state_active;         // a transfer is active, or else a probe
    uint8_t state_op;
    int32_t state_sender;
    uint32_t state_size;
    uint32_t state_progress;      // bytes acknowledged (sender) or received in a row (receiver)
    uint32_t datagrams_received;
    uint32_t input_sends;
    int32_t state_stalled;        // the sender has seen no progress for kRNetStateStallMs
    uint32_t state_window_bytes;  // the sender's window and retransmission time-out
    uint32_t state_window_chunks;
    uint32_t state_timeout_ms;
    uint32_t state_assemblies_hashed;  // received blobs checked against their hash, since the session began
    uint32_t rtt_ms;                   // the measured round trip (rnet_session_rtt_ms)
};

// A sender that sees no acknowledgement progress for this long reports itself stalled.
constexpr int64_t kRNetStateStallMs = 10000;

struct RNetSession;

// Lifecycle.
RNetSession* rnet_session_create(const RNetSessionConfig* config, const RNetSessionCallbacks* callbacks);
void rnet_session_destroy(RNetSession* s);
int rnet_session_start_lan(RNetSession* s, const char* bind, const char* peer);
int rnet_session_start_lan_hub(RNetSession* s, const char* bind);
int rnet_session_start_ice(RNetSession* s, const RNetIceConfig* config);
// Over a datagram pipe of the caller's, with the ICE kind's adaptive transfer window: for carriers other
// than the built-in ICE agent. The handshake starts at once.
int rnet_session_start_pipe(RNetSession* s, RNetTransportSendFn send_fn, RNetTransportRecvFn recv_fn, void* user);
void rnet_session_push_signal(RNetSession* s, const RNetIceSignal* signal);
void rnet_session_pump(RNetSession* s);
// Waits up to ms for a datagram on a UDP socket (1 when one is there); otherwise sleeps ms and gives 0.
int rnet_session_wait_recv(RNetSession* s, int ms);
int rnet_session_send_bye(RNetSession* s);
// The goodbye with its reason (RNetByeReason) and the tick that reason names.
int rnet_session_send_bye_reason(RNetSession* s, uint8_t reason, uint32_t tick);
// The identity this machine's READY carries (kRNetIdentityBytes). Once it is set, a peer's READY that carries
// another identity, or none, does not make that seat ready: the host never starts such a match, and both
// machines report it refused. Without it nothing is compared.
void rnet_session_set_identity(RNetSession* s, const uint8_t* identity);

// Queries.
int rnet_session_is_running(const RNetSession* s);
uint32_t rnet_session_sim_tick(const RNetSession* s);
uint8_t rnet_session_committed_delay(const RNetSession* s);
int rnet_session_local_slot(const RNetSession* s);
int rnet_session_ice_state(const RNetSession* s);
void rnet_session_get_stats(RNetSession* s, RNetSessionStats* out);
int rnet_session_input_desync(const RNetSession* s, uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash);
const char* rnet_admit_stall_name(uint32_t status);
// The round trip to the peer in ms, measured by time stamps a PING carries and a PONG echoes at once: the
// median of the last 31, 3 s of them (0 before the first). The median keeps late datagrams out of it and
// follows the line within its jitter.
uint32_t rnet_session_rtt_ms(const RNetSession* s);
// 1 once a peer's READY named another match than this machine's identity: the peer's identity out
// (kRNetIdentityBytes, zero when it sent none) and whether it sent one.
int rnet_session_refused(const RNetSession* s, uint8_t* peer_identity, int* peer_has_identity);
// What keeps the handshake from getting anywhere, as far as the session can tell: a peer that took this
// machine's own seat, and a machine of this match whose datagrams come from another address than the peer's
// (its address out, "a.b.c.d:port").
struct RNetLinkTrouble {
    int32_t seat_clash;
    int32_t stranger;
    char stranger_address[24];
};
void rnet_session_link_trouble(const RNetSession* s, RNetLinkTrouble* out);
// The reason of the peer's goodbye (RNetByeReason) and the tick it names; RNET_BYE_QUIT before one came.
int rnet_session_bye_reason(const RNetSession* s, uint32_t* tick);

// Lockstep admission: 1 when the tick's row was published; the reason otherwise is the admission status.
int rnet_session_try_admit(RNetSession* s, uint32_t tick);
void rnet_session_advance(RNetSession* s);

// Rollback support.
int rnet_session_prepare_local_tip(RNetSession* s, uint32_t sim);
int rnet_session_peek_input(const RNetSession* s, int slot, uint32_t tick, RNetInputRecord* out);
int rnet_session_peek_remote_input(const RNetSession* s, int slot, uint32_t tick, RNetInputRecord* out);
void rnet_session_set_sim_tick(RNetSession* s, uint32_t tick);
void rnet_session_clear_remote_inputs(RNetSession* s);
// ms since the record of that remote slot and tick arrived (0 when not later), or -1.
int64_t rnet_session_remote_arrival_age_ms(const RNetSession* s, int slot, uint32_t tick);
int rnet_session_prime_delay_inputs(RNetSession* s, const uint8_t* payload, size_t len);
void rnet_session_set_input_send_suppress(RNetSession* s, int flag);
void rnet_session_hard_resync(RNetSession* s);

// Delay and liveness. A delay change returns 1 when one was requested (or repeated), 0 when nothing changes.
int rnet_session_request_delay_change(RNetSession* s, int new_delay);
int rnet_session_peer_disconnected(const RNetSession* s, int64_t silence_limit_ms);
void rnet_session_touch_peer_liveness(RNetSession* s);

// State probes (host asks, guest answers).
int rnet_session_state_probe(RNetSession* s, uint8_t op, uint8_t subject_slot, uint32_t size, uint32_t hash);
int rnet_session_state_probe_take_reply(RNetSession* s, int* answer);
void rnet_session_state_probe_finish(RNetSession* s);
int rnet_session_state_probe_pending(const RNetSession* s, uint8_t* op, uint8_t* subject_slot, uint32_t* size,
                                     uint32_t* hash);
int rnet_session_state_probe_reply(RNetSession* s, int have);

// State transfer from the host (blobs of 1 byte to 8 MiB).
int rnet_session_state_begin(RNetSession* s, uint8_t op, uint8_t subject_slot, const uint8_t* blob, uint32_t size);
int rnet_session_state_busy(const RNetSession* s);
// The finished blob (the receiver's, or the sender's own copy); it stays the session's.
int rnet_session_state_take_ready(RNetSession* s, uint8_t* op, uint8_t* subject_slot, const uint8_t** buffer,
                                  uint32_t* size);
void rnet_session_state_finish(RNetSession* s, int restart);

// Rollback and SIO messages: sends give 0 or -1 (not running, or encoding failed); takes give 1 with the
// oldest entry, 0 when none is queued. Outs may be null.
void rnet_session_set_rb_peer_slot(RNetSession* s, int slot);
int rnet_session_send_rb_sync(RNetSession* s, uint32_t episode, uint32_t first, uint32_t second, int32_t third,
                              uint8_t subject_slot, uint8_t kind, uint8_t flags);
int rnet_session_take_rb_sync(RNetSession* s, uint32_t* episode, uint32_t* first, uint32_t* second, int32_t* third,
                              uint8_t* subject_slot, uint8_t* kind, uint8_t* flags);
int rnet_session_send_rb_seal_rows(RNetSession* s, uint32_t episode, uint32_t seal_base_tick, uint32_t target_tick,
                                   uint8_t slot, uint32_t first_tick, const RbeInputFrame* rows, int count);
int rnet_session_take_rb_seal_rows(RNetSession* s, uint32_t* episode, uint32_t* seal_base_tick,
                                   uint32_t* target_tick, uint8_t* slot, uint32_t* first_tick,
                                   RbeInputFrame* rows, int* count);
int rnet_session_send_rb_baseline(RNetSession* s, uint32_t episode, uint32_t load_tick, uint32_t core_digest,
                                  uint32_t flags, uint32_t av_digest, uint32_t ext_digest);
int rnet_session_take_rb_baseline(RNetSession* s, uint32_t* episode, uint32_t* load_tick, uint32_t* core_digest,
                                  uint32_t* flags, uint32_t* av_digest, uint32_t* ext_digest);
int rnet_session_send_rb_post(RNetSession* s, uint32_t episode, uint32_t tip_tick, uint32_t core_digest,
                              uint32_t av_digest, uint8_t flag);
int rnet_session_take_rb_post(RNetSession* s, uint32_t* episode, uint32_t* tip_tick, uint32_t* core_digest,
                              uint32_t* av_digest, uint8_t* flag);
// timeline: the sender's timeline tag, carried as it is (see rnet_proto_encode_rb_frame_commit).
int rnet_session_send_rb_frame_commit(RNetSession* s, uint32_t tick, uint32_t digest, uint8_t timeline);
int rnet_session_take_rb_frame_commit(RNetSession* s, uint32_t* tick, uint32_t* digest, uint8_t* timeline);
int rnet_session_send_rb_resolved(RNetSession* s, uint32_t tick);
int rnet_session_take_rb_resolved(RNetSession* s, uint32_t* tick);
int rnet_session_send_sio_multi_xfer(RNetSession* s, uint8_t a, uint32_t b, uint16_t c, uint16_t d);
int rnet_session_poll_sio_multi_xfer(RNetSession* s, uint8_t* a, uint32_t* b, uint16_t* c, uint16_t* d);
