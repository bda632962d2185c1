// Binding captures and their event rules, fed with SDL events as the frame loop feeds them, over an SDL
// virtual game controller whose held buttons and sticks the rules ask about; and the per-player input
// settings of the controller screens.
#include "launcher/launcher_capture.h"

#include "common/test_util.h"
#include "common/virtual_gamepad.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/rui_psx_binds.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Events are built by hand and passed straight to launcher_capture_route_event, while the buttons
// and sticks are also set on virtual pads. joysticks_ and pads_ share one index: the first
// attach() is pad 0 in both, and button() and axis() rely on that.
class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs.
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        keybinds_ = (dir_ / "keybinds.ini").string();
        config_ = (dir_ / "config.ini").string();
    }
    // The launcher lets go of its pads first, then the fixture closes its own handles, and SDL
    // ends last, since a joystick must not be closed after SDL_Quit.
    void TearDown() override {
        launcher_input_shutdown();
        for (SDL_Joystick* j : joysticks_) SDL_JoystickClose(j);
        SDL_Quit();
    }

    // Takes both records by value so that a test passes just the fields it cares about; a player
    // count of 0 becomes 2. The settings copy ends with this call, so tests read and change
    // m->settings.
    std::unique_ptr<LauncherModel> model(RirazaLauncherCGameInfo g = {}, RirazaLauncherCSettings s = {}) {
        g.players = g.players ? g.players : 2;
        g.console_name = "PLAYSTATION";
        g.platform_id = "psx";
        g.offers_pad_mode = g.pad_mode_selectable = 1;
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), &s, &g, nullptr);
        launcher_binds_load(m.get(), config_.c_str(), keybinds_.c_str());
        return m;
    }

    // A virtual pad, polled so the launcher holds it open; returns its launcher instance id.
    uint32_t attach(const char* name) {
        const int index = tessaly_test::attach_virtual_gamepad(name);
        EXPECT_GE(index, 0) << SDL_GetError();
        // The fixture needs a handle of its own, because SDL sets virtual buttons and axes through
        // an open joystick.
        joysticks_.push_back(SDL_JoystickOpen(index));
        count_ = launcher_input_poll(pads_, 8, 0);
        return pads_[count_ - 1].instance_id;
    }

    // Player 1 on the pad with that instance.
    void give_pad(LauncherModel* m, int pad) {
        launcher_model_set_source(m, 0, 2, pads_[pad].instance_id, pads_[pad].name, pads_[pad].guid);
    }

    // The SDL joystick id behind a launcher instance id.
    static SDL_JoystickID sdl_id(uint32_t instance) { return static_cast<SDL_JoystickID>(instance - 1); }

    // Holds or releases a button on the virtual pad and hands the matching event to the capture.
    bool button(LauncherModel* m, int pad, int b, bool down) {
        // The pad's state is changed before the event is handed over, because some rules ask what
        // is held at that moment. With the event alone, the pad would still look at rest.
        SDL_JoystickSetVirtualButton(joysticks_[static_cast<size_t>(pad)], b, down ? SDL_PRESSED : SDL_RELEASED);
        SDL_GameControllerUpdate();
        SDL_Event e{};
        e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.which = sdl_id(pads_[pad].instance_id);
        e.cbutton.button = static_cast<uint8_t>(b);
        e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
        // True means the event goes on to the screens, false that the capture kept it.
        return launcher_capture_route_event(m, &e);
    }

    bool axis(LauncherModel* m, int pad, int a, int value) {
        // The pad's own state reads a trigger's raw -32768..32767 as 0..32767.
        const bool trigger = a == SDL_CONTROLLER_AXIS_TRIGGERLEFT || a == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        // A trigger value of 20000 is set as 20000 * 2 - 32768 = 7232, which SDL reads back as
        // 20000. Value 0 gives -32768, a released trigger. Sticks are passed unchanged, so 0 is
        // their centre.
        SDL_JoystickSetVirtualAxis(joysticks_[static_cast<size_t>(pad)], a,
                                   static_cast<int16_t>(trigger ? value * 2 - 32768 : value));
        SDL_GameControllerUpdate();
        SDL_Event e{};
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.which = sdl_id(pads_[pad].instance_id);
        e.caxis.axis = static_cast<uint8_t>(a);
        e.caxis.value = static_cast<int16_t>(value);
        return launcher_capture_route_event(m, &e);
    }

    // Without a video subsystem SDL has no key map: the scancodes are given with the keys.
    static SDL_Scancode scancode_of(SDL_Keycode k) {
        // Covers the keys these tests send whose scancode matters. Another key comes out as
        // SDL_SCANCODE_UNKNOWN, so a test that captures a new key for a binding needs a case here.
        switch (k) {
        case SDLK_ESCAPE: return SDL_SCANCODE_ESCAPE;
        case SDLK_LCTRL: return SDL_SCANCODE_LCTRL;
        case SDLK_RSHIFT: return SDL_SCANCODE_RSHIFT;
        case SDLK_LALT: return SDL_SCANCODE_LALT;
        case SDLK_LGUI: return SDL_SCANCODE_LGUI;
        case SDLK_j: return SDL_SCANCODE_J;
        case SDLK_k: return SDL_SCANCODE_K;
        default: return SDL_SCANCODE_UNKNOWN;
        }
    }

    static bool key(LauncherModel* m, SDL_Keycode k, uint16_t mod = 0) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = k;
        e.key.keysym.scancode = scancode_of(k);
        e.key.keysym.mod = mod;
        return launcher_capture_route_event(m, &e);
    }

    tessaly_test::TempDir dir_;
    std::string keybinds_, config_;
    // Handles opened by attach() and closed in TearDown.
    std::vector<SDL_Joystick*> joysticks_;
    // The result of the last poll in attach(); button() and axis() take the instance ids from here
    // and do not poll again.
    LauncherGamepadInfo pads_[8]{};
    int count_ = 0;
};

