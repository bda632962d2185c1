// The per-vblank present path on a fake host: hotkeys and events, pad hotkeys, fast forward, turbo loads,
// movie skipping, rumble through a virtual game controller, and the ways out of the run.
#include <SDL.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "common/test_util.h"
#include "common/virtual_gamepad.h"
#include "config/psx_keybinds.h"
#include "core/fntrace.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "devices/pad.h"
#include "devices/sio.h"
#include "fake_core.h"
#include "frontend/diag_rings.h"
#include "frontend/frontend_settings.h"
#include "frontend/hotkeys.h"
#include "frontend/netplay_present.h"
#include "frontend/osd.h"
#include "frontend/pad_input.h"
#include "frontend/presentation_state.h"
#include "frontend/savestate_menu.h"
#include "frontend/vblank_present.h"

namespace {

uint32_t osd_clock() { return uint32_t(g_host_fake.now_ms); }

struct PresentPath : ::testing::Test {
    tessaly_test::TempDir temp;

    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        frontend_settings_reset();
        g_host_fake = FakeHost{};
        g_core = FakeCore{};
        install_fake_host();
        netplay_present_reset();
        host_keymap_load(nullptr);
        psx_keybinds_reset();
        pad_input_set_keyboard_state(g_host_fake.keys);
        pad_input_set_clock([] { return g_host_fake.now_ms; });
        host_osd_set_clock(osd_clock);
        sio_init();
        g_players[0].source = kPlayerSourceKeyboard;
    }
    void TearDown() override {
        player_devices_close_all();
        if (sdl_window) SDL_DestroyWindow(sdl_window);
        sdl_window = nullptr;
        SDL_Quit();
    }

