// Stand-in for the netplay front until it lands: the match record gets its defaults and its environment
// overrides, but no session can start, so every query answers as when no match runs.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/netplay_front.h"

#define STANDIN __attribute__((weak))

namespace {

const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

bool env_on(const char* name) {
    const char* v = env_text(name);
    return v && v[0] != '0';
}

int env_exactly_one(const char* name, int* cache) {
    if (*cache < 0) {
        const char* v = std::getenv(name);
        *cache = v && std::strcmp(v, "1") == 0;
    }
    return *cache;
}

}  // namespace

STANDIN void psx_netplay_config_defaults(PsxNetplayConfig* c) {
    if (!c) return;
    std::memset(c, 0, sizeof *c);
    c->slot_count = 2;
    c->input_player = -1;
    c->input_delay = 2;
    c->input_prediction = 4;
    c->session_id = 1;
    psx_netplay_copy_endpoint(c->bind, "0.0.0.0:7777");
}

STANDIN void psx_netplay_apply_env(PsxNetplayConfig* c) {
    if (!c) return;
    if (env_on("PSX_NETPLAY")) c->enabled = 1;
    struct {
        const char* name;
        int32_t* field;
    } ints[] = {{"PSX_NET_SLOT", &c->local_slot},     {"PSX_NET_SLOTS", &c->slot_count},
                {"PSX_NET_INPUT_PLAYER", &c->input_player}, {"PSX_NET_DELAY", &c->input_delay},
                {"PSX_NET_PREDICTION", &c->input_prediction}};
    for (const auto& i : ints)
        if (const char* v = env_text(i.name)) *i.field = std::atoi(v);
    if (const char* v = env_text("PSX_NET_SESSION_ID")) c->session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    if (const char* v = env_text("PSX_NET_BIND")) psx_netplay_copy_endpoint(c->bind, v);
    if (const char* v = env_text("PSX_NET_PEER")) psx_netplay_copy_endpoint(c->peer, v);
    if (const char* v = env_text("PSX_NET_TRANSPORT")) {
        if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) c->transport = 1;
        if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) c->transport = 2;
    }
    if (env_on("PSX_NET_FORCE_TURN")) c->force_turn = 1;
    if (const char* v = env_text("PSX_NET_MODE")) {
        if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) c->rollback = 1;
        if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) c->rollback = 0;
    }
}

// This build has no session layer: a match cannot be created.
STANDIN int psx_netplay_start(const PsxNetplayConfig* c) { return c && c->enabled ? -2 : -1; }
STANDIN void psx_netplay_shutdown() {}
STANDIN void psx_netplay_cold_reset() {}
STANDIN void psx_netplay_bind_cpu(CPUState*) {}
STANDIN void psx_netplay_bind_guest_saves() {}
STANDIN const char* psx_netplay_transport_name() { return "none"; }

STANDIN int psx_netplay_is_running() { return 0; }
STANDIN int psx_netplay_is_host() { return 0; }
STANDIN int psx_netplay_local_slot() { return -1; }
STANDIN int psx_netplay_input_player() { return 0; }
STANDIN int psx_netplay_poll_admit() { return 1; }
STANDIN void psx_netplay_finish_frame() {}
STANDIN int psx_netplay_admit_wait_info(char* text, int size, u32* sim_tick, int* lead) {
    if (text && size > 0) text[0] = '\0';
    if (sim_tick) *sim_tick = 0;
    if (lead) *lead = 0;
    return 0;
}
STANDIN int psx_netplay_catchup_budget() { return 0; }
STANDIN void psx_netplay_catchup_consume_frame() {}
STANDIN int psx_netplay_needs_local_sample() { return 0; }
STANDIN void psx_netplay_stage_local(const PsxNetPad*) {}
STANDIN void psx_netplay_normalize_pad(PsxNetPad* pad) {
    if (!pad) return;
    pad->valid = 1;
    uint8_t* sticks[] = {&pad->lx, &pad->ly, &pad->rx, &pad->ry};
    for (uint8_t* s : sticks)
        if (!pad->analog || (*s >= 105 && *s <= 151)) *s = 128;
}
STANDIN int psx_netplay_input_desync(u32*, u32*, u32*) { return 0; }
STANDIN int psx_netplay_peer_disconnected(u32) { return 0; }
STANDIN u32 psx_netplay_running_liveness_timeout_ms() { return 0; }
STANDIN void psx_netplay_touch_peer_liveness() {}
STANDIN int psx_netplay_wait_recv(int) { return 0; }
STANDIN int psx_netplay_in_load_barrier() { return 0; }
STANDIN int psx_netplay_consume_load_apply_failed() { return 0; }
STANDIN int psx_netplay_request_save(int) { return 0; }
STANDIN int psx_netplay_request_load(int) { return 0; }
STANDIN void psx_netplay_pad_trace_dev(int, int, int, u32) {}

STANDIN int psx_netplay_rb_active() { return 0; }
STANDIN int psx_netplay_rb_is_resimulating() { return 0; }
STANDIN u32 psx_netplay_rb_confirmed_remaining() { return 0; }
STANDIN u32 psx_netplay_rb_episode_target() { return 0; }
STANDIN void psx_netplay_rb_flush_resume() {}
STANDIN int psx_netplay_rb_fmv_media_active() { return 0; }
STANDIN int psx_netplay_rb_media_kf_busy() { return 0; }
STANDIN u32 psx_netplay_rb_take_replay_ticks() { return 0; }
STANDIN int psx_netplay_rb_tip_holding() { return 0; }
STANDIN int psx_netplay_on_rb_snap_loaded() { return 0; }

STANDIN void psx_selfcheck_init(CPUState*, u32, u32) {}
STANDIN void psx_selfcheck_finish_frame(int) {}
STANDIN void psx_selfcheck_flush_load() {}
STANDIN int psx_selfcheck_input_locked() { return 0; }
STANDIN int psx_selfcheck_mash_override(u16*) { return 0; }
STANDIN void psx_selfcheck_note_pad(int, int, u8, u8, u8, u8, int) {}
STANDIN int psx_selfcheck_replay_input() { return 0; }
STANDIN int psx_selfcheck_resim_active() { return 0; }

STANDIN int psx_start_bisect_enabled() {
    static int s_on = -1;
    return env_exactly_one("PSX_START_BISECT", &s_on);
}
STANDIN void psx_start_bisect_log(const char* stream, int tick, int device_start_held, u32 sample_start_pressed,
                                  int a, int b, int c, int tip_holding, int resimulating) {
    if (!psx_start_bisect_enabled()) return;
    std::fprintf(stderr, "start_bisect %s tick=%d dev=%d sample=%u %d %d %d tip=%d resim=%d\n", stream ? stream : "?",
                 tick, device_start_held, sample_start_pressed, a, b, c, tip_holding, resimulating);
}
STANDIN int psx_start_bisect_spin_log() {
    static int s_on = -1;
    return env_exactly_one("PSX_START_BISECT_SPIN", &s_on);
}
STANDIN int psx_start_bisect_no_tiphold_capture() {
    static int s_on = -1;
    return env_exactly_one("PSX_START_BISECT_NO_TIPHOLD_CAPTURE", &s_on);
}
STANDIN int psx_start_bisect_no_gc_update_in_admit() {
    static int s_on = -1;
    return env_exactly_one("PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT", &s_on);
}
STANDIN int psx_start_consumer_enabled() {
    static int s_on = -1;
    return env_exactly_one("PSX_START_CONSUMER", &s_on);
}
STANDIN void psx_start_consumer_note(int, int, u32) {}
STANDIN int psx_start_consumer_offline_frame() { return 0; }
