// The scripted netplay core and host of fake_core.h.
#include "fake_core.h"

#include <SDL.h>

#include <cstdio>

#include "frontend/savestate_hooks.h"
#include "frontend/savestate_menu.h"
#include "frontend/vblank_present.h"
#include "netplay/netplay.h"
#include "netplay/netplay_front.h"

// Answers the netplay core's calls from fields that a test sets in g_core, and the present path's
// host calls from g_host_fake. Calls also leave traces there, such as staged pads, socket waits,
// presents and rumble commands, which the tests then check. Time is the single counter now_ms:
// socket waits, delays and presents advance it, so a long stall timeout runs without real waiting.
// Nothing reaches the present path's host side until install_fake_host() has registered the
// callbacks.
FakeCore g_core;
FakeHost g_host_fake;

int psx_netplay_active() { return g_core.active ? 1 : 0; }
int psx_netplay_is_running() { return g_core.running ? 1 : 0; }
void psx_netplay_pump() {}
void psx_netplay_touch_peer_liveness() {}
int psx_netplay_in_load_barrier() { return g_core.in_load_barrier ? 1 : 0; }
// The same 1.5 s is spelled out in the lost-peer texts of psx_netplay_match_end, so the two change
// together.
u32 psx_netplay_running_liveness_timeout_ms() { return 1500; }
int psx_netplay_peer_disconnected(u32) { return g_core.peer_lost ? 1 : 0; }
// A scripted end wins over a lost peer. Both buffers are filled even when no end is reported, and
// peer_lost alone then overwrites them with the fixed connection texts.
int psx_netplay_match_end(u32, char* words, size_t words_size, char* notice, size_t notice_size) {
    std::snprintf(words, words_size, "%s", g_core.end_words);
    std::snprintf(notice, notice_size, "%s", g_core.end_notice);
    if (g_core.end != kNpEndNone) return g_core.end;
    if (!g_core.peer_lost) return kNpEndNone;
    std::snprintf(words, words_size, "the connection to the other player was lost (nothing heard for 1.5 s)");
    std::snprintf(notice, notice_size, "Connection lost: nothing heard for 1.5 s");
    return kNpEndPeerLost;
}
void psx_netplay_wait_words(char* out, size_t size) { std::snprintf(out, size, "the other player at 10.0.0.2:7777"); }
int psx_netplay_take_link_note(char* out, size_t size) {
    if (g_core.link_notes.empty()) return 0;
    std::snprintf(out, size, "%s", g_core.link_notes.front().c_str());
    g_core.link_notes.erase(g_core.link_notes.begin());
    return 1;
}
// Reading clears the flag, so one scripted failure is reported to one call only.
int psx_netplay_consume_load_apply_failed() {
    const bool failed = g_core.load_failed;
    g_core.load_failed = false;
    return failed ? 1 : 0;
}
int psx_netplay_admit_wait_info(char* text, int size, u32* sim_tick, int* lead) {
    // The word takes five bytes with its terminator, so a smaller buffer is left untouched.
    if (text && size > 4) {
        text[0] = 'p', text[1] = 'e', text[2] = 'e', text[3] = 'r', text[4] = '\0';
    }
    if (sim_tick) *sim_tick = g_core.sim_tick;
    if (lead) *lead = 2;
    return 1;
}
int psx_netplay_input_desync(u32* tick, u32* local, u32* remote) {
    // Each reported pass uses up one count: with desync_passes at 5, five calls return 1 and the
    // sixth returns 0, leaving the outputs unwritten.
    if (g_core.desync_passes <= 0) return 0;
    --g_core.desync_passes;
    *tick = 77;
    *local = 0x1234ABCD;
    *remote = 0x0BADF00D;
    return 1;
}
int psx_netplay_needs_local_sample() { return g_core.needs_sample ? 1 : 0; }
void psx_netplay_stage_local(const PsxNetPad* pad) { g_core.staged.push_back(*pad); }
int psx_netplay_poll_admit() {
    // The count is compared before it is raised: with admit_after_polls at 5, polls 0 to 4 refuse
    // and the sixth call admits. Admission restarts the count for the next frame.
    if (g_core.polls++ >= g_core.admit_after_polls) {
        g_core.polls = 0;
        return 1;
    }
    return 0;
}
int psx_netplay_wait_recv(int ms) {
    // The clock moves before on_wait runs, so the callback sees the time after the wait and a
    // count that starts at 1.
    g_host_fake.now_ms += uint64_t(ms);
    ++g_core.waits;
    if (g_core.on_wait) g_core.on_wait(g_core.waits);
    return 0;
}
void psx_netplay_shutdown() {
    ++g_core.shutdowns;
    // Only active is cleared; the counters and staged pads stay readable for the checks after the
    // match ends.
    g_core.active = false;
}
void psx_netplay_finish_frame() { ++g_core.finish_frames; }
int psx_netplay_is_resimulating() { return g_core.resimulating ? 1 : 0; }
int psx_netplay_rb_is_resimulating() { return g_core.resimulating ? 1 : 0; }
int psx_netplay_rb_tip_holding() { return g_core.tip_holding ? 1 : 0; }
int psx_netplay_rb_fmv_media_active() { return g_core.media_active ? 1 : 0; }
int psx_netplay_rb_active() { return g_core.rb_active ? 1 : 0; }
u32 psx_netplay_sim_tick() { return g_core.sim_tick; }
void psx_netplay_set_frame_observer(PsxNetplayFrameObserver observer) { g_core.frame_observer = observer; }
u32 psx_netplay_rb_confirmed_remaining() { return g_core.confirmed_remaining; }
u32 psx_netplay_rb_episode_target() { return g_core.episode_target; }
int psx_netplay_catchup_budget() { return g_core.catchup_budget; }
void psx_netplay_catchup_consume_frame() {
    --g_core.catchup_budget;
    ++g_core.catchup_consumed;
}

