/*
 * Exercises the path from input devices to the emulated pad port. Virtual SDL controllers and a
 * plain key array supply the input, refresh_player_devices gives controllers to player slots,
 * sample_pad_into_sio merges and converts what is held, and the tests read the button word and the
 * stick bytes back from the SIO. The player slots, the controller map, the policy and the input
 * guard are globals that the tests set directly before sampling. Gamepad tests must attach and
 * refresh first; the keyboard and override tests need no device.
 */
#include "frontend/pad_input.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/virtual_gamepad.h"

#include "common/test_util.h"
#include "config/psx_keybinds.h"
#include "devices/sio.h"
#include "frontend/frontend_settings.h"
#include "frontend/presentation_state.h"

namespace {

// Button words are active low: a held button clears its bit, so cross alone reads 0xFFFF & ~0x4000
// = 0xBFFF.
constexpr uint16_t kReleased = 0xFFFF;
constexpr uint16_t kUp = 0x0010, kRight = 0x0020, kCross = 0x4000, kStart = 0x0008;

TEST(StickConversion, RadialDeadZoneAndAntiDeadZone) {
    struct Case {
        int16_t x, y;
        int dz, adz;
        uint8_t bx, by;
    };
    // The dead zone is cut from the stick's distance from the centre and the rest is stretched to
    // full range. In the first row (10000 - 3277) / (32767 - 3277) is about 0.228, or 7470 of
    // 32767, which lands on 0x9D around the centre 0x80. The full diagonal gives 0xDA on both axes
    // rather than 0xFF, because the distance, not each axis, is limited to full deflection.
    const Case cases[] = {
        {10000, 0, 3277, 0, 0x9D, 0x80},
        {3000, 0, 3277, 0, 0x80, 0x80},
        {32767, 32767, 3277, 0, 0xDA, 0xDA},
        {-32768, 0, 3277, 0, 0x00, 0x80},
        {5000, 0, 3277, 8000, 0xA4, 0x80},
        {0, 0, 0, 0, 0x80, 0x80},
        {20000, 0, 32767, 0, 0x80, 0x80},  // a dead zone above 32766 centres everything
        {0, -32768, -10, 0, 0x80, 0x00},   // a negative dead zone counts as 0
        {0, 32767, 0, 0, 0x80, 0xFF},
    };
    for (const Case& k : cases) {
        // 1 is not an expected value in the table, so an output left unwritten fails the
        // comparison.
        uint8_t bx = 1, by = 1;
        psx_stick_to_dualshock(k.x, k.y, k.dz, k.adz, &bx, &by);
        EXPECT_EQ(bx, k.bx) << k.x << "," << k.y << " dz " << k.dz << " adz " << k.adz;
        EXPECT_EQ(by, k.by) << k.x << "," << k.y << " dz " << k.dz << " adz " << k.adz;
    }
}

// Virtual game controllers stand in for real pads; their rumble callback records the (low, high) strengths
// that reached the device.
int record_rumble(void* userdata, Uint16 low, Uint16 high) {
    // The pointer is the fixture's rumble vector, which attach puts into the device description;
    // entries stay in the order in which they reached the device.
    auto* log = static_cast<std::vector<std::pair<int, int>>*>(userdata);
    log->push_back({low, high});
    return 0;
}

// Holds the devices of one test. The test keeps its own open joystick for every pad it attaches,
// apart from the controllers that the player slots open, so it can move buttons and axes whether
// or not a slot uses the pad.
struct Pads : ::testing::Test {
    tessaly_test::TempDir temp;
    // Indexed by SDL scancode; a test presses a key by writing 1. Pad input is handed this array
    // in SetUp, anew for each test, because each test has its own fixture object.
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    std::vector<std::pair<int, int>> rumble;
    std::vector<SDL_Joystick*> handles;

    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        // No input.ini is written to this temporary directory, so the tests do not depend on a
        // bindings file of the machine they run on.
        load_input_config_file((temp / "input.ini").string(), temp.path().string());
        psx_keybinds_reset();
        pad_input_set_keyboard_state(keys);
        sio_init();
        // About a tenth of the stick's range; the analog stick test passes the same number to the
        // conversion to compute its expected byte.
        controller_deadzone = 3277;
    }
    void TearDown() override {
        // The order matters: first the controllers held by the slots, then the test's own handles,
        // and SDL last, since no handle may be used after SDL_Quit.
        player_devices_close_all();
        for (SDL_Joystick* j : handles) SDL_JoystickClose(j);
        SDL_Quit();
    }
    // Attaches a controller and returns its device index.
    int attach(uint16_t vendor, const char* name) {
        SDL_VirtualJoystickDesc d = tessaly_test::virtual_gamepad_desc(name);
        // SDL builds the vendor into the GUID, so pads attached with different vendors can be told
        // apart by GUID.
        d.vendor_id = vendor;
        d.product_id = 0x0100;
        // SDL keeps this pointer for as long as the device exists; the vector outlives it because
        // TearDown shuts SDL down before the fixture's members are destroyed.
        d.userdata = &rumble;
        d.Rumble = record_rumble;
        const int index = SDL_JoystickAttachVirtualEx(&d);
        EXPECT_GE(index, 0) << SDL_GetError();
        SDL_Joystick* j = SDL_JoystickOpen(index);
        handles.push_back(j);
        return index;
    }
    // n counts the handles still held, in the order of attachment, and is not an SDL device index:
    // once pad A's handle is erased, handle 0 is pad B.
    SDL_Joystick* handle(int n) { return handles[n]; }
    // Setting a virtual button only stores the new state; the update makes it visible to the next
    // sample. axis works the same way.
    void button(int pad, int b, bool down) {
        SDL_JoystickSetVirtualButton(handle(pad), b, down ? 1 : 0);
        SDL_GameControllerUpdate();
    }
    void axis(int pad, int a, int16_t v) {
        SDL_JoystickSetVirtualAxis(handle(pad), a, v);
        SDL_GameControllerUpdate();
    }
    static std::string guid_of_index(int index) {
        // A GUID's text is 32 hex digits and a terminator, so 40 bytes are enough.
        char text[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), text, sizeof text);
        return text;
    }
    static void use_gamepads(int players) {
        for (int i = 0; i < players; ++i) {
            g_players[i].source = kPlayerSourceGamepad;
            // Mode 1 is the analog pad and mode 2 the digital one, as the stick tests below show.
            g_players[i].mode = 1;
        }
    }
    static uint16_t sio_word(int port) { return static_cast<uint16_t>(sio_get_pad_buttons_slot(port)); }
    // The four bytes start with left X and left Y, and 0x80 is the centre.
    static std::vector<uint8_t> sio_sticks(int port) {
        uint8_t s[4];
        sio_get_pad_sticks(port, s);
        return {s[0], s[1], s[2], s[3]};
    }
};

