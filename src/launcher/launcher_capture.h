// Binding captures: the player clicks an input and the next key, mouse button or gamepad control is
// bound to it. The capture state lives in the model; the frame loop feeds events into it.
#pragma once

#include "launcher/launcher_model.h"

// Number of inputs a capture may start on: the profile's button count (at most 24; 12 without one).
int launcher_model_capture_input_count(const LauncherModel* model);
// Starts a keyboard capture of the input's primary key (nothing for an input out of range).
void launcher_model_begin_capture(LauncherModel* model, int input);
// Sets a player's (0..7, clamped) input source: negative is none; 2 (gamepad) keeps the instance id, name
// ("Gamepad" when none) and GUID, 0 and 1 clear them. With selectable pad modes and no mode list, a keyboard
// player becomes digital and a gamepad player analog.
void launcher_model_set_source(LauncherModel* model, int player, int source, uint32_t instance_id, const char* name,
                               const char* guid);
// Starts a hotkey capture (index 0..15), ending a running binding or camera capture.
void launcher_model_begin_hk_capture(LauncherModel* model, int index);