    // One vblank, then 16 ms of the fake clock.
    void vblank() {
        sdl_vblank_present();
        g_host_fake.now_ms += 16;
    }
    static void push_key(SDL_Keycode sym, SDL_Scancode scan, uint16_t mod = 0, bool repeat = false) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = scan;
        e.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    static void push_quit() {
        SDL_Event e{};
        e.type = SDL_QUIT;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    static std::string notice() { return host_osd_notice_text(); }
    void keymap(const std::string& lines) {
        tessaly_test::write_text(temp / "config.ini", "[KeyMap]\n" + lines);
        host_keymap_load((temp / "config.ini").c_str());
    }
};

TEST_F(PresentPath, KeyboardHotkeysTakeTheFirstMatchingRowAndOnlyRepeatRowsTakeRepeats) {
    // F is bound to both DisplayPerf and VolumeDown, F7 to both the menu and DisplayPerf: the earlier row of
    // the table wins a fresh press; a repeat skips the rows that take none.
    keymap("Rewind = R\nDisplayPerf = F, F7\nVolumeDown = F, Keypad -\n");
    struct Case {
        const char* what;
        SDL_Keycode sym;
        SDL_Scancode scan;
        uint16_t mod;
        bool repeat;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"rewind", SDLK_r, SDL_SCANCODE_R, 0, false, [] { EXPECT_EQ(g_host_fake.rewind_toggles, 1); }},
        {"rewind repeat", SDLK_r, SDL_SCANCODE_R, 0, true, [] { EXPECT_EQ(g_host_fake.rewind_toggles, 1); }},
        {"menu before readout", SDLK_F7, SDL_SCANCODE_F7, 0, false,
         [] {
             ASSERT_EQ(g_host_fake.menu_states.size(), 1u);
             EXPECT_EQ(g_host_fake.menu_states[0].first, 1);
             EXPECT_EQ(savestate_menu_open_key, uint32_t(SDLK_F7));
             EXPECT_EQ(savestate_menu_ignore_toggle_release, 1);
             EXPECT_EQ(std::string(host_osd_notice_text()), "");
         }},
        {"menu repeat", SDLK_F7, SDL_SCANCODE_F7, 0, true,
         [] { EXPECT_EQ(g_host_fake.menu_states.size(), 1u) << "the repeat reaches neither the menu nor the readout"; }},
        {"menu closes", SDLK_F7, SDL_SCANCODE_F7, 0, false,
         [] {
             ASSERT_EQ(g_host_fake.menu_states.size(), 2u);
             EXPECT_EQ(g_host_fake.menu_states[1].first, 0);
             EXPECT_EQ(notice(), "Save states closed");
         }},
        {"readout before volume", SDLK_f, SDL_SCANCODE_F, 0, false,
         [] {
             EXPECT_EQ(notice(), "FPS readout on");
             EXPECT_EQ(host_volume_get(), 100);
         }},
        {"volume takes the repeat", SDLK_f, SDL_SCANCODE_F, 0, true, [] { EXPECT_EQ(host_volume_get(), 95); }},
        {"volume repeats", SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0, true, [] { EXPECT_EQ(host_volume_get(), 90); }},
        {"volume up", SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, false, [] { EXPECT_EQ(host_volume_get(), 95); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        push_key(c.sym, c.scan, c.mod, c.repeat);
        vblank();
        c.check();
    }
}

// A quick tap of the menu key (pressed and released within one vblank) and a key pressed right after it: the
// events after the opening press are left in the queue for the menu's pause loop.
TEST_F(PresentPath, TheEventsAfterTheMenuOpensAreLeftToTheMenu) {
    push_key(SDLK_F7, SDL_SCANCODE_F7);
    SDL_Event up{};
    up.type = SDL_KEYUP;
    up.key.keysym.sym = SDLK_F7;
    up.key.keysym.scancode = SDL_SCANCODE_F7;
    ASSERT_EQ(SDL_PushEvent(&up), 1);
    push_key(SDLK_f, SDL_SCANCODE_F);  // DisplayPerf outside the menu
    vblank();
    ASSERT_EQ(g_host_fake.menu_states.size(), 1u);
    EXPECT_EQ(g_host_fake.pause_loops, 1);
    EXPECT_EQ(notice(), "") << "the F reached the present path's hotkeys";
    SDL_Event left[4];
    ASSERT_EQ(SDL_PeepEvents(left, 4, SDL_GETEVENT, SDL_KEYDOWN, SDL_KEYUP), 2);
    EXPECT_EQ(left[0].type, uint32_t(SDL_KEYUP));
    EXPECT_EQ(left[0].key.keysym.sym, SDLK_F7);
    EXPECT_EQ(left[1].key.keysym.sym, SDLK_f);
}

// The maintainers' disc re-insert fires on a fresh Ctrl+C only, and never for players whose keys use Ctrl or C.
TEST_F(PresentPath, CtrlCReinsertsTheDiscOnAFreshPressOnlyWhenNoPlayerKeyUsesCtrlOrC) {
    const std::string line = "[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n";
    struct Case {
        const char* what;
        uint16_t mod;
        bool repeat;
        int bind_player, bind_code;  // a key of that player (0: none)
        bool fires;
    } cases[] = {
        {"left Ctrl", KMOD_LCTRL, false, 0, 0, true},
        {"right Ctrl", KMOD_RCTRL, false, 0, 0, true},
        {"held key repeats", KMOD_LCTRL, true, 0, 0, false},
        {"player 1 uses C", KMOD_LCTRL, false, 1, SDL_SCANCODE_C, false},
        {"player 2 uses right Ctrl", KMOD_LCTRL, false, 2, SDL_SCANCODE_RCTRL, false},
        {"player 3 keys do not count", KMOD_LCTRL, false, 3, SDL_SCANCODE_C, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_keybinds_reset();
        if (c.bind_player) psx_keybinds_set_button(c.bind_player, 0, c.bind_code);
        host_osd_push("-", 1);
        g_host_fake.now_ms += 5;
        testing::internal::CaptureStdout();
        push_key(SDLK_c, SDL_SCANCODE_C, c.mod, c.repeat);
        vblank();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.find(line) != std::string::npos, c.fires) << out;
        EXPECT_EQ(notice() == "CD reinsert", c.fires);
    }
}

TEST_F(PresentPath, FullscreenTogglesTheWindowWithItsNotice) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    sdl_window = SDL_CreateWindow("tessaly", 0, 0, 640, 480, 0);
    ASSERT_TRUE(sdl_window) << SDL_GetError();
    push_key(SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_RALT);
    vblank();
    EXPECT_NE(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_EQ(notice(), "Fullscreen");
    push_key(SDLK_f, SDL_SCANCODE_F, KMOD_LCTRL);
    vblank();
    EXPECT_EQ(SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_EQ(notice(), "Windowed");
}

TEST_F(PresentPath, DisplayPerfShowsTheReadoutInTheTitleAndRestoresTheTitle) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    sdl_window = SDL_CreateWindow("Game Title", 0, 0, 640, 480, 0);
    ASSERT_TRUE(sdl_window);
    push_key(SDLK_f, SDL_SCANCODE_F);
    vblank();
    EXPECT_EQ(notice(), "FPS readout on");
    // One readout window: 60 vblanks over 1,000 ms of the counter.
    for (int i = 0; i < 60; ++i) {
        sdl_vblank_present();
        g_host_fake.now_ms += 16;
    }
    testing::internal::CaptureStderr();
    g_host_fake.now_ms += 40;
    sdl_vblank_present();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(SDL_GetWindowTitle(sdl_window)), "Game Title  [Game 60 fps 1.00x]");
    EXPECT_EQ(std::string(host_osd_status_text()), "Game 60 FPS  1.00x");
    EXPECT_NE(err.find("[FPS] game: 60.0 fps (1.00x) | frames: 62\n"), std::string::npos) << err;

    push_key(SDLK_f, SDL_SCANCODE_F);
    vblank();
    EXPECT_EQ(std::string(SDL_GetWindowTitle(sdl_window)), "Game Title");
    EXPECT_EQ(std::string(host_osd_status_text()), "");
    EXPECT_EQ(notice(), "FPS readout off");
}

// Virtual game controllers stand in for player 1's pad; the rumble callback records what reached the device.
int record_rumble(void* userdata, Uint16 low, Uint16 high) {
    static_cast<std::vector<std::pair<int, int>>*>(userdata)->push_back({low, high});
    return 0;
}

struct PadPath : PresentPath {
    std::vector<std::pair<int, int>> rumble;
    SDL_Joystick* joystick = nullptr;

