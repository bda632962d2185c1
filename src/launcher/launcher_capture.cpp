// Binding, hotkey and camera captures, the rules by which events reach them, and the per-player input
// settings of the controller screens.
#include "launcher/launcher_capture.h"

#include "launcher/launcher_binds.h"
#include "launcher/launcher_text.h"
#include "launcher/othersys/othersys_binds.h"

#include <SDL.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

// Turns the next key, mouse button or gamepad control into a stored binding and edits the players'
// input settings. The begin functions raise flags in the shared LauncherModel;
// launcher_capture_route_event reads those flags for each event and picks the keyboard, shortcut,
// pad or camera handler. A handler stores its value before it cancels the capture or moves Map All
// on, since store_captured ignores values once capture_active is 0. launcher_capture_frame adds a
// polled path beside the events, for pads coming to rest and d-pad buttons already held. The
// setters further down write to the model directly and need no running capture.
const int kPsxGamepadBindOrder[kLauncherInputs] = {0, 1, 2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                                   20, 21, 22, 23, 8, 9,  10, 11, 14, 15, 12, 13};

namespace {

// Values of settings.player_source; 0 is a player without a source.
constexpr int kSourceKeyboard = 1;
constexpr int kSourceGamepad = 2;
constexpr int kPadModeAnalog = 1;
constexpr int kPadModeDigital = 2;
// A stick or trigger counts as moved on purpose from this far out, in either direction.
constexpr int kCaptureAxisThreshold = 20000;
// SDL scancodes stay below 512, so mouse buttons 1 to 5 become 513 to 517 and share one number
// space with keys without a clash.
constexpr int kMouseButtonCodeBase = 512;
// Shortcut codes for a pad are one integer in separate ranges. A button is stored as its number
// plus 1, so button 0 does not become code 0.
constexpr int kPadButtonCodeBase = 1;
// Each axis takes two codes, the even one for negative and the odd one for positive: axis 4 pushed
// positive gives 100 + 2 * 4 + 1 = 109.
constexpr int kPadAxisCodeBase = 100;
// The mask of held buttons is added to this base. A chord has at least two bits set, so the
// smallest chord code is 1003.
constexpr int kPadChordCodeBase = 1000;
// The d-pad buttons (SDL's up, down, left, right) the d-pad inputs 0..3 accept.
constexpr int kExpect[4] = {SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
                            SDL_CONTROLLER_BUTTON_DPAD_LEFT, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
// Inputs 16 to 23 are the stick directions: two sticks, two axes each, two directions per axis.
constexpr int kFirstStickInput = 16;
constexpr int kLastStickInput = 23;
constexpr int kStickAxes = 4;  // left x, left y, right x, right y

bool is_psx(const LauncherModel* m) {
    return m->profile && m->profile->platform_id && std::strcmp(m->profile->platform_id, "psx") == 0;
}

bool pad_mode_list(const LauncherModel* m) { return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0; }

// True when the pad mode follows the input source. A profile with its own mode list is excluded,
// because its ids need not match the analog and digital constants.
bool pad_mode_coupled(const LauncherModel* m) {
    return m->offers_pad_mode && m->pad_mode_selectable && !pad_mode_list(m);
}

// Clamped because the result indexes the per-player arrays. It counts from 0, while the
// launcher_binds calls here take the player counted from 1.
int selected(const LauncherModel* m) { return std::clamp(m->selected_player, 0, kLauncherPlayers - 1); }

// Clears the camera, shortcut and hotkey flags so that one kind of capture runs. The Map All
// fields are left alone on purpose: each Map All step starts through here and would otherwise end
// the run.
void start_capture(LauncherModel* m, int input, int slot, bool pad) {
    m->capture_active = 1;
    m->capture_index = input;
    m->capture_slot = slot;
    m->capture_mouse_ok = 1;
    m->camera_capture_active = 0;
    m->capture_shortcut = 0;
    m->hotkey_capture_active = 0;
    m->capture_pad = pad ? 1 : 0;
}

// A captured key (pad: gamepad code) into the running capture of that kind: a host shortcut, else the
// selected player's settings binding.
void store_captured(LauncherModel* m, bool pad, int value) {
    // A key that arrives during a pad capture, or a pad code during a key capture, is dropped, so
    // neither can land in the other kind's array.
    if (!m || !m->capture_active || (m->capture_pad != 0) != pad) return;
    const int i = m->capture_index;
    if (m->capture_shortcut) {
        if (i >= 0 && i < m->shortcut_count) (pad ? m->settings.shortcut_pad : m->settings.shortcut_key)[i] = value;
    } else if (i >= 0 && i < launcher_model_active_button_count(m, selected(m))) {
        (pad ? m->settings.pad_binding : m->settings.key_binding)[selected(m)][i] = value;
    }
}

void end_all_captures(LauncherModel* m) {
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
}

bool is_escape(const SDL_Event& e) { return e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE; }

// SDL numbers the eight modifier keys, left Ctrl to right GUI, without a gap, so a range test
// covers them.
bool is_modifier(SDL_Scancode sc) { return sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI; }

void camera_key(LauncherModel* m, const SDL_Event& e) {
    launcher_binds_set_camera(m, m->camera_capture_index, e.key.keysym.scancode);
    launcher_model_cancel_camera_capture(m);
}

// After a gamepad binding is stored: Map All goes on, a single capture ends.
void pad_binding_done(LauncherModel* m) {
    if (m->map_all_active) {
        launcher_model_map_all_advance(m);
    } else {
        launcher_model_cancel_capture(m);
    }
}

// Kind 1 marks a button, which has no direction, hence the final 0; the axis path in
// binding_pad_capture passes kind 2 with a direction of 1 or -1.
void store_pad_button(LauncherModel* m, int button) {
    launcher_binds_set_pad_button(m, selected(m) + 1, m->capture_index, 1, button, 0);
    pad_binding_done(m);
}

// Handles captures that were not started as pad captures. Events that do not fit leave the capture
// running, so the player can simply try again.
void keyboard_capture(LauncherModel* m, const SDL_Event& e) {
    const int player = selected(m) + 1;
    // Some players' bindings take a pad control even here. The field kinds are then 2 for a
    // button, 3 for an axis pushed positive and 4 for one pushed negative; keys and mouse buttons
    // are ignored, apart from Escape, which the router has already handled.
    if (launcher_binds_wants_pad_capture(m, player)) {
        if (e.type == SDL_CONTROLLERBUTTONDOWN) {
            launcher_binds_set_field(m, player, m->capture_index, m->capture_slot, 2, e.cbutton.button);
            launcher_model_cancel_capture(m);
        } else if (e.type == SDL_CONTROLLERAXISMOTION && std::abs(e.caxis.value) > kCaptureAxisThreshold) {
            launcher_binds_set_field(m, player, m->capture_index, m->capture_slot, e.caxis.value > 0 ? 3 : 4,
                                     e.caxis.axis);
            launcher_model_cancel_capture(m);
        }
        return;
    }
    // A profile with a single key slot per input stores no slot number and takes no mouse buttons.
    const int slots = m->profile ? m->profile->key_slot_count : 1;
    if (e.type == SDL_MOUSEBUTTONDOWN) {
        // SDL's buttons 1 to 5 are left, middle, right and the two side buttons. With the right
        // button, 3, the stored code is 512 + 3 = 515.
        if (slots > 1 && m->capture_mouse_ok && e.button.button >= 1 && e.button.button <= 5) {
            launcher_binds_set_button_slot(m, player, m->capture_index, m->capture_slot,
                                           kMouseButtonCodeBase + e.button.button);
            launcher_model_cancel_capture(m);
        }
        return;
    }
    if (e.type != SDL_KEYDOWN) return;
    const int scancode = e.key.keysym.scancode;
    if (m->offers_shortcuts && m->capture_shortcut) {
        launcher_model_set_captured_key(m, scancode);
    } else if (slots > 1) {
        // The PS1 path stores the bare scancode in the slot, beside the mouse codes from 513 up.
        // Other platforms store a kind with the value, and kind 1 is a key.
        if (is_psx(m)) {
            launcher_binds_set_button_slot(m, player, m->capture_index, m->capture_slot, scancode);
        } else {
            launcher_binds_set_field(m, player, m->capture_index, m->capture_slot, 1, scancode);
        }
    } else {
        launcher_binds_set_button(m, player, m->capture_index, scancode);
    }
    // The first key ends the capture whatever it is, so a modifier such as Shift can be bound
    // alone, unlike in a hotkey capture.
    launcher_model_cancel_capture(m);
}

void shortcut_pad_capture(LauncherModel* m, const SDL_Event& e) {
    int code = 0;
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        // The new button is added to the polled mask because that mask may not show the press yet.
        // Holding BACK (4) and pressing A (0) gives 0x11, or 17, which has two bits set and is
        // stored as 1017.
        const uint32_t held = launcher_input_gamepad_button_mask(launcher_input_instance_id(e.cbutton.which)) |
                              (1u << e.cbutton.button);
        if (std::popcount(held) >= 2) {
            code = kPadChordCodeBase + static_cast<int>(held);
        } else if (e.cbutton.button == SDL_CONTROLLER_BUTTON_BACK) {
            // The capture keeps running, so a second button pressed while this one is held
            // completes the chord.
            return;  // "select" alone is the chord key, not a shortcut of its own
        } else {
            code = e.cbutton.button + kPadButtonCodeBase;
        }
    } else if (e.type == SDL_CONTROLLERAXISMOTION && std::abs(e.caxis.value) >= kCaptureAxisThreshold) {
        code = kPadAxisCodeBase + 2 * e.caxis.axis + (e.caxis.value > 0 ? 1 : 0);
    } else {
        return;
    }
    launcher_model_set_captured_pad(m, code);
    launcher_model_cancel_capture(m);
}

// Stores a button or axis for the selected player. A rejected control returns without ending the
// capture, which goes on waiting for a fitting one.
void binding_pad_capture(LauncherModel* m, const SDL_Event& e) {
    // Releases bind nothing, but they are let through because a release may be the event that
    // brings the pad to rest during Map All.
    const bool button = e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP;
    const bool axis = e.type == SDL_CONTROLLERAXISMOTION;
    if (!button && !axis) return;
    const uint32_t id = launcher_input_instance_id(button ? e.cbutton.which : e.caxis.which);
    const bool psx = is_psx(m);
    // A PS1 player binds with its own pad only: another player's presses must not land here.
    if (psx && (m->pad_instance[selected(m)] == 0 || static_cast<uint32_t>(m->pad_instance[selected(m)]) != id)) return;
    // After a Map All step the pad must be let go first, or a stick still held over would bind the
    // next input as well. The event that ends the wait is itself swallowed, so binding resumes
    // with the one after it.
    if (m->map_all_wait_rest) {
        if (launcher_input_gamepad_at_rest(id)) m->map_all_wait_rest = 0;
        return;
    }
    const int input = m->capture_index;
    if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        const int b = e.cbutton.button;
        if (psx) {
            // SDL numbers the d-pad buttons 11 to 14 in a row, which makes this range test valid.
            const bool dpad = b >= SDL_CONTROLLER_BUTTON_DPAD_UP && b <= SDL_CONTROLLER_BUTTON_DPAD_RIGHT;
            // A d-pad input takes just its own direction, and the other inputs refuse the whole
            // d-pad. Input 2 accepts left (13) and ignores A; input 5 accepts A and ignores left.
            if (input >= 0 && input < 4 ? b != kExpect[input] : dpad) return;
        }
        store_pad_button(m, b);
        return;
    }
    if (axis && std::abs(e.caxis.value) >= kCaptureAxisThreshold) {
        // Only the stick inputs take a stick; the others can take only the triggers as axes.
        if (psx && (input < kFirstStickInput || input > kLastStickInput) && e.caxis.axis < kStickAxes) return;
        // The sign keeps the two directions of one axis apart: a value of -25000 on axis 0 is
        // stored as axis 0, direction -1.
        launcher_binds_set_pad_button(m, selected(m) + 1, input, 2, e.caxis.axis, e.caxis.value > 0 ? 1 : -1);
        pad_binding_done(m);
    }
}

}  // namespace

