// The host's input devices become the two emulated PS1 pads. Each player slot has a source (none, the
// keyboard or an SDL game controller); gamepads are opened and assigned to the slots, read through the
// input.ini mappings, their sticks converted to DualShock bytes, and each frame the pad's analog or digital
// presentation is decided (a mod may install a policy) and written into SIO. Main thread only.
//
// Entry points by caller:
//   machine construction  refresh_player_devices() after load_input_config(); effective_player_mode_for_sio()
//   present path          sample_pad_into_sio() once per presented frame offline (or
//                         apply_input_override_to_sio() with the self-check's word); on a controller-added
//                         event refresh_player_devices(), on a removed one player_devices_on_removed(id);
//                         hotkey_pad_binding_down() for the pad hotkeys
//   netplay barrier       capture_pad_slot_exclusive() for the local sample; refresh_player_devices()
//   shutdown              player_devices_close_all()
#pragma once

#include <cstdint>

#include "devices/pad.h"
#include "frontend/input_config.h"
#include "mods/mod_controller_policy.h"

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;

inline constexpr int kPlayerSlots = 2;
enum PlayerSource : int32_t { kPlayerSourceNone = 0, kPlayerSourceKeyboard = 1, kPlayerSourceGamepad = 2 };
inline constexpr int kGuidTextChars = 40;  // with the terminating NUL
inline constexpr int kPadHotkeyAxisThreshold = 16000;
inline constexpr uint64_t kSavestateInputGuardMinMs = 90;
inline constexpr uint64_t kSavestateInputGuardMaxMs = 700;

struct PlayerInput {
    int32_t source = kPlayerSourceNone;  // other values behave as a source without a device
    char guid[kGuidTextChars] = {};      // SDL joystick GUID text of the wanted or opened gamepad
    int32_t mode = 1;                    // wanted pad type: 1 analog, 2 digital
    int32_t deadzone = 3277;             // below 1: controller_deadzone applies
    SDL_GameController* gamepad = nullptr;
    int32_t instance_id = -1;
    // Rumble as the present path last sent it.
    uint8_t rumble_small = 0;
    uint8_t rumble_large = 0;
    uint8_t rumble_valid = 0;
    uint8_t rumble_reject_reported = 0;
};
extern PlayerInput g_players[kPlayerSlots];

// Which inputs feed a pad, for the policy decision.
struct PadSources {
    uint8_t own_device;   // the slot's own source
    uint8_t keyboard;     // the keyboard bindings
    uint8_t any_gamepad;  // every connected gamepad
};

static_assert(kModPolicySlots == kPlayerSlots, "a mod's controller policy per player slot");

// After a state load the pads read released for at least the minimum and, while anything is held, up to the
// maximum (host milliseconds of the pad clock; 0 = no guard).
extern uint64_t g_savestate_input_guard_min_until;
extern uint64_t g_savestate_input_guard_max_until;

void refresh_player_devices();
// A controller went away: when it was a player's, both players' devices are closed and reassigned.
void player_devices_on_removed(int32_t instance_id);
// Stops the rumble and closes both players' devices.
void player_devices_close_all();

void sample_pad_into_sio();
void apply_input_override_to_sio(uint16_t buttons);
int capture_pad_slot_exclusive(int slot, PsxNetPad* out, int port);

// The active-low button word of one gamepad through one mapping; -1 for a null gamepad. Analog pads never
// press through the four stick axes (the sticks drive only the analog bytes); threshold <= 0 means
// controller_deadzone.
int controller_pad_buttons(const PsxPadMapping& map, SDL_GameController* gamepad, bool analog, int threshold);
void pad_sticks_for(const PlayerInput& player, uint8_t out[4]);
void psx_stick_to_dualshock(int16_t x, int16_t y, int32_t deadzone, int32_t anti_deadzone, uint8_t* out_x,
                            uint8_t* out_y);
int controller_policy_resolve_mode(int slot, int player, int requested_mode, PadSources sources,
                                   const PlayerInput& p, uint16_t buttons, const uint8_t sticks[4]);
int effective_player_mode_for_sio(const PlayerInput& player, int port);
bool hotkey_pad_binding_down(int32_t code);
bool netplay_sdl_start_held(int slot);
bool dev_any_input_enabled();  // PSX_DEV_INPUT

// Tests and tools: the keyboard state the sampling reads (null: SDL's) and the guard's clock (null: SDL's
// 64-bit tick count).
void pad_input_set_keyboard_state(const uint8_t* state);
using PadInputClock = uint64_t (*)();
void pad_input_set_clock(PadInputClock clock);
