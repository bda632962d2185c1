// Stand-in for the rest of rollback recovery until it lands: no movie media is ever seen (no FMV rules, no
// media key frames), and a verified episode commits and goes live (so the tip is never held or extended).
#include "netplay/psx_netplay_rb_internal.h"

#define STANDIN __attribute__((weak))

namespace {

void send_commit(uint32_t through) {
    RNetSession* s = rb_session();
    if (!s || !g_rbs.rb) return;
    const uint32_t id = rnet_rb_get_epoch_id(g_rbs.rb);
    for (int copy = 0; copy < 3; ++copy) rnet_session_send_rb_sync(s, id, 0, through, 0, 0, kRbSyncCommit, 0);
}

}  // namespace

STANDIN void ownership_on_post_match(uint32_t target) {
    if (!g_rbs.rb) return;
    send_commit(target);
    rnet_rb_commit_promote_sealed(g_rbs.rb);
    g_rbs.last_commit_epoch = rnet_rb_get_epoch_id(g_rbs.rb);
    ++g_rbs.episode_count;
    rb_pin_free();
    clear_episode_wire_state();
    g_rbs.episode_snap_applied = 0;
    g_rbs.needs_advance = 0;
    g_rbs.replay_catchup_cap = 0;
    rnet_rb_session_reset(g_rbs.rb);
    np_sched_note_episode_boundary();
    rb_log("episode COMMIT target=%u (count=%u)", target, g_rbs.episode_count);
}

STANDIN void enter_tip_hold(uint32_t tip) { ownership_on_post_match(tip); }
STANDIN void rb_enter_platform_nondet(uint32_t, uint32_t, uint32_t, const char*) { g_rbs.post_fmv_platform_nondet = 1; }
STANDIN int rb_post_fmv_heal_loop_ran() { return 0; }
STANDIN void tip_hold_commit(const char*) {
    if (g_rbs.rb && rnet_rb_is_tip_holding(g_rbs.rb)) ownership_on_post_match(rnet_rb_get_target_tick(g_rbs.rb));
}
STANDIN void tip_hold_step() { tip_hold_commit("tip hold"); }
STANDIN int psx_netplay_rb_tip_extend(uint32_t, int) { return 0; }
STANDIN void maybe_abandon_tip_extend() {}
STANDIN int rb_tip_extend_abandon_pending() { return 0; }
STANDIN void rb_follow_rereplay(uint32_t, uint32_t, uint32_t) {}

STANDIN int tip_extend_keep_live(uint32_t) { return 0; }
STANDIN void arm_rereplay_after_load(uint32_t) {}
STANDIN void psx_netplay_rb_ownership_step() {}

STANDIN int rb_want_heal_kf(uint32_t, uint32_t) { return 0; }
STANDIN uint32_t rb_platform_fork_tick() { return 0; }
STANDIN int rb_post_fmv_heal_requested() { return 0; }
STANDIN void rb_clear_post_fmv_heal_request() {}
STANDIN void rb_fmv_update_windows() {}
STANDIN void rb_media_kf_host_step() {}
STANDIN void rb_post_fmv_kf_stream() {}
STANDIN uint32_t fmv_media_snap_interval() { return 2; }
STANDIN int rb_fmv_media_now() { return 0; }
STANDIN int psx_netplay_rb_fmv_media_active() { return 0; }
STANDIN int psx_netplay_rb_media_kf_busy() { return 0; }
STANDIN int psx_netplay_rb_fmv_settle_tail() { return 0; }
STANDIN int psx_netplay_rb_fmv_unlock_grace_active() { return 0; }
STANDIN int psx_netplay_rb_platform_fork_accepted(uint32_t) { return 0; }
STANDIN int psx_netplay_rb_fmv_defer_rewind() { return 0; }
STANDIN int psx_netplay_rb_fmv_desync_hold() { return 0; }
STANDIN int psx_netplay_rb_post_fmv_heal_eligible() { return 0; }
STANDIN int psx_netplay_rb_post_fmv_heal_sticky() { return 0; }
STANDIN int psx_netplay_rb_lockstep_no_invent() { return 0; }
STANDIN int psx_netplay_rb_fmv_episode_unsafe(uint32_t) { return 0; }
STANDIN void psx_netplay_rb_request_post_fmv_heal_kf() {}
STANDIN void psx_netplay_rb_clear_fmv_desync_hold(const char*) {}
STANDIN int psx_netplay_rb_media_kf_probe_match(uint32_t, uint32_t) { return 0; }
STANDIN int psx_netplay_rb_media_kf_on_ready(const uint8_t*, uint32_t) { return 0; }
