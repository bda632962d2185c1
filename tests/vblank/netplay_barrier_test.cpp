// The netplay present barrier against the scripted core of fake_core.h, on the test's own clock: admission,
// the stall timeouts, a lost peer and a failed load, an input desync, Escape and window close while waiting,
// the held-frame presents, the re-simulation present policy and the catch-up budget in the tail.
#include <SDL.h>

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "core/scheduler.h"
#include "fake_core.h"
#include "frontend/frontend_settings.h"
#include "frontend/netplay_present.h"
#include "frontend/pad_input.h"
#include "frontend/script.h"
#include "frontend/script_verbs.h"
#include "frontend/vblank_present.h"
#include "netplay/netplay_front.h"

namespace {

struct Barrier : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        frontend_settings_reset();
        g_host_fake = FakeHost{};
        g_core = FakeCore{};
        g_core.active = true;
        install_fake_host();
        netplay_present_reset();
        pad_input_set_keyboard_state(g_host_fake.keys);
        g_players[0].source = kPlayerSourceKeyboard;
        g_netplay_from_lobby = 1;
        g_headless = 1;
    }
    void TearDown() override { SDL_Quit(); }

    struct Run {
        std::string out, err;
        uint64_t ms = 0;  // time spent in the barrier
    };
    Run admit() {
        Run r;
        const uint64_t start = g_host_fake.now_ms;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        netplay_barrier_admit(-1);
        r.out = testing::internal::GetCapturedStdout();
        r.err = testing::internal::GetCapturedStderr();
        r.ms = g_host_fake.now_ms - start;
        return r;
    }
    // A core whose frame is never admitted, with no match end asked for yet.
    static void waiting_core() {
        psx_clear_return_to_lobby();
        g_core = FakeCore{};
        g_core.active = true;
        g_core.admit_after_polls = INT_MAX;
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(Barrier, StagesTheLocalPadUntilTheFrameIsAdmitted) {
    g_core.admit_after_polls = 5;
    const Run r = admit();
    EXPECT_FALSE(psx_return_to_lobby_requested());
    EXPECT_EQ(r.ms, 5u) << "one 1 ms socket wait per refused poll";
    ASSERT_EQ(g_core.staged.size(), 6u);
    const PsxNetPad& p = g_core.staged[0];
    EXPECT_EQ(p.buttons, 0xFFFF) << "headless stages a neutral pad";
    EXPECT_EQ(p.lx, 0x80);
    EXPECT_EQ(p.analog, 1);
    EXPECT_EQ(p.valid, 1);
    EXPECT_EQ(r.err, "") << "no wait line within 2 s";

    // Inactive netplay: nothing at all.
    g_core = FakeCore{};
    admit();
    EXPECT_TRUE(g_core.staged.empty());
}

// A maintainers' script's netpad step: from its vblank a headless machine stages the script's pad of the
// tick it is at, the same pad whenever it is asked again for that tick.
TEST_F(Barrier, AHeadlessMachineStagesTheNetpadScriptsPadOfItsTick) {
    script_register_window_verbs();
    std::string error;
    ASSERT_TRUE(script_parse("4 netpad 99", &error)) << error;
    g_core.sim_tick = 40;
    admit();
    script_run_vblank(4, kScriptBeforeEvents);
    ScriptPadScript script(99);
    for (uint32_t tick : {40u, 41u, 77u, 41u}) {
        g_core.sim_tick = tick;
        admit();
    }
    ASSERT_EQ(g_core.staged.size(), 5u);
    EXPECT_EQ(g_core.staged[0].buttons, 0xFFFF) << "the neutral pad before the step";
    const uint32_t ticks[] = {40, 41, 77, 41};
    for (int i = 0; i < 4; ++i) {
        const PsxNetPad want = script.at(ticks[i]), got = g_core.staged[size_t(i) + 1];
        EXPECT_EQ(got.buttons, want.buttons) << "tick " << ticks[i];
        EXPECT_EQ(got.lx, want.lx);
        EXPECT_EQ(got.ry, want.ry);
    }
    EXPECT_NE(g_core.staged[3].buttons, g_core.staged[1].buttons) << "the pad changed by tick 77";
    script_netpad_reset();
    script_reset();
}

TEST_F(Barrier, StallTimeoutsEndTheMatchWithTheirLineAndReason) {
    struct Case {
        const char* what;
        bool in_load, running;
        uint64_t ends_after_ms;
        const char* line;
        const char* reason;
    } cases[] = {
        {"load barrier", true, true, 90000, "tessaly: netplay state barrier timeout sim=7 stall=peer lead=2 \xE2\x80\x94 returning to lobby\n",
         "netplay_load_stall"},
        {"link", false, false, 90000, "tessaly: netplay link stall timeout sim=7 stall=peer lead=2 \xE2\x80\x94 returning to lobby\n",
         "netplay_link_stall"},
        {"admission", false, true, 20000, "tessaly: netplay admit stall timeout sim=7 stall=peer lead=2 \xE2\x80\x94 returning to lobby\n",
         "netplay_admit_stall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_clear_return_to_lobby();
        g_core = FakeCore{};
        g_core.active = true;
        g_core.in_load_barrier = c.in_load;
        g_core.running = c.running;
        g_core.sim_tick = 7;
        g_core.admit_after_polls = INT_MAX;
        const Run r = admit();
        EXPECT_EQ(r.ms, c.ends_after_ms);
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err.substr(0, 400);
        EXPECT_NE(r.out.find(std::string("tessaly: netplay ended (") + c.reason + ") \xE2\x80\x94 returning to lobby"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(psx_return_to_lobby_requested());
        EXPECT_EQ(g_core.shutdowns, 1);
        // While it waited: one line every 2 s, with the suffix while the link is not up, naming what it waits
        // for and the time left; at the end, what it gave up on.
        const int lines = count(r.err, "tessaly: netplay admit waiting sim=7 stall=peer lead=2 (");
        EXPECT_EQ(lines, int(c.ends_after_ms / 2000) - (c.ends_after_ms % 2000 == 0));
        EXPECT_EQ(count(r.err, ", linking)") > 0, !c.running);
        EXPECT_NE(r.err.find(std::string("(2000ms") + (c.running ? "" : ", linking") +
                             ") \xE2\x80\x94 waiting for the other player at 10.0.0.2:7777; " +
                             std::to_string(c.ends_after_ms / 1000 - 2) + " s left\n"),
                  std::string::npos)
            << r.err.substr(0, 400);
        EXPECT_EQ(count(r.err, "tessaly: netplay: gave up waiting for the other player at 10.0.0.2:7777 after " +
                                   std::to_string(c.ends_after_ms / 1000) + " s\n"),
                  1);
    }
}

TEST_F(Barrier, ALostPeerOrAFailedLoadEndsTheMatchAtOnce) {
    for (const char* reason : {"netplay_peer_disconnect", "netplay_load_failed"}) {
        SCOPED_TRACE(reason);
        psx_clear_return_to_lobby();
        g_core = FakeCore{};
        g_core.active = true;
        g_core.admit_after_polls = INT_MAX;
        (std::string(reason) == "netplay_peer_disconnect" ? g_core.peer_lost : g_core.load_failed) = true;
        const Run r = admit();
        EXPECT_EQ(r.ms, 0u);
        EXPECT_NE(r.out.find(std::string("netplay ended (") + reason + ")"), std::string::npos) << r.out;
        EXPECT_TRUE(psx_return_to_lobby_requested());
    }
    // A match from the command line ends the run instead of returning to a lobby, and says so.
    psx_clear_return_to_lobby();
    g_core = FakeCore{};
    g_core.active = true;
    g_core.peer_lost = true;
    g_netplay_from_lobby = 0;
    const Run r = admit();
    EXPECT_EQ(r.out.find("returning to lobby"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("tessaly: netplay ended (netplay_peer_disconnect) \xE2\x80\x94 the run ends"), std::string::npos)
        << r.out;
    EXPECT_TRUE(psx_return_to_lobby_requested()) << "the scheduler loop is left to end the run";
}

// What keeps the match from starting is told as the core reports it, each note once.
TEST_F(Barrier, TheNotesOfWhatKeepsTheMatchFromStartingAreToldAsTheyCome) {
    g_core.admit_after_polls = 3;
    g_core.link_notes = {"both machines chose seat 0", "datagrams arrive from A, expected B"};
    const Run r = admit();
    EXPECT_EQ(count(r.err, "tessaly: netplay: both machines chose seat 0\n"), 1) << r.err;
    EXPECT_EQ(count(r.err, "tessaly: netplay: datagrams arrive from A, expected B\n"), 1) << r.err;
}

// Every end of the match is told once in its words on standard error and ends it with its reason.
TEST_F(Barrier, EachEndIsToldOnceInWordsWithItsReason) {
    struct Case {
        int end;
        const char* words;
        const char* reason;
    } cases[] = {
        {kNpEndPeerLeft, "the other player left", "netplay_peer_disconnect"},
        {kNpEndApart, "the two machines went apart at tick 9", "netplay_apart"},
        {kNpEndRefused, "the match is refused: this machine plays disc \"A\"", "netplay_refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        waiting_core();
        g_core.end = c.end;
        g_core.end_words = c.words;
        const Run r = admit();
        EXPECT_EQ(count(r.err, std::string("tessaly: netplay: ") + c.words + "\n"), 1) << r.err;
        EXPECT_NE(r.out.find(std::string("netplay ended (") + c.reason + ")"), std::string::npos) << r.out;
        EXPECT_EQ(g_core.shutdowns, 1);
    }
}

TEST_F(Barrier, AnInputDesyncStallsAndIsToldOnceUntilItClears) {
    g_core.desync_passes = 5;
    const Run r = admit();
    EXPECT_EQ(count(r.out, "tessaly: netplay INPUT desync tick=77 local=1234abcd remote=0badf00d \xE2\x80\x94 stalled\n"), 1)
        << r.out;
    EXPECT_EQ(r.ms, 5u * 16) << "16 ms a desynchronised pass";
    EXPECT_EQ(g_core.staged.size(), 1u) << "nothing is staged while desynchronised";
    EXPECT_FALSE(psx_return_to_lobby_requested());
    // A later stall is told again.
    g_core.desync_passes = 2;
    EXPECT_EQ(count(admit().out, "INPUT desync"), 1);
}

// Escape and window close while the barrier waits, in a window: a lobby match returns to the lobby.
TEST_F(Barrier, EscapeAndCloseWhileWaitingEndTheMatch) {
    g_headless = 0;
    struct Case {
        Uint32 type;
        const char* reason;
    } cases[] = {{SDL_KEYDOWN, "netplay_barrier_escape"}, {SDL_QUIT, "sdl_window_close"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        waiting_core();
        static Uint32 s_type;
        s_type = c.type;
        // Arrives while waiting: a quit queued before the barrier started would have been dropped.
        g_core.on_wait = [](int wait) {
            if (wait != 3) return;
            SDL_Event e{};
            e.type = s_type;
            e.key.keysym.sym = SDLK_ESCAPE;
            SDL_PushEvent(&e);
        };
        const Run r = admit();
        EXPECT_EQ(g_core.waits, 3);
        EXPECT_NE(r.out.find(std::string("tessaly: netplay ended (") + c.reason + ") \xE2\x80\x94 returning to lobby\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(psx_return_to_lobby_requested());
        EXPECT_EQ(g_core.shutdowns, 1);
    }
}

TEST_F(Barrier, HeldFramePresentsComeAtMostOnceAFramePeriod) {
    g_core.tip_holding = true;
    g_core.admit_after_polls = 100;
    admit();
    ASSERT_GE(g_host_fake.holds.size(), 5u);
    EXPECT_LE(g_host_fake.holds.size(), 6u);
    for (size_t i = 1; i < g_host_fake.holds.size(); ++i) EXPECT_GE(g_host_fake.holds[i] - g_host_fake.holds[i - 1], 17u);
}

// Rollback re-simulating frames already shown: the held frame at most every 17 ms, and a live frame at most
// every 150 ms while more than 24 confirmed ticks remain; new frames are presented.
TEST_F(Barrier, ReSimulationShowsLiveFramesSparinglyDuringACatchUp) {
    g_core.sim_tick = 500;
    ASSERT_TRUE(netplay_present_policy_allows()) << "a new frame raises the watermark";
    g_core.resimulating = true;
    g_core.confirmed_remaining = 30;
    g_core.episode_target = 530;
    std::vector<uint64_t> live;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 40; ++i) {
        g_core.sim_tick = 480 + uint32_t(i % 20);
        if (netplay_present_policy_allows()) live.push_back(g_host_fake.now_ms);
        g_host_fake.now_ms += 10;
    }
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(live.size(), 3u);
    EXPECT_EQ(live[1] - live[0], 150u);
    EXPECT_EQ(live[2] - live[1], 150u);
    EXPECT_NE(err.find("tessaly: rb catchup frontier_rem=30 sim=480 target=530 present=live\n"), std::string::npos) << err;
    for (size_t i = 1; i < g_host_fake.holds.size(); ++i) EXPECT_GE(g_host_fake.holds[i] - g_host_fake.holds[i - 1], 17u);
    EXPECT_GE(g_host_fake.holds.size(), 15u);

    // Near the frontier nothing live is shown; past the watermark every frame is.
    g_core.confirmed_remaining = 24;
    g_host_fake.now_ms += 1000;
    EXPECT_FALSE(netplay_present_policy_allows());
    g_core.sim_tick = 501;
    EXPECT_TRUE(netplay_present_policy_allows());
    g_core.media_active = true;
    g_core.sim_tick = 502;
    EXPECT_FALSE(netplay_present_policy_allows()) << "movie media under rollback holds the frame";
}

// The tail of the vblank under netplay: the catch-up budget runs vblanks unpaced, one unit each.
TEST_F(Barrier, TheCatchUpBudgetSkipsPacing) {
    g_headless = 0;
    g_core.catchup_budget = 3;
    for (int i = 0; i < 5; ++i) {
        sdl_vblank_present();
        g_host_fake.now_ms += 16;
    }
    EXPECT_EQ(g_core.catchup_consumed, 3);
    EXPECT_EQ(g_host_fake.paced.size(), 2u);
    EXPECT_EQ(g_core.finish_frames, 5);
    EXPECT_EQ(g_host_fake.presents, 5) << "under netplay the present comes before the barrier and the pacing";
}

}  // namespace
