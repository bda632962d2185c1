// The rollback coordinator's own record and the steps its files share (the coordinator, its snapshots,
// the load-tick choice, the resume after a load and the recovery paths). One coordinator per process, on the
// emulation thread only. Nothing outside src/netplay includes this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/psx_netplay_rb.h"
#include "netplay/rbe_snap_ring.h"
#include "netplay/resume_pc.h"
#include "netplay/rnet_rollback.h"

inline constexpr uint32_t kRbSnapRingDepth = 40;
inline constexpr uint32_t kRbTipRunway = 24;
inline constexpr uint32_t kRbLightTipMaxDepth = 24;
inline constexpr uint32_t kRbTipDenseMax = 24;  // between-interval snapshots the dense queue can list
inline constexpr uint32_t kRbMediaCrcEntries = 32;
inline constexpr uint32_t kRbFrontierWalkTicks = 128;
inline constexpr uint64_t kRbReplayStallMs = 5000;
inline constexpr uint64_t kRbBootDig0RexmitMs = 100;
// The first frame waits this long for the peer's digest of tick 0; a line that lost every copy of it must
// not hold the match for good, and the confirmation then starts at the first tick both machines report.
inline constexpr uint64_t kRbBootDig0MissingMs = 2000;
inline constexpr uint64_t kRbPostTipHoldHoldoffMs = 300;
inline constexpr uint32_t kRbBiosRomPc = 0xBFC00000u;
inline constexpr uint8_t kBeginMediaKf = 0x04;  // BEGIN flag: the episode loads a media key frame

// What one episode said on the wire and what came back; cleared as a whole at every begin, commit, abort
// and start, so nothing of one episode is seen by the next.
struct RbEpisodeWire {
    int32_t local_baseline_sent;
    uint32_t local_baseline_digest, local_baseline_av, local_baseline_aux;
    int32_t peer_baseline_ok;
    uint32_t peer_baseline_digest, peer_baseline_av, peer_baseline_aux;
    int32_t peer_baseline_ready;
    int32_t local_baseline_ready_sent;
    int32_t local_post_sent, peer_post_ok;
    uint32_t post_av, peer_post_av, post_target;
    uint64_t seal_wait_ms, verify_wait_ms, replay_progress_ms, baseline_handshake_ms, last_baseline_burst_ms,
        last_seal_rexmit_ms, last_begin_rexmit_ms;
    int32_t baseline_rexmit_logged, post_rexmit_logged, ready_timeout_logged, wait_peer_bl_logged,
        seal_rexmit_logged, seal_wait_logged, begin_rexmit_logged, ready_again_logged;
    int32_t media_kf_episode, media_kf_ready, media_kf_host_armed, media_kf_sending;
};

struct RbSealStash {
    uint32_t in_use;
    uint32_t epoch, base, target;
    uint8_t slot;
    uint32_t first;
    RbeInputFrame rows[24];
    uint16_t count;
};
inline constexpr int kRbSealStashEntries = 8;

struct RbMediaCrc {
    uint32_t tick, size, crc;
};

// The coordinator's state. Shutdown returns all of it to these start values.
struct PsxNetplayRbState {
    // Core.
    int32_t bound;
    PsxNetplayRbBinding b;
    RNetRollback* rb;
    RbeSnapRing* snaps;
    uint32_t epoch;
    uint32_t episode_count;
    uint64_t stat_replay_ticks, stat_replay_ticks_total;
    uint32_t rb_rtt_ema_ms;

    RbEpisodeWire wire;
    uint32_t post_digest, peer_post_digest;

    // Episode progress.
    uint32_t pending_load_tick;
    int32_t pending_load_valid;
    int32_t episode_snap_applied;
    int32_t pending_resume_valid;
    uint32_t pending_resume_pc;
    // The pending resume is a live realign's: it waits until the front has admitted the frame after the
    // realign tick, since the resume runs the guest at once.
    int32_t pending_resume_live;
    // The pending resume is that of an episode whose span was empty: the loaded state is its tip's, and the
    // resume waits for the admitted frame after the tip, like a live realign's, through the episode's end.
    int32_t pending_resume_tip;
    int32_t empty_span_verify_pending;
    int32_t needs_advance;
    int32_t episode_baseline_matched;
    uint32_t episode_load_tick;
    uint32_t replay_catchup_cap;
    int32_t try_admit_stall_logged;
    // The newest tick this machine finished a frame of (live or replayed).
    int32_t any_finished;
    uint32_t newest_finished_tick;