namespace {
const uint8_t* keys() { return g_host_fake.keys; }
uint32_t mods() { return g_host_fake.mods; }
uint64_t ticks() { return g_host_fake.now_ms; }
void delay(uint32_t ms) { g_host_fake.now_ms += ms; }
// Records the request without moving the clock, unlike delay(); a test that needs frame time to
// pass adds it itself.
void pace(double period_ms) { g_host_fake.paced.push_back(period_ms); }
bool present() {
    ++g_host_fake.presents;
    g_host_fake.now_ms += g_host_fake.present_ms;
    return true;
}
bool hold() {
    g_host_fake.holds.push_back(g_host_fake.now_ms);
    return true;
}
// The host counter runs in milliseconds of the fake clock.
uint64_t counter() { return g_host_fake.now_ms; }
uint64_t frequency() { return 1000; }
bool loading() { return g_host_fake.loading; }
bool data_read() { return g_host_fake.data_read; }
bool xa() { return g_host_fake.xa; }
uint64_t decodes() { return g_host_fake.decodes; }
void rumble(int port, uint8_t* small_motor, uint8_t* large_motor) {
    *small_motor = g_host_fake.rumble_small[port];
    *large_motor = g_host_fake.rumble_large[port];
}
// Every command the present path sends is noted, then goes on to the (virtual) device.
int send_rumble(SDL_GameController* pad, uint16_t low, uint16_t high, uint32_t ms) {
    // The cast is needed because braces reject a narrowing conversion from uint32_t to int.
    g_host_fake.rumble_sent.push_back({low, high, int(ms)});
    return SDL_GameControllerRumble(pad, low, high, ms);
}
}  // namespace

namespace {
// The menu, the probe and rewind are observed, and the pause loop replaced: it returns at once, closing the
// menu when the test asks for it.
void record_menu_state(int open, int slot) { g_host_fake.menu_states.push_back({open, slot}); }
void fake_pause_loop() {
    ++g_host_fake.pause_loops;
    if (g_host_fake.pause_loop_closes) {
        // The flag is lowered and the close is also announced, with the slot unchanged.
        savestate_menu_open = 0;
        psx_savestate_menu_set_state(0, savestate_menu_slot);
    }
}
void record_probe(int turbo, int reached) { g_host_fake.probe.push_back({turbo, reached}); }
void record_rewind_toggle() { ++g_host_fake.rewind_toggles; }
}  // namespace

void install_fake_host() {
    // g_core and g_host_fake keep their contents here, so a test resets them first, as the Barrier
    // fixture does.
    vblank_present_reset();
    savestate_menu_set_test_doubles({record_menu_state, fake_pause_loop});
    savestate_hooks_set_observers(record_probe, record_rewind_toggle);
    // Callbacks are matched by position. Several share a signature, such as loading, data_read and
    // xa, so swapping them would still compile.
    vblank_set_host({keys, mods, ticks, delay, pace, present, hold, counter, frequency, loading, data_read, xa, decodes,
                     rumble, send_rumble});
}