TEST_F(Pads, AssignmentFollowsTheGuidNeverSharesAndReassignsOnHotPlug) {
    const int a = attach(0x1111, "pad A");
    const int b = attach(0x2222, "pad B");
    const std::string guid_a = guid_of_index(a), guid_b = guid_of_index(b);
    ASSERT_NE(guid_a, guid_b);
    use_gamepads(2);
    // Well-formed, but the GUID of neither attached pad, so player 1's saved device counts as
    // missing.
    std::snprintf(g_players[0].guid, sizeof g_players[0].guid, "%s", "0300000000000000ffffffffffff0000");
    std::snprintf(g_players[1].guid, sizeof g_players[1].guid, "%s", guid_a.c_str());
    testing::internal::CaptureStdout();
    refresh_player_devices();
    const std::string out = testing::internal::GetCapturedStdout();
    // Player 1's device is missing: it takes the first free pad (A) and its GUID text follows; player 2 asked
    // for A, which is taken, and gets B.
    EXPECT_EQ(std::string(g_players[0].guid), guid_a);
    EXPECT_EQ(std::string(g_players[1].guid), guid_b);
    EXPECT_NE(g_players[0].instance_id, g_players[1].instance_id);
    EXPECT_NE(out.find("tessaly runtime: opened controller for slot: pad A\n"), std::string::npos);

    // Pad A goes away: both slots are reassigned; player 1 now gets pad B and player 2 nothing.
    const int32_t id_a = g_players[0].instance_id;
    // The id was saved beforehand because the removal rewrites the slot. The test's own handle is
    // closed and dropped before the detach, so TearDown does not close it a second time.
    SDL_JoystickClose(handles[0]);
    handles.erase(handles.begin());
    SDL_JoystickDetachVirtual(a);
    // Called directly, since the test runs no event loop; the slots are reassigned within this
    // call, without a refresh.
    player_devices_on_removed(id_a);
    EXPECT_EQ(std::string(g_players[0].guid), guid_b);
    EXPECT_EQ(g_players[1].gamepad, nullptr);
    EXPECT_EQ(g_players[1].instance_id, -1);

    // A new pad arrives: player 2 gets it.
    const int c = attach(0x3333, "pad C");
    refresh_player_devices();
    EXPECT_EQ(std::string(g_players[1].guid), guid_of_index(c));
    EXPECT_NE(g_players[1].gamepad, nullptr);
}