    int32_t seal_export_logged;

    // Early messages of an episode not begun yet.
    int32_t stash_begin_valid;
    uint32_t stash_begin_epoch, stash_begin_mismatch, stash_begin_load, stash_begin_target;
    int32_t stash_begin_slot;
    uint8_t stash_begin_flags;
    int32_t stash_begin_logged;
    RbSealStash stash_seal_rows[kRbSealStashEntries];
    int32_t stash_bl_valid;
    uint32_t stash_bl_epoch, stash_bl_load, stash_bl_dig_m, stash_bl_dig_a, stash_bl_dig_b, stash_bl_dig_c;
    int32_t stash_bl_logged;

    // Follower refusal.
    int32_t follow_nack_pending;
    uint32_t follow_nack_epoch, follow_nack_mismatch, follow_nack_load, follow_nack_target;
    int32_t follow_nack_slot;
    uint32_t follow_nack_sends;

    // Abort wire and commit tracking.
    uint32_t abort_wire_class = 1;
    uint32_t abort_wire_realign_tick;
    int32_t abort_from_peer;
    int64_t peer_abort_last_epoch = -1;
    int64_t last_commit_epoch = -1, peer_commit_epoch = -1;
    // The newest peer episode this machine followed, and the last stale BEGIN it reported (-1: none).
    int64_t newest_followed_epoch = -1, stale_begin_logged = -1;
    int64_t left_epoch = -1;  // the last episode this machine aborted itself (it sent the peer ABORT)
    uint32_t peer_commit_tick;
    int64_t last_begin_mismatch = -1;
    // The earliest tick whose misprediction an episode of this machine's was opened to repair and that an
    // abort left standing: the live state ran on the predicted input, the input history holds the arrived
    // one, and nothing else would rewind there again (-1: none).
    int64_t unrepaired_tick = -1;
    int32_t unrepaired_seat;

    // Rewind throttling.
    uint32_t rewind_cooldown_until;
    int32_t promote_sweep;
    uint32_t bl_mismatch_streak;
    uint32_t bl_fork_cap;  // the next load must be below this tick; 0 = none
    uint32_t fork_streak, fork_streak_tick;
    uint32_t resim_diverge_tick, resim_diverge_streak;
    uint32_t peer_nack_floor;
    uint32_t peer_ahead_force_load;
    int32_t peer_ahead_light_episode;
    int32_t ownership_chain;
    uint32_t ownership_chain_frontier;

    // Agreed watermark and peer resolution.
    int32_t agreed_valid;
    uint32_t agreed_through, agreed_span_lo;
    uint32_t peer_resolved_through;
    int32_t live_realign_pending;
    uint64_t peer_resolved_wait_t0_ms;  // start of the current wait at the peer's RESOLVED gate, 0 = none
    int32_t peer_resolved_gate_expired;
    int32_t past_frontier_sticky;  // the gate blocks without a time limit
    uint32_t local_advertised_through;
    uint64_t peer_resolved_hb_last_ms;

    // Snapshots and the baseline pin.
    int32_t pin_valid;
    uint32_t pin_tick;
    uint8_t* pin_data;
    size_t pin_size;
    size_t pin_capacity;  // the block stays when the pin lets its snapshot go, for the next pin
    uint32_t auth_snap_through;
    uint32_t pending_save_tick;
    int32_t pending_save_valid;
    uint32_t tip_dense_fifo[kRbTipDenseMax];
    uint32_t tip_dense_fifo_head, tip_dense_fifo_n;
    int32_t resim_audit_valid;
    uint32_t resim_audit_sim, resim_audit_core;
    int64_t pin_skew_logged = -1;  // the tick the PIN-SKEW line was last printed for
    // The fields of the last "peer baseline" line: it is printed again only when one changes.
    uint32_t peer_baseline_said[6] = {0xFFFFFFFFu, 0, 0, 0, 0, 0};
    // Once per coordinator start, or until the next successful save.
    int32_t snap_drop_logged, snap_defer_logged, snap_fail_logged, snap_ok_logged;

