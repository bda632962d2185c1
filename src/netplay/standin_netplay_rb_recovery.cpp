// Stand-in for rollback recovery until it lands: no movie media is ever seen (no FMV rules, no media key
// frames), a verified episode commits and goes live (so the tip is never held or extended), an abort with
// realign aborts with class 1 and its rewind cooldown, no live realign is scheduled, the peer-resolution
// gate never blocks, and the agreed watermark is left alone.
#include "netplay/psx_netplay_rb_internal.h"

#define STANDIN __attribute__((weak))

namespace {

constexpr uint32_t kClassOneCooldownTicks = 24;

void send_commit(uint32_t through) {
    RNetSession* s = rb_session();
    if (!s || !g_rbs.rb) return;
    const uint32_t id = rnet_rb_get_epoch_id(g_rbs.rb);
    for (int copy = 0; copy < 3; ++copy) rnet_session_send_rb_sync(s, id, 0, through, 0, 0, kRbSyncCommit, 0);
}

}  // namespace

STANDIN void abort_episode_realign(const char* reason) {
    g_rbs.abort_wire_class = 1;
    g_rbs.abort_wire_realign_tick = 0;
    abort_episode(reason);
    const uint32_t until = rb_sim_tick() + kClassOneCooldownTicks;
    if (until > g_rbs.rewind_cooldown_until) g_rbs.rewind_cooldown_until = until;
    g_rbs.promote_sweep = 1;
    rb_log("rewind cooldown until sim=%u (%s)", g_rbs.rewind_cooldown_until, reason ? reason : "");
}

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

STANDIN void tip_hold_commit(const char*) {
    if (g_rbs.rb && rnet_rb_is_tip_holding(g_rbs.rb)) ownership_on_post_match(rnet_rb_get_target_tick(g_rbs.rb));
}
STANDIN void tip_hold_step() { tip_hold_commit("tip hold"); }
STANDIN int psx_netplay_rb_tip_extend(uint32_t, int) { return 0; }
STANDIN void maybe_abandon_tip_extend() {}
STANDIN int rb_tip_extend_abandon_pending() { return 0; }
STANDIN void rb_follow_rereplay(uint32_t, uint32_t, uint32_t) {}

STANDIN void apply_peer_resolved(uint32_t tick) {
    if (tick > g_rbs.peer_resolved_through) g_rbs.peer_resolved_through = tick;
}
STANDIN void rb_advertise_resolved(uint32_t tick) {
    if (RNetSession* s = rb_session()) rnet_session_send_rb_resolved(s, tick);
}
STANDIN uint32_t pick_realign_tip() { return 0; }
STANDIN int honor_peer_abort_realign(uint32_t, int) { return 0; }
STANDIN void schedule_live_realign(uint32_t) {}
STANDIN int psx_netplay_rb_rewind_suppressed() {
    RNetSession* s = rb_session();
    return s ? rnet_session_sim_tick(s) < g_rbs.rewind_cooldown_until : g_rbs.rewind_cooldown_until != 0;
}
STANDIN int psx_netplay_rb_take_promote_sweep() {
    const int sweep = g_rbs.promote_sweep;
    g_rbs.promote_sweep = 0;
    return sweep;
}
STANDIN int peer_resolved_gate_blocks(uint32_t) { return 0; }
STANDIN void heal_agreed_watermark_if_aged_out() {}
STANDIN void advance_agreed_watermark_from_hc() {}
STANDIN void realign_invalidate_evidence(uint32_t) {}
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