int launcher_model_capture_input_count(const LauncherModel* m) {
    if (!m || !m->profile) return 12;
    return std::clamp(m->profile->button_count, 0, kLauncherInputs);
}

// Starts from the profile's button count and replaces it when the mode list has an entry with the
// port's current mode; a mode not found in the list keeps the profile's count.
int launcher_model_active_button_count(const LauncherModel* m, int port) {
    if (!m || !m->profile) return 12;
    const LauncherSystemProfile* p = m->profile;
    int count = p->button_count;
    if (pad_mode_list(m)) {
        const int mode = m->settings.pad_mode[std::clamp(port, 0, 1)];
        for (int i = 0; i < p->pad_mode_count; ++i) {
            if (p->pad_modes[i].id == mode) count = p->pad_modes[i].button_count;
        }
    }
    return std::clamp(count, 0, kLauncherInputs);
}

void launcher_model_begin_capture(LauncherModel* m, int input) { launcher_model_begin_capture_slot(m, input, 0); }

// Any slot other than 1 falls back to slot 0, so no other slot number reaches the binding calls.
void launcher_model_begin_capture_slot(LauncherModel* m, int input, int slot) {
    if (!m || input < 0 || input >= launcher_model_capture_input_count(m)) return;
    start_capture(m, input, slot == 1 ? 1 : 0, false);
}

