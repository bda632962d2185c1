// What the netplay front asks of the rollback side of a match, and what it offers it: the rollback
// coordinator (its binding, lifecycle, replay loop, snapshots and queries), the admission scheduler's
// binding to the front, and the reconcile of arrived remote inputs with the predicted ones. The front calls
// only these; without a rollback match they stay neutral (no episode, nothing held, nothing re-simulated).
// The coordinator's queries that the front end reads as well are in netplay_front.h. Emulation thread only.
#pragma once

#include <cstdint>

#include "core/cpu_state.h"
#include "net/rnet_session.h"
#include "netplay/netplay_front.h"
#include "netplay/rbe_hash_confirm.h"
#include "netplay/rbe_input_history.h"
#include "netplay/rbe_sched.h"

// ---- The coordinator ----

// The kinds of an RB_SYNC message.
enum RbSyncKind : uint8_t { kRbSyncNack = 0, kRbSyncBegin = 1, kRbSyncAbort = 2, kRbSyncCommit = 3 };


// The front's cells the coordinator works on, in this order; it keeps a copy.
struct PsxNetplayRbBinding {
    RNetSession* const* session;
    CPUState* const* cpu;
    RbeInputHistory* hist;
    RbeHashConfirm* hc;
    const uint32_t* bios_checksum;
    const uint32_t* entry_pc;
    const int32_t* players;
    const int32_t* local_slot;
    const int32_t* input_delay;
    void (*publish_history)(uint32_t tick);
    void (*apply_frame_slot)(int slot, uint32_t tick, uint16_t buttons, int8_t stick_x, int8_t stick_y, int analog);
};

// Lifecycle: bind (none unbinds), start a rollback match, shut down, forget per-match state.
void psx_netplay_rb_bind(const PsxNetplayRbBinding* binding);
void psx_netplay_rb_start();
int psx_netplay_rb_shutdown();
void psx_netplay_rb_cold_reset();

// The replay loop and the coordinator's pump.
int psx_netplay_rb_try_admit();
void psx_netplay_rb_finish_frame();
void psx_netplay_rb_pump();
void psx_netplay_rb_ownership_step();
void psx_netplay_rb_poll_replay_stall();
// Snapshots: a request for the tick, then the chance to take it at a safe point with a hint PC.
void psx_netplay_rb_request_snap(uint32_t tick);
void psx_netplay_rb_poll(CPUState* cpu, u32 hint_pc);

// Resume after a snapshot load: the scheduler's state, the context
// a frame commit digests (a copy with PC 0; dst unchanged when either is missing), the replay watchdog and
// the gate that holds the first frame until both machines agree on the digest of tick 0 (1: hold).
int psx_netplay_rb_top_level_resume_active();
CPUState* psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src);
int psx_netplay_rb_boot_dig0_gate();

// The session's inputs of a seat promoted into the input history for the ticks first..last.
void host_prefresh_seal_range(int slot, uint32_t first, uint32_t last);

// Queries.
int psx_netplay_rb_phase();
// The last tick from start up to which every seat's input arrived (start - 1 when none; 128 ticks at most).
uint32_t psx_netplay_rb_confirmed_frontier(uint32_t start);
uint32_t psx_netplay_rb_tip_runway();
uint32_t psx_netplay_rb_episode_count();
uint64_t psx_netplay_rb_replay_ticks_total();
uint32_t psx_netplay_rb_rtt_estimate_ms();
uint32_t psx_netplay_rb_snap_count();
void psx_netplay_rb_tip_hold_block_quiet(int flag);
// Test seam: the coordinator's millisecond clock (none: the host's monotonic clock).
void psx_netplay_rb_set_clock(uint64_t (*now_ms)());
int psx_netplay_rb_load_pending();
// 1 while a live realign waits for its load (the session already names the frame after the realign tick).
int psx_netplay_rb_live_realign_pending();
// 1 while a live realign's load is in and its resume waits for the front to admit the frame after the
// realign tick, as any live frame is admitted.
int psx_netplay_rb_resume_waits_admission();
uint32_t psx_netplay_rb_tip_hold_invent_slack();
int psx_netplay_rb_tip_hold_rereplay_pending();
uint32_t psx_netplay_rb_tip_hold_rereplay_from();
uint32_t psx_netplay_rb_baseline_fork_cap();