TEST_F(Pads, OneConnectedPadGoesToPlayerOne) {
    attach(0x1111, "only");
    use_gamepads(2);
    refresh_player_devices();
    EXPECT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[1].gamepad, nullptr);
    // A keyboard player's device is closed (rumble stopped first when it ran).
    SDL_GameControllerRumble(g_players[0].gamepad, 40 * 257, 0xFFFF, 100);  // as the present path sends it
    // The SDL call above bypasses the player state, so the test records the running strength
    // itself; closing the device then has a rumble to stop.
    g_players[0].rumble_large = 40;
    g_players[0].source = kPlayerSourceKeyboard;
    refresh_player_devices();
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    // The first entry is the test's own call, 40 * 257 = 10280, where 257 stretches a byte to 16
    // bits (255 * 257 = 65535). The second is the stop sent while the device was closed.
    ASSERT_EQ(rumble.size(), 2u);
    EXPECT_EQ(rumble[0], std::make_pair(40 * 257, 0xFFFF));
    EXPECT_EQ(rumble[1], std::make_pair(0, 0));
}

TEST_F(Pads, LeftStickDrivesTheDpadOfADigitalPadAndTheAnalogBytesOfAnAnalogOne) {
    attach(0x1111, "pad");
    use_gamepads(1);
    g_offline_pad_count = 1;
    refresh_player_devices();
    axis(0, SDL_CONTROLLER_AXIS_LEFTX, 20000);

    // As a digital pad the stick becomes the Right bit and the stick bytes stay centred; in mode 1
    // the same position moves left X and leaves the button word alone.
    g_players[0].mode = 2;
    sample_pad_into_sio();
    EXPECT_EQ(sio_word(0), kReleased & ~kRight);
    EXPECT_EQ(sio_sticks(0), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80}));

    g_players[0].mode = 1;
    sample_pad_into_sio();
    EXPECT_EQ(sio_word(0), kReleased);
    uint8_t bx, by;
    // The expected byte comes from the conversion itself, so this checks that the stick reaches
    // the port, not the arithmetic, which the table test covers.
    psx_stick_to_dualshock(20000, 0, 3277, 0, &bx, &by);
    EXPECT_EQ(sio_sticks(0), (std::vector<uint8_t>{bx, 0x80, 0x80, 0x80}));

    // Buttons and triggers count in both modes.
    button(0, SDL_CONTROLLER_BUTTON_A, true);
    // A trigger is an axis to SDL but a button to the pad: at 30000 it counts as held and clears
    // bit 0x0200.
    axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000);
    sample_pad_into_sio();
    EXPECT_EQ(sio_word(0), kReleased & ~kCross & ~0x0200);

    // ls_left bound to a button: the left X byte jumps instead of following the stick.
    controller_map[kMapLsLeft].sources = {{kPadSourceButton, SDL_CONTROLLER_BUTTON_X}};
    button(0, SDL_CONTROLLER_BUTTON_X, true);
    sample_pad_into_sio();
    EXPECT_EQ(sio_sticks(0)[0], 0xFF);  // ls_right (the stick) wins over ls_left: it is applied after
    axis(0, SDL_CONTROLLER_AXIS_LEFTX, 0);
    // With the stick centred only the button is left, and a button moves the axis all the way:
    // 0x00, back to 0x80 when released.
    sample_pad_into_sio();
    EXPECT_EQ(sio_sticks(0)[0], 0x00);
    button(0, SDL_CONTROLLER_BUTTON_X, false);
    sample_pad_into_sio();
    EXPECT_EQ(sio_sticks(0)[0], 0x80);
}

uint32_t g_policy_answer = 1;
int g_policy_calls = 0;
ControllerPolicyContext g_policy_seen{};
// Stands in for a mod's policy: it copies the context, so the test can inspect it after the
// sample, and gives the answer the test chose. 1 selects analog, and 3 is not a valid mode.
uint32_t test_policy(const ControllerPolicyContext* c) {
    ++g_policy_calls;
    g_policy_seen = *c;
    return g_policy_answer;
}