    // Attaches a controller (with a rumble motor or without) and gives it to player 1.
    void attach(bool can_rumble) {
        SDL_VirtualJoystickDesc d = tessaly_test::virtual_gamepad_desc("virtual pad");
        d.userdata = &rumble;
        if (can_rumble) d.Rumble = record_rumble;
        const int index = SDL_JoystickAttachVirtualEx(&d);
        ASSERT_GE(index, 0) << SDL_GetError();
        joystick = SDL_JoystickOpen(index);
        g_players[0].source = kPlayerSourceGamepad;
        vblank();  // the controller-added event
        ASSERT_TRUE(g_players[0].gamepad);
    }
    void button(SDL_GameControllerButton b, bool down) {
        SDL_JoystickSetVirtualButton(joystick, b, down ? 1 : 0);
        SDL_GameControllerUpdate();
    }
    void TearDown() override {
        player_devices_close_all();
        if (joystick) SDL_JoystickClose(joystick);
        PresentPath::TearDown();
    }
};

TEST_F(PadPath, PadHotkeysFireOnThePressOnly) {
    attach(true);
    g_host_fake.pause_loop_closes = false;
    // The default chords: Back with the right shoulder opens the menu, Back with the right stick button rewinds.
    button(SDL_CONTROLLER_BUTTON_BACK, true);
    button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    for (int i = 0; i < 3; ++i) vblank();
    ASSERT_EQ(g_host_fake.menu_states.size(), 1u) << "held for three vblanks, opened once";
    EXPECT_EQ(g_host_fake.menu_states[0].first, 1);
    EXPECT_EQ(savestate_menu_open_key, 0u);
    EXPECT_EQ(g_host_fake.pause_loops, 3);
    button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, false);
    vblank();
    button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    vblank();
    ASSERT_EQ(g_host_fake.menu_states.size(), 2u);
    EXPECT_EQ(g_host_fake.menu_states[1].first, 0);
    EXPECT_EQ(notice(), "Save states closed");

    button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
    vblank();
    vblank();
    EXPECT_EQ(g_host_fake.rewind_toggles, 1);
}

