// The netplay front as the front end's own tests need it: no match ever runs, and every query answers as
// without one. Weak, so that a suite's own fakes of some of these win; a suite links it in place of the real
// front (tessaly_tests(... FAKE_NETPLAY)).
#include <cstring>

#include "netplay/netplay_front.h"
#include "netplay/psx_netplay_rb.h"

// The linker settles this name by name: a suite that defines one of these functions itself
// replaces that one alone, and the rest keep answering from here.
#define FAKE __attribute__((weak))

// The null test has to come first, as enabled is read through the pointer. An enabled config gets
// -2, a null or disabled one -1, and neither is stored.
FAKE int psx_netplay_start(const PsxNetplayConfig* c) { return c && c->enabled ? -2 : -1; }
FAKE void psx_netplay_shutdown() {}
FAKE void psx_netplay_cold_reset() {}
FAKE void psx_netplay_bind_cpu(CPUState*) {}
FAKE void psx_netplay_bind_guest_saves() {}

FAKE void psx_netplay_stage_local(const PsxNetPad*) {}
FAKE int psx_netplay_needs_local_sample() { return 0; }
// PS1 pad words are active low, so sixteen set bits are a pad with nothing pressed, while 0 would
// read as every button held. The word is filled in even though the result is 0.
FAKE int psx_netplay_live_pad_buttons(uint16_t* buttons) {
    if (buttons) *buttons = 0xFFFF;
    return 0;
}
FAKE void psx_netplay_release_pads() {}

// Unlike the waits below it this answers 1: a loop that polls until the result is nonzero ends on
// its first try.
FAKE int psx_netplay_poll_admit() { return 1; }
FAKE int psx_netplay_wait_recv(int) { return 0; }
FAKE int psx_netplay_catchup_budget() { return 0; }
FAKE void psx_netplay_catchup_consume_frame() {}
FAKE void psx_netplay_touch_peer_liveness() {}
FAKE u32 psx_netplay_running_liveness_timeout_ms() { return 1500; }
FAKE int psx_netplay_peer_disconnected(u32) { return 0; }
FAKE void psx_netplay_set_identity(const PsxNetplayIdentity*) {}
// With size 0 even the terminator would land outside the buffer, so a non-null pointer alone is
// not enough to write.
FAKE void psx_netplay_wait_words(char* out, size_t size) {
    if (out && size) out[0] = '\0';
}
FAKE int psx_netplay_take_link_note(char*, size_t) { return 0; }
FAKE int psx_netplay_match_end(u32, char* words, size_t words_size, char* notice, size_t notice_size) {
    if (words && words_size) words[0] = '\0';
    if (notice && notice_size) notice[0] = '\0';
    return kNpEndNone;
}
FAKE int psx_netplay_admit_wait_info(char* text, int size, u32* sim_tick, int* lead) {
    // strncpy returns its destination, so the index writes the terminator into text itself;
    // strncpy adds none when the source fills the count. With size 4 the text becomes "ina". As
    // size is an int, the test for > 0 also keeps a negative value from turning into a huge
    // size_t.
    if (text && size > 0) std::strncpy(text, "inactive", size_t(size) - 1)[size - 1] = '\0';
    if (sim_tick) *sim_tick = 0;
    if (lead) *lead = 0;
    return 0;
}
FAKE int psx_netplay_active() { return 0; }
FAKE int psx_netplay_is_running() { return 0; }
FAKE const char* psx_netplay_transport_name() { return "none"; }
FAKE int psx_netplay_ice_failed() { return 0; }
FAKE int psx_netplay_local_slot() { return -1; }
FAKE int psx_netplay_input_player() { return 0; }
FAKE u32 psx_netplay_sim_tick() { return 0; }
FAKE int psx_netplay_is_host() { return 0; }
// The three outputs stay unwritten, unlike those of psx_netplay_admit_wait_info, so only the
// result means anything after this call.
FAKE int psx_netplay_input_desync(u32*, u32*, u32*) { return 0; }
FAKE int psx_netplay_remote_lead() { return 0; }
FAKE int psx_netplay_input_delay() { return 2; }
FAKE int psx_netplay_rollback_mode() { return 0; }
FAKE u32 psx_netplay_resolved_through() { return 0; }
FAKE int psx_netplay_hash_confirm_through(u32) { return 0; }

FAKE void psx_netplay_finish_frame() {}
FAKE void psx_netplay_pump() {}
FAKE void psx_netplay_poll_snap(CPUState*, u32) {}
FAKE int psx_netplay_is_resimulating() { return 0; }
FAKE void psx_netplay_hc_fork_recovery_restart() {}
FAKE void psx_netplay_hc_fork_recovery_clear() {}

FAKE void psx_netplay_diag_tick() {}
FAKE int psx_netplay_diag_snapshot(char* mode, size_t size, int* seats, int* players) {
    if (mode && size) std::strncpy(mode, "off", size - 1)[size - 1] = '\0';
    if (seats) *seats = 2;
    if (players) *players = 0;
    return 0;
}

FAKE int psx_netplay_rb_active() { return 0; }
FAKE int psx_netplay_rb_is_resimulating() { return 0; }
FAKE int psx_netplay_rb_tip_holding() { return 0; }
FAKE u32 psx_netplay_rb_confirmed_remaining() { return 0; }
FAKE u32 psx_netplay_rb_episode_target() { return 0; }
FAKE void psx_netplay_rb_flush_resume() {}
FAKE int psx_netplay_rb_fmv_media_active() { return 0; }
FAKE int psx_netplay_rb_media_kf_busy() { return 0; }
FAKE uint64_t psx_netplay_rb_take_replay_ticks() { return 0; }
// The observer is dropped, not kept: no callback is ever made from here.
FAKE void psx_netplay_set_frame_observer(PsxNetplayFrameObserver) {}
FAKE u32 psx_netplay_rb_sticky_bb_pc() { return 0; }
FAKE int psx_netplay_rb_recover_null_pc(CPUState*, u32*) { return 0; }
FAKE void psx_netplay_rb_set_resume_pc_pairs(const PsxNetplayRbPcPair*, int) {}

FAKE int psx_netplay_in_load_barrier() { return 0; }
FAKE int psx_netplay_consume_load_apply_failed() { return 0; }
// Requests leave no trace, so a suite that has to see one needs its own definition of the
// function.
FAKE int psx_netplay_request_save(int) { return 0; }
FAKE int psx_netplay_request_load(int) { return 0; }
FAKE void psx_netplay_pad_trace_dev(int, int, int, u32) {}
FAKE int psx_netplay_on_rb_snap_loaded() { return 0; }
FAKE int psx_netplay_cd_bisect_active() { return 0; }

FAKE int psx_start_bisect_enabled() { return 0; }
FAKE void psx_start_bisect_log(const char*, int, int, int, int, int, int, int, int) {}
FAKE int psx_start_bisect_spin_log() { return 0; }
FAKE int psx_start_bisect_no_tiphold_capture() { return 0; }
FAKE int psx_start_bisect_no_gc_update_in_admit() { return 0; }
FAKE int psx_start_consumer_enabled() { return 0; }
FAKE void psx_start_consumer_note(int, int, u32) {}
FAKE int psx_start_consumer_offline_frame() { return 0; }