TEST_F(Pads, KeyboardForcesDigitalUnlessAPolicyAnswersAnalog) {
    g_players[0].source = kPlayerSourceKeyboard;
    // Analog is requested, yet without a policy a keyboard player is sampled as digital: the stick
    // key shows up as the Right bit and the sticks stay centred.
    g_players[0].mode = 1;
    g_offline_pad_count = 1;
    // Player 1's default left-stick keys are the arrow keys; Right is scancode 79.
    keys[SDL_SCANCODE_RIGHT] = 1;
    sample_pad_into_sio();
    EXPECT_EQ(sio_word(0), kReleased & ~kRight);
    EXPECT_EQ(sio_sticks(0), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80}));

    g_mod_controller_policy[0] = {test_policy, 2, 1};
    g_policy_answer = 1;
    sample_pad_into_sio();
    EXPECT_EQ(sio_sticks(0)[0], 0xFF);
    EXPECT_EQ(g_policy_seen.size, 48u);
    EXPECT_EQ(g_policy_seen.player, 1u);
    // The policy sees the digital mode that the keyboard forces, not the 1 stored in the player
    // slot, and still gets the left stick as the keys would drive it (lx 0xFF). Players count from
    // 1 here, slots from 0.
    EXPECT_EQ(g_policy_seen.current_mode, 2u);
    EXPECT_EQ(g_policy_seen.dpad_pressed, 1u);
    EXPECT_EQ(g_policy_seen.buttons, static_cast<uint32_t>(kReleased & ~kRight));
    EXPECT_EQ(g_policy_seen.lx, 0xFFu);

    // An invalid answer is reported on every sample and the requested (digital) mode kept.
    g_policy_answer = 3;
    testing::internal::CaptureStderr();
    sample_pad_into_sio();
    sample_pad_into_sio();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "tessaly: mod controller policy returned invalid mode 3 (player 1)\n";
    EXPECT_EQ(err, line + line);
    EXPECT_EQ(sio_sticks(0)[0], 0x80);
}

uint64_t g_now_ms = 0;
uint64_t fake_now() { return g_now_ms; }

TEST_F(Pads, InputGuardHoldsThePadsReleasedAfterALoad) {
    g_players[0].source = kPlayerSourceKeyboard;
    g_offline_pad_count = 1;
    pad_input_set_clock(fake_now);
    g_now_ms = 1000;
    // Two absolute times steer the guard. Before the first the pads read released in any case;
    // between the two it ends as soon as nothing is held; at the second it ends even with a button
    // down.
    g_savestate_input_guard_min_until = 1000 + kSavestateInputGuardMinMs;
    g_savestate_input_guard_max_until = 1000 + kSavestateInputGuardMaxMs;
    keys[SDL_SCANCODE_X] = 1;  // cross, held through the load

    sample_pad_into_sio();
    EXPECT_EQ(sio_word(0), kReleased);  // before the minimum: released whatever is held
    keys[SDL_SCANCODE_X] = 0;
    g_now_ms += 50;
    sample_pad_into_sio();
    EXPECT_EQ(sio_word(0), kReleased);
    EXPECT_NE(g_savestate_input_guard_max_until, 0u);  // the minimum holds even with nothing held

    keys[SDL_SCANCODE_X] = 1;
    // The steps of 50 and 100 ms fit only while kSavestateInputGuardMinMs lies above 50 and at
    // most 100, and the maximum beyond 100; changing the constants means changing these steps.
    g_now_ms = 1000 + 100;
    sample_pad_into_sio();
    EXPECT_EQ(sio_word(0), kReleased);  // past the minimum, still held: released
    keys[SDL_SCANCODE_X] = 0;
    sample_pad_into_sio();
    EXPECT_EQ(g_savestate_input_guard_max_until, 0u);  // nothing held: the guard is off
    keys[SDL_SCANCODE_X] = 1;
    sample_pad_into_sio();
    EXPECT_EQ(sio_word(0), kReleased & ~kCross);

    // Held to the end: the maximum releases the guard.
    g_savestate_input_guard_min_until = g_now_ms + 90;
    g_savestate_input_guard_max_until = g_now_ms + 700;
    g_now_ms += 300;
    sample_pad_into_sio();
    EXPECT_EQ(sio_word(0), kReleased);
    // 300 + 400 = 700 ms lands exactly on the maximum, so the guard ends at that time and not one
    // sample later; cross, held throughout, comes through.
    g_now_ms += 400;
    sample_pad_into_sio();
    EXPECT_EQ(sio_word(0), kReleased & ~kCross);
}