// Rumble: a change reaches the device, both motors off send exactly one stop, and a held level is sent again
// every vblank with its 100 ms duration, so that the motors keep running.
TEST_F(PadPath, RumbleFollowsTheEmulatedMotors) {
    attach(true);
    using Command = std::array<int, 3>;  // low, high, ms
    struct Step {
        uint8_t small, large;
        std::vector<Command> sent;
    } steps[] = {
        {0, 0, {}},
        {0, 128, {{128 * 257, 0, 100}}},
        {0, 128, {{128 * 257, 0, 100}}},
        {1, 255, {{65535, 65535, 100}}},
        {0, 0, {{0, 0, 0}}},
        {0, 0, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << int(s.small) << "/" << int(s.large));
        g_host_fake.rumble_sent.clear();
        g_host_fake.rumble_small[0] = s.small;
        g_host_fake.rumble_large[0] = s.large;
        vblank();
        EXPECT_EQ(g_host_fake.rumble_sent, s.sent);
    }
    // Each change reached the device, in order (SDL takes a repeated level as a later end of the command).
    auto at = rumble.begin();
    for (const std::pair<int, int>& change : {std::pair{128 * 257, 0}, std::pair{65535, 65535}, std::pair{0, 0}}) {
        at = std::find(at, rumble.end(), change);
        ASSERT_NE(at, rumble.end()) << change.first << "/" << change.second;
    }
}

TEST_F(PadPath, ARefusedRumbleIsReportedOncePerPlayer) {
    attach(false);
    g_host_fake.rumble_large[0] = 200;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) vblank();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "tessaly runtime: controller for slot 1 rejected rumble: ";
    ASSERT_NE(err.find(line), std::string::npos) << err;
    EXPECT_EQ(err.find(line, err.find(line) + 1), std::string::npos) << err;
}

// Fast forward while Tab is held, on a fake keyboard and a fake pacer: the factor divides the pacing
// period, and one vblank in 2 (or 4) is presented; "max" does not pace at all.
TEST_F(PresentPath, FastForwardPresentsEveryNthVblankAndPacesAtAFractionOfThePeriod) {
    struct Case {
        const char* speed;
        int presents_of_8;
        std::vector<double> paced;  // in frame periods
        const char* notice;
    } cases[] = {
        {"3", 4, std::vector<double>(8, 1.0 / 3), "Fast forward: 3x"},
        {"max", 4, {}, "Fast forward: max"},  // one a frame period: every other of these 16 ms vblanks
        {"8", 2, std::vector<double>(8, 1.0 / 8), "Fast forward: 8x"},
        {"17", 4, std::vector<double>(8, 1.0 / 4), "Fast forward: 4x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        g_host_fake = FakeHost{};
        install_fake_host();
        setenv("PSX_FAST_FORWARD_SPEED", c.speed, 1);
        g_host_fake.keys[SDL_SCANCODE_TAB] = 1;
        std::vector<int> presented;
        for (int i = 0; i < 8; ++i) {
            const int before = g_host_fake.presents;
            vblank();
            if (i == 0) {
                EXPECT_EQ(notice(), c.notice);
            }
            presented.push_back(g_host_fake.presents - before);
        }
        EXPECT_EQ(presented[0], 1) << "the first held vblank is presented";
        EXPECT_EQ(g_host_fake.presents, c.presents_of_8);
        ASSERT_EQ(g_host_fake.paced.size(), c.paced.size());
        for (size_t i = 0; i < c.paced.size(); ++i) EXPECT_NEAR(g_host_fake.paced[i], c.paced[i] * g_frame_period_ms, 1e-9);

        if (std::string(c.speed) == "max") {
            // Unpaced vblanks faster than the display: one is presented per frame period of the wall clock.
            const int before = g_host_fake.presents;
            for (int i = 0; i < 34; ++i) {
                sdl_vblank_present();
                g_host_fake.now_ms += 1;
            }
            EXPECT_EQ(g_host_fake.presents - before, 2) << "at once (32 ms after the last) and 17 ms later, of 34 in 34 ms";
        }

        // Released: every vblank is presented and paced by one period.
        g_host_fake.keys[SDL_SCANCODE_TAB] = 0;
        g_host_fake.paced.clear();
        vblank();
        EXPECT_EQ(g_host_fake.paced, std::vector<double>{g_frame_period_ms});
    }
}

// At "max" the presents are a frame period apart at least, and further apart where a present takes long:
// twenty times what the last one took, up to a quarter of a second.
TEST_F(PresentPath, AtMaxFastForwardADearPresentSpacesOutTheNextOnes) {
    setenv("PSX_FAST_FORWARD_SPEED", "max", 1);
    const struct {
        uint64_t present_ms;
        int presents_in_a_second;
    } cases[] = {
        {0, 59},   // every 17 ms: the frame period
        {1, 50},   // every 20 ms
        {10, 5},   // every 200 ms
        {100, 4},  // every 250 ms, the longest gap
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.present_ms);
        g_host_fake = FakeHost{};
        install_fake_host();
        g_host_fake.present_ms = c.present_ms;
        g_host_fake.keys[SDL_SCANCODE_TAB] = 1;
        const uint64_t start = g_host_fake.now_ms;
        int first = -1;
        while (g_host_fake.now_ms < start + 1000) {
            sdl_vblank_present();
            if (first < 0) first = g_host_fake.presents;
            g_host_fake.now_ms += 1;
        }
        EXPECT_EQ(first, 1) << "the first held vblank is presented at once";
        EXPECT_EQ(g_host_fake.presents, c.presents_in_a_second);
        EXPECT_TRUE(g_host_fake.paced.empty());

        // Released, every vblank is presented again whatever it takes.
        g_host_fake.keys[SDL_SCANCODE_TAB] = 0;
        const int before = g_host_fake.presents;
        for (int i = 0; i < 3; ++i) sdl_vblank_present();
        EXPECT_EQ(g_host_fake.presents - before, 3);
    }
    unsetenv("PSX_FAST_FORWARD_SPEED");
}