    // The tag this machine's frame commits carry: the low byte of the epoch id of the episode whose replay it
    // entered last (0 before any). A peer commit of an episode's span with another tag was sent before the
    // peer re-simulated that tick.
    uint8_t timeline_tag;

    // Tip hold, tip extend and ownership.
    int32_t tip_hold_rereplay_pending;
    uint32_t tip_hold_rereplay_from;
    int32_t tip_extend_rereplay;
    uint32_t tip_extend_prime_tick;
    uint64_t post_tip_hold_holdoff_t0_ms;
    int32_t tip_hold_block_quiet;
    uint64_t tip_hold_quiet_t0_ms;
    int32_t ownership_skip_snap;
    uint32_t tip_hold_until;  // the hold may commit once the live tick is past it
    uint64_t tip_hold_enter_ms;
    uint32_t tip_hold_coalesce_n;
    uint32_t tip_hold_rereplay_mismatch;
    uint32_t tip_extend_from_tick;  // the tip the running extension grew from; 0 = none
    // The hold's one-shot lines: the tip (or for the lockstep refusal the sim tick) each was printed for.
    int64_t tip_log_safety = -1, tip_log_defer_peer = -1, tip_log_race = -1, tip_log_lockstep = -1;
    uint32_t ownership_chain_hops, ownership_chain_origin_tip;
    uint32_t chain_suppress_until_tip;
    uint64_t chain_suppress_until_ms;

    // FMV and media key frames.
    int32_t was_in_fmv, fmv_lockstep_released;
    uint32_t fmv_settle_until, fmv_lockstep_until, fmv_media_lo, fmv_media_hi, fmv_media_end_sim, fmv_dense_through;
    uint32_t fmv_lockstep_from;  // the tick the movie was first seen at; 0 when a lockstep was already on then
    uint32_t fmv_core_match_streak;
    uint32_t fmv_streak_through;      // the confirmed tick the streak has counted up to
    int64_t fmv_streak_sim = -1;      // the tick the streak last grew on
    int32_t post_fmv_platform_nondet, fmv_unmatched_desync;
    uint32_t fmv_unmatched_desync_arm_sim;
    int32_t request_post_fmv_heal, post_fmv_heal_kf;
    uint32_t post_fmv_heal_sticky_until, post_fmv_heal_fork_tick;
    uint32_t post_fmv_heal_loop_fork, post_fmv_heal_loop_count;
    uint32_t post_fmv_platform_keep_tick;
    uint32_t platform_kf_next_sim, platform_kf_stream_count;
    uint32_t platform_accepted_fork;
    // The once-per-tick lines of the movie rules: the tick each was last printed for.
    int64_t fmv_log_media = -1, fmv_log_extend = -1, fmv_log_sticky = -1, media_kf_log_no_snap = -1;
    RbMediaCrc media_crc[kRbMediaCrcEntries];
    uint32_t media_crc_head, media_crc_n;
    uint32_t media_crc_peer_match_through;

    // Resume and the boot digest gate.
    uint32_t last_good_bb_pc;
    int32_t boot_dig0_synced;
    int32_t boot_dig0_local_valid, boot_dig0_peer_valid;
    uint32_t boot_dig0_local_core, boot_dig0_peer_core;
    uint64_t boot_dig0_last_rexmit_ms;
    uint64_t boot_dig0_missing_since_ms;  // when the peer's digest was first missed (0: not missing)
    int32_t boot_dig0_mismatch_logged, boot_dig0_wait_kind_logged;
};

extern PsxNetplayRbState g_rbs;

