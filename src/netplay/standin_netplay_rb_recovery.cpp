// Stand-in for movie media in rollback until it lands: no movie media is ever seen (no FMV rules, no media
// key frames, no post-movie healing).
#include "netplay/psx_netplay_rb_internal.h"

// Weak linkage lets an ordinary definition of the same function replace the one here without a
// duplicate symbol error.
#define STANDIN __attribute__((weak))

// The one function here with an effect: it ignores its arguments and sets the flag in the shared
// g_rbs, which nothing below clears.
STANDIN void rb_enter_platform_nondet(uint32_t, uint32_t, uint32_t, const char*) { g_rbs.post_fmv_platform_nondet = 1; }
STANDIN int rb_post_fmv_heal_loop_ran() { return 0; }

STANDIN int rb_want_heal_kf(uint32_t, uint32_t) { return 0; }
STANDIN uint32_t rb_platform_fork_tick() { return 0; }
STANDIN int rb_post_fmv_heal_requested() { return 0; }
STANDIN void rb_clear_post_fmv_heal_request() {}
STANDIN void rb_fmv_update_windows() {}
STANDIN void rb_media_kf_host_step() {}
STANDIN void rb_post_fmv_kf_stream() {}
// The only answer here that is not 0.
STANDIN uint32_t fmv_media_snap_interval() { return 2; }
STANDIN int rb_fmv_media_now() { return 0; }
STANDIN int psx_netplay_rb_fmv_media_active() { return 0; }
STANDIN int psx_netplay_rb_media_kf_busy() { return 0; }
STANDIN int psx_netplay_rb_fmv_settle_tail() { return 0; }
STANDIN int psx_netplay_rb_fmv_unlock_grace_active() { return 0; }
// The tick is ignored, so no fork is ever accepted, in line with rb_platform_fork_tick answering
// 0.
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
// The buffer is neither read nor kept, so the caller's ownership of it is unaffected.
STANDIN int psx_netplay_rb_media_kf_on_ready(const uint8_t*, uint32_t) { return 0; }