// A load must last more than three vblanks to be accelerated; acceleration then lasts until the release
// frames after it ended, presenting one vblank in 30.
TEST_F(PresentPath, TurboLoadsEngageOnTheFourthLoadingVblankAndOutlastTheLoad) {
    g_turbo_loads_enabled = 1;
    g_turbo_load_release_frames = 6;
    fntrace_mark_game_started();
    const uint64_t transitions = load_transition_total();
    std::vector<int> turbo;
    for (int v = 1; v <= 20; ++v) {
        g_host_fake.loading = v <= 10;
        vblank();
        turbo.push_back(g_host_fake.probe.back().first);
    }
    const std::vector<int> expected = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(turbo, expected);
    EXPECT_EQ(g_turbo_loads_frames, 13u);
    // Presents: vblanks 1-3, then one in 30 of the turbo run (its first), then 17-20.
    EXPECT_EQ(g_host_fake.presents, 3 + 1 + 4);
    // The ring holds the changes: load on, turbo on, load off, turbo off.
    ASSERT_EQ(load_transition_total() - transitions, 4u);
    LoadTransitionEntry e{};
    ASSERT_TRUE(load_transition_get(transitions + 1, &e));
    EXPECT_EQ(e.loading_vblanks, 4);
    EXPECT_EQ(e.turbo, 1);
    ASSERT_TRUE(load_transition_get(transitions + 3, &e));
    EXPECT_EQ(e.turbo, 0);
    EXPECT_EQ(e.load, 0);

    // Switched off, loads are never accelerated.
    g_turbo_loads_enabled = 0;
    g_host_fake.loading = true;
    for (int v = 0; v < 6; ++v) vblank();
    EXPECT_EQ(g_host_fake.probe.back().first, 0);
}

