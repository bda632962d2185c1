// A scripted netplay core and the host around the present path, linked into this test binary in place of
// the stand-ins: the session admits after a number of polls, can lose its peer, fail a load, stall in the
// load barrier or the link, report an input desync, re-simulate and hold a catch-up budget. Time is the
// test's own: the core's 1 ms socket wait and the present path's delays advance it.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "devices/pad.h"

struct FakeCore {
    bool active = false;            // psx_netplay_active
    bool running = true;            // the handshake is done
    int admit_after_polls = 0;      // polls that refuse before one admits (INT_MAX: never)
    int polls = 0;
    bool in_load_barrier = false;
    bool peer_lost = false;         // the silence limit ran out
    int end = 0;                    // another end the match reports (PsxNetplayEnd), with its words
    const char* end_words = "";
    const char* end_notice = "";
    std::vector<std::string> link_notes;  // told by the core one at a time, first first
    bool load_failed = false;
    int desync_passes = 0;          // passes that still report an input desync
    bool needs_sample = true;
    std::vector<PsxNetPad> staged;
    bool resimulating = false;
    bool tip_holding = false;
    bool media_active = false;
    bool rb_active = false;
    uint32_t sim_tick = 0;
    uint32_t confirmed_remaining = 0;
    uint32_t episode_target = 0;
    int catchup_budget = 0;
    int catchup_consumed = 0;
    int shutdowns = 0;
    int finish_frames = 0;
    int waits = 0;
    void (*on_wait)(int wait) = nullptr;  // called at every socket wait, with its count
    void (*frame_observer)(uint32_t tick, uint32_t digest, int replay) = nullptr;  // as the front end set it
};
extern FakeCore g_core;

// The host the present path sees in these tests.
struct FakeHost {
    uint64_t now_ms = 1000;
    uint8_t keys[512] = {};
    uint32_t mods = 0;
    std::vector<double> paced;      // periods the pacer was asked to wait, in ms
    int presents = 0;
    uint64_t present_ms = 0;        // what each present takes on the fake clock
    std::vector<uint64_t> holds;    // times of held-frame presents
    bool loading = false, data_read = false, xa = false;
    uint64_t decodes = 0;
    uint8_t rumble_small[2] = {}, rumble_large[2] = {};
    std::vector<std::array<int, 3>> rumble_sent;  // (low, high, ms) of every rumble command sent
    std::vector<std::pair<int, int>> probe;  // (turbo, reached) of every vblank
    std::vector<std::pair<int, int>> menu_states;  // psx_savestate_menu_set_state calls
    int pause_loops = 0;
    bool pause_loop_closes = false;
    int rewind_toggles = 0;
};
extern FakeHost g_host_fake;

// Installs the fake host (and a fresh present path), with the frame period of 59.94 Hz.
void install_fake_host();