void launcher_model_begin_pad_capture(LauncherModel* m, int input) {
    if (!m) return;
    if (input < 0 || input >= launcher_model_capture_input_count(m)) {
        if (m->capture_active) m->capture_pad = 1;
        return;
    }
    start_capture(m, input, 0, true);
}

void launcher_model_begin_map_all(LauncherModel* m) {
    if (!m || !is_psx(m)) return;
    const int p = selected(m);
    // A player on another source, or a gamepad player without a GUID, cannot start Map All.
    if (m->settings.player_source[p] != kSourceGamepad || !m->settings.pad_guid[p][0]) return;
    m->map_all_step = 0;
    m->map_all_active = 1;
    // The first input does not wait for the pad to rest; each later step does, through
    // launcher_model_map_all_advance.
    m->map_all_wait_rest = 0;
    if (m->profile->button_count >= 1) launcher_model_begin_pad_capture(m, kPsxGamepadBindOrder[0]);
}

void launcher_model_map_all_advance(LauncherModel* m) {
    if (!m) return;
    ++m->map_all_step;
    // The step counts positions in the bind order, not inputs: position 4 is input 16. After the
    // last position all capture and Map All flags are cleared, which also lets events reach the
    // user interface again.
    if (m->map_all_step >= kLauncherInputs) {
        m->map_all_active = 0;
        m->map_all_wait_rest = 0;
        m->capture_active = 0;
        m->capture_pad = 0;
        m->map_all_step = 0;
        return;
    }
    // Set for the new step before its capture starts; start_capture does not touch it.
    m->map_all_wait_rest = 1;
    launcher_model_begin_pad_capture(m, kPsxGamepadBindOrder[m->map_all_step]);
}

