// Rollback episode state: the record of the current repair of a misprediction. Both machines agree on a
// load tick, freeze (seal) every seat's input rows from it to a target tick, re-simulate, verify against
// the peer and commit or abort. The record holds the episode's phase and ticks, the sealed rows with
// per-seat marks of which rows are authoritative, and the peer convergence tick; it holds no machine state
// and sends nothing. The rollback coordinator drives it and fills rows through get_input_row.
//
// Every operation tolerates a missing record (queries answer neutral values, operations 0). Seats above 7,
// ticks outside the sealed span, other epochs and other bases are refused without touching the record.
// Emulation thread only.
#pragma once

#include <cstdint>

#include "netplay/rbe_input_history.h"
#include "netplay/rnet_input_contract.h"

inline constexpr uint32_t kRNetRbMaxRingTicks = 128;
inline constexpr uint32_t kRNetRbTrackedRows = 64;  // rows whose authority a peer-row mask records
inline constexpr uint32_t kRNetRbMaxTipRunway = 32;
inline constexpr uint32_t kRNetRbMaxTipSealSlack = 8;
inline constexpr uint32_t kRNetRbSlackExplicitZero = 0xFFFFFFFFu;
inline constexpr uint32_t kRNetRbDefaultLightTipDepth = 16;
inline constexpr uint32_t kRNetRbMaxLightTipDepth = 32;
inline constexpr uint8_t kRNetRbCorrLightTip = 0x01;  // correction flag: a light tip episode is recommended

enum RNetRbPhase : uint32_t {
    kRbLive = 0,      // no episode
    kRbSeal = 1,      // rows being sealed and exchanged
    kRbBaseline = 2,  // the load tick's state being agreed
    kRbReplay = 3,    // re-simulating toward the target
    kRbVerify = 4,    // comparing with the peer at the target
    kRbTipHold = 5,   // verified, holding at the tip while the runway lasts
    kRbCommit = 6,
    kRbAbort = 7,
};

// Phase names as the front prints them, by index.
extern const char* const k_rb_phase[7];

struct RNetRollbackConfig {
    uint32_t local_seat;          // must be below the (clamped) player count
    uint32_t owner_value;         // passed through for the owner; not read here
    uint32_t ring_ticks;          // most rows a seal may hold: 1..128, else 128
    uint32_t players;             // 0 means 2, above 8 means 8
    uint32_t tip_runway;          // at most 32
    uint32_t tip_seal_slack;      // 0: 2 with a runway, else 0; 0xFFFFFFFF: explicitly 0; at most 8
    uint32_t light_tip_max_depth; // 0 means 16; at most 32
};

// Slots for the owner; the record itself only calls get_input_row (true when it produced a frame).
struct RNetRollbackHooks {
    void* user;
    int (*save_state)(void* user, uint32_t tick);
    int (*load_state)(void* user, uint32_t tick);
    int (*advance_sim)(void* user, uint32_t tick);
    uint32_t (*state_digest)(void* user);
    int (*hash_confirm_through)(void* user, uint32_t tick);
    bool (*get_input_row)(void* user, uint32_t seat, uint32_t tick, RbeInputFrame* out);
    RNetInputContractHooks contract;
};

struct RNetEpisodeDesc {
    uint32_t epoch_id;      // the initiator's (episode counter + 1) * 8 + its seat; followers take it
    uint32_t mismatch_tick; // first tick whose input or digest was wrong
    uint32_t load_tick;     // the snapshot to restore
    uint32_t target_tick;   // the last tick to re-simulate
    int32_t corrected_seat; // -1 for none
    uint8_t initiator;
    uint8_t from_peer;
    uint8_t corr_flags;     // kRNetRbCorrLightTip
};

// An event of the record's queue; its meaning is the owner's.
struct RNetRbEvent {
    uint32_t kind;
    uint32_t epoch_id;
    uint32_t tick;
    uint32_t args[4];
};
static_assert(sizeof(RNetRbEvent) == 28, "an event is 28 bytes");

struct RNetRollback;

// Null when an argument or a required hook (load_state, advance_sim, get_input_row) is missing, the local
// seat is not below the clamped player count, or memory fails.
RNetRollback* rnet_rb_create(const RNetRollbackConfig* config, const RNetRollbackHooks* hooks);
void rnet_rb_destroy(RNetRollback* rb);
// Back to live with nothing sealed; configuration, hooks and the peer convergence tick stay.
void rnet_rb_session_reset(RNetRollback* rb);