// ---- Shared steps ----
uint64_t rb_now_ms();
RNetSession* rb_session();  // null unless bound with a session
CPUState* rb_cpu();         // null unless bound with a context
// The bound integrity values: false unless both are bound.
bool rb_integrity(uint32_t* bios_checksum, uint32_t* entry_pc);
int rb_players();  // 2 unless a positive count is bound
uint32_t rb_sim_tick();  // the session's tick, 0 without one
// One line on standard error with the coordinator's prefix, flushed at once.
void rb_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Settings read once per process.
uint32_t rb_snap_interval();  // PSX_NET_SNAP_INTERVAL, 1..32, default 16
uint32_t rb_snap_dense();     // PSX_NET_SNAP_DENSE, 0..24, default 8
bool rb_on_interval(uint32_t tick);

// Snapshots, the pin and the pending load.
void rb_clear_snap_latches();
// Lets go of the pinned snapshot; its block is kept for the next pin (shutdown releases it).
void rb_pin_free();
// The pin's block made ready for a snapshot of `size` bytes (the pin lets go of the one it held); null when
// memory fails.
uint8_t* rb_pin_block(size_t size);
void rb_pin_from_ring(uint32_t tick);
int rb_pin_from_cpu(uint32_t tick);
void rb_try_apply_pending_load(CPUState* cpu);
int rb_host_save_state(void* user, uint32_t tick);
void rb_media_crc_clear();
void rb_media_crc_record(uint32_t tick, uint32_t size, uint32_t crc);
int rb_media_crc_has(uint32_t tick);
// Snapshot the current context for the tick now, with the resume PC chosen for it (the replay's finish).
void rb_take_snap_now(uint32_t tick);

// The load tick an episode opened at the mismatch tick loads: 1 with the tick, 0 when none may be chosen.
int choose_load_tick_inner(uint32_t mismatch, uint32_t* out);

// Resume PC (the safe rule is psx_resumable_pc).
uint32_t rb_map_pc_pair(uint32_t pc);
void note_good_bb_pc(uint32_t pc);
uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t hint);
// The same candidates, taking only BIOS ROM addresses (the choice at boot, before the game's code exists).
uint32_t pick_boot_resume_pc(const CPUState* cpu, uint32_t hint);
// Forgets the pending resume, except an empty span's that has not run yet: the machine holds the loaded
// tip, so it stays pending, and runs the next replayed tick once one is armed instead of a live frame.
void rb_drop_resume_keeping_tip();
void rb_boot_dig0_reset();

// Episode begin and the follower (the pump hands received BEGINs over).
void begin_follower(uint32_t epoch, uint32_t mismatch, uint32_t load, uint32_t target, int32_t slot, uint8_t flags);
int apply_stashed_begin();
void maybe_rexmit_begin();
void export_local_seals();
void rb_send_follow_nack();
void enter_awaiting_baseline();
void accept_peer_baseline(uint32_t epoch, uint32_t load, uint32_t core, uint32_t flags, uint32_t av, uint32_t ext);
void apply_stashed_baseline();
// A rewind cooldown of the abort class (class 0 clears it), with its line.
void rb_apply_cooldown_class(uint32_t abort_class, const char* reason);
void rb_clear_cooldown(const char* reason);
bool rb_media_kf_on();  // PSX_NET_FMV_MEDIA_KF, on unless it begins with "0"
bool rb_is_initiator();
uint32_t rb_local_seat();  // 0 when unbound

// Episode steps used across the coordinator's files.
void clear_episode_wire_state();
void abort_episode(const char* reason);
// A new episode for the misprediction an aborted episode left standing, once nothing else is under way;
// forgotten once the present timeline has yet to run that tick or the digests confirm it.
void rb_retry_unrepaired();
void enter_verify_at_tip(uint32_t tip);
// Decides the verify once both RB_POSTs are known: the post-match decision, or abort with realign.
void rb_decide_verify();
// How long the baseline's ready handshake may take: ten round trips, 4 to 12 s.
uint32_t rb_ready_budget_ms();
void log_cpu_digest_split(const char* tag, const CPUState* cpu);
int arm_replay_tick(uint32_t tick);
int log_resim_tick_audit(uint32_t tick, const char* tag);
void maybe_send_baseline();
void maybe_enter_replay();
int rb_arm_rows_ready(uint32_t tick);
void rb_tip_dense_clear();