// Input numbers, used as the second index of key_label and pad_label. Input 2 accepts dpleft, 6 is
// "a" by default, and 16 accepts lefty-.
constexpr int kLeft = 2, kCross = 6, kLsUp = 16;

TEST_F(Capture, EscapeEndsEveryCaptureAndBindsNothing) {
    auto m = model();
    attach("Pad");
    give_pad(m.get(), 0);
    const std::string before = m->key_label[0][0];
    launcher_model_begin_capture(m.get(), 0);
    // False: the capture keeps the Escape, so the same key press does not also act on the screen
    // behind it.
    EXPECT_FALSE(key(m.get(), SDLK_ESCAPE));
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(m->key_label[0][0], before);
    launcher_model_begin_pad_capture(m.get(), kLeft);
    EXPECT_FALSE(key(m.get(), SDLK_ESCAPE));
    EXPECT_EQ(m->capture_active, 0);
    // A hotkey capture has its own flag, hotkey_capture_active, apart from the capture_active of
    // keys and pads.
    launcher_model_begin_hk_capture(m.get(), 0);
    EXPECT_FALSE(key(m.get(), SDLK_ESCAPE));
    EXPECT_EQ(m->hotkey_capture_active, 0);
    EXPECT_STREQ(m->hotkey_label[0], "Alt+Return") << "the default stays";
    EXPECT_TRUE(key(m.get(), SDLK_ESCAPE)) << "without a capture the key goes on to the screens";
}

TEST_F(Capture, HotkeyCaptureWaitsPastLoneModifiers) {
    auto m = model();
    launcher_model_begin_hk_capture(m.get(), 4);
    // Each modifier arrives as a key press of its own before the real key. It is kept from the
    // screens but must not end the capture, or Ctrl+Shift+K could not be entered.
    for (SDL_Keycode mod : {SDLK_LCTRL, SDLK_RSHIFT, SDLK_LALT, SDLK_LGUI}) {
        EXPECT_FALSE(key(m.get(), mod));
        EXPECT_EQ(m->hotkey_capture_active, 1) << SDL_GetKeyName(mod);
    }
    SDL_Event mouse{};
    mouse.type = SDL_MOUSEBUTTONDOWN;
    EXPECT_FALSE(launcher_capture_route_event(m.get(), &mouse)) << "only keys count; nothing reaches the screens";
    EXPECT_FALSE(key(m.get(), SDLK_k, KMOD_LCTRL | KMOD_LSHIFT));
    EXPECT_EQ(m->hotkey_capture_active, 0);
    EXPECT_STREQ(m->hotkey_label[4], "Ctrl+Shift+K");
    EXPECT_NE(tessaly_test::read_text(config_).find("Turbo = Ctrl+Shift+K"), std::string::npos);
}