uint32_t rnet_rb_get_phase(const RNetRollback* rb);
int rnet_rb_is_active(const RNetRollback* rb);
int rnet_rb_is_resimulating(const RNetRollback* rb);  // baseline, replay or verify
int rnet_rb_is_tip_holding(const RNetRollback* rb);
uint32_t rnet_rb_get_tip_runway(const RNetRollback* rb);
uint32_t rnet_rb_get_tip_seal_slack(const RNetRollback* rb);
uint32_t rnet_rb_get_light_tip_max_depth(const RNetRollback* rb);  // 16 for no record
uint32_t rnet_rb_get_epoch_id(const RNetRollback* rb);
uint32_t rnet_rb_get_mismatch_tick(const RNetRollback* rb);
uint32_t rnet_rb_get_load_tick(const RNetRollback* rb);
uint32_t rnet_rb_get_target_tick(const RNetRollback* rb);
int32_t rnet_rb_get_corrected_slot(const RNetRollback* rb);  // -1 for no record
int rnet_rb_is_from_peer_notify(const RNetRollback* rb);
uint8_t rnet_rb_get_corr_flags(const RNetRollback* rb);
int rnet_rb_recommend_light_tip(const RNetRollback* rb);
int rnet_rb_inputs_sealed(const RNetRollback* rb);
uint32_t rnet_rb_get_seal_span(const RNetRollback* rb);
uint32_t rnet_rb_get_seal_base_tick(const RNetRollback* rb);
// The latest tick at which both machines are known to have converged.
uint32_t rnet_rb_resolved_through(const RNetRollback* rb);

int rnet_rb_is_light_tip_candidate(uint32_t load, uint32_t target, uint32_t convergence);
int rnet_rb_is_light_tip_candidate_ex(uint32_t load, uint32_t target, uint32_t convergence, uint32_t max_depth);
// The larger of mismatch and sim, plus the tip seal slack when that does not overflow.
uint32_t rnet_rb_suggest_target(const RNetRollback* rb, uint32_t mismatch, uint32_t sim);

void rnet_rb_begin_episode(RNetRollback* rb, const RNetEpisodeDesc* desc);
// Seals the rows from load to target (cut to the ring ticks); returns the sealed target, or load when
// target < load.
uint32_t rnet_rb_seal_inputs(RNetRollback* rb, uint32_t load, uint32_t target);
int rnet_rb_can_extend_target(const RNetRollback* rb, uint32_t tick);
int rnet_rb_extend_target(RNetRollback* rb, uint32_t tick);
// Reads a seat's rows first..last (inside the span) again from get_input_row.
int rnet_rb_resign_slot_range(RNetRollback* rb, uint32_t seat, uint32_t first, uint32_t last);
// The peer's copy of one seat's sealed rows from row start on.
int rnet_rb_apply_peer_seal_rows(RNetRollback* rb, uint32_t epoch, uint32_t base, uint32_t peer_target, uint32_t seat,
                                 uint32_t start, const RbeInputFrame* rows, uint32_t count);
int rnet_rb_export_seal_rows_chunk(const RNetRollback* rb, uint32_t seat, uint32_t start, uint32_t max,
                                   RbeInputFrame* out_rows, uint32_t* out_count);
int rnet_rb_get_sealed_frame(const RNetRollback* rb, uint32_t seat, uint32_t tick, RbeInputFrame* out);
int rnet_rb_tick_in_sealed_span(const RNetRollback* rb, uint32_t tick);
int rnet_rb_seat_row_authoritative(const RNetRollback* rb, uint32_t seat, uint32_t tick);
int rnet_rb_peer_seal_rows_complete(const RNetRollback* rb, uint32_t seat);
int rnet_rb_all_peer_seal_rows_complete(const RNetRollback* rb);

void rnet_rb_set_phase(RNetRollback* rb, uint32_t phase);
int rnet_rb_enter_tip_hold(RNetRollback* rb);
void rnet_rb_on_post_match(RNetRollback* rb);
void rnet_rb_on_post_diverge(RNetRollback* rb);
void rnet_rb_commit_promote_sealed(RNetRollback* rb);
void rnet_rb_set_peer_convergence(RNetRollback* rb, uint32_t tick);   // raises only
void rnet_rb_demote_resolved_through(RNetRollback* rb, uint32_t tick);  // lowers only

// The input correction decision with the default contract parameters and the record's contract hooks; 0
// without a record.
int rnet_rb_decide_stick_replace(const RNetRollback* rb, const RbeInputFrame* held, const RbeInputFrame* arrived,
                                 int completed);

// The queue holds seven events; an eighth is dropped.
void rnet_rb_enqueue_event(RNetRollback* rb, const RNetRbEvent* event);
int rnet_rb_drain_next_event(RNetRollback* rb, RNetRbEvent* out);
int rnet_rb_has_pending_events(const RNetRollback* rb);