// ---- The recovery steps (agreed watermark, realign, tip hold and extend, FMV media, ownership) ----
void abort_episode_realign(const char* reason);
int peer_resolved_gate_blocks(uint32_t start);
void heal_agreed_watermark_if_aged_out();
void advance_agreed_watermark_from_hc();
void realign_invalidate_evidence(uint32_t tick);
int tip_extend_keep_live(uint32_t tick);
void arm_rereplay_after_load(uint32_t tick);
void ownership_on_post_match(uint32_t target);
void apply_peer_resolved(uint32_t tick);
// The tick to realign to after a failed episode, 0 when none is held.
uint32_t pick_realign_tip();
int honor_peer_abort_realign(uint32_t realign_tick, int snap_applied, const char* reason = "");
void schedule_live_realign(uint32_t tick, const char* reason = "");
void advertise_agreed_resolved(uint32_t tick);
// The pump's heartbeat: the advertisement again every 100 ms while the peer is below it.
void rb_resolved_heartbeat();
// The peer refused a load past its frontier: the gate blocks until it advertises that far.
void rb_peer_gate_sticky(uint32_t frontier);
// A verified tip is held (the hold's own rules decide its commit).
void enter_tip_hold(uint32_t tip);
void tip_hold_commit(const char* why);
void tip_hold_step();
// 1 when the peer's commit ended the running extension here.
int maybe_abandon_tip_extend();
int rb_tip_extend_abandon_pending();
void finalize_tip_hold();
// The follower's side of a target extension that wants a re-replay (from the old target g to t), and the
// hold's bookkeeping of one that does not.
void rb_follow_rereplay(uint32_t g, uint32_t mismatch, uint32_t t, bool grows, uint32_t phase);
void rb_follow_hold_bookkeeping(uint32_t t);

// ---- Movie media (FMV windows, media key frames, post-movie healing and platform nondeterminism) ----
inline constexpr uint32_t kRbNoEnd = 0xFFFFFFFFu;  // a heal sticky window without an end
// FMV media now: 24-bit display, a recent MDEC decode or an XA stream.
int rb_fmv_media_now();
// Snapshot interval during media (PSX_NET_FMV_SNAP_INTERVAL, else 2 with media key frames and 4 without).
uint32_t fmv_media_snap_interval();
// Advances the movie state machine; every window query runs it first.
void rb_fmv_tick_settle();
int rb_in_fmv_defer_rewind_window();
int rb_in_fmv_lockstep_window();
// Whether that window holds only as the grace after a movie's released lockstep, and that grace ends by
// tick t.
int rb_fmv_unlock_grace_only_through(uint32_t t);
// Whether tick t was admitted before the lockstep of the movie now playing began, with media key frames on.
int rb_fmv_predicted_before_lockstep(uint32_t t);
// 1 when the tick lies in the movie's range (media now and the desync hold cover every tick).
int rb_fmv_tick_unsafe_for_episode(uint32_t tick);
// 1 when a load at the tick needs a media key frame.
int rb_want_heal_kf(uint32_t mismatch, uint32_t tick);
int rb_post_fmv_heal_eligible();
int rb_post_fmv_heal_sticky_invent_hold(uint32_t tick);
void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* reason);
void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* reason);
void rb_clear_fmv_desync_hold(const char* reason);
void rb_fmv_reset();  // every movie, heal and platform field back to its start value
// The initiator's post-movie heal step on its target: false when a heal loop storm ends the begin.
bool rb_begin_post_fmv_heal(uint32_t mismatch, uint32_t load, uint32_t sim, uint32_t* target);
// The initiator's media key-frame decision for the episode just begun.
void rb_begin_media_decision(uint32_t mismatch, uint32_t load);
// The follower's heal key-frame mark for the episode it just joined.
void rb_follow_heal_decision(uint8_t flags, uint32_t mismatch, uint32_t load, uint32_t target);
// Media key frames.
int rb_install_media_kf_bytes(uint32_t tick, const uint8_t* blob, size_t size);
int rb_media_kf_seal_local(uint32_t tick);
void rb_media_kf_host_step();  // a step of the pump
void rb_post_fmv_kf_stream();  // a step of the pump