// The index counts host shortcuts, not pad inputs, so it is checked against shortcut_count.
// capture_shortcut then makes store_captured write to the shortcut arrays instead of a player's
// bindings.
void launcher_model_begin_assist_capture(LauncherModel* m, int index, int pad) {
    if (!m || !m->offers_shortcuts || index < 0 || index >= m->shortcut_count) return;
    m->capture_active = 1;
    m->capture_shortcut = 1;
    m->capture_index = index;
    m->capture_slot = 0;
    m->capture_pad = pad ? 1 : 0;
    m->hotkey_capture_active = 0;
}

void launcher_model_set_captured_key(LauncherModel* m, int scancode) { store_captured(m, false, scancode); }

void launcher_model_set_captured_pad(LauncherModel* m, int code) { store_captured(m, true, code); }

// Also ends a Map All run, so a caller that wants Map All to continue must use
// launcher_model_map_all_advance instead. The index and slot keep their old values, which the
// begin functions overwrite.
void launcher_model_cancel_capture(LauncherModel* m) {
    if (!m) return;
    m->capture_active = 0;
    m->capture_shortcut = 0;
    m->capture_pad = 0;
    m->map_all_active = 0;
    m->map_all_wait_rest = 0;
    m->map_all_step = 0;
}

void launcher_model_begin_hk_capture(LauncherModel* m, int index) {
    if (!m || index < 0 || index >= kLauncherHotkeys) return;
    m->capture_active = 0;
    m->camera_capture_active = 0;
    m->hotkey_capture_active = 1;
    m->hotkey_capture_index = index;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
    if (m) m->hotkey_capture_active = 0;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int index) {
    if (!m || index < 0 || index >= kLauncherCameraBinds) return;
    // The other captures end here; otherwise one would still be running after camera_key took its
    // key, since that clears the camera flag alone.
    m->capture_active = 0;
    m->capture_pad = 0;
    m->hotkey_capture_active = 0;
    m->camera_capture_active = 1;
    m->camera_capture_index = index;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
    if (m) m->camera_capture_active = 0;
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
    if (!m || !m->offers_shortcuts || !m->has_defaults) return;
    const int p = std::clamp(player, 0, kLauncherPlayers - 1);
    // The whole row is copied, so inputs beyond the current mode's button count are reset too. The
    // player's source, pad and mode stay as they are.
    std::memcpy(m->settings.key_binding[p], m->defaults.key_binding[p], sizeof m->settings.key_binding[p]);
    std::memcpy(m->settings.pad_binding[p], m->defaults.pad_binding[p], sizeof m->settings.pad_binding[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
    if (!m || !m->offers_shortcuts || !m->has_defaults) return;
    std::memcpy(m->settings.shortcut_key, m->defaults.shortcut_key, sizeof m->settings.shortcut_key);
    std::memcpy(m->settings.shortcut_pad, m->defaults.shortcut_pad, sizeof m->settings.shortcut_pad);
}

void launcher_model_set_source(LauncherModel* m, int player, int source, uint32_t instance_id, const char* name,
                               const char* guid) {
    if (!m) return;
    const int p = std::clamp(player, 0, kLauncherPlayers - 1);
    RirazaLauncherCSettings& s = m->settings;
    // Brings the source into 0 to 2: -1 becomes 0 and 5 becomes 2, a gamepad.
    const int32_t kind = source < 0 ? 0 : std::min(source, 2);
    // A locked source keeps its kind; which gamepad serves a gamepad player may still be settled.
    if (m->input_device_locked && kind != s.player_source[p]) return;
    s.player_source[p] = kind;
    if (s.player_source[p] == kSourceGamepad) {
        m->pad_instance[p] = static_cast<int32_t>(instance_id);
        safe_copy(m->pad_name[p], (name && *name) ? name : "Gamepad");
        safe_copy(s.pad_guid[p], guid);
    } else {
        // Clearing the instance, name and GUID together keeps an earlier gamepad from staying
        // attached to a player who no longer uses one.
        m->pad_instance[p] = 0;
        m->pad_name[p][0] = '\0';
        s.pad_guid[p][0] = '\0';
    }
    if (source >= 0 && pad_mode_coupled(m)) {
        if (s.player_source[p] == kSourceKeyboard) s.pad_mode[p] = kPadModeDigital;
        if (s.player_source[p] == kSourceGamepad) s.pad_mode[p] = kPadModeAnalog;
    }
}

void launcher_model_cycle_player_src(LauncherModel* m, int player) {
    if (!m) return;
    const int p = std::clamp(player, 0, kLauncherPlayers - 1);
    // Goes none, keyboard, gamepad and back to none, as (2 + 1) % 3 is 0. Landing on gamepad names
    // no particular pad: the instance is 0, and a PS1 pad capture takes nothing until a real one
    // is set. With a locked source the step has no effect, because the kind would change.
    launcher_model_set_source(m, p, (m->settings.player_source[p] + 1) % 3, 0, nullptr, nullptr);
}

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
    if (!m || !m->offers_pad_mode || !m->pad_mode_selectable) return;
    // Every card sets its own player's mode, players 3 to 8 on a multitap included.
    const int p = std::clamp(player, 0, kLauncherPlayers - 1);
    RirazaLauncherCSettings& s = m->settings;
    if (pad_mode_list(m)) {
        for (int i = 0; i < m->profile->pad_mode_count; ++i) {
            // An id that is not in the profile's list leaves the mode unchanged.
            if (m->profile->pad_modes[i].id == mode) s.pad_mode[p] = mode;
        }
        return;
    }
    if (s.player_source[p] == kSourceKeyboard) {
        // A keyboard player can be digital and nothing else; a request for analog is ignored, not
        // converted.
        if (mode == kPadModeDigital) s.pad_mode[p] = mode;
        return;
    }
    // A negative mode means analog, and others are clamped to 1 or 2: 0 becomes 1 and 5 becomes 2.
    s.pad_mode[p] = mode < 0 ? kPadModeAnalog : std::clamp(mode, kPadModeAnalog, kPadModeDigital);
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
    if (!m) return;
    int32_t& dz = m->settings.deadzone_pct[std::clamp(player, 0, kLauncherPlayers - 1)];
    // The result stops at the ends of the percentage range: 95 with a delta of 10 gives 100, not
    // 105.
    dz = std::clamp(dz + delta, 0, 100);
}

void launcher_model_set_mouse_source(LauncherModel* m, int with_mouse) {
    // A locked source still allows the mouse to be switched on or off, provided player 1 is
    // already on the keyboard.
    if (!m || !m->offers_mouse || (m->input_device_locked && m->settings.player_source[0] != kSourceKeyboard)) return;
    RirazaLauncherCSettings& s = m->settings;
    s.player_source[0] = kSourceKeyboard;
    m->pad_instance[0] = 0;
    m->pad_name[0][0] = '\0';
    s.pad_guid[0][0] = '\0';
    if (pad_mode_coupled(m)) s.pad_mode[0] = kPadModeDigital;
    s.mouse_enabled = with_mouse ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
    if (m) m->settings.mouse_sensitivity = std::clamp(value, 0.01f, 0.5f);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
    if (m) m->settings.mouse_invert_x = m->settings.mouse_invert_x ? 0 : 1;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
    if (m) m->settings.mouse_invert_y = m->settings.mouse_invert_y ? 0 : 1;
}

void launcher_model_set_mouse_bind(LauncherModel* m, int index, int value) {
    // Every negative value is stored as -1, so -7 and -1 read back the same.
    if (m && index >= 0 && index < 3) m->settings.mouse_bind[index] = value < 0 ? -1 : value;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
    if (m && m->offers_gyro) m->settings.gyro_sensitivity = std::clamp(value, 0.25f, 4.0f);
}

void launcher_model_request_skip_toggle(LauncherModel* m) {
    if (!m) return;
    if (m->settings.skip_launcher) {
        m->settings.skip_launcher = 0;
    } else {
        // This raises the question alone; skip_launcher stays 0 until launcher_model_skip_confirm
        // sets it.
        m->confirm_skip_launcher = 1;
    }
}

void launcher_model_skip_confirm(LauncherModel* m) {
    if (!m) return;
    m->settings.skip_launcher = 1;
    m->confirm_skip_launcher = 0;
}

void launcher_model_skip_cancel(LauncherModel* m) {
    if (m) m->confirm_skip_launcher = 0;
}

// Checks the flags in a fixed order: without a binding capture, hotkey comes before camera; with
// one, Escape and then camera come before the binding handlers. While any capture runs the result
// is false, even for events it has no use for, so a click cannot also press something on the
// screen behind it.
bool launcher_capture_route_event(LauncherModel* m, const SDL_Event* event) {
    if (!m || !event) return true;
    const SDL_Event& e = *event;
    if (!m->capture_active) {
        if (m->hotkey_capture_active) {
            if (e.type != SDL_KEYDOWN) return false;
            if (is_escape(e)) {
                end_all_captures(m);
            } else if (m->camera_capture_active) {
                camera_key(m, e);
            } else if (!is_modifier(e.key.keysym.scancode)) {
                launcher_binds_set_hotkey(m, m->hotkey_capture_index, e.key.keysym.sym, e.key.keysym.mod);
                launcher_model_cancel_hk_capture(m);
            }
            return false;
        }
        if (m->camera_capture_active) {
            if (e.type != SDL_KEYDOWN) return false;
            if (is_escape(e)) {
                end_all_captures(m);
            } else {
                camera_key(m, e);
            }
            return false;
        }
        return true;
    }
    // A binding capture takes everything: nothing reaches the user interface meanwhile.
    if (is_escape(e)) {
        end_all_captures(m);
        return false;
    }
    if (m->camera_capture_active) {
        if (e.type == SDL_KEYDOWN) camera_key(m, e);
        return false;
    }
    if (!m->capture_pad) {
        keyboard_capture(m, e);
    } else if (m->offers_shortcuts && m->capture_shortcut) {
        shortcut_pad_capture(m, e);
    } else {
        binding_pad_capture(m, e);
    }
    return false;
}

void launcher_capture_frame(LauncherModel* m) {
    // Shortcut captures are left to the event path, which needs the press itself to tell a single
    // button from a chord.
    if (!m || !m->capture_active || !m->capture_pad || m->capture_shortcut) return;
    const int p = selected(m);
    const uint32_t pad = static_cast<uint32_t>(m->pad_instance[p]);
    // The pad can come to rest without a further event arriving, so the wait is also ended from
    // the polled state.
    if (m->map_all_wait_rest && pad != 0 && launcher_input_gamepad_at_rest(pad)) m->map_all_wait_rest = 0;
    if (m->map_all_wait_rest || !is_psx(m) || pad == 0) return;
    const int input = m->capture_index;
    if (input < 0 || input >= 4) return;
    // A d-pad button already down when the capture starts sends no new press event, but its bit is
    // in the held mask: input 2 tests bit 13, left. A press already taken by the event path is not
    // stored twice, since that path has ended the capture or set the wait for rest.
    if ((launcher_input_gamepad_button_mask(pad) >> kExpect[input]) & 1) store_pad_button(m, kExpect[input]);
}