// Frame commits and divergence.
int psx_netplay_rb_ignore_peer_frame_commit(uint32_t sim, uint32_t peer_digest);
// The timeline tag this machine's frame commits carry (0 outside rollback mode or before any replay).
uint8_t psx_netplay_rb_timeline_tag();
// 1 when a peer frame commit of sim with this timeline tag is a copy from before the peer re-simulated sim:
// an episode is in its replay or verify phase, sim lies in its span (at or after the load) and the tag is
// not the episode's. Such a copy is neither noted nor judged; the peer's re-simulated commit follows.
int psx_netplay_rb_stale_peer_frame_commit(uint32_t sim, uint8_t timeline);
int psx_netplay_rb_abort_resim_core_mismatch(uint32_t sim, uint32_t local_digest, uint32_t peer_digest);
void psx_netplay_rb_boot_dig0_note_local(uint32_t core_digest);
void psx_netplay_rb_boot_dig0_note_peer(uint32_t core_digest);
int psx_netplay_rb_platform_fork_accepted(uint32_t tick);
int psx_netplay_rb_rewind_suppressed();
// The promote sweep a cooldown asked for (taken: it applies to one reconcile pass).
int psx_netplay_rb_take_promote_sweep();
int psx_netplay_rb_fmv_defer_rewind();
int psx_netplay_rb_fmv_desync_hold();
int psx_netplay_rb_post_fmv_heal_eligible();
int psx_netplay_rb_post_fmv_heal_sticky();
// 1 in the settle tail after a movie, while admission stays in lockstep.
int psx_netplay_rb_fmv_settle_active();
// 1 in the grace after a movie's lockstep was released.
int psx_netplay_rb_fmv_unlock_grace_active();
int psx_netplay_rb_lockstep_no_invent();
// 1 when the tick was admitted before the lockstep of the movie playing now began (with media key frames):
// its input could be invented then, and a misprediction of it is rewound into the movie rather than left to
// a heal.
int psx_netplay_rb_fmv_predicted_before_lockstep(uint32_t tick);
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
void psx_netplay_rb_request_post_fmv_heal_kf();
// Opens (or extends) an episode at the mismatched tick for the corrected seat: 1 when it did.
int psx_netplay_rb_begin_rewind(uint32_t tick, int slot);
// A misprediction at a tick this machine has run whose episode was not begun: the arrived input is in the
// history, so no later comparison finds it, and it gets an episode once nothing else is under way.
void psx_netplay_rb_note_unrepaired(uint32_t tick, int slot);
// Extends the held or verified episode's target to the tick for the seat: 1 when it did.
int psx_netplay_rb_tip_extend(uint32_t tick, int slot);

// The synchronised save, load and memory-card barrier.
void psx_netplay_rb_clear_fmv_desync_hold(const char* reason);
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t crc);
int psx_netplay_rb_media_kf_on_ready(const uint8_t* blob, uint32_t size);

// The front's diagnostics the coordinator reports to: a pad it invented for a seat, and the CD bisect
// window after a media resume (span 0: the configured one).
void psx_netplay_trace_invent(int seat, uint32_t tick, uint16_t buttons);
void psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t span);

// ---- The front's own rollback steps ----

// One pass comparing arrived remote inputs with the history's predictions (rollback mode, session running).
void np_rollback_reconcile_wire();
// Forgets the earliest misprediction that could not be rewound at once.
void np_rollback_clear_deferred_rewind();
// Forgets all the reconcile keeps: that misprediction and the repeat counts of its log lines. A match starts so.
void np_rollback_reconcile_reset();
// After a release-only correction at from: the seat's still-predicted frames after it take the corrected
// buttons and stick, up to 9 ticks past the session tick (to the end of the tip runway while it is held).
void np_scrub_ahead_predicted(int seat, uint32_t from, const RbeInputFrame* corrected);
// The input contract's promote gate: 1 when the digests are confirmed equal through the tick.
int np_hash_confirm_promote_gate(const RbeHashConfirm* hc, uint32_t tick);

// The frames this machine finished from first to last while the rollback tip was held, which the hold's
// commit keeps as they are: the front notes the digest of each it holds as the local digest of its tick and
// sends their frame commits, which no frame sent while the tip was held.
void psx_netplay_commit_held_frames(uint32_t first, uint32_t last);

// The front's fork persistence, for the coordinator when it abandons a tip extension or a movie ends.
void psx_netplay_hc_fork_recovery_restart();
void psx_netplay_hc_fork_recovery_clear();

// ---- The admission scheduler's binding ----

// The front's match values the scheduler reads: its first four entries are copied into the scheduler's
// binding, the relay flag after them.
struct NpSchedFrontRecord {
    RNetSession* const* session;
    int* delay;
    int* prediction;
    int* local_seat;
    int32_t relayed;
};

void np_sched_bind(const NpSchedFrontRecord* record);
// How the scheduler reaches the peer session (installed by np_sched_bind).
const RbeSchedSessionOps* np_sched_session_ops();
void np_sched_reset_session();
uint32_t np_sched_wire_for_sim(uint32_t sim);
int np_sched_real_delay_enabled();
void np_sched_sync_delay_from_session();
int np_sched_pre_admit(uint32_t sim, uint32_t wire, const RbeSchedStats* stats);
int np_sched_on_remote_miss(int seat, uint32_t sim, uint32_t wire, const RbeSchedStats* stats, int prediction,
                            const char** reason);
void np_sched_note_remote_hit();
void np_sched_post_admit(int log);
void np_sched_note_mispredict(uint32_t age_ticks);
void np_sched_note_episode_boundary();
void psx_netplay_timesync_on_episode_boundary();
void np_sched_arm_absurd_invent_catchup();
// The scheduler's gates as the binding reports them (exposed for tests).
int np_gate_pre_admit_hold(void* user, uint32_t sim, uint32_t wire, const char** tag);
const char* np_gate_lockstep_stall_tag(void* user);
void np_sched_set_admit_stall(const char* tag);
void np_sched_clear_admit_stall();
const char* np_sched_admit_stall_tag();