TEST_F(Pads, PadHotkeyBindingsFollowTheirCodes) {
    attach(0x1111, "pad");
    use_gamepads(1);
    refresh_player_devices();
    // Codes above 1000 are 1000 plus a mask of SDL button numbers: 2040 - 1000 = 1040 = bit 10
    // (right shoulder) + bit 4 (Back). All buttons in the mask must be down, so Back alone is not
    // enough.
    EXPECT_FALSE(hotkey_pad_binding_down(2040));
    button(0, SDL_CONTROLLER_BUTTON_BACK, true);
    EXPECT_FALSE(hotkey_pad_binding_down(2040));
    button(0, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    EXPECT_TRUE(hotkey_pad_binding_down(2040));
    EXPECT_TRUE(hotkey_pad_binding_down(11));  // Back + button 10
    // 1272 - 1000 = 272 = bit 8 (right stick) + bit 4 (Back), and the right stick button is not
    // down yet.
    EXPECT_FALSE(hotkey_pad_binding_down(1272));
    button(0, SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
    EXPECT_TRUE(hotkey_pad_binding_down(1272));
    // 1000 is an empty mask, which must not count as held just because no button is missing.
    EXPECT_FALSE(hotkey_pad_binding_down(1000));
    EXPECT_FALSE(hotkey_pad_binding_down(999));
    EXPECT_FALSE(hotkey_pad_binding_down(0));
    EXPECT_FALSE(hotkey_pad_binding_down(1000 + (1 << 25)));  // a button SDL2 does not have

    axis(0, SDL_CONTROLLER_AXIS_LEFTX, 17000);
    // Axis codes are 100 + 2 * axis, plus 1 for the positive direction: left X is axis 0, so 100
    // and 101; the right trigger is axis 5, so 111.
    EXPECT_TRUE(hotkey_pad_binding_down(101));
    EXPECT_FALSE(hotkey_pad_binding_down(100));
    axis(0, SDL_CONTROLLER_AXIS_LEFTX, -17000);
    EXPECT_TRUE(hotkey_pad_binding_down(100));
    EXPECT_FALSE(hotkey_pad_binding_down(101));
    axis(0, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 20000);
    EXPECT_TRUE(hotkey_pad_binding_down(111));
    button(0, SDL_CONTROLLER_BUTTON_BACK, false);
    // Left X is still at -17000, so this fails only because Back is up: single-button and axis
    // codes need Back held as well.
    EXPECT_FALSE(hotkey_pad_binding_down(100));
    EXPECT_FALSE(hotkey_pad_binding_down(11));
}

TEST_F(Pads, NetplayCaptureTakesOnlyTheSlotsOwnSource) {
    attach(0x1111, "pad");
    use_gamepads(1);
    g_offline_pad_count = 1;
    refresh_player_devices();
    keys[SDL_SCANCODE_X] = 1;  // player 1's keyboard cross
    button(0, SDL_CONTROLLER_BUTTON_START, true);
    sample_pad_into_sio();
    EXPECT_EQ(sio_word(0), kReleased & ~kCross & ~kStart);  // offline: keyboard and pad together

    PsxNetPad pad{};
    EXPECT_EQ(capture_pad_slot_exclusive(0, &pad, 0), 1);
    // Cross is held on the keyboard but missing here: the exclusive capture reads the gamepad
    // alone, unlike the offline sample above.
    EXPECT_EQ(pad.buttons, kReleased & ~kStart);
    EXPECT_EQ(pad.analog, 1);
    EXPECT_EQ(pad.valid, 1);
    EXPECT_TRUE(netplay_sdl_start_held(0));

    g_players[1].source = kPlayerSourceNone;
    // A slot without a source returns 0 but still fills the pad with a neutral state, replacing
    // what the previous capture left in it.
    EXPECT_EQ(capture_pad_slot_exclusive(1, &pad, 1), 0);
    EXPECT_EQ(pad.buttons, kReleased);
    EXPECT_EQ(pad.lx, 0x80);
    EXPECT_EQ(pad.valid, 0);
    EXPECT_EQ(capture_pad_slot_exclusive(0, nullptr, 0), 0);

    g_players[1].source = kPlayerSourceKeyboard;
    keys[SDL_SCANCODE_X] = 0;
    EXPECT_EQ(capture_pad_slot_exclusive(1, &pad, 1), 1);
    EXPECT_EQ(pad.analog, 0);  // a keyboard pad is digital
}

TEST_F(Pads, OverrideWordSteersTheLeftStickOfAnAnalogPad) {
    g_players[0].source = kPlayerSourceGamepad;
    g_players[0].mode = 1;
    // The word goes to the port unchanged and its direction bits also push the left stick to the
    // end: Right gives X 0xFF, Up gives Y 0x00. In digital mode the sticks stay centred.
    apply_input_override_to_sio(kReleased & ~kRight & ~kUp);
    EXPECT_EQ(sio_word(0), kReleased & ~kRight & ~kUp);
    EXPECT_EQ(sio_sticks(0), (std::vector<uint8_t>{0xFF, 0x00, 0x80, 0x80}));
    g_players[0].mode = 2;
    apply_input_override_to_sio(kReleased & ~kRight);
    EXPECT_EQ(sio_sticks(0), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80}));
}

}  // namespace