TEST_F(Capture, PadCaptureTakesOnlyWhatTheInputCanHold) {
    auto m = model();
    attach("Pad");
    give_pad(m.get(), 0);
    struct Case {
        int input;
        bool is_axis;
        int code, value;
        const char* bound;  // null: nothing is bound
    };
    // A d-pad input takes its own direction and refuses the others and face buttons. Input 6
    // refuses the d-pad and a fully pushed stick but takes a trigger. An axis counts from 20000
    // on, so 19999 binds nothing, and the sign ends up in the label: -32768 on the left stick
    // gives "lefty-".
    const Case cases[] = {
        {kLeft, false, SDL_CONTROLLER_BUTTON_DPAD_UP, 1, nullptr},
        {kLeft, false, SDL_CONTROLLER_BUTTON_A, 1, nullptr},
        {kLeft, false, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1, "dpleft"},
        {kCross, false, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1, nullptr},
        {kCross, true, SDL_CONTROLLER_AXIS_LEFTX, 32767, nullptr},
        {kCross, true, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 19999, nullptr},
        {kCross, true, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000, "righttrigger+"},
        {kLsUp, true, SDL_CONTROLLER_AXIS_LEFTY, -19999, nullptr},
        {kLsUp, true, SDL_CONTROLLER_AXIS_LEFTY, -32768, "lefty-"},
    };
    for (const Case& c : cases) {
        // Every case opens its own capture and cancels it at the end, because a refused input
        // leaves it open.
        launcher_model_begin_pad_capture(m.get(), c.input);
        const std::string before = m->pad_label[0][c.input];
        if (c.is_axis) {
            EXPECT_FALSE(axis(m.get(), 0, c.code, c.value));
            // Back to rest for the next case. Where the capture is still open, this event must not
            // bind anything either, which the checks below confirm.
            axis(m.get(), 0, c.code, 0);
        } else {
            EXPECT_FALSE(button(m.get(), 0, c.code, true));
            button(m.get(), 0, c.code, false);
        }
        const std::string what = std::to_string(c.input) + " " + std::to_string(c.code) + " " + std::to_string(c.value);
        if (c.bound) {
            EXPECT_EQ(std::string(m->pad_label[0][c.input]), c.bound) << what;
            EXPECT_EQ(m->capture_active, 0) << what;
        } else {
            EXPECT_EQ(std::string(m->pad_label[0][c.input]), before) << what;
            EXPECT_EQ(m->capture_active, 1) << what;
        }
        launcher_model_cancel_capture(m.get());
    }
}

