// Stand-in for the rollback side of a match until rollback matches land: the coordinator never opens an
// episode, holds nothing and re-simulates nothing, the scheduler's binding admits every tick on hold-last
// predictions, and arrived inputs are never reconciled. Delay-based lockstep needs none of them.
#include "netplay/psx_netplay_rb.h"

#define STANDIN __attribute__((weak))

STANDIN void psx_netplay_rb_bind(const PsxNetplayRbBinding*) {}
STANDIN void psx_netplay_rb_start() {}
STANDIN int psx_netplay_rb_shutdown() { return 0; }
STANDIN void psx_netplay_rb_cold_reset() {}

STANDIN int psx_netplay_rb_try_admit() { return 0; }
STANDIN void psx_netplay_rb_finish_frame() {}
STANDIN void psx_netplay_rb_pump() {}
STANDIN void psx_netplay_rb_ownership_step() {}
STANDIN void psx_netplay_rb_poll_replay_stall() {}
STANDIN void psx_netplay_rb_request_snap(uint32_t) {}
STANDIN void psx_netplay_rb_poll(CPUState*, u32) {}
STANDIN void psx_netplay_rb_flush_resume() {}
STANDIN int psx_netplay_rb_recover_null_pc(CPUState*, u32*) { return 0; }
STANDIN u32 psx_netplay_rb_sticky_bb_pc() { return 0; }

STANDIN int psx_netplay_rb_active() { return 0; }
STANDIN int psx_netplay_rb_is_resimulating() { return 0; }
STANDIN int psx_netplay_rb_tip_holding() { return 0; }
STANDIN int psx_netplay_rb_phase() { return 0; }
STANDIN int psx_netplay_rb_load_pending() { return 0; }
STANDIN u32 psx_netplay_rb_episode_target() { return 0; }
STANDIN u32 psx_netplay_rb_confirmed_remaining() { return 0; }
STANDIN uint32_t psx_netplay_rb_tip_hold_invent_slack() { return 0; }
STANDIN int psx_netplay_rb_tip_hold_rereplay_pending() { return 0; }
STANDIN uint32_t psx_netplay_rb_tip_hold_rereplay_from() { return 0; }
STANDIN uint32_t psx_netplay_rb_baseline_fork_cap() { return 0; }
STANDIN u32 psx_netplay_rb_take_replay_ticks() { return 0; }
STANDIN int psx_netplay_rb_fmv_media_active() { return 0; }
STANDIN int psx_netplay_rb_media_kf_busy() { return 0; }

STANDIN int psx_netplay_rb_ignore_peer_frame_commit(uint32_t, uint32_t) { return 0; }
STANDIN int psx_netplay_rb_abort_resim_core_mismatch(uint32_t, uint32_t, uint32_t) { return 0; }
STANDIN void psx_netplay_rb_boot_dig0_note_local(uint32_t) {}
STANDIN void psx_netplay_rb_boot_dig0_note_peer(uint32_t) {}
STANDIN int psx_netplay_rb_platform_fork_accepted(uint32_t) { return 0; }
STANDIN int psx_netplay_rb_rewind_suppressed() { return 0; }
STANDIN int psx_netplay_rb_fmv_defer_rewind() { return 0; }
STANDIN int psx_netplay_rb_fmv_desync_hold() { return 0; }
STANDIN int psx_netplay_rb_post_fmv_heal_eligible() { return 0; }
STANDIN int psx_netplay_rb_post_fmv_heal_sticky() { return 0; }
STANDIN int psx_netplay_rb_lockstep_no_invent() { return 0; }
STANDIN int psx_netplay_rb_fmv_episode_unsafe(uint32_t) { return 0; }
STANDIN void psx_netplay_rb_request_post_fmv_heal_kf() {}
STANDIN int psx_netplay_rb_begin_rewind(uint32_t, int) { return 0; }

STANDIN void psx_netplay_rb_clear_fmv_desync_hold(const char*) {}
STANDIN int psx_netplay_rb_media_kf_probe_match(uint32_t, uint32_t) { return 0; }
STANDIN int psx_netplay_rb_media_kf_on_ready(const uint8_t*, uint32_t) { return 0; }

STANDIN void np_rollback_reconcile_wire() {}
STANDIN void np_rollback_clear_deferred_rewind() {}

STANDIN void np_sched_bind(const NpSchedFrontRecord*) {}
STANDIN void np_sched_reset_session() {}
STANDIN uint32_t np_sched_wire_for_sim(uint32_t sim) { return sim; }
STANDIN int np_sched_real_delay_enabled() { return 1; }
STANDIN void np_sched_sync_delay_from_session() {}
STANDIN int np_sched_pre_admit(uint32_t, uint32_t, const RbeSchedStats*) { return 0; }
STANDIN int np_sched_on_remote_miss(int, uint32_t, uint32_t, const RbeSchedStats*, int, const char** reason) {
    if (reason) *reason = "";
    return 0;
}
STANDIN void np_sched_note_remote_hit() {}
STANDIN void np_sched_post_admit(int) {}
STANDIN void np_sched_set_admit_stall(const char*) {}
STANDIN void np_sched_clear_admit_stall() {}
STANDIN const char* np_sched_admit_stall_tag() { return ""; }