// A movie with XA audio: its frame total is set to the end when the game's table is configured; otherwise
// Start is held for as long as frames are decoded and three vblanks more, late input sampling included.
TEST_F(PresentPath, MovieSkipWritesTheEndTotalOrHoldsStart) {
    g_auto_skip_fmv = 1;
    g_host_fake.xa = true;
    memory_reset();
    g_fmv_skip_total_table = int(0x80020000);
    g_fmv_skip_movie_id = int(0x80020100);
    g_fmv_skip_end_total = 3;
    psx_write_byte(0x80020100, 2);
    psx_write_half(0x80020004, 900);
    ++g_host_fake.decodes;
    vblank();
    EXPECT_EQ(psx_read_half(0x80020004), 3);
    EXPECT_EQ(sio_get_pad_buttons_slot(0) & 0xFFFF, 0xFFFF) << "the table ends the movie: nothing is pressed";

    g_fmv_skip_total_table = 0;
    install_fake_host();  // the skip starts afresh: its first vblank is presented, with a late input sample
    std::vector<int> start_held;
    for (int v = 1; v <= 10; ++v) {
        if (v <= 5) ++g_host_fake.decodes;
        vblank();
        start_held.push_back(sio_get_pad_buttons_slot(0) == 0xFFF7);
    }
    EXPECT_EQ(start_held, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
}

TEST_F(PresentPath, QuitOfflineEndsTheRunLikeClosingTheWindow) {
    push_quit();
    vblank();
    EXPECT_TRUE(psx_return_to_lobby_requested());
    EXPECT_EQ(g_host_fake.presents, 0) << "the body ended at once";
}

// Under netplay: Escape and window close end the match; a match from a lobby returns to it (the process
// stays), a command-line match ends the run.
TEST_F(PresentPath, EscapeAndCloseUnderNetplayEndTheMatch) {
    struct Case {
        const char* what;
        bool from_lobby;
        bool quit;  // else Escape
        const char* line;
    } cases[] = {
        {"close in a lobby match", true, true, "tessaly: netplay ended (sdl_window_close) \xE2\x80\x94 returning to lobby\n"},
        {"Escape in a lobby match", true, false, "tessaly: netplay ended (netplay_escape) \xE2\x80\x94 returning to lobby\n"},
        {"close in a command-line match", false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        psx_clear_return_to_lobby();
        g_core = FakeCore{};
        g_core.active = true;
        g_netplay_from_lobby = c.from_lobby ? 1 : 0;
        g_netplay_vsync_forced_off = 1;
        if (c.quit) push_quit();
        else push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0, true);
        testing::internal::CaptureStdout();
        vblank();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_core.shutdowns, 1);
        EXPECT_EQ(g_core.finish_frames, 0) << "the body ended at the event";
        EXPECT_EQ(g_netplay_vsync_forced_off, 0);
        EXPECT_TRUE(psx_return_to_lobby_requested());
        if (c.line) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.find("returning to lobby"), std::string::npos) << out;
        }
    }
}

// Every way out of a lobby match long-jumps to the scheduler loop from the present path's outermost frame:
// run many times (a LeakSanitizer build shows whatever such a jump would leave behind).
TEST_F(PresentPath, RepeatedLobbyReturnsLandInTheSchedulerLoop) {
    g_netplay_from_lobby = 1;
    volatile int landed = 0;
    for (int round = 0; round < 60; ++round) {
        g_core = FakeCore{};
        g_core.active = true;
        switch (round % 4) {
            case 0: push_quit(); break;
            case 1: push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE); break;
            case 2: g_core.peer_lost = true; break;
            case 3:
                g_core.admit_after_polls = 3;
                g_core.on_wait = [](int wait) {
                    if (wait == 2) push_key(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
                };
                break;
        }
        // Stands in for the scheduler loop's landing point.
        g_in_scheduler_run = 1;
        testing::internal::CaptureStdout();
        if (setjmp(g_scheduler_jmpbuf) == 0) {
            sdl_vblank_present();
            ADD_FAILURE() << "round " << round << " returned instead of leaving";
        } else {
            landed = landed + 1;
        }
        testing::internal::GetCapturedStdout();
        g_in_scheduler_run = 0;
        EXPECT_TRUE(psx_return_to_lobby_requested());
        EXPECT_FALSE(present_path_leave_pending());
        psx_clear_return_to_lobby();
        g_host_fake.now_ms += 16;
    }
    EXPECT_EQ(landed, 60);
}

TEST_F(PresentPath, HeadlessVblanksSampleReleasedPadsAndNeverPresentOrPace) {
    g_headless = 1;
    sio_set_pad_state_slot(0, 0x1234);
    for (int i = 0; i < 3; ++i) vblank();
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(g_host_fake.presents, 0);
    EXPECT_TRUE(g_host_fake.paced.empty());
    ASSERT_EQ(g_host_fake.probe.size(), 3u);
}

}  // namespace