TEST_F(Capture, OnlyTheSelectedPlayersOwnPadFeedsTheCapture) {
    auto m = model();
    attach("Pad");
    attach("Other Pad");
    give_pad(m.get(), 0);
    launcher_model_begin_pad_capture(m.get(), kLeft);
    // This button stays held to the end, which must not block the press on player 1's own pad.
    button(m.get(), 1, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    EXPECT_EQ(m->capture_active, 1) << "a second pad is ignored";
    button(m.get(), 0, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_STREQ(m->pad_label[0][kLeft], "dpleft");
}

TEST_F(Capture, MapAllWaitsForRestBetweenStepsAndEscapeKeepsWhatWasBound) {
    auto m = model();
    attach("Pad");
    give_pad(m.get(), 0);
    launcher_model_begin_map_all(m.get());
    ASSERT_EQ(m->map_all_active, 1);
    EXPECT_EQ(m->capture_index, 0);
    // Pressed and not released: the step moves on at the press, and the wait for rest starts with
    // it.
    button(m.get(), 0, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    EXPECT_EQ(m->map_all_step, 1);
    EXPECT_EQ(m->capture_index, 1);
    EXPECT_EQ(m->map_all_wait_rest, 1);
    const std::string down_before = m->pad_label[0][1];
    button(m.get(), 0, SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    EXPECT_EQ(m->map_all_step, 1) << "up still held: no input is accepted";
    EXPECT_EQ(m->pad_label[0][1], down_before);
    // Both buttons have to be up before the next input counts. Otherwise one long press could fill
    // several steps.
    button(m.get(), 0, SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    button(m.get(), 0, SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    EXPECT_EQ(m->map_all_wait_rest, 0) << "at rest again";
    // The per-frame rule takes a d-pad direction found held.
    SDL_JoystickSetVirtualButton(joysticks_[0], SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_PRESSED);
    SDL_GameControllerUpdate();
    // No event was sent for this press, so the step can move on just by the frame call reading the
    // pad's state.
    launcher_capture_frame(m.get());
    EXPECT_EQ(m->map_all_step, 2);
    EXPECT_STREQ(m->pad_label[0][1], "dpdown");
    key(m.get(), SDLK_ESCAPE);
    EXPECT_EQ(m->map_all_active, 0);
    EXPECT_EQ(m->capture_active, 0);
    EXPECT_EQ(m->map_all_step, 0);
    EXPECT_STREQ(m->pad_label[0][0], "dpup") << "Escape keeps the bindings stored so far";
    EXPECT_STREQ(m->pad_label[0][1], "dpdown");
}

TEST_F(Capture, MapAllNeedsAGamepadWithAGuid) {
    auto m = model();
    launcher_model_set_source(m.get(), 0, 1, 0, nullptr, nullptr);
    launcher_model_begin_map_all(m.get());
    EXPECT_EQ(m->map_all_active, 0) << "keyboard player";
    // A gamepad source with an instance and a name but no GUID. Pad bindings are stored by GUID,
    // so mapping does not even start.
    launcher_model_set_source(m.get(), 0, 2, 7, "Pad", nullptr);
    launcher_model_begin_map_all(m.get());
    EXPECT_EQ(m->map_all_active, 0) << "pad without GUID";
    EXPECT_EQ(m->capture_active, 0);
}

TEST_F(Capture, HostShortcutCodes) {
    RirazaLauncherCGameInfo g{};
    static const char* labels[] = {"Rewind", "Save states"};
    g.offers_shortcuts = 1;
    g.shortcut_labels = labels;
    g.shortcut_count = 2;
    auto m = model(g);
    // The pad is attached but never given to a player, and the shortcut capture still takes its
    // input.
    attach("Pad");
    struct Case {
        int hold;  // a button held first, -1 none
        bool is_axis;
        int code, value;
        int stored;  // 0: nothing
    };
    // A, SDL's button 0, is stored as 1, since 0 means nothing. Two buttons give 1000 plus a bit
    // for each: A and Back are 1000 + 1 + 16 = 1017. An axis gives 100 + 2 * axis, plus 1 for the
    // positive side: right trigger 111, left stick up 102. Back alone stores nothing and leaves
    // the capture open, as it serves as the held half of a pair.
    const Case cases[] = {
        {-1, false, SDL_CONTROLLER_BUTTON_A, 1, 1},
        {-1, false, SDL_CONTROLLER_BUTTON_BACK, 1, 0},
        {SDL_CONTROLLER_BUTTON_BACK, false, SDL_CONTROLLER_BUTTON_A, 1, 1000 + (1 << 0) + (1 << 4)},
        {-1, true, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000, 100 + 2 * 5 + 1},
        {-1, true, SDL_CONTROLLER_AXIS_LEFTY, -30000, 100 + 2 * 1},
    };
    for (const Case& c : cases) {
        // Cleared so that a code left by the previous case cannot pass for a new one.
        m->settings.shortcut_pad[0] = 0;
        launcher_model_begin_assist_capture(m.get(), 0, 1);
        // Back is held without an event of its own, so the capture has to find it in the pad's
        // state when A arrives.
        if (c.hold >= 0) {
            SDL_JoystickSetVirtualButton(joysticks_[0], c.hold, SDL_PRESSED);
            SDL_GameControllerUpdate();
        }
        if (c.is_axis) {
            axis(m.get(), 0, c.code, c.value);
            axis(m.get(), 0, c.code, 0);
        } else {
            button(m.get(), 0, c.code, true);
            button(m.get(), 0, c.code, false);
        }
        // Released after the check input, or the next case would be stored as a pair with Back.
        if (c.hold >= 0) {
            SDL_JoystickSetVirtualButton(joysticks_[0], c.hold, SDL_RELEASED);
            SDL_GameControllerUpdate();
        }
        EXPECT_EQ(m->settings.shortcut_pad[0], c.stored) << c.code;
        EXPECT_EQ(m->capture_active, c.stored ? 0 : 1) << c.code;
        launcher_model_cancel_capture(m.get());
    }
    launcher_model_begin_assist_capture(m.get(), 1, 0);
    key(m.get(), SDLK_k);
    // The stored value is the scancode, not the keycode the event also carries.
    EXPECT_EQ(m->settings.shortcut_key[1], SDL_SCANCODE_K);
    EXPECT_EQ(m->capture_active, 0);
}

TEST_F(Capture, KeyboardCaptureTakesKeysAndMouseButtons) {
    auto m = model();
    launcher_model_begin_capture(m.get(), 3);
    SDL_Event up{};
    up.type = SDL_MOUSEBUTTONUP;
    up.button.button = 1;
    launcher_capture_route_event(m.get(), &up);
    EXPECT_EQ(m->capture_active, 1) << "a release is not a press";
    SDL_Event down = up;
    down.type = SDL_MOUSEBUTTONDOWN;
    down.button.button = 2;
    launcher_capture_route_event(m.get(), &down);
    EXPECT_EQ(m->capture_active, 0);
    // 514 is 512 + 2, mouse button 2 in the first slot.
    EXPECT_EQ(rui_psx_binds_get_slot(keybinds_.c_str(), 0, 3, 0), 514);
    launcher_model_begin_capture_slot(m.get(), 3, 1);
    key(m.get(), SDLK_j);
    EXPECT_EQ(rui_psx_binds_get_slot(keybinds_.c_str(), 0, 3, 1), SDL_SCANCODE_J);
    EXPECT_EQ(m->capture_active, 0);
    // The settings record's own bindings (hosts that keep them there): only into a capture of their kind.
    launcher_model_begin_capture(m.get(), 5);
    // The pad value comes first, while the keyboard capture is surely still open, so it is refused
    // for its kind and not because the capture has ended.
    launcher_model_set_captured_pad(m.get(), 7);
    launcher_model_set_captured_key(m.get(), 30);
    EXPECT_EQ(m->settings.key_binding[0][5], 30);
    EXPECT_EQ(m->settings.pad_binding[0][5], 0) << "not a gamepad capture";
}

TEST_F(Capture, QuitDoesNotEndACapture) {
    auto m = model();
    launcher_model_begin_capture(m.get(), 0);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // The quit is held back from the screens and the capture stays open; once no capture is left,
    // the same event passes.
    EXPECT_FALSE(launcher_capture_route_event(m.get(), &quit));
    EXPECT_EQ(m->capture_active, 1);
    launcher_model_cancel_capture(m.get());
    launcher_model_begin_hk_capture(m.get(), 0);
    EXPECT_FALSE(launcher_capture_route_event(m.get(), &quit)) << "dropped during a hotkey capture";
    launcher_model_cancel_hk_capture(m.get());
    EXPECT_TRUE(launcher_capture_route_event(m.get(), &quit));
}

TEST_F(Capture, PlayerInputSettings) {
    RirazaLauncherCGameInfo g{};
    g.offers_mouse = g.offers_gyro = 1;
    g.players = 4;
    auto m = model(g);
    launcher_model_set_source(m.get(), 1, 1, 0, nullptr, nullptr);
    EXPECT_EQ(m->settings.pad_mode[1], 2) << "keyboard: digital";
    launcher_model_set_source(m.get(), 1, 2, 5, "Pad", "0300aaaa");
    EXPECT_EQ(m->settings.pad_mode[1], 1) << "gamepad: analog";
    launcher_model_set_pad_mode(m.get(), 2, 2);
    EXPECT_EQ(m->settings.pad_mode[2], 2) << "each player its own mode";
    EXPECT_EQ(m->settings.pad_mode[1], 1);
    launcher_model_set_source(m.get(), 3, 1, 0, nullptr, nullptr);
    // The call asks for analog, but the keyboard source set just before keeps the mode at 2.
    launcher_model_set_pad_mode(m.get(), 3, 1);
    EXPECT_EQ(m->settings.pad_mode[3], 2) << "a keyboard takes only the digital mode";
    // Sensitivity is limited to 0.01 through 0.5: 0 is raised, 1 is lowered, and 0.2 passes
    // unchanged.
    for (auto [in, out] : {std::pair{0.0f, 0.01f}, {1.0f, 0.5f}, {0.2f, 0.2f}}) {
        launcher_model_set_mouse_sensitivity(m.get(), in);
        EXPECT_FLOAT_EQ(m->settings.mouse_sensitivity, out) << in;
    }
    launcher_model_set_gyro_sensitivity(m.get(), 10.0f);
    EXPECT_FLOAT_EQ(m->settings.gyro_sensitivity, 4.0f);
    // The player is an array index here, and the result stops at 0 instead of going negative.
    launcher_model_deadzone_delta(m.get(), 1, -50);
    EXPECT_EQ(m->settings.deadzone_pct[1], 0);
    // Any value below -1 is expected to end as -1, here -7.
    launcher_model_set_mouse_bind(m.get(), 1, -7);
    EXPECT_EQ(m->settings.mouse_bind[1], -1);
    // Choosing the mouse changes three settings of player 1 together: the source becomes keyboard,
    // the mouse is enabled and the pad mode turns digital.
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_EQ(m->settings.player_source[0], 1);
    EXPECT_EQ(m->settings.mouse_enabled, 1);
    EXPECT_EQ(m->settings.pad_mode[0], 2);
    // Turning the skip on takes two calls, the request and the confirmation. The request alone
    // just raises confirm_skip_launcher.
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->confirm_skip_launcher, 1) << "off asks first";
    launcher_model_skip_confirm(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 1);
    launcher_model_request_skip_toggle(m.get());
    EXPECT_EQ(m->settings.skip_launcher, 0) << "on goes off at once";
    EXPECT_EQ(m->confirm_skip_launcher, 0);
}

}  // namespace
