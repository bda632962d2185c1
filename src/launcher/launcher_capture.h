// Binding captures: the player clicks an input and the next key, mouse button or gamepad control is
// bound to it. The capture state lives in the model; the frame loop feeds every event through
// launcher_capture_route_event, which gives a running capture its input before the user interface sees
// anything. Also the per-player input settings the controller screens edit and the skip-launcher switch.
#pragma once

#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"

union SDL_Event;

// The order Map All walks the 24 PS1 inputs in.
extern const int kPsxGamepadBindOrder[kLauncherInputs];

// Number of inputs a capture may start on: the profile's button count (at most 24; 12 without one).
int launcher_model_capture_input_count(const LauncherModel* model);
// Number of bindable inputs of a port (0..1): a pad-mode list's entry for the port's mode decides.
int launcher_model_active_button_count(const LauncherModel* model, int port);

// Starting and ending captures (inputs out of range change nothing).
void launcher_model_begin_capture(LauncherModel* model, int input);
void launcher_model_begin_capture_slot(LauncherModel* model, int input, int slot);
// A gamepad capture; an input out of range switches a running capture to the gamepad.
void launcher_model_begin_pad_capture(LauncherModel* model, int input);
// Map All of the selected PS1 player's gamepad (nothing without a gamepad with a GUID).
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);
// A host-shortcut capture, keyboard (pad 0) or gamepad.
void launcher_model_begin_assist_capture(LauncherModel* model, int index, int pad);
void launcher_model_set_captured_key(LauncherModel* model, int scancode);
void launcher_model_set_captured_pad(LauncherModel* model, int code);
void launcher_model_cancel_capture(LauncherModel* model);
// Starts a hotkey capture (index 0..15), ending a running binding or camera capture.
void launcher_model_begin_hk_capture(LauncherModel* model, int index);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int index);
void launcher_model_cancel_camera_capture(LauncherModel* model);
// With shortcuts offered and a defaults block from the host.
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);

// Sets a player's (0..7, clamped) input source: negative is none; 2 (gamepad) keeps the instance id, name
// ("Gamepad" when none) and GUID, 0 and 1 clear them. With selectable pad modes and no mode list, a keyboard
// player becomes digital and a gamepad player analog.
void launcher_model_set_source(LauncherModel* model, int player, int source, uint32_t instance_id, const char* name,
                               const char* guid);
void launcher_model_cycle_player_src(LauncherModel* model, int player);
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
void launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
// Player 1 on the keyboard, with or without the mouse (when the mouse is offered).
void launcher_model_set_mouse_source(LauncherModel* model, int with_mouse);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int index, int value);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);

// The skip-launcher switch: on goes off at once, off asks "Skip the launcher on boot?" first.
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);

// One event of the frame loop's queue: a running capture takes what it needs. True when the event goes on
// to the user interface. Quit and window-close requests are the loop's to note; they never end a capture.
bool launcher_capture_route_event(LauncherModel* model, const SDL_Event* event);
// Once per frame after the pads are polled: a gamepad capture waiting for the pad to come to rest, and
// the d-pad inputs taken from the pad's held buttons.
void launcher_capture_frame(LauncherModel* model);
